/*
 * Turns running error totals into log lines by comparing each poll with the one before. The caller
 * passes totals, not differences, and the first call after a reset reports everything counted so
 * far.
 */
#include "app/tool/LineErrorWatch.h"

#include <cstdint>

namespace quillet {

namespace {

// How much `now` grew beyond `before`; a count that went back (the driver started again) counts
// from zero.
std::uint32_t growth(std::uint32_t before, std::uint32_t now) {
  // From 5 to 8 gives 3; from 5 to 2 gives 2, where plain unsigned subtraction would wrap to a
  // huge number.
  return now >= before ? now - before : now;
}

}  // namespace

QStringList LineErrorWatch::moved(const os::LineErrorCounts& now) {
  QStringList lines;
  const auto tell = [&](std::uint32_t before, std::uint32_t after, const char* text) {
    if (const std::uint32_t more = growth(before, after))
      lines << QString::fromLatin1(text).arg(more == 1 ? QStringLiteral("1 byte")
                                                       : QStringLiteral("%1 bytes").arg(more));
  };
  tell(last_.overrun, now.overrun, "Line error: overrun, %1 lost in the UART");
  tell(last_.bufferOverrun, now.bufferOverrun, "Line error: buffer overrun, %1 lost in the driver");
  tell(last_.parity, now.parity, "Line error: %1 with a wrong parity bit");
  tell(last_.framing, now.framing, "Line error: %1 without a stop bit (framing)");
  if (const std::uint32_t breaks = growth(last_.breaks, now.breaks))
    lines << (breaks == 1 ? QStringLiteral("Break received")
                          : QStringLiteral("Break received, %1 times").arg(breaks));
  // Stored only after every comparison, so the same growth is not told again at the next poll.
  last_ = now;
  return lines;
}

}  // namespace quillet
