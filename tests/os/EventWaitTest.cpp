// Event waits on a real pseudo-terminal, and how other threads end them.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "tests/os/PortTest.h"
#include "tests/support/Pty.h"

namespace quillet::test {
namespace {

using namespace std::chrono_literals;

class PtyEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(port.valid()) << os::getLastError();
    ASSERT_TRUE(event.valid());
  }

  // Starts a wait for `mask` that cannot complete at once.
  void startWait(std::uint32_t wanted) {
    ASSERT_TRUE(os::setCommMask(port.get(), wanted));
    mask = 0xFFFF;
    record = os::Overlapped{event.get()};
    ASSERT_FALSE(os::waitCommEvent(port.get(), mask, record));
    ASSERT_EQ(os::getLastError(), os::ErrorIoPending);
  }

  // Puts a write on the port that is larger than the terminal takes, so that it stays pending.
  void startFlood(os::Overlapped& out) {
    std::uint32_t count = 0;
    ASSERT_FALSE(os::writeFile(port.get(), flood.data(), static_cast<std::uint32_t>(flood.size()),
                               count, out));
  }

  // Another thread's waits, which set and clear the mask as the engine's readiness waits do.
  void waitAsTheEngineDoes() {
    Owned ownEvent{os::createEvent()};
    for (std::uint32_t wanted : {os::EvTxEmpty, os::EvRxChar}) {
      os::setCommMask(port.get(), wanted);
      std::uint32_t held = 0;
      os::Overlapped own{ownEvent.get()};
      if (!os::waitCommEvent(port.get(), held, own))
        os::waitForSingleObject(ownEvent.get(), 30);
      os::setCommMask(port.get(), 0);
      std::uint32_t count = 0;
      os::getOverlappedResult(port.get(), own, count, true);
    }
  }

  const std::string flood = std::string(1 << 20, 'f');
  Pty pty;
  Owned port{os::createFile(pty.slavePath())};
  Owned event{os::createEvent()};
  std::uint32_t mask = 0;
  os::Overlapped record{};
};

TEST_F(PtyEvents, ReceivedByteCompletesTheWait) {
  startWait(os::EvRxChar);
  std::uint32_t other = 0;
  os::Overlapped second{event.get()};
  EXPECT_FALSE(os::waitCommEvent(port.get(), other, second));
  EXPECT_EQ(os::getLastError(), EINVAL);
  EXPECT_EQ(os::waitForSingleObject(event.get(), 0), os::WaitTimeout);

  std::thread device([&] {
    std::this_thread::sleep_for(20ms);
    pty.send("z");
  });
  EXPECT_EQ(os::waitForSingleObject(event.get(), 10000), os::WaitObject0);
  device.join();
  std::uint32_t count = 0;
  EXPECT_TRUE(os::getOverlappedResult(port.get(), record, count, false));
  EXPECT_EQ(mask, os::EvRxChar);
}

TEST_F(PtyEvents, EventThatHoldsCompletesAtOnce) {
  struct Case {
    std::uint32_t wanted;
    std::uint32_t held;
  };
  pty.send("q");
  while (queues(port.get()).cbInQue == 0)
    std::this_thread::sleep_for(1ms);
  const Case cases[] = {{os::EvRxChar, os::EvRxChar},
                        {os::EvTxEmpty, os::EvTxEmpty},
                        {os::EvRxChar | os::EvTxEmpty, os::EvRxChar | os::EvTxEmpty}};
  for (const Case& c : cases) {
    ASSERT_TRUE(os::setCommMask(port.get(), c.wanted));
    os::Overlapped now{event.get()};
    mask = 0;
    EXPECT_TRUE(os::waitCommEvent(port.get(), mask, now)) << c.wanted;
    EXPECT_EQ(mask, c.held);
    EXPECT_EQ(os::waitForSingleObject(event.get(), 0), os::WaitObject0);
  }
}

TEST_F(PtyEvents, InputThatNothingCountedEndsAWaitWithNoTimeLeft) {
  pty.send("q");
  std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(os::setCommMask(port.get(), os::EvRxChar));
  record = os::Overlapped{event.get()};
  if (!os::waitCommEvent(port.get(), mask, record)) {
    ASSERT_EQ(os::getLastError(), os::ErrorIoPending);
  }
  EXPECT_EQ(os::waitForSingleObject(event.get(), 0), os::WaitObject0);
  std::uint32_t count = 0;
  EXPECT_TRUE(os::getOverlappedResult(port.get(), record, count, true));
  EXPECT_EQ(mask, os::EvRxChar);
}

// Output-empty has no poll event: the wait watches the queue while it drives the write.
TEST_F(PtyEvents, OutputEmptyFollowsTheLastByte) {
  os::Overlapped out{};
  ASSERT_NO_FATAL_FAILURE(startFlood(out));
  startWait(os::EvTxEmpty);
  std::string got;
  std::thread device([&] { got = pty.receive(flood.size(), 5000); });
  EXPECT_EQ(os::waitForSingleObject(event.get(), 10000), os::WaitObject0);
  device.join();
  EXPECT_EQ(mask, os::EvTxEmpty);
  std::uint32_t count = 0;
  EXPECT_TRUE(os::getOverlappedResult(port.get(), out, count, false));
  EXPECT_EQ(count, flood.size());
  EXPECT_EQ(got.size(), flood.size());
}

