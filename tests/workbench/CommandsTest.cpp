// Saved commands and automatic answers without the window: the file that holds them, what each
// sends, repeats and sequences on the event loop, rules in order, the loop bound and the bound
// on a user's regular expression.
#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <string>
#include <vector>

#include "app/workbench/Answerer.h"
#include "app/workbench/CommandRunner.h"
#include "app/workbench/WorkbenchFile.h"
#include "tests/support/component/Pump.h"

// Drives the workbench file, the command runner and the answerer through their calls, and checks
// what they return, send and log. A FakePort takes the place of a serial port: the runner and the
// answerer get its send and log functions, and the tests read what it collected. Repeats, waits
// and delayed answers run on Qt's event loop, so a test has to pump that loop before it can see
// them. PrintTo shows a QString as text when an expectation fails; it stays in the global
// namespace, where QString is, because GoogleTest finds it by argument-dependent lookup.
void PrintTo(const QString& text, std::ostream* os) {
  *os << '"' << text.toStdString() << '"';
}

namespace quillet {
namespace {

using test::pumpUntil;

// The second command has a tab and a backslash in its name, and CR, LF and a control byte in its
// content. Written without escapes, it would break a format that separates fields by tabs and
// entries by line ends.
const WorkbenchLists kLists{
    {{"reset", CommandKind::Text, LineEnding::CRLF, 0, "ATZ"},
     {"odd\tname\\", CommandKind::Text, LineEnding::None, 250, "a\rb\nc\x01"},
     {"poll", CommandKind::Hex, LineEnding::None, 1000, "01 03 00 00"},
     {"start", CommandKind::Sequence, LineEnding::None, 0, "reset; wait 500; poll"}},
    {{true, MatchKind::Text, "RING", 0, CommandKind::Text, LineEnding::CR, "ATA"},
     {false, MatchKind::RegularExpression, "^T=(\\d+)$", 20, CommandKind::Hex, LineEnding::None,
      "06"}}};

TEST(WorkbenchFile, WritesAndReadsBackEveryFieldWithEscapes) {
  const QString text = writeWorkbench(kLists);
  EXPECT_TRUE(
      text.startsWith(QStringLiteral("Quillet workbench 1\ncommand\treset\ttext\tcrlf\t0\tATZ\n")));
  // In this literal a doubled backslash is an escape as it stands in the file, and a plain \t is a
  // real tab between fields.
  EXPECT_TRUE(text.contains(QStringLiteral("odd\\tname\\\\\ttext\tnone\t250\ta\\rb\\nc\\x01")));
  const WorkbenchRead read = readWorkbench(text);
  // Stops the test here on failure, since the next check dereferences the optional.
  ASSERT_TRUE(read.lists) << read.problem.toStdString();
  EXPECT_EQ(*read.lists, kLists);
  // Comments, blank lines and CR LF line ends are taken.
  const WorkbenchRead windows = readWorkbench(
      QStringLiteral("Quillet workbench 1\r\n# mine\r\n\r\ncommand\tx\thex\tnone\t0\t41\r\n"));
  ASSERT_TRUE(windows.lists) << windows.problem.toStdString();
  EXPECT_EQ(windows.lists->commands.front().content, QStringLiteral("41"));
}

TEST(WorkbenchFile, RefusesAMalformedFileWithItsLineAndReason) {
  const QString head = QStringLiteral("Quillet workbench 1\ncommand\tok\ttext\tnone\t0\tx\n");
  // The messages count in two ways. "takes 5 fields, found 4" leaves out the leading word, while
  // "field 3" counts it as field 1: in "command, x, binary" the third field is "binary".
  const struct {
    QString body;
    const char* problem;
  } cases[] = {
      {"command\tx\ttext\tnone\t0",
       "Line 3: \"command\" takes 5 fields separated by tabs, found 4"},
      {"command\tx\tbinary\tnone\t0\ty", "Line 3: field 3 (\"binary\") must be one of text, hex"},
      {"command\tx\ttext\tcrcr\t0\ty", "Line 3: field 4 (\"crcr\") must be one of none"},
      {"command\tx\ttext\tnone\t5\ty", "Line 3: field 5 (\"5\") must be 0 or 10 to"},
      {"command\tx\ttext\tnone\tsoon\ty", "Line 3: field 5 (\"soon\")"},
      {"command\tx\thex\tnone\t0\t4G", "Line 3: Not a hex entry: \"G\" at character 2"},
      {"command\t\ttext\tnone\t0\ty", "Line 3: A command needs a name."},
      {"command\tx\tsequence\tnone\t0\ta; wait soon", "Line 3: Step 2 (\"wait soon\")"},
      {"command\tx\ttext\tnone\t0\tbad\\q", "Line 3: field 6 (\"bad\\q\") must be a backslash"},
      {"answer\tmaybe\ttext\tRING\t0\ttext\tnone\tATA",
       "Line 3: field 2 (\"maybe\") must be on or off"},
      {"answer\ton\tregex\t(unclosed\t0\ttext\tnone\tATA",
       "Line 3: The regular expression is not valid"},
      {"answer\ton\ttext\tRING\t0\tsequence\tnone\tATA", "Line 3: An answer is text or hex."},
      {"answer\ton\ttext\t\t0\ttext\tnone\tATA", "Line 3: A rule needs something to match."},
      {"reply\tx", "Line 3: a line starts with \"command\" or \"answer\", not \"reply\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.toStdString());
    const WorkbenchRead read = readWorkbench(head + c.body + u'\n');
    EXPECT_FALSE(read.lists);
    // Compares the start only, so a message may go on, for example with the rest of the allowed
    // values.
    EXPECT_TRUE(read.problem.startsWith(QString::fromUtf8(c.problem)))
        << read.problem.toStdString();
  }
  // This line would be a good command below the header; as the first line it is refused.
  EXPECT_TRUE(readWorkbench(QStringLiteral("command\tx\ttext\tnone\t0\ty\n"))
                  .problem.startsWith(QStringLiteral("Line 1: not a Quillet workbench file")));
}

TEST(SavedCommands, SendsTextWithItsEndingHexAsBytesAndReadsSequences) {
  EXPECT_EQ(commandBytes(CommandKind::Text, "ATZ", LineEnding::CRLF).bytes, "ATZ\r\n");
  // The line ending is for text only: hex with CRLF asked for still gives just its own two bytes.
  EXPECT_EQ(commandBytes(CommandKind::Hex, "41 0d", LineEnding::CRLF).bytes, std::string("A\r"));
  EXPECT_FALSE(commandBytes(CommandKind::Sequence, "a", LineEnding::None).bytes);
  // Steps are split at semicolons and trimmed, and the empty one between ";;" is dropped. A wait
  // is a step with no name and its milliseconds, here {"", 20}; "b c" keeps its inner space.
  const Sequence sequence = parseSequence(QStringLiteral(" a ;wait 20;; b c "));
  ASSERT_TRUE(sequence.steps);
  EXPECT_EQ(*sequence.steps, (std::vector<SequenceStep>{{"a", 0}, {"", 20}, {"b c", 0}}));
  EXPECT_FALSE(parseSequence(QStringLiteral("; ;")).steps);
}

// Collects what the runner and the answerer send, as a port that is open or closed.
struct FakePort {
  // The function holds this object's address, so the port must outlive the runner or answerer that
  // gets it. A closed port records nothing and returns false, which is how the sender learns of
  // it.
  std::function<bool(const std::string&)> send() {
    return [this](const std::string& bytes) {
      if (open) {
        sent.push_back(bytes);
      }
      return open;
    };
  }
  std::function<void(const QString&)> log() {
    return [this](const QString& line) { logged << line; };
  }
  bool open = true;
  std::vector<std::string> sent;
  QStringList logged;
};

TEST(CommandRunner, RepeatsUntilStoppedRunsSequencesInOrderAndStopsWhenThePortGoes) {
  FakePort port;
  std::vector<SavedCommand> commands{
      {"once", CommandKind::Text, LineEnding::CR, 0, "A"},
      {"again", CommandKind::Text, LineEnding::None, 10, "B"},
      {"seq", CommandKind::Sequence, LineEnding::None, 0, "once; wait 30; again; missing"}};
  // The runner gets the address of the list, so the list is declared before it and outlives it.
  CommandRunner runner(&commands, port.send(), port.log());
  runner.activate(0);
  // No pumping came before this check: the first send happens inside activate. With an interval of
  // 0 nothing is left running.
  EXPECT_EQ(port.sent, std::vector<std::string>{"A\r"});
  EXPECT_FALSE(runner.running(0));
  runner.activate(1);
  EXPECT_TRUE(runner.running(1));
  // Four entries are "A\r" and three "B", so at least two came from the 10 ms repeat and not from
  // activate itself.
  ASSERT_TRUE(pumpUntil([&] { return port.sent.size() >= 4; }));
  // Activating a command that is running stops it.
  runner.activate(1);
  EXPECT_FALSE(runner.running(1));
  const std::size_t stopped = port.sent.size();
  // Four intervals long, so a repeat that was still alive would add to the count.
  test::pumpFor(40);
  EXPECT_EQ(port.sent.size(), stopped);
  // A sequence: a step, a wait, the next step (sent once though it repeats), then a name that
  // is no command ends it with a log line.
  port.sent.clear();
  QElapsedTimer clock;
  clock.start();
  runner.activate(2);
  EXPECT_EQ(port.sent, std::vector<std::string>{"A\r"});
  EXPECT_TRUE(runner.running(2));
  ASSERT_TRUE(pumpUntil([&] { return !runner.running(2); }));
  EXPECT_GE(clock.elapsed(), 30);
  EXPECT_EQ(port.sent, (std::vector<std::string>{"A\r", "B"}));
  // The sequence is checked step by step as it runs: the steps before the unknown name were still
  // sent.
  EXPECT_TRUE(port.logged.last().contains(QStringLiteral("\"missing\" is no text or hex command")));
  // A repeat whose port closes stops by itself, and says why.
  runner.activate(1);
  port.open = false;
  ASSERT_TRUE(pumpUntil([&] { return !runner.anyRunning(); }));
  EXPECT_TRUE(port.logged.last().contains(QStringLiteral("no port is open")));
}

TEST(Answerer, AnswersTheFirstRuleThatMatchesEachLineAfterItsDelayAndCounts) {
  FakePort port;
  Answerer answerer(port.send(), port.log());
  // The fields are on, kind of match, pattern, delay in ms, then the answer's kind, line ending
  // and content. The order matters: the third rule would also match "T=12", but the expression
  // above it takes that line first.
  answerer.setRules({{true, MatchKind::Text, "RING", 0, CommandKind::Text, LineEnding::CR, "ATA"},
                     {true, MatchKind::RegularExpression, "^T=\\d+$", 30, CommandKind::Text,
                      LineEnding::None, "ACK"},
                     {true, MatchKind::Text, "T=", 0, CommandKind::Text, LineEnding::None, "never"},
                     {false, MatchKind::Text, "OFF", 0, CommandKind::Text, LineEnding::None, "x"},
                     {true, MatchKind::Hex, "02 FF", 0, CommandKind::Hex, LineEnding::None, "06"}});
  // "T=12" has no line end yet, so neither rule for it answers until the next call completes the
  // line.
  answerer.take("xxRINGxx\r\nT=12");
  EXPECT_EQ(port.sent, std::vector<std::string>{"ATA\r"});
  // "OFF" meets only a rule that is turned off, so it gets no answer.
  answerer.take("\nOFF\nT=1x\n\x02");
  // The expression's answer waits its 30 ms; T=1x matched only the third rule; the hex bytes
  // come across two calls.
  EXPECT_EQ(port.sent, (std::vector<std::string>{"ATA\r", "never"}));
  answerer.take("\xFF\x02\xFF");
  // The five are "ATA\r", "never", two "06" bytes and "ACK", which comes last because of its
  // delay.
  ASSERT_TRUE(pumpUntil([&] { return port.sent.size() == 5; }));
  EXPECT_EQ(port.sent.back(), "ACK");
  EXPECT_EQ(answerer.counts(), (std::vector<std::uint64_t>{1, 1, 1, 0, 2}));
  // A closed port drops what waits for its delay.
  answerer.take("\nT=5\n");
  // Comes before the 30 ms of the answer to "T=5" are up; the 50 ms pumped next would have let it
  // out.
  answerer.reset();
  test::pumpFor(50);
  EXPECT_EQ(port.sent.size(), 5u);
}

TEST(Answerer, TurnsOffARuleThatAnswersItselfAndBoundsARegularExpression) {
  FakePort port;
  Answerer answerer(port.send(), port.log());
  answerer.setRules(
      {{true, MatchKind::Text, "ping", 0, CommandKind::Text, LineEnding::LF, "ping"}});
  // The echo of a loopback port, at once.
  for (int i = 0; i < 200 && answerer.rules().front().on; ++i) {
    // The first pass feeds the line in, and each later one feeds back the last answer, which
    // matches the rule again. The loop's 200 passes only end the test if the rule never turns off.
    answerer.take(port.sent.empty() ? std::string("ping\n") : port.sent.back());
  }
  EXPECT_FALSE(answerer.rules().front().on);
  EXPECT_EQ(port.sent.size(), std::size_t(kMostAnswersPerSecond));
  EXPECT_TRUE(port.logged.last().contains(QStringLiteral("turned off")));
  // Catastrophic backtracking on a long line gives up at the bound: no match, and the call
  // returns.
  port.sent.clear();
  answerer.setRules({{true, MatchKind::RegularExpression, "^(a+)+$", 0, CommandKind::Text,
                      LineEnding::None, "matched"}});
  // The "!" makes the match fail after the run of letters, so a backtracking engine would try the
  // many ways to split 4000 letters between the two repeats.
  answerer.take(std::string(4000, 'a') + "!\n");
  EXPECT_TRUE(port.sent.empty());
  // Giving up on one line leaves the rule on: a short line still matches.
  answerer.take("aaaa\n");
  EXPECT_EQ(port.sent, std::vector<std::string>{"matched"});
}

}  // namespace
}  // namespace quillet
