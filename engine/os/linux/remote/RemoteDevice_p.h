// The descriptor side of a remote port that has a pump (RFC 2217, and both schemes over TLS): an
// FdDevice over the two pipes that its pump (engine/os/linux/remote/Pump_p.h) connects to the TCP
// connection. What a terminal's kernel would answer (the output still queued, clearing the
// queues, the end of the line) the pump answers here; the line settings and modem lines are the
// backend's (socket or RFC 2217). A raw TCP port needs no pump, only the connection made here.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "engine/os/Comm_p.h"
#include "engine/os/linux/FdDevice_p.h"
#include "engine/os/linux/remote/Address_p.h"
#include "engine/os/linux/remote/Pump_p.h"
#include "engine/os/remote/Codec_p.h"
#include "engine/os/remote/PortName_p.h"

namespace quillet::os::remote {

// A connection and the pipes of a port before the port takes them over.
struct Link {
  int socket = -1;
  int deviceRead = -1;  // the device reads what the pump writes to `toDevice`
  int toDevice = -1;
  int deviceWrite = -1;  // the pump reads what the device writes, from `fromDevice`
  int fromDevice = -1;
  PortOptions options;
  std::shared_ptr<Transport> transport;  // TLS, for the secure schemes
  // The end of the connect limit: the name's lookup, the connect, the TLS handshake and an
  // RFC 2217 server's taking the option all fall within it.
  std::chrono::steady_clock::time_point connectDeadline;
};

// Connects to the address in `name` (which begins with `scheme`) and makes the TLS session where
// the scheme asks for one; false with errno when it cannot, with nothing left open.
bool connectLink(const std::string& name, const Scheme& scheme, Link& link);
// Connects as `connectLink` does, and makes the pipes.
bool openLink(const std::string& name, const Scheme& scheme, Link& link);

class RemoteDevice : public FdDevice {
 public:
  // Takes over every descriptor of `link`; `codec` speaks on its connection.
  RemoteDevice(const Link& link, std::unique_ptr<Codec> codec);
  ~RemoteDevice() override;

  // Starts the pump; false with errno.
  bool start() { return pump_.start(); }

 protected:
  Pump& pump() { return pump_; }
  // Fails with the reason the connection ended, once the device has read what came before.
  bool linkUp();

  bool kernelOutQueue(std::uint32_t& bytes) override { return linkUp() && pump_.unsent(bytes); }
  bool lineErrors(std::uint32_t& errors) override;
  bool discardInput() override;
  bool discardOutput() override { return pump_.dropOutbound(); }
  void release() override { pump_.stop(); }
  // The pump ends the input with the connection's error once the device has read its pipe empty.
  bool countsByReading() const override { return false; }

 private:
  std::unique_ptr<Codec> codec_;
  Pump pump_;
};

// Opens a port of type `T` (built from a Link) on the address in `name`, and starts it; null
// after setLastError.
template <typename T>
std::shared_ptr<T> openRemote(const std::string& name, const Scheme& scheme) {
  Link link;
  if (!openLink(name, scheme, link)) {
    setLastError(errno);
    return nullptr;
  }
  auto device = std::make_shared<T>(link);
  if (!device->start()) {
    setLastError(errno);
    return nullptr;
  }
  return device;
}

}  // namespace quillet::os::remote
