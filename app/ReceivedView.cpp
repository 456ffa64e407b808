#include "app/ReceivedView.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

namespace quillet {

namespace {

// A position in the whole text (an index into plainText) or a row number.
using Pos = std::uint64_t;

// Room between the frame and the text, as a plain text widget's document margin leaves it.
constexpr int kMargin = 4;
constexpr unsigned char kCR = 13;
constexpr unsigned char kBlank = 32;

struct Span {
  Pos begin = 0;
  Pos end = 0;
};

// The received bytes, kept once in chunks of fixed size: appending never moves what is held, so
// no append pays for a copy of everything before it.
class ByteStore {
 public:
  void append(unsigned char byte) {
    if (size_ == chunks_.size() * kChunk) {
      chunks_.push_back(std::make_unique_for_overwrite<unsigned char[]>(kChunk));
    }
    chunks_[size_ / kChunk][size_ % kChunk] = byte;
    ++size_;
  }
  unsigned char at(Pos index) const { return chunks_[index / kChunk][index % kChunk]; }
  Pos size() const { return size_; }
  void clear() {
    chunks_.clear();
    size_ = 0;
  }

 private:
  static constexpr Pos kChunk = 64 * 1024;
  std::vector<std::unique_ptr<unsigned char[]>> chunks_;
  Pos size_ = 0;
};

// What a view holds and how it wraps, independent of drawing: the characters of the whole text
// and its rows at a given number of columns.
class Content {
 public:
  virtual ~Content() = default;
  virtual void append(const std::string& bytes) = 0;
  virtual void clear() = 0;
  // Re-wraps everything held: costs time in proportion to the text, so only on a width change.
  virtual void setColumns(int columns) = 0;
  virtual Pos length() const = 0;
  virtual QChar at(Pos position) const = 0;
  virtual Pos rowCount() const = 0;
  // The row's characters, without the line break that may end it.
  virtual Span row(Pos index) const = 0;
  virtual Pos rowOf(Pos position) const = 0;

  QString text(Span span) const {
    QString text;
    text.reserve(static_cast<qsizetype>(span.end - span.begin));
    for (Pos position = span.begin; position < span.end; ++position) {
      text.append(at(position));
    }
    return text;
  }
  std::uint64_t work() const { return work_; }

 protected:
  std::uint64_t work_ = 0;
};

// Text mode holds only the bytes that show: 32 and above, and CR, which ends a line. Rows are
// wrapped as a plain text widget wraps them, so their starts are kept in an index that grows
// with each append; only the last row can still change.
class TextContent final : public Content {
 public:
  TextContent() { startRow(0); }

  void append(const std::string& bytes) override {
    for (const char character : bytes) {
      const auto byte = static_cast<unsigned char>(character);
      if (byte >= kBlank || byte == kCR) {
        bytes_.append(byte);
        wrap(bytes_.size() - 1);
      }
    }
    work_ += bytes.size();
  }
  void clear() override {
    bytes_.clear();
    resetRows();
  }
  void setColumns(int columns) override {
    columns_ = static_cast<Pos>(columns);
    resetRows();
    for (Pos index = 0; index < bytes_.size(); ++index) {
      wrap(index);
    }
    work_ += bytes_.size();
  }
  Pos length() const override { return bytes_.size(); }
  QChar at(Pos position) const override {
    const unsigned char byte = bytes_.at(position);
    return byte == kCR ? QChar(u'\n') : QChar(static_cast<char16_t>(byte));
  }
  Pos rowCount() const override { return rowStarts_.size(); }
  Span row(Pos index) const override {
    const Pos begin = rowStarts_[index];
    Pos end = index + 1 < rowStarts_.size() ? rowStarts_[index + 1] : bytes_.size();
    if (end > begin && bytes_.at(end - 1) == kCR) {
      --end;
    }
    return {begin, end};
  }
  Pos rowOf(Pos position) const override {
    const auto after = std::upper_bound(rowStarts_.begin(), rowStarts_.end(), position);
    return static_cast<Pos>(after - rowStarts_.begin()) - 1;
  }

