// The engine's view of the operating system: the communications calls it is written against.
//
// Every call works on a handle that `createFile` or `createEvent` returned and reports failure
// by its result, leaving the reason in the calling thread's last error (`getLastError`). Error
// codes are the host's own (`errno` values on POSIX) plus the few layer codes below, which no
// host uses. Overlapped transfers behave as on a port opened for overlapped I/O: a transfer that
// cannot finish at once is left pending (result false, last error `ErrorIoPending`) and is
// awaited with `waitForSingleObject` on the port, collected with `getOverlappedResult`, or
// cancelled with `purgeComm`.
//
// The backend is chosen by the name opened: `loop://` is an in-process loopback port, names
// claimed by a registered backend (see engine/os/Device.h) go to it, and every other name is a
// terminal device path (`\\.\COMn` stands for /dev/ttyS{n-1}).
//
// All calls are safe to make from several threads at once on the same handle. A call that
// changes what a pending wait is waiting for (a new event mask, a purge, closing the handle)
// ends that wait at once.
#pragma once

#include <cstdint>
#include <string>

namespace os {

using Handle = std::intptr_t;
inline constexpr Handle InvalidHandle = -1;

// Layer codes, outside the range of host error codes.
inline constexpr int ErrorOperationAborted = 995;  // the transfer was cancelled by a purge
inline constexpr int ErrorIoPending = 997;         // the transfer goes on in the background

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
// piece. `Flags` packs the single-bit settings; the engine names its bits (`dcb_Binary`, ...).
struct Dcb {
  std::uint32_t DCBlength;
  std::uint32_t BaudRate;
  std::uint32_t Flags;
  std::uint16_t wReserved;
  std::uint16_t XonLim;
  std::uint16_t XoffLim;
  std::uint8_t ByteSize;
  std::uint8_t Parity;    // 0 none, 1 odd, 2 even, 3 mark, 4 space
  std::uint8_t StopBits;  // 0 one, 1 one and a half, 2 two
  char XonChar;
  char XoffChar;
  char ErrorChar;
  char EofChar;
  char EvtChar;
  std::uint16_t wReserved1;
};
static_assert(sizeof(Dcb) == 28, "the device control block is 28 bytes");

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

// The record of one overlapped transfer or event wait. Zero it (`Overlapped{}`) before each use
// and keep it alive and unmoved until the operation has completed or been collected. `hEvent`
// is set only for event waits: that event is signalled when the wait completes.
struct Overlapped {
  Handle hEvent = InvalidHandle;
};

// The calling thread's last error.
void setLastError(int code);
int getLastError();

// Opens a port for overlapped reading and writing, exclusively. InvalidHandle on failure.
Handle createFile(const std::string& path);
// A manual-reset event, initially not signalled.
Handle createEvent();
bool closeHandle(Handle handle);

bool setupComm(Handle port, std::uint32_t inQueue, std::uint32_t outQueue);
bool setCommTimeouts(Handle port, const CommTimeouts& timeouts);
bool getCommState(Handle port, Dcb& dcb);
// Fails with the host's invalid-argument error for settings the line cannot carry; the port
// then keeps its previous settings.
bool setCommState(Handle port, const Dcb& dcb);
bool purgeComm(Handle port, std::uint32_t flags);
// Returns once all queued output has been sent. Gives up after `timeoutMs` (the layer's bound,
// so that a peer holding the output off cannot hang the caller) with last error `WaitTimeout`.
bool flushFileBuffers(Handle port, std::uint32_t timeoutMs);

// `count` receives what moved at once; a pending transfer reports its count on collection.
bool readFile(Handle port, void* buffer, std::uint32_t length, std::uint32_t& count,
              Overlapped& overlapped);
bool writeFile(Handle port, const void* buffer, std::uint32_t length, std::uint32_t& count,
               Overlapped& overlapped);
// On a port: waits until its pending transfers have completed. On an event: until signalled.
std::uint32_t waitForSingleObject(Handle handle, std::uint32_t timeoutMs);
bool getOverlappedResult(Handle port, Overlapped& overlapped, std::uint32_t& count, bool wait);

// Error flags raised since the last call (cleared by it) and, when `status` is given, the
// queue counts.
bool clearCommError(Handle port, std::uint32_t& errors, ComStat* status);
bool setCommMask(Handle port, std::uint32_t mask);
// Waits for one of the events of the mask; `overlapped.hEvent` must be an event handle. The
// events that occurred are stored in `mask` when the wait completes; a new event mask ends a
// pending wait with an empty mask.
bool waitCommEvent(Handle port, std::uint32_t& mask, Overlapped& overlapped);
bool getCommModemStatus(Handle port, std::uint32_t& status);
bool escapeCommFunction(Handle port, std::uint32_t function);
bool setCommBreak(Handle port);
bool clearCommBreak(Handle port);

// Clock and scheduling. Sleep(0) yields the processor.
void sleep(std::uint32_t ms);
bool queryPerformanceFrequency(std::int64_t& frequency);
bool queryPerformanceCounter(std::int64_t& counter);
std::uint32_t getTickCount();

// The host's message for an error code; empty when it has none.
std::string formatMessage(int code);
std::uint32_t platformId();

}  // namespace os
