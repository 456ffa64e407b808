// The engine on ports served by ser2net, in front of a pseudo-terminal whose master side the
// test plays as the device: every operation over both accepters (RFC 2217 and raw TCP).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <cerrno>

#include "engine/BlockSerial.h"
#include "engine/MemoryStream.h"
#include "engine/os/Types.h"
#include "engine/os/remote/RemoteErrors_p.h"
#include "tests/support/CpuMeter.h"
#include "tests/support/Pty.h"
#include "tests/support/RandomBytes.h"
#include "tests/support/remote/Servers.h"

namespace quillet::test {
namespace {

using Clock = std::chrono::steady_clock;

std::string allByteValues() {
  std::string bytes(256, '\0');
  for (int i = 0; i < 256; ++i)
    bytes[static_cast<std::size_t>(i)] = static_cast<char>(i);
  return bytes;
}

class Ser2netPort : public ::testing::TestWithParam<Ser2net::Accepter> {
 protected:
  void SetUp() override {
    server = std::make_unique<Ser2net>(GetParam(), pty.slavePath());
    serial.Connect(server->url());
    ASSERT_EQ(serial.LastError(), sOK) << serial.LastErrorDesc();
    serial.Config(115200, 8, 'N', SB1, false, false);
    ASSERT_EQ(serial.LastError(), sOK) << serial.LastErrorDesc();
  }

