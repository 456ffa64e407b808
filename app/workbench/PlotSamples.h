// The samples that the plot keeps: one row per line of numbers, with the time the line came and
// a value for each series that the line named. A series is added when its label is first seen;
// the rows before it have no value for it.
//
// Memory is bounded: the rows are held in chunks, and once the chunks pass the budget (64 MiB
// unless told otherwise) the oldest chunk is dropped whole. `droppedRows` counts what went, so
// that the plot can say so. Rows keep their numbers when older rows go: row n is the n-th line
// of numbers since the store was made or last cleared.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/workbench/PlotLine.h"

namespace quillet {

class PlotSamples {
 public:
  static constexpr std::size_t kDefaultBudget = std::size_t{64} << 20;
  // Rows a chunk holds, and so what goes at once when the budget is reached.
  static constexpr std::int64_t kChunkRows = 4096;

  explicit PlotSamples(std::size_t budgetBytes = kDefaultBudget);

  int seriesCount() const { return static_cast<int>(labels_.size()); }
  const std::string& label(int series) const { return labels_[static_cast<std::size_t>(series)]; }

  // Adds a row at `seconds`; a time earlier than the last row's is taken as the last row's,
  // so that times never go back. Returns how many series the row added.
  int addRow(double seconds, const std::vector<PlotValue>& values);

  // The rows held are [firstRow, endRow).
  std::int64_t firstRow() const;
  std::int64_t endRow() const { return endRow_; }
  bool empty() const { return firstRow() == endRow_; }
  double time(std::int64_t row) const;
  // The value of `series` in `row`; none when the row's line did not name the series.
  std::optional<double> value(std::int64_t row, int series) const;
  // The first row held at or after `seconds` (endRow when none is).
  std::int64_t rowAtTime(double seconds) const;

  std::uint64_t droppedRows() const { return dropped_; }
  std::size_t bytesHeld() const { return bytes_; }
  std::size_t budget() const { return budget_; }

  // Forgets every row and every series.
  void clear();
  // Counts the clears, so that what was drawn from the rows knows to start again.
  std::uint64_t generation() const { return generation_; }

  // Calls `visit(row, seconds, values, width)` for each row in [from, to) held, in order, until
  // it returns false; `values[s]` for s < width is series s's value, `isMissing` when the row
  // did not name it.
  template <typename Visit>
  void forEachRow(std::int64_t from, std::int64_t to, Visit&& visit) const {
    from = std::max(from, firstRow());
    to = std::min(to, endRow_);
    for (std::size_t c = chunkOf(from); from < to && c < chunks_.size(); ++c) {
      const Chunk& chunk = chunks_[c];
      const std::int64_t stop = std::min(to, chunk.firstRow + chunk.rows());
      for (; from < stop; ++from) {
        const auto at = static_cast<std::size_t>(from - chunk.firstRow);
        if (!visit(from, chunk.times[at], chunk.values.data() + at * chunk.width, chunk.width)) {
          return;
        }
      }
    }
  }

  // Whether a value in `forEachRow`'s row stands for a series that the line did not name.
  static bool isMissing(double value);

 private:
  struct Chunk {
    std::int64_t firstRow = 0;
    int width = 0;
    std::vector<double> times;
    std::vector<double> values;
    std::int64_t rows() const { return static_cast<std::int64_t>(times.size()); }
  };

  int seriesFor(std::string_view label);
  Chunk& chunkWithRoom();
  void keepWithinBudget();
  std::size_t chunkOf(std::int64_t row) const;

  std::size_t budget_;
  std::vector<std::string> labels_;
  std::map<std::string, int, std::less<>> indexOf_;
  std::deque<Chunk> chunks_;
  std::int64_t endRow_ = 0;
  std::uint64_t dropped_ = 0;
  std::uint64_t generation_ = 0;
  std::size_t bytes_ = 0;
  double lastTime_ = 0;
  std::vector<double> row_;
};

}  // namespace quillet
