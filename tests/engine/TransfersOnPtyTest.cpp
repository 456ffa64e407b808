// Sending and receiving through real pseudo-terminals: the test holds the master side and plays
// the device, the engine opens the slave like any port. In the driver bed, the test plays the
// device on the gadget's side of a CDC ACM line instead.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/BlockSerial.h"
#include "tests/support/BedPorts.h"
#include "tests/support/FaultProbe.h"

namespace quillet::test {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

class PtyPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    serial.Connect(pty.slavePath());
    ASSERT_EQ(serial.LastError(), sOK) << serial.LastErrorDesc();
  }

  // Everything the master can read until the line has been quiet for a moment.
  std::string drainMaster() {
    std::string got;
    while (true) {
      std::string more = pty.receive(1 << 20, 100);
      if (more.empty())
        return got;
      got += more;
    }
  }

  DeviceEnd pty;
  TBlockSerial serial;
};

std::string randomBytes(std::mt19937& random, std::size_t length) {
  std::uniform_int_distribution<int> byte(0, 255);
  std::string bytes(length, '\0');
  for (auto& b : bytes)
    b = static_cast<char>(byte(random));
  return bytes;
}

// Random cuts of `data`, the sizes drawn from 1 to `largest`.
std::vector<std::string> chunks(std::mt19937& random, const std::string& data,
                                std::size_t largest) {
  std::uniform_int_distribution<std::size_t> size(1, largest);
  std::vector<std::string> pieces;
  for (std::size_t at = 0; at < data.size();) {
    std::size_t n = std::min(size(random), data.size() - at);
    pieces.push_back(data.substr(at, n));
    at += n;
  }
  return pieces;
}

// A text of lines for one reception mode: the lines, the bytes on the wire, and for each line
// the offset of the byte that ends it (its terminator's first byte, or its last one when only
// the whole terminator ends the line).
struct LineScript {
  std::vector<std::string> lines;
  std::string wire;
  std::vector<std::size_t> endsAt;
};

std::string lineText(std::mt19937& random, bool allowLineEnds) {
  std::uniform_int_distribution<int> length(0, 40);
  std::string text = randomBytes(random, static_cast<std::size_t>(length(random)));
  for (auto& b : text) {
    if (!allowLineEnds && (b == '\r' || b == '\n'))
      b = '\0';
  }
  // A line never holds its own terminator; a CR at its end would join the CR LF after it.
  for (std::size_t at; (at = text.find("\r\n")) != std::string::npos;)
    text[at] = 'x';
  if (!text.empty() && text.back() == '\r')
    text.back() = 'y';
  return text;
}

LineScript fixedTerminatorScript(std::mt19937& random, const std::string& terminator, int count) {
  LineScript script;
  for (int i = 0; i < count; ++i) {
    std::string line = lineText(random, terminator == "\r\n");
    for (std::size_t at; (at = line.find(terminator)) != std::string::npos;)
      line[at] = 'z';
    script.lines.push_back(line);
    script.wire += line + terminator;
    script.endsAt.push_back(script.wire.size() - 1);
  }
  return script;
}

// Under line-end conversion any of CR, LF, CR LF and LF CR ends a line, and a lone CR or LF
// already ends it when it is the last byte there.
LineScript convertedScript(std::mt19937& random, int count) {
  const std::vector<std::string> ends = {"\r", "\n", "\r\n", "\n\r"};
  std::uniform_int_distribution<std::size_t> pick(0, ends.size() - 1);
  LineScript script;
  std::string previous;
  for (int i = 0; i < count; ++i) {
    std::string line = lineText(random, false);
    std::string end = ends[pick(random)];
    // After a lone CR (LF) an empty line cannot begin with LF (CR): the two would be one pair.
    bool clash = line.empty() && previous.size() == 1 && end.front() != previous.front();
    if (clash)
      end = previous;
    script.lines.push_back(line);
    script.wire += line;
    script.endsAt.push_back(script.wire.size());
    script.wire += end;
    previous = end;
  }
  return script;
}

// Sends the script in random chunks and receives each line as soon as its end has been sent,
// so that packets split lines and terminators wherever the chunks and the timing put them.
std::vector<std::string> receiveLines(DeviceEnd& pty, TBlockSerial& serial,
                                      const LineScript& script, const std::string& terminator,
                                      std::mt19937& random) {
  std::vector<std::string> got;
  std::size_t sent = 0;
  for (const auto& chunk : chunks(random, script.wire, 24)) {
    pty.send(chunk);
    sent += chunk.size();
    while (got.size() < script.lines.size() && script.endsAt[got.size()] < sent) {
      got.push_back(serial.RecvTerminated(5000, terminator));
      EXPECT_EQ(serial.LastError(), sOK) << "line " << got.size();
      if (serial.LastError() != sOK)
        return got;
    }
  }
  return got;
}

