/*
 * Builds the main window, centres it on its screen and runs the event loop. Events pass through
 * notify, which turns an exception from a handler into a call of showError; that dialog runs a
 * nested event loop, so events go on passing through notify while it is open.
 */
#include "app/Application.h"

#include <QMessageBox>
#include <QScreen>

#include <exception>
#include <memory>

#include "app/Badge.h"
#include "app/MainWindow.h"

namespace quillet {

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {
  setApplicationName(QStringLiteral("Quillet"));
  setApplicationVersion(QStringLiteral("1.0"));
  setDesktopFileName(QStringLiteral("quillet"));
  setWindowIcon(applicationIcon());
}

int Application::run() {
  // Freed before the application object, and through the window's own teardown order.
  const auto window = std::make_unique<TFMquillet>();
  if (const QScreen* screen = window->screen()) {
    QRect frame = window->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window->move(frame.topLeft());
  }
  window->show();
  return exec();
}

bool Application::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& error) {
    showError(QString::fromStdString(error.what()));
  } catch (...) {
    showError(QStringLiteral("An unknown error occurred."));
  }
  // Reached only after a throw: the handler gave no result, so the event counts as not handled.
  return false;
}

void Application::showError(const QString& message) {
  QMessageBox box(QMessageBox::Critical, applicationName(), message, QMessageBox::Ok,
                  activeWindow());
  box.setObjectName(QStringLiteral("errorDialog"));
  box.exec();
}

}  // namespace quillet
