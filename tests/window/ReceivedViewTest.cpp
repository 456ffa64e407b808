// The received views through what a user and the window see: the text a data call leaves, the
// wrap at the width, the scroll position, selection and copying.
#include "app/view/ReceivedView.h"

#include <QApplication>
#include <QBackingStore>
#include <QClipboard>
#include <QDeadlineTimer>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QImage>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextLayout>
#include <QTime>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tests/support/RandomBytes.h"
#include "tests/support/component/Pump.h"
#include "tests/support/window/ShownBytes.h"

namespace quillet::test {
namespace {

using Mode = ReceivedView::Mode;

QFont fixedFont() {
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setPixelSize(16);
  return font;
}

// A shown view inside a shown parent, so that resizing it takes effect at once. The window stays
// under 96 pixels high: Qt fills and copies taller areas on its thread pool, whose hand-over the
// thread sanitizer cannot see inside the uninstrumented Qt libraries.
class ViewTest : public testing::Test {
 protected:
  // With a store of its own, or `bytes`.
  ReceivedView* makeView(Mode mode, std::shared_ptr<ReceivedBytes> bytes = nullptr) {
    auto* view = bytes != nullptr ? new ReceivedView(mode, std::move(bytes), &parent)
                                  : new ReceivedView(mode, &parent);
    view->setFont(fixedFont());
    view->setGeometry(0, 0, 509, 90);
    parent.resize(520, 90);
    parent.show();
    view->show();
    return view;
  }
  // Sizes the view so that a row holds `columns` characters: from an estimate, then a pixel at
  // a time, so that a view holding much is re-wrapped only a few times.
  static void setColumns(ReceivedView& view, int columns) {
    const int frame = view.width() - view.viewport()->width();
    const double cell = QFontMetricsF(view.font()).horizontalAdvance(u'0');
    int width = frame + static_cast<int>(columns * cell);
    view.resize(width, view.height());
    for (; view.columnCount() < columns && width < 4000; ++width) {
      view.resize(width, view.height());
    }
    for (; view.columnCount() > columns && width > 0; --width) {
      view.resize(width, view.height());
    }
    ASSERT_EQ(view.columnCount(), columns);
  }
  static std::vector<QString> rows(const ReceivedView& view) {
    std::vector<QString> result;
    for (qint64 row = 0; row < view.rowCount(); ++row) {
      result.push_back(view.rowText(row));
    }
    return result;
  }