TEST_F(PtyEvents, OwnNewMaskOrACloseEndsTheWaitEmpty) {
  startWait(os::EvRxChar);
  ASSERT_TRUE(os::setCommMask(port.get(), os::EvTxEmpty));
  EXPECT_EQ(os::waitForSingleObject(event.get(), 0), os::WaitObject0);
  EXPECT_EQ(mask, 0u);

  startWait(os::EvRxChar);
  std::thread closer([&] {
    std::this_thread::sleep_for(20ms);
    port.close();
  });
  EXPECT_EQ(os::waitForSingleObject(event.get(), 10000), os::WaitObject0);
  closer.join();
  EXPECT_EQ(mask, 0u);
}

// Each thread has its own mask and wait: another thread's waits, which set and clear the mask
// as the engine's readiness waits do, neither end nor change this one.
TEST_F(PtyEvents, AnotherThreadsMaskAndWaitLeaveTheWaitAlone) {
  startWait(os::EvRxChar);
  std::thread other([this] { waitAsTheEngineDoes(); });
  EXPECT_EQ(os::waitForSingleObject(event.get(), 150), os::WaitTimeout);
  other.join();
  EXPECT_EQ(mask, 0xFFFFu);
  pty.send("z");
  EXPECT_EQ(os::waitForSingleObject(event.get(), 10000), os::WaitObject0);
  EXPECT_EQ(mask, os::EvRxChar);
}

// A purge wakes the waiters, which look again: the aborted write leaves the output empty.
TEST_F(PtyEvents, PurgeOfTheStuckWriteEmptiesTheOutput) {
  os::Overlapped out{};
  ASSERT_NO_FATAL_FAILURE(startFlood(out));
  startWait(os::EvTxEmpty);
  EXPECT_EQ(os::waitForSingleObject(event.get(), 20), os::WaitTimeout);
  std::thread purger([&] {
    std::this_thread::sleep_for(20ms);
    os::purgeComm(port.get(), os::PurgeTxAbort | os::PurgeTxClear);
  });
  EXPECT_EQ(os::waitForSingleObject(event.get(), 10000), os::WaitObject0);
  purger.join();
  EXPECT_EQ(mask, os::EvTxEmpty);
}

