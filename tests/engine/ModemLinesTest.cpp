/*
 * Runs the engine's modem-line code against a scripted device: reading the input lines, driving
 * DTR and RTS, checking required lines, counting and decoding line errors, and sending breaks. A
 * test opens the port with connect(), sets what the driver reports or which call fails, then
 * compares the result with LastError and the device's call log. connect() leaves that log empty,
 * so the counts hold only what the test itself caused. Line reads record a failure and can throw,
 * while the DTR, RTS and break commands do not throw.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "engine/os/Host_p.h"
#include "tests/engine/EngineFixture.h"

namespace quillet::test {
namespace {

using Calls = std::vector<std::string>;

class ModemLines : public EngineFixture {};

TEST_F(ModemLines, EachLineReadsItsOwnBitFresh) {
  connect();
  struct Case {
    std::uint32_t status;
    bool dsr, cts, ring, carrier;
  };
  const std::vector<Case> table{
      {0, false, false, false, false},           {os::MsDsrOn, true, false, false, false},
      {os::MsCtsOn, false, true, false, false},  {os::MsRingOn, false, false, true, false},
      {os::MsRlsdOn, false, false, false, true}, {0xF0, true, true, true, true},
  };
  for (const auto& c : table) {
    device->setModemStatus(c.status);
    EXPECT_EQ(serial.ModemStatus(), static_cast<int>(c.status));
    EXPECT_EQ(serial.GetDSR(), c.dsr) << c.status;
    EXPECT_EQ(serial.GetCTS(), c.cts) << c.status;
    EXPECT_EQ(serial.GetRing(), c.ring) << c.status;
    EXPECT_EQ(serial.GetCarrier(), c.carrier) << c.status;
  }
  // Five reads for each of the six rows make 30 driver calls: no getter answers from a word that
  // an earlier one fetched.
  EXPECT_EQ(device->calls().size(), 5 * table.size());
}

// Without exceptions a failed read clears the stored word, so the DSR bit from the earlier good
// read cannot pass for a fresh one.
TEST_F(ModemLines, ReadingALineThatFailsGivesFalseWithTheOsCode) {
  connect();
  device->setModemStatus(os::MsDsrOn);
  EXPECT_TRUE(serial.GetDSR());
  device->failAlways(Call::GetModemStatus, ENOTTY);
  EXPECT_FALSE(serial.GetDSR());
  EXPECT_EQ(serial.LastError(), ENOTTY);
  EXPECT_EQ(serial.modemWord(), 0);

  // Error 0 lifts the standing failure. The good read then puts MsDsrOn back in the word, which
  // the throwing read below has to leave alone.
  device->failAlways(Call::GetModemStatus, 0);
  EXPECT_TRUE(serial.GetDSR());
  device->failNext(Call::GetModemStatus, EIO);
  serial.SetRaiseExcept(true);
  EXPECT_THROW(serial.GetDSR(), EBrindleError);
  EXPECT_EQ(serial.modemWord(), os::MsDsrOn);  // an exception leaves the last word
}

TEST(ModemLinesClosed, OnAClosedPortReadsFailWhileCommandsAreSilent) {
  ProbeSerial serial;
  EXPECT_FALSE(serial.GetCTS());
  EXPECT_EQ(serial.LastError(), os::host::ErrorBadHandle);
  // A code that is neither success nor a bad handle is planted first, so a command that recorded
  // any outcome of its own would overwrite it.
  serial.SetBrindleError(ErrTimeout);
  serial.SetDTRF(true);
  serial.SetRTSF(true);
  EXPECT_EQ(serial.LastError(), ErrTimeout);
}

TEST_F(ModemLines, OutputLinesFollowTheCommands) {
  connect();
  serial.SetBrindleError(ErrTimeout);
  serial.SetDTRF(false);
  serial.SetRTSF(false);
  EXPECT_FALSE(device->dtr());
  EXPECT_FALSE(device->rts());
  // RTS comes up alone: DTR, dropped above, must not follow it.
  serial.SetRTSF(true);
  EXPECT_TRUE(device->rts());
  EXPECT_FALSE(device->dtr());
  EXPECT_EQ(serial.LastError(), ErrTimeout);  // the commands record nothing
  // Even a refused command with exceptions on stays silent, because the commands do not look at
  // the outcome.
  device->failAlways(Call::Escape, EIO);
  serial.SetRaiseExcept(true);
  EXPECT_NO_THROW(serial.SetDTRF(true));
}

TEST_F(ModemLines, ControlLineTestReadsOnlyTheLinesAskedFor) {
  struct Case {
    bool testDsr, testCts;
    std::uint32_t status;
    bool passes;
    // Driver reads the check may make: one for each line asked for, stopping at the first that is
    // off.
    std::size_t reads;
  };
  const std::vector<Case> table{
      {false, false, 0, true, 0},           {true, false, os::MsDsrOn, true, 1},
      {true, false, os::MsCtsOn, false, 1}, {false, true, os::MsCtsOn, true, 1},
      {false, true, os::MsDsrOn, false, 1}, {true, true, os::MsDsrOn | os::MsCtsOn, true, 2},
      {true, true, os::MsCtsOn, false, 1},  // DSR fails first: CTS is not read
      {true, true, os::MsDsrOn, false, 2},
  };
  connect();
  for (const auto& c : table) {
    device->setModemStatus(c.status);
    // Cleared before the two setters, so a driver call made by them would count too; the row that
    // asks for no line expects 0.
    device->clearCalls();
    serial.SetTestDSR(c.testDsr);
    serial.SetTestCTS(c.testCts);
    EXPECT_EQ(serial.TestCtrlLine(), c.passes) << c.testDsr << c.testCts << c.status;
    EXPECT_EQ(device->calls().size(), c.reads) << c.testDsr << c.testCts << c.status;
  }
}

// With no line asked for there is no read, and so no bad-handle error: the check passes although
// the port was never opened.
TEST(ModemLinesClosed, ControlLineTestWithoutLinesPassesOnAClosedPort) {
  ProbeSerial serial;
  EXPECT_TRUE(serial.TestCtrlLine());
  EXPECT_EQ(serial.LastError(), sOK);
}

// True means refused. The open check comes before the line check: DSR is required here, yet the
// device sees no call and the error is ErrPortNotOpen, not ErrNoDeviceAnswer.
TEST_F(ModemLines, PreTestRefusesAClosedEngineWithoutReadingLines) {
  serial.SetTestDSR(true);
  EXPECT_TRUE(serial.PreTestFailing());
  EXPECT_EQ(serial.LastError(), ErrPortNotOpen);
  EXPECT_TRUE(device->calls().empty());
  serial.SetRaiseExcept(true);
  EXPECT_THROW(serial.PreTestFailing(), EBrindleError);
}

TEST_F(ModemLines, PreTestRefusesWhenARequiredLineIsOff) {
  connect();
  device->setModemStatus(os::MsDsrOn);
  serial.SetTestDSR(true);
  EXPECT_FALSE(serial.PreTestFailing());
  EXPECT_EQ(serial.LastError(), sOK);
  // DSR is on and CTS is off, so adding CTS to the required lines is enough to turn the passing
  // check into a refusal.
  serial.SetTestCTS(true);
  EXPECT_TRUE(serial.PreTestFailing());
  EXPECT_EQ(serial.LastError(), ErrNoDeviceAnswer);
  EXPECT_EQ(serial.LastErrorDesc(), "No device answer detected");
  serial.SetRaiseExcept(true);
  EXPECT_THROW(serial.PreTestFailing(), EBrindleError);
}

// The counts say how many errors the driver met, however often they are read, and reading them
// leaves the error flags for the receive that reports them.
TEST_F(ModemLines, LineErrorCountsAreTheDriversAndLeaveItsFlags) {
  connect();
  EXPECT_EQ(serial.lineErrorCounts(), os::LineErrorCounts{});
  device->countLineErrors(
      {.overrun = 0, .bufferOverrun = 3, .parity = 0, .framing = 0, .breaks = 1});
  // The second batch adds to the first: 3 + 2 gives 5 buffer overruns, and the single break stays
  // 1.
  device->countLineErrors(
      {.overrun = 0, .bufferOverrun = 2, .parity = 0, .framing = 0, .breaks = 0});
  const os::LineErrorCounts met{
      .overrun = 0, .bufferOverrun = 5, .parity = 0, .framing = 0, .breaks = 1};
  for (int look = 0; look < 2; ++look) {
    EXPECT_EQ(serial.lineErrorCounts(), met);
    EXPECT_EQ(serial.LastError(), sOK) << serial.LastErrorDesc();
  }
  // The receive still delivers its byte and reports ErrRxOver, which shows that the two looks
  // above did not use up the flag. Reporting the error does not reset the counts either.
  device->pushInput("x");
  char byte = 0;
  EXPECT_EQ(serial.RecvBuffer(&byte, 1), 1);
  EXPECT_EQ(serial.LastError(), ErrRxOver);
  EXPECT_EQ(serial.lineErrorCounts(), met);
}

TEST_F(ModemLines, LineErrorCountsThatTheDriverRefusesAreZeroWithItsCode) {
  connect();
  device->countLineErrors(
      {.overrun = 1, .bufferOverrun = 0, .parity = 0, .framing = 0, .breaks = 0});
  device->failNext(Call::LineErrorCounts, ENOTTY);
  EXPECT_EQ(serial.lineErrorCounts(), os::LineErrorCounts{});
  EXPECT_EQ(serial.LastError(), ENOTTY);
  device->failNext(Call::LineErrorCounts, EIO);
  serial.SetRaiseExcept(true);
  EXPECT_THROW(serial.lineErrorCounts(), EBrindleError);
  // The failure was good for one call only, and the refused reads lost nothing: the overrun
  // counted at the start is still there.
  EXPECT_EQ(serial.lineErrorCounts().overrun, 1u);

  ProbeSerial closed;
  EXPECT_EQ(closed.lineErrorCounts(), os::LineErrorCounts{});
  EXPECT_EQ(closed.LastError(), os::host::ErrorBadHandle);
}

// Flags are tested in a fixed order and a later match replaces an earlier one. 0xC is 0x8 with 0x4
// and gives parity over framing; 0x109 is 0x100, 0x8 and 0x1 and gives ErrTxFull. 0x10 and 0 match
// nothing, so the code set beforehand stays.
TEST(DecodeCommError, TheLastFlagInTheOrderNamesTheError) {
  const std::vector<std::pair<std::uint32_t, int>> table{
      {0x8, ErrFrame},    {0x2, ErrOverrun},  {0x1, ErrRxOver},   {0x4, ErrRxParity},
      {0x100, ErrTxFull}, {0xC, ErrRxParity}, {0x109, ErrTxFull}, {0xA, ErrOverrun},
      {0x10, ErrTimeout}, {0, ErrTimeout},
  };
  for (const auto& [flags, code] : table) {
    TBlockSerial serial;
    serial.SetBrindleError(ErrTimeout);
    serial.DecodeCommError(flags);
    EXPECT_EQ(serial.LastError(), code) << flags;
    // Decoding changes the code alone; the description is still the one that came with ErrTimeout.
    EXPECT_EQ(serial.LastErrorDesc(), "Timeout during operation") << flags;
  }
}

TEST(DecodeCommError, TheExceptionTakesItsTextFromTheCode) {
  TBlockSerial serial;
  serial.SetRaiseExcept(true);
  // Decoding only records the code, even with exceptions on. It stands outside the try block, so
  // the throw has to come from ExceptCheck.
  serial.DecodeCommError(os::CeFrame);
  try {
    serial.ExceptCheck();
    FAIL() << "no exception";
  } catch (const EBrindleError& e) {
    EXPECT_EQ(e.Message, "Communication error 9999: Receive framing error");
  }
}

TEST_F(ModemLines, BreakLastsItsDurationWithoutThrowing) {
  // The test clock records the sleeps, so the durations can be compared exactly.
  clock.emplace();
  connect();
  for (int duration : {0, 250}) {
    serial.SetBreak(duration);
    EXPECT_FALSE(device->breakOn());
    EXPECT_EQ(serial.LastError(), sOK);
  }
  // A negative duration sleeps for 0. Turned straight into the unsigned sleep argument, -5 would
  // become 4294967291.
  serial.SetBreak(-5);
  EXPECT_EQ(clock->sleeps(), (std::vector<std::uint32_t>{0, 250, 0}));
  // Even a break of no length sends both the start and the end.
  EXPECT_EQ(device->calls(),
            (Calls{"setBreak", "clearBreak", "setBreak", "clearBreak", "setBreak", "clearBreak"}));

  serial.SetRaiseExcept(true);
  // A failed end of the break is recorded but not thrown, although exceptions are on.
  device->failNext(Call::ClearBreak, EIO);
  EXPECT_NO_THROW(serial.SetBreak(0));
  EXPECT_EQ(serial.LastError(), EIO);
  device->failNext(Call::SetBreak, EIO);
  EXPECT_NO_THROW(serial.SetBreak(0));
  EXPECT_EQ(serial.LastError(), sOK);  // only the end of the break is recorded
}

TEST_F(ModemLines, RtsToggleReplacesTheRtsControlField) {
  connect();
  for (bool hardflow : {false, true}) {
    serial.Config(9600, 8, 'N', SB1, false, hardflow);
    serial.EnableRTSToggle(true);
    // RTS control is a field of several bits, so it is compared under its mask, apart from the
    // other flags.
    EXPECT_EQ(device->dcb().Flags & dcb_RtsControlMask, dcb_RtsControlToggle);
    EXPECT_EQ(device->dcb().Flags & ~dcb_RtsControlMask,
              hardflow ? 0x15u : 0x11u);  // the other bits stay
    // Switching the toggle off leaves RTS control disabled and the line low. It does not bring
    // back the enable or handshake value that Config had set.
    serial.EnableRTSToggle(false);
    EXPECT_EQ(device->dcb().Flags & dcb_RtsControlMask, dcb_RtsControlDisable);
    EXPECT_FALSE(device->rts());
  }
  EXPECT_EQ(serial.LastError(), sOK);
}

// A driver that cannot toggle RTS itself leaves it to the engine: RTS rises before each send and
// falls once the data has left, and the call reports no failure, nor throws one.
TEST_F(ModemLines, RtsToggleThatTheDriverCannotDoIsDoneByTheEngine) {
  connect();
  serial.SetRaiseExcept(true);
  // Only the first attempt is refused, so the engine can still set a block with RTS control
  // disabled, which leaves the line for it to drive.
  device->failNext(Call::SetCommState, os::ErrorDriverCannotToggle);
  EXPECT_NO_THROW(serial.EnableRTSToggle(true));
  EXPECT_EQ(serial.LastError(), sOK) << serial.LastErrorDesc();
  EXPECT_EQ(device->dcb().Flags & dcb_RtsControlMask, dcb_RtsControlDisable);
  EXPECT_FALSE(device->rts());

  // Returns the escape and write calls in order and empties the log. A call that ignores the
  // result therefore just drops what the setup before it logged.
  const auto escapes = [this] {
    std::vector<std::string> seen;
    for (const std::string& call : device->calls()) {
      if (call.starts_with("escape") || call.starts_with("write"))
        seen.push_back(call);
    }
    device->clearCalls();
    return seen;
  };
  escapes();
  serial.SendString("ab");
  // RTS goes up with escape 3, the two bytes are written, and escape 4 takes it down; the other
  // order would cut off the data.
  EXPECT_EQ(escapes(), (Calls{"escape 3", "write 2", "escape 4"}));
  EXPECT_FALSE(device->rts());

  serial.EnableRTSToggle(false);
  escapes();
  serial.SendString("ab");
  EXPECT_EQ(escapes(), (Calls{"write 2"}));

  // Config sets RTS control anew, which ends the toggling as it ends a driver's.
  device->failNext(Call::SetCommState, os::ErrorDriverCannotToggle);
  serial.EnableRTSToggle(true);
  serial.Config(9600, 8, 'N', SB1, false, false);
  escapes();
  serial.SendString("ab");
  EXPECT_EQ(escapes(), (Calls{"write 2"}));
  EXPECT_TRUE(device->rts());

  // Any other refusal is the call's own failure.
  device->failNext(Call::SetCommState, EIO);
  EXPECT_THROW(serial.EnableRTSToggle(true), EBrindleError);
}

}  // namespace
}  // namespace quillet::test
