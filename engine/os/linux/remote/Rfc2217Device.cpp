// rfc2217://host:port: a port served by ser2net or any RFC 2217 server, its line driven as
// engine/os/remote/ComPortControl_p.h tells.
#include <cerrno>

#include "engine/os/linux/remote/RemoteBackends_p.h"
#include "engine/os/linux/remote/RemoteDevice_p.h"
#include "engine/os/remote/ComPortControl_p.h"
#include "engine/os/remote/ComPortSession_p.h"
#include "engine/os/remote/Timeouts_p.h"

namespace quillet::os {

namespace remote {

const int ErrorNoOptionInTime = ETIMEDOUT;
const int ErrorOptionNotSpoken = EPROTONOSUPPORT;

}  // namespace remote

namespace {

using rfc2217::Session;

// The outcome of a control call as the descriptor side takes it: false with errno.
bool reported(int error) {
  if (error != 0)
    errno = error;
  return error == 0;
}

class Rfc2217Device final : public remote::RemoteDevice {
 public:
  explicit Rfc2217Device(const remote::Link& link) : Rfc2217Device(link, new Session) {}

  // Waits for the server to take the Com Port option, then learns the port's settings. False
  // with errno when the server does not speak the option.
  bool negotiate() { return reported(control_.negotiate()); }

 protected:
  bool readState(Dcb& dcb) override { return reported(control_.readState(dcb)); }
  bool applyState(const Dcb& dcb) override { return reported(control_.applyState(dcb)); }
  bool modemStatus(std::uint32_t& status) override {
    return reported(control_.modemStatus(status));
  }
  bool driveDtr(bool on) override { return setControl(on ? rfc2217::DtrOn : rfc2217::DtrOff); }
  bool driveRts(bool on) override { return setControl(on ? rfc2217::RtsOn : rfc2217::RtsOff); }
  bool setBreak(bool on) override { return setControl(on ? rfc2217::BreakOn : rfc2217::BreakOff); }
  bool lineErrors(std::uint32_t& errors) override { return reported(control_.lineErrors(errors)); }
  bool discardInput() override {
    return reported(control_.purge(rfc2217::PurgeReceive)) && RemoteDevice::discardInput();
  }
  bool discardOutput() override {
    return reported(control_.purge(rfc2217::PurgeTransmit)) && RemoteDevice::discardOutput();
  }

 private:
  Rfc2217Device(const remote::Link& link, Session* session)
      : RemoteDevice(link, std::unique_ptr<remote::Codec>(session)),
        control_(pump(), *session, link.options.answerMs.value_or(remote::timeouts().answerMs),
                 link.connectDeadline) {}

  bool setControl(std::uint8_t value) {
    return reported(control_.send(rfc2217::SetControl, value));
  }

  remote::ComPortControl control_;
};

std::shared_ptr<Device> openOver(const std::string& name, std::string_view prefix, bool tls) {
  auto device = remote::openRemote<Rfc2217Device>(name, {prefix, {.comPort = true, .tls = tls}});
  if (device && !device->negotiate()) {
    setLastError(errno);
    return nullptr;
  }
  return device;
}

}  // namespace

std::shared_ptr<Device> openRfc2217Device(const std::string& name) {
  return openOver(name, remote::Rfc2217Scheme, false);
}

std::shared_ptr<Device> openRfc2217TlsDevice(const std::string& name) {
  return openOver(name, remote::Rfc2217TlsScheme, true);
}

}  // namespace quillet::os
