/*
 * Turns each batch of bytes into rows of the store in two passes: the lines are parsed first,
 * because the time given to each row depends on how many there are.
 */
#include "app/workbench/PlotFeed.h"

#include <algorithm>

namespace quillet {

PlotFeed::Taken PlotFeed::take(std::string_view bytes, double nowSeconds, double spreadSeconds) {
  parsed_.clear();
  lines_.take(bytes, [this](std::string_view line) {
    std::vector<PlotValue> values = parsePlotLine(line);
    if (!values.empty()) {
      parsed_.push_back(std::move(values));
    }
  });
  const double since = lastCall_ < 0 ? 0 : nowSeconds - lastCall_;
  const double spread = std::clamp(since, 0.0, spreadSeconds);
  lastCall_ = nowSeconds;
  Taken taken;
  const bool wasDropping = samples_.droppedRows() > 0;
  const auto count = static_cast<double>(parsed_.size());
  for (std::size_t i = 0; i < parsed_.size(); ++i) {
    // Three rows spread over 0.03 s go 0.02, 0.01 and 0 s back, so the first lies after the
    // previous call.
    const double back = spread * (count - 1 - static_cast<double>(i)) / count;
    taken.newSeries += samples_.addRow(nowSeconds - back, parsed_[i]);
    ++taken.rows;
  }
  taken.startedDropping = !wasDropping && samples_.droppedRows() > 0;
  return taken;
}

void PlotFeed::reset() {
  lines_.clear();
  lastCall_ = -1;
}

}  // namespace quillet
