// The window's received history: View > History, and a temporary file whose disk fills.
#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTemporaryDir>

#include <thread>

#include "app/tool/RememberedSettings.h"
#include "app/view/ReceivedView.h"
#include "tests/support/Pty.h"
#include "tests/support/window/WindowFixture.h"
#include "tests/window/SmallFolder.h"

namespace quillet::test {
namespace {

using WindowHistory = WindowTest;

constexpr std::size_t kMiB = std::size_t(1) << 20;

TEST_F(WindowHistory, TheHistoryMenuKeepsEverythingUnlessALimitIsChosen) {
  auto* menu = window->findChild<QMenu*>(QStringLiteral("mhistory"));
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu->title(), "History");
  QStringList names;
  for (QAction* action : menu->actions()) {
    EXPECT_TRUE(action->isCheckable());
    EXPECT_EQ(action->isChecked(), action->objectName() == "mhistoryall")
        << action->objectName().toStdString();
    names << action->objectName();
  }
  EXPECT_EQ(names, (QStringList{"mhistoryall", "mhistory256", "mhistory1024", "mhistory4096",
                                "mhistory16384"}));
  menu->actions()[1]->trigger();
  EXPECT_FALSE(menu->actions()[0]->isChecked());
  auto* stop = window->findChild<QAction*>(QStringLiteral("mfindstop"));
  ASSERT_NE(stop, nullptr);
  EXPECT_FALSE(stop->isEnabled());
}

TEST_F(WindowHistory, TheHistoryChosenIsRememberedForTheNextRun) {
  const QTemporaryDir folder;
  {
    RememberedSettings settings(folder.filePath("Quillet.conf"));
    window->RememberIn(&settings);
    trigger(window->findChild<QAction*>(QStringLiteral("mhistory1024")));
    window.reset();
  }
  WindowTest::SetUp();
  RememberedSettings settings(folder.filePath("Quillet.conf"));
  window->RememberIn(&settings);
  EXPECT_TRUE(window->findChild<QAction*>(QStringLiteral("mhistory1024"))->isChecked());
  EXPECT_FALSE(window->findChild<QAction*>(QStringLiteral("mhistoryall"))->isChecked());
  window.reset();
}

// Through the port, a history that its file's disk cannot hold: one status-log line, the newest
// bytes all in both views, and the counters go on.
TEST_F(WindowHistory, AFullDiskIsLoggedOnceAndTheNewestBytesStayShown) {
  const SmallFolder folder;
  if (!folder.reason().empty()) {
    GTEST_SKIP() << folder.reason();
  }
  window->setHistoryBudget({2 * kMiB, folder.path()});
  Pty pty;
  openPort(QString::fromStdString(pty.slavePath()));
  std::string stream;
  for (int line = 0; stream.size() < 14 * kMiB; ++line) {
    stream += "line " + std::to_string(line) + "\r\n";
  }
  std::thread device([&] { pty.send(stream); });
  const QString counted = QStringLiteral("Received %1 B").arg(stream.size());
  const bool all = pumpUntil(
      [&] {
        return window->findChild<QLabel*>(QStringLiteral("lcounters"))->text().startsWith(counted);
      },
      30000);
  device.join();
  ASSERT_TRUE(all);
  pumpUntil([&] { return !window->Mreceived->framePending(); });
  const QStringList log = window->Mstatus->toPlainText().split(u'\n');
  EXPECT_EQ(log.filter(QStringLiteral("History: no room left")).size(), 1)
      << log.join(u'\n').toStdString();
  // The last rows are the last lines, and the hex view ends with the last bytes.
  const qint64 rows = window->Mreceived->rowCount();
  const std::size_t lastBreak = stream.rfind("\r\n", stream.size() - 3);
  EXPECT_EQ(window->Mreceived->rowText(rows - 2),
            QString::fromStdString(stream.substr(lastBreak + 2, stream.size() - lastBreak - 4)));
  const qint64 hexRows = window->Mhexreceived->rowCount();
  EXPECT_TRUE(window->Mhexreceived->rowText(hexRows - 1).endsWith(u"0D 0A "));
  // What is still held starts within the stream, past a whole chunk or more.
  const QString first = window->Mreceived->rowText(0);
  EXPECT_TRUE(first.startsWith(u"line ")) << first.toStdString();
  EXPECT_GT(first.mid(5).toInt(), 1000);
}

}  // namespace
}  // namespace quillet::test
