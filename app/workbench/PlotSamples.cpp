/*
 * Keeps rows in a deque of chunks, each a flat table, row after row, of fixed width. addRow gives
 * each label its series index first and only then picks a chunk, so that the chunk is wide enough
 * for the row; opening a chunk is also what drops old ones. Lookups find the chunk by row number
 * and index into it, which needs row numbers without holes and exactly rows times width values.
 */
#include "app/workbench/PlotSamples.h"

#include <algorithm>
#include <bit>
#include <limits>

namespace quillet {

namespace {

// A quiet NaN of our own for "not named in this line", apart from the NaN that a device prints.
constexpr std::uint64_t kMissingBits = 0x7FF8'DEAD'0000'0001ULL;

double missing() {
  return std::bit_cast<double>(kMissingBits);
}

}  // namespace

bool PlotSamples::isMissing(double value) {
  // Bits are compared because a NaN equals nothing, itself included; parsePlotNumber turns each
  // NaN it reads into the standard quiet one, which keeps the two apart.
  return std::bit_cast<std::uint64_t>(value) == kMissingBits;
}

PlotSamples::PlotSamples(std::size_t budgetBytes) : budget_(budgetBytes) {}

std::int64_t PlotSamples::firstRow() const {
  return chunks_.empty() ? endRow_ : chunks_.front().firstRow;
}

int PlotSamples::seriesFor(std::string_view label) {
  if (const auto found = indexOf_.find(label); found != indexOf_.end()) {
    return found->second;
  }
  const int index = seriesCount();
  labels_.emplace_back(label);
  indexOf_.emplace(std::string(label), index);
  return index;
}

int PlotSamples::addRow(double seconds, const std::vector<PlotValue>& values) {
  const int before = seriesCount();
  row_.assign(static_cast<std::size_t>(before), missing());
  for (const PlotValue& value : values) {
    const auto series = static_cast<std::size_t>(seriesFor(value.label));
    if (series >= row_.size()) {
      row_.resize(series + 1, missing());
    }
    // A label named twice in a line keeps its last value: a:1,a:2 stores 2.
    row_[series] = value.value;
  }
  lastTime_ = std::max(lastTime_, seconds);
  Chunk& chunk = chunkWithRoom();
  chunk.times.push_back(lastTime_);
  chunk.values.insert(chunk.values.end(), row_.begin(), row_.end());
  chunk.values.resize(chunk.times.size() * static_cast<std::size_t>(chunk.width), missing());
  ++endRow_;
  return seriesCount() - before;
}

PlotSamples::Chunk& PlotSamples::chunkWithRoom() {
  // A new series opens a new chunk even when the current one has room, since a chunk's width never
  // changes.
  if (!chunks_.empty() && chunks_.back().rows() < kChunkRows &&
      chunks_.back().width >= seriesCount()) {
    return chunks_.back();
  }
  // A chunk is as wide as the series known when it starts: the rows of a device that prints
  // the same list every line cost only their values.
  Chunk chunk;
  chunk.firstRow = endRow_;
  chunk.width = seriesCount();
  chunk.times.reserve(kChunkRows);
  chunk.values.reserve(static_cast<std::size_t>(kChunkRows * chunk.width));
  // The reserve covers each row the chunk can take, so its capacity stays as counted here and
  // keepWithinBudget subtracts the same amount.
  bytes_ += chunk.times.capacity() * sizeof(double) + chunk.values.capacity() * sizeof(double);
  chunks_.push_back(std::move(chunk));
  keepWithinBudget();
  return chunks_.back();
}

void PlotSamples::keepWithinBudget() {
  // The newest chunk stays even when it alone passes the budget, because addRow is about to write
  // to it.
  while (bytes_ > budget_ && chunks_.size() > 1) {
    const Chunk& oldest = chunks_.front();
    dropped_ += static_cast<std::uint64_t>(oldest.rows());
    bytes_ -= oldest.times.capacity() * sizeof(double) + oldest.values.capacity() * sizeof(double);
    chunks_.pop_front();
  }
}

std::size_t PlotSamples::chunkOf(std::int64_t row) const {
  const auto after =
      std::upper_bound(chunks_.begin(), chunks_.end(), row,
                       [](std::int64_t r, const Chunk& c) { return r < c.firstRow; });
  return after == chunks_.begin() ? 0 : static_cast<std::size_t>(after - chunks_.begin() - 1);
}

double PlotSamples::time(std::int64_t row) const {
  const Chunk& chunk = chunks_[chunkOf(row)];
  return chunk.times[static_cast<std::size_t>(row - chunk.firstRow)];
}

std::optional<double> PlotSamples::value(std::int64_t row, int series) const {
  if (row < firstRow() || row >= endRow_) {
    return std::nullopt;
  }
  const Chunk& chunk = chunks_[chunkOf(row)];
  if (series >= chunk.width) {
    return std::nullopt;
  }
  const double v = chunk.values[static_cast<std::size_t>(row - chunk.firstRow) *
                                    static_cast<std::size_t>(chunk.width) +
                                static_cast<std::size_t>(series)];
  if (isMissing(v)) {
    return std::nullopt;
  }
  return v;
}

std::int64_t PlotSamples::rowAtTime(double seconds) const {
  std::int64_t low = firstRow();
  std::int64_t high = endRow_;
  // Relies on times that never go back, and ends on the first of equal ones: for times 0, 1, 1, 3
  // and seconds 1 it returns row 1.
  while (low < high) {
    const std::int64_t middle = low + (high - low) / 2;
    if (time(middle) < seconds) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return low;
}

void PlotSamples::clear() {
  labels_.clear();
  indexOf_.clear();
  chunks_.clear();
  endRow_ = 0;
  dropped_ = 0;
  bytes_ = 0;
  lastTime_ = 0;
  // Raised, not reset: row numbers start from 0 again, so they alone cannot show that the rows are
  // new.
  ++generation_;
}

}  // namespace quillet
