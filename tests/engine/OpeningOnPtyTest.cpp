// What the engine leaves on a real terminal, as any other program on the machine sees it.
#include <gtest/gtest.h>
#include <termios.h>

#include <string>

#include "tests/engine/EngineFixture.h"
#include "tests/support/Pty.h"

namespace quillet::test {
namespace {

// The slave's settings as any program reads them, through the master (termios calls on a
// master reach its slave).
termios lineOf(const Pty& pty) {
  termios settings{};
  EXPECT_EQ(::tcgetattr(pty.master(), &settings), 0);
  return settings;
}

// Other programs (stty, anything on tcgetattr and cfgetospeed) read a standard rate as it is.
// A rate without a speed code of its own goes in as a custom one, which the engine reads back.
TEST(OpeningOnPty, ConfigLeavesARateOtherProgramsRead) {
  struct Case {
    int baud;
    speed_t code;  // 0: none of its own
  };
  const Case cases[] = {{9600, B9600}, {115200, B115200}, {300, B300}, {921600, B921600},
                        {56000, 0},    {128000, 0},       {256000, 0}, {31250, 0}};
  Pty pty;
  ProbeSerial serial;
  serial.Connect(pty.slavePath());
  ASSERT_EQ(serial.LastError(), sOK) << serial.LastErrorDesc();
  for (const Case& c : cases) {
    serial.Config(c.baud, 8, 'N', SB1, false, false);
    ASSERT_EQ(serial.LastError(), sOK) << c.baud;
    termios line = lineOf(pty);
    if (c.code != 0) {
      EXPECT_EQ(::cfgetospeed(&line), c.code) << c.baud;
      EXPECT_EQ(::cfgetispeed(&line), c.code) << c.baud;
    }
    serial.GetCommState();
    EXPECT_EQ(serial.LastError(), sOK) << c.baud;
    EXPECT_EQ(serial.dcb().BaudRate, static_cast<unsigned>(c.baud)) << c.baud;
  }
}

// A terminal that some earlier user left with software flow and line-end mapping on still
// carries every byte as it is, before any Config.
TEST(OpeningOnPty, AFreshOpenIsBinaryClean) {
  Pty pty;
  termios cooked = lineOf(pty);
  cooked.c_iflag |= IXON | IXOFF | ICRNL | INLCR;
  cooked.c_oflag |= OPOST | ONLCR;
  ASSERT_EQ(::tcsetattr(pty.master(), TCSANOW, &cooked), 0);

  ProbeSerial serial;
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
}  // namespace quillet::test
