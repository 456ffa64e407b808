#include "app/view/ReceivedView.h"

#include <QBasicTimer>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QScrollBar>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTimerEvent>
#include <QWindow>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <optional>

#include "app/view/CellText.h"
#include "app/view/HexContent.h"
#include "app/view/TextContent.h"
#include "app/view/TextPager.h"
#include "engine/ScopedFlag_p.h"

namespace quillet {

namespace {

// Room between the frame and the text, as a plain text widget's document margin leaves it.
constexpr int kMargin = 4;
// The tallest background fill that Qt does on the painting thread itself.
constexpr int kStrip = 16;
// How often a long search tells how far it got, in milliseconds.
constexpr qint64 kProgressEvery = 200;
// The scroll bar's places while the rows are paged by their place in the bytes: finer than a
// drag's pixels, 16 KiB apart over a history of 16 GiB.
constexpr int kPlaces = 1 << 20;

int clampToInt(Pos value) {
  return static_cast<int>(std::min<Pos>(value, INT_MAX));
}

// The views' scroll bar, drawn again only when what it shows changed. At 921600 baud the range
// grows by dozens of rows every frame, which moves the slider by less than a pixel, and drawing
// the bar each time cost more than drawing the rows.
class FollowingScrollBar final : public QScrollBar {
 public:
  explicit FollowingScrollBar(QWidget* parent) : QScrollBar(Qt::Vertical, parent) {}

  // Sets the range from 0 and the page, and moves to `value` when there is one. Tells the
  // scroll area nothing: its answers to the signals (a layout, a scroll) cost more than the
  // rows of a frame, and the view, which calls this, scrolls itself.
  void setRows(int maximum, int page, std::optional<int> value) {
    {
      const quillet::ScopedFlag quiet(quiet_);
      const QSignalBlocker silent(this);
      setPageStep(page);
      setRange(0, maximum);
      if (value) {
        setValue(*value);
      }
    }
    if (drawn() != drawn_) {
      update();
    }
  }

 protected:
  void sliderChange(SliderChange change) override {
    if (!quiet_) {
      QScrollBar::sliderChange(change);
    }
  }
  void paintEvent(QPaintEvent* event) override {
    drawn_ = drawn();
    QScrollBar::paintEvent(event);
  }

 private:
  // What a drawing shows: the slider's place, and whether there is a range at all (a bar
  // without one is drawn disabled).
  std::pair<QRect, bool> drawn() const {
    QStyleOptionSlider option;
    initStyleOption(&option);
    return {
        style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this),
        minimum() == maximum()};
  }

  bool quiet_ = false;
  std::pair<QRect, bool> drawn_;
};

std::unique_ptr<ViewContent> makeContent(ReceivedView::Mode mode, const ReceivedBytes& bytes) {
  if (mode == ReceivedView::Mode::Text) {
    return std::make_unique<TextContent>(bytes);
  }
  return std::make_unique<HexContent>(bytes);
}

}  // namespace

struct ReceivedView::Private {
  Private(ReceivedView* view, Mode viewMode, std::shared_ptr<ReceivedBytes> received, bool owned)
      : q(view),
        mode(viewMode),
        bytes(std::move(received)),
        ownsBytes(owned),
        content(makeContent(viewMode, *bytes)),
        followed(bytes->end()),
        followedBegin(bytes->begin()),
        anchor(content->begin()),
        cursor(content->begin()) {}

  // Measured once a font: every row of every frame needs them.
  double cellWidth() const { return cellWide; }
  int rowHeight() const { return rowHigh; }
  int visibleRows() const {
    return std::max(1, (q->viewport()->height() - 2 * kMargin) / rowHeight());
  }
  Pos firstRow() const { return pager ? pager->top() : static_cast<Pos>(bar->value()); }
  // The rows drawn: the content's, or while it wraps again in slices, those that the pager
  // wrapped around the place shown.
  const ViewContent& shown() const {
    return pager ? static_cast<const ViewContent&>(pager->rows()) : *content;
  }
  bool shownAtEnd() const { return pager ? pager->atEnd() : bar->value() == bar->maximum(); }
  Pos topPosition() const { return shown().row(firstRow()).begin; }
  Span selection() const { return {std::min(anchor, cursor), std::max(anchor, cursor)}; }
  // Whether the selection shows anything, read a piece at a time: a selection of a whole long
  // history would otherwise be made into one string of gigabytes just to be asked this.
  bool hasSelection() const {
    constexpr Pos kPiece = Pos(64) << 10;
    const Span span = selection();
    for (Pos from = span.begin; from < span.end; from += std::min(kPiece, span.end - from)) {
      if (!content->text({from, std::min(span.end, from + kPiece)}).isEmpty()) {
        return true;
      }
    }
    return false;
  }

