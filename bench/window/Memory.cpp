// 64 MiB received by the window: its resident memory may grow by at most 4 bytes per received
// byte, though the views keep every byte until they are cleared.
//   bench_window_memory [MiB]   (default 64)
#include "app/Application.h"
#include "bench/window/WindowBench.h"

namespace quillet::bench {
namespace {

constexpr std::size_t kMiB = 1 << 20;
constexpr double kMaxBytesPerByte = 4;

}  // namespace
}  // namespace quillet::bench

int main(int argc, char** argv) {
  using namespace quillet::bench;
  const int mebibytes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 64;
  useOffscreenPlatform();
  quillet::Application app(argc, argv);
  WindowUnderTest window;
  window.openPort();
  // Made before the first measure, so that only what the window keeps counts.
  const std::string bytes = randomBytes(std::size_t(mebibytes) * kMiB, 1);

  const double before = residentBytes();
  playDevice([&] { writeAll(window.device(), bytes.data(), bytes.size()); }, 10);
  window.waitUntilShown();
  const double growth = residentBytes() - before;
  const double perByte = growth / double(bytes.size());

  // Checked after the measure: the whole texts and their expected forms are large.
  const bool complete = window.showsAll(bytes);
  window.closePort();
  std::printf(
      "%d MiB received: resident memory grew by %.1f MiB, %.2f bytes per received byte "
      "(target <= %.0f)\n",
      mebibytes, growth / double(kMiB), perByte, kMaxBytesPerByte);
  bool met = report(perByte <= kMaxBytesPerByte, "memory per received byte");
  met &= report(complete, "every byte in both views");
  return met ? 0 : 1;
}
