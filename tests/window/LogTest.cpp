// Logging the received bytes to a file through the Log menu, as a person would: the file gets
// them raw, the status log says where, Close port or the menu ends the log, and a file that
// cannot take the bytes stops the log with a message while the views lose nothing.
#include <QAction>
#include <QFile>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTime>

#include "app/view/ReceivedView.h"
#include "tests/support/Pty.h"
#include "tests/support/window/WindowFixture.h"

namespace quillet::test {
namespace {

class WindowLog : public WindowTest {
 protected:
  // Starts the log through the menu, answering its file dialog with `path`.
  void startLog(const QString& path) {
    DialogAnswerer answerer(choosingFile(path));
    trigger(window->mlogstart);
  }
  // Sends `bytes` from the device and waits until the hex view shows them.
  void receive(const std::string& bytes) {
    const qsizetype before = window->Mhexreceived->plainText().size();
    pty.send(bytes);
    ASSERT_TRUE(pumpUntil([&] {
      return window->Mhexreceived->plainText().size() ==
             before + 3 * static_cast<qsizetype>(bytes.size());
    }));
  }
  static QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
  }

  Pty pty;
  QTemporaryDir folder;
};

TEST_F(WindowLog, TheFileGetsEveryByteRawAfterWhatItHeldUntilClosePort) {
  openPort(QString::fromStdString(pty.slavePath()));
  const QString path = folder.filePath(QStringLiteral("device.log"));
  QFile earlier(path);
  ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
  earlier.write("earlier|");
  earlier.close();
  startLog(path);
  EXPECT_EQ(logLines().last(), "Logging received bytes to " + path);
  EXPECT_TRUE(window->mlogstop->isEnabled());
  const std::string bytes("OK\r\n\0\x1b\xFF", 7);
  receive(bytes);
  receive("more");
  EXPECT_EQ(contents(path), "earlier|" + QByteArray(bytes.data(), 7) + "more");
  click(window->BClose);
  EXPECT_TRUE(logLines().contains("Logging to " + path + " ended with the port"));
  EXPECT_FALSE(window->mlogstop->isEnabled());
}

TEST_F(WindowLog, StopLoggingEndsTheLogAndLaterBytesStayOutOfIt) {
  openPort(QString::fromStdString(pty.slavePath()));
  const QString path = folder.filePath(QStringLiteral("short.log"));
  startLog(path);
  receive("kept");
  trigger(window->mlogstop);
  EXPECT_EQ(logLines().last(), "Logging to " + path + " ended");
  receive("not kept");
  EXPECT_EQ(contents(path), "kept");
}

TEST_F(WindowLog, WithTimestampsOnEachLineOfTheFileStartsWithItsTimeAndOffTheBytesStayRaw) {
  QTime now(8, 0, 0, 5);
  window->setLineClock([&] { return now; });
  openPort(QString::fromStdString(pty.slavePath()));
  const QString path = folder.filePath(QStringLiteral("stamped.log"));
  startLog(path);
  trigger(window->mviewtimes);
  receive("OK\r");
  now = QTime(8, 0, 1, 250);
  receive("\nGO\r\nA");
  now = QTime(8, 0, 2, 0);
  receive("T\r\n");
  trigger(window->mviewtimes);
  receive("raw\r\n");
  EXPECT_EQ(contents(path),
            "[08:00:00.005] OK\r\n[08:00:01.250] GO\r\n[08:00:01.250] AT\r\nraw\r\n");
}

TEST_F(WindowLog, AFileThatFailsStopsTheLogWithAMessageAndTheViewsKeepEverything) {
  openPort(QString::fromStdString(pty.slavePath()));
  startLog(QStringLiteral("/dev/full"));
  ASSERT_EQ(logLines().last(), "Logging received bytes to /dev/full");
  DialogAnswerer answerer;
  receive("lost?");
  const QString stopped = "Logging to /dev/full stopped: No space left on device";
  ASSERT_TRUE(pumpUntil([&] { return answerer.answered().size() == 1; }));
  EXPECT_EQ(answerer.answered().front().text, stopped);
  EXPECT_EQ(logLines().last(), stopped);
  EXPECT_EQ(statusText(), stopped);
  EXPECT_FALSE(window->mlogstop->isEnabled());
  receive(" yes");
  EXPECT_EQ(window->Mreceived->plainText(), "lost? yes");
}

}  // namespace
}  // namespace quillet::test
