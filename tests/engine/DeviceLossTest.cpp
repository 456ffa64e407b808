// A device that goes while the engine holds bytes it sent: every byte received before the loss
// is handed out first, by counts and by every receive; then the loss shows, and every wait and
// every timed receive on the gone device ends at once with its error instead of sleeping out its
// time-out. The test plays the device on a pty's master side and closes it to hang up; in the
// driver bed, on the gadget's side of a CDC ACM line, pulled at the gadget's USB controller.
#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <ostream>
#include <string>
#include <thread>

#include "engine/BlockSerial.h"
#include "engine/Helpers.h"
#include "tests/support/BedPorts.h"
#include "tests/support/FakeDevice.h"

namespace quillet::test {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// Far below any time-out used here, far above what a call that ends at once takes.
constexpr auto kAtOnce = 500ms;

// How a call on its own thread ended: how long it took and the outcome it left there.
struct Ended {
  std::chrono::milliseconds took;
  int error;
};

// Runs `call` on a thread of its own, so that a wait that never ends fails the test instead of
// hanging it.
Ended ended(TBlockSerial& serial, const std::function<void()>& call) {
  const auto start = SteadyClock::now();
  auto running = std::async(std::launch::async, [&] {
    call();
    return serial.LastError();
  });
  if (running.wait_for(10s) != std::future_status::ready) {
    ADD_FAILURE() << "the call did not end; the process cannot go on";
    std::abort();
  }
  const int error = running.get();
  return {std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start), error};
}

void expectEndsAtOnceWith(int error, TBlockSerial& serial, const std::function<void()>& call) {
  const Ended end = ended(serial, call);
  EXPECT_LT(end.took, kAtOnce);
  EXPECT_EQ(end.error, error) << TBlockSerial::GetErrorDesc(end.error);
}

// One way of taking the bytes that the device sent before it went.
struct Take {
  const char* name;
  friend void PrintTo(const Take& take, std::ostream* out) { *out << take.name; }
  std::function<std::string(TBlockSerial&)> receive;
  std::string expected;
  std::string rest = {};  // what it leaves for the next receive
};

const Take kTakes[] = {
    {"RecvPacket(0)", [](TBlockSerial& s) { return s.RecvPacket(0); }, "hello\r\n"},
    {"RecvPacket(200)", [](TBlockSerial& s) { return s.RecvPacket(200); }, "hello\r\n"},
    {"RecvPacket(-1)", [](TBlockSerial& s) { return s.RecvPacket(-1); }, "hello\r\n"},
    {"RecvString(0)", [](TBlockSerial& s) { return s.RecvString(0); }, "hello"},
    {"RecvTerminated(-1, LF)", [](TBlockSerial& s) { return s.RecvTerminated(-1, "\n"); },
     "hello\r"},
    {"RecvBufferStr(7, 200)", [](TBlockSerial& s) { return s.RecvBufferStr(7, 200); }, "hello\r\n"},
    {"RecvByte(0)", [](TBlockSerial& s) { return std::string(1, char(s.RecvByte(0))); }, "h",
     "ello\r\n"},
    {"CanReadEx(100), RecvPacket(0)",
     [](TBlockSerial& s) { return s.CanReadEx(100) ? s.RecvPacket(0) : std::string(); },
     "hello\r\n"},
    {"CanRead(-1), RecvPacket(0)",
     [](TBlockSerial& s) { return s.CanRead(-1) ? s.RecvPacket(0) : std::string(); }, "hello\r\n"},
    {"RecvBuffer(7)",
     [](TBlockSerial& s) {
       std::string bytes(7, '\0');
       bytes.resize(static_cast<std::size_t>(std::max(s.RecvBuffer(bytes.data(), 7), 0)));
       return bytes;
     },
     "hello\r\n"},
};

class HeldBytesAtALoss : public ::testing::TestWithParam<Take> {
 protected:
  // The device sends a line, the engine takes it in (its count reads it ahead), and the device
  // goes.
  void SetUp() override {
    serial.Connect(pty.slavePath());
    ASSERT_EQ(serial.LastError(), sOK) << serial.LastErrorDesc();
    pty.send("hello\r\n");
    for (int i = 0; i < 2000 && serial.WaitingData() < 7; ++i)
      std::this_thread::sleep_for(1ms);
    ASSERT_EQ(serial.WaitingData(), 7);
    pty.closeMaster();
  }

  DeviceEnd pty;
  TBlockSerial serial;
};