 private:
  // Extends the wrap by the byte at `index`. A row ends after a CR, or when a non-blank would
  // pass the width of a row that already holds a word: after the row's last blank that follows
  // a word, else just before that non-blank. Blanks past the width hang at the end of their row;
  // blanks that open a row stay a row of their own only when they alone pass the width. This is
  // how a plain text widget wraps.
  void wrap(Pos index) {
    const unsigned char byte = bytes_.at(index);
    if (byte == kCR) {
      startRow(index + 1);
    } else if (byte == kBlank) {
      if (wordSeen_) {
        lastBlank_ = index;
      }
    } else {
      const Pos column = index - rowStart_;
      if (wordSeen_ ? column >= columns_ : column > columns_) {
        startRow(lastBlank_ ? *lastBlank_ + 1 : index);
      }
      wordSeen_ = true;
    }
  }
  void startRow(Pos start) {
    rowStarts_.push_back(start);
    rowStart_ = start;
    lastBlank_.reset();
    wordSeen_ = false;
  }
  void resetRows() {
    rowStarts_.clear();
    startRow(0);
  }

  ByteStore bytes_;
  Pos columns_ = 1;
  std::vector<Pos> rowStarts_;
  // The wrap state of the last row.
  Pos rowStart_ = 0;
  std::optional<Pos> lastBlank_;
  bool wordSeen_ = false;
};

// Hex mode holds every byte and draws it as three characters ("0D "). All values are alike, so
// a row holds a fixed number of them and rows are found by arithmetic.
class HexContent final : public Content {
 public:
  void append(const std::string& bytes) override {
    for (const char character : bytes) {
      bytes_.append(static_cast<unsigned char>(character));
    }
    work_ += bytes.size();
  }
  void clear() override { bytes_.clear(); }
  // A value's trailing blank may hang past the width, so k values need 3k - 1 columns.
  void setColumns(int columns) override { perRow_ = std::max<Pos>(1, (Pos(columns) + 1) / 3); }
  Pos length() const override { return 3 * bytes_.size(); }
  QChar at(Pos position) const override {
    static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
    const unsigned char byte = bytes_.at(position / 3);
    switch (position % 3) {
      case 0:
        return QChar(kDigits[byte >> 4]);
      case 1:
        return QChar(kDigits[byte & 15]);
      default:
        return QChar(u' ');
    }
  }
  Pos rowCount() const override {
    return std::max<Pos>(1, (bytes_.size() + perRow_ - 1) / perRow_);
  }
  Span row(Pos index) const override {
    const Pos begin = 3 * perRow_ * index;
    return {begin, std::min(length(), begin + 3 * perRow_)};
  }
  Pos rowOf(Pos position) const override {
    return std::min(position / (3 * perRow_), rowCount() - 1);
  }

 private:
  ByteStore bytes_;
  Pos perRow_ = 1;
};

int clampToInt(Pos value) {
  return static_cast<int>(std::min<Pos>(value, INT_MAX));
}

}  // namespace

struct ReceivedView::Private {
  Private(ReceivedView* view, Mode viewMode)
      : q(view),
        mode(viewMode),
        content(viewMode == Mode::Text ? std::unique_ptr<Content>(new TextContent)
                                       : std::unique_ptr<Content>(new HexContent)) {}

  double cellWidth() const { return QFontMetricsF(q->font()).horizontalAdvance(u'0'); }
  int rowHeight() const { return std::max(1, QFontMetrics(q->font()).lineSpacing()); }
  int visibleRows() const {
    return std::max(1, (q->viewport()->height() - 2 * kMargin) / rowHeight());
  }
  Pos firstRow() const { return static_cast<Pos>(q->verticalScrollBar()->value()); }
  Span selection() const { return {std::min(anchor, cursor), std::max(anchor, cursor)}; }

