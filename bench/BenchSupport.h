// What the benchmark programs share: a pseudo-terminal pair whose master side plays the device,
// the engine opened on it, whole-buffer reads and writes on a descriptor, a monotonic clock and
// order statistics.
#pragma once

#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/BlockSerial.h"

namespace bench {

inline double nowSeconds() {
  using Clock = std::chrono::steady_clock;
  return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

// Both sides raw and blocking. The slave stays open here, so the engine can open its path and
// the raw baselines can use the same terminal through `slave()`.
class PtyPair {
 public:
  PtyPair() {
    char name[256] = {};
    if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0)
      throw std::runtime_error("openpty failed");
    path_ = name;
    for (int fd : {master_, slave_}) {
      termios settings{};
      tcgetattr(fd, &settings);
      cfmakeraw(&settings);
      tcsetattr(fd, TCSANOW, &settings);
    }
  }
  ~PtyPair() {
    close(master_);
    close(slave_);
  }
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  int master() const { return master_; }
  int slave() const { return slave_; }
  const std::string& slavePath() const { return path_; }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string path_;
};

inline void writeAll(int fd, const char* data, std::size_t length) {
  while (length > 0) {
    const ssize_t n = write(fd, data, length);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      throw std::runtime_error("write failed");
    data += n;
    length -= static_cast<std::size_t>(n);
  }
}

// Reads and discards until `length` bytes have come; returns how many came before an error.
inline std::size_t drain(int fd, std::size_t length) {
  std::vector<char> buffer(64 * 1024);
  std::size_t got = 0;
  while (got < length) {
    const ssize_t n = read(fd, buffer.data(), std::min(buffer.size(), length - got));
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

// The value below which `fraction` of the samples lie.
inline double percentile(std::vector<double> samples, double fraction) {
  if (samples.empty())
    return 0;
  std::sort(samples.begin(), samples.end());
  const auto at = static_cast<std::size_t>(fraction * static_cast<double>(samples.size() - 1));
  return samples[at];
}

inline void require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "benchmark failed: %s\n", what);
    std::exit(1);
  }
}

// Opens the engine on the terminal's slave side: without its port a benchmark cannot go on.
inline void connect(TBlockSerial& serial, const PtyPair& pty) {
  serial.Connect(pty.slavePath());
  require(serial.LastError() == sOK, "the engine could not open the terminal");
}

}  // namespace bench
