/*
 * Checks how the engine's AT dialogues send a command, gather the answer lines and judge them. A
 * TBlockSerial subclass with its send and its line receive overridden plays the modem, so answers
 * come from a list and the time-out of each receive is recorded without any real waiting. A table
 * of cases runs both dialogues through it, and further tests take a second command, a receive that
 * throws and a huge time-out. The last test holds a few dialogues over a pseudo-terminal, where a
 * thread has to answer while the dialogue blocks.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/BlockSerial.h"
#include "engine/Exception.h"
#include "tests/support/Pty.h"

namespace quillet::test {
namespace {

// A modem reduced to its answer lines: each receive hands out the next one, and a receive past
// the last runs out of time as a silent modem would.
class ScriptedModem : public TBlockSerial {
 public:
  // With failOnSilence set, a receive past the last line throws instead of reporting a time-out.
  explicit ScriptedModem(std::vector<std::string> lines, bool failOnSilence = false)
      : lines_(std::move(lines)), failOnSilence_(failOnSilence) {}

  void SendString(const std::string& data) override { sent += data; }

  std::string RecvString(int timeout) override {
    waits.push_back(timeout);
    // One receive made without line-end conversion turns this false for good, so a single check
    // after the dialogue covers them all.
    convertedEachLine = convertedEachLine && ConvertLineEnd();
    if (next_ == lines_.size()) {
      if (failOnSilence_)
        throw Exception("the line went dead");
      SetBrindleError(ErrTimeout);
      return {};
    }
    // Replaces an error left by an earlier time-out, so that LastError() tells of this receive.
    SetBrindleError(sOK);
    return lines_[next_++];
  }

  std::string sent;
  std::vector<int> waits;
  bool convertedEachLine = true;

 private:
  std::vector<std::string> lines_;
  std::size_t next_ = 0;
  bool failOnSilence_;
};

using Dialogue = std::string (TBlockSerial::*)(const std::string&);

TEST(AtCommandTest, GathersTheAnswerUpToTheFinalWord) {
  // The echo is dropped and each later line gets a CR LF: "AT", "", "OK" gives "\r\nOK\r\n", with
  // "RING" left unread behind the final word. A receive that times out adds its empty line as
  // well, so silence alone gives "\r\n" and "+CSQ: 20" followed by silence ends in two line ends.
  const struct {
    const char* name;
    Dialogue dialogue;
    std::string command;
    std::vector<std::string> lines;
    std::string result;
    bool success;
    int error;
  } cases[] = {
      {"echo, empty line, OK",
       &TBlockSerial::ATCommand,
       "AT",
       {"AT", "", "OK", "RING"},
       "\r\nOK\r\n",
       true,
       sOK},
      {"ERROR", &TBlockSerial::ATCommand, "AT", {"ERROR"}, "ERROR\r\n", false, sOK},
      {"answer words are case-sensitive",
       &TBlockSerial::ATCommand,
       "ATI",
       {"ok", "OK"},
       "ok\r\nOK\r\n",
       true,
       sOK},
      {"a dial's words do not end a command",
       &TBlockSerial::ATCommand,
       "ATI",
       {"BUSY", "CONNECT", "OK"},
       "BUSY\r\nCONNECT\r\nOK\r\n",
       true,
       sOK},
      {"silence", &TBlockSerial::ATCommand, "AT", {}, "\r\n", false, ErrTimeout},
      {"information, then silence",
       &TBlockSerial::ATCommand,
       "AT+CSQ",
       {"AT+CSQ", "+CSQ: 20"},
       "+CSQ: 20\r\n\r\n",
       false,
       ErrTimeout},
      {"CONNECT and a speed",
       &TBlockSerial::ATConnect,
       "ATD12",
       {"ATD12", "CONNECT 9600", "x"},
       "CONNECT 9600\r\n",
       true,
       sOK},
      {"bare CONNECT", &TBlockSerial::ATConnect, "ATD12", {"CONNECT"}, "CONNECT\r\n", true, sOK},
      {"BUSY", &TBlockSerial::ATConnect, "ATD12", {"BUSY", "RING"}, "BUSY\r\n", false, sOK},
      {"NO CARRIER",
       &TBlockSerial::ATConnect,
       "ATD12",
       {"NO CARRIER"},
       "NO CARRIER\r\n",
       false,
       sOK},
      {"NO DIALTONE",
       &TBlockSerial::ATConnect,
       "ATD12",
       {"NO DIALTONE"},
       "NO DIALTONE\r\n",
       false,
       sOK},
      {"ERROR on a dial", &TBlockSerial::ATConnect, "ATD12", {"ERROR"}, "ERROR\r\n", false, sOK},
      {"a dial in silence", &TBlockSerial::ATConnect, "ATD12", {}, "\r\n", false, ErrTimeout},
  };
  bool convertBefore = false;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedModem modem(c.lines);
    modem.SetAtTimeout(100);
    // Flips with each case, so conversion starts on in the first, off in the second and so on; the
    // dialogue has to turn it on for its receives and then put back either setting.
    convertBefore = !convertBefore;
    modem.SetConvertLineEnd(convertBefore);

    EXPECT_EQ((modem.*c.dialogue)(c.command), c.result);
    EXPECT_EQ(modem.ATResult(), c.success);
    EXPECT_EQ(modem.LastError(), c.error);
    EXPECT_EQ(modem.sent, c.command + "\r");
    EXPECT_TRUE(modem.convertedEachLine);
    EXPECT_EQ(modem.ConvertLineEnd(), convertBefore);
    // A dial waits 90 times the set time-out for each line: 90 * 100 = 9000.
    const int wait = c.dialogue == &TBlockSerial::ATConnect ? 9000 : 100;
    // The expected vector takes its length from the recorded one, so this compares the value of
    // each wait, not how many there were.
    EXPECT_EQ(modem.waits, std::vector<int>(modem.waits.size(), wait));
  }
}

TEST(AtCommandTest, TheResultTellsOfTheLastCommandOnly) {
  // The first command uses up the only line; the second meets silence, and its failure must
  // replace the earlier success.
  ScriptedModem modem({"OK"});
  modem.ATCommand("AT");
  ASSERT_TRUE(modem.ATResult());
  modem.ATCommand("AT");
  EXPECT_FALSE(modem.ATResult());
}

TEST(AtCommandTest, LineEndConversionComesBackWhenAReceiveThrows) {
  for (Dialogue dialogue : {&TBlockSerial::ATCommand, &TBlockSerial::ATConnect}) {
    for (bool before : {false, true}) {
      // The first receive returns the echo and the second throws, in the middle of the dialogue.
      ScriptedModem modem({"AT"}, true);
      modem.SetConvertLineEnd(before);
      EXPECT_THROW((modem.*dialogue)("AT"), Exception);
      EXPECT_EQ(modem.ConvertLineEnd(), before);
      EXPECT_FALSE(modem.ATResult());
    }
  }
}

TEST(AtCommandTest, ADialsLongWaitSaturatesInsteadOfOverflowing) {
  ScriptedModem modem({"CONNECT"});
  // Ninety times this value is about nine times what an int can hold.
  modem.SetAtTimeout(std::numeric_limits<int>::max() / 10);
  modem.ATConnect("ATD");
  EXPECT_EQ(modem.waits, std::vector<int>{std::numeric_limits<int>::max()});
}

// A modem played on the master side of a real terminal: it waits for the command line, then
// sends its whole answer at once.
TEST(AtCommandPtyTest, TalksToAModemOverATerminal) {
  // The replies end their lines in different ways: CR LF, a lone CR, a lone LF and LF CR. Each
  // counts as one line end, so "\n\rBUSY\n\r" reads as an empty line and "BUSY", and
  // "AT\r\r\nOK\r\n" as the echo, an empty line and "OK".
  const struct {
    const char* name;
    Dialogue dialogue;
    std::string command;
    std::string reply;
    std::string result;
    bool success;
    int error;
  } cases[] = {
      {"echo, empty line, OK", &TBlockSerial::ATCommand, "AT", "AT\r\r\nOK\r\n", "\r\nOK\r\n", true,
       sOK},
      {"ERROR", &TBlockSerial::ATCommand, "ATX9", "ATX9\rERROR\n", "ERROR\r\n", false, sOK},
      {"CONNECT 9600", &TBlockSerial::ATConnect, "ATD5551234", "ATD5551234\r\r\nCONNECT 9600\r\n",
       "\r\nCONNECT 9600\r\n", true, sOK},
      {"BUSY", &TBlockSerial::ATConnect, "ATD5551234", "\n\rBUSY\n\r", "\r\nBUSY\r\n", false, sOK},
      {"silence", &TBlockSerial::ATCommand, "AT", "", "\r\n", false, ErrTimeout},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pty pty;
    TBlockSerial serial;
    serial.Connect(pty.slavePath());
    ASSERT_EQ(serial.LastError(), sOK) << serial.LastErrorDesc();
    serial.SetAtTimeout(100);

    std::string heard;
    std::thread modem([&] {
      while (heard.find('\r') == std::string::npos) {
        const std::string byte = pty.receive(1);
        // Takes one byte at a time to stop right at the carriage return; an empty receive ends the
        // thread without an answer, so the join is not held up by this loop.
        if (byte.empty())
          return;
        heard += byte;
      }
      pty.send(c.reply);
    });
    const std::string result = (serial.*c.dialogue)(c.command);
    // The thread writes to heard, so it has to be finished before heard is read below.
    modem.join();

    EXPECT_EQ(heard, c.command + "\r");
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(serial.ATResult(), c.success);
    EXPECT_EQ(serial.LastError(), c.error);
    EXPECT_FALSE(serial.ConvertLineEnd());
  }
}

}  // namespace
}  // namespace quillet::test
