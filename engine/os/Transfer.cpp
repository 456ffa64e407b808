/*
 * Keeps a transfer's outcome until collected: `end` leaves `done` alone, so an aborted transfer
 * still reports its partial count.
 */
#include "engine/os/Transfer_p.h"

#include "engine/os/Comm_p.h"

namespace quillet::os {

void Transfer::end(int code) {
  pending = false;
  data = nullptr;
  error = code;
}

bool Transfer::collect(std::uint32_t& count) {
  count = done;
  // Taken before the reset below zeroes it.
  const int code = error;
  *this = Transfer{};
  if (code != 0) {
    setLastError(code);
    return false;
  }
  return true;
}

void Transfer::forgetIfCompleted(const Overlapped* newRecord) {
  if (record == newRecord && !pending)
    *this = Transfer{};
}

}  // namespace quillet::os
