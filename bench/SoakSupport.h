// What the soak programs share: a byte stream that either end regenerates from its seed, random
// chunk sizes, a checker for one direction of traffic, the device played on the terminal's
// master side, and a monitor that samples the process's resident memory, prints progress and
// ends a run that has stalled.
//
// A soak moves a given number of bytes through a pseudo-terminal in each direction at once,
// compares every byte and watches the memory; it prints its figures and exits 0 only when every
// byte arrived unchanged (and, when asked, the memory stayed steady after the first minute).
#pragma once

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchSupport.h"

namespace quillet::bench {

using Clock = std::chrono::steady_clock;

inline double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Byte `i` of the stream depends only on the seed and `i`, so the receiving end can check what
// the sending end produced without anything being stored between them.
class Pattern {
 public:
  explicit Pattern(std::uint64_t seed) : seed_(seed) {}

  void fill(std::uint64_t offset, char* out, std::size_t length) const {
    std::uint64_t word = wordAt(offset / 8);
    for (std::size_t i = 0; i < length; ++i, ++offset) {
      if (offset % 8 == 0)
        word = wordAt(offset / 8);
      out[i] = static_cast<char>(word >> (8 * (offset % 8)));
    }
  }

 private:
  // splitmix64 over the word's index: cheap, and every bit depends on the seed.
  std::uint64_t wordAt(std::uint64_t index) const {
    std::uint64_t z = seed_ + (index + 1) * 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }

  std::uint64_t seed_;
};

// Chunk sizes spread evenly over the powers of two from 1 byte to `kMaxChunk`, so single bytes,
// odd sizes and blocks larger than the terminal's queue all occur in every run.
class Chunks {
 public:
  static constexpr std::size_t kMaxChunk = 128 * 1024;

  explicit Chunks(std::uint64_t seed) : random_(seed) {}

  std::size_t next(std::uint64_t left) {
    const auto power = std::uniform_int_distribution<int>(0, 16)(random_);
    const std::size_t low = std::size_t{1} << power;
    const std::size_t size = std::uniform_int_distribution<std::size_t>(low, 2 * low - 1)(random_);
    return static_cast<std::size_t>(std::min<std::uint64_t>(size, left));
  }

 private:
  std::mt19937_64 random_;
};

// One direction of traffic. The sending side regenerates its bytes with `produce`; the
// receiving side hands each piece to `check`. Only the receiving thread calls `check`.
class Direction {
 public:
  Direction(const char* name, std::uint64_t seed, std::uint64_t total)
      : name_(name), pattern_(seed), total_(total) {}

  const char* name() const { return name_; }
  std::uint64_t total() const { return total_; }

  // Fills `out` with the `length` bytes of the stream from `offset` on.
  void produce(std::uint64_t offset, std::string& out, std::size_t length) const {
    out.resize(length);
    pattern_.fill(offset, out.data(), length);
  }

  // Compares a received piece with the stream. Returns false once anything is wrong: a byte
  // that differs, or more bytes than were sent.
  bool check(const char* data, std::size_t length) {
    const std::uint64_t offset = moved_.load();
    if (offset + length > total_) {
      fail(total_, "more bytes arrived than were sent");
      return false;
    }
    expected_.resize(length);
    pattern_.fill(offset, expected_.data(), length);
    if (std::memcmp(expected_.data(), data, length) != 0) {
      const auto at = std::mismatch(data, data + length, expected_.data()).first - data;
      fail(offset + static_cast<std::uint64_t>(at), "a byte differs");
      return false;
    }
    moved_.store(offset + length);
    if (offset + length == total_)
      seconds_.store(secondsSince(start_));
    return true;
  }

  void start(Clock::time_point at) { start_ = at; }
  std::uint64_t moved() const { return moved_.load(); }
  bool done() const { return moved_.load() == total_; }
  bool failed() const { return failed_.load(); }
  double seconds() const { return seconds_.load(); }

  void report() const {
    const double mib = static_cast<double>(moved()) / (1 << 20);
    if (failed()) {
      std::printf("  %-20s FAILED at byte %llu: %s\n", name_,
                  static_cast<unsigned long long>(failedAt_.load()), failure_.load());
    } else if (done()) {
      std::printf("  %-20s %llu bytes, every byte equal, %.1f s, %.1f MiB/s\n", name_,
                  static_cast<unsigned long long>(moved()), seconds(), mib / seconds());
    } else {
      std::printf("  %-20s INCOMPLETE: %llu of %llu bytes\n", name_,
                  static_cast<unsigned long long>(moved()),
                  static_cast<unsigned long long>(total_));
    }
  }

