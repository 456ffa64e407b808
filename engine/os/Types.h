// The records and codes that the operating-system layer exchanges with the engine: the handle,
// the layer's own error codes, the flags and results of its calls, and the records of line
// settings, time-outs, queue counts and overlapped transfers.
//
// This header is public: the engine's own public header needs the handle and the device
// control block. The layer's calls (engine/os/Comm_p.h) and its backends (engine/os/Device_p.h)
// are internal; headers whose names end in `_p.h` are the engine's internals, which a program
// that uses the engine as a library never includes.
#pragma once

#include <cerrno>
#include <cstdint>

namespace quillet::os {

using Handle = std::intptr_t;
inline constexpr Handle InvalidHandle = -1;

// A transfer (or a flush) that a purge cancelled. It reaches the engine's caller, so it is the
// host's own code, which has the host's text.
#ifdef _WIN32
inline constexpr int ErrorOperationAborted = 995;  // ERROR_OPERATION_ABORTED
#else
inline constexpr int ErrorOperationAborted = ECANCELED;
#endif
// A port whose driver keeps no count of line errors (a pseudo-terminal answers with its own
// code instead).
#ifdef _WIN32
inline constexpr int ErrorNotSupported = 50;  // ERROR_NOT_SUPPORTED
#else
inline constexpr int ErrorNotSupported = ENOTSUP;
#endif
// What `setCommState` answers when asked to toggle RTS on a driver that has no mode for it: the
// port keeps its settings, and the caller raises RTS around its sends itself. Outside the range
// of host error codes (on Windows the range of a program's own); it never reaches the engine's
// caller.
inline constexpr int ErrorDriverCannotToggle = 0x20000001;
// The layer's code for a transfer that goes on in the background, outside the range of host
// error codes. It never reaches the engine's caller.
inline constexpr int ErrorIoPending = 997;

// Results of `waitForSingleObject`.
inline constexpr std::uint32_t WaitObject0 = 0;
inline constexpr std::uint32_t WaitTimeout = 258;
inline constexpr std::uint32_t WaitFailed = 0xFFFFFFFF;
inline constexpr std::uint32_t Infinite = 0xFFFFFFFF;

// `purgeComm` flags.
inline constexpr std::uint32_t PurgeTxAbort = 0x1;
inline constexpr std::uint32_t PurgeRxAbort = 0x2;
inline constexpr std::uint32_t PurgeTxClear = 0x4;
inline constexpr std::uint32_t PurgeRxClear = 0x8;

// Communication events for `setCommMask` and `waitCommEvent`.
inline constexpr std::uint32_t EvRxChar = 0x1;   // a byte was received
inline constexpr std::uint32_t EvTxEmpty = 0x4;  // the output queue became empty

// Error flags of `clearCommError`.
inline constexpr std::uint32_t CeRxOver = 0x1;
inline constexpr std::uint32_t CeOverrun = 0x2;
inline constexpr std::uint32_t CeRxParity = 0x4;
inline constexpr std::uint32_t CeFrame = 0x8;
inline constexpr std::uint32_t CeTxFull = 0x100;

// Modem status bits of `getCommModemStatus`.
inline constexpr std::uint32_t MsCtsOn = 0x10;
inline constexpr std::uint32_t MsDsrOn = 0x20;
inline constexpr std::uint32_t MsRingOn = 0x40;
inline constexpr std::uint32_t MsRlsdOn = 0x80;

// Line functions of `escapeCommFunction`.
inline constexpr std::uint32_t SetRts = 3;
inline constexpr std::uint32_t ClrRts = 4;
inline constexpr std::uint32_t SetDtr = 5;
inline constexpr std::uint32_t ClrDtr = 6;

// Platform family reported by `platformId`.
inline constexpr std::uint32_t PlatformNt = 2;

// The device control block: the whole set of line settings, exchanged with the driver in one
// piece. `Flags` packs the single-bit settings (the bits of `dcb` below).
struct Dcb {
  std::uint32_t DCBlength;
  std::uint32_t BaudRate;
  std::uint32_t Flags;
  std::uint16_t wReserved;
  std::uint16_t XonLim;
  std::uint16_t XoffLim;
  std::uint8_t ByteSize;
  std::uint8_t Parity;    // one of the parity codes of `dcb`
  std::uint8_t StopBits;  // one of the stop-bit codes of `dcb`
  char XonChar;
  char XoffChar;
  char ErrorChar;
  char EofChar;
  char EvtChar;
  std::uint16_t wReserved1;
};
static_assert(sizeof(Dcb) == 28, "the device control block is 28 bytes");

// The bits of `Dcb::Flags` and the codes of its `Parity` and `StopBits` fields, as the Windows
// driver defines them.
namespace dcb {
inline constexpr std::uint32_t Binary = 0x1;
inline constexpr std::uint32_t ParityCheck = 0x2;
inline constexpr std::uint32_t OutxCtsFlow = 0x4;
inline constexpr std::uint32_t OutxDsrFlow = 0x8;
inline constexpr std::uint32_t DtrControlMask = 0x30;
inline constexpr std::uint32_t DtrControlDisable = 0x0;
inline constexpr std::uint32_t DtrControlEnable = 0x10;
inline constexpr std::uint32_t DtrControlHandshake = 0x20;
inline constexpr std::uint32_t DsrSensitivity = 0x40;
inline constexpr std::uint32_t TxContinueOnXoff = 0x80;
inline constexpr std::uint32_t OutX = 0x100;
inline constexpr std::uint32_t InX = 0x200;
inline constexpr std::uint32_t ErrorChar = 0x400;
inline constexpr std::uint32_t NullStrip = 0x800;
inline constexpr std::uint32_t RtsControlMask = 0x3000;
inline constexpr std::uint32_t RtsControlDisable = 0x0;
inline constexpr std::uint32_t RtsControlEnable = 0x1000;
inline constexpr std::uint32_t RtsControlHandshake = 0x2000;
inline constexpr std::uint32_t RtsControlToggle = 0x3000;
inline constexpr std::uint32_t AbortOnError = 0x4000;
inline constexpr std::uint32_t Reserveds = 0xFFFF8000;

inline constexpr std::uint8_t ParityNone = 0;
inline constexpr std::uint8_t ParityOdd = 1;
inline constexpr std::uint8_t ParityEven = 2;
inline constexpr std::uint8_t ParityMark = 3;
inline constexpr std::uint8_t ParitySpace = 4;

inline constexpr std::uint8_t OneStopBit = 0;
inline constexpr std::uint8_t OneAndHalfStopBits = 1;
inline constexpr std::uint8_t TwoStopBits = 2;
}  // namespace dcb

struct CommTimeouts {
  std::uint32_t ReadIntervalTimeout;
  std::uint32_t ReadTotalTimeoutMultiplier;
  std::uint32_t ReadTotalTimeoutConstant;
  std::uint32_t WriteTotalTimeoutMultiplier;
  std::uint32_t WriteTotalTimeoutConstant;
};

struct ComStat {
  std::uint32_t cbInQue;   // bytes received and not yet read
  std::uint32_t cbOutQue;  // bytes written and not yet sent
};

// How often the driver met each line error since the port was opened. The error flags of
// `clearCommError` say only that an error occurred since the last look; these say how many,
// and a look at them leaves the flags as they were. Each count wraps modulo 2^32.
struct LineErrorCounts {
  std::uint32_t overrun;        // the receiver's own buffer overran: bytes lost in the UART
  std::uint32_t bufferOverrun;  // the driver's input buffer was full: bytes it dropped
  std::uint32_t parity;         // bytes with a wrong parity bit
  std::uint32_t framing;        // bytes without their stop bit
  std::uint32_t breaks;         // breaks received (each arrives as a NUL byte too)

  bool operator==(const LineErrorCounts&) const = default;
};

// The record of one overlapped transfer or event wait. Zero it (`Overlapped{}`) before each use
// and keep it alive and unmoved until the operation has completed or been collected. `hEvent`
// is set only for event waits: that event is signalled when the wait completes.
struct Overlapped {
  Handle hEvent = InvalidHandle;
};

}  // namespace quillet::os
