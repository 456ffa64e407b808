#include "app/window/Application.h"

#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>

#include <cstdio>
#include <optional>

#include <exception>
#include <memory>

#include "app/tool/Badge.h"
#include "app/tool/MessageBox.h"
#include "app/tool/RememberedSettings.h"
#include "app/tool/TerminationSignals.h"
#include "app/window/MainWindow.h"
#include "app/workbench/CommandLine.h"
#include "app/workbench/Sessions.h"
#include "engine/Exception.h"

namespace quillet {

namespace {

// In the default session's file: the session to start in when none is named.
const QString kLastSessionKey = QStringLiteral("Sessions/Last");

}  // namespace

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {
  setApplicationName(QStringLiteral("Quillet"));
  setApplicationVersion(QStringLiteral("1.0"));
  setDesktopFileName(QStringLiteral("quillet"));
  setWindowIcon(applicationIcon());
}

int Application::run(const QString& session) {
  CommandLine line = parseCommandLine(arguments().mid(1));
  line.session = session;
  if (line.answer) {
    std::fputs(line.answer->toLocal8Bit().constData(), line.refused ? stderr : stdout);
    return line.refused ? 2 : 0;
  }
  // The user's own settings file is the session "default" and names the last session used; it
  // outlives every window, which writes to its session's file to the end.
  RememberedSettings defaults;
  Sessions sessions(QFileInfo(defaults.fileName()).absolutePath() + QStringLiteral("/sessions"));
  QString current = line.session.isEmpty()
                        ? defaults.keptText(kLastSessionKey).value_or(kDefaultSession)
                        : line.session;
  if (!sessions.contains(current)) {
    QString problem;
    // A name given that is new makes the session; a last one since deleted is the default.
    if (line.session.isEmpty() || !sessions.create(current, QString(), &problem)) {
      if (!problem.isEmpty()) {
        showError(problem);
      }
      current = kDefaultSession;
    }
  }
  // Asked to end by a signal, the program ends as the Exit button ends it: the port closed.
  const TerminationSignals endRequests;
  for (bool first = true;; first = false) {
    QString next;
    const int code =
        runSession(sessions, defaults, current, first ? line : CommandLine{}, endRequests, next);
    if (next.isEmpty()) {
      return code;
    }
    current = next;
  }
}

int Application::runSession(Sessions& sessions, RememberedSettings& defaults,
                            const QString& session, const CommandLine& line,
                            const TerminationSignals& endRequests, QString& next) {
  defaults.rememberText(kLastSessionKey, session);
  std::optional<RememberedSettings> own;
  if (session != kDefaultSession) {
    own.emplace(sessions.pathOf(session));
  }
  // Freed before the settings, and through the window's own teardown order.
  const auto window = std::make_unique<TFMquillet>();
  window->RememberIn(own ? &*own : &defaults);
  window->UseSessions(&sessions, session);
  if (const QScreen* screen = window->screen()) {
    QRect frame = window->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window->move(frame.topLeft());
  }
  window->show();
  TFMquillet* const exitWith = window.get();
  const QMetaObject::Connection ending =
      connect(&endRequests, &TerminationSignals::requested, exitWith,
              [exitWith] { runGuarded([exitWith] { exitWith->BexitClick(exitWith); }); });
  connect(exitWith, &TFMquillet::sessionChosen, this, [&next](const QString& name) {
    next = name;
    QApplication::exit(0);
  });
  if (!line.port.isEmpty()) {
    // Opened once the window is up, so that a failure's error dialog has it to stand over.
    QTimer::singleShot(0, exitWith, [exitWith, &line] {
      runGuarded([exitWith, &line] {
        exitWith->Eselectcomport->setText(line.port);
        if (line.baud) {
          exitWith->Serial->SetBaudRate(*line.baud);
        }
        exitWith->BOpenClick(exitWith);
      });
    });
  }
  const int code = exec();
  disconnect(ending);
  return code;
}

QString Application::visibleMessage(const std::string& message) {
  QString text = QString::fromStdString(message);
  text.replace(QChar(u'\0'), QChar(0x2400));
  return text;
}

namespace {

void showCurrentException() {
  try {
    throw;
  } catch (const Exception& error) {
    Application::showError(Application::visibleMessage(error.Message));
  } catch (const std::exception& error) {
    Application::showError(QString::fromStdString(error.what()));
  } catch (...) {
    Application::showError(QStringLiteral("An unknown error occurred."));
  }
}

}  // namespace

bool Application::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    showCurrentException();
  }
  return false;
}

void Application::runGuarded(const std::function<void()>& handler) {
  try {
    handler();
  } catch (...) {
    showCurrentException();
  }
}

void Application::showError(const QString& message) {
  showMessageBox(QMessageBox::Critical, message, activeWindow(), QStringLiteral("errorDialog"));
}

}  // namespace quillet
