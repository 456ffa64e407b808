#include "component/Thread.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QObject>
#include <QThread>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <thread>
#include <utility>

#include "engine/Exception.h"

namespace {

// One synchronous call on its way to the UI thread. It lives on the stack of the calling
// thread, which blocks until `done`.
struct SyncCall {
  const std::function<void()>* method = nullptr;
  // Asked on the UI thread once the call has run: whether the caller then sleeps on until
  // `restUntil`. Null for a caller that does not rest.
  const std::function<bool()>* rests = nullptr;
  std::chrono::steady_clock::time_point restUntil;
  std::exception_ptr error;
  bool done = false;
  bool resting = false;
};

// A call handed to the UI thread without waiting for it.
struct QueuedCall {
  const void* owner;
  std::function<void()> method;
};

// The calls that worker threads have queued for the UI thread. Workers queue under the mutex
// and wake the UI thread's event dispatcher; the UI thread runs the queue whenever its
// dispatcher wakes and whenever it handles messages on request.
//
// The queue follows the current application. The dispatcher it wakes belongs to that
// application and goes with it, so the pointer is used only under the mutex, and the
// application's end (a post routine, which runs before the dispatcher is freed) clears it
// under the same mutex.
class SyncQueue {
 public:
  static SyncQueue& instance() {
    static SyncQueue queue;
    return queue;
  }

  // Blocks the calling worker until the UI thread has run `method`, and then, if `rests`
  // holds, until `restUntil`. A resting caller sleeps once: the UI thread wakes it only if the
  // call ends after the rest would have.
  void call(const std::function<void()>& method, const std::function<bool()>* rests = nullptr,
            std::chrono::steady_clock::time_point restUntil = {}) {
    SyncCall request;
    request.method = &method;
    request.rests = rests;
    request.restUntil = restUntil;
    std::unique_lock lock(mutex_);
    if (dispatcher_ == nullptr) {
      throw NoApplicationError("There is no application object to run the call on its UI thread.");
    }
    pending_.push_back(&request);
    dispatcher_->wakeUp();
    if (rests != nullptr) {
      finished_.wait_until(lock, restUntil, [&] { return request.done && !request.resting; });
    }
    finished_.wait(lock, [&] { return request.done; });
    if (request.error) {
      std::rethrow_exception(request.error);
    }
  }

  bool queue(const void* owner, std::function<void()> method) {
    std::lock_guard lock(mutex_);
    if (dispatcher_ == nullptr) {
      return false;
    }
    queued_.push_back(QueuedCall{owner, std::move(method)});
    dispatcher_->wakeUp();
    return true;
  }

  bool awaitApplication(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return followed_.wait_for(lock, limit, [this] { return dispatcher_ != nullptr; });
  }

  void removeQueued(const void* owner) {
    std::lock_guard lock(mutex_);
    std::erase_if(queued_, [owner](const QueuedCall& call) { return call.owner == owner; });
  }

  // On the UI thread: runs every call queued so far, in order.
  void runPending() {
    runSynchronous();
    runQueued();
  }

  // Whether the calling thread is the UI thread. Called there with an application that the
  // queue does not follow yet, it starts following it.
  bool onUiThread() {
    {
      std::lock_guard lock(mutex_);
      if (dispatcher_ != nullptr) {
        return std::this_thread::get_id() == uiThread_;
      }
    }
    return followCurrentApplication();
  }

  // On the UI thread: makes the current application's event dispatcher run the queue each
  // time it wakes up. Returns false when there is no application.
  bool followCurrentApplication() {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr || QThread::currentThread() != app->thread()) {
      return false;
    }
    follow(app);
    // From now on each new application is followed as it is created, so that a worker's calls
    // reach it even before its UI thread comes here. Qt runs the routine at once for the
    // application there is, which this one already follows.
    if (!followsCreations_.exchange(true)) {
      qAddPreRoutine(&SyncQueue::applicationStarting);
    }
    return true;
  }

  void wakeUiThread() {
    std::lock_guard lock(mutex_);
    if (dispatcher_ != nullptr) {
      dispatcher_->wakeUp();
    }
    ++wakeUps_;
    woken_.notify_all();
  }

  // Without an application: sleeps until a thread wakes the UI thread, or briefly.
  void waitForWakeUp() {
    std::unique_lock lock(mutex_);
    const std::uint64_t seen = wakeUps_;
    woken_.wait_for(lock, std::chrono::milliseconds(10), [&] { return wakeUps_ != seen; });
  }

 private:
  void follow(QCoreApplication* app) {
    std::lock_guard lock(mutex_);
    if (app_ == app && dispatcher_ != nullptr) {
      return;
    }
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    if (dispatcher == nullptr) {
      return;
    }
    QObject::connect(dispatcher, &QAbstractEventDispatcher::awake, dispatcher,
                     [this] { runPending(); });
    app_ = app;
    dispatcher_ = dispatcher;
    uiThread_ = std::this_thread::get_id();
    qAddPostRoutine(&SyncQueue::applicationEnding);
    followed_.notify_all();
  }