  QWidget parent;
};

// Lets the view show what it took in: its frame comes, then the paint it asked for.
void waitForFrame(const ReceivedView& view) {
  const QDeadlineTimer deadline(5000);
  while (view.framePending() && !deadline.hasExpired()) {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
  }
  QCoreApplication::processEvents();
}

TEST_F(ViewTest, ShowsReceivedBytesInItsMode) {
  std::string everyByte;
  for (int value = 0; value < 256; ++value) {
    everyByte.push_back(static_cast<char>(value));
  }
  std::vector<ShownExample> cases = shownExamples();
  cases.push_back({"every byte value", everyByte, shownText(everyByte), shownHex(everyByte)});
  cases.push_back({"nothing", "", "", ""});
  for (const ShownExample& example : cases) {
    SCOPED_TRACE(example.what);
    ReceivedView* text = makeView(Mode::Text);
    text->setTextEncoding(quillet::TextContent::Encoding::Latin1);
    ReceivedView* hex = makeView(Mode::Hex);
    text->appendBytes(example.bytes);
    hex->appendBytes(example.bytes);
    EXPECT_EQ(text->plainText(), example.text);
    EXPECT_EQ(hex->plainText(), example.hex);
    delete text;
    delete hex;
  }
}

TEST_F(ViewTest, TextReadsUtf8ByDefaultAlsoSplitAcrossDataCalls) {
  const struct {
    const char* name;
    std::vector<std::string> calls;
    QString text;
  } cases[] = {
      {"a degree sign",
       {"21\xC2\xB0"
        "C"},
       QString::fromUtf8("21\xC2\xB0"
                         "C")},
      {"a euro sign over two calls", {"\xE2", "\x82\xAC!"}, QString::fromUtf8("\xE2\x82\xAC!")},
      {"a four-byte character over three calls",
       {"\xF0\x9F", "\x98", "\x80"},
       QString::fromUtf8("\xF0\x9F\x98\x80")},
      {"lone and cut-off bytes are U+FFFD each",
       {"\xE9\xFF",
        "\xE2\x82"
        "A"},
       QString::fromUtf8("\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"
                         "A")},
      {"an overlong form and a surrogate are refused",
       {"\xC0\xAF\xED\xA0\x80"},
       QString(5, QChar(0xFFFD))},
      {"a character not yet complete waits", {"ok\xE2\x82"}, "ok"},
      {"a start cut off by the start of a character still to come",
       {"\xC3\xC3"},
       QString(QChar(0xFFFD))},
      {"the same, completed", {"\xC3\xC3", "\xA9"}, QString::fromUtf8("\xEF\xBF\xBD\xC3\xA9")},
  };
  for (const auto& example : cases) {
    SCOPED_TRACE(example.name);
    ReceivedView* text = makeView(Mode::Text);
    for (const std::string& call : example.calls) {
      text->appendBytes(call);
    }
    EXPECT_EQ(text->plainText(), example.text);
    delete text;
  }
}

TEST_F(ViewTest, AppendsSplitAnywhereGiveTheSameView) {
  // Blanks and CRs often, so that word wrap and line breaks meet the splits.
  std::string bytes = randomBytes(6000, 7);
  for (std::size_t index = 0; index < bytes.size(); index += 5) {
    bytes[index] = index % 40 == 0 ? '\r' : ' ';
  }
  for (const Mode mode : {Mode::Text, Mode::Hex}) {
    ReceivedView* whole = makeView(mode);
    ReceivedView* pieces = makeView(mode);
    whole->appendBytes(bytes);
    std::mt19937 generator(11);
    std::uniform_int_distribution<std::size_t> length(0, 40);
    for (std::size_t at = 0; at < bytes.size();) {
      const std::size_t piece = std::min(length(generator), bytes.size() - at);
      pieces->appendBytes(bytes.substr(at, piece));
      at += piece;
    }
    EXPECT_EQ(pieces->plainText(), whole->plainText());
    EXPECT_EQ(rows(*pieces), rows(*whole));
  }
}

TEST_F(ViewTest, EmptyDataChangesNothingWhileClearEmptiesTheView) {
  for (const Mode mode : {Mode::Text, Mode::Hex}) {
    ReceivedView* view = makeView(mode);
    view->appendBytes(std::string(3000, 'x') + "\r");
    const QString before = view->plainText();
    view->verticalScrollBar()->setValue(0);
    view->appendBytes("");
    EXPECT_EQ(view->plainText(), before);
    EXPECT_EQ(view->verticalScrollBar()->value(), 0);

    view->selectAll();
    view->clear();
    EXPECT_EQ(view->plainText(), "");
    EXPECT_EQ(view->selectedText(), "");
    EXPECT_EQ(view->rowCount(), 1);
    EXPECT_EQ(view->verticalScrollBar()->maximum(), 0);
    view->appendBytes("ok");
    EXPECT_EQ(view->plainText(), mode == Mode::Text ? "ok" : "6F 6B ");
  }
}

TEST_F(ViewTest, TextWrapsAtBlanksElseAnywhere) {
  struct Case {
    const char* line;
    std::vector<QString> rows;
  };
  // At five columns; blanks past the width stay at the end of their row.
  const Case cases[] = {
      {"abc def ghi", {"abc ", "def ", "ghi"}},
      {"abcdefghijkl", {"abcde", "fghij", "kl"}},
      {"ab   cd   ef", {"ab   ", "cd   ", "ef"}},
      {"abcde     f", {"abcde     ", "f"}},
      {" abcdefg", {" abcd", "efg"}},
      {"ab cdefghijk", {"ab ", "cdefg", "hijk"}},
      {"abcde\rfg", {"abcde", "fg"}},
      {"\r\r", {"", "", ""}},
  };
  ReceivedView* view = makeView(Mode::Text);
  setColumns(*view, 5);
  for (const Case& example : cases) {
    SCOPED_TRACE(example.line);
    view->clear();
    view->appendBytes(example.line);
    EXPECT_EQ(rows(*view), example.rows);
  }
}

// The wrap a plain text widget makes, for one line at a width of `columns` characters.
std::vector<QString> layoutRows(const QString& line, const QFont& font, int columns) {
  QTextLayout layout(line, font);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  const double width = QFontMetricsF(font).horizontalAdvance(u'0') * (columns + 0.5);
  std::vector<QString> result;
  layout.beginLayout();
  for (QTextLine row = layout.createLine(); row.isValid(); row = layout.createLine()) {
    row.setLineWidth(width);
    result.push_back(line.mid(row.textStart(), row.textLength()));
  }
  layout.endLayout();
  return result;
}

TEST_F(ViewTest, TextWrapsAsAPlainTextLayoutDoes) {
  ReceivedView* view = makeView(Mode::Text);
  std::mt19937 generator(3);
  std::uniform_int_distribution<int> pick(0, 3);
  for (const int columns : {1, 4, 9, 23}) {
    setColumns(*view, columns);
    for (int sample = 0; sample < 30; ++sample) {
      std::string line;
      for (int index = 0; index < 60; ++index) {
        line.push_back(pick(generator) == 0 ? ' ' : static_cast<char>('a' + pick(generator)));
      }
      SCOPED_TRACE(line + " at " + std::to_string(columns));
      view->clear();
      view->appendBytes(line);
      EXPECT_EQ(rows(*view), layoutRows(QString::fromStdString(line), view->font(), columns));
    }
  }
}

TEST_F(ViewTest, HexWrapsBetweenValuesAtEveryWidth) {
  ReceivedView* view = makeView(Mode::Hex);
  view->appendBytes(randomBytes(100, 5));
  // k values need 3k - 1 columns: the blank after the last one may hang past the width.
  const struct {
    int columns;
    int perRow;
  } cases[] = {{1, 1}, {4, 1}, {5, 2}, {8, 3}, {30, 10}, {31, 10}, {32, 11}};
  for (const auto& example : cases) {
    SCOPED_TRACE(example.columns);
    setColumns(*view, example.columns);
    EXPECT_EQ(view->rowCount(), (100 + example.perRow - 1) / example.perRow);
    QString joined;
    for (const QString& row : rows(*view)) {
      EXPECT_EQ(row.size() % 3, 0) << row.toStdString();
      joined += row;
    }
    EXPECT_EQ(rows(*view).front().size(), 3 * example.perRow);
    EXPECT_EQ(joined, view->plainText());
  }
}

TEST_F(ViewTest, EndIsInViewAfterEachAppend) {
  for (const Mode mode : {Mode::Text, Mode::Hex}) {
    ReceivedView* view = makeView(mode);
    EXPECT_EQ(view->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QScrollBar* bar = view->verticalScrollBar();
    for (int line = 0; line < 50; ++line) {
      view->appendBytes("line " + std::to_string(line) + "\r");
      waitForFrame(*view);
      EXPECT_EQ(bar->value(), bar->maximum());
    }
    EXPECT_GT(bar->maximum(), 0);
    // The last row is inside the page that shows.
    EXPECT_GE(bar->value() + bar->pageStep(), view->rowCount());
    bar->setValue(0);
    view->appendBytes("more");
    waitForFrame(*view);
    EXPECT_EQ(bar->value(), bar->maximum());
  }
}

TEST_F(ViewTest, CopyAfterSelectAllPutsTheWholeTextOnTheClipboard) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  for (const Mode mode : {Mode::Text, Mode::Hex}) {
    ReceivedView* view = makeView(mode);
    view->appendBytes("Hello\r\nworld \xE9\r");
    view->selectAll();
    EXPECT_EQ(view->selectedText(), view->plainText());

    clipboard->clear();
    QKeyEvent copyKey(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier);
    QApplication::sendEvent(view, &copyKey);
    EXPECT_EQ(clipboard->text(), view->plainText());

    clipboard->clear();
    const std::unique_ptr<QMenu> menu(view->createStandardContextMenu());
    const QList<QAction*> actions = menu->actions();
    ASSERT_EQ(actions.size(), 2);
    EXPECT_EQ(actions[0]->text(), "Copy");
    EXPECT_EQ(actions[1]->text(), "Select All");
    actions[0]->trigger();
    EXPECT_EQ(clipboard->text(), view->plainText());
  }
}

// Whether Copy is offered after Select All is read from the first bytes shown, not from the text
// of the whole history, which a long run holds gigabytes of.
TEST_F(ViewTest, TheMenuOffersCopyOfAWholeLongHistoryWithoutReadingItAll) {
  const std::string large = randomBytes(8 << 20, 7);
  for (const Mode mode : {Mode::Text, Mode::Hex}) {
    ReceivedView* view = makeView(mode);
    view->appendBytes(large);
    view->viewport()->grab();
    view->selectAll();
    const quint64 before = view->layoutWork();
    const std::unique_ptr<QMenu> menu(view->createStandardContextMenu());
    EXPECT_TRUE(menu->actions()[0]->isEnabled());
    EXPECT_LT(view->layoutWork() - before, quint64(1) << 20);
  }
}

void sendMouse(QWidget* target, QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
  QMouseEvent event(type, at, target->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
  QApplication::sendEvent(target, &event);
}

TEST_F(ViewTest, DraggingOverTheFirstRowSelectsItsCharacters) {
  const struct {
    Mode mode;
    QString firstRow;
  } cases[] = {{Mode::Text, "Hello world"}, {Mode::Hex, "48 65 6C 6C 6F "}};
  for (const auto& example : cases) {
    ReceivedView* view = makeView(example.mode);
    setColumns(*view, 15);
    view->appendBytes("Hello world\rsecond line");
    ASSERT_EQ(view->rowText(0), example.firstRow);
    view->verticalScrollBar()->setValue(0);
    QWidget* area = view->viewport();
    const int y = QFontMetrics(view->font()).height() / 2 + 4;
    sendMouse(area, QEvent::MouseButtonPress, {0, y}, Qt::LeftButton);
    sendMouse(area, QEvent::MouseMove, {area->width() - 1, y}, Qt::LeftButton);
    sendMouse(area, QEvent::MouseButtonRelease, {area->width() - 1, y}, Qt::NoButton);
    EXPECT_EQ(view->selectedText(), example.firstRow);

    // From a click at the start, the keyboard extends the selection by characters.
    sendMouse(area, QEvent::MouseButtonPress, {0, y}, Qt::LeftButton);
    sendMouse(area, QEvent::MouseButtonRelease, {0, y}, Qt::NoButton);
    for (int step = 0; step < 2; ++step) {
      QKeyEvent right(QEvent::KeyPress, Qt::Key_Right, Qt::ShiftModifier);
      QApplication::sendEvent(view, &right);
    }
    EXPECT_EQ(view->selectedText(), example.firstRow.left(2));
  }
}

// Counts the paints of a widget.
class PaintCounter : public QObject {
 public:
  int paints = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    paints += event->type() == QEvent::Paint;
    return false;
  }
};

TEST_F(ViewTest, DataCallsWithinOneFramePaintOnce) {
  for (const Mode mode : {Mode::Text, Mode::Hex}) {
    ReceivedView* view = makeView(mode);
    // The window's first paint, when it is first shown, is no frame of the view's.
    for (const QDeadlineTimer shown(50); !shown.hasExpired();) {
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    PaintCounter counter;
    view->viewport()->installEventFilter(&counter);
    for (unsigned call = 0; call < 20; ++call) {
      view->appendBytes(randomBytes(200, call));
    }
    EXPECT_EQ(counter.paints, 0);
    EXPECT_TRUE(view->framePending());
    waitForFrame(*view);
    EXPECT_EQ(counter.paints, 1);
    EXPECT_EQ(view->verticalScrollBar()->value(), view->verticalScrollBar()->maximum());
  }
}

// What the window's backing store holds for the view's viewport: what appends drew and blitted.
QImage drawnPixels(ReceivedView& view) {
  QPaintDevice* device = view.window()->backingStore()->paintDevice();
  if (device == nullptr || device->devType() != QInternal::Image) {
    return {};
  }
  const QRect area(view.viewport()->mapTo(view.window(), QPoint(0, 0)), view.viewport()->size());
  return static_cast<QImage*>(device)->copy(area).convertToFormat(QImage::Format_RGB32);
}

// Also with a control over the view, as the window has one, which cuts what a paint may
// change into pieces: the control stays as it was drawn.
TEST_F(ViewTest, RowsDrawnAppendByAppendMatchAFreshDrawing) {
  const std::string pieces[] = {"a", "bc de", std::string(130, 'x'), "\r", " fg\rh", "i j k l m"};
  for (const bool covered : {false, true}) {
    for (const Mode mode : {Mode::Text, Mode::Hex}) {
      SCOPED_TRACE(covered ? "with a control over the view" : "uncovered");
      ReceivedView* view = makeView(mode);
      QWidget cover(&parent);
      cover.setAutoFillBackground(true);
      cover.setGeometry(200, 25, 60, 30);
      cover.setVisible(covered);
      cover.raise();
      const QRect hidden(view->viewport()->mapFrom(&parent, cover.pos()), cover.size());
      const auto withoutCover = [&](QImage image) {
        if (covered) {
          QPainter(&image).fillRect(hidden, Qt::magenta);
        }
        return image;
      };
      QCoreApplication::processEvents();
      for (int round = 0; round < 24; ++round) {
        SCOPED_TRACE(round);
        view->appendBytes(pieces[round % 6]);
        waitForFrame(*view);
        const QImage drawn = drawnPixels(*view);
        if (drawn.isNull()) {
          GTEST_SKIP() << "this platform keeps no image of the window";
        }
        const QImage fresh =
            view->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(withoutCover(drawn), withoutCover(fresh));
        if (covered) {
          QImage control(hidden.size(), QImage::Format_RGB32);
          control.fill(cover.palette().color(QPalette::Window));
          ASSERT_EQ(drawn.copy(hidden), control) << "the control was drawn over";
        }
      }
    }
  }
}

TEST_F(ViewTest, AnAppendCostsTheSameWhateverTheViewHolds) {
  std::string large = randomBytes(4 << 20, 13);
  for (const Mode mode : {Mode::Text, Mode::Hex}) {
    ReceivedView* view = makeView(mode);
    view->appendBytes(large);
    view->viewport()->grab();
    const quint64 before = view->layoutWork();
    view->appendBytes("tail\rend");
    view->viewport()->grab();
    // The small append and one screen of rows, not the megabytes before them.
    EXPECT_LT(view->layoutWork() - before, 4096u);
    const QString end = view->rowText(view->rowCount() - 2) + view->rowText(view->rowCount() - 1);
    EXPECT_TRUE(end.endsWith(mode == Mode::Text ? "end" : "6C 0D 65 6E 64 ")) << end.toStdString();

    // Kept up one append at a time, the wrap is the one a full re-wrap gives.
    const qint64 incremental = view->rowCount();
    const int columns = view->columnCount();
    setColumns(*view, columns + 7);
    setColumns(*view, columns);
    // Megabytes are wrapped again in slices, between the paints.
    EXPECT_TRUE(pumpUntil([&] { return view->rowCount() == incremental; }));
    EXPECT_EQ(view->rowCount(), incremental);
  }
}

// A history wrapped again in slices at a new width, a wrap that the event loop's turns (which
// this test does not give it until the end) would carry on.
class PagedHistoryTest : public ViewTest {
 protected:
  static constexpr int kColumns = 23;

  // Sends `bytes` to a view and, for the rows that they should show, to a content that wraps
  // them whole at the new width, and takes the view there.
  void take(const std::string& bytes) {
    paged = makeView(Mode::Text, store);
    paged->setLineTimes(&stamps);
    setColumns(*paged, 40);
    wrapped.setLineTimes(&stamps);
    wrapped.setColumns(kColumns);
    stamps.note(store->end(), bytes, QTime(1, 2, 3, 4));
    paged->appendBytes(bytes);
    wrapped.follow();
    setColumns(*paged, kColumns);
  }
  // The rows of the whole wrap from `first`, as many as the view shows.
  QStringList wholeRows(Pos first) const {
    QStringList rows;
    const Pos end = std::min(wrapped.rowCount(), first + Pos(paged->rowsInView().size()));
    for (Pos row = first; row < end; ++row) {
      rows.append(wrapped.lead(row) + wrapped.text(wrapped.row(row)));
    }
    return rows;
  }
  void key(Qt::Key which, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QKeyEvent press(QEvent::KeyPress, which, modifiers);
    QApplication::sendEvent(paged, &press);
  }
  // Drags the slider to `value` of its range, as a hand does.
  void drag(int value) {
    QScrollBar* bar = paged->verticalScrollBar();
    bar->setSliderDown(true);
    bar->setSliderPosition(value);
    bar->setSliderDown(false);
  }
  // The byte that a place of the scroll bar stands for.
  Pos byteAt(int value) const {
    const QScrollBar* bar = paged->verticalScrollBar();
    const double held = double(store->end() - store->begin());
    return store->begin() + static_cast<Pos>(held * value / bar->maximum());
  }

  std::shared_ptr<ReceivedBytes> store = std::make_shared<ReceivedBytes>();
  LineTimes stamps;
  TextContent wrapped{*store};
  ReceivedView* paged = nullptr;
};

std::string numberedLines(std::size_t size) {
  std::string lines;
  for (int line = 0; lines.size() < size; ++line) {
    lines += "line " + std::to_string(line) + std::string(std::size_t(line % 37), 'w') + " ok\r\n";
  }
  return lines;
}

TEST_F(PagedHistoryTest, HomeEndPagesAndDragsShowTheRowsOfTheWholeWrapWhileItGoesOn) {
  take(numberedLines(TextContent::kWrapAtOnce + 4 * (std::size_t(1) << 20)));
  QScrollBar* bar = paged->verticalScrollBar();
  ASSERT_TRUE(paged->rewrapping());
  const Pos page = Pos(paged->rowsInView().size());
  ASSERT_GE(page, 2u);
  const Pos last = wrapped.rowCount() - page;
  EXPECT_EQ(paged->rowsInView(), wholeRows(last)) << "the end stays in view";
  EXPECT_EQ(bar->value(), bar->maximum());

  key(Qt::Key_Home, Qt::ControlModifier);
  EXPECT_EQ(bar->value(), 0);
  EXPECT_EQ(paged->rowsInView(), wholeRows(0));
  key(Qt::Key_PageUp);
  EXPECT_EQ(paged->rowsInView(), wholeRows(0));
  key(Qt::Key_PageDown);
  key(Qt::Key_PageDown);
  key(Qt::Key_PageUp);
  key(Qt::Key_Down);
  EXPECT_EQ(paged->rowsInView(), wholeRows(page + 1));
  EXPECT_GT(bar->value(), 0);

  key(Qt::Key_End, Qt::ControlModifier);
  EXPECT_EQ(bar->value(), bar->maximum());
  EXPECT_EQ(paged->rowsInView(), wholeRows(last));
  key(Qt::Key_Up);
  EXPECT_EQ(paged->rowsInView(), wholeRows(last - 1));
  EXPECT_LT(bar->value(), bar->maximum());
  // A notch of the wheel up steps the rows as it steps them in a view wrapped whole.
  const QPoint inside(10, 10);
  QWheelEvent wheel(inside, paged->viewport()->mapToGlobal(inside), {}, {0, 120}, Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(paged->viewport(), &wheel);
  EXPECT_EQ(paged->rowsInView(), wholeRows(last - 1 - Pos(QApplication::wheelScrollLines())));

  for (const int value : {0, bar->maximum() / 3, bar->maximum() / 2, bar->maximum() - 1}) {
    SCOPED_TRACE(value);
    drag(value);
    EXPECT_EQ(bar->value(), value);
    EXPECT_EQ(paged->rowsInView(), wholeRows(std::min(wrapped.rowOf(byteAt(value)), last)));
  }
  drag(bar->maximum());
  EXPECT_EQ(paged->rowsInView(), wholeRows(last));

  // Once the wrap is whole, the bar counts rows, and the rows shown stay.
  drag(bar->maximum() / 2);
  const QStringList shown = paged->rowsInView();
  ASSERT_TRUE(pumpUntil([&] { return !paged->rewrapping(); }, 20000));
  EXPECT_EQ(paged->rowCount(), qint64(wrapped.rowCount()));
  EXPECT_EQ(paged->rowsInView(), shown);
  EXPECT_EQ(bar->maximum(), int(last));
  EXPECT_EQ(paged->rowsInView(), wholeRows(Pos(bar->value())));
}

// A selection, a place found and the text copied are the bytes' own, wherever the rows shown
// lie while the wrap goes on.
TEST_F(PagedHistoryTest, SelectionAndFindWorkOnRowsNotWrappedYet) {
  take(numberedLines(TextContent::kWrapAtOnce + 4 * (std::size_t(1) << 20)));
  ASSERT_TRUE(paged->rewrapping());
  QScrollBar* bar = paged->verticalScrollBar();
  drag(bar->maximum() / 3);
  const Pos top = wrapped.rowOf(byteAt(bar->maximum() / 3));
  ASSERT_EQ(paged->rowsInView(), wholeRows(top));
  QWidget* area = paged->viewport();
  const int y = QFontMetrics(paged->font()).height() / 2 + 4;
  sendMouse(area, QEvent::MouseButtonPress, {0, y}, Qt::LeftButton);
  sendMouse(area, QEvent::MouseMove, {area->width() - 1, y}, Qt::LeftButton);
  sendMouse(area, QEvent::MouseButtonRelease, {area->width() - 1, y}, Qt::NoButton);
  EXPECT_EQ(paged->selectedText(), wrapped.text(wrapped.row(top)));

  // The first line after the selection, far below the rows shown.
  const std::string wanted = "line " + std::to_string(90000) + "w";
  ASSERT_TRUE(paged->find(QString::fromStdString(wanted)));
  EXPECT_EQ(paged->selectedText(), QString::fromStdString(wanted));
  // In view, across the rows that it is wrapped into.
  const QStringList shown = paged->rowsInView();
  EXPECT_TRUE(shown.join(QString()).contains(QString::fromStdString(wanted)))
      << shown.join(u'|').toStdString();
}

// With no line break to start from, rows start at the place shown, and go on as the text does.
TEST_F(PagedHistoryTest, ALineLongerThanTheLookBackIsPagedFromThePlaceItself) {
  std::string words;
  for (int word = 0; words.size() < TextContent::kWrapAtOnce + 4 * (std::size_t(1) << 20); ++word) {
    words += "w" + std::to_string(1000000 + word) + " ";
  }
  take(words);
  ASSERT_TRUE(paged->rewrapping());
  QScrollBar* bar = paged->verticalScrollBar();
  key(Qt::Key_Home, Qt::ControlModifier);
  EXPECT_EQ(paged->rowsInView(), wholeRows(0));
  drag(bar->maximum() / 2);
  const QStringList shown = paged->rowsInView();
  ASSERT_FALSE(shown.isEmpty());
  const QString joined = shown.join(QString());
  for (const QString& row : shown) {
    EXPECT_LE(row.trimmed().size(), kColumns) << row.toStdString();
  }
  // The words of the middle, in order.
  const Pos middle = byteAt(bar->maximum() / 2);
  const qsizetype at = joined.indexOf(u'w');
  ASSERT_GE(at, 0);
  const int first = joined.mid(at + 1, 7).toInt() - 1000000;
  EXPECT_NEAR(double(first), double(middle) / 9, 3.0);
  EXPECT_TRUE(QString::fromStdString(words).contains(joined.mid(at)));
}

// Both sides of a conversation: each turn starts a row in the rows wrapped on demand too, as in
// the whole wrap, wherever the place shown lies.
TEST_F(PagedHistoryTest, TurnsStartRowsWhilePagedAsInTheWholeWrap) {
  Directions directions;
  paged = makeView(Mode::Text, store);
  paged->setDirections(&directions);
  setColumns(*paged, 40);
  wrapped.setDirections(&directions);
  wrapped.setColumns(kColumns);
  // Turns in the middle of lines, where no line break would start a row.
  const std::string lines = numberedLines(TextContent::kWrapAtOnce + 4 * (std::size_t(1) << 20));
  for (std::size_t at = 0, piece = 0; at < lines.size(); ++piece) {
    const std::size_t size = std::min(lines.size() - at, 40 + piece % 97);
    directions.note(store->end(), piece % 2 == 0 ? Side::Received : Side::Sent);
    paged->appendBytes(lines.substr(at, size));
    at += size;
  }
  wrapped.follow();
  setColumns(*paged, kColumns);
  ASSERT_TRUE(paged->rewrapping());

  key(Qt::Key_Home, Qt::ControlModifier);
  EXPECT_EQ(paged->rowsInView(), wholeRows(0));
  QScrollBar* bar = paged->verticalScrollBar();
  const Pos last = wrapped.rowCount() - Pos(paged->rowsInView().size());
  for (const int value : {bar->maximum() / 3, bar->maximum() / 2, bar->maximum()}) {
    SCOPED_TRACE(value);
    drag(value);
    EXPECT_EQ(paged->rowsInView(), wholeRows(std::min(wrapped.rowOf(byteAt(value)), last)));
  }
}

}  // namespace
}  // namespace quillet::test
