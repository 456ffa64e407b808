/*
 * Follows a port through its life on a scripted device: open, configure, resize, purge, flush and
 * close, with a failure injected at many of the steps. The device object outlives a close, so
 * tests can inspect what the engine left on it and open it again. Outcomes are read from LastError
 * or, after SetRaiseExcept(true), from the exception, and the status events show what a listener
 * was told. Config is checked from both sides: the block the driver ends up with, and the
 * differences the engine finds when it reads that block back.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <stdexcept>

#include "engine/os/Comm_p.h"
#include "engine/os/Device_p.h"
#include "engine/os/Host_p.h"
#include "tests/engine/EngineFixture.h"

namespace quillet::test {
namespace {

class Opening : public EngineFixture {};

TEST_F(Opening, ConnectPreparesThePort) {
  // Both the look-ahead buffer and the driver's queue are filled beforehand, so that the open has
  // something to clear.
  serial.SetLineBuffer("stale");
  device->pushInput("before the open");
  serial.Connect(kPort);
  EXPECT_EQ(device->commMask(), 0u);
  EXPECT_EQ(device->inQueueSize(), 4096u);
  const os::CommTimeouts timeouts = device->timeouts();
  EXPECT_EQ(timeouts.ReadIntervalTimeout, 65535u);
  EXPECT_EQ(timeouts.ReadTotalTimeoutMultiplier, 0u);
  EXPECT_EQ(timeouts.ReadTotalTimeoutConstant, 0u);
  EXPECT_EQ(timeouts.WriteTotalTimeoutMultiplier, 0u);
  EXPECT_EQ(timeouts.WriteTotalTimeoutConstant, 0u);
  EXPECT_NE(serial.Handle(), os::InvalidHandle);
  EXPECT_EQ(serial.LastError(), sOK);
  EXPECT_TRUE(serial.active());
  EXPECT_TRUE(device->rts());
  EXPECT_TRUE(device->dtr());
  EXPECT_EQ(serial.LineBuffer(), "");
  EXPECT_EQ(takeEvents(), (Events{{HR_Connect, kPort}}));
  EXPECT_EQ(serial.WaitingData(), 0) << "what came before the open is purged";
}

// The refusal comes before any driver call or event, and the open port stays usable. connect()
// leaves both logs empty, so whatever is found in them would come from the second Connect.
TEST_F(Opening, ASecondConnectIsRefusedWithoutTouchingThePort) {
  connect();
  serial.Connect(kPort);
  EXPECT_EQ(serial.LastError(), ErrAlreadyInUse);
  EXPECT_EQ(serial.LastErrorDesc(), "Instance already in use");
  serial.SetRaiseExcept(true);
  EXPECT_THROW(serial.Connect(kPort), EBrindleError);
  EXPECT_TRUE(device->calls().empty());
  EXPECT_TRUE(takeEvents().empty());
  EXPECT_TRUE(serial.active());
}

TEST_F(Opening, AFailedControlLineTestClosesThePortAfterReportingTheConnect) {
  serial.SetTestDSR(true);
  serial.Connect(kPort);
  EXPECT_EQ(serial.LastError(), ErrNoDeviceAnswer);
  EXPECT_EQ(serial.Handle(), os::InvalidHandle);
  EXPECT_EQ(serial.comNr(), PortIsClosed);
  EXPECT_FALSE(serial.active());
  EXPECT_TRUE(device->closed());
  // The connect event goes out before the failed test closes the port, and this close adds no
  // HR_SerialClose. A listener that saw HR_Connect cannot conclude that the port is still open.
  EXPECT_EQ(takeEvents(), (Events{{HR_Connect, kPort}}));
}

// With exceptions on, the failed test throws before the connect event is sent, so a listener hears
// nothing, unlike in the test above.
TEST_F(Opening, FailedControlLineTestThrowsBeforeTheEventWhenAsked) {
  serial.SetTestCTS(true);
  serial.SetRaiseExcept(true);
  EXPECT_THROW(serial.Connect(kPort), EBrindleError);
  EXPECT_EQ(serial.LastError(), ErrNoDeviceAnswer);
  EXPECT_TRUE(device->closed());
  EXPECT_TRUE(takeEvents().empty());
}

// Whatever throws after the open leaves the port closed and free for the next open.
TEST_F(Opening, AConnectThatThrowsLeavesNoPortOpen) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
  };
  const std::vector<Case> cases{
      {"control-line read fails",
       [&] {
         serial.SetTestDSR(true);
         device->failNext(Call::GetModemStatus, EIO);
       }},
      {"purge fails", [&] { device->failNext(Call::PurgeComm, EIO); }},
      {"status hook throws",
       [&] {
         serial.SetOnStatus([](TBlockSerial*, THookSerialReason reason, const std::string&) {
           // Throws for the connect only, so that other status reports pass through the hook
           // undisturbed.
           if (reason == HR_Connect)
             throw std::runtime_error("hook");
         });
       }},
  };
  // All cases share one engine object and one device, so each has to leave both fit for the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    serial.SetRaiseExcept(true);
    c.arrange();
    // The hook throws std::runtime_error, not the engine's own type, so the kind of exception is
    // left open.
    EXPECT_ANY_THROW(serial.Connect(kPort));
    EXPECT_TRUE(device->closed());
    EXPECT_EQ(serial.Handle(), os::InvalidHandle);
    EXPECT_FALSE(serial.active());
    EXPECT_EQ(serial.comNr(), PortIsClosed);

    // The hook and the DSR requirement stay set on the object and would spoil the second open,
    // while the injected failures are already spent. Exceptions are still on, so a failing reopen
    // would end the test.
    serial.SetOnStatus(nullptr);
    serial.SetTestDSR(false);
    serial.Connect(kPort);
    EXPECT_EQ(serial.LastError(), sOK) << serial.LastErrorDesc();
    EXPECT_TRUE(serial.active());
    serial.CloseSocket();
  }
}

TEST_F(Opening, FailedOpenKeepsTheOsReason) {
  for (int error : {EBUSY, EACCES, ENOTTY}) {
    backend.failOpen(kPort, error);
    serial.Connect(kPort);
    EXPECT_EQ(serial.LastError(), error);
    EXPECT_EQ(serial.LastErrorDesc(), os::formatMessage(error));
    EXPECT_EQ(serial.Handle(), os::InvalidHandle);
    EXPECT_FALSE(serial.active());
  }
  serial.Connect("fake://missing");
  EXPECT_EQ(serial.LastError(), ENOENT);
  // The name that was tried is kept even though nothing was opened.
  EXPECT_EQ(serial.Device(), "fake://missing");
  // None of the four failed opens sent an event: a connect is reported only once the device is
  // open.
  EXPECT_TRUE(takeEvents().empty());
  serial.SetRaiseExcept(true);
  EXPECT_THROW(serial.Connect("fake://missing"), EBrindleError);
}

// Takes every name, records it and refuses to open it.
class NameRecorder {
 public:
  NameRecorder() {
    os::registerBackend("", [this](const std::string& name) -> std::shared_ptr<os::Device> {
      opened = name;
      // The null pointer says that the open failed and the last error says why; Connect passes
      // this code on as its own.
      os::setLastError(ENOENT);
      return nullptr;
    });
  }
  // The registered function holds this object's address, so it has to be gone before the object
  // is.
  ~NameRecorder() { os::unregisterBackend(""); }
  std::string opened;
};

TEST(DeviceNames, NumberedNamesBecomeTheComForm) {
  struct Case {
    std::string given, opened;
    // Counted from zero, one below the number in the COM name: "com12" gives 11, and "/dev/ttyS12"
    // gives 12 and opens COM13. It is -1 for a name taken as it stands, and -2 for a ttyS name
    // with no usable number.
    int comNr;
  };
  // Letter case does not matter. The ttyS rows without digits or with too many give -2, and -2 + 1
  // makes the name COM-1. A COM number of the same excessive length is left as typed, as are COM0
  // and names with anything but digits after the prefix.
  const std::vector<Case> table{
      {"COM1", "\\\\.\\COM1", 0},
      {"com12", "\\\\.\\COM12", 11},
      {"/dev/ttyS0", "\\\\.\\COM1", 0},
      {"/dev/ttyS", "\\\\.\\COM-1", -2},
      {"\\\\.\\COM3", "\\\\.\\COM3", -1},
      {"COM", "COM", -1},
      {"COM0", "COM0", -1},
      {"COMX", "COMX", -1},
      {"COM99999999999", "COM99999999999", -1},
      {"/dev/ttyUSB0", "/dev/ttyUSB0", -1},
      {"/dev/ttyS12", "\\\\.\\COM13", 12},
      {"/dev/ttys1", "\\\\.\\COM2", 1},
      {"/dev/ttySTM0", "/dev/ttySTM0", -1},
      {"/dev/ttySAC1", "/dev/ttySAC1", -1},
      {"/dev/ttySC0", "/dev/ttySC0", -1},
      {"/dev/ttyS1x", "/dev/ttyS1x", -1},
      {"/dev/ttyS-1", "/dev/ttyS-1", -1},
      {"/dev/ttyS99999999999", "\\\\.\\COM-1", -2},
  };
  NameRecorder recorder;
  for (const auto& c : table) {
    // A new object for each row, so that no number or name is left over from the row before.
    ProbeSerial serial;
    serial.GetComNr(c.given);
    EXPECT_EQ(serial.comNr(), c.comNr) << c.given;
    serial.Connect(c.given);
    EXPECT_EQ(recorder.opened, c.opened) << c.given;
    EXPECT_EQ(serial.Device(), c.opened) << c.given;
    EXPECT_EQ(serial.LastError(), ENOENT) << c.given;
  }
}

TEST_F(Opening, CloseOfTheDeviceDropsItsLines) {
  connect();
  serial.SetLineBuffer("left");
  serial.CloseSocket();
  EXPECT_TRUE(device->closed());
  EXPECT_FALSE(device->rts());
  EXPECT_FALSE(device->dtr());
  EXPECT_EQ(serial.Handle(), os::InvalidHandle);
  EXPECT_FALSE(serial.active());
  EXPECT_EQ(serial.LineBuffer(), "");
  EXPECT_EQ(serial.LastError(), sOK);
  EXPECT_EQ(takeEvents(), (Events{{HR_SerialClose, kPort}}));

  serial.CloseSocket();  // already closed: only the fields and the event
  EXPECT_EQ(takeEvents(), (Events{{HR_SerialClose, kPort}}));
  // All four calls belong to the first close; the second one added none.
  EXPECT_EQ(device->calls().size(), 4u);
  serial.Connect(kPort);  // and it opens again
  EXPECT_EQ(serial.LastError(), sOK);
}

// The exception reaches the caller only with the port fully closed: lines dropped, handle invalid,
// event sent. The purge's EIO is still the last error, so the later steps do not overwrite it.
TEST_F(Opening, CloseCompletesWhenItsPurgeThrows) {
  connect();
  serial.SetRaiseExcept(true);
  device->failNext(Call::PurgeComm, EIO);
  EXPECT_THROW(serial.CloseSocket(), EBrindleError);
  EXPECT_TRUE(device->closed());
  EXPECT_FALSE(device->rts());
  EXPECT_FALSE(device->dtr());
  EXPECT_EQ(serial.Handle(), os::InvalidHandle);
  EXPECT_FALSE(serial.active());
  EXPECT_EQ(serial.LastError(), EIO);
  EXPECT_EQ(takeEvents(), (Events{{HR_SerialClose, kPort}}));
}

TEST_F(Opening, ConfigFlagsFollowTheLineSettings) {
  struct Case {
    bool softflow, hardflow;
    std::uint32_t flags;  // without parity; any parity adds dcb_ParityCheck
  };
  const std::uint32_t dtr = dcb_Binary | dcb_DtrControlEnable;
  const std::uint32_t soft = dcb_OutX | dcb_InX;
  // Handshake takes the place of the RTS enable value in the same field, which is why the rows
  // with hardware flow leave dcb_RtsControlEnable out.
  const std::uint32_t hard = dcb_OutxCtsFlow | dcb_RtsControlHandshake;
  const std::vector<Case> table{{false, false, dtr | dcb_RtsControlEnable},
                                {true, false, dtr | dcb_RtsControlEnable | soft},
                                {false, true, dtr | hard},
                                {true, true, dtr | hard | soft}};
  connect();
  for (const auto& c : table) {
    serial.Config(9600, 8, 'N', SB1, c.softflow, c.hardflow);
    EXPECT_EQ(device->dcb().Flags, c.flags) << c.softflow << c.hardflow;
    // The four parities add the same flag. The next row starts with 'N' again and expects it gone,
    // so the flag does not stick.
    for (char parity : {'O', 'E', 'M', 'S'}) {
      serial.Config(9600, 7, parity, SB1, c.softflow, c.hardflow);
      EXPECT_EQ(device->dcb().Flags, c.flags | dcb_ParityCheck)
          << c.softflow << c.hardflow << parity;
    }
  }
}

TEST_F(Opening, ConfigFillsTheControlBlock) {
  // The driver's own block is changed before the open, to show which of its fields survive Config
  // and which are replaced.
  os::Dcb driver = device->dcb();
  driver.Flags = 0xFFFFFFFF;  // every bit the engine does not set is dropped
  driver.EofChar = 26;
  driver.ErrorChar = 7;
  device->setDcb(driver);
  connect();
  serial.Config(9600, 8, 'N', SB1, false, false);
  os::Dcb applied = device->dcb();
  EXPECT_EQ(applied.DCBlength, 28u);
  EXPECT_EQ(applied.BaudRate, 9600u);
  EXPECT_EQ(applied.ByteSize, 8);
  EXPECT_EQ(applied.Parity, 0);
  EXPECT_EQ(applied.StopBits, 0);
  EXPECT_EQ(applied.Flags, dcb_Binary | dcb_DtrControlEnable | dcb_RtsControlEnable);
  // Both limits are a quarter of the receive queue: 4096 / 4 is 1024.
  EXPECT_EQ(applied.XonLim, 1024);
  EXPECT_EQ(applied.XoffLim, 1024);
  EXPECT_EQ(applied.XonChar, 17);
  EXPECT_EQ(applied.XoffChar, 19);
  // These two are still the driver's values: Config starts from the block it reads and leaves
  // alone the fields it has no setting for. The flags are the exception and are built anew.
  EXPECT_EQ(applied.EofChar, 26);
  EXPECT_EQ(applied.ErrorChar, 7);
  EXPECT_EQ(serial.LastError(), sOK);
}

TEST_F(Opening, ParityLetters) {
  connect();
  const std::vector<std::pair<char, std::uint8_t>> letters{{'n', 0}, {'o', 1}, {'e', 2}, {'m', 3},
                                                           {'s', 4}, {'N', 0}, {'S', 4}};
  for (const auto& [letter, code] : letters) {
    serial.Config(19200, 8, letter, SB2, false, false);
    EXPECT_EQ(device->dcb().Parity, code) << letter;
  }
  // Sets the driver to no parity and then to mark parity, 3, before the unknown letter. The parity
  // check flag has to follow the value that stays, not the letter.
  for (std::uint8_t driverParity : {std::uint8_t{0}, std::uint8_t{3}}) {
    serial.Config(19200, 8, driverParity ? 'M' : 'N', SB1, false, false);
    serial.Config(19200, 8, 'X', SB1, false, false);  // unknown: the driver's value stays
    EXPECT_EQ(device->dcb().Parity, driverParity);
    EXPECT_EQ(device->dcb().Flags & dcb_ParityCheck, driverParity ? dcb_ParityCheck : 0u);
  }
}

TEST_F(Opening, ConfigThatTheLineCannotCarryKeepsThePreviousSettings) {
  connect();
  // Even parity and 8 bits are the baseline, so a refused block that was applied in part would
  // show up in one of the two fields compared below.
  serial.Config(115200, 8, 'E', SB1, false, false);
  os::Dcb before = device->dcb();
  // Nine data bits, one and a half stop bits with 8 data bits, and two stop bits with 5 data bits
  // are each refused at the same valid rate.
  for (auto [bits, stop] : {std::pair{9, SB1}, {8, SB1andHalf}, {5, SB2}}) {
    serial.Config(115200, bits, 'N', stop, false, false);
    EXPECT_EQ(serial.LastError(), EINVAL);
    EXPECT_EQ(serial.LastErrorDesc(), os::formatMessage(EINVAL));
    EXPECT_EQ(device->dcb().ByteSize, before.ByteSize);
    EXPECT_EQ(device->dcb().Parity, before.Parity);
    EXPECT_TRUE(serial.active());
  }
  // A rate of zero is refused with the same code as an impossible frame.
  serial.Config(0, 8, 'N', SB1, false, false);
  EXPECT_EQ(serial.LastError(), EINVAL);
}

// Only the first read fails. Config goes on without the driver's block, and since setting and
// reading back then succeed, the early EIO is not what the caller sees.
TEST_F(Opening, ConfigGoesOnAfterAFailedRead) {
  connect();
  device->failNext(Call::GetCommState, EIO);
  serial.Config(4800, 7, 'O', SB1, false, false);
  EXPECT_EQ(serial.LastError(), sOK);
  EXPECT_EQ(device->dcb().BaudRate, 4800u);
  EXPECT_EQ(device->dcb().Flags,
            dcb_Binary | dcb_ParityCheck | dcb_DtrControlEnable | dcb_RtsControlEnable);
}

// A driver that takes a block and keeps other settings is found out by reading the line back:
// the outcome names each setting that differs, asked and kept, and the port stays open.
TEST_F(Opening, SettingsTheLineDidNotKeepAreNamedAskedAndKept) {
  struct Case {
    const char* what;
    // Alters the block as the driver takes it, so that a call which succeeds still leaves other
    // settings in place.
    std::function<void(os::Dcb&)> driver;
    int baud, bits;
    char parity;
    int stop;
    bool softflow, hardflow;
    std::string kept;  // what the outcome names after "Setting not taken by the line: "
  };
  const auto slowUart = [](os::Dcb& d) {
    if (d.BaudRate > 115200)
      d.BaudRate = 115200;
  };
  const auto eightBitsOnly = [](os::Dcb& d) { d.ByteSize = 8, d.Parity = 0; };
  const auto noFlowControl = [](os::Dcb& d) {
    d.Flags &= ~(dcb_OutX | dcb_InX | dcb_OutxCtsFlow | dcb_RtsControlMask);
  };
  // Only real differences are named. The frame row also asks for two stop bits, but that driver
  // changes just the size and the parity, so the stop bits are not mentioned. Several differences
  // are joined with a semicolon.
  const std::vector<Case> table{
      {"a rate beyond the UART", slowUart, 230400, 8, 'N', SB1, false, false,
       "230400 baud asked, 115200 kept"},
      {"a frame the line cannot carry", eightBitsOnly, 9600, 7, 'E', SB2, false, false,
       "7 data bits asked, 8 kept; even parity asked, none kept"},
      {"one stop bit only", [](os::Dcb& d) { d.StopBits = SB1; }, 9600, 8, 'N', SB2, false, false,
       "2 stop bits asked, 1 kept"},
      {"no flow control", noFlowControl, 9600, 8, 'N', SB1, true, true,
       "software flow control on asked, off kept; hardware flow control on asked, off kept"},
      {"output flow only", [](os::Dcb& d) { d.Flags &= ~dcb_InX; }, 9600, 8, 'N', SB1, true, false,
       "software flow control on asked, on for output only kept"},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.what);
    device->keepOtherSettings(c.driver);
    connect();
    serial.Config(c.baud, c.bits, c.parity, c.stop, c.softflow, c.hardflow);
    EXPECT_EQ(serial.LastError(), ErrSettingNotTaken);
    EXPECT_EQ(serial.LastErrorDesc(), "Setting not taken by the line: " + c.kept);
    EXPECT_TRUE(serial.active());
    // The engine's own block still holds the rate asked for; the rate kept appears only in the
    // error text.
    EXPECT_EQ(serial.dcb().BaudRate, static_cast<std::uint32_t>(c.baud)) << "the block asked";
    // The same settings on a driver that keeps them must succeed, which also shows that the
    // earlier error is cleared.
    device->keepOtherSettings(nullptr);
    serial.Config(c.baud, c.bits, c.parity, c.stop, c.softflow, c.hardflow);
    EXPECT_EQ(serial.LastError(), sOK) << "a line that takes them all: " << serial.LastErrorDesc();
    serial.CloseSocket();
  }
}

// A read-back that names no parity at all says nothing of the line: it is not taken for one that
// kept another parity.
TEST_F(Opening, AReadBackThatNamesNoSettingIsNoDifference) {
  // The parity codes run from 0 to 4, so 202 names none of them. Odd parity, 1, was asked for and
  // is not reported as changed.
  device->keepOtherSettings([](os::Dcb& d) { d.Parity = 202; });
  connect();
  serial.Config(115200, 8, 'O', SB1, false, true);
  EXPECT_EQ(serial.LastError(), sOK) << serial.LastErrorDesc();
}

TEST_F(Opening, ASettingNotTakenRaisesWithTheSettingsNamed) {
  device->keepOtherSettings([](os::Dcb& d) { d.BaudRate = 9600; });
  connect();
  serial.SetRaiseExcept(true);
  try {
    serial.Config(19200, 8, 'N', SB1, false, false);
    ADD_FAILURE() << "no exception";
  } catch (const EBrindleError& error) {
    const std::string text = "Setting not taken by the line: 19200 baud asked, 9600 kept";
    EXPECT_EQ(error.ErrorCode, ErrSettingNotTaken);
    // ErrorMessage holds the bare text, while what() puts the code in front of it.
    EXPECT_EQ(error.ErrorMessage, text);
    EXPECT_STREQ(error.what(), ("Communication error 10100: " + text).c_str());
  }
  EXPECT_TRUE(serial.active());
  // The code alone gets its own text back.
  serial.SetRaiseExcept(false);
  // Setting the code by hand gives the general text, without the rates of the failure before it.
  serial.SetBrindleError(ErrSettingNotTaken);
  EXPECT_EQ(serial.LastErrorDesc(), "Setting not taken by the line");
}

// The line's settings cannot be told when they cannot be read back: that is no success either.
TEST_F(Opening, AFailedReadBackGivesTheOsCode) {
  connect();
  // The first read fails too, but Config passes over that one; it is the read-back that decides
  // the outcome.
  device->failAlways(Call::GetCommState, EIO);
  serial.Config(9600, 8, 'N', SB1, false, false);
  EXPECT_EQ(serial.LastError(), EIO);
  // The block did go out between the two reads, so EIO here does not mean that the line kept its
  // old settings.
  EXPECT_EQ(takeCalls(),
            (std::vector<std::string>{"getCommState", "setCommState", "getCommState"}));
}

TEST_F(Opening, StateCallsOnAClosedPortFailWithTheOsCode) {
  serial.Config(9600, 8, 'N', SB1, false, false);
  EXPECT_EQ(serial.LastError(), os::host::ErrorBadHandle);
  serial.SetRaiseExcept(true);
  EXPECT_THROW(serial.GetCommState(), EBrindleError);
  EXPECT_THROW(serial.SetCommState(), EBrindleError);
}

TEST_F(Opening, ReceiveQueueSizeSetsTheFlowLimits) {
  connect();
  // The limits are a quarter of the size with the remainder dropped: 8192 gives 2048, and 4097
  // gives 1024.
  for (auto [size, limit] : {std::pair{8192, 2048}, {4097, 1024}}) {
    serial.SetSizeRecvBuffer(size);
    EXPECT_EQ(device->inQueueSize(), static_cast<std::uint32_t>(size));
    EXPECT_EQ(device->dcb().XonLim, limit);
    EXPECT_EQ(device->dcb().XoffLim, limit);
    EXPECT_EQ(serial.recvBuffer(), size);
  }
  serial.SetSizeRecvBuffer(8192);
  // Config fills in the limits again and must take them from the size in force, not from the
  // default, which would give 1024.
  serial.Config(9600, 8, 'N', SB1, false, false);
  EXPECT_EQ(device->dcb().XonLim, 2048);
  serial.CloseSocket();
  device->clearCalls();
  serial.Connect(kPort);
  // The reopened port asks the driver for the size again.
  EXPECT_THAT(device->calls(), testing::Contains("setupComm 8192 0"));
}

// The new size is stored only after the state calls have gone through, so a throw leaves the old
// 4096 in place.
TEST_F(Opening, ReceiveQueueSizeStaysWhenTheStateCallsThrow) {
  connect();
  serial.SetRaiseExcept(true);
  device->failNext(Call::SetCommState, EIO);
  EXPECT_THROW(serial.SetSizeRecvBuffer(8192), EBrindleError);
  EXPECT_EQ(serial.recvBuffer(), 4096);
}

TEST_F(Opening, PurgeEmptiesTheLookAheadEvenWhenItFails) {
  connect();
  serial.SetLineBuffer("abc");
  device->pushInput("queued");
  serial.Purge();
  EXPECT_EQ(serial.LineBuffer(), "");
  EXPECT_EQ(serial.LastError(), sOK);
  EXPECT_EQ(serial.WaitingData(), 0);
  serial.SetLineBuffer("abc");
  // The look-ahead buffer is emptied whatever the driver answers, so old bytes cannot turn up in a
  // later read.
  device->failNext(Call::PurgeComm, EIO);
  serial.Purge();
  EXPECT_EQ(serial.LineBuffer(), "");
  EXPECT_EQ(serial.LastError(), EIO);
}

TEST_F(Opening, FlushIsBoundedByTheDeadlockTimeout) {
  clock.emplace(1000);
  connect();
  serial.Flush();
  EXPECT_EQ(serial.LastError(), sOK);

  // A held write keeps output pending, so that the flush has something to wait for.
  device->holdWrites(true);
  std::uint32_t count = 0;
  os::Overlapped record{};
  // Goes straight to the os layer, past the engine's own send, which would wait for the held write
  // itself.
  os::writeFile(serial.Handle(), "x", 1, count, record);
  serial.SetDeadlockTimeout(500);
  serial.Flush();
  EXPECT_EQ(serial.LastError(), ErrTimeout);
  // The clock started at 1000 and the timeout is 500, so the flush gave up at exactly 1500.
  EXPECT_EQ(clock->now(), 1500u);
  EXPECT_EQ(device->calls().back(), "flush 500");

  // The driver's own failure keeps its code and is not turned into ErrTimeout, although the write
  // is still held.
  device->failNext(Call::Flush, EIO);
  serial.Flush();
  EXPECT_EQ(serial.LastError(), EIO);
  serial.SetRaiseExcept(true);
  EXPECT_THROW(serial.Flush(), EBrindleError);
}

// Both answers are fixed and need no open port: the address is 0 and the transmitter counts as
// empty.
TEST_F(Opening, PortAddressQueriesOnTheNtFamily) {
  EXPECT_EQ(serial.GetPortAddr(), 0);
  EXPECT_TRUE(serial.ReadTxEmpty(0x3F8));
}

}  // namespace
}  // namespace quillet::test
