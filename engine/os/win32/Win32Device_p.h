// The Windows backend: a port opened through CreateFileW, every call passed on to the system's
// own communications function of the same name.
//
// The event mask is the handle's, as Windows has it (one WaitCommEvent per handle): a thread's
// new mask ends another thread's pending wait with no events, and that thread waits again.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "engine/os/Device_p.h"

namespace quillet::os::win32 {

// Opens a serial device for overlapped I/O, exclusively. A name without a leading `\\` is one
// of the device namespace: `COM12` and `CNCA0` open `\\.\COM12` and `\\.\CNCA0`, so that a
// typed name never reaches a file. What is no communications device is refused.
std::shared_ptr<Device> openDevice(const std::string& name);

// UTF-8 to UTF-16 and back; an invalid sequence gives an empty result.
std::wstring wide(std::string_view text);
std::string narrow(std::wstring_view text);

}  // namespace quillet::os::win32
