// 64 MiB received by the window: its resident memory may grow by at most 1.2 bytes per received
// byte, though the views keep every byte until they are cleared.
//   bench_window_memory [MiB]   (default 64)
#include "app/Application.h"
#include "bench/window_support.h"

namespace {

constexpr std::size_t kMiB = 1 << 20;
constexpr double kMaxBytesPerByte = 1.2;

}  // namespace

int main(int argc, char** argv) {
  const int mebibytes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 64;
  windowbench::useOffscreenPlatform();
  quillet::Application app(argc, argv);
  windowbench::WindowUnderTest window;
  window.openPort();
  // Made before the first measure, so that only what the window keeps counts.
  const std::string bytes = windowbench::randomBytes(std::size_t(mebibytes) * kMiB);

  const double before = windowbench::residentBytes();
  windowbench::playDevice([&] { bench::writeAll(window.device(), bytes.data(), bytes.size()); },
                          10);
  window.waitUntilShown();
  const double growth = windowbench::residentBytes() - before;
  const double perByte = growth / double(bytes.size());

  // Checked after the measure: the whole texts and their expected forms are large.
  const bool complete = window.showsAll(bytes);
  window.closePort();
  std::printf(
      "%d MiB received: resident memory grew by %.1f MiB, %.2f bytes per received byte "
      "(target <= %.1f)\n",
      mebibytes, growth / double(kMiB), perByte, kMaxBytesPerByte);
  bool met = windowbench::report(perByte <= kMaxBytesPerByte, "memory per received byte");
  met &= windowbench::report(complete, "every byte in both views");
  return met ? 0 : 1;
}
