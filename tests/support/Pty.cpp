#include "tests/support/Pty.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace quillet::test {

namespace {

void makeRaw(int fd) {
  termios settings{};
  if (tcgetattr(fd, &settings) != 0)
    return;
  cfmakeraw(&settings);
  tcsetattr(fd, TCSANOW, &settings);
}

}  // namespace

Pty::Pty() {
  char name[256] = {};
  if (openpty(&master_, &slaveKeeper_, name, nullptr, nullptr) != 0) {
    throw std::runtime_error("openpty failed");
  }
  slavePath_ = name;
  makeRaw(master_);
  makeRaw(slaveKeeper_);
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  fcntl(master_, F_SETFD, FD_CLOEXEC);
  fcntl(slaveKeeper_, F_SETFD, FD_CLOEXEC);
}

Pty::~Pty() {
  closeMaster();
  if (slaveKeeper_ >= 0)
    close(slaveKeeper_);
}

void Pty::send(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
      throw std::runtime_error("write to the pty master failed");
    } else {
      pollfd p{master_, POLLOUT, 0};
      poll(&p, 1, 100);
    }
  }
}

std::string Pty::receive(std::size_t count, int timeoutMs) {
  std::string got;
  char buffer[65536];
  while (got.size() < count) {
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0)
      break;
    ssize_t n = read(master_, buffer,
                     sizeof buffer < count - got.size() ? sizeof buffer : count - got.size());
    if (n <= 0)
      break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return got;
}

void Pty::closeMaster() {
  if (master_ >= 0)
    close(master_);
  master_ = -1;
}

}  // namespace quillet::test
