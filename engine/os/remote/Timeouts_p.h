// How long a remote port's open and its server's answers may take, the same on every host.
#pragma once

namespace quillet::os::remote {

// How long a connect may take (an RFC 2217 server's taking the option included), and how long
// the server may take to answer a setting before it counts as not answering.
struct Timeouts {
  int connectMs = 5000;
  int answerMs = 2000;
};

// Replaces the time-outs for the ports opened from now on; tests use short ones.
void setTimeouts(const Timeouts& timeouts);
Timeouts timeouts();

}  // namespace quillet::os::remote
