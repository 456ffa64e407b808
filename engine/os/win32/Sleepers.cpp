/*
 * Lends out sleepers, each a wake event and a timer, on which a thread waits for an event, a
 * wake-up or a time-out, whichever comes first. A sleeper given back keeps its handles for the
 * next taker.
 */
#include "engine/os/win32/Sleepers_p.h"

#include <algorithm>

namespace quillet::os::win32 {

namespace {

// CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, which MinGW's headers lack.
constexpr DWORD HighResolution = 0x2;
// How often a sleeper that has no wake-up looks whether its wait has ended.
constexpr DWORD UnwokenStepMs = 50;

}  // namespace

Sleepers::~Sleepers() {
  for (Sleeper& sleeper : sleepers_) {
    if (sleeper.wake_)
      ::CloseHandle(sleeper.wake_);
    if (sleeper.timer_)
      ::CloseHandle(sleeper.timer_);
  }
}

Sleepers::Sleeper& Sleepers::take() {
  for (Sleeper& sleeper : sleepers_) {
    if (!sleeper.busy_) {
      sleeper.busy_ = true;
      return sleeper;
    }
  }
  Sleeper& added = sleepers_.emplace_back();
  added.wake_ = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
  added.timer_ = ::CreateWaitableTimerExW(nullptr, nullptr, HighResolution, TIMER_ALL_ACCESS);
  added.busy_ = true;
  return added;
}

void Sleepers::give(Sleeper& sleeper) {
  sleeper.busy_ = false;
}

void Sleepers::wakeAll() {
  // The event resets itself only when a wait takes it, so a wake-up set just before the sleep
  // still ends it.
  for (Sleeper& sleeper : sleepers_) {
    if (sleeper.busy_ && sleeper.wake_)
      ::SetEvent(sleeper.wake_);
  }
}

void Sleepers::Sleeper::sleep(HANDLE event, bool wakeable, DWORD waitMs) {
  HANDLE handles[3];
  DWORD count = 0;
  if (event)
    handles[count++] = event;
  // Without a wake event even an INFINITE sleep is cut to 50 ms, so that the caller can look
  // again.
  if (wakeable && wake_)
    handles[count++] = wake_;
  else if (wakeable)
    waitMs = std::min(waitMs, UnwokenStepMs);
  LARGE_INTEGER due;
  due.QuadPart = -static_cast<LONGLONG>(waitMs) * 10'000;  // relative, in 100 ns
  // The timer replaces the wait's own time-out: 20 ms becomes -200,000 units. Where it cannot be
  // set, waitMs still bounds the wait.
  if (waitMs != INFINITE && timer_ &&
      ::SetWaitableTimer(timer_, &due, 0, nullptr, nullptr, FALSE)) {
    handles[count++] = timer_;
    waitMs = INFINITE;
  }
  if (count == 0)
    ::Sleep(waitMs);
  else
    ::WaitForMultipleObjects(count, handles, FALSE, waitMs);
}

}  // namespace quillet::os::win32
