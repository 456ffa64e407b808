// What the threads that sleep in a port's waits wait on besides the wait's own event: a wake-up
// that another thread sets once it has ended their waits, and a high-resolution timer for the
// wait's time where Windows has one (from Windows 10 1803; not Wine), since a wait's own
// time-out keeps to the system's timer tick, by default 15.6 ms, which would make a step of a
// few milliseconds one of 16. The port keeps them for its next sleepers, rather than each
// thread its own: those would need a destructor at the thread's exit, which MinGW's
// thread-local storage runs after freeing the object. The owner guards it with its own lock.
#pragma once

#include <windows.h>

#include <list>

namespace quillet::os::win32 {

class Sleepers {
 public:
  class Sleeper {
   public:
    // Sleeps until `event` (if any) or, when `wakeable`, the wake-up is signalled, or `waitMs`
    // has passed. Without a wake-up (the system gave no event) it wakes now and then instead.
    void sleep(HANDLE event, bool wakeable, DWORD waitMs);

   private:
    friend class Sleepers;
    HANDLE wake_ = nullptr;  // auto-reset: a wake-up for a wait that saw its end costs one look
    HANDLE timer_ = nullptr;
    bool busy_ = false;
  };

  Sleepers() = default;
  ~Sleepers();
  Sleepers(const Sleepers&) = delete;
  Sleepers& operator=(const Sleepers&) = delete;

  // A sleeper for the calling thread until `give`.
  Sleeper& take();
  void give(Sleeper& sleeper);
  // Sets the wake-up of every sleeper taken.
  void wakeAll();

 private:
  // A list, so that a sleeper stays where it is while others come.
  std::list<Sleeper> sleepers_;
};

}  // namespace quillet::os::win32