  // Follows the viewport's width and the font: re-wraps only when the columns change.
  void relayout() {
    const double usable = q->viewport()->width() - 2 * kMargin;
    const int fitting = std::max(1, static_cast<int>(usable / cellWidth()));
    if (fitting != columns) {
      columns = fitting;
      content->setColumns(columns);
    }
    updateScrollRange();
  }
  void updateScrollRange() {
    const int rows = visibleRows();
    QScrollBar* bar = q->verticalScrollBar();
    bar->setPageStep(rows);
    bar->setRange(0, clampToInt(content->rowCount() - std::min<Pos>(content->rowCount(), rows)));
  }
  void scrollToEnd() { q->verticalScrollBar()->setValue(q->verticalScrollBar()->maximum()); }
  void scrollToRow(Pos row) {
    QScrollBar* bar = q->verticalScrollBar();
    const Pos rows = static_cast<Pos>(visibleRows());
    if (row < firstRow()) {
      bar->setValue(clampToInt(row));
    } else if (row >= firstRow() + rows) {
      bar->setValue(clampToInt(row - rows + 1));
    }
  }

  // The text position under a point of the viewport: the nearest gap between characters of the
  // row there, or the end of that row.
  Pos positionAt(QPoint point) const {
    const int offset = point.y() - kMargin;
    const int rowsDown = offset < 0 ? (offset + 1) / rowHeight() - 1 : offset / rowHeight();
    const qint64 wanted = static_cast<qint64>(firstRow()) + rowsDown;
    const Pos last = content->rowCount() - 1;
    const Pos row = wanted < 0 ? 0 : std::min(static_cast<Pos>(wanted), last);
    const Span span = content->row(row);
    const double column = std::max(0.0, (point.x() - kMargin) / cellWidth());
    return std::min(span.begin + static_cast<Pos>(column + 0.5), span.end);
  }
  void moveCursorToRow(qint64 step) {
    const Pos row = content->rowOf(cursor);
    const Span from = content->row(row);
    const Pos target =
        step < 0 ? (row == 0 ? 0 : row - 1) : std::min(row + 1, content->rowCount() - 1);
    const Span to = content->row(target);
    cursor = std::min(to.begin + (cursor - from.begin), to.end);
  }

  void paintRow(QPainter& painter, Pos row, int top);

