// Named sessions: each a set of what Quillet remembers (the last port and its line settings,
// the View and Send menus' choices, the saved commands and answers), kept as a settings file of
// its own, <name>.conf, in a folder beside the user's settings file. The session "default" is
// the user's settings file itself, as earlier versions kept it.
//
// A name is what the user typed, so it is kept to letters, digits, blanks, '-', '_' and '.',
// not starting with '.', at most 64 characters: it can only ever name a file in the folder.
#pragma once

#include <QString>
#include <QStringList>

namespace quillet {

inline const QString kDefaultSession = QStringLiteral("default");

class Sessions {
 public:
  explicit Sessions(QString folder);

  // "default" first, then the others in the order of their names.
  QStringList names() const;
  bool contains(const QString& name) const { return names().contains(name); }
  // The settings file of session `name`; empty for "default", which is the user's own file.
  QString pathOf(const QString& name) const;
  // Empty when `name` can name a new session, else why not.
  static QString nameProblem(const QString& name);
  // A new session `name` holding a copy of the settings file `from` (empty: nothing yet).
  bool create(const QString& name, const QString& from, QString* problem);
  bool remove(const QString& name, QString* problem);

 private:
  QString folder_;
};

}  // namespace quillet
