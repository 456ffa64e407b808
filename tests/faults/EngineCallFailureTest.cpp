// Every call of the operating-system layer failing once, at each place where the engine makes
// it. Where the engine records an OS failure, the last error is the OS's errno with its
// strerror text; where it does not examine the result, the operation ends as it would have
// without the failure. No failure may hang the engine, lose a received byte or leave it
// unusable.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/BlockSerial.h"
#include "tests/support/FakeDevice.h"

namespace quillet::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kPort = "fake://faulty";
// A real errno, not one the layer or the test double produces on its own.
constexpr int kFault = ENODEV;

using Event = std::pair<THookSerialReason, std::string>;

// The engine, its scripted device and the status events, for one row of the table.
struct Bench {
  explicit Bench(bool realTime) {
    if (!realTime)
      clock.emplace(1000);
    serial.SetOnStatus([this](TBlockSerial*, THookSerialReason reason, const std::string& value) {
      events.emplace_back(reason, value);
    });
  }

  void connect() {
    serial.Connect(kPort);
    ASSERT_EQ(serial.LastError(), sOK) << serial.LastErrorDesc();
    events.clear();
  }

  bool reported(THookSerialReason reason) const {
    for (const auto& [r, value] : events) {
      if (r == reason)
        return true;
    }
    return false;
  }

  std::optional<FakeClock> clock;
  FakeBackend backend;
  std::shared_ptr<FakeDevice> device = backend.add(kPort);
  std::vector<Event> events;
  TBlockSerial serial;
};

enum class Outcome {
  OsError,  // the injected errno and its text
  Ok,       // the result of that call is not examined: the operation ends with sOK
};

struct Row {
  const char* operation;
  Call call;
  bool connected;  // the port is open before the operation runs
  Outcome outcome;
  std::function<void(Bench&)> run;
  // What else must hold afterwards: the port's state, a result, no lost byte.
  std::function<void(Bench&)> check = [](Bench&) {};
};

void expectOutcome(const Bench& bench, Outcome outcome) {
  if (outcome == Outcome::OsError) {
    EXPECT_EQ(bench.serial.LastError(), kFault);
    EXPECT_EQ(bench.serial.LastErrorDesc(), std::strerror(kFault));
  } else {
    EXPECT_EQ(bench.serial.LastError(), sOK);
    EXPECT_EQ(bench.serial.LastErrorDesc(), "OK");
  }
}

void expectOpen(Bench& bench) {
  EXPECT_NE(bench.serial.Handle(), os::InvalidHandle);
  EXPECT_TRUE(bench.reported(HR_Connect));
  // Still usable: a send goes out.
  bench.serial.SendString("ok");
  EXPECT_EQ(bench.serial.LastError(), sOK);
  EXPECT_EQ(bench.device->takeWritten(), "ok");
}

void expectClosed(Bench& bench) {
  EXPECT_EQ(bench.serial.Handle(), os::InvalidHandle);
  EXPECT_TRUE(bench.device->closed());
  EXPECT_TRUE(bench.reported(HR_SerialClose));
}

// The bytes that were waiting are still there after the failure, first in line.
std::function<void(Bench&)> nothingLost(const std::string& expected) {
  return [expected](Bench& bench) {
    EXPECT_EQ(bench.serial.RecvPacket(0), expected);
    EXPECT_EQ(bench.serial.LastError(), sOK);
  };
}

std::function<void(Bench&)> lineRead(bool (TBlockSerial::*read)()) {
  return [read](Bench& bench) {
    bench.device->setModemStatus(os::MsCtsOn | os::MsDsrOn | os::MsRingOn | os::MsRlsdOn);
    EXPECT_FALSE((bench.serial.*read)()) << "a failed read shows the line off";
  };
}

