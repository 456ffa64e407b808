// The window fed at 921600 baud: random bytes at 92,160 bytes/s for 60 s. The process must use
// at most 4% of a core, and at the end both views must hold every byte.
//   bench_window_sustained [seconds]   (default 60)
#include <chrono>
#include <thread>

#include "app/Application.h"
#include "bench/window_support.h"

namespace {

constexpr double kBytesPerSecond = 92160;
constexpr double kMaxCoreShare = 0.04;

// Writes `bytes` on the schedule of the line rate, a slice every 10 ms; returns its own CPU time.
double feedPaced(int device, const std::string& bytes) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  std::size_t sent = 0;
  for (int tick = 1; sent < bytes.size(); ++tick) {
    const auto due = start + std::chrono::milliseconds(10 * tick);
    std::this_thread::sleep_until(due);
    const double elapsed = std::chrono::duration<double>(due - start).count();
    const auto owed = std::min(bytes.size(), static_cast<std::size_t>(elapsed * kBytesPerSecond));
    bench::writeAll(device, bytes.data() + sent, owed - sent);
    sent = owed;
  }
  return windowbench::cpuSeconds(RUSAGE_THREAD);
}

}  // namespace

int main(int argc, char** argv) {
  const double duration = argc > 1 ? std::atof(argv[1]) : 60;
  windowbench::useOffscreenPlatform();
  quillet::Application app(argc, argv);
  windowbench::WindowUnderTest window;
  window.openPort();
  const std::string bytes =
      windowbench::randomBytes(static_cast<std::size_t>(duration * kBytesPerSecond));

  const double cpuBefore = windowbench::cpuSeconds();
  const double wallBefore = bench::nowSeconds();
  double feederCpu = 0;
  windowbench::playDevice([&] { feederCpu = feedPaced(window.device(), bytes); }, 100);
  window.waitUntilShown();
  const double wall = bench::nowSeconds() - wallBefore;
  const double cpu = windowbench::cpuSeconds() - cpuBefore;

  const bool hexComplete = window.hex() == windowbench::expectedHex(bytes);
  const bool textComplete = window.text() == windowbench::expectedText(bytes);
  window.closePort();

  std::printf(
      "%zu random bytes at %.0f bytes/s over %.1f s: %.2f s CPU = %.1f%% of a core "
      "(the feeding thread %.1f%% of it; target <= %.0f%%)\n",
      bytes.size(), kBytesPerSecond, wall, cpu, 100 * cpu / wall, 100 * feederCpu / wall,
      100 * kMaxCoreShare);
  bool met = windowbench::report(cpu / wall <= kMaxCoreShare, "CPU share");
  met &= windowbench::report(hexComplete, "every byte in the hex view");
  met &= windowbench::report(textComplete, "every shown byte in the text view");
  return met ? 0 : 1;
}
