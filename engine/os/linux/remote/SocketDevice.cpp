// socket://host:port: raw bytes over TCP. The line settings are kept here, as a
// pseudo-terminal keeps them; there are no modem lines to read or drive.
#include <cerrno>

#include "engine/os/linux/remote/RemoteBackends_p.h"
#include "engine/os/linux/remote/RemoteDevice_p.h"

namespace quillet::os {

namespace {

class SocketDevice final : public remote::RemoteDevice {
 public:
  explicit SocketDevice(const remote::Link& link)
      : RemoteDevice(link, std::make_unique<remote::RawCodec>()) {
    settings_.BaudRate = 9600;
    settings_.ByteSize = 8;
  }

 protected:
  bool readState(Dcb& dcb) override {
    dcb = settings_;
    return true;
  }
  bool applyState(const Dcb& dcb) override {
    settings_ = dcb;
    return true;
  }

  bool modemStatus(std::uint32_t&) override { return unsupported(); }
  bool driveDtr(bool) override { return unsupported(); }
  bool driveRts(bool) override { return unsupported(); }
  // A terminal without a break of its own takes the request and does nothing.
  bool setBreak(bool) override { return true; }

 private:
  static bool unsupported() {
    errno = EOPNOTSUPP;
    return false;
  }

  Dcb settings_{};
};

}  // namespace

std::shared_ptr<Device> openSocketDevice(const std::string& name) {
  return remote::openRemote<SocketDevice>(name, {remote::SocketScheme, {.comPort = false}});
}

std::shared_ptr<Device> openSocketTlsDevice(const std::string& name) {
  return remote::openRemote<SocketDevice>(
      name, {remote::SocketTlsScheme, {.comPort = false, .tls = true}});
}

}  // namespace quillet::os
