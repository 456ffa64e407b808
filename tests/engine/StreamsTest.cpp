#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <future>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/BlockSerial.h"
#include "engine/MemoryStream.h"
#include "tests/support/AllocationProbe.h"
#include "tests/support/FakeDevice.h"
#include "tests/support/Pty.h"

namespace quillet::test {
namespace {

using namespace std::string_literals;

std::string littleEndian(std::int32_t n) {
  const auto u = static_cast<std::uint32_t>(n);
  return {static_cast<char>(u), static_cast<char>(u >> 8), static_cast<char>(u >> 16),
          static_cast<char>(u >> 24)};
}

std::string bigEndian(std::int32_t n) {
  std::string bytes = littleEndian(n);
  std::reverse(bytes.begin(), bytes.end());
  return bytes;
}

// Bytes that show any shift, loss or reordering.
std::string pattern(std::size_t length) {
  std::string bytes(length, '\0');
  for (std::size_t i = 0; i < length; ++i)
    bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return bytes;
}

// Records the size of every write the engine makes to it.
class RecordingStream : public MemoryStream {
 public:
  using MemoryStream::MemoryStream;
  std::int32_t Write(const void* buffer, std::int32_t count) override {
    writes.push_back(count);
    return MemoryStream::Write(buffer, count);
  }
  std::vector<std::int32_t> writes;
};

// Records the sizes the stream transfers ask of the engine's own sends and receives.
class SpySerial : public TBlockSerial {
 public:
  int SendBuffer(const void* buffer, int length) override {
    sends.push_back(length);
    return TBlockSerial::SendBuffer(buffer, length);
  }
  std::string RecvBufferStr(int length, int timeout) override {
    receives.push_back(length);
    return TBlockSerial::RecvBufferStr(length, timeout);
  }
  std::vector<int> sends;
  std::vector<int> receives;
};

// One engine on a scripted device.
struct FakePort {
  FakePort(FakeBackend& backend, const std::string& name) : device(backend.add(name)) {
    serial.Connect(name);
  }

  std::shared_ptr<FakeDevice> device;
  SpySerial serial;
};

// Time-outs pass at once on the fake clock; each case may take a fresh port.
class StreamsTest : public ::testing::Test {
 protected:
  void SetUp() override { renew(); }

  void renew() {
    port.reset();
    port = std::make_unique<FakePort>(backend, "fake://streams" + std::to_string(++opened_));
    ASSERT_EQ(port->serial.LastError(), sOK) << port->serial.LastErrorDesc();
  }

  FakeClock clock;
  FakeBackend backend;
  std::unique_ptr<FakePort> port;

