// One byte there and back over a pseudo-terminal whose device echoes it: the measured side writes
// the byte and waits for it to come back, raw (write and a blocking read on the slave), through
// the engine (`SendByte`, `RecvByte`) and through Qt SerialPort, five rounds. Each contender has
// a terminal and an echoing device of its own, open for the whole run, and the contenders take
// turns every few hundred round trips.
//
//   bench_engine_round_trip [trips per round]     processor time per round trip (default 20000)
//   bench_engine_round_trip --system-calls        the system calls of one round trip of each
//
// The system calls are counted by strace, which runs this program again for each contender with
// two numbers of round trips; the difference of its counts over the difference of the trips is
// what one round trip costs, whatever opening and closing took. strace follows only the main
// thread, the measured side: the echoing device runs on a thread of its own.
#include <QCoreApplication>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "bench/BenchSupport.h"
#include "bench/engine/EchoDevice.h"
#include "bench/engine/QtPeer.h"
#include "engine/BlockSerial.h"

namespace quillet::bench {
namespace {

constexpr int kRounds = 5;
constexpr int kSlices = 40;

// One round trip of a contender opened on the terminal; the port closes when it goes.
using Trip = std::function<void()>;
using Opener = std::function<Trip(const Pty& pty)>;

Trip rawTrip(const Pty& pty) {
  makeRaw(pty.slave());
  return [fd = pty.slave()] {
    char byte = 'x';
    writeAll(fd, &byte, 1);
    require(read(fd, &byte, 1) == 1 && byte == 'x', "the raw byte came back");
  };
}

Trip engineTrip(const Pty& pty) {
  auto serial = std::make_shared<TBlockSerial>();
  connect(*serial, pty);
  return [serial] {
    serial->SendByte('x');
    require(serial->RecvByte(1000) == 'x' && serial->LastError() == sOK, "the byte came back");
  };
}

Trip qtTrip(const Pty& pty) {
  auto peer = std::make_shared<QtPeer>(pty.slavePath());
  return [peer] {
    peer->sendByte('x');
    require(peer->receiveByte() == 'x', "the Qt byte came back");
  };
}

const std::map<std::string, Opener>& contenders() {
  static const std::map<std::string, Opener> kAll = {
      {"raw", rawTrip}, {"quillet", engineTrip}, {"qt", qtTrip}};
  return kAll;
}

void runTrips(const Pty& pty, const std::string& name, int trips) {
  const Trip trip = contenders().at(name)(pty);
  for (int i = 0; i < trips; ++i)
    trip();
}

// A contender open on a terminal of its own, whose device echoes.
struct Opened {
  explicit Opened(const std::string& name) : device(pty), trip(contenders().at(name)(pty)) {}
  Pty pty;
  EchoDevice device;
  Trip trip;
};

// Microseconds of the measuring thread's processor time and of wall time per round trip.
std::vector<double> perTrip(const Trip& trip, int trips) {
  const CpuMeter cpu(CpuMeter::Scope::Thread);
  for (int i = 0; i < trips; ++i)
    trip();
  return {cpu.cpuSeconds() * 1e6 / trips, cpu.wallSeconds() * 1e6 / trips};
}

// System calls by name from the summary that `strace -c` wrote to `path`: calls and failures.
std::map<std::string, std::pair<double, double>> readSummary(const std::string& path) {
  std::map<std::string, std::pair<double, double>> calls;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::vector<std::string> f;
    for (std::string field; fields >> field;)
      f.push_back(field);
    if (f.size() < 5 || f.back() == "total" || f.back() == "syscall" || f[0][0] == '-')
      continue;
    const double errors = f.size() == 6 ? std::atof(f[4].c_str()) : 0;
    calls[f.back()] = {std::atof(f[3].c_str()), errors};
  }
  return calls;
}

std::map<std::string, std::pair<double, double>> traced(const std::string& name, int trips) {
  const std::string path = "/tmp/quillet-round-trip-" + std::to_string(getpid()) + ".strace";
  const std::string command = "strace -c -o " + path + " /proc/" + std::to_string(getpid()) +
                              "/exe --trace " + name + " " + std::to_string(trips);
  require(std::system(command.c_str()) == 0, "strace ran the contender");
  auto calls = readSummary(path);
  std::remove(path.c_str());
  return calls;
}

void countSystemCalls() {
  constexpr int kFew = 1000;
  constexpr int kMany = 6000;
  std::printf("system calls per 1-byte round trip (counted by strace, main thread only)\n");
  for (const char* name : {"raw", "quillet", "qt"}) {
    const auto few = traced(name, kFew);
    const auto many = traced(name, kMany);
    double total = 0;
    std::string detail;
    for (const auto& [call, counts] : many) {
      const auto before = few.count(call) ? few.at(call) : std::pair<double, double>{0, 0};
      const double perTrip = (counts.first - before.first) / (kMany - kFew);
      const double failing = (counts.second - before.second) / (kMany - kFew);
      if (perTrip < 0.01)
        continue;
      total += perTrip;
      char item[96];
      std::snprintf(item, sizeof item, "  %s %.2f", call.c_str(), perTrip);
      detail += item;
      if (failing >= 0.01) {
        std::snprintf(item, sizeof item, " (%.2f failing)", failing);
        detail += item;
      }
    }
    std::printf("  %-8s %5.2f:%s\n", name, total, detail.c_str());
  }
}

}  // namespace
}  // namespace quillet::bench

int main(int argc, char** argv) {
  using namespace quillet::bench;
  QCoreApplication app(argc, argv);
  pinToCore(measuredCore());
  if (argc > 3 && std::strcmp(argv[1], "--trace") == 0) {
    Pty pty;
    EchoDevice device(pty);
    runTrips(pty, argv[2], std::atoi(argv[3]));
    return 0;
  }
  if (argc > 1 && std::strcmp(argv[1], "--system-calls") == 0) {
    countSystemCalls();
    return 0;
  }
  const int trips = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20000;
  const int slice = std::max(1, trips / kSlices);
  Rounds rounds(std::to_string(slice * kSlices) + " round trips of 1 byte a round",
                {"processor microseconds of the measuring thread per round trip",
                 "wall microseconds per round trip"});
  const Opened raw("raw");
  const Opened quillet("quillet");
  const Opened qt("qt");
  rounds.add("raw write + read", [&] { return perTrip(raw.trip, slice); });
  rounds.add("Quillet SendByte + RecvByte", [&] { return perTrip(quillet.trip, slice); });
  rounds.add("Qt write + read (peer)", [&] { return perTrip(qt.trip, slice); });
  rounds.run(kRounds, kSlices);
  return 0;
}
