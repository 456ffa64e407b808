// What a line kept of the settings it was given. A driver may take a device control block and
// keep other settings all the same: a pseudo-terminal keeps eight data bits without parity, a
// UART keeps its old rate when the new one is beyond its clock, a server confirms another value.
// Comparing the block asked for with the block read back tells the caller, in plain words.
#pragma once

#include <string>

#include "engine/os/Types.h"

namespace quillet {

// Each setting that matters to the data on the line (rate, data bits, parity, stop bits,
// software and hardware flow control) that `kept` holds otherwise than `asked`, as
// "<asked> asked, <kept> kept" (for example "230400 baud asked, 115200 kept"), joined with
// "; "; empty when the line kept them all.
std::string settingsNotKept(const os::Dcb& asked, const os::Dcb& kept);

}  // namespace quillet
