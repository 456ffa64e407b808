// The command line and the sessions' folder, without the window.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "app/workbench/CommandLine.h"
#include "app/workbench/Sessions.h"

namespace quillet {
namespace {

// Checks how a list of arguments becomes a session, a port and a baud rate, and how named sessions
// are kept as files in a folder. The parser gives either those three values or an answer to show
// instead, with a flag that tells a refusal from help or the version. The sessions test works in a
// temporary folder, and its steps build on each other: names are refused, sessions are created,
// listed, read back and removed, so their order matters.
TEST(CommandLine, ReadsASessionAPortAndItsBaudAndRefusesTheRestWithTheUsage) {
  // A null answer means that the session, port and baud are compared. In the other rows only the
  // start of the answer and the refusal are, so their empty cells say nothing about what was
  // parsed.
  const struct {
    QStringList arguments;
    const char* session;
    const char* port;
    std::optional<TBaudRate> baud;
    const char* answer;
  } cases[] = {
      {{}, "", "", {}, nullptr},
      {{"/dev/ttyUSB0"}, "", "/dev/ttyUSB0", {}, nullptr},
      {{"loop://", "--baud", "115200"}, "", "loop://", br115200, nullptr},
      {{"--baud=921600", "COM3"}, "", "COM3", br921600, nullptr},
      {{"--session", "lab bench", "x"}, "lab bench", "x", {}, nullptr},
      {{"--session=lab"}, "lab", "", {}, nullptr},
      {{"x", "--help"}, "", "", {}, "Usage: quillet"},
      {{"-h"}, "", "", {}, "Usage: quillet"},
      {{"--version"}, "", "", {}, "Quillet 1.0\n"},
      {{"--baud", "115200"}, "", "", {}, "quillet: --baud goes with a PORT"},
      {{"x", "--baud", "1234"}, "", "", {}, "quillet: --baud takes one of the rates 110, 300"},
      {{"x", "--baud"}, "", "", {}, "quillet: --baud takes one"},
      {{"--session"}, "", "", {}, "quillet: --session needs a name"},
      {{"--session="}, "", "", {}, "quillet: --session needs a name"},
      {{"a", "b"}, "", "", {}, "quillet: one port at a time (a, then b)"},
      {{"--verbose"}, "", "", {}, "quillet: unknown option --verbose"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.join(u' ').toStdString());
    const CommandLine line = parseCommandLine(c.arguments);
    if (c.answer != nullptr) {
      ASSERT_TRUE(line.answer);
      EXPECT_TRUE(line.answer->startsWith(QString::fromLatin1(c.answer)))
          << line.answer->toStdString();
      // Only messages that begin with "quillet:" are refusals; the usage and the version are
      // answers that were asked for.
      EXPECT_EQ(line.refused, QString::fromLatin1(c.answer).startsWith("quillet:"));
      continue;
    }
    EXPECT_FALSE(line.answer);
    EXPECT_EQ(line.session, QString::fromLatin1(c.session));
    EXPECT_EQ(line.port, QString::fromLatin1(c.port));
    EXPECT_EQ(line.baud, c.baud);
  }
  // Before Qt has taken its own options, those and the ports are left for later.
  EXPECT_FALSE(parseCommandLine({"-platform", "offscreen", "x"}, true).answer);
  // The early call is lenient only up to a point: "--nope" is refused even then.
  EXPECT_TRUE(parseCommandLine({"-platform", "offscreen", "--nope"}, true).refused);
}

TEST(Sessions, NamesOnlyFilesOfTheFolderAndKeepsDefaultApart) {
  const QTemporaryDir folder;
  // Only the temporary folder exists so far, not "sessions" inside it, and the list must still
  // hold the default.
  Sessions sessions(folder.filePath(QStringLiteral("sessions")));
  EXPECT_EQ(sessions.names(), QStringList{kDefaultSession});
  // The default session is no file of this folder, so its path is empty.
  EXPECT_EQ(sessions.pathOf(kDefaultSession), QString());
  // Refused are an empty name, the default's own, names with a slash or backslash that could point
  // elsewhere, one with a leading dot and one with a control character.
  for (const char* bad : {"", "default", "../up", "a/b", "a\\b", ".hidden", "nul\x01"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(Sessions::nameProblem(QString::fromLatin1(bad)).isEmpty());
  }
  EXPECT_FALSE(Sessions::nameProblem(QString(65, u'a')).isEmpty());
  QString problem;
  // A copy of the session in use, and an empty one.
  const QString from = folder.filePath(QStringLiteral("Quillet.conf"));
  QFile file(from);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("[LastPort]\nName=loop://\n");
  // Closing writes out what QFile still buffers; without it the copy made next could lack the
  // text.
  file.close();
  ASSERT_TRUE(sessions.create(QStringLiteral("Lab 2.b"), from, &problem)) << problem.toStdString();
  ASSERT_TRUE(sessions.create(QStringLiteral("émoi"), QString(), &problem));
  // A name in use is refused, and the problem text says so.
  EXPECT_FALSE(sessions.create(QStringLiteral("Lab 2.b"), from, &problem));
  EXPECT_TRUE(problem.contains(QStringLiteral("already")));
  EXPECT_EQ(sessions.names(), QStringList({"default", "Lab 2.b", "émoi"}));
  QFile copied(sessions.pathOf(QStringLiteral("Lab 2.b")));
  ASSERT_TRUE(copied.open(QIODevice::ReadOnly));
  EXPECT_EQ(copied.readAll(), "[LastPort]\nName=loop://\n");
  EXPECT_FALSE(sessions.remove(kDefaultSession, &problem));
  EXPECT_TRUE(sessions.remove(QStringLiteral("émoi"), &problem));
  EXPECT_EQ(sessions.names(), QStringList({"default", "Lab 2.b"}));
}

}  // namespace
}  // namespace quillet
