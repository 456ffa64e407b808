/*
 * Keeps a set of threads calling one function until a shared atomic flag tells them to end;
 * start() clears the flag and stop() sets it, so the object can be used again.
 */
#include "tests/support/WaitingThreads.h"

#include <chrono>
#include <thread>

namespace quillet::test {

void WaitingThreads::start(int count, const std::function<bool()>& wait) {
  stop_ = false;
  for (int i = 0; i < count; ++i) {
    threads_.push_back(std::async(std::launch::async, [this, wait] {
      while (!stop_) {
        if (wait())
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }));
  }
}

void WaitingThreads::stop() {
  stop_ = true;
  // Moved out first so that threads_ is empty even when get() throws; the futures left over still
  // wait for their threads as they are destroyed.
  std::vector<std::future<void>> threads = std::move(threads_);
  threads_.clear();
  for (auto& thread : threads)
    thread.get();
}

}  // namespace quillet::test
