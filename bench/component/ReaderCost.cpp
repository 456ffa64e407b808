// What the component's reader thread costs: the device sends as fast as the pseudo-terminal
// takes it, and the processor time of the reader thread per received MiB is set against a plain
// loop of poll and read on a thread of its own; then the device sends bursts with pauses between
// them, and the data calls per burst are set against the reads per burst of the same loop. Each
// in turns, five rounds.
//   bench_component_reader_cost [MiB per round] [bursts per round]   (default 16 and 50)
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "bench/BenchSupport.h"
#include "component/Kestrix.h"

namespace quillet::bench {
namespace {

constexpr int kRounds = 5;
constexpr std::size_t kBurst = 512;
constexpr auto kPause = std::chrono::milliseconds(20);

// The device, pinned to its own core: sends `stream` whole, or in bursts of `kBurst` bytes with
// a pause after each. Its processor time is the device's, not the measured side's.
class Device {
 public:
  Device(const Pty& pty, const std::string& stream, bool bursts) {
    thread_ = std::thread([this, &pty, &stream, bursts] {
      pinToCore(deviceCore());
      const CpuMeter meter(CpuMeter::Scope::Thread);
      const std::size_t piece = bursts ? kBurst : stream.size();
      for (std::size_t at = 0; at < stream.size(); at += piece) {
        writeAll(pty.master(), stream.data() + at, std::min(piece, stream.size() - at));
        if (bursts)
          std::this_thread::sleep_for(kPause);
      }
      cpu_ = meter.cpuSeconds();
    });
  }
  ~Device() {
    if (thread_.joinable())
      thread_.join();
  }
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  // Waits until the device has sent everything; returns its processor seconds.
  double finish() {
    thread_.join();
    return cpu_;
  }

 private:
  std::thread thread_;
  double cpu_ = 0;
};

// What one run of a reader costs: its processor seconds, and its reads or data calls that
// brought bytes.
struct Cost {
  double cpu = 0;    // the reader thread's processor seconds
  double uiCpu = 0;  // the UI thread's, which runs the component's data calls
  int takes = 0;
};

// A plain reader thread, as a program would write it: poll, then read all that is there.
Cost plainLoop(const Pty& pty, const std::string& stream, bool bursts) {
  makeRaw(pty.slave());
  Cost cost;
  Device device(pty, stream, bursts);
  std::thread reader([&] {
    const CpuMeter meter(CpuMeter::Scope::Thread);
    std::string buffer(64 * 1024, '\0');
    for (std::size_t got = 0; got < stream.size(); ++cost.takes) {
      pollfd p{pty.slave(), POLLIN, 0};
      require(poll(&p, 1, 1000) == 1, "the plain loop received the stream");
      const ssize_t n = read(pty.slave(), buffer.data(), buffer.size());
      require(n > 0, "the plain read got bytes");
      got += static_cast<std::size_t>(n);
    }
    cost.cpu = meter.cpuSeconds();
  });
  reader.join();
  device.finish();
  return cost;
}

// The component on the terminal, its data calls reading everything, until the stream came. The
// reader thread's time is the process's less the UI thread's and the device's.
Cost component(const Pty& pty, const std::string& stream, bool bursts) {
  TKestrix port;
  port.SetDevice(pty.slavePath());
  Cost cost;
  std::size_t got = 0;
  QEventLoop loop;
  port.SetOnRxData([&](QObject*) {
    const std::size_t n = port.ReadData().size();
    cost.takes += n > 0;
    got += n;
    if (got >= stream.size())
      loop.quit();
  });
  port.Open();
  const CpuMeter process(CpuMeter::Scope::Process);
  const CpuMeter ui(CpuMeter::Scope::Thread);
  Device device(pty, stream, bursts);
  QTimer::singleShot(60000, &loop, &QEventLoop::quit);
  loop.exec();
  const double deviceCpu = device.finish();
  cost.uiCpu = ui.cpuSeconds();
  cost.cpu = process.cpuSeconds() - cost.uiCpu - deviceCpu;
  require(got == stream.size(), "the component received the stream");
  port.Close();
  return cost;
}

}  // namespace
}  // namespace quillet::bench

int main(int argc, char** argv) {
  using namespace quillet::bench;
  QCoreApplication app(argc, argv);
  const std::size_t mebibytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 16;
  const std::size_t bursts = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 50;
  Pty pty;
  const std::string flood = randomBytes(mebibytes << 20, 1);
  const std::string paced = randomBytes(bursts * kBurst, 2);
  const auto perMiB = [&](Cost cost) {
    const auto mib = static_cast<double>(mebibytes);
    return std::vector<double>{cost.cpu * 1e3 / mib, (cost.cpu + cost.uiCpu) * 1e3 / mib};
  };
  const auto perBurst = [&](Cost cost) {
    return std::vector<double>{cost.takes / static_cast<double>(bursts)};
  };

  Rounds flat(std::to_string(mebibytes) + " MiB as fast as the terminal takes it",
              {"reader thread's processor milliseconds per received MiB",
               "with the UI thread's data calls, processor milliseconds per received MiB"});
  flat.add("plain poll + read loop", [&] { return perMiB(plainLoop(pty, flood, false)); });
  flat.add("Quillet reader thread", [&] { return perMiB(component(pty, flood, false)); });
  flat.run(kRounds);

  Rounds paused(std::to_string(bursts) + " bursts of " + std::to_string(kBurst) + " bytes, " +
                    std::to_string(kPause.count()) + " ms apart",
                {"reads or data calls with bytes per burst"});
  paused.add("plain poll + read loop: reads",
             [&] { return perBurst(plainLoop(pty, paced, true)); });
  paused.add("Quillet: data calls", [&] { return perBurst(component(pty, paced, true)); });
  paused.run(kRounds);
  return 0;
}
