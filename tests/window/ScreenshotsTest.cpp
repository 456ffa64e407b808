// The pictures of the window in docs/, made by the window itself: at its designed size and
// maximised, with wide characters, marks and the control bytes' symbols in the text view. Skipped
// unless QUILLET_SCREENSHOTS names the folder for them; scripts/screenshots runs it under a
// virtual X display.
#include <QAction>
#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QWindow>

#include <memory>

#include "app/view/ReceivedView.h"
#include "tests/support/window/WindowFixture.h"

namespace quillet::test {
namespace {

// A display without a window manager makes no window active: the window is only shown.
TEST(Screenshots, OfTheWindowAtItsSizeAndMaximised) {
  const QString folder = qEnvironmentVariable("QUILLET_SCREENSHOTS");
  if (folder.isEmpty()) {
    GTEST_SKIP() << "QUILLET_SCREENSHOTS names no folder";
  }
  const auto window = std::make_unique<TFMquillet>();
  window->show();
  window->activateWindow();
  ASSERT_TRUE(pumpUntil([&] { return window->windowHandle()->isExposed(); }));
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

}  // namespace
}  // namespace quillet::test