const std::vector<Row>& rows() {
  static const std::vector<Row> kTable = {
      // Connect: only the open and the purge are examined.
      {"Connect", Call::Open, false, Outcome::OsError, [](Bench& b) { b.serial.Connect(kPort); },
       [](Bench& b) {
         EXPECT_EQ(b.serial.Handle(), os::InvalidHandle);
         EXPECT_FALSE(b.reported(HR_Connect));
       }},
      {"Connect", Call::SetCommMask, false, Outcome::Ok, [](Bench& b) { b.serial.Connect(kPort); },
       expectOpen},
      {"Connect", Call::SetupComm, false, Outcome::Ok, [](Bench& b) { b.serial.Connect(kPort); },
       expectOpen},
      {"Connect", Call::SetCommTimeouts, false, Outcome::Ok,
       [](Bench& b) { b.serial.Connect(kPort); }, expectOpen},
      {"Connect", Call::Escape, false, Outcome::Ok, [](Bench& b) { b.serial.Connect(kPort); },
       expectOpen},
      {"Connect", Call::PurgeComm, false, Outcome::OsError,
       [](Bench& b) { b.serial.Connect(kPort); }, expectOpen},

      // Config goes on to its last step whatever the first read of the settings gave.
      {"Config", Call::GetCommState, true, Outcome::Ok,
       [](Bench& b) { b.serial.Config(19200, 7, 'E', SB2, false, false); },
       [](Bench& b) { EXPECT_EQ(b.device->dcb().BaudRate, 19200u); }},
      {"Config", Call::SetCommState, true, Outcome::OsError,
       [](Bench& b) { b.serial.Config(19200, 7, 'E', SB2, false, false); },
       [](Bench& b) { EXPECT_EQ(b.device->dcb().BaudRate, 9600u) << "previous settings kept"; }},

      // CloseSocket always completes and ends with sOK.
      {"CloseSocket", Call::PurgeComm, true, Outcome::Ok, [](Bench& b) { b.serial.CloseSocket(); },
       expectClosed},
      {"CloseSocket", Call::Escape, true, Outcome::Ok, [](Bench& b) { b.serial.CloseSocket(); },
       expectClosed},
      {"CloseSocket", Call::Close, true, Outcome::Ok, [](Bench& b) { b.serial.CloseSocket(); },
       expectClosed},

      {"Purge", Call::PurgeComm, true, Outcome::OsError,
       [](Bench& b) {
         b.serial.SetLineBuffer("xyz");
         b.serial.Purge();
       },
       [](Bench& b) { EXPECT_EQ(b.serial.LineBuffer(), "") << "emptied even so"; }},
      {"Flush", Call::Flush, true, Outcome::OsError, [](Bench& b) { b.serial.Flush(); }},
      {"SetSizeRecvBuffer", Call::SetupComm, true, Outcome::Ok,
       [](Bench& b) { b.serial.SetSizeRecvBuffer(8192); }},
      {"SetSizeRecvBuffer", Call::SetCommState, true, Outcome::OsError,
       [](Bench& b) { b.serial.SetSizeRecvBuffer(8192); }},
      {"EnableRTSToggle", Call::SetCommState, true, Outcome::OsError,
       [](Bench& b) { b.serial.EnableRTSToggle(true); }},

      // The line reads.
      {"ModemStatus", Call::GetModemStatus, true, Outcome::OsError,
       [](Bench& b) {
         b.device->setModemStatus(os::MsCtsOn | os::MsDsrOn);
         EXPECT_EQ(b.serial.ModemStatus(), 0);
       }},
      {"GetDSR", Call::GetModemStatus, true, Outcome::OsError, lineRead(&TBlockSerial::GetDSR)},
      {"GetCTS", Call::GetModemStatus, true, Outcome::OsError, lineRead(&TBlockSerial::GetCTS)},
      {"GetRing", Call::GetModemStatus, true, Outcome::OsError, lineRead(&TBlockSerial::GetRing)},
      {"GetCarrier", Call::GetModemStatus, true, Outcome::OsError,
       lineRead(&TBlockSerial::GetCarrier)},

      // SetBreak examines the end of the break only.
      {"SetBreak", Call::SetBreak, true, Outcome::Ok, [](Bench& b) { b.serial.SetBreak(10); },
       [](Bench& b) { EXPECT_FALSE(b.device->breakOn()); }},
      {"SetBreak", Call::ClearBreak, true, Outcome::OsError,
       [](Bench& b) { b.serial.SetBreak(10); }},

      // Queue counts.
      {"WaitingData", Call::ClearCommError, true, Outcome::OsError,
       [](Bench& b) {
         b.device->pushInput("abc");
         EXPECT_EQ(b.serial.WaitingData(), 0);
       },
       nothingLost("abc")},
      {"WaitingDataEx", Call::ClearCommError, true, Outcome::OsError,
       [](Bench& b) {
         b.device->pushInput("abc");
         EXPECT_EQ(b.serial.WaitingDataEx(), 0);
       },
       nothingLost("abc")},
      {"SendingData", Call::ClearCommError, true, Outcome::OsError,
       [](Bench& b) { EXPECT_EQ(b.serial.SendingData(), 0); }},
      // A failed query says nothing about the queue, so it is no empty queue either.
      {"CanWrite", Call::ClearCommError, true, Outcome::OsError,
       [](Bench& b) { EXPECT_FALSE(b.serial.CanWrite(0)); },
       [](Bench& b) { EXPECT_FALSE(b.reported(HR_CanWrite)); }},

      // Readiness waits: a failed event wait records no error.
      {"CanRead", Call::SetCommMask, true, Outcome::Ok,
       [](Bench& b) { EXPECT_FALSE(b.serial.CanRead(50)); },
       [](Bench& b) { EXPECT_EQ(b.device->commMask(), 0u); }},
      {"CanRead", Call::WaitCommEvent, true, Outcome::Ok,
       [](Bench& b) { EXPECT_FALSE(b.serial.CanRead(50)); },
       [](Bench& b) { EXPECT_EQ(b.device->commMask(), 0u); }},
      // A wait that fails tells nothing about the queue: the count after it does, and its
      // failure is the outcome.
      {"CanRead", Call::ClearCommError, true, Outcome::OsError,
       [](Bench& b) {
         b.device->failNext(Call::WaitCommEvent, kFault);
         EXPECT_FALSE(b.serial.CanRead(50));
       },
       [](Bench& b) { EXPECT_FALSE(b.reported(HR_CanRead)); }},
      {"CanReadEx", Call::WaitCommEvent, true, Outcome::Ok,
       [](Bench& b) { EXPECT_FALSE(b.serial.CanReadEx(50)); }},

      // Sending.
      {"SendString", Call::Write, true, Outcome::OsError,
       [](Bench& b) { b.serial.SendString("data"); },
       [](Bench& b) {
         EXPECT_EQ(b.device->written(), "");
         EXPECT_EQ(b.events.back(), Event(HR_WriteCount, "0"));
       }},
      {"SendString", Call::ClearCommError, true, Outcome::Ok,
       [](Bench& b) { b.serial.SendString("data"); },
       [](Bench& b) { EXPECT_EQ(b.device->written(), "data"); }},

      // Receiving.
      {"RecvBuffer", Call::Read, true, Outcome::OsError,
       [](Bench& b) {
         b.device->pushInput("abc");
         char buffer[3] = {};
         EXPECT_EQ(b.serial.RecvBuffer(buffer, 3), 0);
       },
       nothingLost("abc")},
      {"RecvBuffer", Call::ClearCommError, true, Outcome::Ok,
       [](Bench& b) {
         b.device->pushInput("abc");
         std::string buffer(3, '\0');
         EXPECT_EQ(b.serial.RecvBuffer(buffer.data(), 3), 3);
         EXPECT_EQ(buffer, "abc");
       }},
      {"RecvPacket", Call::Read, true, Outcome::OsError,
       [](Bench& b) {
         b.device->pushInput("abc");
         EXPECT_EQ(b.serial.RecvPacket(0), "");
       },
       nothingLost("abc")},
      {"RecvPacket", Call::ClearCommError, true, Outcome::Ok,
       [](Bench& b) {
         b.device->pushInput("abc");
         EXPECT_EQ(b.serial.RecvPacket(0), "abc");
       }},
      {"RecvString", Call::Read, true, Outcome::OsError,
       [](Bench& b) {
         b.device->pushInput("line\r\n");
         EXPECT_EQ(b.serial.RecvString(0), "");
       },
       [](Bench& b) { EXPECT_EQ(b.serial.RecvString(0), "line"); }},
  };
  return kTable;
}

