// The engine's soak: a pseudo-terminal whose master side plays the device, and a given number
// of bytes (default 1 GiB) in each direction at once. The device writes and reads in random
// chunk sizes on two threads; the engine sends random chunks with `SendString` on one thread
// and receives with `CanReadEx` plus `RecvPacket` on another. Every byte is compared at the
// far end, and the memory is sampled throughout.
//
//   bench_engine_soak [SIZE] [--seed N] [--no-memory-check]
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "bench/BenchSupport.h"
#include "bench/SoakSupport.h"
#include "engine/BlockSerial.h"

namespace quillet::bench {
namespace {

// Outcomes that a clean run never has; counted, since the bytes themselves are the verdict.
struct Anomalies {
  std::atomic<long> sendErrors{0};
  std::atomic<long> emptyPackets{0};
  std::atomic<long> receiveErrors{0};
};

void engineSends(TBlockSerial& serial, Direction& out, std::uint64_t seed, Anomalies& anomalies) {
  Chunks chunks(seed);
  std::string chunk;
  for (std::uint64_t offset = 0; offset < out.total(); offset += chunk.size()) {
    out.produce(offset, chunk, chunks.next(out.total() - offset));
    serial.SendString(chunk);
    if (serial.LastError() != sOK)
      ++anomalies.sendErrors;
  }
}

void engineReceives(TBlockSerial& serial, Direction& in, Direction& out, Anomalies& anomalies) {
  while (!in.done()) {
    if (!serial.CanReadEx(100))
      continue;
    const std::string packet = serial.RecvPacket(0);
    if (packet.empty()) {
      ++anomalies.emptyPackets;
      anomalies.receiveErrors += serial.LastError() != sOK;
      continue;
    }
    if (!in.check(packet.data(), packet.size()))
      abandon(in, out);
  }
}

}  // namespace
}  // namespace quillet::bench

int main(int argc, char** argv) {
  using namespace quillet::bench;
  const Options options = parseOptions(argc, argv);
  Pty pty;
  TBlockSerial serial;
  connect(serial, pty);

  Direction in("device -> engine", options.seed * 2, options.size);
  Direction out("engine -> device", options.seed * 2 + 1, options.size);
  Anomalies anomalies;
  Monitor monitor(in, out);
  std::thread deviceWriter([&] { deviceWrites(pty.master(), in, options.seed + 11); });
  std::thread deviceReader([&] { deviceReads(pty.master(), in, out, options.seed + 12); });
  std::thread receiver([&] { engineReceives(serial, in, out, anomalies); });
  engineSends(serial, out, options.seed + 13, anomalies);
  deviceWriter.join();
  deviceReader.join();
  receiver.join();
  serial.CloseSocket();
  monitor.stop();

  const bool ok = report("engine soak", options, in, out, monitor);
  std::printf(
      "  engine anomalies     %ld send error(s), %ld empty packet(s) after CanReadEx "
      "(%ld with an error)\n",
      anomalies.sendErrors.load(), anomalies.emptyPackets.load(), anomalies.receiveErrors.load());
  return ok ? 0 : 1;
}
