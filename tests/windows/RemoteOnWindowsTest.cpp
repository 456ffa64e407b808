// Ports served over TCP on the Windows build, under Wine, against pyserial's RFC 2217 server and
// ser2net on 127.0.0.1, which the test asks the script's helper to start (RemoteServer.h).
#include <winsock2.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "engine/BlockSerial.h"
#include "engine/os/Comm_p.h"
#include "engine/os/ErrorKinds.h"
#include "engine/os/remote/RemoteErrors_p.h"
#include "tests/support/RandomBytes.h"
#include "tests/support/remote/BoundedCalls.h"
#include "tests/windows/RemoteServer.h"

namespace quillet::test {
namespace {

using Clock = std::chrono::steady_clock;
using Kind = RemoteServer::Kind;

std::string allByteValues() {
  std::string bytes(256, '\0');
  for (int i = 0; i < 256; ++i)
    bytes[static_cast<std::size_t>(i)] = static_cast<char>(i);
  return bytes;
}

std::string nameOf(Kind kind) {
  return kind == Kind::Pyserial         ? "pyserial"
         : kind == Kind::Ser2netRfc2217 ? "ser2net rfc2217"
                                        : "ser2net raw";
}

// Polls `ModemStatus` until `mask` of it reads `wanted`; the server notifies changes as it
// sees them.
bool awaitLines(TBlockSerial& serial, int mask, int wanted) {
  const auto deadline = Clock::now() + std::chrono::seconds(4);
  while ((serial.ModemStatus() & mask) != wanted && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return (serial.ModemStatus() & mask) == wanted;
}

class WindowsRemotePort : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    if (!remoteServersAvailable())
      GTEST_SKIP() << "run by scripts/test-windows, which starts the servers' helper";
    server = std::make_unique<RemoteServer>(GetParam());
    serial.Connect(server->url());
    ASSERT_EQ(serial.LastError(), sOK) << serial.LastErrorDesc();
    serial.Config(115200, 8, 'N', SB1, false, false);
    ASSERT_EQ(serial.LastError(), sOK) << serial.LastErrorDesc();
  }

