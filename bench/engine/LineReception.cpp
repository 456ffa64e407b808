// Line reception: the device sends 100,000 lines of 80 bytes (CR LF included) as fast as the
// pseudo-terminal takes them, and the measured side takes them line by line: a raw loop that
// reads 64 KiB at a time and scans for CR LF, the engine's `RecvString` and `RecvTerminated`, and
// Qt SerialPort's `readLine`, in turns, five rounds. Prints thousands of lines per second
// and the processor time of the measuring thread per line.
//   bench_engine_line_reception [lines]   (default 100000)
#include <QCoreApplication>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "bench/BenchSupport.h"
#include "bench/engine/QtPeer.h"
#include "engine/BlockSerial.h"
#include "engine/Helpers.h"

namespace quillet::bench {
namespace {

constexpr int kRounds = 5;
constexpr std::size_t kLineLength = 80;

// Line `i` is its number in eight digits, then letters, then CR LF.
std::string lines(int count) {
  std::string all;
  all.reserve(static_cast<std::size_t>(count) * kLineLength);
  char number[16];
  for (int i = 0; i < count; ++i) {
    std::snprintf(number, sizeof number, "%08d", i);
    all += number;
    all.append(kLineLength - 10, static_cast<char>('a' + i % 26));
    all += "\r\n";
  }
  return all;
}

// Every line must come whole; every thousandth is checked for its number.
void check(const std::string& line, int index) {
  require(line.size() == kLineLength - 2, "a line came whole");
  if (index % 1000 == 0)
    require(std::atoi(line.substr(0, 8).c_str()) == index, "the lines came in order");
}

// Receives `count` lines with `next` while the device sends them: thousands per second, and
// processor microseconds of the measuring thread per line.
std::vector<double> linesPerSecond(const Pty& pty, const std::string& stream, int count,
                                   const std::function<std::string()>& next) {
  const CpuMeter cpu(CpuMeter::Scope::Thread);
  std::thread device([&] {
    pinToCore(deviceCore());
    writeAll(pty.master(), stream.data(), stream.size());
  });
  for (int i = 0; i < count; ++i)
    check(next(), i);
  const double seconds = cpu.wallSeconds();
  const double cpuSeconds = cpu.cpuSeconds();
  device.join();
  return {count / seconds / 1000, cpuSeconds * 1e6 / count};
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
  const std::string stream = lines(count);

  Rounds rounds(
      std::to_string(count) + " lines of 80 bytes",
      {"thousand lines per second", "processor microseconds of the measuring thread per line"});
  rounds.add("raw read and scan", [&] {
    RawLines raw(pty.slave());
    return linesPerSecond(pty, stream, count, [&] { return raw.next(); });
  });
  rounds.add("Quillet RecvString", [&] {
    TBlockSerial serial;
    connect(serial, pty);
    return linesPerSecond(pty, stream, count, [&] { return serial.RecvString(1000); });
  });
  rounds.add("Quillet RecvTerminated", [&] {
    TBlockSerial serial;
    connect(serial, pty);
    return linesPerSecond(pty, stream, count, [&] { return serial.RecvTerminated(1000, CRLF); });
  });
  rounds.add("Qt readLine (peer)", [&] {
    QtPeer peer(pty.slavePath());
    return linesPerSecond(pty, stream, count, [&] { return qtLine(peer); });
  });
  rounds.run(kRounds);
  return 0;
}
