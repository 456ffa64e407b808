#include <windows.h>

#include <process.h>

#include <climits>
#include <cstdint>

#include "engine/os/StackThread_p.h"

namespace quillet::os {

namespace {

using Body = std::function<void()>;

unsigned __stdcall runBody(void* start) {
  // The body may free the object that started it, so it owns nothing of that object.
  const std::unique_ptr<Body> body(static_cast<Body*>(start));
  (*body)();
  return 0;
}

}  // namespace

struct StackThread::Native {
  HANDLE thread = nullptr;
  unsigned id = 0;
};

StackThread::StackThread() = default;

StackThread::~StackThread() {
  if (native_)
    detach();
}

bool StackThread::start(std::size_t stackBytes, std::function<void()> body) {
  if (stackBytes > UINT_MAX)
    return false;
  auto native = std::make_unique<Native>();
  auto owned = std::make_unique<Body>(std::move(body));
  // The size reserves the stack, as the POSIX size does; without the flag it would only be
  // what is committed at the start. The C runtime's own start sets up its per-thread state.
  const std::uintptr_t thread =
      ::_beginthreadex(nullptr, static_cast<unsigned>(stackBytes), runBody, owned.get(),
                       STACK_SIZE_PARAM_IS_A_RESERVATION, &native->id);
  if (thread == 0)
    return false;
  owned.release();
  native->thread = reinterpret_cast<HANDLE>(thread);
  native_ = std::move(native);
  return true;
}

bool StackThread::isCalling() const {
  return native_ && native_->id == ::GetCurrentThreadId();
}

void StackThread::join() {
  ::WaitForSingleObject(native_->thread, INFINITE);
  ::CloseHandle(native_->thread);
  native_.reset();
}

void StackThread::detach() {
  ::CloseHandle(native_->thread);
  native_.reset();
}

}  // namespace quillet::os
