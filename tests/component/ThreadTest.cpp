/*
 * Drives TThread through LambdaThread, whose body the test supplies. The test itself runs on the
 * UI thread and mostly waits in pumpUntil, which handles events until a condition holds, because
 * that event handling is what runs a worker's Synchronize call. Results come back in atomics, or
 * in plain variables that the test reads once the worker has ended.
 */
#include "component/Thread.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "tests/support/component/Pump.h"

namespace quillet::test {
namespace {

// A thread whose body is given by the test.
class LambdaThread : public TThread {
 public:
  explicit LambdaThread(std::function<void(LambdaThread&)> body) : body_(std::move(body)) {}
  // Waits here and not in a base destructor: the running body needs body_ and the Execute
  // override, and both are gone once this class's part is destroyed.
  ~LambdaThread() override { WaitFor(); }
  using TThread::Synchronize;

 protected:
  void Execute() override { body_(*this); }

 private:
  std::function<void(LambdaThread&)> body_;
};

bool onUiThread() {
  return QThread::currentThread() == QCoreApplication::instance()->thread();
}

TEST(Thread, StartsOnlyWhenStarted) {
  std::atomic<int> runs{0};
  LambdaThread thread([&](LambdaThread&) { ++runs; });
  // The condition never holds, so the pump uses up its limit, time in which a thread that started
  // by itself would raise the count.
  pumpUntil([] { return false; }, 20);
  EXPECT_EQ(runs.load(), 0) << "created suspended";
  thread.Start();
  EXPECT_TRUE(pumpUntil([&] { return runs.load() == 1; }));
}

TEST(Thread, DestructionWaitsForTheEndOfTheOneRun) {
  std::atomic<int> runs{0};
  {
    LambdaThread thread([&](LambdaThread&) { ++runs; });
    thread.Start();
    // The second Start must not run the body again. The closing brace destroys the thread, which
    // waits for the body, so the count is final when read: 1, not 0 or 2.
    thread.Start();
  }
  EXPECT_EQ(runs.load(), 1);
}

TEST(Thread, RunsOnAFourMebibyteStack) {
  std::size_t stack = 0;
  {
    LambdaThread thread([&](LambdaThread&) {
      pthread_attr_t attributes;
      pthread_getattr_np(pthread_self(), &attributes);
      pthread_attr_getstacksize(&attributes, &stack);
      pthread_attr_destroy(&attributes);
    });
    thread.Start();
  }
  EXPECT_EQ(stack, 4u * 1024 * 1024);
}

TEST(Thread, SynchronizeBlocksUntilItRanOnTheUiThread) {
  std::atomic<bool> ranOnUi{false};
  std::atomic<bool> returnedAfterRun{false};
  LambdaThread thread([&](LambdaThread&) {
    // A plain bool on the worker's stack will do, as the worker is blocked while the UI thread
    // writes it. If Synchronize returned too early, returnedAfterRun would copy false.
    bool ran = false;
    LambdaThread::Synchronize([&] {
      ranOnUi = onUiThread();
      ran = true;
    });
    returnedAfterRun = ran;
  });
  thread.Start();
  ASSERT_TRUE(pumpUntil([&] { return thread.Finished(); }));
  EXPECT_TRUE(ranOnUi.load());
  EXPECT_TRUE(returnedAfterRun.load());
}

TEST(Thread, SynchronizeRunsInTheUiThreadsOwnEventLoop) {
  std::atomic<bool> ran{false};
  LambdaThread thread([&](LambdaThread&) { LambdaThread::Synchronize([&] { ran = true; }); });
  // An ordinary QEventLoop replaces pumpUntil, so the call has to arrive as a normal event. The
  // poll timer ends the loop within about 5 ms of the thread's end; the guard ends it after 5 s if
  // that does not come.
  QEventLoop loop;
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (thread.Finished()) {
      loop.quit();
    }
  });
  guard.start(5000);
  poll.start(5);
  thread.Start();
  loop.exec();
  EXPECT_TRUE(ran.load());
}

TEST(Thread, SynchronizeRaisesTheCallsExceptionInTheCaller) {
  std::string caught;
  LambdaThread thread([&](LambdaThread&) {
    try {
      LambdaThread::Synchronize([] { throw std::runtime_error("from the UI thread"); });
    } catch (const std::runtime_error& e) {
      caught = e.what();
    }
  });
  thread.Start();
  ASSERT_TRUE(pumpUntil([&] { return thread.Finished(); }));
  EXPECT_EQ(caught, "from the UI thread");
}

