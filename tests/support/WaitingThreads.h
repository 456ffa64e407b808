// Threads that loop in a readiness wait of one engine until they are stopped, as the component's
// reader thread loops in CanReadEx beside its owner.
#pragma once

#include <atomic>
#include <functional>
#include <future>
#include <vector>

namespace quillet::test {

class WaitingThreads {
 public:
  WaitingThreads() = default;
  ~WaitingThreads() { stop(); }
  WaitingThreads(const WaitingThreads&) = delete;
  WaitingThreads& operator=(const WaitingThreads&) = delete;

  // Starts `count` threads that each call `wait` again and again. When data waits, a real
  // reader hands it over and blocks; these only pause, so that they keep polling the engine.
  void start(int count, const std::function<bool()>& wait);
  // Ends the threads and waits for them; an exception one of them raised comes out here.
  void stop();

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::future<void>> threads_;
};

}  // namespace quillet::test
