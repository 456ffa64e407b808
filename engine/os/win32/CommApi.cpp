/*
 * Keeps one process-wide pointer to the table in use, which starts at kernel32's own.
 */
#include "engine/os/win32/CommApi_p.h"

#include <atomic>

namespace quillet::os::win32 {

namespace {

// Filled by position, so the order must match the members of CommApi: SetCommBreak and
// ClearCommBreak share a type and would swap unnoticed.
const CommApi System{::CreateFileW,         ::CloseHandle,        ::GetFileType,
                     ::SetupComm,           ::GetCommState,       ::SetCommState,
                     ::GetCommTimeouts,     ::SetCommTimeouts,    ::PurgeComm,
                     ::FlushFileBuffers,    ::ReadFile,           ::WriteFile,
                     ::GetOverlappedResult, ::CancelIoEx,         ::CancelSynchronousIo,
                     ::ClearCommError,      ::SetCommMask,        ::WaitCommEvent,
                     ::GetCommModemStatus,  ::EscapeCommFunction, ::SetCommBreak,
                     ::ClearCommBreak};

std::atomic<const CommApi*> current{&System};

}  // namespace

const CommApi& comm() {
  return *current.load(std::memory_order_acquire);
}

const CommApi& systemComm() {
  return System;
}

// The table is not copied and must outlive its use; release pairs with the acquire in comm().
void setComm(const CommApi* api) {
  current.store(api ? api : &System, std::memory_order_release);
}

}  // namespace quillet::os::win32
