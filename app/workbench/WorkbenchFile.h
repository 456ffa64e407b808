// The text file that holds saved commands and answers, for export, import and the sessions.
//
//   Quillet workbench 1
//   # A line starting with '#' is a comment; blank lines are passed over.
//   command <name> <kind> <ending> <repeat ms> <content>
//   answer <on|off> <match> <pattern> <after ms> <answer kind> <ending> <answer>
//
// Fields are separated by one tab. kind: text, hex or sequence; match: text, regex or hex;
// ending: none, cr, lf or crlf; repeat: 0 (once) or 10 to 86400000. In a name, content, pattern
// or answer a backslash starts an escape: \\ \t \n \r, or \xHH for any byte below 32. The file
// is UTF-8. A file that breaks any of this is refused whole, with the first bad line and why.
#pragma once

#include <QString>

#include <optional>
#include <vector>

#include "app/workbench/SavedCommands.h"

namespace quillet {

struct WorkbenchLists {
  std::vector<SavedCommand> commands;
  std::vector<AnswerRule> answers;

  bool operator==(const WorkbenchLists&) const = default;
};

QString writeWorkbench(const WorkbenchLists& lists);

struct WorkbenchRead {
  std::optional<WorkbenchLists> lists;
  // "Line 4: ..." when refused.
  QString problem;
};
WorkbenchRead readWorkbench(const QString& text);

// A field's text with the escapes above, and back; none for a bad escape.
QString escapeField(const QString& text);
std::optional<QString> unescapeField(const QString& field);

}  // namespace quillet
