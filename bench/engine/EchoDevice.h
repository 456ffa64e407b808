// The device of the round-trip benchmarks: on a thread of its own, pinned to the last core, it
// sends back every byte it receives on the terminal's master side, with plain poll, read and
// write.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "bench/BenchSupport.h"

namespace quillet::bench {

class EchoDevice {
 public:
  explicit EchoDevice(const Pty& pty) : master_(pty.master()) {
    thread_ = std::thread([this] { echo(); });
  }
  ~EchoDevice() {
    stop_ = true;
    thread_.join();
  }
  EchoDevice(const EchoDevice&) = delete;
  EchoDevice& operator=(const EchoDevice&) = delete;

 private:
  void echo() {
    pinToCore(deviceCore());
    char buffer[4096];
    while (!stop_) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0)
        continue;
      const ssize_t n = read(master_, buffer, sizeof buffer);
      if (n > 0)
        writeAll(master_, buffer, static_cast<std::size_t>(n));
    }
  }

  int master_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace quillet::bench
