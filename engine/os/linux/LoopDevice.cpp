// loop://: a port inside the process, wired like a loopback plug. What is written comes back
// through a pipe, so that polling, queue counts and pending transfers work as on a terminal.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "engine/os/Comm_p.h"
#include "engine/os/linux/FdDevice_p.h"

namespace quillet::os {

namespace {

// Room for a long burst before a write has to wait for the reader.
constexpr int PipeBytes = 1 << 20;

class LoopDevice final : public FdDevice {
 public:
  LoopDevice(int readEnd, int writeEnd) : FdDevice(readEnd, writeEnd) {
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

  // The plug ties RTS to CTS and DTR to DSR and CD; nothing rings.
  bool modemStatus(std::uint32_t& status) override {
    status = (rts_ ? MsCtsOn : 0) | (dtr_ ? MsDsrOn | MsRlsdOn : 0);
    return true;
  }
  bool driveDtr(bool on) override {
    dtr_ = on;
    return true;
  }
  bool driveRts(bool on) override {
    rts_ = on;
    return true;
  }
  bool setBreak(bool) override { return true; }

  // Written bytes are received at once: only a pending write holds any back.
  bool kernelOutQueue(std::uint32_t& bytes) override {
    bytes = 0;
    return true;
  }
  bool lineErrors(std::uint32_t& errors) override {
    errors = 0;
    return true;
  }

  bool discardInput() override;
  bool discardOutput() override { return true; }

 private:
  Dcb settings_{};
  bool dtr_ = false;
  bool rts_ = false;
};

bool LoopDevice::discardInput() {
  char sink[4096];
  while (true) {
    ssize_t got = ::read(readFd(), sink, sizeof sink);
    if (got > 0 || (got < 0 && errno == EINTR))
      continue;
    return got == 0 || errno == EAGAIN || errno == EWOULDBLOCK;
  }
}

}  // namespace

std::shared_ptr<Device> openLoopDevice(const std::string&) {
  int ends[2];
  if (::pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0) {
    setLastError(errno);
    return nullptr;
  }
  // Where the system allows less, the pipe keeps its default size: writes then pend sooner.
  ::fcntl(ends[1], F_SETPIPE_SZ, PipeBytes);
  return std::make_shared<LoopDevice>(ends[0], ends[1]);
}

}  // namespace quillet::os