  ReceivedView* q;
  Mode mode;
  std::unique_ptr<Content> content;
  int columns = 0;
  Pos anchor = 0;
  Pos cursor = 0;
  bool selecting = false;
  std::uint64_t paintWork = 0;
};

// Draws one row in up to three pieces: before, inside and after the selection.
void ReceivedView::Private::paintRow(QPainter& painter, Pos row, int top) {
  const Span span = content->row(row);
  const Span selected = selection();
  const Pos from = std::clamp(selected.begin, span.begin, span.end);
  const Pos to = std::clamp(selected.end, span.begin, span.end);
  const double cell = cellWidth();
  const int baseline = top + QFontMetrics(q->font()).ascent();
  const QPalette& palette = q->palette();
  auto piece = [&](Pos begin, Pos end, bool highlighted) {
    if (begin >= end) {
      return;
    }
    const double left = kMargin + cell * static_cast<double>(begin - span.begin);
    if (highlighted) {
      const double width = cell * static_cast<double>(end - begin);
      painter.fillRect(QRectF(left, top, width, rowHeight()), palette.highlight());
    }
    painter.setPen(palette.color(highlighted ? QPalette::HighlightedText : QPalette::Text));
    painter.drawText(QPointF(left, baseline), content->text({begin, end}));
  };
  piece(span.begin, from, false);
  piece(from, to, true);
  piece(to, span.end, false);
  paintWork += span.end - span.begin;
}

ReceivedView::ReceivedView(Mode mode, QWidget* parent)
    : QAbstractScrollArea(parent), d_(std::make_unique<Private>(this, mode)) {
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setFocusPolicy(Qt::StrongFocus);
  viewport()->setBackgroundRole(QPalette::Base);
  viewport()->setAutoFillBackground(true);
  viewport()->setCursor(Qt::IBeamCursor);
  verticalScrollBar()->setSingleStep(1);
  d_->relayout();
}

ReceivedView::~ReceivedView() = default;

ReceivedView::Mode ReceivedView::mode() const {
  return d_->mode;
}

void ReceivedView::appendBytes(const std::string& bytes) {
  if (bytes.empty()) {
    return;
  }
  // Rows above the last one stay as they are: they scroll away by a blit, and only the last
  // row and the new ones below it are drawn again.
  const Pos changed = d_->content->rowCount() - 1;
  d_->content->append(bytes);
  d_->updateScrollRange();
  d_->scrollToEnd();
  const Pos first = d_->firstRow();
  const Pos below = changed > first ? changed - first : 0;
  const int top = below > Pos(d_->visibleRows()) ? viewport()->height()
                                                 : kMargin + int(below) * d_->rowHeight();
  viewport()->update(0, top, viewport()->width(), viewport()->height() - top);
}

void ReceivedView::clear() {
  d_->content->clear();
  d_->anchor = d_->cursor = 0;
  d_->selecting = false;
  d_->updateScrollRange();
  viewport()->update();
}

QString ReceivedView::plainText() const {
  return d_->content->text({0, d_->content->length()});
}

QString ReceivedView::selectedText() const {
  return d_->content->text(d_->selection());
}

void ReceivedView::selectAll() {
  d_->anchor = 0;
  d_->cursor = d_->content->length();
  viewport()->update();
}

void ReceivedView::copy() {
  const Span selected = d_->selection();
  if (selected.begin < selected.end) {
    QGuiApplication::clipboard()->setText(selectedText());
  }
}

QMenu* ReceivedView::createStandardContextMenu(QWidget* parent) {
  auto* menu = new QMenu(parent);
  QAction* copyAction = menu->addAction(tr("Copy"), this, &ReceivedView::copy);
  copyAction->setShortcut(QKeySequence::Copy);
  copyAction->setEnabled(d_->selection().begin < d_->selection().end);
  QAction* selectAllAction = menu->addAction(tr("Select All"), this, &ReceivedView::selectAll);
  selectAllAction->setShortcut(QKeySequence::SelectAll);
  selectAllAction->setEnabled(d_->content->length() > 0);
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
  return d_->content->text(d_->content->row(static_cast<Pos>(row)));
}

quint64 ReceivedView::layoutWork() const {
  return d_->content->work() + d_->paintWork;
}

void ReceivedView::paintEvent(QPaintEvent* event) {
  QPainter painter(viewport());
  painter.setFont(font());
  const int height = d_->rowHeight();
  const QRect area = event->rect();
  const Pos first = d_->firstRow();
  const Pos from = first + Pos(std::max(0, area.top() - kMargin) / height);
  const Pos to = first + Pos(std::max(0, area.bottom() - kMargin) / height) + 1;
  for (Pos row = from; row < std::min(to, d_->content->rowCount()); ++row) {
    d_->paintRow(painter, row, kMargin + static_cast<int>(row - first) * height);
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
  if (clipboard->supportsSelection() && d_->anchor != d_->cursor) {
    clipboard->setText(selectedText(), QClipboard::Selection);
  }
}

void ReceivedView::keyPressEvent(QKeyEvent* event) {
  if (event->matches(QKeySequence::Copy)) {
    copy();
  } else if (event->matches(QKeySequence::SelectAll)) {
    selectAll();
  } else if (event->matches(QKeySequence::SelectNextChar)) {
    d_->cursor = std::min(d_->cursor + 1, d_->content->length());
  } else if (event->matches(QKeySequence::SelectPreviousChar)) {
    d_->cursor -= d_->cursor > 0 ? 1 : 0;
  } else if (event->matches(QKeySequence::SelectNextLine)) {
    d_->moveCursorToRow(1);
  } else if (event->matches(QKeySequence::SelectPreviousLine)) {
    d_->moveCursorToRow(-1);
  } else {
    QAbstractScrollArea::keyPressEvent(event);
    return;
  }
  d_->scrollToRow(d_->content->rowOf(d_->cursor));
  viewport()->update();
}

void ReceivedView::contextMenuEvent(QContextMenuEvent* event) {
  const std::unique_ptr<QMenu> menu(createStandardContextMenu(this));
  menu->exec(event->globalPos());
}

// Moves what is drawn by whole rows and lets only the rows that come into view be drawn. The
// margin above the first row stays out of the move, so no row's pixels land in it.
void ReceivedView::scrollContentsBy(int, int dy) {
  if (std::abs(dy) > d_->visibleRows()) {
    viewport()->update();
    return;
  }
  const QRect rows(0, kMargin, viewport()->width(), viewport()->height() - kMargin);
  viewport()->scroll(0, dy * d_->rowHeight(), rows);
}

}  // namespace quillet
