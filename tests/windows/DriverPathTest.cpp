// The engine on the model of a driver, where the model shows what Wine's ports cannot: events
// the driver keeps, a thread's I/O cancelled at its exit, cancels and flushes that take time,
// and a driver that cannot wait for events but keeps to the documented read time-outs.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "engine/BlockSerial.h"
#include "tests/windows/PortFixture.h"

namespace quillet::test {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

std::chrono::milliseconds since(SteadyClock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start);
}

// Polls `holds` for up to two seconds; whether it came to hold.
template <typename Condition>
bool soon(Condition holds) {
  for (int i = 0; i < 2000; ++i) {
    if (holds())
      return true;
    std::this_thread::sleep_for(1ms);
  }
  return holds();
}

std::string firstMisuse(const DriverModel& model) {
  auto misuses = model.misuses();
  return misuses.empty() ? "" : misuses.front();
}

// The driver keeps the events that happen while no wait is pending. Bytes that came then and
// were read without a wait leave such an event behind, which must not end the next wait.
TEST_F(ModelPort, AnEventWhoseBytesWereReadDoesNotEndTheNextWait) {
  std::thread device([&] {
    if (soon([&] { return model->eventWaitPending(); }))
      peer->send("a");
  });
  EXPECT_TRUE(serial.CanRead(5000));
  device.join();
  EXPECT_EQ(serial.RecvPacket(0), "a");
  peer->send("b");
  ASSERT_TRUE(soon([&] { return serial.WaitingData() == 1; }));
  EXPECT_EQ(serial.RecvPacket(0), "b");

  const auto start = SteadyClock::now();
  EXPECT_FALSE(serial.CanRead(300));
  EXPECT_GE(since(start), 250ms);
}

// The system cancels the I/O a thread started when the thread ends. The layer's wait on the
// driver is started by whichever thread served the waits last; its exit is no sign that the
// driver cannot wait, and the others' waits go on on the driver.
TEST_F(ModelPort, AWaitingThreadsExitLeavesTheOthersWaitingOnTheDriver) {
  std::thread first([&] { serial.CanRead(300); });
  ASSERT_TRUE(soon([&] { return model->eventWaitPending(); }));
  bool driverWaits = false;
  std::thread device([&] {
    std::this_thread::sleep_for(50ms);
    first.join();
    std::this_thread::sleep_for(200ms);
    driverWaits = model->eventWaitPending() && !model->readPending();
    peer->send("x");
  });
  EXPECT_TRUE(serial.CanRead(5000));
  device.join();
  EXPECT_TRUE(driverWaits) << "the port went to the fallback when a thread ended";
  EXPECT_EQ(serial.RecvPacket(0), "x");
}

// While nothing comes, a wait on the driver sleeps until the driver or the time-out ends it: a
// long wait makes the calls of a short one, and none more.
TEST_F(ModelPort, AnIdleWaitMakesNoCallsWhileItWaits) {
  auto callsOfAWait = [&](int timeoutMs) {
    const int before = model->allCalls();
    EXPECT_FALSE(serial.CanRead(timeoutMs));
    return model->allCalls() - before;
  };
  const int shortWait = callsOfAWait(50);
  EXPECT_LE(callsOfAWait(1000) - shortWait, 1) << "calls during a second's idle wait";
}

// A driver that cannot wait for events leaves the layer to wait by reading ahead; under the
// documented time-outs the read must wait for the first byte, not return empty at once.
TEST_F(ModelPort, WhereTheDriverCannotWaitTheReadAheadWaitsForTheFirstByte) {
  model->setCannotWait(true);
  std::thread device([&] {
    soon([&] { return model->readPending(); });
    peer->send("x");
  });
  EXPECT_TRUE(serial.CanRead(5000));
  device.join();
  EXPECT_EQ(model->bytesIntoPendingReads(), 1u) << "the byte came while no read waited for it";
  EXPECT_EQ(serial.RecvPacket(0), "x");
  const auto start = SteadyClock::now();
  EXPECT_FALSE(serial.CanRead(300));
  EXPECT_GE(since(start), 250ms);
}

// A read that runs out of time is cancelled; a driver may take its time to end it, and the
// bytes the read took meanwhile are the caller's. The record is not reused before that.
TEST_F(ModelPort, ACancelThatTakesTimeLosesNoBytes) {
  model->setCancelTime(150ms);
  serial.SetDeadlockTimeout(200);
  std::thread device([&] {
    if (soon([&] { return model->readPending(); }))
      peer->send("abc");
  });
  char buffer[10] = {};
  EXPECT_EQ(serial.RecvBuffer(buffer, 10), 3);
  device.join();
  EXPECT_EQ(serial.LastError(), ErrTimeout);
  EXPECT_EQ(std::string(buffer, 3), "abc");
  peer->send("xyz");
  EXPECT_EQ(serial.RecvPacket(2000), "xyz");
  EXPECT_EQ(firstMisuse(*model), "");
}

// A driver's flush may take its time (the last bytes held off by the line): the other calls on
// the port, close among them, go on meanwhile.
TEST_F(ModelPort, AFlushThatTakesTimeHoldsUpNoOtherCall) {
  model->setFlushTime(2000ms);
  std::thread flusher([&] { serial.Flush(); });
  ASSERT_TRUE(soon([&] { return model->calls("FlushFileBuffers") == 1; }));
  auto start = SteadyClock::now();
  EXPECT_EQ(serial.WaitingData(), 0);
  EXPECT_LT(since(start), 500ms);
  start = SteadyClock::now();
  serial.CloseSocket();
  EXPECT_LT(since(start), 500ms);
  flusher.join();
  EXPECT_LT(since(start), 1000ms) << "the close did not end the flush";
}

TEST_F(ModelPort, AFlushThatTakesTooLongEndsInATimeOut) {
  model->setFlushTime(3000ms);
  serial.SetDeadlockTimeout(300);
  const auto start = SteadyClock::now();
  serial.Flush();
  EXPECT_EQ(serial.LastError(), ErrTimeout);
  EXPECT_LT(since(start), 1500ms);
}

// A write that the line holds off past the deadlock time-out is aborted, and nothing of it goes
// out later; the port goes on.
TEST_F(ModelPort, AWriteHeldOffByTheLineIsAbortedForGood) {
  model->holdOutput(true);
  serial.SetDeadlockTimeout(200);
  serial.SendString("held");
  EXPECT_EQ(serial.LastError(), ErrTimeout);
  model->holdOutput(false);
  serial.SendString("sent");
  EXPECT_EQ(serial.LastError(), sOK) << serial.LastErrorDesc();
  EXPECT_EQ(peer->receive(8, 500), "sent");
  EXPECT_EQ(firstMisuse(*model), "");
}

}  // namespace
}  // namespace quillet::test
