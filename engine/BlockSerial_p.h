// The engine's private state: what `TBlockSerial` keeps for itself and no caller or subclass
// sees. The engine's own files alone include it.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "engine/BlockSerial.h"

struct TBlockSerial::Private {
  explicit Private(TBlockSerial& owner) : engine(owner) {}

  TBlockSerial& engine;

  // Guards the engine's fields marked so and this table; held for the access only, never across
  // a wait.
  std::mutex shared;

  // Records the calling thread's outcome: `Code` with its description when `Describe` is set,
  // else with the text that the thread's outcome had before (as `DecodeCommError` reports).
  void recordOutcome(int Code, bool Describe);
  // Records `Code` with a text of its own that says more than the code's.
  void recordDetailedOutcome(int Code, std::string Text);

  // The last outcome of each of the threads that used this engine most recently. The engine
  // keeps them rather than each thread, since a thread's own storage with a destructor is not
  // safe to free at thread exit on every platform. A thread whose entry made room for another's
  // reads the latest outcome of any. Threads are known by a number that each draws at its first
  // use and that no later thread draws again, unlike the system's id, which a new thread may
  // take over from one that ended, and with it that one's outcome.
  struct ThreadOutcome {
    std::uint64_t thread;
    int code;
    std::string text;
    // Whether `text` is the description of `code`, which is then not formed again.
    bool described;
    std::uint64_t lastUse;  // when the thread last recorded or read it, by `useCount`
  };
  static constexpr std::size_t KeptOutcomes = 16;
  std::vector<ThreadOutcome> outcomes;  // guarded by `shared`
  std::uint64_t useCount = 0;           // guarded by `shared`
  // The thread that recorded the latest outcome of any thread while that outcome is `sOK` with
  // its text, and so its own too: another success of that thread changes nothing, and it knows
  // its own outcome, so neither needs the lock. Most operations record several successes, and a
  // received line takes a handful. Set and cleared with `shared` held; any other outcome clears
  // it before it changes anything. 0: none.
  std::atomic<std::uint64_t> okHolder{0};
  // The calling thread's entry, marked as used now; null when it has none (with `shared` held).
  ThreadOutcome* ownOutcome();
  // With `shared` held: the calling thread's entry, made when it has none (in the place of the
  // least recently used one when the table is full), and its update made visible to every thread.
  ThreadOutcome& ownOutcomeForUpdate();
  void publishOutcome(const ThreadOutcome& own);
  // Whether `Code` is a success that the calling thread holds already, by `okHolder`.
  bool holdsSuccess(int Code) const;

  struct Pacing {
    // The interval (ms) that the last paced transfer earned. No pacing wait is longer, so a
    // deadline that the tick's wrap made look far ahead cannot stall a transfer.
    std::uint32_t interval = 0;
    // What was earned beyond whole milliseconds: `carry` / `carryRate` of a millisecond.
    std::int64_t carry = 0;
    int carryRate = 0;
  };
  Pacing sendPacing;
  Pacing recvPacing;
  Pacing otherPacing;
  Pacing& pacingOf(Direction Paced);
  // Whether the deadline `Next` still lies ahead of `Now` for a transfer of direction `Of`.
  static bool isAhead(std::uint32_t Next, std::uint32_t Now, const Pacing& Paced, Direction Of);

  // After a block was written: records `ErrSettingNotTaken`, naming each setting, when the line
  // holds other settings than the block asked for.
  void checkSettingsKept();
  // Closes the handle of an open that does not go through, so that no port stays locked.
  void abandonOpen();

  // Takes the first line from the look-ahead buffer when it lies there whole and the call would
  // end with it (true); otherwise (false) changes nothing, and the call gathers it packet by
  // packet.
  bool takeBufferedLine(const std::string& Terminator, bool Convert, std::string& Line);
  // Copies up to `Length` bytes from the front of the look-ahead buffer to `Into` and takes
  // them out of it; returns how many.
  std::size_t takeBuffered(void* Into, int Length);
};
