// The promises of the operating-system layer, stated once and kept by every backend: the port
// is opened and worked through the layer's calls as the engine makes them, while the test
// plays the far end (see tests/os/PortBackends.h for the backends and what each lacks).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/os/PortBackends.h"
#include "tests/os/PortTest.h"
#include "tests/support/CpuMeter.h"
#include "tests/support/RandomBytes.h"

namespace quillet::test {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using SteadyClock = std::chrono::steady_clock;

// Long enough for two hops through a server on a loaded machine; only a failing test waits it.
constexpr int kPatience = 20000;

std::string allByteValues() {
  std::string bytes(256, '\0');
  for (int i = 0; i < 256; ++i)
    bytes[static_cast<std::size_t>(i)] = static_cast<char>(i);
  return bytes;
}

class PortContract : public ::testing::TestWithParam<PortBackend> {
 protected:
  void SetUp() override {
    peer = GetParam().start();
    opened = std::make_unique<Owned>(os::createFile(peer->portName()));
    ASSERT_TRUE(opened->valid()) << peer->portName() << ": " << os::getLastError();
    // As the engine's open ends: a purge both ways, after which the port's data begins (a
    // remote port holds what its server said before it, a banner, until then).
    os::purgeComm(opened->get(),
                  os::PurgeTxAbort | os::PurgeRxAbort | os::PurgeTxClear | os::PurgeRxClear);
    peer->attach(opened->get());
  }

  // The reason the backend gives for lacking `feature`, or null when it has it.
  const char* lacking(Feature feature) const {
    auto found = GetParam().lacks.find(feature);
    return found == GetParam().lacks.end() ? nullptr : found->second.c_str();
  }

  os::Handle handle() const { return opened->get(); }

  // Whether the last call failed as the backend's calls do once the far end went away.
  ::testing::AssertionResult failedAsGone() const { return goneError(os::getLastError()); }
  ::testing::AssertionResult goneError(int error) const {
    const std::vector<int>& gone = GetParam().goneErrors;
    if (std::find(gone.begin(), gone.end(), error) != gone.end())
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "failed with " << error;
  }

  // Waits until `count` bytes wait at the port; they may pass a server on the way.
  bool awaitQueued(std::uint32_t count) {
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(kPatience);
    while (queues(handle()).cbInQue < count && SteadyClock::now() < deadline)
      std::this_thread::sleep_for(1ms);
    return queues(handle()).cbInQue == count;
  }

  // Sends `bytes` from the port while the far end takes them; what the far end received.
  std::string sendThrough(const std::vector<std::string>& writes) {
    std::size_t total = 0;
    for (const std::string& write : writes)
      total += write.size();
    auto received = std::async(std::launch::async, [&] { return peer->receive(total, kPatience); });
    for (const std::string& write : writes)
      EXPECT_TRUE(writeToPort(handle(), write)) << os::getLastError();
    return received.get();
  }

  // The far end sends `bytes` while the port reads them; what the port received.
  std::string receiveThrough(const std::string& bytes) {
    auto sent = std::async(std::launch::async, [&] { peer->send(bytes); });
    std::string got = readFromPort(handle(), bytes.size(), kPatience);
    sent.get();
    return got;
  }

  // Starts a write that stays pending while the far end holds the output off.
  void startHeldWrite(os::Overlapped& record) {
    held.assign(GetParam().heldOffBytes, 'h');
    peer->holdOff();
    std::uint32_t count = 0;
    ASSERT_FALSE(os::writeFile(handle(), held.data(), static_cast<std::uint32_t>(held.size()),
                               count, record));
    ASSERT_EQ(os::getLastError(), os::ErrorIoPending);
  }