 private:
  void fail(std::uint64_t at, const char* why) {
    failedAt_.store(at);
    failure_.store(why);
    failed_.store(true);
  }

  const char* name_;
  Pattern pattern_;
  std::uint64_t total_;
  Clock::time_point start_ = Clock::now();
  std::string expected_;
  std::atomic<std::uint64_t> moved_{0};
  std::atomic<double> seconds_{0};
  std::atomic<bool> failed_{false};
  std::atomic<std::uint64_t> failedAt_{0};
  std::atomic<const char*> failure_{""};
};

// Ends a run whose data went wrong: the other ends may be blocked on a full or empty terminal
// for good, so waiting for them would turn the fault into a hang.
[[noreturn]] inline void abandon(const Direction& in, const Direction& out) {
  std::printf("soak FAILED\n");
  in.report();
  out.report();
  std::fflush(stdout);
  std::_Exit(1);
}

// The device's sending half: the whole of `in`, written to the master side in random chunks.
inline void deviceWrites(int master, Direction& in, std::uint64_t seed) {
  Chunks chunks(seed);
  std::string chunk;
  for (std::uint64_t offset = 0; offset < in.total(); offset += chunk.size()) {
    in.produce(offset, chunk, chunks.next(in.total() - offset));
    writeAll(master, chunk.data(), chunk.size());
  }
}

// The device's receiving half: reads in random chunk sizes until all of `out` has come and
// checks every piece; a wrong byte or a failed read ends the run.
inline void deviceReads(int master, Direction& in, Direction& out, std::uint64_t seed) {
  Chunks chunks(seed);
  std::string buffer(Chunks::kMaxChunk, '\0');
  while (!out.done()) {
    const ssize_t n = read(master, buffer.data(), chunks.next(out.total() - out.moved()));
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
      // The master side does not block: wait for the engine's next bytes.
      pollfd p{master, POLLIN, 0};
      poll(&p, 1, 100);
      continue;
    }
    if (n <= 0 || !out.check(buffer.data(), static_cast<std::size_t>(n)))
      abandon(in, out);
  }
}

// A field of /proc/self/status in KiB: "VmRSS" (resident now) or "VmHWM" (resident at most).
inline long statusKiB(const char* field) {
  std::ifstream status("/proc/self/status");
  const std::string prefix = std::string(field) + ":";
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(prefix, 0) == 0)
      return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
  }
  return -1;
}

inline long residentKiB() {
  return statusKiB("VmRSS");
}

// Samples the resident memory every `kSampleSeconds` and prints progress every
// `kProgressSeconds` on its own thread. A run in which no byte has moved for `kStallSeconds`
// is ended there with exit code 3, figures printed: a hang must not look like a slow run.
class Monitor {
 public:
  static constexpr double kSampleSeconds = 1;
  static constexpr double kProgressSeconds = 10;
  static constexpr double kStallSeconds = 60;
  static constexpr double kSettleSeconds = 60;

  Monitor(Direction& in, Direction& out) : in_(in), out_(out) {
    startKiB_ = residentKiB();
    in_.start(start_);
    out_.start(start_);
    thread_ = std::thread([this] { run(); });
  }
  ~Monitor() { stop(); }
  Monitor(const Monitor&) = delete;
  Monitor& operator=(const Monitor&) = delete;