std::string callName(Call call) {
  static const char* const kNames[] = {
      "open",          "close",        "setupComm",      "setCommTimeouts",
      "getCommState",  "setCommState", "purge",          "flush",
      "read",          "write",        "clearCommError", "setCommMask",
      "waitCommEvent", "modemStatus",  "escape",         "setBreak",
      "clearBreak",
  };
  return kNames[static_cast<int>(call)];
}

// The device logs a call before it fails it (all but the open, whose failure leaves no session
// to log in), so a logged call of that kind is the one that took the failure.
bool made(const Bench& bench, Call call) {
  const std::string word = callName(call);
  for (const std::string& line : bench.device->calls()) {
    if (line == word || line.starts_with(word + " "))
      return true;
  }
  return false;
}

TEST(EngineCallFailure, EachFailingCallGivesTheOutcomeOfItsPlace) {
  for (const Row& row : rows()) {
    SCOPED_TRACE(std::string(row.operation) + " with a failing " + callName(row.call));
    Bench bench(false);
    if (row.connected)
      bench.connect();
    bench.device->clearCalls();
    bench.device->failNext(row.call, kFault);
    row.run(bench);
    if (row.call != Call::Open) {
      EXPECT_TRUE(made(bench, row.call)) << "the operation never made the failing call";
    }
    expectOutcome(bench, row.outcome);
    row.check(bench);
  }
}

// CanWrite waits for an event only while output is queued, that is while another thread's
// write is held pending; that wait failing in either of its calls ends it at once, false and
// with no error, and the held write still completes once it is let go.
TEST(EngineCallFailure, CanWriteWithAFailingEventWaitEndsFalseWhileTheWriteGoesOn) {
  for (Call call : {Call::SetCommMask, Call::WaitCommEvent}) {
    SCOPED_TRACE(callName(call));
    Bench bench(true);
    bench.connect();
    bench.device->holdWrites(true);
    std::thread sender([&] { bench.serial.SendString("held"); });
    while (bench.device->pendingWrite() == 0)
      std::this_thread::sleep_for(1ms);
    bench.device->failNext(call, kFault);
    EXPECT_FALSE(bench.serial.CanWrite(20));
    EXPECT_EQ(bench.serial.LastError(), sOK);
    EXPECT_EQ(bench.device->commMask(), 0u);
    bench.device->holdWrites(false);
    sender.join();
    EXPECT_EQ(bench.serial.LastError(), sOK);
    EXPECT_EQ(bench.device->written(), "held");
  }
}

}  // namespace
}  // namespace quillet::test