TEST_F(PtyPortTest, LinesDoNotDependOnWherePacketsSplit) {
  struct Case {
    const char* name;
    bool convert;
    std::string terminator;
  };
  const std::vector<Case> cases = {
      {"CR LF", false, "\r\n"},
      {"long terminator", false, "<END>"},
      {"single byte", false, "\n"},
      {"converted line ends", true, "\r\n"},
  };
  std::mt19937 random(20240611);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    serial.SetConvertLineEnd(c.convert);
    LineScript script =
        c.convert ? convertedScript(random, 300) : fixedTerminatorScript(random, c.terminator, 300);
    EXPECT_EQ(receiveLines(pty, serial, script, c.terminator, random), script.lines);
    // Nothing is left over but, under conversion, the partner of a last lone line end.
    std::string rest = serial.RecvPacket(50);
    EXPECT_TRUE(rest.empty() || (c.convert && rest.size() == 1)) << rest.size();
    serial.Purge();
  }
}

TEST_F(PtyPortTest, RecvStringWithoutAnyTerminatorStopsAtMaxLineLength) {
  serial.SetConvertLineEnd(true);
  serial.SetMaxLineLength(1000);
  std::mt19937 random(7);
  std::string data = randomBytes(random, 4000);
  for (auto& b : data) {
    if (b == '\r' || b == '\n')
      b = ' ';
  }
  auto sender = std::async(std::launch::async, [&] {
    for (const auto& chunk : chunks(random, data, 300))
      pty.send(chunk);
  });
  EXPECT_EQ(serial.RecvString(5000), "");
  EXPECT_EQ(serial.LastError(), ErrMaxBuffer);
  std::string kept = serial.LineBuffer();
  EXPECT_GT(kept.size(), 1000u);
  EXPECT_EQ(kept, data.substr(0, kept.size()));
  // No room is made by waiting: the same error until the caller empties the buffer.
  EXPECT_EQ(serial.RecvString(0), "");
  EXPECT_EQ(serial.LastError(), ErrMaxBuffer);
  sender.get();
}

// One byte every 15 ms, ten in all, then the line end.
void trickle(DeviceEnd& pty) {
  for (char b : std::string("0123456789")) {
    pty.send(std::string(1, b));
    std::this_thread::sleep_for(15ms);
  }
  pty.send("\r\n");
}

TEST_F(PtyPortTest, InterPacketTimeoutCountsPerPacketOrForTheWholeCall) {
  auto sender = std::async(std::launch::async, [&] { trickle(pty); });
  EXPECT_EQ(serial.RecvString(100), "0123456789");
  EXPECT_EQ(serial.LastError(), sOK);
  sender.get();

  serial.SetInterPacketTimeout(false);
  sender = std::async(std::launch::async, [&] { trickle(pty); });
  EXPECT_EQ(serial.RecvString(60), "");
  EXPECT_EQ(serial.LastError(), ErrTimeout);
  sender.get();
  EXPECT_EQ(serial.RecvString(1000), "0123456789");
}

constexpr std::size_t kBulkSize = 16u << 20;

TEST_F(PtyPortTest, BulkSendArrivesWhole) {
  std::mt19937 random(1);
  std::string data = randomBytes(random, kBulkSize);
  std::vector<std::string> pieces = chunks(random, data, 65536);
  auto sender = std::async(std::launch::async, [&] {
    for (const auto& piece : pieces) {
      serial.SendString(piece);
      if (serial.LastError() != sOK)
        return serial.LastError();
    }
    return sOK;
  });
  std::string got = pty.receive(data.size(), 10000);
  EXPECT_EQ(sender.get(), sOK);
  ASSERT_EQ(got.size(), data.size());
  EXPECT_TRUE(got == data);
}

TEST_F(PtyPortTest, BulkReceiveArrivesWhole) {
  std::mt19937 random(2);
  std::string data = randomBytes(random, kBulkSize);
  auto device = std::async(std::launch::async, [&, seed = random()] {
    std::mt19937 sizes(seed);
    for (const auto& piece : chunks(sizes, data, 65536))
      pty.send(piece);
  });
  std::string got;
  std::uniform_int_distribution<int> length(1, 100000);
  while (got.size() < data.size()) {
    int want = std::min(length(random), static_cast<int>(data.size() - got.size()));
    std::string piece = want % 2 ? serial.RecvBufferStr(want, 10000) : serial.RecvPacket(10000);
    ASSERT_EQ(serial.LastError(), sOK) << "after " << got.size() << " bytes";
    got += piece;
  }
  device.get();
  ASSERT_EQ(got.size(), data.size());
  EXPECT_TRUE(got == data);
}

