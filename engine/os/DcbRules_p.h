// What a device control block asks of a line, whatever the system under it: whether a UART can
// carry its frame, and how its control fields drive the DTR and RTS outputs. Pure functions,
// shared by the backends that carry out a block themselves (terminals, the loopback).
#pragma once

#include <optional>

#include "engine/os/Types.h"

namespace quillet::os::line {

// True when a UART can carry the block: 5 to 8 data bits, a known stop-bit code that fits the
// frame (one and a half only with 5 data bits, two only with 6 to 8), a known parity, a baud
// rate above 0. The Windows driver refuses the others with "invalid argument", and so do we.
bool isValid(const Dcb& dcb);

// What the block's DTR and RTS control fields ask of the two output lines; empty where a field
// leaves its line alone (RTS under handshake, which the driver drives, or an undefined code).
struct LineDrive {
  std::optional<bool> dtr;
  std::optional<bool> rts;
};
LineDrive lineDriveFor(const Dcb& dcb);

}  // namespace quillet::os::line
