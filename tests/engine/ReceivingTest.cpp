// Receiving against the scripted device: packets, the look-ahead buffer, lines with and without
// line-end conversion, counted blocks and integers, time-outs and failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <functional>

#include "tests/engine/EngineFixture.h"
#include "tests/support/AllocationProbe.h"

namespace quillet::test {
namespace {

// Matches by prefix, so "read " counts reads of any size while "read 5" narrows it to the size
// asked for.
int count(const std::vector<std::string>& calls, const std::string& prefix) {
  return static_cast<int>(std::count_if(
      calls.begin(), calls.end(), [&](const std::string& c) { return c.starts_with(prefix); }));
}

using ReceivingTest = FakePortTest;

TEST_F(ReceivingTest, RecvPacketReadsAllThatIsWaitingInOneRead) {
  device->pushInput("12345");
  EXPECT_EQ(serial.RecvPacket(0), "12345");
  EXPECT_EQ(serial.LastError(), sOK);
  EXPECT_EQ(takeEvents(), (Events{{HR_ReadCount, "5"}}));
  auto calls = takeCalls();
  EXPECT_EQ(count(calls, "read "), 1);
  EXPECT_EQ(count(calls, "read 5"), 1);
  // A packet that is already there costs one sleep of 0 ms, so the clock does not move.
  EXPECT_EQ(clock->sleeps(), (std::vector<std::uint32_t>{0}));
}

TEST_F(ReceivingTest, RecvPacketWithNothingThereTimesOutQuietly) {
  EXPECT_EQ(serial.RecvPacket(0), "");
  // The empty result alone does not tell a time-out from a failed read; LastError does.
  EXPECT_EQ(serial.LastError(), ErrTimeout);
  EXPECT_TRUE(takeEvents().empty());
  EXPECT_EQ(count(takeCalls(), "read "), 0);
}

TEST_F(ReceivingTest, RecvPacketHandsOutTheLookAheadWithoutThePort) {
  // The device holds newer bytes at the same time. They must stay there until the look-ahead has
  // been handed out, or the stream would come out of order.
  device->pushInput("newer");
  serial.SetLineBuffer("xyz");
  EXPECT_EQ(serial.RecvPacket(0), "xyz");
  EXPECT_EQ(serial.LineBuffer(), "");
  EXPECT_TRUE(takeCalls().empty());
  EXPECT_EQ(serial.RecvPacket(0), "newer");
}

TEST_F(ReceivingTest, RecvPacketKeepsTheErrorOfAFailedRead) {
  device->pushInput("abc");
  device->failNext(Call::Read, EIO);
  EXPECT_EQ(serial.RecvPacket(0), "");
  EXPECT_EQ(serial.LastError(), EIO);
  // The count is reported for a failed read too, as 0, so a status hook cannot take the event as
  // proof that data came.
  EXPECT_EQ(takeEvents(), (Events{{HR_ReadCount, "0"}}));
}

TEST_F(ReceivingTest, RecvPacketWithRaiseExceptThrowsOnTimeOut) {
  serial.SetRaiseExcept(true);
  EXPECT_THROW(serial.RecvPacket(0), EBrindleError);
  // The error is stored before the throw, so it can still be read after the exception is caught.
  EXPECT_EQ(serial.LastError(), ErrTimeout);
}

TEST_F(ReceivingTest, PendingReadPastTheDeadlockTimeoutIsAbortedKeepingWhatCame) {
  // Ten bytes are asked for and three come, so the read stays pending until the fake clock has
  // moved on by exactly 300 ms. The caller gets both the three bytes and the error.
  serial.SetDeadlockTimeout(300);
  device->pushInput("abc");
  char buffer[10] = {};
  std::uint32_t before = clock->now();
  EXPECT_EQ(serial.RecvBuffer(buffer, 10), 3);
  EXPECT_EQ(std::string(buffer, 3), "abc");
  EXPECT_EQ(serial.LastError(), ErrTimeout);
  EXPECT_EQ(clock->now() - before, 300u);
  EXPECT_EQ(takeEvents(), (Events{{HR_ReadCount, "3"}}));

  // The aborted read must not linger: if it were still pending, it could swallow these bytes.
  device->pushInput("later");
  EXPECT_EQ(serial.RecvPacket(0), "later");
  EXPECT_EQ(serial.LastError(), sOK);
}

TEST_F(ReceivingTest, DriverErrorFlagsAfterAReadStillHandOutTheBytes) {
  device->pushInput("ab");
  device->raiseErrors(os::CeFrame);
  char buffer[2] = {};
  // The count and the error are both set here: a framing error marks the data as doubtful but does
  // not discard it, so a caller has to look at LastError even when the count is full.
  EXPECT_EQ(serial.RecvBuffer(buffer, 2), 2);
  EXPECT_EQ(serial.LastError(), ErrFrame);
  EXPECT_EQ(std::string(buffer, 2), "ab");
}

// A negative length leaves the device alone: its three bytes are still waiting and the look-ahead
// stays empty. A length of 0 is different, as the next test shows, since RecvBufferEx then still
// fetches a packet.
TEST_F(ReceivingTest, NegativeLengthsReadNothing) {
  device->pushInput("abc");
  char buffer[4] = {};
  EXPECT_EQ(serial.RecvBuffer(buffer, -1), 0);
  EXPECT_EQ(serial.RecvBufferEx(buffer, -5, 0), 0);
  EXPECT_EQ(serial.LastError(), sOK);
  EXPECT_EQ(serial.RecvBufferStr(-1, 0), "");
  EXPECT_EQ(serial.WaitingData(), 3);
  EXPECT_EQ(serial.LineBuffer(), "");
}

TEST_F(ReceivingTest, RecvBufferExWithLengthZeroKeepsTheWholePacket) {
  device->pushInput("abc");
  char buffer[1] = {};
  EXPECT_EQ(serial.RecvBufferEx(buffer, 0, 0), 0);
  EXPECT_EQ(serial.LastError(), sOK);
  EXPECT_EQ(serial.LineBuffer(), "abc");
}

TEST_F(ReceivingTest, RecvBufferStrKeepsTheRestOfTheLastPacket) {
  device->pushInput("abcdef");
  EXPECT_EQ(serial.RecvBufferStr(4, 0), "abcd");
  EXPECT_EQ(serial.LineBuffer(), "ef");

  // Longer than one piece of the reception, arriving as one packet.
  std::string data;
  // As 7 and 256 share no factor, the pattern runs through all 256 byte values before it repeats,
  // so pieces joined in the wrong place are likely to show, and NUL bytes are covered as well.
  for (int i = 0; i < 20005; ++i)
    data += static_cast<char>(i * 7);
  // The "ef" left from above would otherwise lead the next result.
  serial.SetLineBuffer("");
  device->pushInput(data);
  EXPECT_EQ(serial.RecvBufferStr(20000, 0), data.substr(0, 20000));
  EXPECT_EQ(serial.LineBuffer(), data.substr(20000));
}

// The three bytes are neither returned nor put back. This differs from RecvTerminated, which keeps
// an unfinished line in the look-ahead buffer for the next call.
TEST_F(ReceivingTest, RecvBufferStrThatTimesOutDropsWhatWasPlaced) {
  device->pushInput("abc");
  EXPECT_EQ(serial.RecvBufferStr(5, 0), "");
  EXPECT_EQ(serial.LastError(), ErrTimeout);
  EXPECT_EQ(serial.LineBuffer(), "");
}

TEST_F(ReceivingTest, CountedReadsTakeTheLookAheadFirstThenThePort) {
  // Fourteen bytes: three integers of four bytes each, then "xy". The explicit length is needed
  // because the text holds NULs. The last read takes "xy" from the buffer and only "z" of the
  // packet "zw", so "w" is left.
  serial.SetLineBuffer(std::string("\x01\0\0\0\x02\0\0\0\x03\0\0\0xy", 14));
  device->pushInput("zw");
  EXPECT_EQ(serial.RecvInteger(0), 1);
  EXPECT_EQ(serial.RecvInteger(0), 2);
  EXPECT_EQ(serial.LineBuffer(), std::string("\x03\0\0\0xy", 6));
  EXPECT_EQ(serial.RecvInteger(0), 3);
  EXPECT_EQ(serial.RecvBufferStr(3, 0), "xyz");
  EXPECT_EQ(serial.LastError(), sOK);
  EXPECT_EQ(serial.LineBuffer(), "w");
}

TEST_F(ReceivingTest, RecvIntegerReadsFourBytesLeastSignificantFirst) {
  const std::vector<std::pair<std::string, std::int32_t>> cases = {
      {std::string("\x01\0\0\0", 4), 1},
      {std::string("\0\0\0\x80", 4), INT_MIN},
      {"\xfe\xff\xff\xff", -2},
      {"\x04\x03\x02\x01", 0x01020304},
  };
  for (const auto& [bytes, value] : cases) {
    device->pushInput(bytes);
    EXPECT_EQ(serial.RecvInteger(0), value);
    EXPECT_EQ(serial.LastError(), sOK);
  }
  // One byte short. The result 0 is also a valid integer, so only LastError tells the two apart.
  device->pushInput("\x01\x02\x03");
  EXPECT_EQ(serial.RecvInteger(0), 0);
  EXPECT_EQ(serial.LastError(), ErrTimeout);
}

TEST_F(ReceivingTest, RecvBlockReadsTheAnnouncedLength) {
  // The length is an integer of four bytes, least significant first. Lengths of 0 and -1 both give
  // an empty block without an error and without waiting for data.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {std::string("\x03\0\0\0abcde", 9), "abc"},
      {std::string("\0\0\0\0", 4), ""},
      {"\xff\xff\xff\xff", ""},
  };
  for (const auto& [bytes, block] : cases) {
    // The "de" behind the first block would otherwise be taken as the start of the next length.
    serial.Purge();
    device->pushInput(bytes);
    EXPECT_EQ(serial.RecvBlock(0), block);
    EXPECT_EQ(serial.LastError(), sOK);
  }
  EXPECT_EQ(serial.LineBuffer(), "");
  serial.Purge();
  device->pushInput(std::string("\x03\0\0\0abcde", 9));
  EXPECT_EQ(serial.RecvBlock(0), "abc");
  EXPECT_EQ(serial.LineBuffer(), "de");
}

TEST_F(ReceivingTest, ABogusBlockLengthTimesOutWithMemoryBoundedByWhatCame) {
  // The prefix announces 2147483647 bytes and only 100 follow. The largest single allocation may
  // grow with what has arrived plus one piece, never with the announced length.
  device->pushInput(std::string("\xff\xff\xff\x7f", 4) + std::string(100, 'x'));
  AllocationProbe probe;
  EXPECT_EQ(serial.RecvBlock(0), "");
  EXPECT_EQ(serial.LastError(), ErrTimeout);
  EXPECT_LE(probe.largest(), 100u + cSerialChunk);

  // What came of the failed block is gone, so the next packet is returned on its own.
  device->pushInput("next");
  EXPECT_EQ(serial.RecvPacket(0), "next");
}

TEST_F(ReceivingTest, RecvByteTakesTheFirstByte) {
  serial.SetLineBuffer("ab");
  EXPECT_EQ(serial.RecvByte(0), 'a');
  EXPECT_EQ(serial.LineBuffer(), "b");
  serial.SetLineBuffer("");
  device->pushInput("\xffz");
  // The byte comes back unsigned, as 255 and not -1. On a time-out the result is 0, which a real
  // NUL byte gives as well.
  EXPECT_EQ(serial.RecvByte(0), 0xFF);
  EXPECT_EQ(serial.LineBuffer(), "z");
  serial.SetLineBuffer("");
  EXPECT_EQ(serial.RecvByte(0), 0);
  EXPECT_EQ(serial.LastError(), ErrTimeout);
}

// One call of RecvTerminated: what arrives before it, and what it must give.
struct LineStep {
  std::string arrives;
  std::string line;
  int error = sOK;
};

// The steps run in order on one port, so each starts from what the one before left behind. An
// empty arrival means that the line must come from bytes already held.
struct LineCase {
  const char* name;
  bool convert;
  std::string terminator;
  std::vector<LineStep> steps;
  std::string left;  // the look-ahead buffer at the end
};

TEST_F(ReceivingTest, RecvTerminatedSplitsLinesAsConfigured) {
  const std::string crlf = "\r\n";
  // Conversion takes effect only with CR LF as the terminator, and then CR, LF, CR LF and LF CR
  // each end a line. After "abc\r" the line is given at once, and the LF that opens the next
  // packet is dropped as its second half instead of making an empty line. Without conversion the
  // text must match exactly: "xEN" stays buffered until "Dy" completes END, giving "x" and leaving
  // "y".
  const std::vector<LineCase> cases = {
      {"rest stays buffered", false, crlf, {{"abc\r\nde", "abc"}, {"", "", ErrTimeout}}, "de"},
      {"LF alone is text without conversion", false, crlf, {{"abc\ndef\r\n", "abc\ndef"}}, ""},
      {"terminator split over packets", false, "END", {{"xEN", "", ErrTimeout}, {"Dy", "x"}}, "y"},
      {"conversion needs CR LF as terminator", true, "\n", {{"a\r\nb\n", "a\r"}}, "b\n"},
      {"lone CR, then its LF in the next call",
       true,
       crlf,
       {{"abc\r", "abc"}, {"\ndef\r\n", "def"}},
       ""},
      {"LF CR pairs", true, crlf, {{"a\n\rb\n", "a"}, {"", "b"}}, ""},
      {"CR CR is an empty line", true, crlf, {{"a\r\rb\r\n", "a"}, {"", ""}, {"", "b"}}, ""},
      {"lone LF before other text", true, crlf, {{"a\n", "a"}, {"b\r\n", "b"}}, ""},
      {"lines of one packet, one per call",
       false,
       crlf,
       {{"a\r\nbb\r\n\r\nc", "a"}, {"", "bb"}, {"", ""}, {"", "", ErrTimeout}},
       "c"},
      {"a terminator overlapping the last one's end", false, "aa", {{"aaa", ""}, {"aa", ""}}, "a"},
      {"lone CR inside a packet", true, crlf, {{"a\rb\r\nc", "a"}, {"", "b"}}, "c"},
      {"binary bytes inside a line",
       false,
       crlf,
       {{std::string("\0\x80\xff\r\n", 5), std::string("\0\x80\xff", 3)}},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    serial.SetConvertLineEnd(c.convert);
    for (const auto& step : c.steps) {
      device->pushInput(step.arrives);
      EXPECT_EQ(serial.RecvTerminated(0, c.terminator), step.line);
      EXPECT_EQ(serial.LastError(), step.error);
    }
    EXPECT_EQ(serial.LineBuffer(), c.left);
    // Rests such as "de" are expected by some cases and must not reach the next one.
    serial.Purge();
  }
}

// A line already whole in the look-ahead buffer comes out without a call to the port.
TEST_F(ReceivingTest, ABufferedLineNeedsNoPortCall) {
  device->pushInput("a\r\nb\r\n");
  EXPECT_EQ(serial.RecvString(0), "a");
  // Throws away the calls logged by the first line, so that the check below sees only the second.
  takeCalls();
  EXPECT_EQ(serial.RecvString(0), "b");
  EXPECT_EQ(serial.LastError(), sOK);
  EXPECT_TRUE(takeCalls().empty());
  EXPECT_EQ(serial.WaitingDataEx(), 0);
}

// Every line RecvString can give from what has arrived so far, until it runs out.
std::vector<std::string> drainLines(TBlockSerial& serial) {
  std::vector<std::string> lines;
  while (true) {
    // A time-out of 0 makes the call give up as soon as no whole line is left. That error ends the
    // loop, and an unfinished last line stays in the look-ahead buffer.
    std::string line = serial.RecvString(0);
    if (serial.LastError() != sOK)
      return lines;
    lines.push_back(line);
  }
}

TEST_F(ReceivingTest, LinesDoNotDependOnWhereTwoCutsSplitTheData) {
  using namespace std::string_literals;
  // The wires mix single, paired and doubled line ends with NUL and 0xFF bytes, and some end in an
  // unfinished line. The s suffix keeps the NULs, which would otherwise end the text.
  const std::vector<std::pair<bool, std::string>> wires = {
      {false, "ab\r\n\0\xff\r\r\n\nc\r\n\r\nd"s},
      {true, "a\r\nb\n\rc\rd\ne\r\r\nf\n\n\rg"},
      {true, "x\r\r\n\n\0\r\xff\n\r\n"s},
  };
  for (const auto& [convert, wire] : wires) {
    serial.SetConvertLineEnd(convert);
    device->pushInput(wire);
    // The lines from the undivided wire are the yardstick for every split below.
    const std::vector<std::string> whole = drainLines(serial);
    serial.Purge();
    for (std::size_t first = 0; first <= wire.size(); ++first) {
      // Starting at the first cut allows empty packets and covers each pair once: a wire of 16
      // bytes gives 153 splits. Lines are drained after each packet, so the state kept between
      // calls is tested as well, for instance a CR whose LF has yet to come.
      for (std::size_t second = first; second <= wire.size(); ++second) {
        SCOPED_TRACE(::testing::Message() << convert << " cut at " << first << ", " << second);
        std::vector<std::string> lines;
        for (const auto& packet :
             {wire.substr(0, first), wire.substr(first, second - first), wire.substr(second)}) {
          device->pushInput(packet);
          auto more = drainLines(serial);
          lines.insert(lines.end(), more.begin(), more.end());
        }
        ASSERT_EQ(lines, whole);
        // Drops the unfinished tail, which would otherwise join the first line of the next split.
        serial.Purge();
      }
    }
  }
}

TEST_F(ReceivingTest, RecvTerminatedWithAnEmptyTerminatorReadsNothing) {
  device->pushInput("abc");
  serial.SetLineBuffer("xy");
  // An empty terminator would match anywhere, so the call returns at once without an error, and
  // neither the port nor the look-ahead buffer is touched.
  EXPECT_EQ(serial.RecvTerminated(0, ""), "");
  EXPECT_EQ(serial.LastError(), sOK);
  EXPECT_TRUE(takeCalls().empty());
  EXPECT_EQ(serial.LineBuffer(), "xy");
}

TEST_F(ReceivingTest, MaxLineLengthBoundsTheGatheredText) {
  // The limit applies to the text gathered, not to the line found in it: "ab\r\ncdef" is 8 bytes
  // and exceeds 4 although its line has only 2. RecvTerminated still returns "ab" next to the
  // error, while RecvString returns nothing. Both have taken the line out by then, so "cdef" is
  // left either way. With no terminator in the text, nothing is removed.
  serial.SetMaxLineLength(4);
  device->pushInput("abcdef");
  EXPECT_EQ(serial.RecvString(0), "");
  EXPECT_EQ(serial.LastError(), ErrMaxBuffer);
  EXPECT_EQ(serial.LineBuffer(), "abcdef");

  serial.Purge();
  device->pushInput("ab\r\ncdef");
  EXPECT_EQ(serial.RecvTerminated(0, "\r\n"), "ab");
  EXPECT_EQ(serial.LastError(), ErrMaxBuffer);
  EXPECT_EQ(serial.LineBuffer(), "cdef");

  serial.Purge();
  device->pushInput("ab\r\ncdef");
  EXPECT_EQ(serial.RecvString(0), "");
  EXPECT_EQ(serial.LastError(), ErrMaxBuffer);
  EXPECT_EQ(serial.LineBuffer(), "cdef");
}

TEST_F(ReceivingTest, RecvTerminatedStopsOnAFailedReadKeepingAllItGathered) {
  device->pushInput("ab");
  bool first = true;
  serial.SetOnStatus([&](TBlockSerial*, THookSerialReason reason, const std::string&) {
    // The exchange lets the hook act on the first read only. It then puts the rest of the line on
    // the device and makes the second read fail, so the failure falls in the middle of a line.
    if (reason == HR_ReadCount && std::exchange(first, false)) {
      device->pushInput("cd\r\n");
      device->failNext(Call::Read, EIO);
    }
  });
  EXPECT_EQ(serial.RecvString(1000), "");
  EXPECT_EQ(serial.LastError(), EIO);
  EXPECT_EQ(serial.LineBuffer(), "ab");
  // Nothing was lost: "ab" waited in the look-ahead buffer and "cd" on the device, and the retry
  // joins them.
  EXPECT_EQ(serial.RecvString(0), "abcd");
}

// The device sends one byte per packet, 50 ms apart: the status hook moves the clock and lets
// the next byte arrive each time a read completes.
class TricklingDeviceTest : public ReceivingTest {
 protected:
  void trickle(const std::string& bytes) {
    device->pushInput(bytes.substr(0, 1));
    // The hook outlives this call, so it holds its own copy of the bytes and its position, which
    // starts at 1 because the first byte is already on the device. Calling trickle again replaces
    // the hook and starts over.
    serial.SetOnStatus([this, bytes, next = std::size_t{1}](TBlockSerial*, THookSerialReason reason,
                                                            const std::string&) mutable {
      if (reason != HR_ReadCount)
        return;
      clock->advance(50);
      if (next < bytes.size())
        device->pushInput(bytes.substr(next++, 1));
    });
  }
};

TEST_F(TricklingDeviceTest, InterPacketTimeoutAppliesPerPacketOrToTheWholeCall) {
  trickle("abcdefgh\r\n");
  // Ten bytes 50 ms apart take far longer than 100 ms in total, but each gap stays below the
  // limit, which starts anew with every packet.
  EXPECT_EQ(serial.RecvString(100), "abcdefgh");
  EXPECT_EQ(serial.LastError(), sOK);

  serial.SetInterPacketTimeout(false);
  trickle("abcdefgh\r\n");
  // Now the 100 ms cover the whole call: "a" brings the clock to 50 and "b" to 100, where the time
  // is used up. The two bytes stay in the look-ahead buffer.
  EXPECT_EQ(serial.RecvString(100), "");
  EXPECT_EQ(serial.LastError(), ErrTimeout);
  EXPECT_EQ(serial.LineBuffer(), "ab");

  serial.Purge();
  trickle("abcdefgh");
  EXPECT_EQ(serial.RecvBufferStr(8, 100), "");
  EXPECT_EQ(serial.LastError(), ErrTimeout);

  serial.Purge();
  serial.SetInterPacketTimeout(true);
  trickle("abcdefgh");
  EXPECT_EQ(serial.RecvBufferStr(8, 100), "abcdefgh");
  EXPECT_EQ(serial.LastError(), sOK);
}

// Every send and receive checks first that the port may be used, and then moves nothing.
TEST_F(ReceivingTest, PreTestFailuresMoveNoData) {
  char buffer[8] = {};
  // The list is run twice, first with a modem line missing and then with the port closed. The
  // calls that return nothing can show the failure only through LastError.
  const std::vector<std::pair<const char*, std::function<void()>>> operations = {
      {"RecvBuffer", [&] { EXPECT_EQ(serial.RecvBuffer(buffer, 3), 0); }},
      {"RecvBufferEx", [&] { EXPECT_EQ(serial.RecvBufferEx(buffer, 3, 0), 0); }},
      {"RecvBufferStr", [&] { EXPECT_EQ(serial.RecvBufferStr(3, 0), ""); }},
      {"RecvPacket", [&] { EXPECT_EQ(serial.RecvPacket(0), ""); }},
      {"RecvByte", [&] { EXPECT_EQ(serial.RecvByte(0), 0); }},
      {"RecvTerminated", [&] { EXPECT_EQ(serial.RecvTerminated(0, "\r\n"), ""); }},
      {"RecvString", [&] { EXPECT_EQ(serial.RecvString(0), ""); }},
      {"RecvInteger", [&] { EXPECT_EQ(serial.RecvInteger(0), 0); }},
      {"RecvBlock", [&] { EXPECT_EQ(serial.RecvBlock(0), ""); }},
      {"SendBuffer", [&] { EXPECT_EQ(serial.SendBuffer("abc", 3), 0); }},
      {"SendString", [&] { serial.SendString("abc"); }},
      {"SendBlock", [&] { serial.SendBlock("abc"); }},
  };
  device->pushInput("abc\r\n");
  // Only DSR is raised, so the test for CTS fails here, while the one for DSR further down passes
  // and lets the same data through.
  device->setModemStatus(os::MsDsrOn);
  serial.SetTestCTS(true);
  for (const auto& [name, operation] : operations) {
    SCOPED_TRACE(name);
    operation();
    EXPECT_EQ(serial.LastError(), ErrNoDeviceAnswer);
    auto calls = takeCalls();
    EXPECT_EQ(count(calls, "read "), 0);
    EXPECT_EQ(count(calls, "write "), 0);
  }
  EXPECT_TRUE(takeEvents().empty());
  // All five bytes of "abc\r\n" are still on the device after twelve refused calls.
  EXPECT_EQ(serial.WaitingData(), 5);

  serial.SetTestCTS(false);
  serial.SetTestDSR(true);
  EXPECT_EQ(serial.RecvString(0), "abc");

  serial.CloseSocket();
  // Drops the events of the closing itself, so that the last check sees only those of the refused
  // calls.
  takeEvents();
  for (const auto& [name, operation] : operations) {
    SCOPED_TRACE(name);
    operation();
    EXPECT_EQ(serial.LastError(), ErrPortNotOpen);
  }
  EXPECT_TRUE(takeEvents().empty());
}

// A count of 0 needs no buffer at all; the packet taken still goes to the look-ahead buffer.
TEST_F(ReceivingTest, RecvBufferExOfNothingNeedsNoBuffer) {
  device->pushInput("abc");
  EXPECT_EQ(serial.RecvBufferEx(nullptr, 0, 0), 0);
  EXPECT_EQ(serial.LastError(), sOK);
  EXPECT_EQ(serial.LineBuffer(), "abc");
}

}  // namespace
}  // namespace quillet::test