  // Follows the viewport's width and the font: re-wraps only when the columns change.
  void relayout() {
    cellWide = QFontMetricsF(q->font()).horizontalAdvance(u'0');
    rowHigh = std::max(1, QFontMetrics(q->font()).lineSpacing());
    cells.setFont(q->font(), cellWidth());
    const double usable = q->viewport()->width() - 2 * kMargin;
    const int fitting = std::max(1, static_cast<int>(usable / cellWidth()));
    if (fitting != columns) {
      const bool atEnd = shownAtEnd();
      const Pos top = topPosition();
      columns = fitting;
      content->setColumns(columns);
      startRewrap();
      if (pager || content->rewrapping()) {
        keepInView(top, atEnd);
      }
    }
    updateScrollRange();
  }
  void startRewrap() {
    if (content->rewrapping() && !wrapTimer.isActive()) {
      wrapTimer.start(frameInterval() / 2, q);
    }
  }
  // Wraps on for about half a frame, the rows shown kept in place (or the end shown) when the
  // rows before them come.
  void rewrapSlice() {
    constexpr Pos kStep = Pos(1) << 20;
    QElapsedTimer slice;
    slice.start();
    while (content->rewrapping() && slice.elapsed() < frameInterval() / 2) {
      const bool atEnd = shownAtEnd();
      const Pos top = topPosition();
      if (content->rewrapSome(kStep)) {
        keepInView(top, atEnd);
      }
    }
    // Half a frame's rest between slices, for the paints and the data calls.
    if (content->rewrapping()) {
      wrapTimer.start(frameInterval() / 2, q);
    }
  }
  // Shows the row that holds `top` first (or the last page): by the row's place in the bytes
  // while the content wraps again in slices, by its number once the wrap is whole.
  void keepInView(Pos top, bool atEnd) {
    if (content->rewrapping()) {
      if (!pager) {
        pager.emplace(static_cast<const TextContent&>(*content));
      }
      if (atEnd) {
        pager->showEnd(Pos(visibleRows()));
      } else {
        pager->showAt(top, Pos(visibleRows()));
      }
      updateScrollRange();
      return;
    }
    pager.reset();
    updateScrollRange(atEnd);
    if (!atEnd) {
      bar->setValue(clampToInt(content->rowOf(top)));
    }
    drawnFirst = firstRow();
    q->viewport()->update();
  }
  void updateScrollRange(bool toEnd = false) {
    const int rows = visibleRows();
    if (pager) {
      if (toEnd) {
        pager->showEnd(Pos(rows));
      } else {
        pager->scrollBy(0, Pos(rows));
      }
      bar->setRows(kPlaces, rows, pager->place(kPlaces));
      q->viewport()->update();
      return;
    }
    const Pos count = content->rowCount();
    const int last = clampToInt(count - std::min<Pos>(count, rows));
    bar->setRows(last, rows, toEnd ? std::optional(last) : std::nullopt);
    scrollToBar();
  }
  // The bar's own moves while the rows are paged: a step or a page moves by rows (a wheel steps
  // the slider), a drag shows the place that the slider is put at.
  void pagedAction(int action) {
    if (!pager) {
      return;
    }
    const Pos rows = Pos(visibleRows());
    const auto page = static_cast<std::int64_t>(rows);
    switch (action) {
      case QAbstractSlider::SliderSingleStepAdd:
        pager->scrollBy(1, rows);
        break;
      case QAbstractSlider::SliderSingleStepSub:
        pager->scrollBy(-1, rows);
        break;
      case QAbstractSlider::SliderPageStepAdd:
        pager->scrollBy(page, rows);
        break;
      case QAbstractSlider::SliderPageStepSub:
        pager->scrollBy(-page, rows);
        break;
      case QAbstractSlider::SliderToMinimum:
        pager->showAt(content->begin(), rows);
        break;
      case QAbstractSlider::SliderToMaximum:
        pager->showEnd(rows);
        break;
      case QAbstractSlider::SliderMove:
        if (bar->isSliderDown()) {
          showPlace(bar->sliderPosition());
          return;
        }
        pager->scrollBy(bar->sliderPosition() - bar->value(), rows);
        break;
      default:
        return;
    }
    bar->setSliderPosition(pager->place(kPlaces));
    q->viewport()->update();
  }
  // The slider stays where it was put, over the place it stands for.
  void showPlace(int value) {
    if (value >= kPlaces) {
      pager->showEnd(Pos(visibleRows()));
    } else {
      pager->showAt(pager->positionOf(value, kPlaces), Pos(visibleRows()));
    }
    q->viewport()->update();
  }
  // Moves what is drawn by whole rows to the bar's row and lets only the rows that come into
  // view be drawn. The margin above the first row stays out of the move, so no row's pixels
  // land in it.
  void scrollToBar() {
    if (pager) {
      q->viewport()->update();
      return;
    }
    const Pos first = firstRow();
    if (first == drawnFirst) {
      return;
    }
    const Pos moved = first > drawnFirst ? first - drawnFirst : drawnFirst - first;
    const int rows = first > drawnFirst ? -static_cast<int>(std::min<Pos>(moved, INT_MAX))
                                        : static_cast<int>(std::min<Pos>(moved, INT_MAX));
    drawnFirst = first;
    QWidget* area = q->viewport();
    if (moved > Pos(visibleRows())) {
      area->update();
      return;
    }
    const QRect shown(0, kMargin, area->width(), area->height() - kMargin);
    area->scroll(0, rows * rowHeight(), shown);
  }
  void scrollToEnd() {
    if (pager) {
      updateScrollRange(true);
    } else {
      bar->setValue(bar->maximum());
    }
  }
  // Scrolls the row that holds `position` into view, as little as it takes.
  void scrollToPosition(Pos position) {
    const Pos rows = static_cast<Pos>(visibleRows());
    if (pager && (position < shown().begin() || position > shown().end())) {
      pager->showAt(position, rows);
      updateScrollRange();
      return;
    }
    const Pos row = shown().rowOf(position);
    const Pos first = firstRow();
    if (row >= first && row < first + rows) {
      return;
    }
    const Pos wanted = row < first ? row : row - rows + 1;
    if (pager) {
      pager->scrollBy(static_cast<std::int64_t>(wanted) - static_cast<std::int64_t>(first), rows);
      updateScrollRange();
    } else {
      bar->setValue(clampToInt(wanted));
    }
  }

