// What the window remembers between runs: the last port that opened with its line settings and
// the choices of the View, Send and Port menus, in a settings file of the test's own; a
// damaged, unreadable or partly invalid file gives the defaults with a line in the status log,
// never a box and never a crash.
#include "app/tool/RememberedSettings.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QActionGroup>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTemporaryDir>

#include <memory>

#include "app/view/ReceivedView.h"
#include "tests/support/Pty.h"
#include "tests/support/window/WindowFixture.h"

namespace quillet::test {
namespace {

// Has to differ from LineSettings{}: the window test below expects the defaults right after a
// restart and these values only once the last port is chosen, so equal values would prove nothing.
const LineSettings kUnusual{br115200, db7bits, sbTwo, pEven, fcHardware};

// WriteOnly truncates, so an earlier file at the path is replaced, and the bytes are on disk on
// return because the QFile closes as it goes out of scope. A failed ASSERT_TRUE returns from this
// helper only; the calling test is marked failed but goes on.
void writeFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(bytes);
}

// A file that cannot be opened reads as empty, so comparing it with non-empty bytes fails the
// expectation.
QByteArray readFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class RememberedSettingsTest : public testing::Test {
 protected:
  QString path() const { return folder.filePath("Quillet.conf"); }

  QTemporaryDir folder;
};

TEST_F(RememberedSettingsTest, KeepsTheLastPortAndTheChoicesForTheNextRun) {
  {
    // The inner scope destroys this object before `next` is built on the same path, so what `next`
    // returns can only have come through the file.
    RememberedSettings first(path());
    EXPECT_EQ(first.problem(), QString());
    EXPECT_FALSE(first.lastPort().has_value());
    first.rememberPort({"/dev/ttyUSB0", kUnusual});
    first.rememberChoice("mreconnect", true);
    first.rememberChoice("mtimestamps", false);
  }
  const RememberedSettings next(path());
  EXPECT_EQ(next.problem(), QString());
  EXPECT_EQ(next.lastPort(), (RememberedPort{"/dev/ttyUSB0", kUnusual}));
  EXPECT_EQ(next.choice("mreconnect"), true);
  EXPECT_EQ(next.choice("mtimestamps"), false);
  // The optional keeps "never stored" apart from a stored false, as the line above shows for
  // mtimestamps.
  EXPECT_EQ(next.choice("never-set"), std::nullopt);
}

TEST_F(RememberedSettingsTest, ADamagedFileGivesTheDefaultsAndIsKeptAside) {
  // The explicit length 2 keeps the leading NUL byte; built from the literal alone, the array
  // would end before it.
  const QByteArray damaged = QByteArray("\0\x01", 2) + "\xff[[[LastPort\nName\n=\n\xfe garbage";
  writeFile(path(), damaged);
  {
    RememberedSettings settings(path());
    EXPECT_TRUE(settings.problem().contains("damaged")) << settings.problem().toStdString();
    EXPECT_TRUE(settings.problem().contains(path()));
    EXPECT_FALSE(settings.lastPort().has_value());
    // Checked before anything is stored, so the copy must already exist when the constructor
    // returns. The choice stored next then has to leave a file that the following run reads
    // without a problem.
    EXPECT_EQ(readFile(path() + ".damaged"), damaged);
    settings.rememberChoice("mreconnect", true);
  }
  const RememberedSettings next(path());
  EXPECT_EQ(next.problem(), QString());
  EXPECT_EQ(next.choice("mreconnect"), true);
}

TEST_F(RememberedSettingsTest, AnInvalidValueFallsBackAloneAndIsNamed) {
  // Two values are bad, banana and maybe, and each is dropped by itself. The baud rate falls back
  // to br__9600 while the name and the other three line settings are kept; mreconnect reads as
  // never stored while mhex beside it stays true.
  writeFile(path(),
            "[LastPort]\nName=/dev/ttyACM0\nBaudRate=banana\nDataBits=7\nStopBits=1.5\n"
            "Parity=Odd\nFlowControl=Software\n[Choices]\nmreconnect=maybe\nmhex=true\n");
  const RememberedSettings settings(path());
  EXPECT_TRUE(settings.problem().contains("LastPort/BaudRate")) << settings.problem().toStdString();
  EXPECT_TRUE(settings.problem().contains("Choices/mreconnect"));
  EXPECT_EQ(settings.lastPort(),
            (RememberedPort{"/dev/ttyACM0", {br__9600, db7bits, sbOneAndHalf, pOdd, fcXonXoff}}));
  EXPECT_EQ(settings.choice("mreconnect"), std::nullopt);
  EXPECT_EQ(settings.choice("mhex"), true);
}

TEST_F(RememberedSettingsTest, AFileThatCannotBeReadGivesTheDefaults) {
  // A folder where the file should be: unreadable whoever runs the test, root included.
  ASSERT_TRUE(QDir(folder.path()).mkdir("Quillet.conf"));
  RememberedSettings settings(path());
  EXPECT_TRUE(settings.problem().contains("could not be read")) << settings.problem().toStdString();
  EXPECT_FALSE(settings.lastPort().has_value());
  // The path is still a folder, so the value cannot reach a file there; within the run the object
  // must hand it back all the same.
  settings.rememberPort({"loop://", {}});
  EXPECT_EQ(settings.lastPort(), (RememberedPort{"loop://", {}}));
}

TEST_F(RememberedSettingsTest, ChoicesComeBackAlsoInAnExclusiveGroup) {
  {
    RememberedSettings settings(path());
    settings.rememberChoice("utf8", false);
    settings.rememberChoice("bytes", true);
    settings.rememberChoice("symbols", true);
  }
  RememberedSettings settings(path());
  // Declared before its actions so that it is destroyed after them: it is their QObject parent,
  // and a parent that went first would delete objects that live on the stack. Passing it as parent
  // also puts utf8 and bytes in the group, which is exclusive by default; symbols stays outside
  // and is ticked independently.
  QActionGroup encodings(nullptr);
  QAction utf8("UTF-8", &encodings);
  QAction bytes("Bytes", &encodings);
  QAction symbols("Symbols");
  for (QAction* action : {&utf8, &bytes, &symbols}) {
    action->setCheckable(true);
  }
  // The object names are the keys under which the choices were stored above; the visible texts
  // play no part.
  utf8.setObjectName("utf8");
  bytes.setObjectName("bytes");
  symbols.setObjectName("symbols");
  // Starts opposite to the stored state, so restoring has to move the tick from utf8 to bytes.
  utf8.setChecked(true);

  rememberChoices(settings, {&utf8, &bytes, &symbols});
  EXPECT_FALSE(utf8.isChecked());
  EXPECT_TRUE(bytes.isChecked());
  EXPECT_TRUE(symbols.isChecked());

  // One trigger changes two actions, since the group unticks bytes. Both new states must be in the
  // file at once: the fresh objects below read it while `settings` is still alive.
  utf8.trigger();
  EXPECT_EQ(RememberedSettings(path()).choice("utf8"), true);
  EXPECT_EQ(RememberedSettings(path()).choice("bytes"), false);
}

TEST(RememberedChoices, AreTheCheckableItemsOfAMenuAndItsSubmenus) {
  QMenu view("View");
  QAction* utf8 = view.addAction("UTF-8");
  view.addAction("Find...");
  QMenu* more = view.addMenu("More");
  QAction* symbols = more->addAction("Symbols");
  for (QAction* action : {utf8, symbols}) {
    action->setCheckable(true);
  }
  // Find... is left out because it is not checkable, and the submenu contributes its items, not
  // its own entry. The comparison also fixes the order as that of the menu.
  EXPECT_EQ(checkableActions(&view), (QList<QAction*>{utf8, symbols}));
  EXPECT_TRUE(checkableActions(nullptr).isEmpty());
}

// The window with a settings file of the test's own, started again as a next run would be.
class RememberingWindowTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    remember();
  }
  // The settings go last, because the window was given a plain pointer to them in remember().
  void TearDown() override {
    WindowTest::TearDown();
    settings.reset();
  }

  void remember() {
    settings = std::make_unique<RememberedSettings>(folder.filePath("Quillet.conf"));
    window->RememberIn(settings.get());
  }

  // Window first, then the settings it points to. The folder stays, so only the file carries
  // anything over into the new window.
  void nextRun() {
    window.reset();
    settings.reset();
    WindowTest::SetUp();
    remember();
  }

  QTemporaryDir folder;
  std::unique_ptr<RememberedSettings> settings;
};

