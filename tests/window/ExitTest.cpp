// The three ways out, each in a child process running the program's own loop: exit code 0,
// and whether the port was closed before the end or only by the teardown.
#include <QCoreApplication>
#include <QProcess>

#include "tests/window/ExitChild.h"
#include "tests/window/WindowFixture.h"

namespace window_test {
namespace {

struct Outcome {
  int exitCode = -1;
  QString output;
};

Outcome runChild(const QString& way) {
  QProcess child;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QString::fromLatin1(kExitWayVariable), way);
  environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  child.setProcessEnvironment(environment);
  child.start(QCoreApplication::applicationFilePath(), {});
  if (!child.waitForFinished(20000) || child.exitStatus() != QProcess::NormalExit) {
    child.kill();
    child.waitForFinished();
    return {};
  }
  return {child.exitCode(), QString::fromUtf8(child.readAllStandardOutput())};
}

TEST(WindowExit, EveryWayOutEndsWithCodeZero) {
  struct Case {
    const char* way;
    // The status log's last line when the way is taken, and when the component goes.
    const char* taken;
    const char* teardown;
  };
  const Case cases[] = {
      {"button", "taken: ", "teardown: "},
      {"menu", "taken: ", "teardown: "},
      {"closebox", "taken: ", "teardown: "},
      // Exit closes the port itself; File > Exit and the close box leave it to the teardown.
      {"button:open", "taken: Port loop:// closed", "teardown: Port loop:// closed"},
      {"menu:open", "taken: Port loop:// opened", "teardown: Port loop:// closed"},
      {"closebox:open", "taken: Port loop:// opened", "teardown: Port loop:// closed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.way);
    const Outcome outcome = runChild(QString::fromLatin1(c.way));
    EXPECT_EQ(outcome.exitCode, 0);
    const QStringList lines = outcome.output.split(u'\n', Qt::SkipEmptyParts);
    EXPECT_EQ(lines, QStringList({c.taken, c.teardown})) << outcome.output.toStdString();
  }
}

}  // namespace
}  // namespace window_test
