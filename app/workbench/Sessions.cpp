/*
 * Keeps no list of sessions: the folder is read again on each call, and a file counts as a session
 * when its name passes `nameProblem`. `create` and `remove` both go through that listing before
 * they touch a file.
 */
#include "app/workbench/Sessions.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace quillet {

namespace {

const QString kSuffix = QStringLiteral(".conf");
constexpr qsizetype kLongestName = 64;

}  // namespace

Sessions::Sessions(QString folder) : folder_(std::move(folder)) {}

QStringList Sessions::names() const {
  QStringList found;
  for (const QFileInfo& file :
       QDir(folder_).entryInfoList({QStringLiteral("*") + kSuffix}, QDir::Files, QDir::Name)) {
    // Cuts only the last suffix, so "lab.2.conf" is session "lab.2". A "default.conf" is left out,
    // since `nameProblem` refuses that name and the list already starts with it.
    const QString name = file.completeBaseName();
    if (nameProblem(name).isEmpty()) {
      found << name;
    }
  }
  return QStringList{kDefaultSession} + found;
}

QString Sessions::pathOf(const QString& name) const {
  // Joins the name unchecked; `create` and `remove` test it first.
  return name == kDefaultSession ? QString() : folder_ + u'/' + name + kSuffix;
}

QString Sessions::nameProblem(const QString& name) {
  if (name.isEmpty() || name.size() > kLongestName) {
    return QStringLiteral("A session's name has 1 to %1 characters.").arg(kLongestName);
  }
  if (name == kDefaultSession) {
    return QStringLiteral("\"default\" is the session that is always there.");
  }
  // No path separator passes, and the test for a leading '.' below also refuses "..".
  const bool plain = std::all_of(name.begin(), name.end(), [](QChar c) {
    return c.isLetterOrNumber() || c == u' ' || c == u'-' || c == u'_' || c == u'.';
  });
  if (!plain || name.startsWith(u'.')) {
    return QStringLiteral(
        "A session's name holds letters, digits, blanks, '-', '_' and '.', and does not start "
        "with '.'.");
  }
  return {};
}

bool Sessions::create(const QString& name, const QString& from, QString* problem) {
  *problem = nameProblem(name);
  if (problem->isEmpty() && contains(name)) {
    *problem = QStringLiteral("There is a session \"%1\" already.").arg(name);
  }
  if (!problem->isEmpty()) {
    return false;
  }
  // The result is not needed: without a folder, the open or copy below fails and is reported.
  QDir().mkpath(folder_);
  const QString path = pathOf(name);
  // A `from` that is empty or does not exist yet gives an empty file.
  const bool made = from.isEmpty() || !QFileInfo::exists(from)
                        ? QFile(path).open(QIODevice::WriteOnly)
                        : QFile::copy(from, path);
  if (!made) {
    *problem = QStringLiteral("Could not write %1.").arg(path);
  }
  return made;
}

bool Sessions::remove(const QString& name, QString* problem) {
  // "default" is ruled out first, as its path is empty. Which session is in use is not known here;
  // the dialog checks that.
  if (name == kDefaultSession || !contains(name) || !QFile::remove(pathOf(name))) {
    *problem = QStringLiteral("The session \"%1\" could not be removed.").arg(name);
    return false;
  }
  return true;
}

}  // namespace quillet
