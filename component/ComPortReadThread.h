// TComPortReadThread: the reader thread that a TKestrix runs while its port is open. It waits
// on the engine for received data and, each time new data is waiting, hands one data-arrived
// call to the UI thread and waits until it has run; one call covers everything received
// meanwhile. It never reads the data itself: the component's `OnRxData` handler does.
//
// A data call that took nothing through the component's `ReadData` (no handler, a handler that
// leaves the bytes, or a partial line held by `RcvLineCRLF`; a blank line is a line taken) is
// not followed by another until more bytes arrive than it left, so a quiet line costs nothing
// however much waits unread. When the wait fails because the device has gone (the adapter
// unplugged, the peer closed), which it does once the bytes received before are handed over,
// the thread hands the owner a device-lost notice and ends.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>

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

 private:
  // What waits unread: bytes in the port's queue and in the engine's line buffer.
  struct Backlog {
    std::size_t queued = 0;
    std::size_t held = 0;
    std::size_t total() const { return queued + held; }
    bool empty() const { return total() == 0; }
  };

  Backlog backlog() const;
  // What the data call that followed the counts `readsBefore` and `takesBefore` of the owner's
  // reads left unread.
  Backlog leftOver(std::uint64_t readsBefore, std::uint64_t takesBefore) const;
  // Waits up to one turn for data worth a data call: any data while `stalled` is empty, else
  // bytes beyond the `stalled` backlog, which the last data call left unread. False on a quiet
  // turn and when the device has gone (`FLost`).
  bool waitForNewData(Backlog& stalled);
  // A failed wait: if the device has gone, tells the owner and asks the loop to end.
  void checkDeviceGone();
  // Runs `synchronize`, a synchronous call into the UI thread. While there is no application
  // object to run it (one is being replaced, or has ended), the thread waits for the next one
  // and calls there; false when a stop request came first.
  bool handOver(const std::function<void()>& synchronize);
  // Waits, a turn at a time, until there is an application object (true) or a stop request
  // came (false).
  bool awaitApplication();
  // Whether a data call that read `read` bytes is followed by the owner's `RxDataSpacing`: one
  // that read some, but less than a fast line brings.
  static bool readLittle(std::uint64_t read);

  bool FLost = false;
};
