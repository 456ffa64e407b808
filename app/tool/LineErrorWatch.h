// What moved in a port's counts of line errors, told as lines for the status log: a UART that
// overran, a driver whose input buffer was full, bytes with a wrong parity bit or without their
// stop bit, and breaks received. The window polls the counts beside the modem lines; the engine
// reports each error only as a flag that the next receive clears, which nobody may see.
#pragma once

#include <QStringList>

#include "engine/os/Types.h"

namespace quillet {

class LineErrorWatch {
 public:
  // A new open: its counts start at zero.
  void reset() { last_ = {}; }
  // The lines for each count that grew since the counts before, in the order of the fields.
  QStringList moved(const os::LineErrorCounts& now);

 private:
  os::LineErrorCounts last_{};
};

}  // namespace quillet
