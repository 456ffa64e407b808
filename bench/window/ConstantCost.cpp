// 16 MiB sent to the window as fast as the terminal takes them. Taking in and showing the last
// MiB may take at most 1.2 times as long as the first: a view's cost per byte must not grow with
// what it already holds.
//   bench_window_constant_cost [MiB]   (default 16)
#include <vector>

#include "app/window/Application.h"
#include "bench/window/WindowBench.h"

namespace quillet::bench {
namespace {

constexpr std::size_t kMiB = 1 << 20;
constexpr double kMaxGrowth = 1.2;

}  // namespace
}  // namespace quillet::bench

int main(int argc, char** argv) {
  using namespace quillet::bench;
  const int mebibytes = argc > 1 ? std::max(2, std::atoi(argv[1])) : 16;
  useOffscreenPlatform();
  quillet::Application app(argc, argv);
  WatchedWindow window;
  const std::string bytes = randomBytes(std::size_t(mebibytes) * kMiB, 1);

  // When the device got rid of each MiB, on the hex view's watch; the first entry is the start.
  std::vector<double> handedOver;
  playDevice(
      [&] {
        handedOver.push_back(window.hexPaints.now());
        for (int i = 0; i < mebibytes; ++i) {
          writeAll(window.device(), bytes.data() + std::size_t(i) * kMiB, kMiB);
          handedOver.push_back(window.hexPaints.now());
        }
      },
      10);
  window.waitUntilShown();

  // The device hands a MiB over once the window has taken nearly all of it (the terminal buffers
  // only a few KiB); the last MiB is done when both views have painted it.
  std::vector<double> perMiB;
  for (int i = 0; i < mebibytes; ++i)
    perMiB.push_back(handedOver[i + 1] - handedOver[i]);
  const double shown = std::max(window.textPaints.lastPaint(), window.hexPaints.lastPaint());
  perMiB.back() = shown - handedOver[std::size_t(mebibytes) - 1];

  std::printf("ms per MiB:");
  for (double ms : perMiB)
    std::printf(" %.0f", ms);
  const double total = (shown - handedOver.front()) / 1000;
  std::printf("\n%d MiB in %.2f s (%.1f MiB/s); %ld text and %ld hex paints\n", mebibytes, total,
              mebibytes / total, window.textPaints.paints(), window.hexPaints.paints());
  const double growth = perMiB.back() / perMiB.front();
  std::printf("last MiB %.0f ms, first MiB %.0f ms: ratio %.2f (target <= %.1f)\n", perMiB.back(),
              perMiB.front(), growth, kMaxGrowth);

  const bool complete = window.showsAll(bytes);
  window.closePort();
  bool met = report(growth <= kMaxGrowth, "constant cost per byte");
  met &= report(complete, "every byte in both views");
  return met ? 0 : 1;
}
