// Latency of one received byte: from the device writing it to the engine's `CanReadEx(100)` and
// `RecvPacket(0)` handing it out, against poll+read on the same pseudo-terminal. Each round the
// receiver is already waiting when the byte is written, as the component's reader thread is.
#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchSupport.h"
#include "engine/BlockSerial.h"

namespace quillet::bench {
namespace {

constexpr int kRounds = 250;
constexpr int kTurns = 8;

// Microseconds from each write of the device to `receiveOne` returning the byte.
std::vector<double> measure(Pty& pty, const std::function<bool()>& receiveOne) {
  std::atomic<int> ready{-1};
  std::atomic<double> writtenAt{0};
  std::thread device([&] {
    for (int round = 0; round < kRounds; ++round) {
      while (ready.load() != round)
        std::this_thread::yield();
      // Long enough for the receiver to be inside its wait.
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      writtenAt.store(nowSeconds());
      writeAll(pty.master(), "x", 1);
    }
  });
  std::vector<double> latencies;
  for (int round = 0; round < kRounds; ++round) {
    ready.store(round);
    require(receiveOne(), "a byte did not arrive");
    latencies.push_back((nowSeconds() - writtenAt.load()) * 1e6);
  }
  device.join();
  return latencies;
}

bool rawReceiveOne(int fd) {
  pollfd p{fd, POLLIN, 0};
  char byte = 0;
  return poll(&p, 1, 100) == 1 && read(fd, &byte, 1) == 1;
}

}  // namespace
}  // namespace quillet::bench

// The engine and the raw loop take turns on the same terminal, so that a change in the
// machine's load touches both alike.
int main() {
  using namespace quillet::bench;
  Pty pty;
  TBlockSerial serial;
  connect(serial, pty);
  std::vector<double> engine, raw;
  for (int turn = 0; turn < kTurns; ++turn) {
    const auto e =
        measure(pty, [&] { return serial.CanReadEx(100) && serial.RecvPacket(0) == "x"; });
    const auto r = measure(pty, [&] { return rawReceiveOne(pty.slave()); });
    engine.insert(engine.end(), e.begin(), e.end());
    raw.insert(raw.end(), r.begin(), r.end());
  }

  const double engineMedian = percentile(engine, 0.5);
  const double rawMedian = percentile(raw, 0.5);
  std::printf("one byte, %d rounds each (microseconds)\n", kRounds * kTurns);
  std::printf("engine  median %7.1f   p99 %7.1f\n", engineMedian, percentile(engine, 0.99));
  std::printf("raw     median %7.1f   p99 %7.1f\n", rawMedian, percentile(raw, 0.99));
  std::printf("median engine/raw %.2f\n", engineMedian / rawMedian);
  return 0;
}