  // Ends the sampling and takes the last sample.
  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable())
      thread_.join();
    endKiB_ = residentKiB();
    // The kernel updates the high-water mark lazily, so a sample may lie above it.
    peakKiB_ = std::max({peakKiB_, endKiB_, statusKiB("VmHWM")});
    seconds_ = secondsSince(start_);
  }

  double seconds() const { return seconds_; }

  // Prints the memory line; true unless the memory grew after the first minute (by more than a
  // little allocator slack). A run shorter than a minute compares its end with the sample taken
  // when a quarter of the traffic had moved; one too short for that is not judged, and neither
  // is one under a tool that holds freed memory on purpose (`judge` false).
  bool reportMemory(bool judge) const {
    const bool settled = settledKiB_ >= 0;
    const long baseline = settled ? settledKiB_ : quarterKiB_;
    const long growth = endKiB_ - baseline;
    const bool steady = growth <= kSlackKiB;
    std::printf("  memory (VmRSS)       start %.1f MiB, ", mib(startKiB_));
    if (settled)
      std::printf("after 1 min %.1f MiB, ", mib(settledKiB_));
    else if (baseline >= 0)
      std::printf("after 1 min n/a (run shorter), at a quarter %.1f MiB, ", mib(baseline));
    else
      std::printf("after 1 min n/a (run shorter), ");
    std::printf("end %.1f MiB, peak %.1f MiB: ", mib(endKiB_), mib(peakKiB_));
    if (baseline < 0 || !judge) {
      std::printf("not judged (%s)\n", judge ? "run too short" : "--no-memory-check");
      return true;
    }
    std::printf("%s (%+ld KiB since %s)\n", steady ? "steady" : "GROWING", growth,
                settled ? "the first minute" : "a quarter");
    return steady;
  }

 private:
  static constexpr long kSlackKiB = 2048;
  static double mib(long kib) { return static_cast<double>(kib) / 1024; }

  void run() {
    std::unique_lock lock(mutex_);
    double lastProgress = 0;
    double lastMove = 0;
    std::uint64_t lastMoved = 0;
    while (!wake_.wait_for(lock, std::chrono::duration<double>(kSampleSeconds),
                           [this] { return stopping_; })) {
      const double now = secondsSince(start_);
      sample(now);
      const std::uint64_t moved = in_.moved() + out_.moved();
      if (moved != lastMoved) {
        lastMoved = moved;
        lastMove = now;
      }
      if (now - lastProgress >= kProgressSeconds) {
        lastProgress = now;
        progress(now);
      }
      if (now - lastMove >= kStallSeconds)
        stalled(now);
    }
  }

  void sample(double now) {
    const long kib = residentKiB();
    if (now >= kSettleSeconds && settledKiB_ < 0)
      settledKiB_ = kib;
    const std::uint64_t moved = in_.moved() + out_.moved();
    if (quarterKiB_ < 0 && 4 * moved >= in_.total() + out_.total())
      quarterKiB_ = kib;
    peakKiB_ = std::max(peakKiB_, kib);
  }

  void progress(double now) const {
    std::printf("  ... %5.0f s: %s %5.1f%%, %s %5.1f%%, VmRSS %.1f MiB\n", now, in_.name(),
                percent(in_), out_.name(), percent(out_), mib(residentKiB()));
    std::fflush(stdout);
  }

  [[noreturn]] void stalled(double now) const {
    std::printf("  STALLED: nothing moved for %.0f s (at %.0f s)\n", kStallSeconds, now);
    in_.report();
    out_.report();
    std::fflush(stdout);
    std::_Exit(3);
  }

  static double percent(const Direction& d) {
    return 100.0 * static_cast<double>(d.moved()) / static_cast<double>(d.total());
  }

  Direction& in_;
  Direction& out_;
  Clock::time_point start_ = Clock::now();
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
  long startKiB_ = -1;
  long settledKiB_ = -1;
  long quarterKiB_ = -1;
  long peakKiB_ = -1;
  long endKiB_ = -1;
  double seconds_ = 0;
};

// The command line: SIZE [--seed N] [--no-memory-check]. SIZE is bytes, or a count with K, M or
// G (binary units) after it.
struct Options {
  std::uint64_t size = 1ull << 30;
  std::uint64_t seed = 1;
  bool checkMemory = true;
};

inline std::uint64_t parseSize(const std::string& text) {
  char* end = nullptr;
  std::uint64_t value = std::strtoull(text.c_str(), &end, 10);
  switch (*end) {
    case 'G':
    case 'g':
      value <<= 10;
      [[fallthrough]];
    case 'M':
    case 'm':
      value <<= 10;
      [[fallthrough]];
    case 'K':
    case 'k':
      value <<= 10;
      ++end;
      break;
    default:
      break;
  }
  if (end == text.c_str() || *end != '\0' || value == 0) {
    std::fprintf(stderr, "not a size: %s\n", text.c_str());
    std::exit(2);
  }
  return value;
}

inline Options parseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--seed" && i + 1 < argc)
      options.seed = std::strtoull(argv[++i], nullptr, 10);
    else if (arg == "--no-memory-check")
      options.checkMemory = false;
    else
      options.size = parseSize(arg);
  }
  return options;
}

// Prints the run's figures; true when the run passed.
inline bool report(const char* title, const Options& options, const Direction& in,
                   const Direction& out, const Monitor& monitor) {
  std::printf("%s: %llu bytes each way, seed %llu, %.1f s in all\n", title,
              static_cast<unsigned long long>(options.size),
              static_cast<unsigned long long>(options.seed), monitor.seconds());
  in.report();
  out.report();
  const bool steady = monitor.reportMemory(options.checkMemory);
  const bool ok = in.done() && out.done() && steady;
  const double total = static_cast<double>(in.moved() + out.moved()) / (1 << 20);
  std::printf("  both directions      %.1f MiB in %.1f s, %.1f MiB/s\n", total, monitor.seconds(),
              total / monitor.seconds());
  std::printf("  result               %s\n", ok ? "ok" : "FAILED");
  std::fflush(stdout);
  return ok;
}

}  // namespace quillet::bench
