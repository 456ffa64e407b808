// The commands panel driven through the window: View > Commands, commands added in the dialog
// and sent by a click and by F1, a repeat that Close port stops, a sequence with a wait, a file
// refused with its line and reason, the lists remembered for the next run; and the answers
// tab: a rule answering a scripted modem, and a rule answering itself over loop:// stopped.
#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QDockWidget>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTreeWidget>

#include "app/tool/RememberedSettings.h"
#include "app/workbench/CommandRunner.h"
#include "app/workbench/CommandsPanel.h"
#include "tests/support/Pty.h"
#include "tests/support/window/WindowFixture.h"

namespace quillet::test {
namespace {

// `count` bytes from the device's side, while the window's loop runs its timers and data calls.
std::string receive(Pty& pty, std::size_t count, int limitMs = 5000) {
  std::string got;
  pumpUntil(
      [&] {
        got += pty.receive(count - got.size(), 0);
        return got.size() >= count;
      },
      limitMs);
  return got;
}

class WindowSavedCommands : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    trigger(window->mcommands);
    ASSERT_TRUE(pumpUntil([&] { return window->commandsDock->isVisible(); }));
    panel = window->commandsPanel;
  }
  QPushButton* button(const char* name) const {
    return panel->findChild<QPushButton*>(QString::fromLatin1(name));
  }
  // Adds a command through Add... and its dialog.
  void add(const QString& name, int kind, const QString& content, int ending, int repeatMs) {
    const DialogAnswerer answerer([&](QDialog* dialog) {
      dialog->findChild<QLineEdit*>(QStringLiteral("commandname"))->setText(name);
      dialog->findChild<QComboBox*>(QStringLiteral("commandkind"))->setCurrentIndex(kind);
      dialog->findChild<QLineEdit*>(QStringLiteral("commandcontent"))->setText(content);
      dialog->findChild<QComboBox*>(QStringLiteral("commandending"))->setCurrentIndex(ending);
      dialog->findChild<QSpinBox*>(QStringLiteral("commandrepeat"))->setValue(repeatMs);
      dialog->accept();
    });
    click(button("commandadd"));
    reactivate();
  }
  // A click on the Send column of command `index`.
  void clickSend(int index) {
    QTreeWidget* list = panel->commandList();
    const QRect cell = list->visualItemRect(list->topLevelItem(index));
    const QPoint at(cell.left() + 5, cell.center().y());
    QMouseEvent press(QEvent::MouseButtonPress, at, list->viewport()->mapToGlobal(at),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, at, list->viewport()->mapToGlobal(at),
                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(list->viewport(), &press);
    QCoreApplication::sendEvent(list->viewport(), &release);
  }
  QString sendColumn(int index) const { return panel->commandList()->topLevelItem(index)->text(0); }

  CommandsPanel* panel = nullptr;
};

TEST_F(WindowSavedCommands, SendsByClickAndFunctionKeyRepeatsUntilClosePortAndRunsASequence) {
  Pty pty;
  openPort(QString::fromStdString(pty.slavePath()));
  add(QStringLiteral("reset"), 0, QStringLiteral("ATZ"), 3, 0);
  add(QStringLiteral("poll"), 1, QStringLiteral("01 03"), 0, 20);
  add(QStringLiteral("both"), 2, QStringLiteral("reset; wait 50; reset"), 0, 0);
  ASSERT_EQ(panel->commandList()->topLevelItemCount(), 3);
  clickSend(0);
  EXPECT_EQ(receive(pty, 5), "ATZ\r\n");
  QKeyEvent f1(QEvent::KeyPress, Qt::Key_F1, Qt::NoModifier);
  QKeyEvent f1Up(QEvent::KeyRelease, Qt::Key_F1, Qt::NoModifier);
  QCoreApplication::sendEvent(window->Esend, &f1);
  QCoreApplication::sendEvent(window->Esend, &f1Up);
  EXPECT_EQ(receive(pty, 5), "ATZ\r\n");
  // The repeat runs, and the panel says so, until Close port.
  clickSend(1);
  EXPECT_EQ(sendColumn(1), QStringLiteral("F2 \u25A0 running"));
  EXPECT_EQ(receive(pty, 6), std::string("\x01\x03\x01\x03\x01\x03"));
  click(window->BClose);
  EXPECT_FALSE(panel->runner()->anyRunning());
  EXPECT_EQ(sendColumn(1), QStringLiteral("F2 \u25B6"));
  receive(pty, 64, 100);
  EXPECT_EQ(receive(pty, 1, 100), "");
  // A sequence: its steps in order, the wait between them.
  openPort(QString::fromStdString(pty.slavePath()));
  clickSend(2);
  EXPECT_EQ(receive(pty, 5), "ATZ\r\n");
  EXPECT_TRUE(panel->runner()->running(2));
  EXPECT_EQ(receive(pty, 5), "ATZ\r\n");
  ASSERT_TRUE(pumpUntil([&] { return !panel->runner()->running(2); }));
}

TEST_F(WindowSavedCommands, EditsInPlaceRefusesAMalformedFileAndRemembersTheListsForTheNextRun) {
  const QTemporaryDir folder;
  RememberedSettings settings(folder.filePath(QStringLiteral("settings.conf")));
  window->RememberIn(&settings);
  add(QStringLiteral("hello"), 0, QStringLiteral("hi"), 0, 0);
  // In place: a new name is taken, a repeat too short is refused with a log line.
  QTreeWidgetItem* row = panel->commandList()->topLevelItem(0);
  row->setText(1, QStringLiteral("greet"));
  pumpFor(10);
  panel->commandList()->topLevelItem(0)->setText(4, QStringLiteral("3"));
  pumpFor(10);
  EXPECT_EQ(panel->lists().commands.front().name, QStringLiteral("greet"));
  EXPECT_EQ(panel->lists().commands.front().repeatMs, 0);
  EXPECT_TRUE(logLines().last().startsWith(QStringLiteral("Command not changed: A repeat")));
  // A file with a bad line is refused with its line and reason; nothing is lost.
  const QString bad = folder.filePath(QStringLiteral("bad.txt"));
  QFile file(bad);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("Quillet workbench 1\ncommand\tx\thex\tnone\t0\tZZ\n");
  file.close();
  {
    const DialogAnswerer answerer(choosingFile(bad));
    click(button("workbenchimport"));
    ASSERT_EQ(answerer.answered().size(), 2u);
    EXPECT_TRUE(answerer.answered().back().text.contains(QStringLiteral("Line 2: Not a hex entry")))
        << answerer.answered().back().text.toStdString();
  }
  reactivate();
  ASSERT_EQ(panel->lists().commands.size(), 1u);
  // Exported and imported back, the same lists.
  const QString good = folder.filePath(QStringLiteral("good.txt"));
  {
    const DialogAnswerer answerer(choosingFile(good));
    click(button("workbenchexport"));
  }
  reactivate();
  panel->setLists({});
  {
    const DialogAnswerer answerer(choosingFile(good));
    click(button("workbenchimport"));
  }
  reactivate();
  ASSERT_EQ(panel->lists().commands.size(), 1u);
  // The next run's window finds them.
  window.reset();
  window = std::make_unique<TFMquillet>();
  window->RememberIn(&settings);
  ASSERT_EQ(window->commandsPanel->lists().commands.size(), 1u);
  EXPECT_EQ(window->commandsPanel->lists().commands.front().name, QStringLiteral("greet"));
}

TEST_F(WindowSavedCommands, ADragReordersTheCommandsAndTheirKeys) {
  panel->setLists({{{"a", CommandKind::Text, LineEnding::None, 0, "A"},
                    {"b", CommandKind::Text, LineEnding::None, 0, "B"},
                    {"c", CommandKind::Text, LineEnding::None, 0, "C"}},
                   {}});
  // What the list's own drop does with the dragged row: out, and in again at its new place.
  QTreeWidget* list = panel->commandList();
  list->insertTopLevelItem(0, list->takeTopLevelItem(2));
  ASSERT_TRUE(pumpUntil([&] { return panel->lists().commands.front().name == "c"; }));
  QStringList names;
  for (const SavedCommand& command : panel->lists().commands) {
    names << command.name;
  }
  EXPECT_EQ(names, QStringList({"c", "a", "b"}));
  EXPECT_EQ(list->topLevelItem(0)->text(0), QStringLiteral("F1 \u25B6"));
  EXPECT_EQ(list->topLevelItem(0)->text(1), QStringLiteral("c"));
}

TEST_F(WindowSavedCommands, AnswersAScriptedModemAndStopsARuleThatAnswersItselfOverLoop) {
  Pty pty;
  openPort(QString::fromStdString(pty.slavePath()));
  panel->setLists({{},
                   {{true, MatchKind::Text, "RING", 0, CommandKind::Text, LineEnding::CR, "ATA"},
                    {true, MatchKind::RegularExpression, "^AT\\+CSQ$", 10, CommandKind::Text,
                     LineEnding::CRLF, "+CSQ: 20,0"}}});
  pty.send("\r\nRING\r\n");
  EXPECT_EQ(receive(pty, 4), "ATA\r");
  pty.send("AT+CSQ\r");
  EXPECT_EQ(receive(pty, 12), "+CSQ: 20,0\r\n");
  QTreeWidget* answers = panel->answerList();
  EXPECT_EQ(answers->topLevelItem(0)->text(6), QStringLiteral("1"));
  EXPECT_EQ(answers->topLevelItem(1)->text(6), QStringLiteral("1"));
  click(window->BClose);
  // Over loop:// an answer that matches its own rule comes back to it.
  openPort(QStringLiteral("loop://"));
  panel->setLists(
      {{}, {{true, MatchKind::Text, "ping", 0, CommandKind::Text, LineEnding::LF, "ping"}}});
  window->Esend->setText(QStringLiteral("ping\n"));
  click(window->BSend);
  ASSERT_TRUE(pumpUntil([&] { return answers->topLevelItem(0)->checkState(0) == Qt::Unchecked; }));
  EXPECT_TRUE(logLines().last().contains(QStringLiteral("was turned off")));
  EXPECT_FALSE(panel->lists().answers.front().on);
}

}  // namespace
}  // namespace quillet::test
