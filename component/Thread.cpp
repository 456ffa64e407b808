#include "component/Thread.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QObject>
#include <QThread>

#include <condition_variable>
#include <deque>

namespace {

// One synchronous call on its way to the UI thread. It lives on the stack of the calling
// thread, which blocks until `done`.
struct SyncCall {
  const std::function<void()>* method = nullptr;
  std::exception_ptr error;
  bool done = false;
};

// The calls that worker threads have queued for the UI thread. Workers queue under the mutex
// and wake the UI thread's event dispatcher; the UI thread runs the queue whenever its
// dispatcher wakes and whenever it handles messages on request.
class SyncQueue {
 public:
  static SyncQueue& instance() {
    static SyncQueue queue;
    return queue;
  }

  // Blocks the calling worker until the UI thread has run `method`.
  void call(const std::function<void()>& method) {
    SyncCall request;
    request.method = &method;
    std::unique_lock lock(mutex_);
    pending_.push_back(&request);
    lock.unlock();
    wakeUiThread();
    lock.lock();
    finished_.wait(lock, [&] { return request.done; });
    if (request.error) {
      std::rethrow_exception(request.error);
    }
  }

  // On the UI thread: runs every call queued so far, in order.
  void runPending() {
    std::unique_lock lock(mutex_);
    while (!pending_.empty()) {
      SyncCall* request = pending_.front();
      pending_.pop_front();
      lock.unlock();
      std::exception_ptr error;
      try {
        (*request->method)();
      } catch (...) {
        error = std::current_exception();
      }
      lock.lock();
      request->error = error;
      request->done = true;
      finished_.notify_all();
    }
  }

  // Makes the UI thread's event dispatcher run the queue each time it wakes up. Called on the
  // UI thread, before any worker can queue.
  void attachToUiThread() {
    std::call_once(attached_, [this] {
      QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
      QObject::connect(dispatcher, &QAbstractEventDispatcher::awake, dispatcher,
                       [this] { runPending(); });
      std::lock_guard lock(mutex_);
      dispatcher_ = dispatcher;
    });
  }

  void wakeUiThread() {
    QAbstractEventDispatcher* dispatcher;
    {
      std::lock_guard lock(mutex_);
      dispatcher = dispatcher_;
    }
    if (dispatcher != nullptr) {
      dispatcher->wakeUp();
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable finished_;
  std::deque<SyncCall*> pending_;
  QAbstractEventDispatcher* dispatcher_ = nullptr;
  std::once_flag attached_;
};

bool onUiThread() {
  QCoreApplication* app = QCoreApplication::instance();
  return app == nullptr || QThread::currentThread() == app->thread();
}

}  // namespace

TThread::TThread() {
  if (QCoreApplication::instance() != nullptr && onUiThread()) {
    SyncQueue::instance().attachToUiThread();
  }
}

TThread::~TThread() {
  std::lock_guard lock(FThreadMutex);
  if (!FStarted) {
    return;
  }
  if (pthread_equal(FThread, pthread_self())) {
    pthread_detach(FThread);  // freeing itself: nothing left to wait for
  } else {
    pthread_join(FThread, nullptr);
  }
}

void TThread::WaitFor() {
  std::lock_guard lock(FThreadMutex);
  if (FStarted && !pthread_equal(FThread, pthread_self())) {
    pthread_join(FThread, nullptr);
    FStarted = false;
  }
}

void TThread::Start() {
  std::lock_guard lock(FThreadMutex);
  if (FStarted || FFinished.load()) {
    return;
  }
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, StackSize);
  auto body = [](void* self) -> void* {
    static_cast<TThread*>(self)->Run();
    return nullptr;
  };
  FStarted = pthread_create(&FThread, &attributes, body, this) == 0;
  pthread_attr_destroy(&attributes);
  if (!FStarted) {
    // No thread could be had (the system is out of them): the thread counts as having run and
    // ended at once, so that nobody waits for it for ever.
    FFinished.store(true);
    Terminate();
  }
}

void TThread::Terminate() {
  FTerminated.store(true);
  SyncQueue::instance().wakeUiThread();
}

std::exception_ptr TThread::FatalException() const {
  std::lock_guard lock(FFatalMutex);
  return FFatalException;
}

void TThread::Synchronize(const std::function<void()>& method) {
  // Without an application object there is no UI thread to hand over to.
  if (onUiThread()) {
    method();
    return;
  }
  SyncQueue::instance().call(method);
}

void TThread::Run() {
  try {
    Execute();
  } catch (...) {
    std::lock_guard lock(FFatalMutex);
    FFatalException = std::current_exception();
  }
  // Read before `Finished` is published: from then on the owner may free this object.
  const bool freeSelf = FFreeOnTerminate.load();
  FFinished.store(true);
  SyncQueue::instance().wakeUiThread();
  if (freeSelf) {
    delete this;
  }
}

void ProcessMessages() {
  QCoreApplication::processEvents();
  SyncQueue::instance().runPending();
}

void WaitAndProcessMessages() {
  QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  SyncQueue::instance().runPending();
}
