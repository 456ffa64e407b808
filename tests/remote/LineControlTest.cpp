// Line settings and modem lines on remote ports: set on ser2net's terminal and read back as
// the server reports them; the modem lines end to end through pyserial's server on its
// loopback (CTS follows RTS, DSR follows DTR); kept locally on a raw TCP port.
#include <asm/termbits.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <memory>
#include <thread>

#include "engine/BlockSerial.h"
#include "engine/os/Comm_p.h"
#include "engine/os/remote/RemoteErrors_p.h"
#include "engine/os/remote/Timeouts_p.h"
#include "tests/support/Pty.h"
#include "tests/support/remote/Servers.h"

namespace quillet::test {
namespace {

using Clock = std::chrono::steady_clock;

struct LineCase {
  int baud;
  int bits;
  char parity;
  int stop;
  bool softflow;
  bool hardflow;
};

int parityCode(char parity) {
  return static_cast<int>(std::string("NOEMS").find(static_cast<char>(std::toupper(parity))));
}

quillet::os::Dcb stateOf(TBlockSerial& serial) {
  quillet::os::Dcb dcb{};
  EXPECT_TRUE(quillet::os::getCommState(serial.Handle(), dcb));
  return dcb;
}

// Sets the line as `c` says and expects the server to report it so.
void configureAndReadBack(TBlockSerial& serial, const LineCase& c) {
  serial.Config(c.baud, c.bits, c.parity, c.stop, c.softflow, c.hardflow);
  ASSERT_EQ(serial.LastError(), sOK) << serial.LastErrorDesc();
  quillet::os::Dcb dcb = stateOf(serial);
  EXPECT_EQ(dcb.BaudRate, static_cast<std::uint32_t>(c.baud));
  EXPECT_EQ(dcb.ByteSize, c.bits);
  EXPECT_EQ(dcb.Parity, parityCode(c.parity));
  EXPECT_EQ(dcb.StopBits, c.stop);
  EXPECT_EQ((dcb.Flags & 0x4) != 0, c.hardflow);
  EXPECT_EQ((dcb.Flags & 0x300) != 0, c.softflow && !c.hardflow);
}

// The settings of the terminal behind the server, as the kernel holds them.
termios2 terminalSettings(const std::string& path) {
  termios2 settings{};
  int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(::ioctl(fd, TCGETS2, &settings), 0);
  ::close(fd);
  return settings;
}

// Polls `ModemStatus` until `mask` of it reads `wanted`; the server notifies changes as it
// sees them.
bool awaitLines(TBlockSerial& serial, int mask, int wanted) {
  const auto deadline = Clock::now() + std::chrono::seconds(4);
  while ((serial.ModemStatus() & mask) != wanted && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return (serial.ModemStatus() & mask) == wanted;
}

constexpr LineCase kLineCases[] = {
    {115200, 8, 'N', SB1, false, false}, {9600, 7, 'E', SB2, true, false},
    {57600, 6, 'O', SB2, false, true},   {12345, 5, 's', SB1, false, false},
    {921600, 8, 'M', SB1, false, false},
};

// A short wait for answers while it lives, so that waiting one out costs the test little.
class ShortAnswers {
 public:
  ShortAnswers() { quillet::os::remote::setTimeouts({saved_.connectMs, 300}); }
  ~ShortAnswers() { quillet::os::remote::setTimeouts(saved_); }
  ShortAnswers(const ShortAnswers&) = delete;
  ShortAnswers& operator=(const ShortAnswers&) = delete;

 private:
  const quillet::os::remote::Timeouts saved_ = quillet::os::remote::timeouts();
};

class Ser2netLines : public ::testing::Test {
 protected:
  void open() {
    server = std::make_unique<Ser2net>(Ser2net::Accepter::Rfc2217, pty.slavePath());
    serial.Connect(server->url());
    ASSERT_EQ(serial.LastError(), sOK) << serial.LastErrorDesc();
  }

  Pty pty;
  std::unique_ptr<Ser2net> server;
  TBlockSerial serial;
};

TEST_F(Ser2netLines, SetsEveryLineSettingOnTheTerminal) {
  open();
  for (const LineCase& c : kLineCases) {
    SCOPED_TRACE(::testing::Message() << c.baud << " " << c.bits << c.parity << c.stop);
    configureAndReadBack(serial, c);

    // A pseudo-terminal always carries eight bits without parity, whatever it is told; the
    // rest of the frame reaches it.
    termios2 settings = terminalSettings(pty.slavePath());
    EXPECT_EQ(settings.c_ospeed, static_cast<speed_t>(c.baud));
    EXPECT_EQ((settings.c_cflag & CSTOPB) != 0, c.stop == SB2);
    EXPECT_EQ((settings.c_cflag & CRTSCTS) != 0, c.hardflow);
  }
}

// ser2net gives no answer for one and a half stop bits, nor for DTR and RTS on a terminal
// without modem control: the setting is reported as unanswered, the lines are simply sent.
TEST_F(Ser2netLines, ReportsWhatTheServerLeavesUnanswered) {
  const ShortAnswers shortAnswers;
  open();
  serial.Config(9600, 5, 'N', SB1andHalf, false, false);
  EXPECT_EQ(serial.LastError(), quillet::os::remote::ErrNoAnswerFirst + 3);
  EXPECT_EQ(serial.LastErrorDesc(), "The server did not answer the stop bits setting");
  EXPECT_EQ(stateOf(serial).ByteSize, 5);

  serial.Config(9600, 8, 'N', SB1, false, false);
  EXPECT_EQ(serial.LastError(), sOK) << serial.LastErrorDesc();
  serial.SetDTRF(false);
  serial.SetRTSF(false);
  EXPECT_EQ(serial.ModemStatus(), 0);
  EXPECT_EQ(serial.LastError(), sOK);
  serial.SetBreak(10);
  EXPECT_EQ(serial.LastError(), sOK) << serial.LastErrorDesc();
}

// The option carries one kind of flow control: asked for both, the line gets the hardware one
// and the port says that it did not get the rest.
TEST_F(Ser2netLines, RefusesSoftwareAndHardwareFlowTogether) {
  open();
  serial.Config(9600, 8, 'N', SB1, true, true);
  EXPECT_EQ(serial.LastError(), EINVAL);
  quillet::os::Dcb dcb = stateOf(serial);
  EXPECT_NE(dcb.Flags & quillet::os::dcb::OutxCtsFlow, 0u);
  EXPECT_EQ(dcb.Flags & (quillet::os::dcb::OutX | quillet::os::dcb::InX), 0u);
  termios2 settings = terminalSettings(pty.slavePath());
  EXPECT_NE(settings.c_cflag & CRTSCTS, 0u);
  EXPECT_EQ(settings.c_iflag & (IXON | IXOFF), 0u);
  configureAndReadBack(serial, {9600, 8, 'N', SB1, true, false});
}

TEST(RawTcpLines, KeepsSettingsLocallyAndHasNoModemLines) {
  Pty pty;
  Ser2net server(Ser2net::Accepter::Raw, pty.slavePath());
  TBlockSerial serial;
  serial.Connect(server.url());
  ASSERT_EQ(serial.LastError(), sOK) << serial.LastErrorDesc();
  serial.Config(19200, 7, 'O', SB2, false, true);
  EXPECT_EQ(serial.LastError(), sOK) << serial.LastErrorDesc();
  quillet::os::Dcb dcb = stateOf(serial);
  EXPECT_EQ(dcb.BaudRate, 19200u);
  EXPECT_EQ(dcb.ByteSize, 7);
  EXPECT_EQ(dcb.Parity, 1);
  EXPECT_FALSE(serial.GetCTS());
  EXPECT_EQ(serial.LastError(), EOPNOTSUPP);
  serial.SetBreak(5);
  EXPECT_EQ(serial.LastError(), sOK);
}

class PyserialLines : public ::testing::Test {
 protected:
  void SetUp() override {
    serial.Connect(server.url());
    ASSERT_EQ(serial.LastError(), sOK) << serial.LastErrorDesc();
  }

  PyserialServer server;
  TBlockSerial serial;
};

TEST_F(PyserialLines, FollowsTheRemoteModemLines) {
  constexpr int kCts = 0x10, kDsr = 0x20, kRing = 0x40;
  // Opening raised RTS and DTR.
  EXPECT_TRUE(awaitLines(serial, kCts | kDsr | kRing, kCts | kDsr));
  serial.SetRTSF(false);
  EXPECT_TRUE(awaitLines(serial, kCts | kDsr, kDsr));
  EXPECT_FALSE(serial.GetCTS());
  serial.SetDTRF(false);
  EXPECT_TRUE(awaitLines(serial, kCts | kDsr, 0));
  EXPECT_FALSE(serial.GetDSR());
  serial.SetRTSF(true);
  EXPECT_TRUE(awaitLines(serial, kCts | kDsr, kCts));
  EXPECT_TRUE(serial.GetCTS());
  EXPECT_FALSE(serial.GetRing());
  EXPECT_EQ(serial.LastError(), sOK) << serial.LastErrorDesc();
}

TEST_F(PyserialLines, SetsAndReadsBackEveryLineSetting) {
  for (const LineCase& c : kLineCases) {
    SCOPED_TRACE(::testing::Message() << c.baud << " " << c.bits << c.parity << c.stop);
    configureAndReadBack(serial, c);
  }
  serial.Config(9600, 5, 'N', SB1andHalf, false, false);
  EXPECT_EQ(serial.LastError(), sOK) << serial.LastErrorDesc();
  EXPECT_EQ(stateOf(serial).StopBits, SB1andHalf);
}

// The server takes its time to turn to the next client after one left.
TEST(PyserialReopen, OpensAgainAndAgain) {
  PyserialServer server;
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    TBlockSerial serial;
    serial.Connect(server.url());
    ASSERT_EQ(serial.LastError(), sOK) << serial.LastErrorDesc();
    serial.Config(19200, 8, 'N', SB1, false, false);
    EXPECT_EQ(serial.LastError(), sOK) << serial.LastErrorDesc();
  }
}

TEST_F(PyserialLines, EchoesDataAndSendsABreak) {
  std::string bytes(256, '\0');
  for (int i = 0; i < 256; ++i)
    bytes[static_cast<std::size_t>(i)] = static_cast<char>(255 - i);
  serial.SendString(bytes);
  EXPECT_EQ(serial.RecvBufferStr(256, 3000), bytes);
  serial.SetBreak(20);
  EXPECT_EQ(serial.LastError(), sOK) << serial.LastErrorDesc();
}

}  // namespace
}  // namespace quillet::test
