/*
 * Checks the conversion between the port's Dcb block and Linux's termios2 on plain structures,
 * with no device opened. isValid comes first, since applyDcb is given only blocks it accepted;
 * applyDcb writes a block into termios2, and dcbFrom reads it back with a second Dcb supplying
 * what termios2 cannot hold. Random blocks test that round trip, fixed tables test the refusals
 * and the DTR and RTS levels, and the other tests start from hand-built termios2 values.
 */
#include "engine/os/linux/LineSettings_p.h"

#include <gtest/gtest.h>

#include <random>

#include "tests/os/PortTest.h"

namespace quillet::test {
namespace {

using os::Dcb;

// Any block a UART can carry survives the trip through termios, whatever else the terminal
// held and whatever the fields termios has no room for contain.
TEST(LineSettings, EveryValidBlockRoundTrips) {
  std::mt19937 random(20240607);
  auto byte = [&] { return static_cast<std::uint8_t>(random()); };
  int valid = 0;
  for (int i = 0; i < 20000; ++i) {
    Dcb dcb{};
    auto* raw = reinterpret_cast<std::uint8_t*>(&dcb);
    for (std::size_t at = 0; at < sizeof dcb; ++at)
      raw[at] = byte();
    // Keep the frame fields mostly in range so that most blocks are valid ones.
    if (i % 4 != 0) {
      dcb.ByteSize = static_cast<std::uint8_t>(5 + random() % 4);
      dcb.Parity = static_cast<std::uint8_t>(random() % 5);
      dcb.StopBits = static_cast<std::uint8_t>(random() % 3);
    }
    // Random old contents expose a bit that applyDcb fails to clear; with a zeroed start such a
    // bit would go unnoticed.
    termios2 settings{};
    auto* held = reinterpret_cast<std::uint8_t*>(&settings);
    for (std::size_t at = 0; at < sizeof settings; ++at)
      held[at] = byte();
    if (!os::line::isValid(dcb))
      continue;
    ++valid;
    os::line::applyDcb(dcb, settings);
    Dcb back = os::line::dcbFrom(settings, dcb);
    ASSERT_TRUE(sameDcb(back, dcb))
        << "block " << i << " baud " << dcb.BaudRate << " size " << int{dcb.ByteSize} << " parity "
        << int{dcb.Parity} << " stop " << int{dcb.StopBits} << " flags " << std::hex << dcb.Flags;
  }
  // The floor keeps the loop from passing by skipping nearly everything. Three blocks in four,
  // 15000 of 20000, get fields in range, and some of those still pair a size with a stop code it
  // cannot take, so 5000 leaves slack.
  EXPECT_GT(valid, 5000);
}

TEST(LineSettings, RefusesWhatAUartCannotCarry) {
  struct Case {
    const char* what;
    std::uint32_t baud;
    std::uint8_t size, parity, stop;
  };
  const Case cases[] = {
      {"baud 0", 0, 8, 0, 0},
      {"4 data bits", 9600, 4, 0, 0},
      {"9 data bits", 9600, 9, 0, 0},
      {"stop code 3", 9600, 8, 0, 3},
      {"1.5 stop bits with 6 data bits", 9600, 6, 0, 1},
      {"1.5 stop bits with 8 data bits", 9600, 8, 0, 1},
      {"2 stop bits with 5 data bits", 9600, 5, 0, 2},
      {"parity 5", 9600, 8, 5, 0},
  };
  for (const Case& c : cases) {
    Dcb dcb = configuredDcb();
    dcb.BaudRate = c.baud;
    dcb.ByteSize = c.size;
    dcb.Parity = c.parity;
    dcb.StopBits = c.stop;
    EXPECT_FALSE(os::line::isValid(dcb)) << c.what;
  }
  // Stop code 1 was refused above with 6 and 8 data bits and is accepted here with 5, so the check
  // has to weigh the two fields together.
  Dcb edge = configuredDcb();
  edge.ByteSize = 5;
  edge.StopBits = 1;
  EXPECT_TRUE(os::line::isValid(edge)) << "1.5 stop bits with 5 data bits";
}

// A port opened for the first time reports only what termios holds.
TEST(LineSettings, ForeignSettingsReportOnlyTheLineFormat) {
  termios2 settings{};
  settings.c_cflag = BOTHER | CS7 | PARENB | PARODD | CSTOPB | CRTSCTS | CREAD;
  settings.c_iflag = IXON | IXOFF | INPCK;
  settings.c_ospeed = 4800;
  settings.c_cc[VSTART] = 17;
  settings.c_cc[VSTOP] = 19;
  Dcb dcb = os::line::dcbFrom(settings, Dcb{});

  Dcb expected{};
  expected.BaudRate = 4800;
  expected.ByteSize = 7;
  expected.Parity = 1;
  expected.StopBits = 2;
  // CRTSCTS is one termios bit but yields two flags, CTS flow on output and the RTS handshake.
  expected.Flags = os::dcb::ParityCheck | os::dcb::OutxCtsFlow | os::dcb::OutX | os::dcb::InX |
                   os::dcb::RtsControlHandshake;
  expected.XonChar = 17;
  expected.XoffChar = 19;
  EXPECT_TRUE(sameDcb(dcb, expected)) << std::hex << dcb.Flags;
}

// Settings made with the classic calls carry the rate in the speed code alone.
TEST(LineSettings, RateIsReadFromTheSpeedCode) {
  termios2 settings{};
  // c_ospeed is still 0 here, so 19200 can only come from the code in c_cflag; BOTHER below is the
  // code that points to c_ospeed instead.
  settings.c_cflag = B19200 | CS8;
  EXPECT_EQ(os::line::dcbFrom(settings, Dcb{}).BaudRate, 19200u);
  settings.c_cflag = BOTHER | CS8;
  settings.c_ospeed = 250000;
  EXPECT_EQ(os::line::dcbFrom(settings, Dcb{}).BaudRate, 250000u);
}

TEST(LineSettings, ControlFieldsDriveTheLines) {
  using namespace os::dcb;
  // An empty optional means that the block settles no level for that line. A case that names one
  // control leaves the other at its disable code, so DtrControlEnable alone still expects RTS
  // false.
  struct Case {
    std::uint32_t flags;
    std::optional<bool> dtr, rts;
  };
  const Case cases[] = {
      {DtrControlDisable | RtsControlDisable, false, false},
      {DtrControlEnable, true, false},
      {DtrControlHandshake, true, false},
      {DtrControlMask, std::nullopt, false},  // no such DTR code
      {RtsControlEnable, false, true},
      {DtrControlEnable | RtsControlHandshake, true, std::nullopt},
      {DtrControlEnable | RtsControlToggle, true, false},
  };
  for (const Case& c : cases) {
    Dcb dcb = configuredDcb();
    dcb.Flags = c.flags;
    os::line::LineDrive drive = os::line::lineDriveFor(dcb);
    EXPECT_EQ(drive.dtr, c.dtr) << std::hex << c.flags;
    EXPECT_EQ(drive.rts, c.rts) << std::hex << c.flags;
  }
}

TEST(LineSettings, RawModeKeepsTheLineSettingsButNoSoftwareFlow) {
  termios2 settings{};
  settings.c_iflag = ICRNL | IXON | IXOFF | IXANY | INPCK | ISTRIP;
  settings.c_oflag = OPOST | ONLCR;
  settings.c_lflag = ICANON | ECHO | ISIG | IEXTEN;
  settings.c_cflag = BOTHER | CS7 | PARENB | CRTSCTS;
  settings.c_ospeed = 19200;
  settings.c_cc[VMIN] = 1;
  settings.c_cc[VTIME] = 5;
  os::line::makeRaw(settings);
  // The comparison is exact, so ISTRIP, which would cut the eighth bit, and the CR translation
  // have to go along with XON/XOFF.
  EXPECT_EQ(settings.c_iflag, static_cast<tcflag_t>(INPCK));
  EXPECT_EQ(settings.c_oflag & OPOST, 0u);
  EXPECT_EQ(settings.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  // CREAD and CLOCAL are added: without CREAD nothing is received, and without CLOCAL the driver
  // heeds the carrier line.
  EXPECT_EQ(settings.c_cflag,
            static_cast<tcflag_t>(BOTHER | CS7 | PARENB | CRTSCTS | CLOCAL | CREAD));
  EXPECT_EQ(settings.c_ospeed, 19200u);
  // With both at 0 a read returns at once with whatever is there, where VMIN 1 would block for a
  // first byte.
  EXPECT_EQ(settings.c_cc[VMIN], 0);
  EXPECT_EQ(settings.c_cc[VTIME], 0);
}

}  // namespace
}  // namespace quillet::test
