// When each received line began: the wall-clock time of the data call that brought the line's
// first byte, kept once a line. Lines end at CR, as the text view breaks them, and an LF right
// after the CR belongs to that end: a device ending its lines with CR LF gets each line stamped
// when its text comes, not when the LF before it came. A data call costs one look for CR through
// its own bytes, never through what is held, and a line costs about eight bytes: where its first
// byte is, in a `RowStarts`, and its time of day in milliseconds.
#pragma once

#include <QString>
#include <QTime>

#include <cstdint>
#include <string>
#include <string_view>

#include "app/view/ChunkedArray.h"
#include "app/view/RowStarts.h"

namespace quillet {

class LineTimes {
 public:
  explicit LineTimes(const StoreBudget& budget = {}) : starts_(budget), times_(budget) {}

  // Notes the lines that start in `bytes`, one data call's bytes numbered from `from` in the
  // store, as begun at `time`.
  void note(Pos from, std::string_view bytes, QTime time);
  // Forgets every line; the next byte noted starts one, as the views start again empty.
  void dropAll();
  // The next byte noted starts a line, as the first byte of the other side's turn does.
  void breakLine();

  // Forgets the lines that start before `position`, in whole chunks of the index, as the store
  // drops its oldest bytes; the other lines keep their indexes.
  void dropBefore(Pos position);

  // The index of the first line held and one past the last.
  Pos first() const { return starts_.first(); }
  Pos size() const { return starts_.size(); }
  // The first byte of the line `index`: the first after the CR that ended the line before, or
  // after the LF that followed that CR; the very first byte noted, or the first after `dropAll`.
  Pos start(Pos index) const { return starts_[index]; }
  // The index of the first line that starts at or after `position`.
  Pos firstFrom(Pos position) const;
  // "[hh:mm:ss.mmm] ", the time of the line `index` as it is shown before the line: always
  // `kStampLength` characters.
  QString stamp(Pos index) const;
  static constexpr Pos kStampLength = 15;
  // `bytes`, numbered from `from`, with the stamp of each line whose first byte is among them
  // before that byte.
  std::string stamped(Pos from, std::string_view bytes) const;
  // The same with `mark` before each such line, and its stamp after the mark when `stamps`.
  std::string marked(Pos from, std::string_view bytes, std::string_view mark, bool stamps) const;

 private:
  RowStarts starts_;
  ChunkedArray<std::uint32_t> times_;
  // The place before which lines were last dropped: dropping again before it costs nothing.
  Pos droppedBefore_ = 0;
  // A line has ended (or none has begun yet): the next byte starts one, unless it is the LF
  // right after the CR that ended the line.
  bool lineEnded_ = true;
  bool lfMayEnd_ = false;
};

// The time of day as line stamps show it, read cheaply: the system clock shifted by the local
// offset from UTC, which is looked up again only when the minute changes (offsets change on whole
// minutes only). `QTime::currentTime` reads the time zone's file at every call: at a fast
// device's hundred data calls a second, that cost more than taking the data in.
class LocalClock {
 public:
  QTime now();

 private:
  std::int64_t minute_ = -1;
  std::int64_t offsetMs_ = 0;
};

}  // namespace quillet
