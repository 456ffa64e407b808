// A thread started with a stack of a chosen size, which std::thread cannot ask for: the
// platforms' defaults run from 1 MiB (Windows) to 8 MiB (Linux), so a program that wants the
// same stack everywhere names it. Each platform has one source that defines it
// (engine/os/linux/PosixThread.cpp, engine/os/win32/Win32Thread.cpp).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace quillet::os {

class StackThread {
 public:
  StackThread();
  // A thread still held (neither joined nor detached) is detached: it runs on alone.
  ~StackThread();
  StackThread(const StackThread&) = delete;
  StackThread& operator=(const StackThread&) = delete;

  // Runs `body` on a new thread whose stack holds `stackBytes`; call it only on an object that
  // holds no thread. False when the system cannot create such a thread: nothing runs then. An
  // exception that leaves `body` ends the program, as with std::thread. The new thread may run
  // before `start` returns, so it may use this object only once the caller says it returned.
  bool start(std::size_t stackBytes, std::function<void()> body);
  // Whether the calling thread is the one this object holds.
  bool isCalling() const;
  // Waits until the thread has ended, then holds none. Not to be called from the thread itself.
  void join();
  // Lets the thread run on alone, its resources freed when it ends; the object then holds none.
  void detach();

 private:
  struct Native;
  std::unique_ptr<Native> native_;
};

}  // namespace quillet::os
