/*
 * Holds both limits process-wide in separate atomics that start at the struct's defaults, so
 * threads may read while another sets.
 */
#include "engine/os/remote/Timeouts_p.h"

#include <atomic>

namespace quillet::os::remote {

namespace {

std::atomic<int> connectMs{Timeouts{}.connectMs};
std::atomic<int> answerMs{Timeouts{}.answerMs};

}  // namespace

void setTimeouts(const Timeouts& timeouts) {
  connectMs = timeouts.connectMs;
  answerMs = timeouts.answerMs;
}

Timeouts timeouts() {
  return Timeouts{connectMs, answerMs};
}

}  // namespace quillet::os::remote
