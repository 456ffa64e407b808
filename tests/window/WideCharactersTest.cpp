// Characters of other widths in the text view, as terminals show them: East Asian wide and emoji
// characters take two cells, combining marks none, and selection, copy and find agree with what
// is drawn; the control bytes' symbols read apart on the fonts that a bare system has.
#include <QAction>
#include <QApplication>
#include <QDeadlineTimer>
#include <QFontMetricsF>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>

#include <set>
#include <string>

#include "app/view/CellWidth.h"
#include "app/view/ReceivedView.h"
#include "tests/support/window/WindowFixture.h"

namespace quillet::test {
namespace {

// The views' margin around their rows.
constexpr int kMargin = 4;

class WideCharacters : public WindowTest {
 protected:
  ReceivedView* view() const { return window->Mreceived; }
  double cell() const { return QFontMetricsF(view()->font()).horizontalAdvance(u'0'); }
  int rowMiddle() const { return kMargin + QFontMetrics(view()->font()).lineSpacing() / 2; }
  int cellX(int column) const { return kMargin + static_cast<int>(column * cell()) + 1; }

  // Shows `text`, as UTF-8 bytes, alone in the text view.
  void show(const QString& text) { showBytes(text.toStdString()); }
  void showBytes(const std::string& bytes) {
    view()->clear();
    view()->appendBytes(bytes);
    const QDeadlineTimer deadline(5000);
    while (view()->framePending() && !deadline.hasExpired()) {
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    QCoreApplication::processEvents();
  }
  void mouse(QEvent::Type type, int x, Qt::MouseButtons buttons) {
    QWidget* area = view()->viewport();
    const QPointF at(x, rowMiddle());
    QMouseEvent event(type, at, area->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(area, &event);
  }
  // Drags from the start of the first row to the cell `column`.
  void dragTo(int column) {
    mouse(QEvent::MouseButtonPress, cellX(0), Qt::LeftButton);
    mouse(QEvent::MouseMove, cellX(column), Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, cellX(column), Qt::NoButton);
  }
  // The first row as drawn, from the cell `column` on.
  QImage drawnFrom(int column) const {
    const QImage image = view()->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const int left = kMargin + static_cast<int>(column * cell());
    const int height = QFontMetrics(view()->font()).lineSpacing();
    return image.copy(left, kMargin, image.width() - left - kMargin, height);
  }
};

TEST_F(WideCharacters, TakeTheirCellsInTheSelection) {
  const struct {
    const char* text;
    int column;
    const char* selected;
  } cases[] = {
      {"ab\u4e2dcd", 4, "ab\u4e2d"},
      {"\u4e2d\u4e2d\u4e2d|abc", 6, "\u4e2d\u4e2d\u4e2d"},
      {"\U0001F600\U0001F600\U0001F600|abc", 7, "\U0001F600\U0001F600\U0001F600|"},
      // A mark goes with the letter it is on: the cell after the letter is the x.
      {"e\u0301x", 1, "e\u0301"},
      {"\xEF\xBF\xBD abc", 2, "\xEF\xBF\xBD "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    show(QString::fromUtf8(c.text));
    dragTo(c.column);
    EXPECT_EQ(view()->selectedText(), QString::fromUtf8(c.selected));
  }
  // The keyboard steps over a wide character whole.
  show(QString::fromUtf8("\u4e2d\u4e2dab"));
  mouse(QEvent::MouseButtonPress, cellX(0), Qt::LeftButton);
  mouse(QEvent::MouseButtonRelease, cellX(0), Qt::NoButton);
  for (int step = 0; step < 3; ++step) {
    QKeyEvent right(QEvent::KeyPress, Qt::Key_Right, Qt::ShiftModifier);
    QApplication::sendEvent(view(), &right);
  }
  EXPECT_EQ(view()->selectedText(), QString::fromUtf8("\u4e2d\u4e2da"));
  // Find selects what it found, as copy gives it.
  show(QString::fromUtf8("ab\u4e2dcd \u4e2dcd"));
  ASSERT_TRUE(view()->find(QString::fromUtf8("\u4e2dc")));
  EXPECT_EQ(view()->selectedText(), QString::fromUtf8("\u4e2dc"));
}

TEST_F(WideCharacters, WrapByTheirCells) {
  const int columns = view()->columnCount();
  for (const char* character : {"\u4e2d", "\U0001F600", "a\u0301"}) {
    SCOPED_TRACE(character);
    QString line;
    for (int count = 0; count < 3 * columns; ++count) {
      line += QString::fromUtf8(character);
    }
    show(line);
    QString joined;
    for (qint64 row = 0; row < view()->rowCount(); ++row) {
      const QString text = view()->rowText(row);
      joined += text;
      EXPECT_LE(cellsOf(text), columns) << "row " << row;
      if (row + 1 < view()->rowCount()) {
        EXPECT_GE(cellsOf(text), columns - 1) << "row " << row;
      }
    }
    EXPECT_EQ(joined, line);
  }
}

// What follows a wide character is drawn where two blanks would leave it, not under its ink.
TEST_F(WideCharacters, DrawNothingOverTheCellsAfterThem) {
  for (const char* wide : {"\u4e2d", "\U0001F600"}) {
    SCOPED_TRACE(wide);
    show(QString::fromUtf8(wide) + "a|");
    const QImage after = drawnFrom(2);
    show(QStringLiteral("  a|"));
    EXPECT_EQ(after, drawnFrom(2));
  }
}

// Every control byte, shown as its symbol, is drawn unlike every other, whatever the font.
TEST_F(WideCharacters, ControlSymbolsAreToldApart) {
  trigger(window->mviewcontrols);
  ASSERT_TRUE(window->mviewcontrols->isChecked());
  std::string bytes;
  for (int byte = 0; byte < 32; ++byte) {
    bytes.push_back(static_cast<char>(byte));
  }
  bytes.push_back(0x7F);
  show(QString());
  const QImage blank = drawnFrom(0).copy(0, 0, static_cast<int>(2 * cell()), 16);
  std::set<std::string> seen;
  for (const char byte : bytes) {
    SCOPED_TRACE(static_cast<int>(static_cast<unsigned char>(byte)));
    if (byte == '\r') {
      continue;  // CR is the line break, never a symbol
    }
    showBytes(std::string(1, byte) + "|");
    const QImage drawn = drawnFrom(0).copy(0, 0, static_cast<int>(2 * cell()), 16);
    EXPECT_NE(drawn, blank);
    EXPECT_TRUE(seen.insert(std::string(reinterpret_cast<const char*>(drawn.constBits()),
                                        static_cast<std::size_t>(drawn.sizeInBytes())))
                    .second);
    // Two cells: the bar after it starts at the third.
    dragTo(2);
    EXPECT_EQ(view()->selectedText().size(), 1);
  }
}

}  // namespace
}  // namespace quillet::test
