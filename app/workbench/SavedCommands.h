// What the commands panel holds: saved commands to send with a click or F1-F12, and answers
// sent by themselves when a received line matches, as plain values the panel, the file format
// and the sessions share.
#pragma once

#include <QString>

#include <optional>
#include <string>
#include <vector>

#include "app/tool/SendInput.h"

namespace quillet {

enum class CommandKind {
  // The text as UTF-8, then its own line ending.
  Text,
  // Pairs of hex digits, as Hex Input reads them.
  Hex,
  // Other commands by name, with waits between them: "reset; wait 500; version".
  Sequence,
};

// The shortest repeat: a faster one would keep the window busy sending.
inline constexpr int kShortestRepeatMs = 10;
inline constexpr int kLongestWaitMs = 24 * 60 * 60 * 1000;

struct SavedCommand {
  QString name;
  CommandKind kind = CommandKind::Text;
  LineEnding ending = LineEnding::None;
  // Sent again every `repeatMs` until stopped; 0 sends once.
  int repeatMs = 0;
  QString content;

  bool operator==(const SavedCommand&) const = default;
};

enum class MatchKind {
  // The line holds this text.
  Text,
  // A regular expression finds a match in the line.
  RegularExpression,
  // The received bytes hold these bytes (in a line or across line ends).
  Hex,
};

struct AnswerRule {
  bool on = true;
  MatchKind match = MatchKind::Text;
  QString pattern;
  // The answer goes out this long after the match.
  int delayMs = 0;
  // Text or Hex: an answer is no sequence.
  CommandKind answerKind = CommandKind::Text;
  LineEnding ending = LineEnding::None;
  QString answer;

  bool operator==(const AnswerRule&) const = default;
};

// The bytes a text or hex command or answer sends, or what is wrong with it.
struct CommandBytes {
  std::optional<std::string> bytes;
  QString problem;
};
CommandBytes commandBytes(CommandKind kind, const QString& content, LineEnding ending);

// One step of a sequence: a command by name, or a wait.
struct SequenceStep {
  QString command;
  int waitMs = 0;

  bool operator==(const SequenceStep&) const = default;
};
struct Sequence {
  std::optional<std::vector<SequenceStep>> steps;
  QString problem;
};
// Reads "name; wait 500; name": steps separated by ';', a wait as "wait" and milliseconds.
Sequence parseSequence(const QString& content);

// Empty when `command` can be sent (or run), else why not: it has no name, a repeat too short,
// bad hex, or a sequence that does not read.
QString commandProblem(const SavedCommand& command);

// The short names the panel and the file use: "text", "hex", "sequence"; "text", "regex",
// "hex"; "none", "cr", "lf", "crlf".
QString kindName(CommandKind kind);
std::optional<CommandKind> kindNamed(const QString& name);
QString matchName(MatchKind kind);
std::optional<MatchKind> matchNamed(const QString& name);
QString endingName(LineEnding ending);
std::optional<LineEnding> endingNamed(const QString& name);

}  // namespace quillet
