// The engine's view of the operating system: the communications calls it is written against.
//
// Every call works on a handle that `createFile` or `createEvent` returned and reports failure
// by its result, leaving the reason in the calling thread's last error (`getLastError`). Error
// codes are the host's own (`errno` values on POSIX, system error codes on Windows), so that
// each has the host's text; only `ErrorIoPending` and the flush's `WaitTimeout` are the layer's,
// and the engine turns both into outcomes of its own. Overlapped transfers behave as on a port
// opened for overlapped I/O: a transfer that cannot finish at once is left pending (result
// false, last error `ErrorIoPending`) and is awaited with `waitForSingleObject` on the port,
// collected with `getOverlappedResult`, or cancelled with `purgeComm`.
//
// The backend is chosen by the scheme the name opened begins with, in any case, in one registry
// (engine/os/Device_p.h): `loop://` is an in-process loopback port, the host serves schemes of
// its own (ports over TCP on POSIX), and every name that no scheme claims is one of the host's
// ports: on Windows a device name (`COM3`, `\\.\CNCA0`), on POSIX a terminal device path
// (`\\.\COMn` stands for /dev/ttyS{n-1}).
//
// All calls are safe to make from several threads at once on the same handle. Each thread has an
// event mask and an event wait of its own: one thread's new mask or wait never ends another's.
// A call that changes what a pending wait is waiting for (the waiting thread's new event mask,
// a purge, closing the handle) ends that wait at once.
#pragma once

#include <cstdint>
#include <string>

#include "engine/os/Types.h"

namespace quillet::os {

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
// Sets the calling thread's event mask.
bool setCommMask(Handle port, std::uint32_t mask);
// Waits for one of the events of the calling thread's mask; `overlapped.hEvent` must be an event
// handle. The events that occurred are stored in `mask` when the wait completes; the thread's
// new event mask ends its pending wait with an empty mask. Events that already hold complete the
// wait at once: bytes that wait to be read, an output queue that is empty. A port that hung up
// has no events but the input it received before: once that is taken, its wait ends at once,
// and collecting it fails with the port's error.
bool waitCommEvent(Handle port, std::uint32_t& mask, Overlapped& overlapped);
// One event wait of the calling thread for all of `events`, from its mask to its collection,
// made of the calls above: WaitObject0 when they all occurred, WaitTimeout when `timeoutMs` ran
// out (Infinite: no limit) on a port that answers and nothing occurred. Any other end (a failure,
// a close, a port that hung up, other events) is WaitFailed and tells nothing about the queues.
// The thread's event mask is 0 afterwards.
std::uint32_t waitCommEvents(Handle port, std::uint32_t events, std::uint32_t timeoutMs);
// `waitCommEvents` for EvRxChar, which a backend may answer in fewer steps: other threads' masks
// and waits neither end this wait nor are ended by it, and a pending event wait of the calling
// thread ends with no events, as its new mask would end it.
std::uint32_t waitCommInput(Handle port, std::uint32_t timeoutMs);
bool getCommModemStatus(Handle port, std::uint32_t& status);
// The driver's counts of line errors since the port was opened; fails with the driver's code, or
// `ErrorNotSupported`, where it keeps none. The flags of `clearCommError` stay as they were.
bool getLineErrorCounts(Handle port, LineErrorCounts& counts);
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

}  // namespace quillet::os
