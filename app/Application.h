// Quillet's application object. No exception may cross Qt's event loop, so every exception that
// escapes an event handler ends here: it is shown in a modal error dialog captioned "Quillet"
// with its message, and the event loop goes on with the state the handler left.
#pragma once

#include <QApplication>

namespace quillet {

class Application : public QApplication {
  Q_OBJECT

 public:
  // Names the application "Quillet" and gives it the RS-232 badge as its icon.
  Application(int& argc, char** argv);

  // The program after the application object: builds the main window, shows it centred, runs
  // the message loop until the program ends, frees the window. Returns the exit code.
  int run();

  bool notify(QObject* receiver, QEvent* event) override;

  // The error dialog: modal, captioned with the application's name, showing `message`.
  static void showError(const QString& message);
};

}  // namespace quillet
