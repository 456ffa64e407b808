#include "engine/os/win32/ReadAhead_p.h"

#include <algorithm>
#include <cstring>

namespace quillet::os::win32 {

void ReadAhead::start(HANDLE port) {
  settle(port);
  if (!idle())
    return;
  read_.restart();
  startedMs_ = ::GetTickCount64();
  DWORD moved = 0;
  if (comm().ReadFile(port, buffer_.get(), static_cast<DWORD>(Capacity), &moved, &read_.system)) {
    received(moved);
    if (moved == 0)
      endedEmpty();
    return;
  }
  error_ = ::GetLastError();
  if (error_ == ERROR_IO_PENDING)
    read_.record = &record_;
  else
    failed_ = true;
}

void ReadAhead::settle(HANDLE port) {
  if (!read_.record || running())
    return;
  DWORD moved = 0;
  BOOL done = comm().GetOverlappedResult(port, &read_.system, &moved, FALSE);
  DWORD error = done ? ERROR_SUCCESS : ::GetLastError();
  read_.record = nullptr;
  // A cancelled read may still have moved bytes (Wine's does): they were received, and are kept.
  received(moved);
  // A cancelled read is no fault.
  failed_ = !done && error != ERROR_OPERATION_ABORTED;
  error_ = error;
  if (done && moved == 0)
    endedEmpty();
}

void ReadAhead::endedEmpty() {
  if (::GetTickCount64() - startedMs_ >= FirstByteMs / 2)
    return;
  // Started again as it was, it would only spin.
  failed_ = documented_;
  error_ = 0;
  documented_ = true;
}

void ReadAhead::received(DWORD moved) {
  start_ = 0;
  end_ = std::min<std::size_t>(moved, Capacity);
}

void ReadAhead::stop(HANDLE port) {
  if (running()) {
    comm().CancelIoEx(port, &read_.system);
    // However long the driver takes: until then the buffer is still the driver's.
    ::WaitForSingleObject(read_.done, INFINITE);
  }
  settle(port);
}

std::uint32_t ReadAhead::take(std::uint8_t* bytes, std::uint32_t length) {
  const std::uint32_t count = std::min(length, held());
  if (count > 0)
    std::memcpy(bytes, buffer_.get() + start_, count);
  start_ += count;
  return count;
}

}  // namespace quillet::os::win32
