// One overlapped operation on a port: the system's record with an event of its own, and the
// caller's record that names it until the caller has collected it.
#pragma once

#include <windows.h>

#include <cstdint>

#include "engine/os/Types.h"

namespace quillet::os::win32 {

struct Operation {
  Operation() : done(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~Operation() { ::CloseHandle(done); }
  Operation(const Operation&) = delete;
  Operation& operator=(const Operation&) = delete;

  bool inFlight() const { return record && !HasOverlappedIoCompleted(&system); }
  void restart() {
    system = OVERLAPPED{};
    // The low bit tells the system to post no completion packet: the layer uses no completion
    // port, and Wine then spares a trip to its server for each operation. The event is still
    // set on completion.
    system.hEvent = reinterpret_cast<HANDLE>(reinterpret_cast<std::uintptr_t>(done) | 1);
    prefix = 0;
  }

  OVERLAPPED system{};
  HANDLE done;
  const Overlapped* record = nullptr;  // null: nothing to collect
  // Bytes the layer put in front of what the system moves (a byte read ahead).
  std::uint32_t prefix = 0;
};

}  // namespace quillet::os::win32
