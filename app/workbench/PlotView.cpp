/*
 * Setters and new data draw nothing themselves: they change state and ask for a repaint, at once
 * through `update` or through the timer `frame_` that `dataArrived` arms. `paintEvent` then works
 * in a fixed order, since each step feeds the next: `placeColumns` sorts rows into one column per
 * pixel, `fitY` takes the Y range from those columns, and the axes and series are drawn with both.
 * Zoom and drag change the paused X state, which `placeColumns` reads at the next frame. `xRange`
 * and `yRange` answer from the last frame, so they follow a setter only after the next paint.
 */
#include "app/workbench/PlotView.h"

#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTimerEvent>
#include <QWheelEvent>

#include <cmath>
#include <limits>

namespace quillet {

namespace {

// Room for the Y axis's numbers on the left and the X axis's below.
constexpr int kLeftMargin = 60;
constexpr int kBottomMargin = 20;
constexpr int kEdge = 6;
// A ceiling for the tick loops. They ask for 5 parts, so a step is at least a fifth of the range
// and normally gives 6 marks or fewer.
constexpr int kMostTicks = 12;

// A step of 1, 2 or 5 times a power of ten that cuts `range` into about `parts`.
double niceStep(double range, int parts) {
  // `range` must be above 0 for the logarithm to be finite. A range of 37 in 5 parts gives `raw`
  // 7.4 and `power` 1; 1, 2 and 5 all fall short, so the step is 10. A range of 10 gives 2.
  const double raw = range / parts;
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  for (const double factor : {1.0, 2.0, 5.0}) {
    if (raw <= factor * power) {
      return factor * power;
    }
  }
  return 10 * power;
}

QString number(double value) {
  return QString::number(value, 'g', 6);
}

}  // namespace

PlotView::PlotView(const PlotSamples* samples, QWidget* parent)
    : QWidget(parent), samples_(samples) {
  // Moves must arrive with no button held, or hovering would show no values.
  setMouseTracking(true);
  // `paintEvent` fills the whole widget, so Qt need not erase the background first.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setMinimumSize(240, 160);
}

QColor PlotView::seriesColor(int series) {
  // Ten colours apart from each other on white, then round again.
  static const QColor kColors[] = {QColor(0x1f, 0x77, 0xb4), QColor(0xd6, 0x27, 0x28),
                                   QColor(0x2c, 0xa0, 0x2c), QColor(0xff, 0x7f, 0x0e),
                                   QColor(0x94, 0x67, 0xbd), QColor(0x8c, 0x56, 0x4b),
                                   QColor(0xe3, 0x77, 0xc2), QColor(0x7f, 0x7f, 0x7f),
                                   QColor(0xbc, 0xbd, 0x22), QColor(0x17, 0xbe, 0xcf)};
  return kColors[static_cast<std::size_t>(series) % std::size(kColors)];
}

int PlotView::frameMilliseconds() const {
  const QScreen* shown = screen();
  // A missing screen or a rate of 1 Hz or less counts as 60 Hz, which gives 16 ms; rates over 1000
  // Hz are held at 1 ms.
  const double rate = shown != nullptr && shown->refreshRate() > 1 ? shown->refreshRate() : 60;
  return std::max(1, static_cast<int>(1000 / rate));
}

void PlotView::dataArrived() {
  // While the timer runs, further rows wait for the frame already due, so a burst costs one
  // repaint. Paused, new rows ask for none.
  if (paused_ || frame_.isActive()) {
    return;
  }
  // The wait is what is left of the current frame: with 16 ms frames, 5 ms after the last paint it
  // is 11 ms, and 40 ms after it is 0. Before the first paint it is 0 too.
  const qint64 since = lastFrame_.isValid() ? lastFrame_.elapsed() : frameMilliseconds();
  frame_.start(static_cast<int>(std::max<qint64>(0, frameMilliseconds() - since)), this);
}

void PlotView::timerEvent(QTimerEvent* event) {
  if (event->timerId() == frame_.timerId()) {
    // A QBasicTimer repeats until stopped; stopping it also lets `dataArrived` arm the next frame.
    frame_.stop();
    update();
    return;
  }
  QWidget::timerEvent(event);
}

void PlotView::setPaused(bool paused) {
  // Pausing twice must not take the snapshot again, or the user's zoom and pan would be lost.
  if (paused == paused_) {
    return;
  }
  paused_ = paused;
  // Paused where the live plot stood at its last frame.
  pausedDx_ = columns_.dx() > 0 ? columns_.dx() : 1;
  pausedFirst_ = columns_.firstColumn();
  pausedEnd_ = samples_->endRow();
  hover_.clear();
  update();
}

void PlotView::setAxis(PlotAxis axis) {
  axis_ = axis;
  update();
}

void PlotView::setSpan(double span) {
  // Read only by the live branches of `placeColumns`; a paused plot keeps its own column width.
  span_ = span;
  update();
}

void PlotView::setYRange(std::optional<std::pair<double, double>> range) {
  // The pair becomes `yLow_` and `yHigh_` unchanged, so the low end comes first and the two must
  // differ: `toPixelY` divides by their difference.
  fixedY_ = range;
  update();
}

void PlotView::setSeriesShown(int series, bool shown) {
  // `hidden_` grows only as far as the highest series set so far. Hiding series 3 first makes it 4
  // long, with 0 to 2 still shown.
  if (series >= static_cast<int>(hidden_.size())) {
    hidden_.resize(static_cast<std::size_t>(series) + 1, false);
  }
  hidden_[static_cast<std::size_t>(series)] = !shown;
  update();
}

bool PlotView::seriesShown(int series) const {
  // A series past the end of `hidden_` counts as shown, so new series appear without being
  // registered.
  return series >= static_cast<int>(hidden_.size()) || !hidden_[static_cast<std::size_t>(series)];
}

void PlotView::showEverySeries() {
  hidden_.clear();
  update();
}

void PlotView::setNotice(const QString& notice) {
  if (notice != notice_) {
    notice_ = notice;
    update();
  }
}

QRect PlotView::plotArea() const {
  return rect().adjusted(kLeftMargin, kEdge, -kEdge, -kBottomMargin);
}

void PlotView::placeColumns() {
  const int width = std::max(1, plotArea().width());
  // Paused, the end row stays at `pausedEnd_`, which keeps later rows out of the picture.
  if (paused_) {
    columns_.show(*samples_, axis_, pausedDx_, pausedFirst_, width, pausedEnd_);
    return;
  }
  // With no rows there is no newest one to place, so the columns start at 0 and hold nothing.
  if (samples_->empty()) {
    columns_.show(*samples_, axis_, span_ > 0 ? span_ / width : 1, 0, width, 0);
    return;
  }
  const double newest = PlotColumns::place(*samples_, axis_, samples_->endRow() - 1);
  if (span_ > 0) {
    const double dx = span_ / width;
    // Columns are numbered from 0 on the axis in multiples of `dx`, and the newest row falls in
    // the rightmost. With span 10, width 1000 and the newest at 25.004, `dx` is 0.01, `last` is
    // 2500 and the first column is 1501.
    const auto last = static_cast<std::int64_t>(std::floor(newest / dx));
    columns_.show(*samples_, axis_, dx, last - width + 1, width, samples_->endRow());
    return;
  }
  // All rows: the column width doubles as they outgrow the plot, so that the columns are
  // counted again only a few times however long the device talks.
  const double oldest = PlotColumns::place(*samples_, axis_, samples_->firstRow());
  double dx = axis_ == PlotAxis::Time ? 1e-3 : 1;
  // With places 0 to 999 and a width of 300, the difference is 999, then 499, then 249, so `dx`
  // stops at 4.
  while (std::floor(newest / dx) - std::floor(oldest / dx) >= width) {
    dx *= 2;
  }
  columns_.show(*samples_, axis_, dx, static_cast<std::int64_t>(std::floor(oldest / dx)), width,
                samples_->endRow());
}

void PlotView::fitY() {
  if (fixedY_) {
    std::tie(yLow_, yHigh_) = *fixedY_;
    return;
  }
  // Starting with low above high marks "no value found", which the test after the loops relies on.
  double low = std::numeric_limits<double>::infinity();
  double high = -low;
  for (int series = 0; series < samples_->seriesCount(); ++series) {
    if (!seriesShown(series)) {
      continue;
    }
    for (int c = 0; c < columns_.width(); ++c) {
      const ColumnSpan& span = columns_.span(c, series);
      if (span.any) {
        low = std::min(low, span.min);
        high = std::max(high, span.max);
      }
    }
  }
  // The range must not be empty, as `toPixelY` divides by it. No values give 0 to 1; a flat line
  // at 5 gives 4 to 6, and 3.9 to 6.1 once the 5% room is added.
  if (low > high) {
    low = 0;
    high = 1;
  } else if (low == high) {
    low -= 1;
    high += 1;
  }
  const double room = (high - low) * 0.05;
  yLow_ = low - room;
  yHigh_ = high + room;
}

int PlotView::toPixelY(double value, const QRect& area) const {
  // `yLow_` lands on the bottom pixel row and `yHigh_` on the top one. The clamp keeps values far
  // outside a fixed range within what an int can hold.
  const double share = (value - yLow_) / (yHigh_ - yLow_);
  const double y = area.bottom() - share * (area.height() - 1);
  return static_cast<int>(std::lround(std::clamp(y, -1e6, 1e6)));
}

std::pair<double, double> PlotView::xRange() const {
  const double left = static_cast<double>(columns_.firstColumn()) * columns_.dx();
  return {left, left + columns_.width() * columns_.dx()};
}

void PlotView::paintEvent(QPaintEvent* /*event*/) {
  // Timed from the start of painting, so the time spent drawing counts towards the frame that
  // `dataArrived` waits for.
  lastFrame_.start();
  ++frames_;
  placeColumns();
  fitY();
  QPainter painter(this);
  painter.fillRect(rect(), Qt::white);
  const QRect area = plotArea();
  drawAxes(painter, area);
  // A fixed Y range can put values outside the plot; the clip keeps them off the axis numbers.
  painter.setClipRect(area);
  for (int series = 0; series < samples_->seriesCount(); ++series) {
    if (seriesShown(series)) {
      drawSeries(painter, area, series);
    }
  }
  painter.setClipping(false);
  painter.setPen(Qt::black);
  QStringList parts;
  for (const QString& part : {paused_ ? QStringLiteral("Paused") : QString(), notice_, hover_}) {
    if (!part.isEmpty()) {
      parts << part;
    }
  }
  const QString top = parts.join(QStringLiteral("  |  "));
  if (!top.isEmpty()) {
    const QRect box = painter.fontMetrics().boundingRect(top).adjusted(-3, -1, 3, 1);
    // `boundingRect` is relative to the text's baseline, so its own left and top are taken off
    // before the box moves to the plot's corner.
    const QRect placed = box.translated(area.left() + 4 - box.left(), area.top() + 2 - box.top());
    painter.fillRect(placed, QColor(255, 255, 224));
    painter.drawText(placed, Qt::AlignCenter, top);
  }
}

void PlotView::drawAxes(QPainter& painter, const QRect& area) const {
  painter.setPen(QColor(0xdd, 0xdd, 0xdd));
  const QFontMetrics metrics = painter.fontMetrics();
  const double yStep = niceStep(yHigh_ - yLow_, 5);
  // Counted, not summed: a step below the values' precision must not stall the loop.
  for (int i = 0; i < kMostTicks; ++i) {
    // The first mark is the lowest multiple of the step at or above `yLow_`: for -0.05 to 1.05 the
    // step is 0.5 and the marks are 0, 0.5 and 1.
    const double y = (std::ceil(yLow_ / yStep) + i) * yStep;
    // Written as a negation so that a NaN ends the loop too.
    if (!(y <= yHigh_)) {
      break;
    }
    const int py = toPixelY(y, area);
    painter.setPen(QColor(0xdd, 0xdd, 0xdd));
    painter.drawLine(area.left(), py, area.right(), py);
    painter.setPen(Qt::black);
    const QString text = number(std::abs(y) < yStep / 1e6 ? 0 : y);
    painter.drawText(QRect(0, py - metrics.height() / 2, kLeftMargin - 4, metrics.height()),
                     Qt::AlignRight | Qt::AlignVCenter, text);
  }
  const auto [left, right] = xRange();
  const double xStep = niceStep(right - left, 5);
  const QString unit = axis_ == PlotAxis::Time ? QStringLiteral(" s") : QString();
  for (int i = 0; i < kMostTicks; ++i) {
    const double x = (std::ceil(left / xStep) + i) * xStep;
    if (!(x <= right)) {
      break;
    }
    const int px = area.left() + static_cast<int>((x - left) / (right - left) * area.width());
    painter.setPen(QColor(0xdd, 0xdd, 0xdd));
    painter.drawLine(px, area.top(), px, area.bottom());
    painter.setPen(Qt::black);
    painter.drawText(QRect(px - 50, area.bottom() + 2, 100, kBottomMargin - 2), Qt::AlignCenter,
                     number(x) + unit);
  }
  painter.setPen(Qt::gray);
  // `drawRect` outlines one pixel beyond the rectangle's width and height, hence the smaller one.
  painter.drawRect(area.adjusted(0, 0, -1, -1));
}

void PlotView::drawSeries(QPainter& painter, const QRect& area, int series) const {
  std::vector<QLine> lines;
  std::vector<QPoint> points;
  // A column adds at most two lines: the link from the previous column and its own bar from min to
  // max.
  lines.reserve(static_cast<std::size_t>(2 * columns_.width()));
  std::optional<QPoint> previous;
  for (int c = 0; c < columns_.width(); ++c) {
    const ColumnSpan& span = columns_.span(c, series);
    // Tested before `any`, so a gap marked on a column without values still breaks the line. Empty
    // columns with no gap are bridged by the next link.
    if (span.gapBefore) {
      previous.reset();
    }
    if (!span.any) {
      continue;
    }
    const int x = area.left() + c;
    const QPoint first(x, toPixelY(span.first, area));
    if (previous) {
      lines.emplace_back(*previous, first);
    }
    const int low = toPixelY(span.min, area);
    const int high = toPixelY(span.max, area);
    // Where min and max share a pixel, a dot stands in for the bar.
    if (low == high) {
      points.emplace_back(x, low);
    } else {
      lines.emplace_back(x, low, x, high);
    }
    previous = span.gapAfter ? std::nullopt : std::optional(QPoint(x, toPixelY(span.last, area)));
  }
  painter.setPen(QPen(seriesColor(series), 0));
  painter.drawLines(lines.data(), static_cast<int>(lines.size()));
  painter.drawPoints(points.data(), static_cast<int>(points.size()));
}

QString PlotView::valuesAt(int x) const {
  if (samples_->empty() || columns_.width() == 0) {
    return {};
  }
  const QRect area = plotArea();
  const auto [left, right] = xRange();
  // The half puts the place in the middle of the pixel's column.
  const double place = left + (x - area.left() + 0.5) * columns_.dx();
  std::int64_t row = PlotColumns::rowAt(*samples_, axis_, place);
  const std::int64_t end = paused_ ? std::min(pausedEnd_, samples_->endRow()) : samples_->endRow();
  // Of `row` and the one before it, the nearer wins: with rows at 1.0 and 2.0, place 1.3 is 0.3
  // from the first and 0.7 from the second, so it steps back. A tie keeps the later row.
  if (row >= end ||
      (row > samples_->firstRow() && place - PlotColumns::place(*samples_, axis_, row - 1) <
                                         PlotColumns::place(*samples_, axis_, row) - place)) {
    --row;
  }
  if (row < samples_->firstRow() || place < left || place > right) {
    return {};
  }
  QStringList parts;
  const double at = PlotColumns::place(*samples_, axis_, row);
  parts << (axis_ == PlotAxis::Time ? QStringLiteral("%1 s").arg(at, 0, 'f', 3)
                                    : QStringLiteral("#%1").arg(row));
  for (int series = 0; series < samples_->seriesCount(); ++series) {
    if (const auto value = samples_->value(row, series); value && seriesShown(series)) {
      parts << QStringLiteral("%1 %2").arg(QString::fromStdString(samples_->label(series)),
                                           number(*value));
    }
  }
  return parts.join(QStringLiteral("  "));
}

void PlotView::wheelEvent(QWheelEvent* event) {
  if (!paused_) {
    return QWidget::wheelEvent(event);
  }
  // Qt reports 120 for one notch of a common wheel. Each notch forward narrows the columns to 0.8
  // of their width, each one back widens them to 1.25.
  const double notches = event->angleDelta().y() / 120.0;
  if (notches == 0) {
    return;
  }
  // The place under the pointer stays under it.
  const int offset = static_cast<int>(event->position().x()) - plotArea().left();
  // With first column 100, offset 50 and width 1, the place is 150. One notch makes the width 0.8,
  // the place falls in column 187, and the first column becomes 137.
  const double place = (static_cast<double>(pausedFirst_) + offset) * pausedDx_;
  pausedDx_ *= std::pow(0.8, notches);
  pausedFirst_ = static_cast<std::int64_t>(std::floor(place / pausedDx_)) - offset;
  update();
}

void PlotView::mousePressEvent(QMouseEvent* event) {
  if (paused_ && event->button() == Qt::LeftButton) {
    dragFrom_ = static_cast<int>(event->position().x());
  }
}

void PlotView::mouseMoveEvent(QMouseEvent* event) {
  const int x = static_cast<int>(event->position().x());
  if (dragFrom_) {
    // Dragging right lowers the first column, so the picture follows the pointer. `dragFrom_`
    // moves along, so each event adds only its own distance.
    pausedFirst_ -= x - *dragFrom_;
    dragFrom_ = x;
  }
  if (paused_) {
    hover_ = valuesAt(x);
    update();
  }
}

void PlotView::mouseReleaseEvent(QMouseEvent* /*event*/) {
  dragFrom_.reset();
}

void PlotView::leaveEvent(QEvent* /*event*/) {
  if (!hover_.isEmpty()) {
    hover_.clear();
    update();
  }
}

}  // namespace quillet
