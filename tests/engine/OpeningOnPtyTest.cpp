// What the engine leaves on a real terminal, as any other program on the machine sees it.
#include <asm/termbits.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include <string>

#include "engine/BlockSerial.h"
#include "tests/support/Pty.h"

namespace engine_tests {
namespace {

using testing_support::Pty;

// The slave's settings, through the master (termios calls on a master reach its slave).
termios2 lineOf(const Pty& pty) {
  termios2 settings{};
  EXPECT_EQ(::ioctl(pty.master(), TCGETS2, &settings), 0);
  return settings;
}

// Other programs (stty, anything on tcgetattr and cfgetospeed) find a standard rate in the
// speed code; only a rate without a code goes in as BOTHER, with the rate beside it.
TEST(OpeningOnPty, ConfigLeavesARateOtherProgramsRead) {
  struct Case {
    int baud;
    tcflag_t code;
  };
  const Case cases[] = {{9600, B9600},    {115200, B115200}, {300, B300},       {56000, BOTHER},
                        {128000, BOTHER}, {256000, BOTHER},  {921600, B921600}, {31250, BOTHER}};
  Pty pty;
  TBlockSerial serial;
  serial.Connect(pty.slavePath());
  ASSERT_EQ(serial.LastError(), sOK) << serial.LastErrorDesc();
  for (const Case& c : cases) {
    serial.Config(c.baud, 8, 'N', SB1, false, false);
    ASSERT_EQ(serial.LastError(), sOK) << c.baud;
    termios2 line = lineOf(pty);
    EXPECT_EQ(line.c_cflag & CBAUD, c.code) << c.baud;
    EXPECT_EQ(line.c_ospeed, static_cast<unsigned>(c.baud)) << c.baud;
    serial.GetCommState();
    EXPECT_EQ(serial.LastError(), sOK) << c.baud;
  }
}

// A terminal that some earlier user left with software flow and line-end mapping on still
// carries every byte as it is, before any Config.
TEST(OpeningOnPty, AFreshOpenIsBinaryClean) {
  Pty pty;
  termios2 cooked = lineOf(pty);
  cooked.c_iflag |= IXON | IXOFF | ICRNL | INLCR;
  cooked.c_oflag |= OPOST | ONLCR;
  ASSERT_EQ(::ioctl(pty.master(), TCSETS2, &cooked), 0);

  TBlockSerial serial;
  serial.SetDeadlockTimeout(2000);
  serial.Connect(pty.slavePath());
  ASSERT_EQ(serial.LastError(), sOK) << serial.LastErrorDesc();
  const std::string bytes("\x13\x11\r\n\x13", 5);
  pty.send(bytes);
  EXPECT_EQ(serial.RecvBufferStr(static_cast<int>(bytes.size()), 2000), bytes);
  // The XOFF received last must not hold the output.
  serial.SendString(bytes);
  EXPECT_EQ(serial.LastError(), sOK) << serial.LastErrorDesc();
  EXPECT_EQ(pty.receive(bytes.size()), bytes);
}

}  // namespace
}  // namespace engine_tests