  // Takes in what the store received and shows it at once when a frame is due, or else at the
  // next frame. Data that comes before the paint of a frame already asked for joins that paint.
  void follow() {
    if (bytes->end() == followed && bytes->begin() == followedBegin) {
      return;
    }
    const bool dropped = bytes->begin() != followedBegin;
    followed = bytes->end();
    followedBegin = bytes->begin();
    if (!framePending) {
      changedRow = dropped ? 0 : content->rowCount() - 1;
      framePending = true;
    }
    content->follow();
    // The rows paged may have lost their bytes.
    if (pager && dropped) {
      pager->showEnd(Pos(visibleRows()));
    }
    // The store dropped its oldest bytes: a selection keeps what is still held of it.
    anchor = std::max(anchor, content->begin());
    cursor = std::max(cursor, content->begin());
    const int wait = untilNextFrame();
    if (paintDue || wait == 0) {
      showFrame();
    } else if (!frame.isActive()) {
      frame.start(wait, q);
    }
  }
  // No sooner than a frame after the last one: after a pause, and for data calls that come once
  // a frame, at once, in the same turn of the event loop as the data.
  int untilNextFrame() const {
    const qint64 since = lastFrame.isValid() ? lastFrame.elapsed() : frameInterval();
    return static_cast<int>(std::max<qint64>(0, frameInterval() - since));
  }
  int frameInterval() const { return frameMs; }
  // Reads the refresh rate of the screen that shows the view again whenever it may have changed:
  // asking the screen at each data call cost more than the rest of the call.
  void watchScreen() {
    QWindow* window = q->window()->windowHandle();
    if (window != watchedWindow) {
      QObject::disconnect(screenWatch);
      watchedWindow = window;
      if (window != nullptr) {
        screenWatch =
            QObject::connect(window, &QWindow::screenChanged, q, [this] { readFrameInterval(); });
      }
    }
    readFrameInterval();
  }
  void readFrameInterval() {
    QScreen* screen = q->screen();
    QObject::disconnect(rateWatch);
    if (screen != nullptr) {
      rateWatch = QObject::connect(screen, &QScreen::refreshRateChanged, q,
                                   [this] { readFrameInterval(); });
    }
    const double rate = screen != nullptr && screen->refreshRate() > 1 ? screen->refreshRate() : 60;
    frameMs = std::max(1, static_cast<int>(1000 / rate));
  }
  void showFrame();

