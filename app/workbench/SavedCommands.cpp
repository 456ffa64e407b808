/*
 * Turns what the user typed for a command into something that can be sent, or into a sentence
 * saying why not. `commandProblem` checks a whole command by running the same readers that sending
 * needs, `parseSequence` for sequences and `commandBytes` for the rest, and keeps only their
 * problem. Results carry either a value or a problem text. The enum names go both ways through one
 * table per enum, so writing and reading cannot drift apart.
 */
#include "app/workbench/SavedCommands.h"

#include <QStringList>

#include <array>
#include <utility>

namespace quillet {

namespace {

// A value missing from the table gives a null string.
template <typename Enum, std::size_t N>
QString nameIn(const std::array<std::pair<Enum, const char*>, N>& table, Enum value) {
  for (const auto& [member, name] : table) {
    if (member == value) {
      return QString::fromLatin1(name);
    }
  }
  return {};
}

// The match is exact and case-sensitive: "Hex" finds nothing where "hex" does.
template <typename Enum, std::size_t N>
std::optional<Enum> memberIn(const std::array<std::pair<Enum, const char*>, N>& table,
                             const QString& name) {
  for (const auto& [member, text] : table) {
    if (name == QLatin1String(text)) {
      return member;
    }
  }
  return std::nullopt;
}

// Each name appears once in its table, so a name leads back to the member it came from. Once a
// word is changed here, the old one is no longer recognised.
constexpr std::array kKinds{std::pair{CommandKind::Text, "text"},
                            std::pair{CommandKind::Hex, "hex"},
                            std::pair{CommandKind::Sequence, "sequence"}};
constexpr std::array kMatches{std::pair{MatchKind::Text, "text"},
                              std::pair{MatchKind::RegularExpression, "regex"},
                              std::pair{MatchKind::Hex, "hex"}};
constexpr std::array kEndings{std::pair{LineEnding::None, "none"}, std::pair{LineEnding::CR, "cr"},
                              std::pair{LineEnding::LF, "lf"}, std::pair{LineEnding::CRLF, "crlf"}};

}  // namespace

QString kindName(CommandKind kind) {
  return nameIn(kKinds, kind);
}
std::optional<CommandKind> kindNamed(const QString& name) {
  return memberIn(kKinds, name);
}
QString matchName(MatchKind kind) {
  return nameIn(kMatches, kind);
}
std::optional<MatchKind> matchNamed(const QString& name) {
  return memberIn(kMatches, name);
}
QString endingName(LineEnding ending) {
  return nameIn(kEndings, ending);
}
std::optional<LineEnding> endingNamed(const QString& name) {
  return memberIn(kEndings, name);
}

CommandBytes commandBytes(CommandKind kind, const QString& content, LineEnding ending) {
  switch (kind) {
    case CommandKind::Text:
      return {content.toStdString() + lineEndingBytes(ending), {}};
    case CommandKind::Hex: {
      // The line ending plays no part for hex: only the bytes typed are returned.
      HexEntry entry = parseHexEntry(content);
      return {std::move(entry.bytes), entry.problem};
    }
    case CommandKind::Sequence:
      break;
  }
  return {std::nullopt, QStringLiteral("A sequence sends the commands it names, not bytes.")};
}

QString commandProblem(const SavedCommand& command) {
  if (command.name.trimmed().isEmpty()) {
    return QStringLiteral("A command needs a name.");
  }
  // Refuses 1 to 9 and negative values alike; 0 passes as "send once".
  if (command.repeatMs != 0 && command.repeatMs < kShortestRepeatMs) {
    return QStringLiteral("A repeat is at least %1 ms (or 0 to send once).").arg(kShortestRepeatMs);
  }
  if (command.kind == CommandKind::Sequence) {
    // Only the form is checked. Whether the named commands exist is not looked up here.
    return parseSequence(command.content).problem;
  }
  return commandBytes(command.kind, command.content, command.ending).problem;
}

Sequence parseSequence(const QString& content) {
  // "reset; wait 500; version" becomes {reset, 0}, {empty, 500}, {version, 0}. A named step is
  // never empty, so an empty `command` marks a wait.
  std::vector<SequenceStep> steps;
  const QStringList parts = content.split(u';');
  for (qsizetype i = 0; i < parts.size(); ++i) {
    const QString step = parts[i].trimmed();
    // Empty parts are skipped but still counted: in "a;;wait x" the problem names step 3.
    if (step.isEmpty()) {
      continue;
    }
    const QStringList words = step.split(u' ', Qt::SkipEmptyParts);
    // The first word alone decides, so "waiting" is a command name, while a command called "wait"
    // cannot be named in a sequence.
    if (words.front() != QLatin1String("wait")) {
      steps.push_back({step, 0});
      continue;
    }
    bool number = false;
    // `number` stays false unless exactly one word follows "wait", so a bare "wait" and "wait 5 5"
    // fail like "wait x".
    const int ms = words.size() == 2 ? words[1].toInt(&number) : 0;
    if (!number || ms < 0 || ms > kLongestWaitMs) {
      return {std::nullopt,
              QStringLiteral("Step %1 (\"%2\"): a wait is \"wait\" and 0 to %3 milliseconds.")
                  .arg(i + 1)
                  .arg(step)
                  .arg(kLongestWaitMs)};
    }
    steps.push_back({QString(), ms});
  }
  if (steps.empty()) {
    return {std::nullopt, QStringLiteral("A sequence names at least one command.")};
  }
  return {std::move(steps), {}};
}

}  // namespace quillet
