// TComPortReadThread: the reader thread that a TKestrix runs while its port is open. It waits
// on the engine for received data and, each time data is waiting, hands one data-arrived call
// to the UI thread and waits until it has run; one call covers everything received meanwhile.
// It never reads the data itself: the component's `OnRxData` handler does.
#pragma once

#include <atomic>

#include "component/Thread.h"

class TKestrix;

class TComPortReadThread : public TThread {
 public:
  ~TComPortReadThread() override { WaitFor(); }

  // Stop request: set by the UI thread, tested by the loop before every wait.
  std::atomic<bool> MustDie{false};
  // The component whose engine is watched and whose `OnRxData` is fired; not owned.
  TKestrix* Owner = nullptr;

  // On the UI thread: fires the owner's `OnRxData` with the owner as Sender.
  void CallEvent();

 protected:
  // Waits up to 100 ms at a time; ends with `Terminate`, whatever ended the loop.
  void Execute() override;
};