  // The text position under a point of the viewport: the nearest gap between characters of the
  // row there, or the end of that row.
  Pos positionAt(QPoint point) const {
    const int offset = point.y() - kMargin;
    const int rowsDown = offset < 0 ? (offset + 1) / rowHeight() - 1 : offset / rowHeight();
    const qint64 wanted = static_cast<qint64>(firstRow()) + rowsDown;
    const Pos last = shown().rowCount() - 1;
    const Pos row = wanted < 0 ? 0 : std::min(static_cast<Pos>(wanted), last);
    const double column = std::max(0.0, (point.x() - kMargin) / cellWidth());
    return shown().positionInRow(row, static_cast<Pos>(column + 0.5));
  }
  void moveCursorToRow(qint64 step) {
    const Pos row = shown().rowOf(cursor);
    const Pos target =
        step < 0 ? (row == 0 ? 0 : row - 1) : std::min(row + 1, shown().rowCount() - 1);
    cursor = shown().positionInRow(target, shown().columnOf(cursor));
  }
  // One character on, across the end of a row into the next.
  void moveCursorRight() {
    const Pos row = shown().rowOf(cursor);
    if (cursor < shown().row(row).end) {
      // Past every cell of the character: a wide one has two.
      Pos column = shown().columnOf(cursor);
      const Pos from = cursor;
      while (cursor == from) {
        cursor = shown().positionInRow(row, ++column);
      }
    } else if (row + 1 < shown().rowCount()) {
      const Pos next = shown().row(row + 1).begin;
      cursor = next > cursor ? next : shown().positionInRow(row + 1, 1);
    }
  }
  void moveCursorLeft() {
    const Pos row = shown().rowOf(cursor);
    const Pos column = shown().columnOf(cursor);
    if (column > static_cast<Pos>(shown().lead(row).size())) {
      cursor = shown().positionInRow(row, column - 1);
    } else if (row > 0) {
      // Before the line break that ends the row above, or before its last character.
      const Span above = shown().row(row - 1);
      const Pos last = shown().columnOf(above.end);
      cursor = above.end < shown().row(row).begin || last == 0
                   ? above.end
                   : shown().positionInRow(row - 1, last - 1);
    }
  }

  // A search under way: from the end of the selection to the end of the text, then from the
  // start up to where it began.
  struct Search {
    const TextContent& text;
    TextContent::Wanted wanted;
    Pos from;
    Pos next;
    bool wrapped = false;
    std::optional<Span> found;
    Pos read = 0;
    Pos total;
    QElapsedTimer told;

    // Reads on for about `amount` bytes; false once the search has ended.
    bool step(qint64 amount) {
      const Pos end = wrapped ? from : text.end();
      const Pos to = next + std::min<Pos>(end - std::min(end, next), Pos(amount));
      found = text.findIn(wanted, next, to);
      read += to - next;
      next = to;
      if (found) {
        return false;
      }
      if (next >= end && !wrapped) {
        wrapped = true;
        next = text.begin();
        return true;
      }
      return next < end;
    }
  };
  void beginSearch(const QString& wanted) {
    const auto& text = static_cast<const TextContent&>(*content);
    ++searches;
    const Pos from = std::max(selection().end, text.begin());
    search.emplace(
        Search{text, text.wanted(wanted), from, from, false, {}, 0, text.end() - text.begin(), {}});
  }
  // Selects what the search found, if anything, and ends it.
  bool endSearch() {
    const std::optional<Span> found = search->found;
    search.reset();
    if (!found) {
      return false;
    }
    anchor = found->begin;
    cursor = found->end;
    scrollToPosition(found->begin);
    q->viewport()->update();
    return true;
  }
  void nextSlice(unsigned generation) {
    if (search && generation == searches) {
      searchSlice();
    }
  }
  // Reads for a frame, then lets the window take its turn: a click waits no more than a frame.
  void searchSlice() {
    constexpr qint64 kStep = qint64(4) << 20;
    QElapsedTimer slice;
    slice.start();
    bool more = true;
    while (more && slice.elapsed() < frameInterval()) {
      more = search->step(kStep);
    }
    if (more) {
      // Told a few times a second: each word of it draws the status bar again.
      if (!search->told.isValid() || search->told.elapsed() >= kProgressEvery) {
        search->told.start();
        emit q->findProgress(
            static_cast<int>(100 * search->read / std::max<Pos>(1, search->total)));
      }
      // A posted call rather than a timer: the window's timers take their turns between.
      QMetaObject::invokeMethod(
          q, [this, generation = searches] { nextSlice(generation); }, Qt::QueuedConnection);
      return;
    }
    emit q->findFinished(endSearch());
  }

