#include <pthread.h>

#include "engine/os/StackThread_p.h"

namespace quillet::os {

namespace {

using Body = std::function<void()>;

void* runBody(void* start) {
  // The body may free the object that started it, so it owns nothing of that object.
  const std::unique_ptr<Body> body(static_cast<Body*>(start));
  (*body)();
  return nullptr;
}

}  // namespace

struct StackThread::Native {
  pthread_t thread{};
};

StackThread::StackThread() = default;

StackThread::~StackThread() {
  if (native_)
    detach();
}

bool StackThread::start(std::size_t stackBytes, std::function<void()> body) {
  auto native = std::make_unique<Native>();
  auto owned = std::make_unique<Body>(std::move(body));
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0)
    return false;
  // A size the system refuses would leave its default stack: that is no thread of this size.
  bool created = pthread_attr_setstacksize(&attributes, stackBytes) == 0 &&
                 pthread_create(&native->thread, &attributes, runBody, owned.get()) == 0;
  pthread_attr_destroy(&attributes);
  if (!created)
    return false;
  owned.release();
  native_ = std::move(native);
  return true;
}

bool StackThread::isCalling() const {
  return native_ && pthread_equal(native_->thread, pthread_self());
}

void StackThread::join() {
  pthread_join(native_->thread, nullptr);
  native_.reset();
}

void StackThread::detach() {
  pthread_detach(native_->thread);
  native_.reset();
}

}  // namespace quillet::os