 private:
  int opened_ = 0;
};

using Send = void (TBlockSerial::*)(ByteStream&);
using Receive = void (TBlockSerial::*)(ByteStream&, int);

TEST_F(StreamsTest, SendsFramedOrRawInOnePieceForSmallStreams) {
  const struct {
    const char* name;
    Send send;
    std::string prefix;
  } cases[] = {
      {"raw", &TBlockSerial::SendStreamRaw, ""},
      {"least significant first", &TBlockSerial::SendStream, "\x05\0\0\0"s},
      {"most significant first", &TBlockSerial::SendStreamIndy, "\0\0\0\x05"s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryStream stream("hello");
    (port->serial.*c.send)(stream);
    EXPECT_EQ(port->device->takeWritten(), c.prefix + "hello");
    EXPECT_EQ(stream.Position(), 5);
    EXPECT_EQ(port->serial.LastError(), sOK);
  }
}

TEST_F(StreamsTest, SendsFromThePositionInChunks) {
  const std::string bytes = pattern(20000);
  MemoryStream stream(bytes);
  stream.SetPosition(1000);

  port->serial.SendStream(stream);

  EXPECT_EQ(port->serial.sends, (std::vector<int>{4, 8192, 8192, 2616}));
  EXPECT_EQ(port->device->written(), littleEndian(19000) + bytes.substr(1000));
  EXPECT_EQ(stream.Position(), 20000);
}

TEST_F(StreamsTest, AnEmptyStreamSendsOnlyItsCount) {
  MemoryStream stream;
  port->serial.SendStream(stream);
  EXPECT_EQ(port->serial.sends, std::vector<int>{4});
  EXPECT_EQ(port->device->written(), "\0\0\0\0"s);
}

TEST(StreamsClosedTest, SendingOnAClosedEngineStillReadsTheWholeStream) {
  SpySerial serial;
  MemoryStream stream(pattern(20000));
  serial.SendStream(stream);
  EXPECT_EQ(stream.Position(), 20000);
  EXPECT_EQ(serial.sends, (std::vector<int>{4, 8192, 8192, 3616}));
  EXPECT_EQ(serial.LastError(), ErrPortNotOpen);
}

TEST_F(StreamsTest, ReceivesWhatTheCountAnnounces) {
  const std::string payload = pattern(20000);
  const struct {
    const char* name;
    Receive receive;
    std::string input;
    std::string expected;
    std::vector<std::int32_t> writes;
    int error;
  } cases[] = {
      {"least significant first",
       &TBlockSerial::RecvStream,
       littleEndian(3) + "abc",
       "abc",
       {3},
       sOK},
      {"most significant first",
       &TBlockSerial::RecvStreamIndy,
       bigEndian(3) + "abc",
       "abc",
       {3},
       sOK},
      {"several chunks",
       &TBlockSerial::RecvStream,
       littleEndian(20000) + payload,
       payload,
       {8192, 8192, 3616},
       sOK},
      {"zero count", &TBlockSerial::RecvStream, littleEndian(0) + "abc", "", {}, sOK},
      {"negative count", &TBlockSerial::RecvStreamIndy, bigEndian(-3) + "abc", "", {}, sOK},
      {"count longer than the data",
       &TBlockSerial::RecvStream,
       littleEndian(5) + "abc",
       "",
       {},
       ErrTimeout},
      {"incomplete count", &TBlockSerial::RecvStream, "\x03\0"s, "", {}, ErrTimeout},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    renew();
    port->device->pushInput(c.input);
    RecordingStream stream;
    (port->serial.*c.receive)(stream, 100);
    EXPECT_EQ(stream.Bytes(), c.expected);
    EXPECT_EQ(stream.writes, c.writes);
    EXPECT_EQ(port->serial.LastError(), c.error);
  }
}

// A count of up to 2^31-1 from a confused or hostile peer must cost no more memory than the
// bytes that actually arrive; the transfer then ends when the line goes quiet.
TEST_F(StreamsTest, ABogusCountEndsInATimeoutWithoutReservingIt) {
  const std::string arrived = pattern(10000);
  const struct {
    const char* name;
    Receive receive;
    std::string count;
  } cases[] = {
      {"least significant first", &TBlockSerial::RecvStream,
       littleEndian(std::numeric_limits<std::int32_t>::max())},
      {"most significant first", &TBlockSerial::RecvStreamIndy,
       bigEndian(std::numeric_limits<std::int32_t>::max())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    renew();
    port->device->pushInput(c.count + arrived);
    MemoryStream stream;
    const AllocationProbe probe;
    (port->serial.*c.receive)(stream, 100);
    EXPECT_EQ(port->serial.LastError(), ErrTimeout);
    EXPECT_EQ(stream.Bytes(), arrived.substr(0, 8192));
    EXPECT_LE(probe.largest(), c.count.size() + arrived.size() + cSerialChunk);
  }
}

TEST_F(StreamsTest, ASizedReceiveOfNothingTouchesNeitherPortNorStream) {
  for (int size : {0, -1, std::numeric_limits<int>::min()}) {
    SCOPED_TRACE(size);
    renew();
    port->device->pushInput("abc");
    RecordingStream stream;
    port->serial.RecvStreamSize(stream, 100, size);
    EXPECT_TRUE(port->serial.receives.empty());
    EXPECT_TRUE(stream.writes.empty());
    EXPECT_EQ(port->serial.RecvPacket(0), "abc");
  }
}

TEST_F(StreamsTest, ARawReceiveWritesEverythingUntilTheTimeout) {
  port->device->pushInput("hello");
  MemoryStream stream("12");
  stream.SetPosition(2);
  port->serial.RecvStreamRaw(stream, 100);
  EXPECT_EQ(stream.Bytes(), "12hello");
  EXPECT_EQ(port->serial.LastError(), ErrTimeout);
}

// The same transfers over a real terminal, where the bytes come in packets of the kernel's
// choosing.
class StreamsPtyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    serial.Connect(pty.slavePath());
    ASSERT_EQ(serial.LastError(), sOK) << serial.LastErrorDesc();
  }

  Pty pty;
  TBlockSerial serial;
};

TEST_F(StreamsPtyTest, SendsAFramedStreamByteForByte) {
  const std::string bytes = pattern(20000);
  MemoryStream stream(bytes);
  stream.SetPosition(1000);
  auto received = std::async(std::launch::async, [&] { return pty.receive(19004); });
  serial.SendStream(stream);
  EXPECT_EQ(received.get(), littleEndian(19000) + bytes.substr(1000));
  EXPECT_EQ(serial.LastError(), sOK);
}

TEST_F(StreamsPtyTest, ReceivesFramedStreamsInBothByteOrders) {
  const std::string payload = pattern(50000);
  const struct {
    const char* name;
    Receive receive;
    std::string count;
  } cases[] = {
      {"least significant first", &TBlockSerial::RecvStream, littleEndian(50000)},
      {"most significant first", &TBlockSerial::RecvStreamIndy, bigEndian(50000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto device = std::async(std::launch::async, [&] { pty.send(c.count + payload); });
    MemoryStream stream;
    (serial.*c.receive)(stream, 2000);
    device.get();
    EXPECT_EQ(serial.LastError(), sOK);
    EXPECT_EQ(stream.Bytes(), payload);
  }
}

TEST_F(StreamsPtyTest, ARawReceiveCollectsEveryPacketUntilTheLineGoesQuiet) {
  auto device = std::async(std::launch::async, [&] {
    for (const char* piece : {"one ", "two ", "three"}) {
      pty.send(piece);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  MemoryStream stream;
  serial.RecvStreamRaw(stream, 300);
  device.get();
  EXPECT_EQ(stream.Bytes(), "one two three");
  EXPECT_EQ(serial.LastError(), ErrTimeout);
}

}  // namespace
}  // namespace quillet::test
