// Bandwidth pacing: a paced transfer delays the next one in its direction until the bytes it
// moved have had their time at the limit.
#include <algorithm>
#include <limits>

#include "engine/BlockSerial.h"
#include "engine/BlockSerial_p.h"
#include "engine/Helpers.h"
#include "engine/os/Comm_p.h"

namespace os = quillet::os;

namespace {

// The whole milliseconds that `Length` bytes take at `MaxB` bytes per second, together with
// what the transfers before left over; the new remainder stays in `carry`. Counted exactly in
// integers: a byte at 1000 bytes per second earns 1 ms, never 0.999.
std::uint32_t earnInterval(std::int64_t& carry, int Length, int MaxB) {
  std::int64_t earned = std::int64_t{std::max(Length, 0)} * 1000 + carry;
  carry = earned % MaxB;
  return static_cast<std::uint32_t>(
      std::min<std::int64_t>(earned / MaxB, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace

void TBlockSerial::SetBandwidth(int Value) {
  FMaxSendBandwidth = Value;
  FMaxRecvBandwidth = Value;
}

void TBlockSerial::LimitBandwidth(int Length, int MaxB, std::uint32_t& Next, Direction Paced) {
  if (MaxB <= 0)
    return;
  Private::Pacing& pacing = d_->pacingOf(Paced);
  std::uint32_t now = GetTick();
  if (const std::uint32_t wait = Next - now;
      wait > 0 && Private::isAhead(Next, now, pacing, Paced)) {
    DoStatus(HR_Wait, std::to_string(wait));
    os::sleep(wait);
  }
  // A remainder counted at another limit means nothing at this one.
  if (pacing.carryRate != MaxB)
    pacing = Private::Pacing{pacing.interval, 0, MaxB};
  pacing.interval = earnInterval(pacing.carry, Length, MaxB);
  Next = GetTick() + pacing.interval;
}

// The engine's own deadline is taken modulo 2^32, so one beyond the wrap still counts as ahead;
// a distance longer than the interval that set it means it has passed. A caller's own deadline
// was earned by nothing the engine knows of: it is ahead when it is greater than now, as
// specified, unless it lies more than half the tick's range ahead, which only a deadline that
// the wrap left behind does.
bool TBlockSerial::Private::isAhead(std::uint32_t Next, std::uint32_t Now, const Pacing& Paced,
                                    Direction Of) {
  const std::uint32_t distance = Next - Now;
  if (Of != Direction::Other)
    return distance <= Paced.interval;
  return Next > Now && distance < (std::uint32_t{1} << 31);
}

TBlockSerial::Private::Pacing& TBlockSerial::Private::pacingOf(Direction Paced) {
  switch (Paced) {
    case Direction::Send:
      return sendPacing;
    case Direction::Receive:
      return recvPacing;
    default:
      return otherPacing;
  }
}