TEST_F(PtyPortTest, OutputHeldOffEndsInATimeOutThePortSurvives) {
  serial.SetDeadlockTimeout(200);
  // Far more than the terminal holds, and the master reads none of it.
  std::string data(4u << 20, 'h');
  int written = serial.SendBuffer(data.data(), static_cast<int>(data.size()));
  EXPECT_EQ(serial.LastError(), ErrTimeout);
  EXPECT_LT(written, static_cast<int>(data.size()));
  // The cancellation takes back only what had not been written: what was counted goes out.
  EXPECT_EQ(drainMaster(), std::string(static_cast<std::size_t>(written), 'h'));

  serial.SendString("ok");
  EXPECT_EQ(serial.LastError(), sOK);
  EXPECT_EQ(pty.receive(2), "ok");
}

TEST_F(PtyPortTest, AReadThatStaysPendingEndsInATimeOutThePortSurvives) {
  serial.SetDeadlockTimeout(100);
  char buffer[10] = {};
  pty.send("abc");
  for (int i = 0; i < 2000 && serial.WaitingData() < 3; ++i)
    std::this_thread::sleep_for(1ms);
  // Asks for more than will come: the read takes what is there and stays pending.
  EXPECT_EQ(serial.RecvBuffer(buffer, 10), 3);
  EXPECT_EQ(serial.LastError(), ErrTimeout);
  EXPECT_EQ(std::string(buffer, 3), "abc");
  pty.send("xyz");
  EXPECT_EQ(serial.RecvPacket(1000), "xyz");
  EXPECT_EQ(serial.LastError(), sOK);
}

TEST_F(PtyPortTest, DeviceVanishingDuringAWriteEndsItWithTheOsError) {
  std::string data(4u << 20, 'w');
  auto sending = std::async(std::launch::async, [&] {
    serial.SendBuffer(data.data(), static_cast<int>(data.size()));
    return serial.LastError();
  });
  // Let the write fill the terminal and go pending before the device goes.
  std::this_thread::sleep_for(50ms);
  pty.closeMaster();
  ASSERT_EQ(sending.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(sending.get(), EIO);
}

TEST_F(PtyPortTest, DeviceVanishingDuringAReadEndsItWithTheOsError) {
  auto receiving = std::async(std::launch::async, [&] {
    char buffer[100];
    serial.RecvBuffer(buffer, sizeof buffer);
    return serial.LastError();
  });
  pty.send("0123456789");
  std::this_thread::sleep_for(50ms);
  pty.closeMaster();
  ASSERT_EQ(receiving.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(receiving.get(), EIO);
}

TEST_F(PtyPortTest, AfterTheDeviceVanishedEveryOperationGivesTheOsError) {
  pty.closeMaster();
  expectEveryOperationFails(serial);
}

// A wait on a dead port ends at once with the port's error, as an unplugged adapter ends it; the
// reader above it learns of the loss from that error.
TEST_F(PtyPortTest, CanReadExOnAVanishedDeviceEndsAtOnceWithTheError) {
  pty.closeMaster();
  for (int i = 0; i < 3; ++i) {
    auto start = SteadyClock::now();
    EXPECT_FALSE(serial.CanReadEx(100));
    EXPECT_LT(SteadyClock::now() - start, 50ms);
    EXPECT_EQ(serial.LastError(), EIO);
  }
}

// The way a component drives the engine: a reader thread waits in CanReadEx and hands each
// arrival over, while the other thread sends, receives and now and then sets an event mask of
// its own, which ends the reader's wait early.
TEST_F(PtyPortTest, ReaderThreadWaitsWhileTheOtherThreadWorksThePort) {
  std::mutex handOver;
  std::condition_variable changed;
  bool dataReady = false;
  std::atomic<bool> stop{false};
  auto reader = std::async(std::launch::async, [&] {
    while (!stop) {
      if (!serial.CanReadEx(100))
        continue;
      std::unique_lock lock(handOver);
      dataReady = true;
      changed.notify_all();
      changed.wait(lock, [&] { return !dataReady || stop; });
    }
  });
  std::string expected;
  std::string received;
  for (int i = 0; i < 40; ++i) {
    std::string request = "request " + std::to_string(i) + "\r\n";
    serial.SendString(request);
    EXPECT_EQ(serial.LastError(), sOK);
    EXPECT_EQ(pty.receive(request.size()), request);
    if (i % 4 == 0)
      serial.CanEvent(os::EvTxEmpty, 0);
    std::string reply = "reply " + std::to_string(i) + std::string(i * 37, '.');
    pty.send(reply);
    expected += reply;
    while (received.size() < expected.size()) {
      std::unique_lock lock(handOver);
      ASSERT_TRUE(changed.wait_for(lock, 5s, [&] { return dataReady; }));
      received += serial.RecvPacket(0);
      dataReady = false;
      changed.notify_all();
    }
  }
  stop = true;
  changed.notify_all();
  reader.get();
  EXPECT_EQ(received, expected);
}

}  // namespace
}  // namespace quillet::test
