// The limits a person runs into: a long line to send and an error about a very long port name.
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>

#include <future>
#include <string>

#include "tests/support/Pty.h"
#include "tests/support/window/WindowFixture.h"

namespace quillet::test {
namespace {

using WindowLimits = WindowTest;

TEST_F(WindowLimits, TheSendBoxSendsLinesLongerThanQtsDefaultLimit) {
  Pty pty;
  openPort(QString::fromStdString(pty.slavePath()));
  const std::string line(100000, 'x');
  window->Esend->setText(QString::fromStdString(line));
  // The device reads while the window sends: a pseudo-terminal holds only a few KiB.
  auto received =
      std::async(std::launch::async, [&] { return pty.receive(line.size() + 2, 20000); });
  click(window->bsendcr);
  const std::string got = received.get();
  EXPECT_EQ(got.size(), line.size() + 2);
  EXPECT_TRUE(got == line + "\r\n");
}

TEST_F(WindowLimits, AnErrorAboutAVeryLongNameStaysOnTheScreenWithTheWholeTextInItsDetails) {
  const QString name = "/dev/" + QString(30000, u'q');
  window->Eselectcomport->setText(name);
  DialogAnswerer answerer;
  click(window->BOpen);
  ASSERT_EQ(answerer.answered().size(), 1u);
  const Answered& box = answerer.answered().front();
  EXPECT_TRUE(box.text.startsWith("Could not open device /dev/qqq"))
      << box.text.left(80).toStdString();
  EXPECT_LT(box.text.size(), 2000);
  EXPECT_TRUE(box.details.contains(name));
  const QSize screen = QGuiApplication::primaryScreen()->availableSize();
  EXPECT_LE(box.size.height(), screen.height());
  EXPECT_LE(box.size.width(), screen.width());
}

}  // namespace
}  // namespace quillet::test
