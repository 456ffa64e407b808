// Resident memory per received byte: the window takes 64 MiB into both views, and its growth of
// resident memory is set against a plain read loop that keeps the same bytes once in a string
// (the raw figure). A fresh window each round, five rounds; each round must show every byte.
//   bench_window_memory [MiB]   (default 64)
#include <malloc.h>

#include <cstdio>
#include <cstdlib>

#include "app/window/Application.h"
#include "bench/window/WindowBench.h"

namespace quillet::bench {
namespace {

constexpr std::size_t kMiB = 1 << 20;
constexpr int kRounds = 5;

// Resident bytes gained per byte of `bytes` while `keep` took them in.
double growthPerByte(const std::string& bytes, const std::function<void()>& keep) {
  malloc_trim(0);
  const double before = residentBytes();
  keep();
  return (residentBytes() - before) / static_cast<double>(bytes.size());
}

std::vector<double> plainLoop(const std::string& bytes) {
  Pty pty;
  std::string kept;
  const double perByte = growthPerByte(bytes, [&] {
    kept.reserve(bytes.size());
    std::thread device([&] { writeAll(pty.master(), bytes.data(), bytes.size()); });
    std::string buffer(64 * 1024, '\0');
    while (kept.size() < bytes.size()) {
      const ssize_t n = read(pty.slave(), buffer.data(), buffer.size());
      require(n > 0, "the plain read got bytes");
      kept.append(buffer.data(), static_cast<std::size_t>(n));
    }
    device.join();
  });
  require(kept == bytes, "the plain loop kept every byte");
  return {perByte};
}

std::vector<double> window(const std::string& bytes) {
  WindowUnderTest window;
  window.openPort();
  const double perByte = growthPerByte(bytes, [&] {
    playDevice([&] { writeAll(window.device(), bytes.data(), bytes.size()); }, 10);
    window.waitUntilShown();
  });
  // Checked after the measure: the whole texts and their expected forms are large.
  require(window.showsAll(bytes), "every byte in both views");
  window.closePort();
  return {perByte};
}

}  // namespace
}  // namespace quillet::bench

int main(int argc, char** argv) {
  using namespace quillet::bench;
  const std::size_t mebibytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 64;
  useOffscreenPlatform();
  quillet::Application app(argc, argv);
  const std::string bytes = randomBytes(mebibytes * kMiB, 1);

  Rounds rounds(std::to_string(mebibytes) + " MiB received",
                {"resident bytes gained per received byte"});
  rounds.add("plain read loop, kept once", [&] { return plainLoop(bytes); });
  rounds.add("Quillet window, both views", [&] { return window(bytes); });
  rounds.run(kRounds);
  return 0;
}
