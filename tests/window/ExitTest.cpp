// The three ways out, each in a child process running the program's own loop: exit code 0,
// and whether the port was closed before the end or only by the teardown.
#include <QCoreApplication>

#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/window/WindowFixture.h"
#include "tests/window/ExitChild.h"

namespace quillet::test {
namespace {

struct Outcome {
  int exitCode = -1;
  QString output;
};

// The child's environment: ours, with the way out and the headless platform added.
std::vector<std::string> childEnvironment(const QString& way) {
  std::vector<std::string> environment = {std::string(kExitWayVariable) + "=" + way.toStdString(),
                                          "QT_QPA_PLATFORM=offscreen"};
  for (char** variable = environ; *variable != nullptr; ++variable) {
    environment.emplace_back(*variable);
  }
  return environment;
}

// Started with a plain fork and exec rather than QProcess: QProcess starts its child in the
// parent's address space (a vfork), which the thread checker cannot follow; it would then see
// races in threads that this test program starts later, which are not there. Everything the
// child needs is prepared before the fork, which it follows only with calls safe there.
Outcome runChild(const QString& way) {
  const std::string program = QCoreApplication::applicationFilePath().toStdString();
  const std::vector<std::string> environment = childEnvironment(way);
  std::vector<char*> envp;
  for (const std::string& variable : environment) {
    envp.push_back(const_cast<char*>(variable.c_str()));
  }
  envp.push_back(nullptr);
  char* const argv[] = {const_cast<char*>(program.c_str()), nullptr};
  int output[2];
  if (pipe(output) != 0) {
    return {};
  }
  const pid_t child = fork();
  if (child == 0) {
    dup2(output[1], STDOUT_FILENO);
    close(output[0]);
    close(output[1]);
    alarm(20);  // a child that hangs is killed, and the test fails on its missing exit code
    execve(program.c_str(), argv, envp.data());
    _exit(127);
  }
  close(output[1]);
  Outcome outcome;
  char buffer[256];
  for (ssize_t n; (n = read(output[0], buffer, sizeof buffer)) > 0;) {
    outcome.output += QString::fromUtf8(buffer, n);
  }
  close(output[0]);
  int status = 0;
  if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status)) {
    outcome.exitCode = WEXITSTATUS(status);
  }
  return outcome;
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

TEST(WindowExit, EndSignalsCloseThePortAndEndAsExitDoes) {
  for (const char* way : {"SIGINT:open", "SIGTERM:open", "SIGHUP:open", "SIGTERM"}) {
    SCOPED_TRACE(way);
    const bool open = QString::fromLatin1(way).endsWith(":open");
    const Outcome outcome = runChild(QString::fromLatin1(way));
    EXPECT_EQ(outcome.exitCode, 0);
    const QStringList lines = outcome.output.split(u'\n', Qt::SkipEmptyParts);
    const QString closed = open ? "Port loop:// closed" : "";
    EXPECT_EQ(lines, QStringList({"taken: " + QString(open ? "Port loop:// opened" : ""),
                                  "quit: " + closed, "teardown: " + closed}))
        << outcome.output.toStdString();
  }
}

}  // namespace
}  // namespace quillet::test
