// Bulk transfer through a pseudo-terminal: the engine sending with `SendString` in 64 KiB
// blocks and receiving with `CanReadEx` plus `RecvPacket`, each against a plain write loop or
// poll+read loop on the same terminal. Prints MiB/s and the engine's share of the raw rate.
#include <poll.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchSupport.h"
#include "engine/BlockSerial.h"

namespace quillet::bench {
namespace {

constexpr std::size_t kTotal = 64u << 20;
constexpr std::size_t kBlock = 64u << 10;
constexpr int kRounds = 7;

const std::string& block() {
  static const std::string kBytes = [] {
    std::string b(kBlock, '\0');
    for (std::size_t i = 0; i < b.size(); ++i)
      b[i] = static_cast<char>(i * 31);
    return b;
  }();
  return kBytes;
}

// Seconds for the device (master side) to read everything that `send` writes.
template <typename Send>
double timeSend(Pty& pty, Send send) {
  std::size_t got = 0;
  const double start = nowSeconds();
  std::thread device([&] { got = drain(pty.master(), kTotal); });
  for (std::size_t sent = 0; sent < kTotal; sent += kBlock)
    send();
  device.join();
  require(got == kTotal, "the device did not receive everything");
  return nowSeconds() - start;
}

// Seconds for `receive` (returning the bytes it took) to take everything the device writes.
template <typename Receive>
double timeReceive(Pty& pty, Receive receive) {
  const double start = nowSeconds();
  std::thread device([&] {
    for (std::size_t sent = 0; sent < kTotal; sent += kBlock)
      writeAll(pty.master(), block().data(), kBlock);
  });
  std::size_t got = 0;
  while (got < kTotal) {
    const std::size_t n = receive();
    require(n != static_cast<std::size_t>(-1), "a receive failed");
    got += n;
  }
  device.join();
  return nowSeconds() - start;
}

std::size_t rawReceive(int fd) {
  static std::string buffer(kBlock, '\0');
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, 100) <= 0)
    return 0;
  const ssize_t n = read(fd, buffer.data(), buffer.size());
  return n < 0 ? static_cast<std::size_t>(-1) : static_cast<std::size_t>(n);
}

struct Figures {
  std::vector<double> engineSeconds, rawSeconds, ratios;

  void add(double engine, double raw) {
    engineSeconds.push_back(engine);
    rawSeconds.push_back(raw);
    ratios.push_back(raw / engine);
  }
};

void report(const char* what, const Figures& f) {
  const double mib = static_cast<double>(kTotal) / (1u << 20);
  std::printf("%-8s engine %7.1f MiB/s   raw %7.1f MiB/s   engine/raw median %.3f\n", what,
              mib / percentile(f.engineSeconds, 0.5), mib / percentile(f.rawSeconds, 0.5),
              percentile(f.ratios, 0.5));
}

}  // namespace
}  // namespace quillet::bench

// The engine and the raw loops take turns on the same terminal, so that a change in the
// machine's load touches both alike; each round's pair gives one ratio.
int main() {
  using namespace quillet::bench;
  Pty pty;
  TBlockSerial serial;
  connect(serial, pty);
  auto engineReceive = [&]() -> std::size_t {
    if (!serial.CanReadEx(100))
      return 0;
    const std::string packet = serial.RecvPacket(0);
    return serial.LastError() == sOK ? packet.size() : static_cast<std::size_t>(-1);
  };
  Figures send, receive;
  for (int round = 0; round < kRounds; ++round) {
    send.add(timeSend(pty, [&] { serial.SendString(block()); }),
             timeSend(pty, [&] { writeAll(pty.slave(), block().data(), kBlock); }));
    receive.add(timeReceive(pty, engineReceive),
                timeReceive(pty, [&] { return rawReceive(pty.slave()); }));
  }
  std::printf("64 MiB through a pseudo-terminal, medians of %d rounds\n", kRounds);
  report("send", send);
  report("receive", receive);
  return 0;
}