  std::unique_ptr<RemoteServer> server;
  TBlockSerial serial;
};

// Every server echoes: pyserial's loop:// itself, ser2net through its pty.
TEST_P(WindowsRemotePort, EchoesEveryByteValue) {
  // 255 is Telnet's escape byte, and 13 followed by 0 or 10 its line end.
  const std::string bytes = allByteValues() + "\r\0\r\n\xFF\xFF" + std::string(1, '\0');
  serial.SendString(bytes);
  EXPECT_EQ(serial.LastError(), sOK) << serial.LastErrorDesc();
  EXPECT_EQ(serial.RecvBufferStr(static_cast<int>(bytes.size()), 3000), bytes);
  EXPECT_EQ(serial.LastError(), sOK) << serial.LastErrorDesc();
}

// More than the port's queues hold, sent while the echo comes back: both directions fill and
// drain many times over.
TEST_P(WindowsRemotePort, EchoesThreeMebibytesByteForByte) {
  const std::string bytes = randomBytes(3 << 20, 2217);
  std::string received;
  std::thread reader(
      [&] { received = serial.RecvBufferStr(static_cast<int>(bytes.size()), 60000); });
  EXPECT_EQ(serial.SendBuffer(bytes.data(), static_cast<int>(bytes.size())),
            static_cast<int>(bytes.size()));
  reader.join();
  EXPECT_TRUE(received == bytes) << "the echo brought " << received.size() << " bytes";
  EXPECT_EQ(serial.LastError(), sOK) << serial.LastErrorDesc();
}

TEST_P(WindowsRemotePort, CountsWaitsAndPurges) {
  serial.SendString("0123456789");
  EXPECT_TRUE(serial.CanRead(3000));
  const auto deadline = Clock::now() + std::chrono::seconds(3);
  while (serial.WaitingData() < 10 && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(serial.WaitingData(), 10);
  serial.Purge();
  EXPECT_EQ(serial.WaitingData(), 0);
  EXPECT_FALSE(serial.CanRead(100));
  serial.SendString("fresh\r\n");
  EXPECT_EQ(serial.RecvString(3000), "fresh");
  EXPECT_EQ(serial.LastError(), sOK) << serial.LastErrorDesc();
}

// The server dies with the port open: the engine reports the hang-up as a device gone, and
// the port fails from then on.
TEST_P(WindowsRemotePort, ReportsAServerThatDiedAsAHangUp) {
  server->kill();
  const auto deadline = Clock::now() + std::chrono::seconds(3);
  while (serial.LastError() == sOK && Clock::now() < deadline) {
    serial.WaitingData();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(os::classifyError(serial.LastError()), os::ErrorKind::DeviceGone)
      << serial.LastErrorDesc();
  serial.SendString("anyone?");
  EXPECT_NE(serial.LastError(), sOK);
  const auto start = Clock::now();
  EXPECT_FALSE(serial.CanRead(-1));
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500));
  serial.CloseSocket();
  EXPECT_EQ(serial.LastError(), sOK);
}

// What the server sent before it died is read first; the end follows once it is read, or once
// it has been left unread for a while, so that a program that does not read learns of it too.
TEST_P(WindowsRemotePort, ReadsTheLastWordsBeforeTheEnd) {
  auto awaitWaiting = [&](int count) {
    const auto deadline = Clock::now() + std::chrono::seconds(3);
    while (serial.WaitingData() < count && Clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return serial.WaitingData() == count;
  };
  serial.SendString("last words\r\n");
  ASSERT_TRUE(awaitWaiting(12));
  server->kill();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(serial.RecvString(1000), "last words");
  EXPECT_EQ(serial.LastError(), sOK) << serial.LastErrorDesc();
  serial.WaitingData();
  EXPECT_EQ(os::classifyError(serial.LastError()), os::ErrorKind::DeviceGone);
}

TEST_P(WindowsRemotePort, EndsAfterAWhileWhenNothingIsRead) {
  serial.SendString("unread");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  server->kill();
  const auto start = Clock::now();
  while (serial.WaitingData() >= 0 && serial.LastError() == sOK &&
         Clock::now() - start < std::chrono::seconds(5))
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(os::classifyError(serial.LastError()), os::ErrorKind::DeviceGone)
      << serial.LastErrorDesc();
  EXPECT_GT(Clock::now() - start, std::chrono::milliseconds(1500));
}

INSTANTIATE_TEST_SUITE_P(Servers, WindowsRemotePort,
                         ::testing::Values(Kind::Pyserial, Kind::Ser2netRfc2217, Kind::Ser2netRaw),
                         [](const ::testing::TestParamInfo<Kind>& param) {
                           std::string name = nameOf(param.param);
                           for (char& c : name)
                             c = c == ' ' ? '_' : c;
                           return name;
                         });

// What ser2net greets a client with is the port's first data, on both accepters: the open's
// purge does not drop it.
TEST(WindowsSer2net, DeliversTheBanner) {
  if (!remoteServersAvailable())
    GTEST_SKIP() << "run by scripts/test-windows, which starts the servers' helper";
  for (Kind kind : {Kind::Ser2netRfc2217, Kind::Ser2netRaw}) {
    SCOPED_TRACE(nameOf(kind));
    RemoteServer server(kind, "banner");
    TBlockSerial serial;
    serial.Connect(server.url());
    ASSERT_EQ(serial.LastError(), sOK) << serial.LastErrorDesc();
    EXPECT_EQ(serial.RecvString(2000), "bench 7");
    serial.SendString("data");
    EXPECT_EQ(serial.RecvBufferStr(4, 2000), "data");
  }
}

// ser2net turns a second client away with a banner of its own and hangs up: the port is in
// use, as a COM port held by another program is.
TEST(WindowsSer2net, SaysThatThePortIsInUse) {
  if (!remoteServersAvailable())
    GTEST_SKIP() << "run by scripts/test-windows, which starts the servers' helper";
  RemoteServer server(Kind::Ser2netRfc2217, "keep");
  TBlockSerial holder;
  holder.Connect(server.url());
  ASSERT_EQ(holder.LastError(), sOK) << holder.LastErrorDesc();
  TBlockSerial second;
  second.Connect(server.url());
  EXPECT_EQ(os::classifyError(second.LastError()), os::ErrorKind::InUse) << second.LastErrorDesc();
  EXPECT_EQ(second.Handle(), os::InvalidHandle);
  holder.SendString("still mine\r\n");
  EXPECT_EQ(holder.RecvString(2000), "still mine");
}

template <typename Call>
std::chrono::milliseconds timed(Call call) {
  const auto start = Clock::now();
  call();
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

// A server that sends commands without pause keeps the port's thread at work: every call of
// the port still gets its turn at once.
TEST(WindowsRemoteFlood, HoldsNoCallUp) {
  if (!remoteServersAvailable())
    GTEST_SKIP() << "run by scripts/test-windows, which starts the servers' helper";
  RemoteServer server(Kind::Flood);
  TBlockSerial serial;
  serial.Connect(server.url() + "?timeout=0.3");
  ASSERT_EQ(serial.LastError(), sOK) << serial.LastErrorDesc();
  EXPECT_LT(timed([&] { EXPECT_EQ(serial.ModemStatus(), 0); }), std::chrono::milliseconds(500));
  expectCallsStayBounded(serial);
}

class WindowsRfc2217 : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!remoteServersAvailable())
      GTEST_SKIP() << "run by scripts/test-windows, which starts the servers' helper";
    server = std::make_unique<RemoteServer>(Kind::Pyserial);
    serial.Connect(server->url());
    ASSERT_EQ(serial.LastError(), sOK) << serial.LastErrorDesc();
  }

  std::unique_ptr<RemoteServer> server;
  TBlockSerial serial;
};

