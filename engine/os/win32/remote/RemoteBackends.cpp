// rfc2217:// and socket:// on Windows: the line of each kind of remote port over the port's
// queues (engine/os/win32/remote/RemotePort_p.h), and the open that connects it.
#include <chrono>

#include "engine/os/Comm_p.h"
#include "engine/os/remote/ComPortControl_p.h"
#include "engine/os/remote/ComPortSession_p.h"
#include "engine/os/remote/Timeouts_p.h"
#include "engine/os/win32/remote/RemotePort_p.h"
#include "engine/os/win32/remote/Winsock_p.h"

namespace quillet::os {

namespace remote {

const int ErrorNoOptionInTime = WSAETIMEDOUT;
const int ErrorOptionNotSpoken = WSAEPROTONOSUPPORT;

}  // namespace remote

namespace win32 {

namespace {

using SteadyClock = std::chrono::steady_clock;

// socket://host:port: raw bytes over TCP. The line settings are kept here, as a
// pseudo-terminal keeps them; there are no modem lines to read or drive.
class SocketPort final : public RemotePort {
 public:
  explicit SocketPort(SOCKET socket) : RemotePort(socket, std::make_unique<remote::RawCodec>()) {
    settings_.BaudRate = 9600;
    settings_.ByteSize = 8;
  }

 protected:
  int readState(Dcb& dcb) override {
    dcb = settings_;
    return 0;
  }
  int applyState(const Dcb& dcb) override {
    settings_ = dcb;
    return 0;
  }
  int modemStatus(std::uint32_t&) override { return ERROR_NOT_SUPPORTED; }
  int driveDtr(bool) override { return ERROR_NOT_SUPPORTED; }
  int driveRts(bool) override { return ERROR_NOT_SUPPORTED; }
  // A terminal without a break of its own takes the request and does nothing.
  int setBreak(bool) override { return 0; }
  int purgeRemote(std::uint32_t) override { return 0; }

 private:
  Dcb settings_{};
};

// rfc2217://host:port: the line as engine/os/remote/ComPortControl_p.h drives it.
class Rfc2217Port final : public RemotePort {
 public:
  Rfc2217Port(SOCKET socket, int answerMs, SteadyClock::time_point connectDeadline)
      : Rfc2217Port(socket, new rfc2217::Session, answerMs, connectDeadline) {}

  int negotiate() { return control_.negotiate(); }

 protected:
  int readState(Dcb& dcb) override { return control_.readState(dcb); }
  int applyState(const Dcb& dcb) override { return control_.applyState(dcb); }
  int modemStatus(std::uint32_t& status) override { return control_.modemStatus(status); }
  int driveDtr(bool on) override { return setControl(on ? rfc2217::DtrOn : rfc2217::DtrOff); }
  int driveRts(bool on) override { return setControl(on ? rfc2217::RtsOn : rfc2217::RtsOff); }
  int setBreak(bool on) override { return setControl(on ? rfc2217::BreakOn : rfc2217::BreakOff); }
  // Waits for the server's confirmation, so that what reaches us after the purge was sent
  // after it.
  int purgeRemote(std::uint32_t flags) override {
    int error = 0;
    if (flags & PurgeRxClear)
      error = control_.purge(rfc2217::PurgeReceive);
    if (error == 0 && (flags & PurgeTxClear))
      error = control_.purge(rfc2217::PurgeTransmit);
    return error;
  }
  std::uint32_t takeLineErrors() override { return session_.takeLineErrors(); }

 private:
  Rfc2217Port(SOCKET socket, rfc2217::Session* session, int answerMs,
              SteadyClock::time_point connectDeadline)
      : RemotePort(socket, std::unique_ptr<remote::Codec>(session)),
        session_(*session),
        control_(*this, *session, answerMs, connectDeadline) {}

  int setControl(std::uint8_t value) { return control_.send(rfc2217::SetControl, value); }

  rfc2217::Session& session_;
  remote::ComPortControl control_;
};

}  // namespace

std::shared_ptr<Device> openRemotePort(const std::string& name, const remote::Scheme& scheme) {
  int error = 0;
  auto parsed = remote::parseName(name, scheme, error);
  if (!parsed) {
    setLastError(error);
    return nullptr;
  }
  const remote::Timeouts limits = remote::timeouts();
  const auto deadline = SteadyClock::now() + std::chrono::milliseconds(limits.connectMs);
  SOCKET socket = connectTo(parsed->address, limits.connectMs, error);
  if (socket == INVALID_SOCKET) {
    setLastError(error);
    return nullptr;
  }
  if (!scheme.traits.comPort) {
    auto port = std::make_shared<SocketPort>(socket);
    return port->start() ? port : nullptr;
  }
  auto port = std::make_shared<Rfc2217Port>(
      socket, parsed->options.answerMs.value_or(limits.answerMs), deadline);
  if (!port->start())
    return nullptr;
  if (int refused = port->negotiate()) {
    setLastError(refused);
    return nullptr;
  }
  return port;
}

}  // namespace win32

}  // namespace quillet::os
