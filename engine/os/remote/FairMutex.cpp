/*
 * Gives each caller of lock() a numbered ticket and lets it in when serving_ reaches that number,
 * which unlock() moves on by one.
 */
#include "engine/os/remote/FairMutex_p.h"

namespace quillet::os::remote {

void FairMutex::lock() {
  std::unique_lock lock(mutex_);
  const std::uint64_t ticket = next_++;
  turn_.wait(lock, [&] { return serving_ == ticket; });
}

void FairMutex::unlock() {
  bool waiting = false;
  {
    std::lock_guard lock(mutex_);
    ++serving_;
    waiting = next_ != serving_;
  }
  // All waiters share turn_, so waking just one might miss the ticket now due.
  if (waiting)
    turn_.notify_all();
}

bool FairMutex::contended() {
  std::lock_guard lock(mutex_);
  return next_ - serving_ > 1;
}

}  // namespace quillet::os::remote
