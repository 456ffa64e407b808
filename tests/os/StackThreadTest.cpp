/*
 * Starts bodies through `StackThread` with a requested stack size and checks how the thread ends:
 * joined by its starter, detached by its own body, or never begun because the stack cannot be had.
 * In the first two cases a promise holds the body back until `start` has returned, so starter and
 * body act in a known order.
 */
#include "engine/os/StackThread_p.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace quillet::test {
namespace {

using os::StackThread;

constexpr std::size_t kStack = 4 * 1024 * 1024;

TEST(StackThread, JoinWaitsForTheBodyOnItsOwnThread) {
  StackThread thread;
  std::promise<void> started;
  std::atomic<bool> calling{false};
  std::atomic<bool> ended{false};
  ASSERT_TRUE(thread.start(kStack, [&] {
    started.get_future().wait();
    calling = thread.isCalling();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ended = true;
  }));
  EXPECT_FALSE(thread.isCalling());
  started.set_value();
  thread.join();
  EXPECT_TRUE(ended.load());
  EXPECT_TRUE(calling.load());
  EXPECT_FALSE(thread.isCalling()) << "a joined object holds no thread";
}

// The way a thread that frees its own object ends: it cannot join itself.
TEST(StackThread, AThreadMayDetachAndFreeItsOwnObject) {
  auto* thread = new StackThread;
  std::promise<void> started;
  std::promise<bool> freed;
  ASSERT_TRUE(thread->start(kStack, [&, thread] {
    started.get_future().wait();
    const bool calling = thread->isCalling();
    thread->detach();
    delete thread;
    // The object is gone here, so the answer was copied beforehand; the promises outlive this use
    // because the test blocks on `freed`.
    freed.set_value(calling);
  }));
  started.set_value();
  EXPECT_TRUE(freed.get_future().get());
}

TEST(StackThread, AStackTheSystemCannotGiveStartsNothing) {
  StackThread thread;
  std::atomic<bool> ran{false};
  EXPECT_FALSE(thread.start(std::size_t{1} << 50, [&] { ran = true; }));
  EXPECT_FALSE(thread.isCalling());
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(ran.load());
}

}  // namespace
}  // namespace quillet::test