TEST_F(RememberingWindowTest, OffersTheLastPortThatOpenedWithItsSettings) {
  EXPECT_FALSE(window->mlastport->isEnabled());
  applyLineSettings(*window->Serial, kUnusual);
  openPort("loop://");
  click(window->BClose);
  // setChecked emits toggled but not triggered, so the choice has to be kept on a change of state,
  // not just on a click in the menu.
  window->mreconnect->setChecked(true);

  nextRun();
  // The start is as it always was: the port edit empty, the log empty.
  EXPECT_EQ(window->Eselectcomport->text(), QString());
  EXPECT_TRUE(logLines().isEmpty());
  EXPECT_EQ(lineSettingsOf(*window->Serial), LineSettings{});
  EXPECT_TRUE(window->mreconnect->isChecked());
  EXPECT_EQ(window->Eselectcomport->placeholderText(), "last: loop://");
  ASSERT_TRUE(window->mlastport->isEnabled());
  EXPECT_TRUE(window->mlastport->text().startsWith("&Last port: loop:// (115200 baud, 7 data bits"))
      << window->mlastport->text().toStdString();

  // Only now do the stored line settings reach Serial, which had the defaults until here.
  trigger(window->mlastport);
  EXPECT_EQ(window->Eselectcomport->text(), "loop://");
  EXPECT_EQ(lineSettingsOf(*window->Serial), kUnusual);
  EXPECT_TRUE(logLines().last().startsWith("Last port selected loop://"));
  click(window->BOpen);
  EXPECT_TRUE(window->Serial->Active());
}

