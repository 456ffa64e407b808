// The component's soak: `TKestrix` on a pseudo-terminal whose master side plays the device, and
// a given number of bytes (default 1 GiB) in each direction at once. The device writes and
// reads in random chunk sizes on two threads of its own. On the UI thread, inside the Qt event
// loop, a zero timer sends random chunks with `WriteData` while `OnRxData` takes what came with
// `ReadData`, so the two directions share the UI thread as they do in the window. Every byte is
// compared at the far end, and the memory is sampled throughout.
//
//   bench_component_soak [SIZE] [--seed N] [--no-memory-check]
#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <string>
#include <thread>

#include "bench/BenchSupport.h"
#include "bench/SoakSupport.h"
#include "component/Kestrix.h"

namespace quillet::bench {
namespace {

// The UI thread's half: one chunk per timer tick out, everything waiting in per data call.
class UiSide {
 public:
  UiSide(TKestrix& port, Direction& in, Direction& out, std::uint64_t seed)
      : port_(port), in_(in), out_(out), chunks_(seed) {
    port_.SetOnRxData([this](QObject*) { receive(); });
    QObject::connect(&sendTimer_, &QTimer::timeout, [this] { send(); });
    QObject::connect(&finishTimer_, &QTimer::timeout, [this] { finishWhenDone(); });
  }

  void start() {
    sendTimer_.start(0);
    finishTimer_.start(50);
  }

  long emptyReads() const { return emptyReads_; }

 private:
  void send() {
    if (offset_ == out_.total()) {
      sendTimer_.stop();
      return;
    }
    out_.produce(offset_, chunk_, chunks_.next(out_.total() - offset_));
    offset_ += static_cast<std::uint64_t>(port_.WriteData(chunk_));
  }

  void receive() {
    const std::string data = port_.ReadData();
    if (data.empty())
      ++emptyReads_;
    else if (!in_.check(data.data(), data.size()))
      abandon(in_, out_);
  }

  // The device's reading thread finishes on its own; the UI thread learns of it here.
  void finishWhenDone() {
    if (in_.done() && out_.done())
      QCoreApplication::quit();
  }

  TKestrix& port_;
  Direction& in_;
  Direction& out_;
  Chunks chunks_;
  std::string chunk_;
  std::uint64_t offset_ = 0;
  long emptyReads_ = 0;
  QTimer sendTimer_;
  QTimer finishTimer_;
};

}  // namespace
}  // namespace quillet::bench

int main(int argc, char** argv) {
  using namespace quillet::bench;
  QCoreApplication app(argc, argv);
  const Options options = parseOptions(argc, argv);
  Pty pty;
  TKestrix port;
  port.SetDevice(pty.slavePath());
  port.SetBaudRate(br921600);
  port.Open();

  Direction in("device -> component", options.seed * 2, options.size);
  Direction out("component -> device", options.seed * 2 + 1, options.size);
  UiSide ui(port, in, out, options.seed + 13);
  Monitor monitor(in, out);
  std::thread deviceWriter([&] { deviceWrites(pty.master(), in, options.seed + 11); });
  std::thread deviceReader([&] { deviceReads(pty.master(), in, out, options.seed + 12); });
  ui.start();
  QCoreApplication::exec();
  deviceWriter.join();
  deviceReader.join();
  port.Close();
  monitor.stop();

  const bool ok = report("component soak", options, in, out, monitor);
  std::printf("  component            %ld data call(s) that found nothing to read\n",
              ui.emptyReads());
  return ok ? 0 : 1;
}
