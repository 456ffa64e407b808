// The pictures of the window in docs/, made by the window itself: at its designed size and
// maximised, with wide characters, marks and the control bytes' symbols in the text view, and a
// modem's answers beside the commands sent to it. Skipped unless QUILLET_SCREENSHOTS names the
// folder for them; scripts/screenshots runs it under a virtual X display.
#include <QAction>
#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTime>
#include <QWindow>

#include <memory>
#include <string>
#include <utility>

#include "app/view/ReceivedView.h"
#include "tests/support/Pty.h"
#include "tests/support/window/WindowFixture.h"

namespace quillet::test {
namespace {

std::unique_ptr<TFMquillet> shownWindow() {
  auto window = std::make_unique<TFMquillet>();
  window->show();
  window->activateWindow();
  EXPECT_TRUE(pumpUntil([&] { return window->windowHandle()->isExposed(); }));
  return window;
}

// A display without a window manager makes no window active: the window is only shown.
TEST(Screenshots, OfTheWindowAtItsSizeAndMaximised) {
  const QString folder = qEnvironmentVariable("QUILLET_SCREENSHOTS");
  if (folder.isEmpty()) {
    GTEST_SKIP() << "QUILLET_SCREENSHOTS names no folder";
  }
  const auto window = shownWindow();
  window->Eselectcomport->setText(QStringLiteral("loop://"));
  click(window->BOpen);
  ASSERT_TRUE(window->Serial->Active());
  trigger(window->mviewcontrols);
  trigger(window->mendingcr);
  const QStringList lines = {
      QString::fromUtf8("Wide: \u4e2d\u6587 \u30c6\u30b9\u30c8 \U0001F600\U0001F680 |ok"),
      QString::fromUtf8("Marks: e\u0301 n\u0303 a\u0308 |ok"),
  };
  for (const QString& line : lines) {
    window->Esend->setText(line);
    click(window->BSend);
  }
  // Every control byte but CR, which breaks the line, as its symbol.
  trigger(window->mhexinput);
  QString controls = QStringLiteral("43 74 72 6C 3A 20");
  for (int byte = 0; byte < 32; ++byte) {
    controls += byte == 13 ? QString() : QStringLiteral(" %1").arg(byte, 2, 16, QChar(u'0'));
  }
  window->Esend->setText(controls + QStringLiteral(" 7F 7C 6F 6B"));
  click(window->BSend);
  window->Esend->setText(QStringLiteral("41 54"));
  ASSERT_TRUE(pumpUntil([&] { return window->Mreceived->rowCount() >= 4; }));
  pumpFor(300);
  ASSERT_TRUE(window->grab().save(QDir(folder).filePath("window.png")));

  window->resize(window->screen()->availableSize());
  pumpFor(300);
  ASSERT_TRUE(window->grab().save(QDir(folder).filePath("window-maximised.png")));
}

// A modem played on a pty, each command answered, and a ring it sends of its own.
TEST(Screenshots, OfTheCommandsSentBesideTheAnswers) {
  const QString folder = qEnvironmentVariable("QUILLET_SCREENSHOTS");
  if (folder.isEmpty()) {
    GTEST_SKIP() << "QUILLET_SCREENSHOTS names no folder";
  }
  Pty modem;
  const auto window = shownWindow();
  window->Eselectcomport->setText(QString::fromStdString(modem.slavePath()));
  click(window->BOpen);
  ASSERT_TRUE(window->Serial->Active());
  // A clock of its own, so that the picture is the same each time it is made.
  window->setLineClock([at = QTime(14, 2, 7, 113)]() mutable { return at = at.addMSecs(37); });
  trigger(window->mviewsent);
  trigger(window->mviewtimes);
  trigger(window->mendingcr);
  const std::pair<const char*, const char*> talk[] = {
      {"ATI", "Quillet modem\r\nOK\r\n"},
      {"", "RING\r\n"},
      {"ATA", "CONNECT 115200\r\n"},
  };
  for (const auto& [command, answer] : talk) {
    if (*command != 0) {
      window->Esend->setText(QString::fromLatin1(command));
      click(window->BSend);
      const std::string line = std::string(command) + "\r";
      ASSERT_EQ(modem.receive(line.size()), line);
    }
    const qsizetype wanted = window->Mhexreceived->plainText().size() +
                             3 * static_cast<qsizetype>(std::string(answer).size());
    modem.send(answer);
    ASSERT_TRUE(pumpUntil([&] { return window->Mhexreceived->plainText().size() >= wanted; }));
    pumpFor(40);
  }
  window->Esend->clear();
  pumpFor(300);
  ASSERT_TRUE(window->grab().save(QDir(folder).filePath("sent-data.png")));
}

}  // namespace
}  // namespace quillet::test
