/*
 * Aborts a closing port's unfinished transfers and event waits; a completed transfer keeps its
 * outcome.
 */
#include "engine/os/OpenState_p.h"

namespace quillet::os {

void endPending(Transfer& read, Transfer& write, EventWaits& eventWaits) {
  if (read.pending)
    read.end(ErrorOperationAborted);
  if (write.pending)
    write.end(ErrorOperationAborted);
  eventWaits.completeAll(0);
}

}  // namespace quillet::os
