// The wait for received bytes on a driver that cannot wait for events itself.
//
// Wine ends every WaitCommEvent on a pseudo-terminal at once as cancelled, since the modem
// status it looks at first fails there. On such a port the layer waits for bytes by reading
// them: one overlapped read into a buffer of its own, made with read time-outs under which the
// read completes as soon as bytes have come in and carries all that had come
// (`readTimeouts`). One read is then both the wait and the fill, where a wait followed by a
// read would cost two trips to the driver. The bytes are held and go in front of the next
// reads, and count in the input queue until then. The owner guards it with its own lock.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/os/win32/CommApi_p.h"
#include "engine/os/win32/Operation_p.h"

namespace quillet::os::win32 {

class ReadAhead {
 public:
  // How long one read ahead waits for a first byte before it ends empty and is made again.
  static constexpr DWORD FirstByteMs = 10000;

  // The read time-outs (interval, multiplier, constant) that the driver needs while the read
  // runs: return what has come in, or else wait for the first byte. Windows documents the
  // second form below, under which the first returns at once with nothing; Wine's ports wait
  // for the first byte under the first and for a full buffer under the second. So the first
  // is tried first, and a driver that returns at once with nothing under it gets the second.
  const DWORD* readTimeouts() const { return documented_ ? FirstByte : IntervalOnly; }

  ReadAhead() : buffer_(std::make_unique<std::uint8_t[]>(Capacity)) {}

  // Whether `start` would begin a read: none runs or failed, and no bytes are held.
  bool idle() const { return !running() && !failed_ && held() == 0; }
  // Starts the read if the reader is idle; the driver's read time-outs must be
  // `readTimeouts`.
  void start(HANDLE port);
  // Takes in the outcome of a read that has completed.
  void settle(HANDLE port);
  // Ends a read still running; bytes that came in meanwhile are held.
  void stop(HANDLE port);
  // A read that failed (the port hung up, or the driver returned with nothing long before the
  // first-byte time, so that the read cannot wait) is not tried again until `rearm`, so that a
  // wait on such a port sleeps out its time-out instead of spinning.
  void rearm() { failed_ = false; }
  // The system's error for the read that failed; 0 while none did, or when the driver only
  // could not wait.
  DWORD failedWith() const { return failed_ ? error_ : 0; }
  // Drops the held bytes (the input was purged).
  void clear() { start_ = end_ = 0; }

  std::uint32_t held() const { return static_cast<std::uint32_t>(end_ - start_); }
  bool running() const { return read_.inFlight(); }
  HANDLE completion() const { return read_.done; }
  // Hands over up to `length` held bytes; returns how many.
  std::uint32_t take(std::uint8_t* bytes, std::uint32_t length);

 private:
  static constexpr std::size_t Capacity = 64 * 1024;
  static constexpr DWORD IntervalOnly[3] = {MAXDWORD, 0, 0};
  static constexpr DWORD FirstByte[3] = {MAXDWORD, MAXDWORD, FirstByteMs};

  // Holds the `moved` bytes that a read placed in the buffer.
  void received(DWORD moved);
  // Judges a read that ended with nothing of itself: one that waited out the first-byte time
  // is no fault; one that returned at once asks for the documented time-outs, or, under
  // those, could not wait.
  void endedEmpty();

  Operation read_;
  const Overlapped record_{};
  std::unique_ptr<std::uint8_t[]> buffer_;
  // The held bytes, `start_` to `end_` of the buffer.
  std::size_t start_ = 0;
  std::size_t end_ = 0;
  bool failed_ = false;
  DWORD error_ = 0;
  // When the running read started.
  ULONGLONG startedMs_ = 0;
  bool documented_ = false;
};

}  // namespace quillet::os::win32
