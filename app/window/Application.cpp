#include "app/window/Application.h"

#include <QMessageBox>
#include <QScreen>

#include <exception>
#include <memory>

#include "app/tool/Badge.h"
#include "app/tool/MessageBox.h"
#include "app/tool/RememberedSettings.h"
#include "app/tool/TerminationSignals.h"
#include "app/window/MainWindow.h"
#include "engine/Exception.h"

namespace quillet {

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {
  setApplicationName(QStringLiteral("Quillet"));
  setApplicationVersion(QStringLiteral("1.0"));
  setDesktopFileName(QStringLiteral("quillet"));
  setWindowIcon(applicationIcon());
}

int Application::run() {
  // The user's own settings file; it outlives the window, which writes to it to the end.
  RememberedSettings remembered;
  // Freed before the application object, and through the window's own teardown order.
  const auto window = std::make_unique<TFMquillet>();
  window->RememberIn(&remembered);
  if (const QScreen* screen = window->screen()) {
    QRect frame = window->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window->move(frame.topLeft());
  }
  window->show();
  // Asked to end by a signal, the program ends as the Exit button ends it: the port closed.
  const TerminationSignals endRequests;
  TFMquillet* const exitWith = window.get();
  connect(&endRequests, &TerminationSignals::requested, exitWith,
          [exitWith] { runGuarded([exitWith] { exitWith->BexitClick(exitWith); }); });
  return exec();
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