  // Waits until `count` bytes are waiting at the engine: they pass two hops on the way.
  bool awaitWaiting(int count) {
    const auto deadline = Clock::now() + std::chrono::seconds(3);
    while (serial.WaitingData() < count && Clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return serial.WaitingData() == count;
  }

  Pty pty;
  std::unique_ptr<Ser2net> server;
  TBlockSerial serial;
};

TEST_P(Ser2netPort, CarriesEveryByteValueBothWays) {
  // 255 is Telnet's escape byte, and 13 followed by 0 or 10 its line end.
  const std::string bytes = allByteValues() + "\r\0\r\n\xFF\xFF" + std::string(1, '\0');
  serial.SendString(bytes);
  EXPECT_EQ(serial.LastError(), sOK) << serial.LastErrorDesc();
  EXPECT_EQ(pty.receive(bytes.size()), bytes);
  pty.send(bytes);
  EXPECT_EQ(serial.RecvBufferStr(static_cast<int>(bytes.size()), 3000), bytes);
  EXPECT_EQ(serial.LastError(), sOK) << serial.LastErrorDesc();
}

TEST_P(Ser2netPort, MovesSixteenMebibytesEachWayByteForByte) {
  const std::string bytes = randomBytes(16 << 20, 2217);
  std::string received;
  std::thread device([&] { received = pty.receive(bytes.size(), 60000); });
  EXPECT_EQ(serial.SendBuffer(bytes.data(), static_cast<int>(bytes.size())),
            static_cast<int>(bytes.size()));
  device.join();
  EXPECT_TRUE(received == bytes) << "the device got " << received.size() << " bytes";

  std::thread sender([&] { pty.send(bytes); });
  received = serial.RecvBufferStr(static_cast<int>(bytes.size()), 60000);
  sender.join();
  EXPECT_TRUE(received == bytes) << "the engine got " << received.size() << " bytes";
  EXPECT_EQ(serial.LastError(), sOK) << serial.LastErrorDesc();
}

TEST_P(Ser2netPort, JoinsALineSentInPieces) {
  std::thread device([&] {
    for (const char* piece : {"AT+", "CSQ", "\r", "\n"}) {
      pty.send(piece);
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
  });
  EXPECT_EQ(serial.RecvString(3000), "AT+CSQ");
  device.join();
  EXPECT_EQ(serial.LastError(), sOK) << serial.LastErrorDesc();
}

TEST_P(Ser2netPort, CountsAndWaits) {
  auto start = Clock::now();
  EXPECT_FALSE(serial.CanRead(150));
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(140));
  pty.send("0123456789");
  EXPECT_TRUE(serial.CanRead(3000));
  EXPECT_TRUE(awaitWaiting(10));
  EXPECT_EQ(serial.RecvPacket(0), "0123456789");

  serial.SendString(std::string(4096, 'x'));
  serial.Flush();
  EXPECT_EQ(serial.LastError(), sOK) << serial.LastErrorDesc();
  EXPECT_EQ(serial.SendingData(), 0);
  EXPECT_TRUE(serial.CanWrite(1000));
  EXPECT_EQ(pty.receive(4096).size(), 4096u);
}

TEST_P(Ser2netPort, PurgeDropsWhatWasReceived) {
  pty.send("stale");
  ASSERT_TRUE(awaitWaiting(5));
  serial.Purge();
  EXPECT_EQ(serial.LastError(), sOK) << serial.LastErrorDesc();
  EXPECT_EQ(serial.WaitingData(), 0);
  pty.send("fresh");
  EXPECT_EQ(serial.RecvBufferStr(5, 3000), "fresh");
}

TEST_P(Ser2netPort, CarriesBlocksAndStreams) {
  serial.SendBlock("payload");
  EXPECT_EQ(pty.receive(11), std::string("\x07\0\0\0payload", 11));
  pty.send(std::string("\x05\0\0\0reply", 9));
  EXPECT_EQ(serial.RecvBlock(3000), "reply");

  quillet::MemoryStream out("stream");
  serial.SendStreamRaw(out);
  EXPECT_EQ(pty.receive(6), "stream");
  EXPECT_EQ(serial.LastError(), sOK) << serial.LastErrorDesc();
}

TEST_P(Ser2netPort, TalksToAModem) {
  std::thread modem([&] {
    if (pty.receive(5, 3000) == "ATI3\r")
      pty.send("ATI3\r\nQuillet modem\r\nOK\r\n");
  });
  EXPECT_EQ(serial.ATCommand("ATI3"), "Quillet modem\r\nOK\r\n");
  modem.join();
  EXPECT_TRUE(serial.ATResult());
}

TEST_P(Ser2netPort, PacesSending) {
  serial.SetBandwidth(4000);
  std::thread device([&] { pty.receive(1200, 5000); });
  auto start = Clock::now();
  for (int i = 0; i < 3; ++i)
    serial.SendString(std::string(400, 'p'));
  device.join();
  // At 4000 bytes a second the last of 1200 bytes cannot leave before 200 ms.
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(190));
}

// The server dies with the port open: the engine reports the hang-up, and a wait on the dead
// port ends at once with the port's error.
TEST_P(Ser2netPort, ReportsAServerThatDiedAsAHangUp) {
  server->kill();
  const auto deadline = Clock::now() + std::chrono::seconds(3);
  while (serial.LastError() == sOK && Clock::now() < deadline) {
    serial.WaitingData();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(serial.LastError(), EIO);
  EXPECT_EQ(serial.RecvPacket(50), "");
  EXPECT_NE(serial.LastError(), sOK);
  serial.SendString("anyone?");
  EXPECT_EQ(serial.LastError(), EIO);

  CpuMeter meter(CpuMeter::Scope::Process);
  EXPECT_FALSE(serial.CanRead(-1));
  EXPECT_EQ(serial.LastError(), EIO);
  EXPECT_LT(meter.wallSeconds(), 0.2);
  serial.CloseSocket();
  EXPECT_EQ(serial.LastError(), sOK);
}

// What the server greets a client with is the port's first data, on both accepters: the open's
// purge does not drop it.
TEST(Ser2netGreeting, DeliversTheBanner) {
  for (auto accepter : {Ser2net::Accepter::Rfc2217, Ser2net::Accepter::Raw}) {
    SCOPED_TRACE(accepter == Ser2net::Accepter::Rfc2217 ? "rfc2217" : "raw");
    Pty pty;
    Ser2netOptions options;
    options.banner = "bench 7\\r\\n";
    Ser2net server(accepter, pty.slavePath(), options);
    TBlockSerial serial;
    serial.Connect(server.url());
    ASSERT_EQ(serial.LastError(), sOK) << serial.LastErrorDesc();
    EXPECT_EQ(serial.RecvString(2000), "bench 7");
    pty.send("data");
    EXPECT_EQ(serial.RecvBufferStr(4, 2000), "data");
  }
}

// ser2net turns a second client away with a banner of its own and hangs up.
TEST(Ser2netGreeting, SaysThatThePortIsInUse) {
  Pty pty;
  Ser2netOptions options;
  options.kickOldUser = false;
  Ser2net server(Ser2net::Accepter::Rfc2217, pty.slavePath(), options);
  TBlockSerial holder;
  holder.Connect(server.url());
  ASSERT_EQ(holder.LastError(), sOK) << holder.LastErrorDesc();
  TBlockSerial second;
  second.Connect(server.url());
  EXPECT_EQ(second.LastError(), EBUSY) << second.LastErrorDesc();
  EXPECT_EQ(second.Handle(), quillet::os::InvalidHandle);
  holder.SendString("still mine");
  EXPECT_EQ(pty.receive(10), "still mine");
}

// Both accepters over TLS, with a certificate made for the test: taken when it is trusted and
// for the address, refused otherwise, and a server that speaks no TLS is not taken for one.
TEST(Ser2netTls, CarriesThePortOverATrustedSession) {
  const TestCertificate good("IP:127.0.0.1,DNS:localhost");
  const TestCertificate elsewhere("DNS:elsewhere.quillet.test");
  for (auto accepter : {Ser2net::Accepter::Rfc2217, Ser2net::Accepter::Raw}) {
    SCOPED_TRACE(accepter == Ser2net::Accepter::Rfc2217 ? "rfc2217" : "raw");
    Pty pty;
    Ser2netOptions options;
    options.tls = &good;
    Ser2net server(accepter, pty.slavePath(), options);
    TBlockSerial serial;
    serial.Connect(server.url() + "/?cacert=" + good.certificate());
    ASSERT_EQ(serial.LastError(), sOK) << serial.LastErrorDesc();
    serial.Config(57600, 8, 'E', SB1, false, false);
    EXPECT_EQ(serial.LastError(), sOK) << serial.LastErrorDesc();
    const std::string bytes = allByteValues() + "\r\n";
    serial.SendString(bytes);
    EXPECT_EQ(pty.receive(bytes.size()), bytes);
    pty.send(bytes);
    EXPECT_EQ(serial.RecvBufferStr(static_cast<int>(bytes.size()), 3000), bytes);
    serial.CloseSocket();

    // By name, the certificate is checked against the name.
    std::string byName = server.url();
    byName.replace(byName.find("127.0.0.1"), 9, "localhost");
    serial.Connect(byName + "?cacert=" + good.certificate());
    EXPECT_EQ(serial.LastError(), sOK) << serial.LastErrorDesc();
    serial.CloseSocket();

    // The system's store does not vouch for the test's own certificate.
    serial.Connect(server.url());
    EXPECT_EQ(serial.LastError(), quillet::os::remote::ErrCertificateRejected);
    EXPECT_EQ(serial.LastErrorDesc(), "The server's certificate could not be verified");
    EXPECT_EQ(serial.Handle(), quillet::os::InvalidHandle);
  }
  Pty pty;
  Ser2netOptions options;
  options.tls = &elsewhere;
  Ser2net misnamed(Ser2net::Accepter::Rfc2217, pty.slavePath(), options);
  TBlockSerial serial;
  serial.Connect(misnamed.url() + "?cacert=" + elsewhere.certificate());
  EXPECT_EQ(serial.LastError(), quillet::os::remote::ErrCertificateRejected);

  Ser2net plain(Ser2net::Accepter::Rfc2217, pty.slavePath());
  serial.Connect("rfc2217s://127.0.0.1:" + std::to_string(plain.port()) +
                 "?cacert=" + good.certificate());
  EXPECT_EQ(serial.LastError(), quillet::os::remote::ErrTlsFailed) << serial.LastErrorDesc();
}

INSTANTIATE_TEST_SUITE_P(Accepters, Ser2netPort,
                         ::testing::Values(Ser2net::Accepter::Rfc2217, Ser2net::Accepter::Raw),
                         [](const ::testing::TestParamInfo<Ser2net::Accepter>& param) {
                           return param.param == Ser2net::Accepter::Rfc2217 ? "Rfc2217" : "Raw";
                         });

}  // namespace
}  // namespace quillet::test
