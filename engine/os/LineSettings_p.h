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

#include <optional>

#include "engine/os/Types.h"

namespace quillet::os::line {

// True when a UART can carry the block: 5 to 8 data bits, a known stop-bit code that fits the
// frame (one and a half only with 5 data bits, two only with 6 to 8), a known parity, a baud
// rate above 0. The Windows driver refuses the others with "invalid argument", and so do we.
bool isValid(const Dcb& dcb);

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

// What the block's DTR and RTS control fields ask of the two output lines; empty where a field
// leaves its line alone (RTS under handshake, which the kernel drives, or an undefined code).
struct LineDrive {
  std::optional<bool> dtr;
  std::optional<bool> rts;
};
LineDrive lineDriveFor(const Dcb& dcb);

}  // namespace quillet::os::line
