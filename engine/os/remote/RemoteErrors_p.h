// The codes of what only a remote port meets, with their texts: the system has no code that
// says as much. They are clear of the system's codes, of the engine's own and of the Windows
// socket codes.
#pragma once

#include <string_view>

namespace quillet::os::remote {

// The server's host name led to no address, or not within the connect limit.
inline constexpr int ErrNameNotResolved = 10120;
// The server left a line setting unanswered: one code for each, in the order of the settings
// of the Com Port option (baud rate, data bits, parity, stop bits, flow control).
inline constexpr int ErrNoAnswerFirst = 10121;
inline constexpr int ErrNoAnswerLast = 10125;

// The text of one of the codes above; empty for any other code.
constexpr std::string_view errorText(int code) {
  constexpr std::string_view NoAnswer[] = {
      "The server did not answer the baud rate setting",
      "The server did not answer the data bits setting",
      "The server did not answer the parity setting",
      "The server did not answer the stop bits setting",
      "The server did not answer the flow control setting",
  };
  if (code == ErrNameNotResolved)
    return "The server's host name could not be resolved";
  if (code >= ErrNoAnswerFirst && code <= ErrNoAnswerLast)
    return NoAnswer[code - ErrNoAnswerFirst];
  return {};
}

}  // namespace quillet::os::remote
