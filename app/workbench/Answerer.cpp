/*
 * Turns received bytes into automatic answers. Each data call goes first through a line splitter
 * for the text and regular expression rules, then through a scan of the raw stream for the hex
 * rules. Both paths end in one step that counts the match, applies the loop bound and sends at
 * once or by timer. The vectors kept per rule share one index, so they are rebuilt together
 * whenever the rules are set.
 */
#include "app/workbench/Answerer.h"

#include <QTimer>

#include <algorithm>

namespace quillet {

namespace {

// The matcher's own limits, which a pattern can lower but never raise.
const QString kBound = QStringLiteral("(*LIMIT_MATCH=%1)(*LIMIT_DEPTH=%1)").arg(kRegexMatchLimit);

}  // namespace

// The bound has to stand first: the matcher reads such settings only at the very start of a
// pattern.
QRegularExpression boundedExpression(const QString& pattern) {
  return QRegularExpression(kBound + pattern);
}

QString expressionProblem(const QString& pattern) {
  const QRegularExpression expression(pattern);
  return expression.isValid() ? QString() : expression.errorString();
}

QString answerProblem(const AnswerRule& rule) {
  if (rule.pattern.isEmpty()) {
    return QStringLiteral("A rule needs something to match.");
  }
  if (rule.match == MatchKind::RegularExpression) {
    if (const QString problem = expressionProblem(rule.pattern); !problem.isEmpty()) {
      return QStringLiteral("The regular expression is not valid: ") + problem;
    }
  } else if (rule.match == MatchKind::Hex) {
    if (const HexEntry entry = parseHexEntry(rule.pattern); !entry.bytes) {
      return entry.problem;
    }
  }
  if (rule.answerKind == CommandKind::Sequence) {
    return QStringLiteral("An answer is text or hex.");
  }
  return commandBytes(rule.answerKind, rule.answer, rule.ending).problem;
}

Answerer::Answerer(std::function<bool(const std::string&)> send,
                   std::function<void(const QString&)> log, QObject* parent)
    : QObject(parent), send_(std::move(send)), log_(std::move(log)) {
  // The loop bound reads this clock, so it must run before the first match.
  clock_.start();
}

void Answerer::setRules(std::vector<AnswerRule> rules) {
  rules_ = std::move(rules);
  expressions_.assign(rules_.size(), {});
  hexPatterns_.assign(rules_.size(), {});
  counts_.assign(rules_.size(), 0);
  recent_.assign(rules_.size(), {});
  for (std::size_t i = 0; i < rules_.size(); ++i) {
    if (rules_[i].match == MatchKind::RegularExpression) {
      expressions_[i] = boundedExpression(rules_[i].pattern);
    } else if (rules_[i].match == MatchKind::Hex) {
      // Hex that cannot be read becomes an empty pattern, which `takeHex` skips.
      hexPatterns_[i] = parseHexEntry(rules_[i].pattern).bytes.value_or(std::string());
    }
  }
  // The tail was cut to suit the old rules' longest pattern.
  hexTail_.clear();
}

// Timers already started still fire, but find another generation and send nothing. Rules and
// counts stay.
void Answerer::reset() {
  ++generation_;
  lines_.clear();
  hexTail_.clear();
}

void Answerer::take(const std::string& bytes) {
  if (std::none_of(rules_.begin(), rules_.end(), [](const AnswerRule& r) { return r.on; })) {
    return;
  }
  lines_.take(bytes, [this](std::string_view line) { takeLine(line); });
  takeHex(bytes);
}

bool Answerer::matches(std::size_t rule, std::string_view line) const {
  const AnswerRule& r = rules_[rule];
  if (r.match == MatchKind::Text) {
    const QByteArray wanted = r.pattern.toUtf8();
    // An empty text would be found in every line, so it counts as no match.
    return !wanted.isEmpty() &&
           line.find(std::string_view(wanted.data(), std::size_t(wanted.size()))) !=
               std::string_view::npos;
  }
  return expressions_[rule].isValid() &&
         expressions_[rule]
             .match(QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size())))
             .hasMatch();
}

