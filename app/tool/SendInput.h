// What the Send box turns into bytes beyond the text as typed: the line ending that Send adds,
// hex entries such as "41 54 0D", and the lines sent in this run, walked with Up and Down.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <string>

namespace quillet {

enum class LineEnding { None, CR, LF, CRLF };

// The bytes of a line ending: "", "\r", "\n" or "\r\n".
std::string lineEndingBytes(LineEnding ending);

struct HexEntry {
  // The bytes, when the entry is well formed.
  std::optional<std::string> bytes;
  // Otherwise what is wrong with it, for the person who typed it.
  QString problem;
};

// Reads pairs of hex digits, upper or lower case, that blanks may separate ("41 54 0D",
// "4154 0d"). Refuses anything else, naming the first wrong character and its place.
HexEntry parseHexEntry(const QString& text);

// The lines sent in this run, newest last. Up walks back from the line being typed, Down
// forward again to it.
class SendHistory {
 public:
  // Remembers a line sent; a repeat of the newest line is kept once.
  void add(const QString& line);
  // The line before the one shown; `typed` is what the box holds, kept for the way back.
  QString older(const QString& typed);
  QString newer();

 private:
  QStringList lines_;
  // The line shown: an index into `lines_`, or its size for the line being typed.
  qsizetype shown_ = 0;
  QString draft_;
};

}  // namespace quillet
