// Line reception: the device sends 100,000 lines of 80 bytes (CR LF included) as fast as the
// pseudo-terminal takes them, and the measured side takes them line by line: a raw loop that
// reads 64 KiB at a time and scans for CR LF, the engine's `RecvString` and `RecvTerminated`, and
// Qt SerialPort's `readLine`, in turns, five rounds. Prints thousands of lines per second, the
// processor time of the measuring thread per line, and the shares of the time that thread slept
// waiting for lines and waited for a processor. A receiver that keeps up with the device sleeps
// part of the time: its lines per second are then the device's pace, and the processor time per
// line is what tells the receivers apart (the closing lines say which case each run was).
//   bench_engine_line_reception [lines]   (default 100000)
#include <QCoreApplication>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/BenchSupport.h"
#include "bench/engine/QtPeer.h"
#include "engine/BlockSerial.h"
#include "engine/Helpers.h"

namespace quillet::bench {
namespace {

constexpr int kRounds = 5;
constexpr std::size_t kLineLength = 80;

// Every line must come whole; every thousandth is checked for its number.
void check(const std::string& line, int index) {
  require(line.size() == kLineLength - 2, "a line came whole");
  if (index % 1000 == 0)
    require(std::atoi(line.substr(0, 8).c_str()) == index, "the lines came in order");
}

// Seconds the calling thread has spent ready to run while others had its processor, as the
// scheduler counts them (the second figure of its schedstat).
double queuedSeconds() {
  std::ifstream stat("/proc/thread-self/schedstat");
  double running = 0;
  double queued = 0;
  stat >> running >> queued;
  return queued / 1e9;
}

// Receives `count` lines with `next` while the device sends them: thousands per second,
// processor microseconds of the measuring thread per line, and the percentages of the wall time
// that it slept waiting for lines and that it waited for a processor.
std::vector<double> linesPerSecond(const Pty& pty, const std::string& stream, int count,
                                   const std::function<std::string()>& next) {
  const double queuedBefore = queuedSeconds();
  const CpuMeter cpu(CpuMeter::Scope::Thread);
  std::thread device([&] {
    pinToCore(deviceCore());
    writeAll(pty.master(), stream.data(), stream.size());
  });
  for (int i = 0; i < count; ++i)
    check(next(), i);
  const double seconds = cpu.wallSeconds();
  const double cpuSeconds = cpu.cpuSeconds();
  const double queued = queuedSeconds() - queuedBefore;
  device.join();
  const double asleep = std::max(0.0, seconds - cpuSeconds - queued);
  return {count / seconds / 1000, cpuSeconds * 1e6 / count, asleep / seconds * 100,
          queued / seconds * 100};
}

// A measuring thread that slept for at least this share of the time was waiting for the device.
constexpr double kWaitedForLinesPercent = 10;

// What bounded each contender's lines per second, from the medians of its sleeping share and
// of its wait for a processor.
struct Bounds {
  std::string name;
  std::vector<double> asleep;
  std::vector<double> queued;
};

void tellWhatBoundTheRuns(const std::vector<Bounds>& contenders) {
  std::printf(" bounded by\n");
  for (const Bounds& c : contenders) {
    const double asleep = median(c.asleep);
    const char* bound = asleep >= kWaitedForLinesPercent
                            ? "the device: it kept up and slept waiting for lines"
                            : "its own work and the processor it got: it did not keep up";
    std::printf("  %-34s %s (asleep %.0f%%, waiting for a processor %.0f%%)\n", c.name.c_str(),
                bound, asleep, median(c.queued));
  }
}

// A program's own loop on the raw terminal: big reads, a scan for CR LF, a string per line.
class RawLines {
 public:
  explicit RawLines(int fd) : fd_(fd), buffer_(64 * 1024, '\0') { makeRaw(fd_); }

  std::string next() {
    for (;;) {
      const char* end =
          static_cast<const char*>(memmem(buffer_.data() + start_, filled_ - start_, "\r\n", 2));
      if (end != nullptr) {
        const auto length = static_cast<std::size_t>(end - (buffer_.data() + start_));
        std::string line(buffer_.data() + start_, length);
        start_ += length + 2;
        return line;
      }
      fill();
    }
  }

 private:
  void fill() {
    std::memmove(buffer_.data(), buffer_.data() + start_, filled_ - start_);
    filled_ -= start_;
    start_ = 0;
    const ssize_t n = read(fd_, buffer_.data() + filled_, buffer_.size() - filled_);
    require(n > 0, "the raw read got bytes");
    filled_ += static_cast<std::size_t>(n);
  }

  int fd_;
  std::string buffer_;
  std::size_t start_ = 0;
  std::size_t filled_ = 0;
};

std::string qtLine(QtPeer& peer) {
  QSerialPort& port = peer.port();
  while (!port.canReadLine())
    require(port.waitForReadyRead(1000), "Qt SerialPort received the line");
  QByteArray line = port.readLine();
  line.chop(2);
  return line.toStdString();
}

}  // namespace
}  // namespace quillet::bench

int main(int argc, char** argv) {
  using namespace quillet::bench;
  QCoreApplication app(argc, argv);
  const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100000;
  pinToCore(measuredCore());
  Pty pty;
  const std::string stream = numberedLines(count, kLineLength);

  Rounds rounds(
      std::to_string(count) + " lines of 80 bytes",
      {"thousand lines per second", "processor microseconds of the measuring thread per line",
       "percent of the time the measuring thread slept waiting for lines",
       "percent of the time the measuring thread waited for a processor"});
  std::vector<Bounds> bounds;
  bounds.reserve(4);
  auto add = [&](std::string name, std::function<std::vector<double>()> measure) {
    Bounds& bound = bounds.emplace_back(Bounds{name, {}, {}});
    rounds.add(std::move(name), [measure = std::move(measure), &bound] {
      std::vector<double> figures = measure();
      bound.asleep.push_back(figures[2]);
      bound.queued.push_back(figures[3]);
      return figures;
    });
  };
  add("raw read and scan", [&] {
    RawLines raw(pty.slave());
    return linesPerSecond(pty, stream, count, [&] { return raw.next(); });
  });
  add("Quillet RecvString", [&] {
    TBlockSerial serial;
    connect(serial, pty);
    return linesPerSecond(pty, stream, count, [&] { return serial.RecvString(1000); });
  });
  add("Quillet RecvTerminated", [&] {
    TBlockSerial serial;
    connect(serial, pty);
    return linesPerSecond(pty, stream, count, [&] { return serial.RecvTerminated(1000, CRLF); });
  });
  add("Qt readLine (peer)", [&] {
    QtPeer peer(pty.slavePath());
    return linesPerSecond(pty, stream, count, [&] { return qtLine(peer); });
  });
  rounds.run(kRounds);
  tellWhatBoundTheRuns(bounds);
  return 0;
}
