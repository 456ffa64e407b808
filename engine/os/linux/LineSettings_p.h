// The line settings as the kernel holds them (termios2) against the device control block the
// engine exchanges. Pure functions with no I/O, so every mapping can be checked on its own.
//
// termios carries the baud rate, the character frame and the flow control. What it cannot hold
// (the block's length word, the XON/XOFF limits, the error, end-of-file and event characters,
// the reserved words and the flag bits without a termios meaning) the device remembers beside
// it, and `dcbFrom` puts that back, so that reading the settings after writing them gives the
// block that was written.
#pragma once

#include <asm/termbits.h>

#include "engine/os/DcbRules_p.h"
#include "engine/os/Types.h"

namespace quillet::os::line {

// Writes the block's baud rate, frame, flow control and XON/XOFF characters into `settings`,
// leaving the rest of it alone. A standard rate goes in as its speed code, so that other programs
// read the true rate; any other rate goes in as BOTHER.
void applyDcb(const Dcb& dcb, termios2& settings);

// The block for `settings`: what termios holds, completed by the fields of `remembered` that
// termios has no room for.
Dcb dcbFrom(const termios2& settings, const Dcb& remembered);

// Puts a port into raw mode (no line editing, echo, signals, byte translation or software flow
// control; reads return at once), keeping its baud rate, frame and hardware flow control. A
// freshly opened port is binary-clean this way, as the engine expects of any port.
void makeRaw(termios2& settings);

}  // namespace quillet::os::line
