// The system calls that the Windows backend makes on a port, gathered in one table. In use the
// table holds kernel32's own functions; the Windows tests point it at a model of a driver that
// follows the documented rules, so that the path a real driver takes runs under test with the
// backend's code unchanged. Calls on the layer's own events are not in it: those are always
// the system's.
#pragma once

#include <windows.h>

namespace quillet::os::win32 {

struct CommApi {
  decltype(&::CreateFileW) CreateFileW;
  decltype(&::CloseHandle) CloseHandle;
  decltype(&::GetFileType) GetFileType;
  decltype(&::SetupComm) SetupComm;
  decltype(&::GetCommState) GetCommState;
  decltype(&::SetCommState) SetCommState;
  decltype(&::GetCommTimeouts) GetCommTimeouts;
  decltype(&::SetCommTimeouts) SetCommTimeouts;
  decltype(&::PurgeComm) PurgeComm;
  decltype(&::FlushFileBuffers) FlushFileBuffers;
  decltype(&::ReadFile) ReadFile;
  decltype(&::WriteFile) WriteFile;
  decltype(&::GetOverlappedResult) GetOverlappedResult;
  decltype(&::CancelIoEx) CancelIoEx;
  decltype(&::CancelSynchronousIo) CancelSynchronousIo;
  decltype(&::ClearCommError) ClearCommError;
  decltype(&::SetCommMask) SetCommMask;
  decltype(&::WaitCommEvent) WaitCommEvent;
  decltype(&::GetCommModemStatus) GetCommModemStatus;
  decltype(&::EscapeCommFunction) EscapeCommFunction;
  decltype(&::SetCommBreak) SetCommBreak;
  decltype(&::ClearCommBreak) ClearCommBreak;
};

// The table in use.
const CommApi& comm();
// kernel32's table, for a replacement that passes on what it does not handle.
const CommApi& systemComm();
// Replaces the table; null puts kernel32's back. Only while no port of the backend is open.
void setComm(const CommApi* api);

}  // namespace quillet::os::win32