  // Draws a row, its selection included.
  void paintRow(QPainter& painter, Pos row, int top);
  // Changes how a text view reads its bytes, and shows the text read again from its end.
  template <typename Change>
  void rereadText(Change change) {
    if (mode != Mode::Text) {
      return;
    }
    q->stopFind();
    change(static_cast<TextContent&>(*content));
    startRewrap();
    anchor = cursor = content->begin();
    keepInView(content->end(), true);
    q->viewport()->update();
  }

  // The byte that a position of the content shows, and the first position of a byte.
  Pos byteAt(Pos position) const { return mode == Mode::Hex ? position / 3 : position; }
  Pos positionOfByte(Pos byte) const {
    return mode == Mode::Hex && byte != Directions::kNone ? 3 * byte : byte;
  }
  CellText::Colours sideColours(Pos position) const {
    return directions != nullptr && directions->sideAt(byteAt(position)) == Side::Sent
               ? CellText::Colours::Sent
               : CellText::Colours::Plain;
  }

  ReceivedView* q;
  FollowingScrollBar* bar = nullptr;
  const Directions* directions = nullptr;
  CellText cells;
  double cellWide = 1;
  int rowHigh = 1;
  Mode mode;
  std::shared_ptr<ReceivedBytes> bytes;
  // A view made without a store keeps its own and frees its bytes when cleared.
  bool ownsBytes;
  std::unique_ptr<ViewContent> content;
  // While the text wraps again in slices.
  std::optional<TextPager> pager;
  int columns = 0;
  // The store's end and first byte when the content last took it in.
  Pos followed;
  Pos followedBegin;
  Pos anchor;
  Pos cursor;
  bool selecting = false;
  std::optional<Search> search;
  // Counts the searches begun, so that a slice asked for by one that ended does nothing.
  unsigned searches = 0;
  QBasicTimer wrapTimer;
  // Data came since the last frame: the rows from `changedRow` on are drawn again at the next
  // frame, which the frame timer brings unless a data call shows it at once.
  QBasicTimer frame;
  QElapsedTimer lastFrame;
  int frameMs = 16;
  QPointer<QWindow> watchedWindow;
  QMetaObject::Connection screenWatch;
  QMetaObject::Connection rateWatch;
  bool framePending = false;
  // A frame asked the viewport for a paint that has not come yet.
  bool paintDue = false;
  Pos changedRow = 0;
  // The row that the viewport's pixels show first.
  Pos drawnFirst = 0;
};

void ReceivedView::Private::showFrame() {
  frame.stop();
  framePending = false;
  lastFrame.start();
  // Rows above the one that was last when the data came stay as they were: they scroll away by
  // a blit, and only that row and the new ones below it are drawn again.
  updateScrollRange(true);
  if (pager) {
    paintDue = q->viewport()->isVisible();
    return;
  }
  const Pos first = firstRow();
  const Pos below = changedRow > first ? changedRow - first : 0;
  QWidget* area = q->viewport();
  const int top = below > Pos(visibleRows()) ? area->height() : kMargin + int(below) * rowHeight();
  if (top < area->height() && area->isVisible()) {
    area->update(0, top, area->width(), area->height() - top);
    paintDue = true;
  }
}

