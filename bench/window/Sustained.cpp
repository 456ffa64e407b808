// The window fed at 921600 baud: random bytes at 92,160 bytes/s, into both views, for 60 s in
// all, in five rounds, each round followed by the same stream taken by a plain read loop on a
// terminal of its own (the raw figure). The figure is the whole process's processor time, less
// the device's own thread. At the end both views must hold every byte. With `lines` the stream is
// text instead: lines of 80 bytes, CR LF included, as a device that logs would send.
//   bench_window_sustained [seconds in all] [lines]   (default 60, random bytes)
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "app/window/Application.h"
#include "bench/window/WindowBench.h"

namespace quillet::bench {
namespace {

constexpr double kBytesPerSecond = 92160;
constexpr int kRounds = 5;

// Percent of a core that the process used while `play` fed a device and until `settled`
// returned, less the device's thread.
std::vector<double> coreShare(const std::function<void()>& play,
                              const std::function<void()>& settled) {
  const CpuMeter process(CpuMeter::Scope::Process);
  const double deviceCpu = playDevice(play, 100);
  settled();
  return {100 * (process.cpuSeconds() - deviceCpu) / process.wallSeconds()};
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
  Pty rawPty;
  const auto slice = static_cast<std::size_t>(duration / kRounds * kBytesPerSecond);
  const bool lines = argc > 2 && std::string(argv[2]) == "lines";
  std::string bytes = lines ? numberedLines(static_cast<int>(slice * kRounds / 80 + 1))
                            : randomBytes(slice * kRounds, 1);
  bytes.resize(slice * kRounds);

  char title[96];
  std::snprintf(title, sizeof title, "%.0f bytes/s of %s for %.0f s in all", kBytesPerSecond,
                lines ? "text lines" : "random bytes", duration);
  Rounds rounds(title, {"percent of a core for the whole process, less the device's thread"});
  rounds.add("plain poll + read loop", [&] {
    std::optional<PlainReader> reader(std::in_place, rawPty, slice);
    return coreShare([&] { feedPaced(rawPty.master(), bytes.substr(0, slice), kBytesPerSecond); },
                     [&] { reader.reset(); });
  });
  std::size_t fed = 0;
  rounds.add("Quillet window, both views", [&] {
    const std::string next = bytes.substr(fed, slice);
    fed += slice;
    return coreShare([&] { feedPaced(window.device(), next, kBytesPerSecond); },
                     [&] { window.waitUntilShown(); });
  });
  rounds.run(kRounds);

  const bool complete = window.showsAll(bytes);
  window.closePort();
  return report(complete, "every byte in both views") ? 0 : 1;
}
