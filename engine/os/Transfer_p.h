// One overlapped read or write as a backend that carries it out itself keeps it (the in-memory
// loopback, the terminal backends): the caller's buffer, how far it got and how it ended. Only
// the bookkeeping; the backend moves the bytes, guards the record with its own lock and wakes
// whoever waits for it.
#pragma once

#include <cstdint>

#include "engine/os/Types.h"

namespace quillet::os {

struct Transfer {
  const Overlapped* record = nullptr;  // null: no transfer
  std::uint8_t* data = nullptr;        // the caller's buffer (only read from for a write)
  std::uint32_t length = 0;
  std::uint32_t done = 0;
  bool pending = false;
  int error = 0;  // of a completed transfer

  // Ends the transfer with `code` (0: success); the caller's buffer is not touched again.
  void end(int code);
  // Hands the count and the outcome of the completed transfer to its collector and frees the
  // record; a failure leaves its code in the caller's last error.
  bool collect(std::uint32_t& count);
  // Records live on their callers' stacks, so a new one may have the address of an old one
  // that completed and was never collected; that old outcome must not answer for the new one.
  void forgetIfCompleted(const Overlapped* newRecord);
};

}  // namespace quillet::os
