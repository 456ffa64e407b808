// Bandwidth pacing: a paced transfer delays the next one in its direction until the bytes it
// moved have had their time at the limit.
#include "engine/BlockSerial.h"
#include "engine/Helpers.h"
#include "engine/os/Comm_p.h"

namespace os = quillet::os;

void TBlockSerial::SetBandwidth(int Value) {
  FMaxSendBandwidth = Value;
  FMaxRecvBandwidth = Value;
}

void TBlockSerial::LimitBandwidth(int Length, int MaxB, std::uint32_t& Next) {
  if (MaxB <= 0)
    return;
  std::uint32_t& interval = pacingInterval(Next);
  std::uint32_t now = GetTick();
  // Taken modulo 2^32, so a deadline beyond the wrap still counts as ahead. A distance longer
  // than the interval that set the deadline means the deadline has passed.
  std::uint32_t wait = Next - now;
  if (wait > 0 && wait <= interval) {
    DoStatus(HR_Wait, std::to_string(wait));
    os::sleep(wait);
  }
  long double earned = static_cast<long double>(Length) / MaxB * 1000;
  interval = static_cast<std::uint32_t>(static_cast<std::int64_t>(earned));
  Next = GetTick() + interval;
}

std::uint32_t& TBlockSerial::pacingInterval(const std::uint32_t& Next) {
  if (&Next == &FNextSend)
    return sendInterval_;
  if (&Next == &FNextRecv)
    return recvInterval_;
  return otherInterval_;
}