TEST_F(WindowsRfc2217, SetsAndReadsBackTheLine) {
  struct Case {
    int baud, bits;
    char parity;
    int stop, parityCode;
  };
  for (const Case& c : {Case{115200, 8, 'N', SB1, 0}, Case{9600, 7, 'E', SB2, 2},
                        Case{57600, 6, 'O', SB2, 1}, Case{921600, 8, 'M', SB1, 3}}) {
    SCOPED_TRACE(c.baud);
    serial.Config(c.baud, c.bits, c.parity, c.stop, false, false);
    ASSERT_EQ(serial.LastError(), sOK) << serial.LastErrorDesc();
    os::Dcb dcb{};
    ASSERT_TRUE(os::getCommState(serial.Handle(), dcb));
    EXPECT_EQ(dcb.BaudRate, static_cast<std::uint32_t>(c.baud));
    EXPECT_EQ(dcb.ByteSize, c.bits);
    EXPECT_EQ(dcb.Parity, c.parityCode);
    EXPECT_EQ(dcb.StopBits, c.stop);
  }
}

// pyserial's loop:// ties CTS to RTS and DSR to DTR.
TEST_F(WindowsRfc2217, FollowsTheRemoteModemLines) {
  constexpr int Cts = 0x10, Dsr = 0x20;
  EXPECT_TRUE(awaitLines(serial, Cts | Dsr, Cts | Dsr));
  serial.SetRTSF(false);
  EXPECT_TRUE(awaitLines(serial, Cts | Dsr, Dsr));
  serial.SetDTRF(false);
  EXPECT_TRUE(awaitLines(serial, Cts | Dsr, 0));
  serial.SetRTSF(true);
  EXPECT_TRUE(awaitLines(serial, Cts | Dsr, Cts));
  serial.SetBreak(20);
  EXPECT_EQ(serial.LastError(), sOK) << serial.LastErrorDesc();
}

// The server takes its time to turn to the next client after one left.
TEST_F(WindowsRfc2217, OpensAgainAndAgain) {
  serial.CloseSocket();
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    TBlockSerial again;
    again.Connect(server->url());
    ASSERT_EQ(again.LastError(), sOK) << again.LastErrorDesc();
    again.Config(19200, 8, 'N', SB1, false, false);
    EXPECT_EQ(again.LastError(), sOK) << again.LastErrorDesc();
  }
}

// The forms of a name that reach one server: by name and by address, the scheme in any case,
// a closing slash.
TEST(WindowsRemoteNames, ReachTheServerInEveryForm) {
  if (!remoteServersAvailable())
    GTEST_SKIP() << "run by scripts/test-windows, which starts the servers' helper";
  RemoteServer server(Kind::Ser2netRaw);
  const std::string port = std::to_string(server.port());
  for (const std::string& name : {"socket://localhost:" + port, "SOCKET://127.0.0.1:" + port + "/",
                                  "Socket://localhost:" + port + "/"}) {
    TBlockSerial serial;
    serial.Connect(name);
    ASSERT_EQ(serial.LastError(), sOK) << name << ": " << serial.LastErrorDesc();
    serial.SendString("ping\r\n");
    EXPECT_EQ(serial.RecvString(2000), "ping") << name;
  }
}

// Names and servers that give no port, each refused with its own reason; the secure schemes
// have no TLS on this host.
TEST(WindowsRemoteNames, AreRefusedWithTheirReasons) {
  struct Case {
    std::string name;
    int error;
  };
  // Nothing listens on the port of a server that was started and killed.
  std::unique_ptr<RemoteServer> killed;
  if (remoteServersAvailable()) {
    killed = std::make_unique<RemoteServer>(Kind::Ser2netRaw);
    killed->kill();
  }
  const int closedPort = killed ? killed->port() : 0;
  for (const Case& c : {Case{"rfc2217s://127.0.0.1:2217", os::remote::ErrSchemeNotOffered},
                        Case{"Sockets://localhost:7000/", os::remote::ErrSchemeNotOffered},
                        Case{"rfc2217://127.0.0.1", ERROR_INVALID_PARAMETER},
                        Case{"socket://127.0.0.1:70000", ERROR_INVALID_PARAMETER},
                        Case{"rfc2217://127.0.0.1:2217?bogus=1", os::remote::ErrUnknownOption},
                        Case{"socket://nowhere.invalid:2217", os::remote::ErrNameNotResolved},
                        Case{"socket://127.0.0.1:" + std::to_string(closedPort),
                             closedPort ? WSAECONNREFUSED : ERROR_INVALID_PARAMETER}}) {
    TBlockSerial serial;
    serial.Connect(c.name);
    // Wine reports a refused connect on loopback as a reset.
    const int error = serial.LastError() == WSAECONNRESET ? WSAECONNREFUSED : serial.LastError();
    EXPECT_EQ(error, c.error) << c.name << ": " << serial.LastErrorDesc();
    EXPECT_FALSE(serial.LastErrorDesc().empty()) << c.name;
    EXPECT_EQ(serial.Handle(), os::InvalidHandle) << c.name;
  }
  TBlockSerial secure;
  secure.Connect("rfc2217s://127.0.0.1:2217");
  EXPECT_EQ(secure.LastErrorDesc(), "Ports of this kind cannot be opened on this system");
}

}  // namespace
}  // namespace quillet::test
