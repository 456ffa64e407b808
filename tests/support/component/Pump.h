// Helpers for tests that run on the UI thread while the reader thread works: handling UI
// messages until something has happened, and watching the engine's status events, which come
// from both threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "component/Kestrix.h"

namespace quillet::test {

// Handles UI messages until `done` holds or `limitMs` ran out (a safety net for a broken
// build, not a measure of speed). Returns `done()`.
bool pumpUntil(const std::function<bool()>& done, int limitMs = 5000);

// Handles UI messages for `ms`: gives the reader thread room to do what it should not.
void pumpFor(int ms);

// Runs the UI thread's own event loop for a while: it sleeps until something arrives, so the
// time it takes is the component's, not the test's.
void runEventLoopFor(std::chrono::milliseconds length);

// Counts status events by reason; safe to feed from any thread. Must outlive every component
// whose engine holds its handler.
class StatusProbe {
 public:
  TStatusEvent handler();
  int count(THookSerialReason reason) const;
  // Blocks (without handling UI messages) until `reason` was seen `n` times in all.
  bool waitFor(THookSerialReason reason, int n, int limitMs = 5000) const;
  TBlockSerial* lastSender() const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable seen_;
  std::map<THookSerialReason, int> counts_;
  TBlockSerial* lastSender_ = nullptr;
};

}  // namespace quillet::test
