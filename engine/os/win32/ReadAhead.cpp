#include "engine/os/win32/ReadAhead_p.h"

namespace quillet::os::win32 {

namespace {

// How long a cancelled read may take to end.
constexpr DWORD StopMs = 100;

}  // namespace

void ReadAhead::start(HANDLE port) {
  settle(port);
  if (holding_ || failed_ || running())
    return;
  read_.restart();
  DWORD moved = 0;
  if (::ReadFile(port, &byte_, 1, &moved, &read_.system)) {
    holding_ = moved == 1;
    return;
  }
  if (::GetLastError() == ERROR_IO_PENDING)
    read_.record = &record_;
  else
    failed_ = true;
}

void ReadAhead::settle(HANDLE port) {
  if (!read_.record || running())
    return;
  DWORD moved = 0;
  BOOL done = ::GetOverlappedResult(port, &read_.system, &moved, FALSE);
  read_.record = nullptr;
  holding_ = done && moved == 1;
  failed_ = !done && ::GetLastError() != ERROR_OPERATION_ABORTED;
}

void ReadAhead::stop(HANDLE port) {
  if (running()) {
    ::CancelIoEx(port, &read_.system);
    ::WaitForSingleObject(read_.done, StopMs);
  }
  settle(port);
}

bool ReadAhead::take(std::uint8_t& byte) {
  if (!holding_)
    return false;
  byte = byte_;
  holding_ = false;
  return true;
}

}  // namespace quillet::os::win32
