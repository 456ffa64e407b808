// The window fed at 921600 baud: random bytes at 92,160 bytes/s for 60 s. The process must use
// at most a quarter of a core, and at the end both views must hold every byte.
//   bench_window_sustained [seconds]   (default 60)
#include <chrono>
#include <thread>

#include "app/Application.h"
#include "bench/window/WindowBench.h"

namespace quillet::bench {
namespace {

constexpr double kBytesPerSecond = 92160;
constexpr double kMaxCoreShare = 0.25;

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
    writeAll(device, bytes.data() + sent, owed - sent);
    sent = owed;
  }
  return CpuMeter::used(CpuMeter::Scope::Thread);
}

}  // namespace
}  // namespace quillet::bench

int main(int argc, char** argv) {
  using namespace quillet::bench;
  const double duration = argc > 1 ? std::atof(argv[1]) : 60;
  useOffscreenPlatform();
  quillet::Application app(argc, argv);
  WindowUnderTest window;
  window.openPort();
  const std::string bytes = randomBytes(static_cast<std::size_t>(duration * kBytesPerSecond), 1);

  const double cpuBefore = CpuMeter::used(CpuMeter::Scope::Process);
  const double wallBefore = nowSeconds();
  double feederCpu = 0;
  playDevice([&] { feederCpu = feedPaced(window.device(), bytes); }, 100);
  window.waitUntilShown();
  const double wall = nowSeconds() - wallBefore;
  const double cpu = CpuMeter::used(CpuMeter::Scope::Process) - cpuBefore;

  const bool hexComplete = window.hex() == expectedHex(bytes);
  const bool textComplete = window.text() == expectedText(bytes);
  window.closePort();

  std::printf(
      "%zu random bytes at %.0f bytes/s over %.1f s: %.2f s CPU = %.1f%% of a core "
      "(the feeding thread %.1f%% of it; target <= %.0f%%)\n",
      bytes.size(), kBytesPerSecond, wall, cpu, 100 * cpu / wall, 100 * feederCpu / wall,
      100 * kMaxCoreShare);
  bool met = report(cpu / wall <= kMaxCoreShare, "CPU share");
  met &= report(hexComplete, "every byte in the hex view");
  met &= report(textComplete, "every shown byte in the text view");
  return met ? 0 : 1;
}
