// socket://host:port: raw bytes over TCP. The line settings are kept here, as a
// pseudo-terminal keeps them; there are no modem lines to read or drive.
//
// The bytes on the connection are the data, so the port's own calls serve the socket as its
// descriptor, with no thread between: a byte each way costs a system call, not a hop through a
// pump and its pipes. Over TLS the pump carries the session, since its records are no stream
// that the port's waits could poll for data.
#include <poll.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <chrono>
#include <utility>

#include "engine/os/linux/remote/Address_p.h"
#include "engine/os/linux/remote/RemoteBackends_p.h"
#include "engine/os/linux/remote/RemoteDevice_p.h"

namespace quillet::os {

namespace {

// The line of a raw TCP port, whichever way its bytes go.
template <typename Port>
class SocketLine final : public Port {
 public:
  using Port::Port;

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
  static Dcb initialSettings() {
    Dcb dcb{};
    dcb.BaudRate = 9600;
    dcb.ByteSize = 8;
    return dcb;
  }

  Dcb settings_ = initialSettings();
};

// Over TLS, through the pump.
class PumpedSocket : public remote::RemoteDevice {
 public:
  explicit PumpedSocket(const remote::Link& link)
      : RemoteDevice(link, std::make_unique<remote::RawCodec>()) {}
};

// The connected socket as the port's descriptor. What a terminal's kernel would answer, the
// socket does: its output queue is what the peer has not acknowledged yet, and the end of the
// connection is the line's hang-up.
class DirectSocket : public FdDevice {
 public:
  explicit DirectSocket(int socket) : FdDevice(socket, socket, Descriptor::Socket) {}

 protected:
  bool kernelOutQueue(std::uint32_t& bytes) override {
    int queued = 0;
    if (!connected() || ::ioctl(writeFd(), TIOCOUTQ, &queued) != 0)
      return false;
    bytes = static_cast<std::uint32_t>(queued);
    return true;
  }
  bool lineErrors(std::uint32_t& errors) override {
    errors = 0;
    return connected();
  }
  // The open's purge keeps what the server sent first, its greeting (nothing has read the
  // socket before it); a later purge drops what came.
  bool discardInput() override {
    if (!std::exchange(openPurged_, true))
      return true;
    return remote::drain(readFd());
  }
  // What the socket took cannot be taken back, and nothing else holds output.
  bool discardOutput() override { return true; }
  // Whatever is queued for the peer still reaches it, ahead of the connection's end.
  void release() override {
    if (hungUp())
      return;
    const int socket = readFd();
    remote::endInOrder(socket, std::chrono::steady_clock::now() + remote::FarewellLimit,
                       [socket](short events) { remote::awaitStep(socket, events); });
  }

 private:
  bool connected() const {
    if (hungUp())
      errno = EIO;
    return !hungUp();
  }

  bool openPurged_ = false;
};

}  // namespace

std::shared_ptr<Device> openSocketDevice(const std::string& name) {
  remote::Link link;
  if (!remote::connectLink(name, {remote::SocketScheme, {.comPort = false}}, link)) {
    setLastError(errno);
    return nullptr;
  }
  return std::make_shared<SocketLine<DirectSocket>>(link.socket);
}

std::shared_ptr<Device> openSocketTlsDevice(const std::string& name) {
  return remote::openRemote<SocketLine<PumpedSocket>>(
      name, {remote::SocketTlsScheme, {.comPort = false, .tls = true}});
}

}  // namespace quillet::os