// One row in up to three pieces: before, inside and after the selection; the pieces outside it
// in the colour of each side whose bytes they show.
void ReceivedView::Private::paintRow(QPainter& painter, Pos row, int top) {
  const Span span = shown().row(row);
  const Span selection = this->selection();
  const Pos from = std::clamp(selection.begin, span.begin, span.end);
  const Pos to = std::clamp(selection.end, span.begin, span.end);
  const double cell = cellWidth();
  cells.beginRow(q->viewport()->width(), rowHeight(), top, painter.device()->devicePixelRatioF());
  double left = kMargin;
  auto draw = [&](const QString& text, CellText::Colours colours) {
    cells.add(left, text, colours);
    left += cell * static_cast<double>(CellText::cells(text));
  };
  auto piece = [&](Pos begin, Pos end, bool highlighted) {
    while (begin < end) {
      const Pos turn =
          directions != nullptr ? positionOfByte(directions->changeFrom(byteAt(begin) + 1)) : end;
      const Pos until = std::min(end, turn);
      draw(shown().text({begin, until}),
           highlighted ? CellText::Colours::Selected : sideColours(begin));
      begin = until;
    }
  };
  // The lead is selected with the line break before it, and else in the colour of the side
  // whose line it leads (a row may start at the LF that ended the other side's line). A turn
  // that no CR ended the line before breaks it where the row before ends: that break, which has
  // no place of its own, is selected with what follows it.
  const bool joined = row > 0 && shown().row(row - 1).end == span.begin;
  const bool leadSelected = selection.begin < span.begin &&
                            (joined ? span.begin < selection.end : span.begin <= selection.end);
  draw(shown().lead(row), leadSelected            ? CellText::Colours::Selected
                          : span.end > span.begin ? sideColours(span.end - 1)
                                                  : sideColours(span.begin));
  piece(span.begin, from, false);
  piece(from, to, true);
  piece(to, span.end, false);
  cells.endRow(painter);
}

ReceivedView::ReceivedView(Mode mode, QWidget* parent)
    : ReceivedView(mode, std::make_shared<ReceivedBytes>(), parent, true) {}

ReceivedView::ReceivedView(Mode mode, std::shared_ptr<ReceivedBytes> bytes, QWidget* parent)
    : ReceivedView(mode, std::move(bytes), parent, false) {}

ReceivedView::ReceivedView(Mode mode, std::shared_ptr<ReceivedBytes> bytes, QWidget* parent,
                           bool ownsBytes)
    : QAbstractScrollArea(parent),
      d_(std::make_unique<Private>(this, mode, std::move(bytes), ownsBytes)) {
  d_->bar = new FollowingScrollBar(this);
  setVerticalScrollBar(d_->bar);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setFocusPolicy(Qt::StrongFocus);
  viewport()->setBackgroundRole(QPalette::Base);
  viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
  viewport()->setCursor(Qt::IBeamCursor);
  verticalScrollBar()->setSingleStep(1);
  connect(d_->bar, &QAbstractSlider::actionTriggered, this,
          [this](int action) { d_->pagedAction(action); });
  d_->relayout();
  d_->readFrameInterval();
}

ReceivedView::~ReceivedView() = default;

ReceivedView::Mode ReceivedView::mode() const {
  return d_->mode;
}

void ReceivedView::appendBytes(const std::string& bytes) {
  if (bytes.empty()) {
    return;
  }
  d_->bytes->append(bytes);
  d_->follow();
}

void ReceivedView::follow() {
  d_->follow();
}

bool ReceivedView::framePending() const {
  return d_->framePending || d_->paintDue;
}

int ReceivedView::frameMilliseconds() const {
  return d_->frameInterval();
}

void ReceivedView::setTextEncoding(TextContent::Encoding encoding) {
  d_->rereadText([encoding](TextContent& text) { text.setEncoding(encoding); });
}

void ReceivedView::setShowControls(bool show) {
  d_->rereadText([show](TextContent& text) { text.setShowControls(show); });
}

void ReceivedView::setLineTimes(const LineTimes* times) {
  d_->rereadText([times](TextContent& text) { text.setLineTimes(times); });
}

void ReceivedView::setDirections(const Directions* directions) {
  d_->directions = directions;
  if (d_->mode == Mode::Hex) {
    static_cast<HexContent&>(*d_->content).setDirections(directions);
    d_->updateScrollRange(true);
  }
  d_->rereadText([directions](TextContent& text) { text.setDirections(directions); });
  viewport()->update();
}