TEST_P(HeldBytesAtALoss, AreHandedOutFirstThenTheLossEndsEveryWaitAtOnce) {
  const Take& take = GetParam();
  EXPECT_EQ(serial.WaitingData(), 7) << "the count sees the held bytes";
  EXPECT_EQ(serial.LastError(), sOK) << serial.LastErrorDesc();
  EXPECT_EQ(serial.WaitingDataEx(), 7);

  std::string got;
  expectEndsAtOnceWith(sOK, serial, [&] { got = take.receive(serial); });
  EXPECT_EQ(got, take.expected);
  // What a receive left stays first in line for the next one.
  if (!take.rest.empty())
    expectEndsAtOnceWith(sOK, serial, [&] { EXPECT_EQ(serial.RecvPacket(-1), take.rest); });

  // Now the loss shows, at once and each time again.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(serial.WaitingData(), 0);
    EXPECT_EQ(serial.LastError(), EIO);
    expectEndsAtOnceWith(EIO, serial, [&] { EXPECT_FALSE(serial.CanRead(-1)); });
    expectEndsAtOnceWith(EIO, serial, [&] { EXPECT_FALSE(serial.CanReadEx(5000)); });
    expectEndsAtOnceWith(EIO, serial, [&] { EXPECT_EQ(serial.RecvPacket(-1), ""); });
    expectEndsAtOnceWith(EIO, serial, [&] { EXPECT_EQ(serial.RecvTerminated(-1, "\n"), ""); });
    expectEndsAtOnceWith(EIO, serial, [&] { EXPECT_EQ(serial.RecvString(5000), ""); });
    expectEndsAtOnceWith(EIO, serial, [&] { EXPECT_EQ(serial.RecvBufferStr(4, 5000), ""); });
    expectEndsAtOnceWith(EIO, serial, [&] { EXPECT_FALSE(serial.CanWrite(-1)); });
  }
}

std::string takeName(const ::testing::TestParamInfo<Take>& take) {
  std::string name;
  for (const char c : std::string(take.param.name))
    name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(EachReceive, HeldBytesAtALoss, ::testing::ValuesIn(kTakes), takeName);

// The reader thread's loop, as a program without the component writes it: it takes what came,
// learns of the loss and ends, never turning round and round on a wait that says data is there.
TEST(DeviceLoss, AWaitAndReadLoopGetsEveryByteThenEndsWithTheError) {
  DeviceEnd pty;
  TBlockSerial serial;
  serial.Connect(pty.slavePath());
  ASSERT_EQ(serial.LastError(), sOK);
  pty.send("hello\r\n");
  for (int i = 0; i < 2000 && serial.WaitingData() < 7; ++i)
    std::this_thread::sleep_for(1ms);
  pty.closeMaster();
  std::string received;
  int rounds = 0;
  expectEndsAtOnceWith(EIO, serial, [&] {
    while (rounds < 200 && serial.CanRead(100)) {
      received += serial.RecvPacket(0);
      ++rounds;
    }
  });
  EXPECT_EQ(received, "hello\r\n");
  EXPECT_EQ(rounds, 1);
}

// A wait under way when the device goes ends then, whatever its time-out, as an unplugged
// adapter ends it.
TEST(DeviceLoss, AWaitUnderWayEndsWhenTheDeviceGoes) {
  struct Wait {
    const char* name;
    std::string sent;  // what comes before the loss; a part line ends no line receive
    std::function<std::string(TBlockSerial&)> wait;
  };
  const Wait waits[] = {
      {"CanRead(-1)", "", [](TBlockSerial& s) { return std::string(s.CanRead(-1) ? "yes" : ""); }},
      {"RecvPacket(-1)", "", [](TBlockSerial& s) { return s.RecvPacket(-1); }},
      {"RecvTerminated(-1, CRLF)", "part",
       [](TBlockSerial& s) { return s.RecvTerminated(-1, CRLF); }},
      {"RecvString(60000)", "part", [](TBlockSerial& s) { return s.RecvString(60000); }},
  };
  for (const Wait& wait : waits) {
    SCOPED_TRACE(wait.name);
    DeviceEnd pty;
    TBlockSerial serial;
    serial.Connect(pty.slavePath());
    ASSERT_EQ(serial.LastError(), sOK);
    pty.send(wait.sent);
    auto waiting = std::async(std::launch::async, [&] {
      const std::string got = wait.wait(serial);
      return std::pair(got, serial.LastError());
    });
    EXPECT_EQ(waiting.wait_for(150ms), std::future_status::timeout);
    pty.closeMaster();
    ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready) << "still waiting after the loss";
    EXPECT_EQ(waiting.get(), std::pair(std::string(), EIO));
    EXPECT_EQ(serial.LineBuffer(), wait.sent) << "the part line is kept";
  }
}

// The scripted device plays a driver that keeps what it had received when the device went:
// the engine hands that out first, then every call fails at once.
TEST(DeviceLoss, TheScriptedDeviceHandsOutWhatCameBeforeItsHangUp) {
  FakeBackend backend;
  auto device = backend.add("fake://gone");
  TBlockSerial serial;
  serial.Connect("fake://gone");
  ASSERT_EQ(serial.LastError(), sOK);
  device->pushInput("ab\r\ncd");
  device->hangUp();
  EXPECT_EQ(serial.WaitingData(), 6);
  EXPECT_EQ(serial.RecvString(5000), "ab");
  EXPECT_EQ(serial.LastError(), sOK);
  EXPECT_EQ(serial.RecvPacket(5000), "cd");
  EXPECT_EQ(serial.LastError(), sOK);
  expectEndsAtOnceWith(EIO, serial, [&] { EXPECT_EQ(serial.RecvPacket(-1), ""); });
  expectEndsAtOnceWith(EIO, serial, [&] { EXPECT_FALSE(serial.CanRead(-1)); });
  EXPECT_EQ(serial.WaitingData(), 0);
  EXPECT_EQ(serial.LastError(), EIO);
}

}  // namespace
}  // namespace quillet::test
