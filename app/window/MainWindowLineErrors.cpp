// The tool's own, beside the window's form: the line errors that the driver counts (a UART that
// overran, a full input buffer, parity and framing errors, breaks), logged as they move. Wiring
// only: what moved, and how it reads, is LineErrorWatch's.
#include "app/window/MainWindow.h"

void TFMquillet::WatchLineErrors() {
  if (!OpenPort) {
    // The next open's counts start at zero, and it may keep them where this one did not.
    lineErrors_.reset();
    lineErrorsKept_ = true;
    return;
  }
  if (!lineErrorsKept_) {
    return;
  }
  quillet::os::LineErrorCounts counts{};
  if (!Serial->LineErrorCounts(counts)) {
    lineErrorsKept_ = false;
    return;
  }
  for (const QString& line : lineErrors_.moved(counts)) {
    LogLine(line);
  }
}