QColor ReceivedView::sentColour(const QPalette& palette) {
  return CellText::sentColour(palette);
}

bool ReceivedView::find(const QString& wanted) {
  if (d_->mode != Mode::Text) {
    return false;
  }
  d_->beginSearch(wanted);
  while (d_->search->step(INT64_MAX)) {
  }
  return d_->endSearch();
}

void ReceivedView::startFind(const QString& wanted) {
  if (d_->mode != Mode::Text) {
    emit findFinished(false);
    return;
  }
  d_->beginSearch(wanted);
  d_->searchSlice();
}

void ReceivedView::stopFind() {
  d_->search.reset();
}

bool ReceivedView::finding() const {
  return d_->search.has_value();
}

void ReceivedView::clear() {
  stopFind();
  d_->content->clear();
  d_->pager.reset();
  if (d_->ownsBytes) {
    d_->bytes->dropAll();
  }
  d_->followed = d_->bytes->end();
  d_->followedBegin = d_->bytes->begin();
  d_->anchor = d_->cursor = d_->content->begin();
  d_->selecting = false;
  d_->updateScrollRange();
  viewport()->update();
}

QString ReceivedView::plainText() const {
  const ViewContent& content = *d_->content;
  return content.lead(0) + content.text({content.begin(), content.end()});
}

QString ReceivedView::selectedText() const {
  return d_->content->text(d_->selection());
}

void ReceivedView::selectAll() {
  d_->anchor = d_->content->begin();
  d_->cursor = d_->content->end();
  viewport()->update();
}

void ReceivedView::copy() {
  const QString selected = selectedText();
  if (!selected.isEmpty()) {
    QGuiApplication::clipboard()->setText(selected);
  }
}

QMenu* ReceivedView::createStandardContextMenu(QWidget* parent) {
  auto* menu = new QMenu(parent);
  QAction* copyAction = menu->addAction(tr("Copy"), this, &ReceivedView::copy);
  copyAction->setShortcut(QKeySequence::Copy);
  copyAction->setEnabled(d_->hasSelection());
  QAction* selectAllAction = menu->addAction(tr("Select All"), this, &ReceivedView::selectAll);
  selectAllAction->setShortcut(QKeySequence::SelectAll);
  selectAllAction->setEnabled(d_->content->end() > d_->content->begin());
  return menu;
}

qint64 ReceivedView::rowCount() const {
  return static_cast<qint64>(d_->content->rowCount());
}

int ReceivedView::columnCount() const {
  return d_->columns;
}

QString ReceivedView::rowText(qint64 row) const {
  if (row < 0 || row >= rowCount()) {
    return {};
  }
  const auto index = static_cast<Pos>(row);
  return d_->content->lead(index) + d_->content->text(d_->content->row(index));
}

QStringList ReceivedView::rowsInView() const {
  QStringList rows;
  const ViewContent& shown = d_->shown();
  const Pos first = d_->firstRow();
  const Pos end = std::min(shown.rowCount(), first + Pos(d_->visibleRows()));
  for (Pos row = first; row < end; ++row) {
    rows.append(shown.lead(row) + shown.text(shown.row(row)));
  }
  return rows;
}

bool ReceivedView::rewrapping() const {
  return d_->content->rewrapping();
}

quint64 ReceivedView::layoutWork() const {
  return d_->content->work();
}

void ReceivedView::paintEvent(QPaintEvent* event) {
  d_->paintDue = false;
  QPainter painter(viewport());
  painter.setFont(font());
  d_->cells.setPalette(palette());
  d_->cells.beginPaint(painter);
  const int height = d_->rowHeight();
  const QRect area = event->rect();
  const Pos first = d_->firstRow();
  const Pos from = first + Pos(std::max(0, area.top() - kMargin) / height);
  const Pos to = std::min(first + Pos(std::max(0, area.bottom() - kMargin) / height) + 1,
                          std::max(from, d_->shown().rowCount()));
  const int rowsTop = kMargin + static_cast<int>(from - first) * height;
  const int rowsBottom = kMargin + static_cast<int>(to - first) * height;
  // Rows draw their own background; the margin above them and the room below are filled in
  // strips: Qt hands a fill of a tall area to its thread pool, whose wake-ups cost more than
  // the fill at sixty frames a second.
  const auto fill = [&](int top, int bottom) {
    for (; top < bottom; top += kStrip) {
      painter.fillRect(QRect(area.left(), top, area.width(), std::min(kStrip, bottom - top)),
                       palette().base());
    }
  };
  fill(area.top(), std::min(rowsTop, area.bottom() + 1));
  fill(std::max(rowsBottom, area.top()), area.bottom() + 1);
  for (Pos row = from; row < to; ++row) {
    d_->paintRow(painter, row, kMargin + static_cast<int>(row - first) * height);
  }
  d_->cells.finish(painter);
}

