/*
 * Builds what a remote port runs on and hands it to a device. The name is parsed, the TCP
 * connection made and, for a secure scheme, TLS set up on it; `openLink` then adds two pipes, one
 * for each direction, between the device and its pump. A step that fails leaves its reason in
 * errno. From then on the device reads and writes only its pipe ends, and asks the pump about the
 * connection's end and the queues.
 */
#include "engine/os/linux/remote/RemoteDevice_p.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>

#include "engine/os/linux/remote/Address_p.h"
#include "engine/os/linux/remote/RemoteBackends_p.h"
#include "engine/os/linux/remote/Tls_p.h"
#include "engine/os/remote/Timeouts_p.h"

namespace quillet::os {

namespace remote {

namespace {

// Room for a long burst in each direction, as a terminal's kernel queue gives.
constexpr int PipeBytes = 1 << 20;

bool makePipe(int& readEnd, int& writeEnd) {
  int ends[2];
  if (::pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0)
    return false;
  // Where the system allows less, the pipe keeps its default size: transfers then pend sooner.
  ::fcntl(ends[1], F_SETPIPE_SZ, PipeBytes);
  readEnd = ends[0];
  writeEnd = ends[1];
  return true;
}

// Rounds up, so 0.4 ms left gives 1, not 0. Past the deadline the result is zero or negative.
int millisecondsLeft(std::chrono::steady_clock::time_point deadline) {
  return static_cast<int>(
      std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
          .count());
}

// Keeps the errno of the step that failed, which `close` could overwrite. Descriptors still at -1
// were not opened yet. The link's fields keep their old numbers, so it must not be closed twice.
void closeAll(const Link& link) {
  int error = errno;
  for (int fd : {link.socket, link.deviceRead, link.toDevice, link.deviceWrite, link.fromDevice}) {
    if (fd >= 0)
      ::close(fd);
  }
  errno = error;
}

}  // namespace

bool connectLink(const std::string& name, const Scheme& scheme, Link& link) {
  int error = 0;
  auto parsed = parseName(name, scheme, error);
  if (!parsed) {
    errno = error;
    return false;
  }
  link.options = parsed->options;
  const int limitMs = timeouts().connectMs;
  link.connectDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  link.socket = connectTo(parsed->address, limitMs);
  if (link.socket < 0)
    return false;
  if (scheme.traits.tls) {
    // A lookup and connect that used up the whole limit still leave the handshake 1 ms.
    link.transport = startTls(link.socket, parsed->address.host, link.options.caFile,
                              std::max(1, millisecondsLeft(link.connectDeadline)));
    if (!link.transport) {
      closeAll(link);
      return false;
    }
  }
  return true;
}

bool openLink(const std::string& name, const Scheme& scheme, Link& link) {
  if (!connectLink(name, scheme, link))
    return false;
  if (!makePipe(link.deviceRead, link.toDevice) || !makePipe(link.fromDevice, link.deviceWrite)) {
    closeAll(link);
    return false;
  }
  return true;
}

// The pump refers to the codec through `codec_`, since `codec` is empty once moved from; `codec_`
// must therefore stay declared before `pump_`.
RemoteDevice::RemoteDevice(const Link& link, std::unique_ptr<Codec> codec)
    : FdDevice(link.deviceRead, link.deviceWrite),
      codec_(std::move(codec)),
      pump_(link.socket, link.toDevice, link.fromDevice, link.deviceWrite, *codec_,
            link.transport) {}

// The pump stops before the codec and the base class it works with are destroyed.
RemoteDevice::~RemoteDevice() {
  pump_.stop();
}

bool RemoteDevice::linkUp() {
  if (int error = pump_.linkError()) {
    errno = error;
    return false;
  }
  return true;
}

bool RemoteDevice::lineErrors(std::uint32_t& errors) {
  errors = 0;
  return linkUp();
}

bool RemoteDevice::discardInput() {
  return pump_.dropInbound([this] { return drain(readFd()); });
}

}  // namespace remote

}  // namespace quillet::os
