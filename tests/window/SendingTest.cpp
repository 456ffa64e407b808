// Sending beyond the form's buttons, driven as a person would: Enter in the send edit, the
// line ending of Send, the lines sent walked with Up and Down, hex input, a file, and the counts
// of bytes in the status bar.
#include <QAction>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>

#include <cstring>
#include <optional>
#include <string>

#include "app/tool/SendInput.h"
#include "tests/support/Pty.h"
#include "tests/support/window/WindowFixture.h"

namespace quillet::test {
namespace {

using WindowSending = WindowTest;

// The events go straight to the widget, and sendEvent returns once they are handled, so the edit
// can be read right after. They carry no text, so a letter key would type nothing.
void press(QWidget* target, Qt::Key key) {
  QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier);
  QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &down);
  QCoreApplication::sendEvent(target, &up);
}

TEST_F(WindowSending, EnterSendsWithTheChosenLineEndingAndSendCrKeepsCrLf) {
  Pty pty;
  openPort(QString::fromStdString(pty.slavePath()));
  window->Esend->setText(QStringLiteral("AT"));
  const struct {
    QAction* ending;
    const char* sent;
  } cases[] = {{window->mendingnone, "AT"},
               {window->mendingcr, "AT\r"},
               {window->mendinglf, "AT\n"},
               {window->mendingcrlf, "AT\r\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ending->objectName().toStdString());
    trigger(c.ending);
    press(window->Esend, Qt::Key_Return);
    // Only as many bytes as expected are read. A surplus byte would come first in the next read
    // and fail the check there.
    EXPECT_EQ(pty.receive(std::strlen(c.sent)), c.sent);
    click(window->BSend);
    EXPECT_EQ(pty.receive(std::strlen(c.sent)), c.sent);
  }
  trigger(window->mendingcr);
  click(window->bsendcr);
  // The CR chosen in the menu is not added to this button's own CR LF, or the four bytes would be
  // "AT\r\r".
  EXPECT_EQ(pty.receive(4), "AT\r\n");
  // Enter with nothing typed sends nothing: the next byte on the wire is the Z.
  window->Esend->clear();
  // CR is still the chosen ending, so a line sent here would put its CR in front: "\rZ" instead of
  // "Z\r".
  press(window->Esend, Qt::Key_Return);
  window->Esend->setText(QStringLiteral("Z"));
  press(window->Esend, Qt::Key_Return);
  EXPECT_EQ(pty.receive(2), "Z\r");
}

TEST_F(WindowSending, UpAndDownWalkTheLinesSentAndComeBackToWhatWasTyped) {
  Pty pty;
  openPort(QString::fromStdString(pty.slavePath()));
  for (const char* line : {"one", "two", "two"}) {
    window->Esend->setText(QString::fromLatin1(line));
    click(window->BSend);
  }
  window->Esend->setText(QStringLiteral("draft"));
  QStringList seen;
  for (const Qt::Key key : {Qt::Key_Up, Qt::Key_Up, Qt::Key_Up, Qt::Key_Down, Qt::Key_Down}) {
    press(window->Esend, key);
    seen.append(window->Esend->text());
  }
  // The repeated "two" takes one step, or the second Up would show it again. The third Up stays at
  // the oldest line, and Down past the newest brings back the unsent draft.
  EXPECT_EQ(seen, QStringList({"two", "one", "one", "two", "draft"}));
}

TEST_F(WindowSending, HexInputSendsTheBytesAndRefusesAMalformedEntryWithAMessage) {
  Pty pty;
  openPort(QString::fromStdString(pty.slavePath()));
  trigger(window->mhexinput);
  ASSERT_TRUE(window->mhexinput->isChecked());
  window->Esend->setText(QStringLiteral("41 54 0d"));
  click(window->bsendcr);
  // The typed 0D goes out as data, followed by the button's CR LF, hence two CRs.
  EXPECT_EQ(pty.receive(5), "AT\r\r\n");
  window->Esend->setText(QStringLiteral("00ff"));
  click(window->BSend);
  // The explicit length keeps the zero byte, where a plain C string would end at once.
  EXPECT_EQ(pty.receive(2), std::string("\0\xFF", 2));
  for (const char* bad : {"41 5G", "4 1", "415"}) {
    SCOPED_TRACE(bad);
    window->Esend->setText(QString::fromLatin1(bad));
    // Made before the click, because the message box is already answered when click returns.
    DialogAnswerer answerer;
    click(window->BSend);
    ASSERT_EQ(answerer.answered().size(), 1u);
    EXPECT_TRUE(answerer.answered().front().text.startsWith("Not a hex entry: "));
  }
  window->Esend->setText(QStringLiteral("5A"));
  click(window->BSend);
  // Z comes first only if the refused entries sent nothing, not even their valid leading pair 41.
  EXPECT_EQ(pty.receive(1), "Z");
}

TEST_F(WindowSending, SendFileSendsEveryByteOfTheChosenFile) {
  Pty pty;
  openPort(QString::fromStdString(pty.slavePath()));
  QTemporaryDir folder;
  const QString path = folder.filePath(QStringLiteral("script.bin"));
  // The literal is split so that the "e" of "end" is not read as another digit of \xFF. The length
  // 9 carries the contents past the zero byte.
  const std::string contents(
      "AT\r\n\0\xFF"
      "end",
      9);
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(contents.data(), static_cast<qint64>(contents.size()));
  // Closing flushes the buffered bytes, so the window finds the whole file.
  file.close();
  DialogAnswerer answerer(choosingFile(path));
  trigger(window->msendfile);
  EXPECT_EQ(pty.receive(contents.size()), contents);
  EXPECT_EQ(logLines().last(), "Sent 9 bytes from " + path);
}

TEST_F(WindowSending, TheStatusBarCountsTheBytesReceivedAndSent) {
  Pty pty;
  openPort(QString::fromStdString(pty.slavePath()));
  window->Esend->setText(QStringLiteral("AT"));
  click(window->bsendcr);
  pty.send("OK\r\n\x01");
  // Received is O, K, CR, LF and 01; sent is AT with its CR LF. The port's data arrives through
  // the event loop, so the label is polled.
  ASSERT_TRUE(pumpUntil([&] { return window->lcounters->text() == "Received 5 B  Sent 4 B"; }))
      << window->lcounters->text().toStdString();
  EXPECT_EQ(statusText(), "Port " + QString::fromStdString(pty.slavePath()) + " opened");
}

TEST(HexEntry, ReadsPairsOfDigitsAndNamesTheFirstWrongCharacter) {
  const struct {
    const char* text;
    // An entry of blanks is valid and gives zero bytes; nullopt means refused.
    std::optional<std::string> bytes;
    // Positions count from 1 and include blanks: the G in "41 5G" is character 5.
    const char* problem;
  } cases[] = {
      {"41 54 0D", "AT\r", ""},
      {"4154 0d", "AT\r", ""},
      {"  ", "", ""},
      {"41 5G", std::nullopt, "Not a hex entry: \"G\" at character 5."},
      {"4 1", std::nullopt, "Not a hex entry: a blank inside a byte at character 2."},
      {"415", std::nullopt, "Not a hex entry: the last byte has one digit only."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const quillet::HexEntry entry = quillet::parseHexEntry(QString::fromLatin1(c.text));
    EXPECT_EQ(entry.bytes, c.bytes);
    const QString expected = QString::fromLatin1(c.problem);
    // Only the start of the message is compared, so further wording may follow it.
    EXPECT_EQ(entry.problem.left(expected.size()), expected);
  }
}

}  // namespace
}  // namespace quillet::test
