// The codes of what only a remote port meets, with their texts: the system has no code that
// says as much. They are clear of the system's codes, of the engine's own and of the Windows
// socket codes.
#pragma once

#include <string>
#include <string_view>

namespace quillet::os::remote {

// The server's host name led to no address, or not within the connect limit.
inline constexpr int ErrNameNotResolved = 10120;
// The server left a line setting unanswered: one code for each, in the order of the settings
// of the Com Port option (baud rate, data bits, parity, stop bits, flow control).
inline constexpr int ErrNoAnswerFirst = 10121;
inline constexpr int ErrNoAnswerLast = 10125;
// The port's name carries an option that the port does not know, or a value it cannot take.
inline constexpr int ErrUnknownOption = 10126;
// The server's certificate is not one that the trusted authorities vouch for, or not for the
// name or address the port was opened with.
inline constexpr int ErrCertificateRejected = 10127;
// The secure connection could not be made for another reason (the server speaks no TLS, or
// none that we accept).
inline constexpr int ErrTlsFailed = 10128;
// The port's name has a remote scheme that this system's build cannot open.
inline constexpr int ErrSchemeNotOffered = 10129;

// Keeps the option that the calling thread's failing open did not know, for the text of its
// outcome: an open and that text are taken on one thread, one after the other.
void setUnknownOption(std::string_view option);

// The text of one of the codes above; empty for any other code.
std::string errorText(int code);

}  // namespace quillet::os::remote
