// The host side of the layer on Windows: system error codes, the performance counter, system
// message texts (and the remote ports' own), COM ports and ports served over TCP.
#include <windows.h>

#include "engine/os/Comm_p.h"
#include "engine/os/Host_p.h"
#include "engine/os/remote/PortName_p.h"
#include "engine/os/remote/RemoteErrors_p.h"
#include "engine/os/win32/Utf16_p.h"
#include "engine/os/win32/Win32Device_p.h"
#include "engine/os/win32/remote/RemotePort_p.h"

namespace quillet::os::host {

namespace {

class PerformanceClock : public Clock {
 public:
  bool frequency(std::int64_t& perSecond) override {
    LARGE_INTEGER value;
    if (!::QueryPerformanceFrequency(&value))
      return false;
    perSecond = value.QuadPart;
    return true;
  }
  bool counter(std::int64_t& value) override {
    LARGE_INTEGER now;
    if (!::QueryPerformanceCounter(&now))
      return false;
    value = now.QuadPart;
    return true;
  }
  std::uint32_t tickCount() override { return ::GetTickCount(); }
  void sleep(std::uint32_t ms) override { ::Sleep(ms); }
};

// Cuts `text` to at most `limit` bytes without splitting a UTF-8 sequence.
void truncateUtf8(std::string& text, std::size_t limit) {
  if (text.size() <= limit)
    return;
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
    --end;
  text.resize(end);
}

}  // namespace

const int ErrorBadHandle = ERROR_INVALID_HANDLE;
const int ErrorInvalidArgument = ERROR_INVALID_PARAMETER;
const int ErrorBusy = ERROR_BUSY;

Clock& clock() {
  static PerformanceClock performance;
  return performance;
}

std::string formatMessage(int code) {
  if (std::string text = remote::errorText(code); !text.empty())
    return text;
  wchar_t buffer[512];
  DWORD length = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, static_cast<DWORD>(code), 0, buffer,
                                  static_cast<DWORD>(std::size(buffer)), nullptr);
  // The system ends its texts with a line break, which a message in a log line must not carry.
  while (length > 0 &&
         (buffer[length - 1] == L'\r' || buffer[length - 1] == L'\n' || buffer[length - 1] == L' '))
    --length;
  std::string message = win32::narrow(std::wstring_view(buffer, length));
  truncateUtf8(message, 255);
  return message;
}

std::shared_ptr<Device> openPort(const std::string& name) {
  return win32::openDevice(name);
}

namespace {

std::shared_ptr<Device> openRemote(const std::string& name) {
  auto scheme = remote::schemeOf(name);
  return win32::openRemotePort(name, *scheme);
}

// There is no TLS on this host's remote ports: such a name is refused as what it is, rather than
// looked for among the COM ports, which would report a file that is not there.
std::shared_ptr<Device> refuseTls(const std::string&) {
  os::setLastError(remote::ErrSchemeNotOffered);
  return nullptr;
}

}  // namespace

std::vector<Scheme> schemes() {
  return {{remote::Rfc2217Scheme, openRemote},
          {remote::SocketScheme, openRemote},
          {remote::Rfc2217TlsScheme, refuseTls},
          {remote::SocketTlsScheme, refuseTls}};
}

}  // namespace quillet::os::host
