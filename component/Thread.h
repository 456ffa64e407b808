// The thread facility: worker threads that can hand calls to the UI thread and wait for them.
//
// The UI thread is the thread of the current application object (QCoreApplication). The
// facility follows the application: when one ends and another is created, calls go to the new
// one's event loop from its creation on; while there is none, a worker's call fails with a
// `NoApplicationError` instead of running on the worker, and the worker may wait for the next
// application (`AwaitApplication`) and call again. Every hand-over between threads (the queues of
// calls, their results, the flags) goes through std:: primitives; Qt's event loop is used only to
// wake the UI thread, so that a call queued by a worker runs during the UI thread's normal message
// handling.
#pragma once

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <mutex>

#include "engine/Exception.h"
#include "engine/os/StackThread_p.h"

// A synchronous call that could not run because there is no application object: none had
// been created, or the one there was ended before the call ran.
class NoApplicationError : public Exception {
 public:
  using Exception::Exception;
};

// A thread object. It is created suspended: `Start` lets `Execute` begin on a new thread, with
// a 4 MiB stack.
// Destroying the object waits until its thread has ended, unless `FreeOnTerminate` was left on,
// in which case the thread frees the object itself once `Execute` has returned. A derived class
// calls `WaitFor` in its own destructor, so that `Execute` never runs on a half-destroyed object.
class TThread {
 public:
  TThread();
  virtual ~TThread();

  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;

  // Starts the thread; does nothing once it has been started.
  void Start();
  // Waits until the thread has ended; returns at once if it never started or already ended.
  // Not to be called from the thread itself.
  void WaitFor();
  // Asks `Execute` to stop by setting `Terminated`; wakes the UI thread, which may be waiting
  // for exactly that.
  void Terminate();
  bool Terminated() const { return FTerminated.load(); }

  bool FreeOnTerminate() const { return FFreeOnTerminate.load(); }
  void SetFreeOnTerminate(bool v) { FFreeOnTerminate.store(v); }

  // True once `Execute` has returned or thrown.
  bool Finished() const { return FFinished.load(); }
  // The exception that left `Execute`, if one did; kept and reported nowhere.
  std::exception_ptr FatalException() const;

  // Forgets the calls that `Queue` holds for `owner` and that have not run yet. Call it on the
  // UI thread before `owner` goes.
  static void RemoveQueuedEvents(const void* owner);

 protected:
  // The thread body.
  virtual void Execute() = 0;

  // Runs `method` on the UI thread and blocks until it has run; an exception it raises is
  // raised again here. Called on the UI thread itself, it runs `method` at once. Without an
  // application object, or when the application ends before `method` ran, it raises a
  // `NoApplicationError` and runs nothing.
  static void Synchronize(const std::function<void()>& method);
  // As above, and then, when `rests()` holds once `method` has run (it is asked on the UI
  // thread), sleeps on until `restUntil`. The wait for the call and the rest are one sleep:
  // the caller is woken when the call ends only if it does not rest or the rest is over.
  static void Synchronize(const std::function<void()>& method,
                          std::chrono::steady_clock::time_point restUntil,
                          const std::function<bool()>& rests);
  // Hands `method` to the UI thread and returns at once; it runs there during the next message
  // handling, unless `RemoveQueuedEvents(owner)` came first. An exception it raises goes to the
  // application's error handling. Without an application object, nothing is queued (false).
  static bool Queue(const void* owner, std::function<void()> method);
  // Waits until there is an application object to hand calls to, for at most `limit`; whether
  // there is one.
  static bool AwaitApplication(std::chrono::milliseconds limit);

 private:
  void Run();

  // Every thread gets the same stack, whatever the platform's default.
  static constexpr std::size_t StackSize = 4 * 1024 * 1024;

  // Guards `FThread` and `FStarted`: the thread may free its own object before `Start` has
  // returned.
  std::mutex FThreadMutex;
  quillet::os::StackThread FThread;
  bool FStarted = false;
  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FFreeOnTerminate{false};
  std::atomic<bool> FFinished{false};
  mutable std::mutex FFatalMutex;
  std::exception_ptr FFatalException;
};

// Handles the UI messages that are pending, once, without waiting; that includes the
// synchronous calls that worker threads have queued. Call it on the UI thread.
void ProcessMessages();

// Like `ProcessMessages`, but sleeps until there is something to handle: a UI event, a
// queued synchronous call, or a thread being terminated. Lets the UI thread wait for a worker
// without spinning.
void WaitAndProcessMessages();

// On the UI thread: raises `error` again from the application's event loop, once the current
// event has been handled, so that the application's own handling of escaping exceptions (its
// error dialog in the tool) reports it. Does nothing without an application object.
void RaiseInEventLoop(std::exception_ptr error);