void ReceivedView::timerEvent(QTimerEvent* event) {
  if (event->timerId() == d_->frame.timerId()) {
    d_->showFrame();
  } else if (event->timerId() == d_->wrapTimer.timerId()) {
    d_->wrapTimer.stop();
    d_->rewrapSlice();
  } else {
    QAbstractScrollArea::timerEvent(event);
  }
}

void ReceivedView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  QScrollBar* bar = verticalScrollBar();
  const bool atEnd = bar->value() == bar->maximum();
  d_->relayout();
  if (atEnd) {
    d_->scrollToEnd();
  }
}

void ReceivedView::showEvent(QShowEvent* event) {
  QAbstractScrollArea::showEvent(event);
  d_->watchScreen();
}

void ReceivedView::changeEvent(QEvent* event) {
  QAbstractScrollArea::changeEvent(event);
  if (event->type() == QEvent::FontChange) {
    d_->relayout();
    viewport()->update();
  }
}

void ReceivedView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QAbstractScrollArea::mousePressEvent(event);
    return;
  }
  d_->cursor = d_->positionAt(event->position().toPoint());
  if (!(event->modifiers() & Qt::ShiftModifier)) {
    d_->anchor = d_->cursor;
  }
  d_->selecting = true;
  viewport()->update();
}

void ReceivedView::mouseMoveEvent(QMouseEvent* event) {
  if (!d_->selecting || !(event->buttons() & Qt::LeftButton)) {
    QAbstractScrollArea::mouseMoveEvent(event);
    return;
  }
  // Dragging past the top or bottom edge scrolls the text under the pointer.
  const int y = event->position().toPoint().y();
  if (y < 0) {
    verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
  } else if (y >= viewport()->height()) {
    verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  }
  d_->cursor = d_->positionAt(event->position().toPoint());
  viewport()->update();
}

void ReceivedView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !d_->selecting) {
    QAbstractScrollArea::mouseReleaseEvent(event);
    return;
  }
  d_->selecting = false;
  // As other text widgets do where the system has a selection clipboard (X11).
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (clipboard->supportsSelection() && d_->hasSelection()) {
    clipboard->setText(selectedText(), QClipboard::Selection);
  }
}

void ReceivedView::keyPressEvent(QKeyEvent* event) {
  if (event->matches(QKeySequence::Copy)) {
    copy();
  } else if (event->matches(QKeySequence::SelectAll)) {
    selectAll();
  } else if (event->matches(QKeySequence::SelectNextChar)) {
    d_->moveCursorRight();
  } else if (event->matches(QKeySequence::SelectPreviousChar)) {
    d_->moveCursorLeft();
  } else if (event->matches(QKeySequence::SelectNextLine)) {
    d_->moveCursorToRow(1);
  } else if (event->matches(QKeySequence::SelectPreviousLine)) {
    d_->moveCursorToRow(-1);
  } else if (event->matches(QKeySequence::MoveToStartOfDocument)) {
    verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMinimum);
    return;
  } else if (event->matches(QKeySequence::MoveToEndOfDocument)) {
    verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMaximum);
    return;
  } else {
    QAbstractScrollArea::keyPressEvent(event);
    return;
  }
  d_->scrollToPosition(d_->cursor);
  viewport()->update();
}

void ReceivedView::contextMenuEvent(QContextMenuEvent* event) {
  const std::unique_ptr<QMenu> menu(createStandardContextMenu(this));
  menu->exec(event->globalPos());
}

// The bar's own moves (a drag, a wheel, a key) come here; the distance is taken from the row
// drawn first, as the view's own moves of the bar do not tell the scroll area.
void ReceivedView::scrollContentsBy(int, int) {
  d_->scrollToBar();
}

}  // namespace quillet
