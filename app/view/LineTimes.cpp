/*
 * Records where each line starts and when, and puts those times back into text on request. `note`
 * must be given the data calls in order, because the two flags carry the end of a line from one
 * call to the next. `starts_` and `times_` are filled and dropped together, so one index serves
 * both.
 */
#include "app/view/LineTimes.h"

#include <QDateTime>

namespace quillet {

namespace {

constexpr char kCR = '\r';
constexpr char kLF = '\n';
constexpr std::int64_t kMsPerMinute = 60 * 1000;
constexpr std::int64_t kMsPerDay = 24 * 60 * kMsPerMinute;

}  // namespace

void LineTimes::note(Pos from, std::string_view bytes, QTime time) {
  if (bytes.empty()) {
    return;
  }
  const auto milliseconds = static_cast<std::uint32_t>(time.msecsSinceStartOfDay());
  std::size_t at = 0;
  while (at < bytes.size()) {
    if (lineEnded_) {
      // One LF is taken as part of the CR's line end, even when it opens the next call; a second
      // LF starts a line. From 100, "ab\r\ncd" gives starts at 100 and 104.
      if (lfMayEnd_ && bytes[at] == kLF) {
        lfMayEnd_ = false;
        ++at;
        continue;
      }
      starts_.push(from + at);
      times_.pushBack(milliseconds);
      lineEnded_ = false;
    }
    const std::size_t cr = bytes.find(kCR, at);
    if (cr == std::string_view::npos) {
      return;
    }
    lineEnded_ = lfMayEnd_ = true;
    at = cr + 1;
  }
}

void LineTimes::dropAll() {
  starts_.clear();
  times_.clear();
  lineEnded_ = true;
  lfMayEnd_ = false;
}

void LineTimes::breakLine() {
  lineEnded_ = true;
  // An LF that comes next belongs to the new line, not to a CR before the break.
  lfMayEnd_ = false;
}

void LineTimes::dropBefore(Pos position) {
  if (position <= droppedBefore_) {
    return;
  }
  droppedBefore_ = position;
  const Pos line = firstFrom(position);
  starts_.dropBefore(line);
  times_.dropBefore(line);
}

Pos LineTimes::firstFrom(Pos position) const {
  if (size() == first()) {
    return size();
  }
  const Pos line = starts_.rowOf(position);
  return starts_[line] < position ? line + 1 : line;
}

QString LineTimes::stamp(Pos index) const {
  return QTime::fromMSecsSinceStartOfDay(static_cast<int>(times_[index]))
      .toString(QStringLiteral("[HH:mm:ss.zzz] "));
}

std::string LineTimes::stamped(Pos from, std::string_view bytes) const {
  return marked(from, bytes, {}, true);
}

std::string LineTimes::marked(Pos from, std::string_view bytes, std::string_view mark,
                              bool stamps) const {
  std::string result;
  result.reserve(bytes.size());
  Pos done = from;
  // A line that starts right at `from` counts, so its mark goes before the first byte, after an
  // empty piece.
  for (Pos line = firstFrom(from); line < size() && start(line) < from + bytes.size(); ++line) {
    result.append(bytes.substr(done - from, start(line) - done));
    result.append(mark);
    if (stamps) {
      result.append(stamp(line).toStdString());
    }
    done = start(line);
  }
  result.append(bytes.substr(done - from));
  return result;
}

QTime LocalClock::now() {
  const std::int64_t utc = QDateTime::currentMSecsSinceEpoch();
  const std::int64_t minute = utc / kMsPerMinute;
  if (minute != minute_) {
    minute_ = minute;
    offsetMs_ = std::int64_t{QDateTime::fromMSecsSinceEpoch(utc).offsetFromUtc()} * 1000;
  }
  // The second remainder brings a negative local time into the day: 500 ms UTC at an offset of -1
  // hour is -3599500, which becomes 82800500, or 23:00:00.500.
  const std::int64_t local = ((utc + offsetMs_) % kMsPerDay + kMsPerDay) % kMsPerDay;
  return QTime::fromMSecsSinceStartOfDay(static_cast<int>(local));
}

}  // namespace quillet
