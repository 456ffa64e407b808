// The host side of the layer on POSIX: errno codes, CLOCK_MONOTONIC, strerror texts, terminals
// and ports served over TCP.
#include <sched.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "engine/os/Host_p.h"
#include "engine/os/linux/remote/RemoteBackends_p.h"
#include "engine/os/remote/PortName_p.h"
#include "engine/os/remote/RemoteErrors_p.h"

namespace quillet::os::host {

namespace {

// A yield hands the rest of the time slice to a thread that is ready to run. The kernel's fair
// scheduler gives such a thread its turn anyway, so under the normal policies a yield would only
// cost a system call; a real-time thread, which nothing of its own priority preempts, has to
// step aside. A thread's policy is asked once, at its first yield.
void yieldToWaiting() {
  thread_local const int policy = sched_getscheduler(0);
  if (policy == SCHED_FIFO || policy == SCHED_RR)
    sched_yield();
}

class MonotonicClock : public Clock {
 public:
  bool frequency(std::int64_t& perSecond) override {
    perSecond = 1'000'000'000;
    return true;
  }
  bool counter(std::int64_t& value) override {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    value = std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
    return true;
  }
  std::uint32_t tickCount() override {
    std::int64_t ns = 0;
    counter(ns);
    return static_cast<std::uint32_t>(ns / 1'000'000);
  }
  void sleep(std::uint32_t ms) override {
    if (ms == 0) {
      yieldToWaiting();
      return;
    }
    timespec delay{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1'000'000};
    while (nanosleep(&delay, &delay) != 0 && errno == EINTR) {
    }
  }
};

}  // namespace

const int ErrorBadHandle = EBADF;
const int ErrorInvalidArgument = EINVAL;
const int ErrorBusy = EBUSY;

Clock& clock() {
  static MonotonicClock monotonic;
  return monotonic;
}

std::string formatMessage(int code) {
  if (std::string text = remote::errorText(code); !text.empty())
    return text;
  char buffer[256];
  // The GNU strerror_r returns its text, which may live elsewhere than in the buffer.
  const char* text = strerror_r(code, buffer, sizeof buffer);
  std::string message = text ? text : "";
  if (message.starts_with("Unknown error"))
    return {};
  if (message.size() > 255)
    message.resize(255);
  return message;
}

std::shared_ptr<Device> openPort(const std::string& name) {
  return openPosixDevice(name);
}

std::vector<Scheme> schemes() {
  return {{remote::Rfc2217Scheme, openRfc2217Device},
          {remote::SocketScheme, openSocketDevice},
          {remote::Rfc2217TlsScheme, openRfc2217TlsDevice},
          {remote::SocketTlsScheme, openSocketTlsDevice}};
}

}  // namespace quillet::os::host
