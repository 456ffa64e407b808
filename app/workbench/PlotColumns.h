// What the plot draws: for each pixel column and each series, the smallest and largest value
// whose place on the X axis falls in that column, and the first and last of them, to join the
// columns. The plot is drawn from these, never point by point, so a frame costs the same
// whatever number of samples it shows.
//
// Columns are fixed on the axis (column k holds x in [k·dx, (k+1)·dx)), so that a plot that
// scrolls with new data keeps the columns it has and takes in only the rows added since the last
// frame; the columns are counted again from the samples only when their width on the axis
// changes, the view moves back, or the samples were cleared.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "app/workbench/PlotSamples.h"

namespace quillet {

enum class PlotAxis { Time, SampleNumber };

// One series in one column. A value that is not finite (nan, inf) is a gap: the line is broken
// before the column's first value or after its last.
struct ColumnSpan {
  double min = 0;
  double max = 0;
  double first = 0;
  double last = 0;
  bool any = false;
  bool gapBefore = false;
  bool gapAfter = false;

  void add(double value);
};

class PlotColumns {
 public:
  // Shows `width` columns of `dx` axis units from column `firstColumn` on, bringing them up to
  // date with the rows of `samples` before `endRow`.
  void show(const PlotSamples& samples, PlotAxis axis, double dx, std::int64_t firstColumn,
            int width, std::int64_t endRow);

  int width() const { return width_; }
  std::int64_t firstColumn() const { return first_; }
  double dx() const { return dx_; }
  // Column `column` (0 is the first shown) of `series`; empty for a series it has not seen.
  const ColumnSpan& span(int column, int series) const;

  // Where a row lies on an axis: its time in seconds, or its number.
  static double place(const PlotSamples& samples, PlotAxis axis, std::int64_t row);
  // The first row held at or after `x` on `axis`.
  static std::int64_t rowAt(const PlotSamples& samples, PlotAxis axis, double x);

 private:
  void recount(const PlotSamples& samples, std::int64_t endRow);
  void takeRows(const PlotSamples& samples, std::int64_t endRow);

  PlotAxis axis_ = PlotAxis::Time;
  double dx_ = 0;
  std::int64_t first_ = 0;
  int width_ = 0;
  // The next row to take in, and the store's clears when these columns were counted.
  std::int64_t nextRow_ = 0;
  std::uint64_t generation_ = 0;
  std::deque<std::vector<ColumnSpan>> columns_;
};

}  // namespace quillet
