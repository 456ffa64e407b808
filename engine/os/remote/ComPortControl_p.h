// The line of a port served over RFC 2217, as a client drives it through the session
// (ComPortSession_p.h) and the channel that carries it: the server's taking the option, line
// settings that hold only once the server has answered with them, the modem lines it last
// notified, and purges it confirms. DTR, RTS and break are sent without waiting, as the engine
// never examines their outcome and some servers (ser2net on a line without modem control)
// never answer them. The same on every host: each call returns 0 or the host's error code.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>

#include "engine/os/Types.h"
#include "engine/os/remote/Channel_p.h"
#include "engine/os/remote/ComPortSession_p.h"

namespace quillet::os::remote {

// The host's codes for a server that took no option in time (ETIMEDOUT on POSIX) and for one
// that speaks without taking it (EPROTONOSUPPORT); each platform's remote ports define them.
extern const int ErrorNoOptionInTime;
extern const int ErrorOptionNotSpoken;

class ComPortControl {
 public:
  // `session` is the codec of `channel`, guarded by the channel's lock; `answerMs` is how long
  // the server may take to answer, `connectDeadline` by when it must have taken the option.
  ComPortControl(Channel& channel, rfc2217::Session& session, int answerMs,
                 std::chrono::steady_clock::time_point connectDeadline)
      : channel_(channel),
        session_(session),
        answerMs_(answerMs),
        connectDeadline_(connectDeadline) {}

  // Waits for the server to take the Com Port option, then learns the port's settings.
  int negotiate();

  int readState(Dcb& dcb);
  // What the option cannot carry is refused as a setting the server answered otherwise, once
  // the rest is set.
  int applyState(const Dcb& dcb);
  int modemStatus(std::uint32_t& status);
  int lineErrors(std::uint32_t& errors);
  int purge(std::uint8_t value);
  int send(rfc2217::Command command, std::uint8_t value);

 private:
  // Sends the requests and waits for an answer to each: the setting's ErrNoAnswer code when
  // one is missing, the host's invalid argument when one is refused.
  int settle(const std::array<rfc2217::Request, 5>& requests);
  // Why the connection ended.
  int linkEnded();
  // 0 while the connection is up, else why it ended, once the device has read what came before.
  int linkUp() { return channel_.linkError(); }

  Channel& channel_;
  rfc2217::Session& session_;
  Dcb remembered_{};
  // Cleared when the server let a purge go unconfirmed: it is then not waited for again.
  bool purgesConfirmed_ = true;
  int answerMs_;
  std::chrono::steady_clock::time_point connectDeadline_;
};

}  // namespace quillet::os::remote
