#include "tests/support/BedPorts.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace quillet::test {

namespace {

// The kernel's TIOCM_LOOP, which glibc's headers leave out.
constexpr int kModemLoop = 0x8000;

// Long enough for the guest, under emulation, to enumerate a gadget that has just come.
constexpr int kLineComesBackMs = 15000;

// The gadget's USB controller (the guest's dummy_udc): writing "disconnect" to it takes the
// line away from the host's side.
std::string controllerSwitch() {
  for (const auto& udc : std::filesystem::directory_iterator("/sys/class/udc"))
    return (udc.path() / "soft_connect").string();
  return {};
}

}  // namespace

std::string bedPort(const char* variable) {
  const char* value = std::getenv(variable);
  return value == nullptr ? std::string() : std::string(value);
}

bool setUartLoopback(const std::string& path, bool on) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    return false;
  int bits = kModemLoop;
  const bool done = ::ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &bits) == 0;
  ::close(fd);
  return done;
}

LoopedPort::LoopedPort() : name_(bedPort(kBedUartLoopVariable)), uart_(!name_.empty()) {
  if (!uart_)
    name_ = "loop://";
  else
    EXPECT_TRUE(setUartLoopback(name_, true)) << name_ << " did not go into its loopback";
}

LoopedPort::~LoopedPort() {
  // The bed's other tests share the UART.
  if (uart_)
    setUartLoopback(name_, false);
}

bool waitForPath(const std::string& path, bool present, int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::filesystem::exists(path) != present) {
    if (std::chrono::steady_clock::now() > end)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

DeviceEnd::DeviceEnd() : port_(bedPort(kBedAcmVariable)) {
  const std::string gadget = bedPort(kBedAcmGadgetVariable);
  if (port_.empty() || gadget.empty()) {
    pty_.emplace();
    return;
  }
  if (!waitForPath(port_, true, kLineComesBackMs) || !waitForPath(gadget, true, kLineComesBackMs))
    throw std::runtime_error("the bed's CDC ACM line is not there");
  gadget_ = ::open(gadget.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (gadget_ < 0)
    throw std::runtime_error("the gadget's side of the CDC ACM line did not open");
  makeRaw(gadget_);
}

DeviceEnd::~DeviceEnd() {
  if (gadget_ >= 0)
    ::close(gadget_);
  // The gadget's module goes only once its side is closed.
  if (pulled_ && std::system("rmmod g_serial && modprobe g_serial") == 0)
    waitForPath(port_, true, kLineComesBackMs);
}

const std::string& DeviceEnd::slavePath() const {
  return pty_ ? pty_->slavePath() : port_;
}

void DeviceEnd::send(const std::string& bytes) {
  if (pty_)
    pty_->send(bytes);
  else
    writeAll(gadget_, bytes.data(), bytes.size());
}

std::string DeviceEnd::receive(std::size_t count, int timeoutMs) {
  return pty_ ? pty_->receive(count, timeoutMs) : receiveFrom(gadget_, count, timeoutMs);
}

void DeviceEnd::closeMaster() {
  if (pty_) {
    pty_->closeMaster();
    return;
  }
  if (pulled_)
    return;
  std::ofstream(controllerSwitch()) << "disconnect" << std::flush;
  pulled_ = true;
  // The ACM driver removes the port's node as it hangs the terminal up; the hang-up itself is
  // queued work of the kernel's, done a moment later.
  if (waitForPath(port_, false, kLineComesBackMs))
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
}

}  // namespace quillet::test