// The caller sleeps on after the call only when the call, once run, says so; and a call that
// outlasts the rest still wakes its caller.
TEST(Thread, SynchronizeWithARestSleepsOnOnlyWhenAskedAndWakesAfterALongCall) {
  using Clock = std::chrono::steady_clock;
  using std::chrono::milliseconds;
  struct Case {
    const char* what;
    int callMs;
    int restMs;
    bool rests;
    int atLeastMs;
  };
  // The first call takes no time, so its caller sleeps until 80 ms after began. The second is
  // offered a rest of 5000 ms but declines it, and has to be back sooner. The third runs for 120
  // ms, past its 20 ms deadline, so no rest is left and the caller returns at 120 ms or later.
  const Case cases[] = {
      {"a short call that rests", 0, 80, true, 80},
      {"a short call that does not rest", 0, 5000, false, 0},
      {"a call that outlasts the rest", 120, 20, true, 120},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Clock::time_point began;
    Clock::time_point returned;
    LambdaThread thread([&](LambdaThread&) {
      began = Clock::now();
      LambdaThread::Synchronize([&] { std::this_thread::sleep_for(milliseconds(c.callMs)); },
                                began + milliseconds(c.restMs), [&] { return c.rests; });
      returned = Clock::now();
    });
    thread.Start();
    ASSERT_TRUE(pumpUntil([&] { return thread.Finished(); }, 10000));
    EXPECT_GE(returned - began, milliseconds(c.atLeastMs));
    if (!c.rests) {
      EXPECT_LT(returned - began, milliseconds(c.restMs));
    }
  }
}

TEST(Thread, SynchronizeOnTheUiThreadRunsAtOnce) {
  bool ran = false;
  // Nothing pumps events here, so ran is true only if the call ran directly, inside Synchronize.
  LambdaThread::Synchronize([&] { ran = true; });
  EXPECT_TRUE(ran);
  EXPECT_THROW(LambdaThread::Synchronize([] { throw std::logic_error("direct"); }),
               std::logic_error);
}

TEST(Thread, AnExceptionLeavingExecuteEndsTheThreadQuietly) {
  LambdaThread thread([](LambdaThread&) { throw std::runtime_error("body failed"); });
  thread.Start();
  ASSERT_TRUE(pumpUntil([&] { return thread.Finished(); }));
  // Has to be checked first: rethrow_exception on a null pointer is undefined.
  ASSERT_TRUE(thread.FatalException());
  EXPECT_THROW(std::rethrow_exception(thread.FatalException()), std::runtime_error);
}

TEST(Thread, TerminateSetsTheFlagThatTheBodyPolls) {
  std::atomic<int> turns{0};
  LambdaThread thread([&](LambdaThread& self) {
    while (!self.Terminated()) {
      ++turns;
      std::this_thread::yield();
    }
  });
  thread.Start();
  // Waits for one turn, so that the flag is set on a body already in its loop.
  ASSERT_TRUE(pumpUntil([&] { return turns.load() > 0; }));
  EXPECT_FALSE(thread.Terminated());
  thread.Terminate();
  ASSERT_TRUE(pumpUntil([&] { return thread.Finished(); }));
  EXPECT_TRUE(thread.Terminated());
}

TEST(Thread, FreeOnTerminateLetsTheThreadFreeItsObject) {
  struct Watched : LambdaThread {
    Watched(std::atomic<bool>& freed) : LambdaThread([](LambdaThread&) {}), freed_(freed) {}
    ~Watched() override { freed_ = true; }

   private:
    std::atomic<bool>& freed_;
  };
  std::atomic<bool> freed{false};
  auto* thread = new Watched(freed);
  thread->SetFreeOnTerminate(true);
  // From here on the object belongs to its thread, which may delete it at once, so the test
  // watches the outside flag and leaves the pointer alone.
  thread->Start();
  EXPECT_TRUE(pumpUntil([&] { return freed.load(); }));
}

// The waiting loop sleeps in the event loop; terminating the thread must wake it, or it would
// sleep for good (no UI event is coming). A timer far beyond the wake is the one other event, so
// a lost wake fails within seconds instead of at the test program's time-out.
TEST(Thread, TerminatingWakesAUiThreadThatWaitsForMessages) {
  constexpr int kBoundMs = 5000;
  std::atomic<bool> go{false};
  std::atomic<bool> released{false};
  LambdaThread thread([&](LambdaThread& self) {
    while (!go.load()) {
      std::this_thread::yield();
    }
    // Long enough for the UI thread to have gone to sleep.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    self.Terminate();
    // Alive until the loop has ended: the thread's end, which wakes the loop too, is not what
    // is tested.
    while (!released.load()) {
      std::this_thread::yield();
    }
  });
  thread.Start();
  // Clears the events already queued, which could otherwise end a wait in place of the wake.
  ProcessMessages();
  bool timedOut = false;
  QTimer bound;
  bound.setSingleShot(true);
  QObject::connect(&bound, &QTimer::timeout, [&] { timedOut = true; });
  bound.start(kBoundMs);
  go = true;
  while (!thread.Terminated() && !timedOut) {
    WaitAndProcessMessages();
  }
  // Has to be set before the thread object is destroyed: its destructor waits for the body, and
  // the body spins until this is true.
  released = true;
  EXPECT_TRUE(thread.Terminated());
  EXPECT_FALSE(timedOut) << "terminating the thread did not wake the waiting loop";
}

}  // namespace
}  // namespace quillet::test