  // An application is being created, on the thread that will be its UI thread.
  static void applicationStarting() { instance().followCurrentApplication(); }

  // The application is ending: its dispatcher goes, and calls still waiting can never run on
  // its UI thread, so each of their callers gets an error.
  static void applicationEnding() {
    SyncQueue& self = instance();
    std::lock_guard lock(self.mutex_);
    self.app_ = nullptr;
    self.dispatcher_ = nullptr;
    self.queued_.clear();
    for (SyncCall* request : self.pending_) {
      request->error = std::make_exception_ptr(
          NoApplicationError("The application ended before the call could run on its UI thread."));
      request->done = true;
    }
    self.pending_.clear();
    self.finished_.notify_all();
  }

  void runSynchronous() {
    std::unique_lock lock(mutex_);
    while (!pending_.empty()) {
      SyncCall* request = pending_.front();
      pending_.pop_front();
      lock.unlock();
      std::exception_ptr error;
      bool resting = false;
      try {
        (*request->method)();
        resting = request->rests != nullptr && (*request->rests)();
      } catch (...) {
        error = std::current_exception();
      }
      lock.lock();
      request->error = error;
      request->done = true;
      request->resting = resting;
      // A caller still within its rest wakes by itself when the rest is over. Once it is over,
      // the caller's timed wait has ended, so it waits for this call.
      if (!resting || std::chrono::steady_clock::now() >= request->restUntil) {
        finished_.notify_all();
      }
    }
  }

  void runQueued() {
    std::unique_lock lock(mutex_);
    while (!queued_.empty()) {
      QueuedCall call = std::move(queued_.front());
      queued_.pop_front();
      lock.unlock();
      try {
        call.method();
      } catch (...) {
        // Nobody waits for a queued call; the application reports its failure.
        RaiseInEventLoop(std::current_exception());
      }
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable finished_;
  std::condition_variable woken_;
  // Signalled when an application is followed.
  std::condition_variable followed_;
  std::atomic<bool> followsCreations_{false};
  std::deque<SyncCall*> pending_;
  std::deque<QueuedCall> queued_;
  // Compared only, never dereferenced: a new application may have the address of an old one.
  const QCoreApplication* app_ = nullptr;
  QAbstractEventDispatcher* dispatcher_ = nullptr;
  std::thread::id uiThread_;
  std::uint64_t wakeUps_ = 0;
};

}  // namespace

TThread::TThread() {
  SyncQueue::instance().followCurrentApplication();
}

TThread::~TThread() {
  std::lock_guard lock(FThreadMutex);
  if (!FStarted) {
    return;
  }
  if (FThread.isCalling()) {
    FThread.detach();  // freeing itself: nothing left to wait for
  } else {
    FThread.join();
  }
}

void TThread::WaitFor() {
  std::lock_guard lock(FThreadMutex);
  if (FStarted && !FThread.isCalling()) {
    FThread.join();
    FStarted = false;
  }
}

void TThread::Start() {
  std::lock_guard lock(FThreadMutex);
  if (FStarted || FFinished.load()) {
    return;
  }
  FStarted = FThread.start(StackSize, [this] { Run(); });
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

void TThread::RemoveQueuedEvents(const void* owner) {
  SyncQueue::instance().removeQueued(owner);
}

void TThread::Synchronize(const std::function<void()>& method) {
  SyncQueue& queue = SyncQueue::instance();
  if (queue.onUiThread()) {
    method();
    return;
  }
  queue.call(method);
}

void TThread::Synchronize(const std::function<void()>& method,
                          std::chrono::steady_clock::time_point restUntil,
                          const std::function<bool()>& rests) {
  SyncQueue& queue = SyncQueue::instance();
  if (queue.onUiThread()) {
    method();
    if (rests()) {
      std::this_thread::sleep_until(restUntil);
    }
    return;
  }
  queue.call(method, &rests, restUntil);
}

bool TThread::Queue(const void* owner, std::function<void()> method) {
  return SyncQueue::instance().queue(owner, std::move(method));
}

bool TThread::AwaitApplication(std::chrono::milliseconds limit) {
  return SyncQueue::instance().awaitApplication(limit);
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
  SyncQueue& queue = SyncQueue::instance();
  if (queue.followCurrentApplication()) {
    QCoreApplication::processEvents();
    queue.runPending();
  }
}

void WaitAndProcessMessages() {
  SyncQueue& queue = SyncQueue::instance();
  if (queue.followCurrentApplication()) {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    queue.runPending();
  } else {
    queue.waitForWakeUp();
  }
}

void RaiseInEventLoop(std::exception_ptr error) {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr || !error) {
    return;
  }
  QMetaObject::invokeMethod(
      app, [error] { std::rethrow_exception(error); }, Qt::QueuedConnection);
}
