// Sends automatic answers: each received line is checked against the text and regular
// expression rules in order, and the first that is on and matches sends its answer (after its
// delay); the hex rules look for their bytes in the received stream itself, across line ends,
// in the same way. Each rule counts its matches.
//
// An answer that the port brings back to its own rule (loop://, or a device that echoes) would
// answer itself forever: a rule that answers more than `kMostAnswersPerSecond` times within a
// second is turned off, with a line in the status log.
//
// A regular expression is the user's own: it is bounded so that no line can keep the window
// busy (at most `kRegexMatchLimit` steps of the matcher a line, and lines of at most 4 KiB;
// past the bound the line counts as no match).
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QRegularExpression>
#include <QString>

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "app/workbench/PlotLine.h"
#include "app/workbench/SavedCommands.h"

namespace quillet {

inline constexpr int kMostAnswersPerSecond = 50;
inline constexpr int kRegexMatchLimit = 100000;

// The user's regular expression with the matcher's bound in front of it.
QRegularExpression boundedExpression(const QString& pattern);
// Empty when `pattern` is a valid regular expression, else why it is not.
QString expressionProblem(const QString& pattern);

// Empty when `rule` can be used: a pattern that is no valid expression or hex, an answer of
// bad hex or a sequence, are refused with why.
QString answerProblem(const AnswerRule& rule);

class Answerer : public QObject {
  Q_OBJECT

 public:
  // `send` passes bytes to the port, false when none is open; `log` writes to the status log.
  Answerer(std::function<bool(const std::string&)> send, std::function<void(const QString&)> log,
           QObject* parent = nullptr);

  // The rules, checked in this order; the counts start again.
  void setRules(std::vector<AnswerRule> rules);
  const std::vector<AnswerRule>& rules() const { return rules_; }
  const std::vector<std::uint64_t>& counts() const { return counts_; }
  // What a data call brought.
  void take(const std::string& bytes);
  // Drops the answers waiting for their delay and any line begun (the port closed).
  void reset();

 signals:
  // A rule matched, or was turned off.
  void countsChanged();
  void ruleTurnedOff(int rule);

 private:
  void takeLine(std::string_view line);
  void takeHex(const std::string& bytes);
  bool matches(std::size_t rule, std::string_view line) const;
  void answer(std::size_t rule);
  bool overLoopBound(std::size_t rule);

  std::function<bool(const std::string&)> send_;
  std::function<void(const QString&)> log_;
  std::vector<AnswerRule> rules_;
  std::vector<QRegularExpression> expressions_;
  std::vector<std::string> hexPatterns_;
  std::vector<std::uint64_t> counts_;
  std::vector<std::deque<qint64>> recent_;
  PlotLines lines_;
  std::string hexTail_;
  QElapsedTimer clock_;
  // Answers still waiting for their delay belong to this generation; `reset` starts another.
  std::uint64_t generation_ = 0;
};

}  // namespace quillet