TEST_F(RememberingWindowTest, TheNextRunStartsWithTheViewAndSendChoicesOfThisOne) {
  trigger(window->mviewbytes);
  trigger(window->mviewcontrols);
  trigger(window->mendingcr);
  trigger(window->mhexinput);

  nextRun();
  EXPECT_TRUE(window->mviewbytes->isChecked());
  EXPECT_FALSE(window->mviewutf8->isChecked());
  EXPECT_TRUE(window->mviewcontrols->isChecked());
  EXPECT_TRUE(window->mendingcr->isChecked());
  EXPECT_FALSE(window->mendingnone->isChecked());
  EXPECT_TRUE(window->mhexinput->isChecked());

  // The choices act: the text view reads one character a byte and shows TAB as its symbol;
  // Send reads hex and adds CR.
  Pty pty;
  openPort(QString::fromStdString(pty.slavePath()));
  // C2 B0 is one character in UTF-8 but two when read byte by byte, so with the TAB symbol the
  // view must hold three characters.
  pty.send("\xC2\xB0\t");
  EXPECT_TRUE(pumpUntil([&] {
    return window->Mreceived->plainText() == QString::fromLatin1("\xC2\xB0") + QChar(0x2409);
  })) << window->Mreceived->plainText().toStdString();
  // Read as hex this is the two bytes A and T; with the CR that makes the three bytes received
  // below. Sent as text it would be five characters before the ending.
  window->Esend->setText("41 54");
  click(window->BSend);
  EXPECT_EQ(pty.receive(3), "AT\r");
}

TEST_F(RememberingWindowTest, ADamagedFileIsReportedInTheLogAndTheWindowWorksOnDefaults) {
  // The fixture has already started a window on this folder; both objects go first so that the
  // damaged bytes are in place before the next start reads them.
  window.reset();
  settings.reset();
  writeFile(folder.filePath("Quillet.conf"), QByteArray("\xff\xfe[[[\n==\x01", 9));
  // Created before the window starts, so that a box shown during start-up would be among its
  // answers.
  const DialogAnswerer dialogs;
  WindowTest::SetUp();
  remember();

  ASSERT_EQ(logLines().size(), 1);
  EXPECT_TRUE(logLines().first().contains("damaged"));
  EXPECT_TRUE(logLines().first().contains(folder.filePath("Quillet.conf")));
  EXPECT_FALSE(window->mlastport->isEnabled());
  EXPECT_FALSE(window->mreconnect->isChecked());
  EXPECT_TRUE(window->mviewutf8->isChecked());
  EXPECT_TRUE(window->mendingnone->isChecked());
  EXPECT_EQ(lineSettingsOf(*window->Serial), LineSettings{});
  openPort("loop://");
  EXPECT_TRUE(window->mlastport->isEnabled());
  EXPECT_TRUE(dialogs.answered().empty()) << "no box at start-up for a settings file";
}

// The two readings of the text view are one exclusive choice: a file that leaves neither, or
// both, ticked comes back as one of them, and the start-up line names what was not used.
TEST_F(RememberingWindowTest, AContradictoryChoiceComesBackValidAndIsNamed) {
  const struct {
    const char* choices;
    // A pointer to member, because each case builds a new window; it is applied to the current one
    // after the restart.
    QAction* TFMquillet::*checked;
    // With neither ticked, both stored values are named. With both ticked, the first is kept and
    // only the second is named.
    QStringList named;
  } cases[] = {
      {"mviewutf8=false\nmviewbytes=false\n",
       &TFMquillet::mviewutf8,
       {"Choices/mviewutf8", "Choices/mviewbytes"}},
      {"mviewutf8=true\nmviewbytes=true\n", &TFMquillet::mviewutf8, {"Choices/mviewbytes"}},
      {"mendingcr=true\nmendinglf=true\n", &TFMquillet::mendingcr, {"Choices/mendinglf"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.choices);
    window.reset();
    settings.reset();
    writeFile(folder.filePath("Quillet.conf"), QByteArray("[Choices]\n") + c.choices);
    WindowTest::SetUp();
    remember();
    EXPECT_TRUE((window.get()->*c.checked)->isChecked());
    for (QActionGroup* group :
         {window->mviewutf8->actionGroup(), window->mendingcr->actionGroup()}) {
      EXPECT_NE(group->checkedAction(), nullptr);
    }
    // A single line even when two values were not used, as in the first case.
    ASSERT_EQ(logLines().size(), 1);
    for (const QString& name : c.named) {
      EXPECT_TRUE(logLines().first().contains(name)) << logLines().first().toStdString();
    }
  }
  // The view reads as the menu says: UTF-8 (one character, where one per byte gives two); Send
  // adds the CR that the menu says.
  openPort("loop://");
  window->Esend->setText(QString::fromUtf8("\u00b0"));
  click(window->BSend);
  EXPECT_TRUE(pumpUntil([&] {
    return window->Mreceived->plainText() == QString::fromUtf8("\u00b0\n");
  })) << window->Mreceived->plainText().toStdString();
}

}  // namespace
}  // namespace quillet::test
