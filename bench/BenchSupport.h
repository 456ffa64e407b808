// What the benchmark programs share beside the test kit (the pseudo-terminal pair, the CPU
// meter, random bytes): numbered text lines, rounds that compare contenders, pinning a thread to a
// core, the engine opened on a terminal, a monotonic clock, order statistics, resident memory, and
// a stop for a benchmark that cannot go on.
#pragma once

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/BlockSerial.h"
#include "tests/support/CpuMeter.h"
#include "tests/support/Pty.h"
#include "tests/support/RandomBytes.h"

namespace quillet::bench {

using test::CpuMeter;
using test::drain;
using test::makeRaw;
using test::Pty;
using test::randomBytes;
using test::writeAll;

// The text of a device that logs: `count` lines of `lineLength` bytes, line `i` its number in
// eight digits, then letters, then CR LF.
inline std::string numberedLines(int count, std::size_t lineLength = 80) {
  std::string all;
  all.reserve(static_cast<std::size_t>(count) * lineLength);
  char number[16];
  for (int i = 0; i < count; ++i) {
    std::snprintf(number, sizeof number, "%08d", i);
    all += number;
    all.append(lineLength - 10, static_cast<char>('a' + i % 26));
    all += "\r\n";
  }
  return all;
}

inline double nowSeconds() {
  using Clock = std::chrono::steady_clock;
  return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

// The value below which `fraction` of the samples lie.
inline double percentile(std::vector<double> samples, double fraction) {
  if (samples.empty())
    return 0;
  std::sort(samples.begin(), samples.end());
  const auto at = static_cast<std::size_t>(fraction * static_cast<double>(samples.size() - 1));
  return samples[at];
}

inline double median(std::vector<double> samples) {
  return percentile(std::move(samples), 0.5);
}

inline void require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "benchmark failed: %s\n", what);
    std::exit(1);
  }
}

// Opens the engine on the terminal's slave side: without its port a benchmark cannot go on.
inline void connect(TBlockSerial& serial, const Pty& pty) {
  serial.Connect(pty.slavePath());
  require(serial.LastError() == sOK, "the engine could not open the terminal");
}

// The process's resident memory now.
inline double residentBytes() {
  std::ifstream statm("/proc/self/statm");
  double size = 0;
  double resident = 0;
  statm >> size >> resident;
  return resident * static_cast<double>(sysconf(_SC_PAGESIZE));
}

// Pins the calling thread to one core. The device side of a benchmark runs on the last core and
// what is measured on the one before, so that neither moves and neither waits for the other.
inline void pinToCore(int core) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(core, &set);
  pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}
inline int deviceCore() {
  return static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)) - 1;
}
inline int measuredCore() {
  return std::max(0, deviceCore() - 1);
}

// Contenders that measure the same figures take turns, one after the other in each round, so
// that a change in the machine's load touches them alike. The first contender is the baseline
// (the raw figures): each other one's ratio is taken round by round, and the median of those
// ratios is the result. A round may be cut into slices, the contenders taking turns slice by
// slice, each slice begun by the next of them: a contender's figures for the round are then the
// mean of its slices, and neither a load that lasts a second nor what the contender before
// left behind (a cache, a timer) favours one of them.
class Rounds {
 public:
  // One unit per figure that each round of a contender gives.
  Rounds(std::string title, std::vector<std::string> units)
      : title_(std::move(title)), units_(std::move(units)) {}

  // `measure` returns the contender's figures for one round, in the order of the units.
  void add(std::string name, std::function<std::vector<double>()> measure) {
    contenders_.push_back({std::move(name), std::move(measure), {}});
  }

  // Runs every contender `rounds` times, interleaved, each round in `slices` turns of every
  // contender (`measure` then measures one slice), and prints the figures.
  void run(int rounds, int slices = 1) {
    for (int round = 0; round < rounds; ++round) {
      for (Contender& c : contenders_)
        c.figures.emplace_back(units_.size(), 0.0);
      for (int slice = 0; slice < slices; ++slice)
        for (std::size_t turn = 0; turn < contenders_.size(); ++turn) {
          // Each slice starts with the next contender, so that none always follows the same one.
          Contender& c = contenders_[(static_cast<std::size_t>(slice) + turn) % contenders_.size()];
          const std::vector<double> figures = c.measure();
          require(figures.size() == units_.size(), "a figure for every unit");
          for (std::size_t unit = 0; unit < figures.size(); ++unit)
            c.figures.back()[unit] += figures[unit] / slices;
        }
    }
    std::printf("%s, %d rounds\n", title_.c_str(), rounds);
    for (std::size_t unit = 0; unit < units_.size(); ++unit)
      report(unit);
  }

 private:
  struct Contender {
    std::string name;
    std::function<std::vector<double>()> measure;
    std::vector<std::vector<double>> figures;  // by round, then by unit
  };

  static std::vector<double> column(const Contender& c, std::size_t unit) {
    std::vector<double> figures;
    for (const std::vector<double>& round : c.figures)
      figures.push_back(round[unit]);
    return figures;
  }

  void report(std::size_t unit) const {
    std::printf(" %s\n", units_[unit].c_str());
    const std::vector<double> base = column(contenders_.front(), unit);
    for (const Contender& c : contenders_) {
      const std::vector<double> figures = column(c, unit);
      std::printf("  %-34s median %10.3f   rounds:", c.name.c_str(), median(figures));
      std::vector<double> ratios;
      for (std::size_t i = 0; i < figures.size(); ++i) {
        std::printf(" %.3f", figures[i]);
        ratios.push_back(base[i] > 0 ? figures[i] / base[i] : 0);
      }
      if (&c != &contenders_.front())
        std::printf("   ratio to %s: %.2f", contenders_.front().name.c_str(), median(ratios));
      std::printf("\n");
    }
  }

  std::string title_;
  std::vector<std::string> units_;
  std::vector<Contender> contenders_;
};

}  // namespace quillet::bench
