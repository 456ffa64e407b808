/*
 * Converts in two passes: the system first counts the units needed, then fills a string of exactly
 * that size.
 */
#include "engine/os/win32/Utf16_p.h"

#include <windows.h>

#include <algorithm>

namespace quillet::os::win32 {

std::wstring wide(std::string_view text) {
  // The system call fails on a length of zero, so empty text returns early.
  if (text.empty())
    return {};
  // An invalid sequence makes this count 0, so the second call has no room to write and the result
  // stays empty.
  int length = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                     static_cast<int>(text.size()), nullptr, 0);
  std::wstring result(static_cast<std::size_t>(std::max(length, 0)), L'\0');
  ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                        result.data(), length);
  return result;
}

std::string narrow(std::wstring_view text) {
  if (text.empty())
    return {};
  // Without the strict flag, an unpaired surrogate becomes U+FFFD, three bytes, rather than
  // emptying the result.
  int length = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                     nullptr, 0, nullptr, nullptr);
  std::string result(static_cast<std::size_t>(std::max(length, 0)), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(),
                        length, nullptr, nullptr);
  return result;
}

}  // namespace quillet::os::win32
