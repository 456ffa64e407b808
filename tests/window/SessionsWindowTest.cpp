// Sessions through the window and through the program itself: Port > Sessions saves the
// session in use under a new name and chooses it; `quillet --session NAME PORT` starts in the
// session, opens the port at once, and is the session the next start takes.
#include <QDialog>
#include <QFile>
#include <QInputDialog>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/tool/RememberedSettings.h"
#include "app/workbench/Sessions.h"
#include "tests/support/window/WindowFixture.h"

namespace quillet::test {
namespace {

using WindowSessions = WindowTest;

// Answers the sessions dialog: saves the session in use as `name`, then opens it. The steps run
// from the dialog's own loop, so that the answerer is free to answer the name's dialog.
std::function<void(QDialog*)> savingAndOpening(const QString& name) {
  auto started = std::make_shared<bool>(false);
  return [name, started](QDialog* dialog) {
    if (auto* ask = qobject_cast<QInputDialog*>(dialog)) {
      ask->setTextValue(name);
      ask->accept();
      return;
    }
    if (std::exchange(*started, true)) {
      return;
    }
    QTimer::singleShot(0, dialog, [dialog, name] {
      dialog->findChild<QPushButton*>(QStringLiteral("sessionsaveas"))->click();
      auto* list = dialog->findChild<QListWidget*>(QStringLiteral("sessionlist"));
      const auto found = list->findItems(name, Qt::MatchExactly);
      ASSERT_EQ(found.size(), 1);
      list->setCurrentItem(found.front());
      dialog->findChild<QPushButton*>(QStringLiteral("sessionopen"))->click();
    });
  };
}

TEST_F(WindowSessions, SavesTheSessionInUseUnderANameAndChoosesIt) {
  const QTemporaryDir folder;
  RememberedSettings settings(folder.filePath(QStringLiteral("Quillet.conf")));
  settings.rememberPort({"loop://", {}});
  Sessions sessions(folder.filePath(QStringLiteral("sessions")));
  window->RememberIn(&settings);
  window->UseSessions(&sessions, kDefaultSession);
  QString chosen;
  QObject::connect(window.get(), &TFMquillet::sessionChosen,
                   [&](const QString& name) { chosen = name; });
  {
    const DialogAnswerer answerer(savingAndOpening(QStringLiteral("bench")));
    trigger(window->msessions);
  }
  EXPECT_EQ(chosen, QStringLiteral("bench"));
  EXPECT_EQ(sessions.names(), QStringList({"default", "bench"}));
  // The new session holds what the one in use held, and offers its port when it starts.
  RememberedSettings bench(sessions.pathOf(QStringLiteral("bench")));
  ASSERT_TRUE(bench.lastPort());
  EXPECT_EQ(bench.lastPort()->name, "loop://");
  window = std::make_unique<TFMquillet>();
  window->RememberIn(&bench);
  window->UseSessions(&sessions, QStringLiteral("bench"));
  EXPECT_EQ(window->Eselectcomport->text(), QStringLiteral("loop://"));
  EXPECT_EQ(logLines().front(), QStringLiteral("Session bench"));
}

// Runs the program with `arguments` and its settings under `home`; ends it with SIGTERM once
// `started` holds (or after 10 s). Returns the exit code, or -1.
int runProgram(const std::vector<std::string>& arguments, const QString& home,
               const std::function<bool()>& started) {
  const std::string program = QUILLET_PROGRAM;
  std::vector<std::string> environment = {"QT_QPA_PLATFORM=offscreen",
                                          "XDG_CONFIG_HOME=" + home.toStdString(),
                                          "HOME=" + home.toStdString()};
  // Under a sanitizer the program runs with the test's own settings of it: the thread
  // sanitizer's, for one, leave out what Qt's uninstrumented painting threads do among
  // themselves.
  for (const char* name : {"TSAN_OPTIONS", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) {
      environment.push_back(std::string(name) + "=" + value);
    }
  }
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& argument : arguments) {
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& variable : environment) {
    envp.push_back(const_cast<char*>(variable.c_str()));
  }
  envp.push_back(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    alarm(20);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  for (int waited = 0; waited < 1000 && !started(); ++waited) {
    usleep(10000);
  }
  kill(child, SIGTERM);
  int status = 0;
  return waitpid(child, &status, 0) == child && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

QString kept(const QString& file, const char* key) {
  return QSettings(file, QSettings::IniFormat).value(QString::fromLatin1(key)).toString();
}

TEST(ProgramSessions, ASessionFromTheCommandLineOpensItsPortAndIsTakenNextTime) {
  const QTemporaryDir home;
  const QString defaults = home.filePath(QStringLiteral("Quillet/Quillet.conf"));
  const QString lab = home.filePath(QStringLiteral("Quillet/sessions/lab.conf"));
  // The port opened at once is what the session remembers.
  EXPECT_EQ(runProgram({"--session", "lab", "loop://", "--baud", "115200"}, home.path(),
                       [&] { return kept(lab, "LastPort/BaudRate") == QStringLiteral("115200"); }),
            0);
  EXPECT_EQ(kept(lab, "LastPort/Name"), QStringLiteral("loop://"));
  EXPECT_EQ(kept(defaults, "Sessions/Last"), QStringLiteral("lab"));
  EXPECT_EQ(kept(defaults, "LastPort/Name"), QString());
  // Started plainly, the program takes the last session: a port opened goes to its file.
  QFile::remove(lab);
  ASSERT_TRUE(QFile(lab).open(QIODevice::WriteOnly));
  EXPECT_EQ(runProgram({"loop://"}, home.path(),
                       [&] { return kept(lab, "LastPort/Name") == QStringLiteral("loop://"); }),
            0);
  EXPECT_EQ(kept(defaults, "LastPort/Name"), QString());
}

}  // namespace
}  // namespace quillet::test
