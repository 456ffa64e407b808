// UTF-8, the engine's text, to UTF-16, the system's, and back.
#pragma once

#include <string>
#include <string_view>

namespace quillet::os::win32 {

// An invalid sequence gives an empty result.
std::wstring wide(std::string_view text);
std::string narrow(std::wstring_view text);

}  // namespace quillet::os::win32
