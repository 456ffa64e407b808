// Shared pieces of the fault tests: how long a busy loop is watched, a device that vanishes,
// floods, output held off, and the port names that no layer may ever open.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/BlockSerial.h"
#include "engine/os/Comm_p.h"
#include "tests/support/CpuMeter.h"
#include "tests/support/Pty.h"
#include "tests/support/RandomBytes.h"

namespace quillet::test {

// Over a whole second, so that a loop which wakes every 100 ms is measured over many turns.
inline constexpr auto kBusyLoopWindow = std::chrono::seconds(1);
// A loop that blocks costs almost nothing; a spinning one costs most of a core. Under the
// thread sanitizer an idle window alone takes about 3% of a core (the sanitizer's own thread,
// and every wake-up instrumented), and with the other tests running beside it more than 5%, so
// the limit leaves it that room.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QUILLET_THREAD_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_THREAD__) || defined(QUILLET_THREAD_SANITIZER)
inline constexpr double kBusyLoopLimit = 0.10;
#else
inline constexpr double kBusyLoopLimit = 0.05;
#endif

// Where a transfer stands when the device goes.
enum class Moment {
  Idle,
  Sending,    // the port's side is writing: the device takes part of it, then goes
  Receiving,  // the device sends a little, then goes while the port waits for more
};
const char* name(Moment moment);

// Every moment, for a test that runs at each, and the names of its instances.
inline auto everyMoment() {
  return ::testing::Values(Moment::Idle, Moment::Sending, Moment::Receiving);
}
inline std::string momentName(const ::testing::TestParamInfo<Moment>& info) {
  return name(info.param);
}

// Plays the device on a pty's master side from its own thread and closes the master at the
// moment asked for. The closing thread is the one that used the descriptor, so nothing races
// on it; the test must not touch the master while this object lives.
class VanishingDevice {
 public:
  VanishingDevice(Pty& pty, Moment moment);
  ~VanishingDevice();
  VanishingDevice(const VanishingDevice&) = delete;
  VanishingDevice& operator=(const VanishingDevice&) = delete;

  bool gone() const { return gone_.load(); }
  void waitUntilGone() const;

 private:
  void play(Moment moment);

  Pty& pty_;
  std::atomic<bool> gone_{false};
  std::thread thread_;
};

// After the device has gone, every operation that talks to the port ends with the OS's error
// (EIO) and its text.
void expectEveryOperationFails(TBlockSerial& serial);

// The device sends all of `bytes` in pieces of 1 to `maxPiece` bytes, cut at random from `seed`.
void sendInPieces(Pty& pty, const std::string& bytes, unsigned seed, std::size_t maxPiece);

// Puts a write that the device holds back on the engine's port, beside the port's own work: it
// stays queued until a purge or the close ends it, as output does while a peer holds CTS off.
void holdOneWrite(TBlockSerial& serial, quillet::os::Overlapped& record);

// A port name that must not open, and the operating system's reason for refusing it.
struct BadName {
  std::string label;
  std::string name;
  int error;
};

// The bad names: empty, missing, a directory, a regular file, /dev/null, a terminal that
// another engine holds, a name with a NUL byte, and a COM number too large for an integer.
// The scratch directory and the holding engine live as long as this object.
class BadPortNames {
 public:
  BadPortNames();
  ~BadPortNames();
  BadPortNames(const BadPortNames&) = delete;
  BadPortNames& operator=(const BadPortNames&) = delete;

  const std::vector<BadName>& cases() const { return cases_; }
  // The regular file's content now: it must never change, whatever was tried on it.
  std::string regularFileContent() const;
  static const std::string& regularFileText();

 private:
  std::string directory_;
  std::string regularFile_;
  Pty held_;
  TBlockSerial holder_;
  std::vector<BadName> cases_;
};

}  // namespace quillet::test
