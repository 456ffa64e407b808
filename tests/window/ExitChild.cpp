/*
 * Queues one way out of the window, then runs the program's loop, so the way is taken from inside
 * that loop. The log lines printed on the way, at quit and at teardown go to stdout for the parent
 * process to compare.
 */
#include "tests/window/ExitChild.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <signal.h>
#include <unistd.h>

#include <cstdio>

#include "app/window/MainWindow.h"

namespace quillet::test {
namespace {

// An empty log splits into one empty string, so last() is valid and "taken: " is printed.
void printLastLogLine(const char* when, const QPlainTextEdit* log) {
  const QStringList lines = log->toPlainText().split(u'\n');
  std::printf("%s: %s\n", when, lines.last().toStdString().c_str());
  std::fflush(stdout);
}

void takeTheWayOut(const QString& way) {
  TFMquillet* window = FMquillet;
  if (way.endsWith(":open")) {
    window->Eselectcomport->setText(QStringLiteral("loop://"));
    window->BOpen->click();
  }
  QPlainTextEdit* log = window->Mstatus;
  // Connected before the way is taken, so no teardown can come unheard; the log must outlive
  // Serial.
  QObject::connect(window->Serial, &QObject::destroyed,
                   [log] { printLastLogLine("teardown", log); });
  if (way.startsWith("button")) {
    window->Bexit->click();
  } else if (way.startsWith("menu")) {
    window->mexit->trigger();
  } else if (way.startsWith("SIG")) {
    // The loop handles the signal after this way has been taken: show what it left.
    QObject::connect(qApp, &QCoreApplication::aboutToQuit,
                     [log] { printLastLogLine("quit", log); });
    const int signal = way.startsWith("SIGINT")   ? SIGINT
                       : way.startsWith("SIGHUP") ? SIGHUP
                                                  : SIGTERM;
    kill(getpid(), signal);
  } else {
    window->close();
  }
  printLastLogLine("taken", log);
}

}  // namespace

int runExitChild(quillet::Application& app, const QString& way) {
  // The zero timer fires only once run() processes events; a quit requested before the loop starts
  // would have no effect.
  QTimer::singleShot(0, [way] { takeTheWayOut(way); });
  return app.run();
}

}  // namespace quillet::test
