/*
 * Condenses sample rows into columns `dx_` wide, each holding the extremes and the end values of
 * its series. `show` compares the wanted view with the last one and either counts afresh or drops
 * columns on the left and adds empty ones on the right. Both ways end in takeRows, which goes on
 * from `nextRow_`, so rows already counted are not counted twice.
 */
#include "app/workbench/PlotColumns.h"

#include <cmath>

namespace quillet {

// The gap flags tell where non-finite values stood: before the first finite one or after the last.
// NaN, 3, 1, NaN gives gapBefore, first 3, last 1 and gapAfter; a further 2 clears gapAfter.
void ColumnSpan::add(double value) {
  if (!std::isfinite(value)) {
    (any ? gapAfter : gapBefore) = true;
    return;
  }
  if (!any) {
    min = max = first = value;
    any = true;
  } else {
    min = std::min(min, value);
    max = std::max(max, value);
  }
  last = value;
  gapAfter = false;
}

double PlotColumns::place(const PlotSamples& samples, PlotAxis axis, std::int64_t row) {
  return axis == PlotAxis::Time ? samples.time(row) : static_cast<double>(row);
}

std::int64_t PlotColumns::rowAt(const PlotSamples& samples, PlotAxis axis, double x) {
  if (axis == PlotAxis::Time) {
    return samples.rowAtTime(x);
  }
  // Rounded up to the first row not left of x: 12.3 gives 13, if the samples hold that row.
  const auto row = static_cast<std::int64_t>(std::ceil(x));
  return std::clamp(row, samples.firstRow(), samples.endRow());
}

const ColumnSpan& PlotColumns::span(int column, int series) const {
  static const ColumnSpan kNone;
  const auto& spans = columns_[static_cast<std::size_t>(column)];
  return series < static_cast<int>(spans.size()) ? spans[static_cast<std::size_t>(series)] : kNone;
}

void PlotColumns::show(const PlotSamples& samples, PlotAxis axis, double dx,
                       std::int64_t firstColumn, int width, std::int64_t endRow) {
  // A view that only moves right keeps the columns still in sight. Going from first column 50 to
  // 53 at width 100, three are dropped and three empty ones added.
  const bool moved = axis != axis_ || dx != dx_ || width != width_ || firstColumn < first_;
  const bool lost = samples.generation() != generation_;
  const std::int64_t passed = firstColumn - first_;
  axis_ = axis;
  dx_ = dx;
  width_ = width;
  first_ = firstColumn;
  if (moved || lost || passed >= width) {
    recount(samples, endRow);
    return;
  }
  for (std::int64_t i = 0; i < passed; ++i) {
    columns_.pop_front();
    columns_.emplace_back();
  }
  takeRows(samples, endRow);
}

void PlotColumns::recount(const PlotSamples& samples, std::int64_t endRow) {
  columns_.assign(static_cast<std::size_t>(std::max(width_, 0)), {});
  nextRow_ = rowAt(samples, axis_, static_cast<double>(first_) * dx_);
  generation_ = samples.generation();
  takeRows(samples, endRow);
}

void PlotColumns::takeRows(const PlotSamples& samples, std::int64_t endRow) {
  nextRow_ = std::max(nextRow_, samples.firstRow());
  samples.forEachRow(nextRow_, endRow,
                     [&](std::int64_t row, double seconds, const double* values, int count) {
                       const double x = axis_ == PlotAxis::Time ? seconds : double(row);
                       // With dx 10 and first column 1, x 25 falls in column 1, as 2.5 rounds down
                       // to 2.
                       const auto column = static_cast<std::int64_t>(std::floor(x / dx_)) - first_;
                       // Rows right of the last column wait until the view moves to them.
                       if (column >= width_) {
                         return false;
                       }
                       // Set after the right-edge check, so a row that waits is met again at the
                       // next call.
                       nextRow_ = row + 1;
                       if (column < 0) {
                         return true;
                       }
                       auto& spans = columns_[static_cast<std::size_t>(column)];
                       if (static_cast<int>(spans.size()) < count) {
                         spans.resize(static_cast<std::size_t>(count));
                       }
                       for (int s = 0; s < count; ++s) {
                         // A missing value is left out whole and sets no gap flag.
                         if (!PlotSamples::isMissing(values[s])) {
                           spans[static_cast<std::size_t>(s)].add(values[s]);
                         }
                       }
                       return true;
                     });
}

}  // namespace quillet