void Answerer::takeLine(std::string_view line) {
  for (std::size_t rule = 0; rule < rules_.size(); ++rule) {
    if (rules_[rule].on && rules_[rule].match != MatchKind::Hex && matches(rule, line)) {
      answer(rule);
      return;
    }
  }
}

void Answerer::takeHex(const std::string& bytes) {
  std::size_t longest = 0;
  for (std::size_t rule = 0; rule < rules_.size(); ++rule) {
    if (rules_[rule].on && rules_[rule].match == MatchKind::Hex) {
      longest = std::max(longest, hexPatterns_[rule].size());
    }
  }
  if (longest == 0) {
    return;
  }
  // The kept tail lets a pattern split over two calls match: for AA BB CC, a call ending in AA BB
  // leaves both bytes here, and CC completes them.
  const std::string stream = hexTail_ + bytes;
  // Where the next match may start: past the last one, so that no bytes answer twice.
  std::size_t from = 0;
  for (std::size_t at = 0; at < stream.size(); ++at) {
    for (std::size_t rule = 0; rule < rules_.size(); ++rule) {
      const std::string& wanted = hexPatterns_[rule];
      if (rules_[rule].on && rules_[rule].match == MatchKind::Hex && !wanted.empty() &&
          stream.compare(at, wanted.size(), wanted) == 0) {
        answer(rule);
        // The loop's own step adds the last one: three bytes found at 4 set `at` to 6, and the
        // scan goes on at 7.
        at += wanted.size() - 1;
        from = at + 1;
        break;
      }
    }
  }
  // Keeps one byte less than the longest pattern, and nothing already answered: with a longest of
  // 4 and 10 unmatched bytes, the last 3 stay. The inner `min` keeps a short stream from wrapping
  // below zero.
  const std::size_t keep = std::max(from, stream.size() - std::min(stream.size(), longest - 1));
  hexTail_ = stream.substr(keep);
}

bool Answerer::overLoopBound(std::size_t rule) {
  auto& recent = recent_[rule];
  const qint64 now = clock_.elapsed();
  recent.push_back(now);
  // A match leaves the window once it is 1000 ms old; the present one is counted too.
  while (!recent.empty() && now - recent.front() >= 1000) {
    recent.pop_front();
  }
  return recent.size() > static_cast<std::size_t>(kMostAnswersPerSecond);
}

void Answerer::answer(std::size_t rule) {
  ++counts_[rule];
  emit countsChanged();
  // The match that passes the bound is counted but not answered: 50 within a second are let
  // through, the 51st turns the rule off.
  if (overLoopBound(rule)) {
    rules_[rule].on = false;
    log_(QStringLiteral("Answers: rule %1 (\"%2\") answered more than %3 times within a second "
                        "and was turned off; its answer may match itself (a loop)")
             .arg(rule + 1)
             .arg(rules_[rule].pattern)
             .arg(kMostAnswersPerSecond));
    emit ruleTurnedOff(static_cast<int>(rule));
    return;
  }
  const AnswerRule& r = rules_[rule];
  const CommandBytes bytes = commandBytes(r.answerKind, r.answer, r.ending);
  if (!bytes.bytes) {
    return;
  }
  // Holds its own copy of the bytes, since the rules may be replaced before a delayed answer is
  // due.
  const auto sendIt = [this, out = *bytes.bytes, rule] {
    if (!send_(out)) {
      log_(QStringLiteral("Answers: rule %1 matched, but no port is open").arg(rule + 1));
    }
  };
  if (r.delayMs <= 0) {
    sendIt();
    return;
  }
  QTimer::singleShot(r.delayMs, Qt::PreciseTimer, this, [this, sendIt, generation = generation_] {
    if (generation == generation_) {
      sendIt();
    }
  });
}

}  // namespace quillet
