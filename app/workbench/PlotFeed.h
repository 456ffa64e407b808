// Takes received bytes into the plot's samples: cuts them into lines, reads each line's numbers
// and keeps one row a line that holds any.
//
// A data call brings every line received since the last one at once, so the lines of one call
// are spread evenly over the time since the call before (no further back than `spreadSeconds`),
// the last at the call's own time: a device that prints at 10 kHz draws a line, not a staircase
// of one step a data call.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/workbench/PlotLine.h"
#include "app/workbench/PlotSamples.h"

namespace quillet {

class PlotFeed {
 public:
  explicit PlotFeed(PlotSamples& samples) : samples_(samples) {}

  struct Taken {
    int rows = 0;
    int newSeries = 0;
    // The store began to drop its oldest rows in this call.
    bool startedDropping = false;
  };
  Taken take(std::string_view bytes, double nowSeconds, double spreadSeconds);
  // Forgets a line begun and the time of the last call, as for a store cleared.
  void reset();

 private:
  PlotSamples& samples_;
  PlotLines lines_;
  std::vector<std::vector<PlotValue>> parsed_;
  double lastCall_ = -1;
};

}  // namespace quillet
