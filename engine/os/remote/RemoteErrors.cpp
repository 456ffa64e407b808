#include "engine/os/remote/RemoteErrors_p.h"

namespace quillet::os::remote {

namespace {

// Defined here, in one object alone: a thread-local in a header is made once in every object
// that takes it in, and some toolchains (MinGW's) then find its initialiser defined twice.
thread_local std::string unknownOption;

}  // namespace

void setUnknownOption(std::string_view option) {
  unknownOption = option;
}

std::string errorText(int code) {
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
    return std::string(NoAnswer[code - ErrNoAnswerFirst]);
  if (code == ErrCertificateRejected)
    return "The server's certificate could not be verified";
  if (code == ErrTlsFailed)
    return "The secure connection to the server could not be made";
  if (code == ErrSchemeNotOffered)
    return "Ports of this kind cannot be opened on this system";
  if (code == ErrUnknownOption)
    return "The port name has an option that the port does not know: " + unknownOption;
  return {};
}

}  // namespace quillet::os::remote
