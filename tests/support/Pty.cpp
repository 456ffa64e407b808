/*
 * Builds a raw pseudo-terminal pair and moves bytes through it with waits that poll the descriptor
 * first or after a refusal. The pair owns both descriptors, while the free functions work on any
 * descriptor and leave it open. Reads give back what came, even if short; a failed write throws.
 */
#include "tests/support/Pty.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <vector>

namespace quillet::test {

namespace {

// Also true on a hang-up or error, which poll reports unasked; the read or write that follows
// finds out which.
bool waitFor(int fd, short events, int timeoutMs) {
  pollfd p{fd, events, 0};
  return poll(&p, 1, timeoutMs) > 0;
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
  // A child process that inherited the master would keep it open, and closing it here would no
  // longer look like a hang-up.
  fcntl(master_, F_SETFD, FD_CLOEXEC);
  fcntl(slaveKeeper_, F_SETFD, FD_CLOEXEC);
}

Pty::~Pty() {
  closeMaster();
  if (slaveKeeper_ >= 0)
    close(slaveKeeper_);
}

void Pty::send(const std::string& bytes) {
  writeAll(master_, bytes.data(), bytes.size());
}

std::string Pty::receive(std::size_t count, int timeoutMs) {
  return receiveFrom(master_, count, timeoutMs);
}

// The time-out starts anew for each wait, so data that trickles in can take longer in total. Bytes
// beyond `count` stay queued for the next call.
std::string receiveFrom(int fd, std::size_t count, int timeoutMs) {
  std::string got;
  char buffer[65536];
  while (got.size() < count) {
    if (!waitFor(fd, POLLIN, timeoutMs))
      break;
    ssize_t n = read(fd, buffer, std::min(sizeof buffer, count - got.size()));
    if (n <= 0)
      break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return got;
}

void Pty::closeMaster() {
  if (master_ >= 0)
    close(master_);
  // Makes a second call harmless, such as the destructor's after a test has already closed the
  // master.
  master_ = -1;
}

void makeRaw(int fd) {
  termios settings{};
  if (tcgetattr(fd, &settings) != 0)
    return;
  cfmakeraw(&settings);
  tcsetattr(fd, TCSANOW, &settings);
}

bool ptyKeepsFrame() {
  Pty pty;
  termios settings{};
  if (tcgetattr(pty.master(), &settings) != 0)
    return false;
  // The size is a field of several bits, so it is cleared before CS7 goes in. The settings are
  // then read back, because tcsetattr succeeds if it could make even one of the changes.
  settings.c_cflag = (settings.c_cflag & ~tcflag_t{CSIZE}) | CS7 | PARENB;
  tcsetattr(pty.master(), TCSANOW, &settings);
  termios kept{};
  tcgetattr(pty.master(), &kept);
  return (kept.c_cflag & (CSIZE | PARENB)) == static_cast<tcflag_t>(CS7 | PARENB);
}

void writeAll(int fd, const char* data, std::size_t length) {
  while (length > 0) {
    const ssize_t n = write(fd, data, length);
    if (n > 0) {
      data += n;
      length -= static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
      throw std::runtime_error("write to the terminal failed");
    } else {
      // Full or interrupted: wait up to 100 ms and try again, with no overall limit, so somebody
      // must be reading the other side.
      waitFor(fd, POLLOUT, 100);
    }
  }
}

std::size_t drain(int fd, std::size_t length, int timeoutMs) {
  std::vector<char> buffer(64 * 1024);
  std::size_t got = 0;
  // Waiting before each read keeps a blocking descriptor from blocking for good.
  while (got < length && waitFor(fd, POLLIN, timeoutMs)) {
    const ssize_t n = read(fd, buffer.data(), std::min(buffer.size(), length - got));
    if (n > 0)
      got += static_cast<std::size_t>(n);
    else if (n == 0 || (errno != EAGAIN && errno != EINTR))
      break;
  }
  return got;
}

}  // namespace quillet::test