  std::unique_ptr<Peer> peer;
  std::unique_ptr<Owned> opened;
  std::string held;  // what `startHeldWrite` writes
};

// --- Transfers ---

TEST_P(PortContract, EveryByteValueGoesEachWayUnchanged) {
  // 255 is Telnet's escape byte, 13 followed by 0 or 10 its line end, 17 and 19 XON and XOFF.
  const std::string bytes = allByteValues() + "\r\0\r\n\xFF\xFF\x11\x13\0"s;
  EXPECT_EQ(sendThrough({bytes}), bytes);
  EXPECT_EQ(receiveThrough(bytes), bytes);
}

TEST_P(PortContract, ALargeRandomBlockGoesEachWayUnchanged) {
  const std::string block = randomBytes(256 * 1024, 22);
  EXPECT_TRUE(sendThrough({block}) == block);
  EXPECT_TRUE(receiveThrough(block) == block);
}

TEST_P(PortContract, ManySmallWritesArriveInOrder) {
  const std::string bytes = randomBytes(8000, 7);
  std::vector<std::string> writes;
  for (std::size_t at = 0, size = 1; at < bytes.size(); at += size, size = size % 7 + 1)
    writes.push_back(bytes.substr(at, size));
  EXPECT_TRUE(sendThrough(writes) == bytes);
}

// --- Time-outs ---

// With nothing received, each way of waiting for input ends by its time-out, not before.
TEST_P(PortContract, AWaitForInputThatNeverComesEndsByItsTimeOut) {
  struct Case {
    const char* how;
    std::function<std::uint32_t(os::Handle, std::uint32_t)> wait;
  };
  const Case cases[] = {
      {"a pending read",
       [](os::Handle port, std::uint32_t ms) {
         char buffer[4];
         std::uint32_t count = 0;
         os::Overlapped record{};
         EXPECT_FALSE(os::readFile(port, buffer, sizeof buffer, count, record));
         const std::uint32_t result = os::waitForSingleObject(port, ms);
         os::purgeComm(port, os::PurgeRxAbort);
         os::getOverlappedResult(port, record, count, true);
         return result;
       }},
      {"an event wait",
       [](os::Handle port, std::uint32_t ms) {
         Owned event{os::createEvent()};
         os::setCommMask(port, os::EvRxChar);
         std::uint32_t mask = 0;
         os::Overlapped record{event.get()};
         EXPECT_FALSE(os::waitCommEvent(port, mask, record));
         const std::uint32_t result = os::waitForSingleObject(event.get(), ms);
         os::setCommMask(port, 0);
         std::uint32_t count = 0;
         os::getOverlappedResult(port, record, count, true);
         EXPECT_EQ(mask, 0u);
         return result;
       }},
      {"waitCommEvents",
       [](os::Handle port, std::uint32_t ms) {
         return os::waitCommEvents(port, os::EvRxChar, ms);
       }},
      {"waitCommInput",
       [](os::Handle port, std::uint32_t ms) { return os::waitCommInput(port, ms); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    const auto start = SteadyClock::now();
    EXPECT_EQ(c.wait(handle(), 100), os::WaitTimeout);
    EXPECT_GE(SteadyClock::now() - start, 95ms);
  }
}

// --- Waits per thread ---

// Thread A waits for input; thread B sets masks of its own and waits for other things, as
// the engine's readiness waits do. A's wait stays pending until input comes, and ends with
// its own event.
TEST_P(PortContract, AnotherThreadsMaskAndWaitLeaveAWaitForInputPending) {
  struct Case {
    const char* how;
    std::function<std::uint32_t(os::Handle)> wait;  // A's wait; its events when it ended
  };
  const Case cases[] = {
      {"an event wait",
       [](os::Handle port) -> std::uint32_t {
         Owned event{os::createEvent()};
         EXPECT_TRUE(os::setCommMask(port, os::EvRxChar));
         std::uint32_t mask = 0xFFFF;
         os::Overlapped record{event.get()};
         if (!os::waitCommEvent(port, mask, record)) {
           EXPECT_EQ(os::waitForSingleObject(event.get(), kPatience), os::WaitObject0);
         }
         std::uint32_t count = 0;
         EXPECT_TRUE(os::getOverlappedResult(port, record, count, true));
         os::setCommMask(port, 0);
         return mask;
       }},
      {"waitCommInput",
       [](os::Handle port) -> std::uint32_t {
         return os::waitCommInput(port, kPatience) == os::WaitObject0 ? os::EvRxChar : 0;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    auto waiting = std::async(std::launch::async, [&] { return c.wait(handle()); });
    std::thread other([this] {
      Owned event{os::createEvent()};
      for (std::uint32_t wanted : {os::EvTxEmpty, os::EvRxChar | os::EvTxEmpty}) {
        os::setCommMask(handle(), wanted);
        std::uint32_t mask = 0;
        os::Overlapped record{event.get()};
        if (!os::waitCommEvent(handle(), mask, record))
          os::waitForSingleObject(event.get(), 30);
        os::setCommMask(handle(), 0);
        std::uint32_t count = 0;
        os::getOverlappedResult(handle(), record, count, true);
      }
      os::waitCommEvents(handle(), os::EvTxEmpty, 30);
    });
    other.join();
    EXPECT_EQ(waiting.wait_for(100ms), std::future_status::timeout);
    peer->send("z");
    EXPECT_EQ(waiting.get(), os::EvRxChar);
    EXPECT_EQ(readFromPort(handle(), 1, kPatience), "z");
  }
}

// Events that already hold end a wait with no time left: bytes that wait to be read, an empty
// output. A wait for both ends with at least one of them.
TEST_P(PortContract, AnEventThatHoldsEndsTheWaitWithNoTimeLeft) {
  if (const char* why = lacking(Feature::EmptyOutputHolds))
    GTEST_SKIP() << why;
  peer->send("q");
  ASSERT_TRUE(awaitQueued(1));
  Owned event{os::createEvent()};
  for (std::uint32_t wanted : {os::EvRxChar, os::EvTxEmpty, os::EvRxChar | os::EvTxEmpty}) {
    SCOPED_TRACE(wanted);
    ASSERT_TRUE(os::setCommMask(handle(), wanted));
    std::uint32_t mask = 0;
    os::Overlapped record{event.get()};
    if (!os::waitCommEvent(handle(), mask, record)) {
      EXPECT_EQ(os::getLastError(), os::ErrorIoPending);
    }
    EXPECT_EQ(os::waitForSingleObject(event.get(), 0), os::WaitObject0);
    std::uint32_t count = 0;
    EXPECT_TRUE(os::getOverlappedResult(handle(), record, count, false));
    EXPECT_NE(mask & wanted, 0u);
    EXPECT_EQ(mask & ~wanted, 0u);
  }
  ASSERT_TRUE(os::setCommMask(handle(), 0));
  EXPECT_EQ(queues(handle()).cbInQue, 1u);
}

// The waiting thread's own new mask ends its wait with no events, and so does a close from
// another thread.
TEST_P(PortContract, TheWaitersOwnNewMaskOrACloseEndsItsWaitEmpty) {
  Owned event{os::createEvent()};
  std::uint32_t mask = 0xFFFF;
  os::Overlapped record{event.get()};
  auto startWait = [&] {
    ASSERT_TRUE(os::setCommMask(handle(), os::EvRxChar));
    mask = 0xFFFF;
    record = os::Overlapped{event.get()};
    ASSERT_FALSE(os::waitCommEvent(handle(), mask, record));
    ASSERT_EQ(os::getLastError(), os::ErrorIoPending);
  };
  ASSERT_NO_FATAL_FAILURE(startWait());
  ASSERT_TRUE(os::setCommMask(handle(), os::EvTxEmpty));
  EXPECT_EQ(os::waitForSingleObject(event.get(), 0), os::WaitObject0);
  EXPECT_EQ(mask, 0u);
  std::uint32_t count = 0;
  EXPECT_TRUE(os::getOverlappedResult(handle(), record, count, false));

  ASSERT_NO_FATAL_FAILURE(startWait());
  std::thread closer([this] {
    std::this_thread::sleep_for(20ms);
    opened->close();
  });
  EXPECT_EQ(os::waitForSingleObject(event.get(), kPatience), os::WaitObject0);
  closer.join();
  EXPECT_EQ(mask, 0u);
}

// --- Purge ---

TEST_P(PortContract, PurgeDropsQueuedInputAndEndsAPendingReadWithItsBytes) {
  peer->send("stale");
  ASSERT_TRUE(awaitQueued(5));
  ASSERT_TRUE(os::purgeComm(handle(), os::PurgeRxClear));
  EXPECT_EQ(queues(handle()).cbInQue, 0u);
  peer->send("ab");
  EXPECT_EQ(readFromPort(handle(), 2, kPatience), "ab");

  peer->send("cd");
  ASSERT_TRUE(awaitQueued(2));
  char buffer[8] = {};
  std::uint32_t count = 0;
  os::Overlapped record{};
  ASSERT_FALSE(os::readFile(handle(), buffer, sizeof buffer, count, record));
  ASSERT_EQ(os::getLastError(), os::ErrorIoPending);
  std::thread purger([this] {
    std::this_thread::sleep_for(20ms);
    os::purgeComm(handle(), os::PurgeRxAbort | os::PurgeRxClear);
  });
  EXPECT_FALSE(os::getOverlappedResult(handle(), record, count, true));
  EXPECT_EQ(os::getLastError(), os::ErrorOperationAborted);
  purger.join();
  EXPECT_EQ(std::string(buffer, count), "cd");
}

TEST_P(PortContract, PurgeEndsAWriteThatIsHeldOff) {
  if (const char* why = lacking(Feature::HoldOff))
    GTEST_SKIP() << why;
  os::Overlapped record{};
  ASSERT_NO_FATAL_FAILURE(startHeldWrite(record));
  std::uint32_t count = 0;
  EXPECT_FALSE(os::getOverlappedResult(handle(), record, count, false));
  EXPECT_EQ(os::getLastError(), os::ErrorIoPending);
  ASSERT_TRUE(os::purgeComm(handle(), os::PurgeTxAbort | os::PurgeTxClear));
  EXPECT_FALSE(os::getOverlappedResult(handle(), record, count, true));
  EXPECT_EQ(os::getLastError(), os::ErrorOperationAborted);
  EXPECT_LT(count, held.size());
  EXPECT_EQ(os::waitForSingleObject(handle(), 0), os::WaitObject0);
}

// The aborted write leaves the output empty, which ends another thread's wait for that.
TEST_P(PortContract, PurgeOfAHeldWriteEmptiesTheOutput) {
  for (Feature needed : {Feature::HoldOff, Feature::PurgeEmptiesOutput}) {
    if (const char* why = lacking(needed))
      GTEST_SKIP() << why;
  }
  os::Overlapped record{};
  ASSERT_NO_FATAL_FAILURE(startHeldWrite(record));
  auto emptied = std::async(std::launch::async, [this] {
    return os::waitCommEvents(handle(), os::EvTxEmpty, kPatience);
  });
  EXPECT_EQ(emptied.wait_for(50ms), std::future_status::timeout);
  ASSERT_TRUE(os::purgeComm(handle(), os::PurgeTxAbort | os::PurgeTxClear));
  // Far longer than a purge takes, far shorter than the wait's own time-out.
  EXPECT_EQ(emptied.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(emptied.get(), os::WaitObject0);
  EXPECT_EQ(queues(handle()).cbOutQue, 0u);
  std::uint32_t count = 0;
  EXPECT_FALSE(os::getOverlappedResult(handle(), record, count, true));
}

// --- Flush ---

TEST_P(PortContract, FlushReturnsOnceTheOutputIsSent) {
  EXPECT_TRUE(writeToPort(handle(), "sent"));
  EXPECT_TRUE(os::flushFileBuffers(handle(), kPatience)) << os::getLastError();
  EXPECT_EQ(peer->receive(4, kPatience), "sent");
}

TEST_P(PortContract, FlushIsBoundedWhileTheOutputIsHeldOff) {
  if (const char* why = lacking(Feature::HoldOff))
    GTEST_SKIP() << why;
  os::Overlapped record{};
  ASSERT_NO_FATAL_FAILURE(startHeldWrite(record));
  const auto start = SteadyClock::now();
  EXPECT_FALSE(os::flushFileBuffers(handle(), 50));
  EXPECT_EQ(os::getLastError(), static_cast<int>(os::WaitTimeout));
  EXPECT_GE(SteadyClock::now() - start, 45ms);

  auto received = std::async(std::launch::async, [&] {
    peer->release();
    return peer->receive(held.size(), kPatience);
  });
  EXPECT_TRUE(os::flushFileBuffers(handle(), kPatience)) << os::getLastError();
  std::uint32_t count = 0;
  EXPECT_TRUE(os::getOverlappedResult(handle(), record, count, true));
  EXPECT_EQ(count, held.size());
  EXPECT_TRUE(received.get() == held);
}

// --- Modem lines ---

TEST_P(PortContract, ModemLinesAnswerAsThePortHasThem) {
  std::uint32_t status = 0xDEAD;
  switch (GetParam().lines) {
    case ModemLines::Wired: {
      struct Step {
        std::uint32_t function;
        std::uint32_t status;
      };
      const Step steps[] = {
          {os::ClrRts, 0},
          {os::ClrDtr, 0},
          {os::SetRts, os::MsCtsOn},
          {os::SetDtr, os::MsCtsOn | os::MsDsrOn | os::MsRlsdOn},
          {os::ClrRts, os::MsDsrOn | os::MsRlsdOn},
          {os::ClrDtr, 0},
      };
      // A real port's open raises both lines: the steps start from both off.
      for (std::uint32_t function : {os::ClrRts, os::ClrDtr})
        ASSERT_TRUE(os::escapeCommFunction(handle(), function)) << os::getLastError();
      for (const Step& step : steps) {
        ASSERT_TRUE(os::escapeCommFunction(handle(), step.function)) << os::getLastError();
        ASSERT_TRUE(os::getCommModemStatus(handle(), status));
        EXPECT_EQ(status, step.status | GetParam().steadyLines) << "after " << step.function;
      }
      break;
    }
    case ModemLines::Scripted: {
      for (std::uint32_t lines : {os::MsCtsOn | os::MsRingOn, os::MsDsrOn | os::MsRlsdOn, 0u}) {
        peer->raiseInputLines(lines);
        ASSERT_TRUE(os::getCommModemStatus(handle(), status));
        EXPECT_EQ(status, lines);
      }
      ASSERT_TRUE(os::escapeCommFunction(handle(), os::SetRts));
      ASSERT_TRUE(os::escapeCommFunction(handle(), os::ClrDtr));
      EXPECT_EQ(peer->seenOutputLines(), os::MsCtsOn);
      ASSERT_TRUE(os::escapeCommFunction(handle(), os::SetDtr));
      EXPECT_EQ(peer->seenOutputLines(), os::MsCtsOn | os::MsDsrOn);
      break;
    }
    case ModemLines::Refused: {
      const std::vector<int>& refusals = GetParam().lineRefusals;
      auto refused = [&] {
        return std::find(refusals.begin(), refusals.end(), os::getLastError()) != refusals.end();
      };
      EXPECT_FALSE(os::getCommModemStatus(handle(), status));
      EXPECT_TRUE(refused()) << os::getLastError();
      for (std::uint32_t function : {os::SetRts, os::ClrDtr}) {
        EXPECT_FALSE(os::escapeCommFunction(handle(), function));
        EXPECT_TRUE(refused()) << os::getLastError();
      }
      break;
    }
    case ModemLines::Unanswered:
      for (std::uint32_t function : {os::SetRts, os::SetDtr, os::ClrRts}) {
        EXPECT_TRUE(os::escapeCommFunction(handle(), function)) << os::getLastError();
        ASSERT_TRUE(os::getCommModemStatus(handle(), status)) << os::getLastError();
        EXPECT_EQ(status, GetParam().steadyLines);
      }
      break;
  }
  // Whatever the lines, the data goes on flowing.
  EXPECT_EQ(sendThrough({"after"}), "after");
}

// --- The far end going away ---

// Transfers fail with the port's error, and a wait on the gone port does not spin while it
// lasts (how long it lasts is not stated here).
TEST_P(PortContract, AFarEndThatWentAwayFailsTransfersAndNothingSpins) {
  if (const char* why = lacking(Feature::GoAway))
    GTEST_SKIP() << why;
  char buffer[4] = {};
  std::uint32_t count = 0;
  os::Overlapped pending{};
  ASSERT_FALSE(os::readFile(handle(), buffer, sizeof buffer, count, pending));
  ASSERT_EQ(os::getLastError(), os::ErrorIoPending);
  peer->goAway();
  EXPECT_FALSE(os::getOverlappedResult(handle(), pending, count, true));
  EXPECT_TRUE(failedAsGone());

  os::Overlapped record{};
  EXPECT_FALSE(os::readFile(handle(), buffer, sizeof buffer, count, record));
  EXPECT_TRUE(failedAsGone());
  EXPECT_FALSE(os::writeFile(handle(), "x", 1, count, record));
  EXPECT_TRUE(failedAsGone());

  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    CpuMeter meter(CpuMeter::Scope::Thread);
    EXPECT_EQ(os::waitCommInput(handle(), 200), os::WaitFailed);
    EXPECT_LT(meter.cpuSeconds(), 0.3 * meter.wallSeconds() + 0.02);
  }
}

// The bytes received before the loss are delivered first, and then a wait on the gone port ends
// at once with the port's error: nothing waits for a device that is not coming back.
TEST_P(PortContract, AGonePortDeliversWhatCameBeforeTheLossThenEndsWaitsAtOnce) {
  for (Feature needed : {Feature::GoAway, Feature::InputOutlivesLoss}) {
    if (const char* why = lacking(needed))
      GTEST_SKIP() << why;
  }
  peer->send("tail");
  ASSERT_TRUE(awaitQueued(4));
  peer->goAway();
  EXPECT_EQ(os::waitCommInput(handle(), kPatience), os::WaitObject0);
  EXPECT_EQ(readFromPort(handle(), 4, kPatience), "tail");
  const auto start = SteadyClock::now();
  EXPECT_EQ(os::waitCommInput(handle(), kPatience), os::WaitFailed);
  EXPECT_TRUE(failedAsGone());
  EXPECT_LT(SteadyClock::now() - start, 1s);
}

// Waits under way, each in a thread of its own, when the far end goes end at once with the
// port's error, and so does a wait begun after.
TEST_P(PortContract, WaitsUnderWayWhenTheFarEndGoesEndAtOnceWithItsError) {
  if (const char* why = lacking(Feature::GoAway))
    GTEST_SKIP() << why;
  // The last error of a wait that failed; 0 for one that ended otherwise.
  using Wait = std::function<int(os::Handle)>;
  const std::pair<const char*, Wait> waits[] = {
      {"waitCommInput",
       [](os::Handle port) {
         return os::waitCommInput(port, kPatience) == os::WaitFailed ? os::getLastError() : 0;
       }},
      {"waitCommEvents",
       [](os::Handle port) {
         const std::uint32_t result = os::waitCommEvents(port, os::EvRxChar, kPatience);
         return result == os::WaitFailed ? os::getLastError() : 0;
       }},
      {"an event wait",
       [](os::Handle port) {
         Owned event{os::createEvent()};
         os::setCommMask(port, os::EvRxChar);
         std::uint32_t mask = 0;
         os::Overlapped record{event.get()};
         // A wait that did not end by itself is ended by a new mask, which collects it empty.
         if (!os::waitCommEvent(port, mask, record) &&
             os::waitForSingleObject(event.get(), kPatience) != os::WaitObject0)
           os::setCommMask(port, 0);
         std::uint32_t count = 0;
         const bool collected = os::getOverlappedResult(port, record, count, true);
         const int error = collected ? 0 : os::getLastError();
         os::setCommMask(port, 0);
         return error;
       }},
  };
  std::vector<std::future<int>> ended;
  for (const auto& [how, wait] : waits)
    ended.push_back(std::async(std::launch::async, wait, handle()));
  std::this_thread::sleep_for(100ms);
  for (std::future<int>& end : ended)
    ASSERT_EQ(end.wait_for(0ms), std::future_status::timeout);
  const auto start = SteadyClock::now();
  peer->goAway();
  for (std::size_t i = 0; i < ended.size(); ++i) {
    SCOPED_TRACE(waits[i].first);
    EXPECT_TRUE(goneError(ended[i].get()));
  }
  EXPECT_LT(SteadyClock::now() - start, 1s);

  const auto after = SteadyClock::now();
  EXPECT_EQ(os::waitCommInput(handle(), kPatience), os::WaitFailed);
  EXPECT_TRUE(failedAsGone());
  EXPECT_LT(SteadyClock::now() - after, 1s);
}

INSTANTIATE_TEST_SUITE_P(Backends, PortContract, ::testing::ValuesIn(portBackends()),
                         [](const ::testing::TestParamInfo<PortBackend>& param) {
                           return param.param.name;
                         });

}  // namespace
}  // namespace quillet::test
