#include "app/workbench/WorkbenchFile.h"

#include <QStringList>

#include "app/workbench/Answerer.h"

namespace quillet {

namespace {

const QString kHeader = QStringLiteral("Quillet workbench 1");

int hexDigit(QChar c) {
  return static_cast<int>(QStringLiteral("0123456789abcdef").indexOf(c.toLower()));
}

// Reads one line's fields into `out`; the reason for the user when it cannot.
class LineReader {
 public:
  explicit LineReader(QStringList fields) : fields_(std::move(fields)) {}

  bool count(qsizetype wanted) {
    if (fields_.size() != wanted) {
      problem = QStringLiteral("\"%1\" takes %2 fields separated by tabs, found %3")
                    .arg(fields_.front())
                    .arg(wanted - 1)
                    .arg(fields_.size() - 1);
      return false;
    }
    return true;
  }
  bool text(qsizetype at, QString& out) {
    const std::optional<QString> value = unescapeField(fields_[at]);
    if (!value) {
      return fail(at, QStringLiteral("a backslash starts \\\\, \\t, \\n, \\r or \\xHH"));
    }
    out = *value;
    return true;
  }
  template <typename Enum>
  bool member(qsizetype at, std::optional<Enum> (*named)(const QString&), Enum& out,
              const char* allowed) {
    const std::optional<Enum> value = named(fields_[at]);
    if (!value) {
      return fail(at, QStringLiteral("one of ") + QLatin1String(allowed));
    }
    out = *value;
    return true;
  }
  bool milliseconds(qsizetype at, int lowest, int& out) {
    bool number = false;
    const int value = fields_[at].toInt(&number);
    if (!number || (value != 0 && (value < lowest || value > kLongestWaitMs))) {
      return fail(at, QStringLiteral("0 or %1 to %2 milliseconds").arg(lowest).arg(kLongestWaitMs));
    }
    out = value;
    return true;
  }
  bool flag(qsizetype at, bool& out) {
    if (fields_[at] != QLatin1String("on") && fields_[at] != QLatin1String("off")) {
      return fail(at, QStringLiteral("on or off"));
    }
    out = fields_[at] == QLatin1String("on");
    return true;
  }

  QString problem;

 private:
  bool fail(qsizetype at, const QString& wanted) {
    problem = QStringLiteral("field %1 (\"%2\") must be %3").arg(at + 1).arg(fields_[at], wanted);
    return false;
  }
  QStringList fields_;
};

std::optional<SavedCommand> readCommand(LineReader& line) {
  SavedCommand command;
  if (!line.count(6) || !line.text(1, command.name) ||
      !line.member(2, &kindNamed, command.kind, "text, hex, sequence") ||
      !line.member(3, &endingNamed, command.ending, "none, cr, lf, crlf") ||
      !line.milliseconds(4, kShortestRepeatMs, command.repeatMs) ||
      !line.text(5, command.content)) {
    return std::nullopt;
  }
  const QString problem = commandProblem(command);
  if (!problem.isEmpty()) {
    line.problem = problem;
    return std::nullopt;
  }
  return command;
}

std::optional<AnswerRule> readAnswer(LineReader& line) {
  AnswerRule rule;
  if (!line.count(8) || !line.flag(1, rule.on) ||
      !line.member(2, &matchNamed, rule.match, "text, regex, hex") || !line.text(3, rule.pattern) ||
      !line.milliseconds(4, 1, rule.delayMs) ||
      !line.member(5, &kindNamed, rule.answerKind, "text, hex") ||
      !line.member(6, &endingNamed, rule.ending, "none, cr, lf, crlf") ||
      !line.text(7, rule.answer)) {
    return std::nullopt;
  }
  const QString problem = answerProblem(rule);
  if (!problem.isEmpty()) {
    line.problem = problem;
    return std::nullopt;
  }
  return rule;
}

}  // namespace

QString escapeField(const QString& text) {
  QString out;
  for (const QChar c : text) {
    if (c == u'\\') {
      out += QStringLiteral("\\\\");
    } else if (c == u'\t') {
      out += QStringLiteral("\\t");
    } else if (c == u'\n') {
      out += QStringLiteral("\\n");
    } else if (c == u'\r') {
      out += QStringLiteral("\\r");
    } else if (c.unicode() < 32) {
      out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
    } else {
      out += c;
    }
  }
  return out;
}

std::optional<QString> unescapeField(const QString& field) {
  QString out;
  for (qsizetype i = 0; i < field.size(); ++i) {
    if (field[i] != u'\\') {
      out += field[i];
      continue;
    }
    const QChar next = i + 1 < field.size() ? field[i + 1] : QChar();
    i += 1;
    if (next == u'\\') {
      out += u'\\';
    } else if (next == u't') {
      out += u'\t';
    } else if (next == u'n') {
      out += u'\n';
    } else if (next == u'r') {
      out += u'\r';
    } else if (next == u'x' && i + 2 < field.size() && hexDigit(field[i + 1]) >= 0 &&
               hexDigit(field[i + 2]) >= 0 && hexDigit(field[i + 1]) < 2) {
      out += QChar(hexDigit(field[i + 1]) * 16 + hexDigit(field[i + 2]));
      i += 2;
    } else {
      return std::nullopt;
    }
  }
  return out;
}

QString writeWorkbench(const WorkbenchLists& lists) {
  QStringList lines{kHeader};
  for (const SavedCommand& c : lists.commands) {
    lines << QStringList{QStringLiteral("command"),
                         escapeField(c.name),
                         kindName(c.kind),
                         endingName(c.ending),
                         QString::number(c.repeatMs),
                         escapeField(c.content)}
                 .join(u'\t');
  }
  for (const AnswerRule& r : lists.answers) {
    lines << QStringList{QStringLiteral("answer"),
                         r.on ? QStringLiteral("on") : QStringLiteral("off"),
                         matchName(r.match),
                         escapeField(r.pattern),
                         QString::number(r.delayMs),
                         kindName(r.answerKind),
                         endingName(r.ending),
                         escapeField(r.answer)}
                 .join(u'\t');
  }
  return lines.join(u'\n') + u'\n';
}

WorkbenchRead readWorkbench(const QString& text) {
  const QStringList lines = text.split(u'\n');
  if (lines.front().trimmed() != kHeader) {
    return {std::nullopt,
            QStringLiteral("Line 1: not a Quillet workbench file (it starts \"%1\")").arg(kHeader)};
  }
  WorkbenchLists lists;
  for (qsizetype n = 1; n < lines.size(); ++n) {
    QString line = lines[n];
    if (line.endsWith(u'\r')) {
      line.chop(1);
    }
    if (line.trimmed().isEmpty() || line.startsWith(u'#')) {
      continue;
    }
    LineReader reader(line.split(u'\t'));
    const QString type = line.section(u'\t', 0, 0);
    bool read = false;
    if (type == QLatin1String("command")) {
      const std::optional<SavedCommand> command = readCommand(reader);
      read = command.has_value();
      if (read) {
        lists.commands.push_back(*command);
      }
    } else if (type == QLatin1String("answer")) {
      const std::optional<AnswerRule> rule = readAnswer(reader);
      read = rule.has_value();
      if (read) {
        lists.answers.push_back(*rule);
      }
    } else {
      reader.problem =
          QStringLiteral("a line starts with \"command\" or \"answer\", not \"%1\"").arg(type);
    }
    if (!read) {
      return {std::nullopt, QStringLiteral("Line %1: %2").arg(n + 1).arg(reader.problem)};
    }
  }
  return {std::move(lists), {}};
}

}  // namespace quillet