TEST_F(PtyEvents, WaitOnHungUpPortEndsAtOnceAndFails) {
  pty.closeMaster();
  for (int pass = 0; pass < 3; ++pass) {
    startWait(os::EvRxChar);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(os::waitForSingleObject(event.get(), 60000), os::WaitObject0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << "pass " << pass;
    std::uint32_t count = 0;
    EXPECT_FALSE(os::getOverlappedResult(port.get(), record, count, true));
    EXPECT_EQ(os::getLastError(), EIO);
    EXPECT_EQ(mask, 0u);
  }
  char byte = 0;
  std::uint32_t count = 0;
  os::Overlapped read{};
  EXPECT_FALSE(os::readFile(port.get(), &byte, 1, count, read));
  EXPECT_EQ(os::getLastError(), EIO);
}

// The input wait in one call keeps the rules of an event wait for input: it ends its own
// thread's pending wait, answers at once for input already held, and ends at once on a hung-up
// port.
TEST_F(PtyEvents, InputWaitEndsTheCallersOwnWaitAndAnswersHeldInputAtOnce) {
  startWait(os::EvRxChar);
  EXPECT_EQ(os::waitCommInput(port.get(), 0), os::WaitTimeout);
  EXPECT_EQ(os::waitForSingleObject(event.get(), 0), os::WaitObject0);
  EXPECT_EQ(mask, 0u);

  pty.send("q");
  EXPECT_EQ(os::waitCommInput(port.get(), 10000), os::WaitObject0);
  EXPECT_EQ(os::waitCommInput(port.get(), 0), os::WaitObject0);
  EXPECT_EQ(queues(port.get()).cbInQue, 1u);
}

TEST_F(PtyEvents, InputWaitOutlastsAnotherThreadsWaitsAndEndsOnInputOrClose) {
  auto ended = std::async(std::launch::async, [&] { return os::waitCommInput(port.get(), 10000); });
  std::thread other([this] { waitAsTheEngineDoes(); });
  other.join();
  EXPECT_EQ(ended.wait_for(50ms), std::future_status::timeout);
  pty.send("z");
  EXPECT_EQ(ended.get(), os::WaitObject0);

  ASSERT_TRUE(os::purgeComm(port.get(), os::PurgeRxClear));
  auto closed =
      std::async(std::launch::async, [&] { return os::waitCommInput(port.get(), 10000); });
  std::this_thread::sleep_for(20ms);
  port.close();
  EXPECT_EQ(closed.get(), os::WaitFailed);
}

TEST_F(PtyEvents, InputWaitOnHungUpPortEndsAtOnceAndFails) {
  pty.closeMaster();
  for (int pass = 0; pass < 2; ++pass) {
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(os::waitCommInput(port.get(), os::Infinite), os::WaitFailed);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << "pass " << pass;
    EXPECT_EQ(os::getLastError(), EIO);
  }
}

// Input taken in before the hang-up is still input: waits and counts hand it out first, and
// only then does the port fail.
TEST_F(PtyEvents, InputTakenInBeforeAHangUpIsHandedOutFirst) {
  pty.send("last words");
  ASSERT_EQ(os::waitCommInput(port.get(), 10000), os::WaitObject0);
  EXPECT_EQ(queues(port.get()).cbInQue, 10u);
  pty.closeMaster();
  EXPECT_EQ(os::waitCommInput(port.get(), os::Infinite), os::WaitObject0);
  EXPECT_EQ(queues(port.get()).cbInQue, 10u);
  ASSERT_TRUE(os::setCommMask(port.get(), os::EvRxChar));
  record = os::Overlapped{event.get()};
  EXPECT_TRUE(os::waitCommEvent(port.get(), mask, record)) << "held input completes it at once";
  EXPECT_EQ(mask, os::EvRxChar);
  ASSERT_TRUE(os::setCommMask(port.get(), 0));
  char bytes[10] = {};
  std::uint32_t count = 0;
  os::Overlapped read{};
  ASSERT_TRUE(os::readFile(port.get(), bytes, 10, count, read));
  EXPECT_EQ(std::string(bytes, count), "last words");
  EXPECT_EQ(os::waitCommInput(port.get(), os::Infinite), os::WaitFailed);
  EXPECT_EQ(os::getLastError(), EIO);
  std::uint32_t errors = 0;
  os::ComStat status{};
  EXPECT_FALSE(os::clearCommError(port.get(), errors, &status));
  EXPECT_EQ(os::getLastError(), EIO);
}

// Freed events are made again from the same objects: a new event never starts out signalled or
// bound to the port that a freed one served.
TEST(EventReuse, ANewEventStartsUnsignalledWhateverTheFreedOnesWere) {
  Owned port{os::createFile("loop://")};
  ASSERT_TRUE(port.valid());
  for (int pass = 0; pass < 3; ++pass) {
    SCOPED_TRACE(pass);
    {
      Owned used{os::createEvent()};
      ASSERT_TRUE(os::setCommMask(port.get(), os::EvTxEmpty));
      std::uint32_t mask = 0;
      os::Overlapped record{used.get()};
      ASSERT_TRUE(os::waitCommEvent(port.get(), mask, record));
      EXPECT_EQ(os::waitForSingleObject(used.get(), 0), os::WaitObject0);
    }
    Owned fresh{os::createEvent()};
    EXPECT_EQ(os::waitForSingleObject(fresh.get(), 0), os::WaitTimeout);
    EXPECT_EQ(os::waitForSingleObject(fresh.get(), 20), os::WaitTimeout);
  }
  ASSERT_TRUE(os::setCommMask(port.get(), 0));
}

// One thread waits for received data; another thread sets a new mask, which ends the first
// wait, and then starts a wait of its own. The first thread must come back at once, not wait
// on behind the second thread's wait until its own time runs out.
TEST(EventWaitHandOver, WaitEndedByAnotherThreadsMaskReturnsWhileTheNewWaitGoesOn) {
  Owned port{os::createFile("loop://")};
  Owned first{os::createEvent()};
  Owned second{os::createEvent()};
  ASSERT_TRUE(port.valid());

  ASSERT_TRUE(os::setCommMask(port.get(), os::EvRxChar));
  std::uint32_t firstMask = 0xFFFF;
  os::Overlapped firstRecord{first.get()};
  ASSERT_FALSE(os::waitCommEvent(port.get(), firstMask, firstRecord));
  ASSERT_EQ(os::getLastError(), os::ErrorIoPending);
  auto firstWait =
      std::async(std::launch::async, [&] { return os::waitForSingleObject(first.get(), 20000); });
  // Gives the first thread time to be inside its wait; the outcome does not depend on it.
  std::this_thread::sleep_for(20ms);

  ASSERT_TRUE(os::setCommMask(port.get(), os::EvRxChar));
  std::uint32_t secondMask = 0xFFFF;
  os::Overlapped secondRecord{second.get()};
  ASSERT_FALSE(os::waitCommEvent(port.get(), secondMask, secondRecord));
  ASSERT_EQ(os::getLastError(), os::ErrorIoPending);

  const bool returned = firstWait.wait_for(5s) == std::future_status::ready;
  std::uint32_t count = 0;
  const bool secondStillPending =
      !os::getOverlappedResult(port.get(), secondRecord, count, false) &&
      os::getLastError() == os::ErrorIoPending;
  os::setCommMask(port.get(), 0);  // ends both waits, so the test never hangs
  EXPECT_TRUE(returned);
  EXPECT_EQ(firstWait.get(), os::WaitObject0);
  EXPECT_EQ(firstMask, 0u);
  EXPECT_TRUE(secondStillPending);
}

}  // namespace
}  // namespace quillet::test
