// Quillet's application object. No exception may cross Qt's event loop, so every exception that
// escapes an event handler (and was not already caught by `runGuarded`) ends here: it is shown in a
// modal error dialog captioned "Quillet" with its message, and the event loop goes on with the
// state the handler left.
#pragma once

#include <QApplication>

#include <functional>

namespace quillet {

struct CommandLine;
class RememberedSettings;
class Sessions;
class TerminationSignals;

class Application : public QApplication {
  Q_OBJECT

 public:
  // Names the application "Quillet" and gives it the RS-232 badge as its icon.
  Application(int& argc, char** argv);

  // The program after the application object: reads the command line (see CommandLine.h) but
  // `session`, which Qt must not see and `main` takes out first; builds the main window in that
  // session or the last used, shows it centred, opens the port
  // given, runs the message loop until the program ends, frees the window; a session chosen in
  // the window starts the window again in it. Returns the exit code.
  int run(const QString& session = QString());

  bool notify(QObject* receiver, QEvent* event) override;

  // The whole message, also past a NUL (a typed port name may hold one): cut there, a
  // dialog or a log would name another, real path. A NUL shows as the symbol for it.
  static QString visibleMessage(const std::string& message);
  // The error dialog: modal, captioned with the application's name, showing `message`.
  static void showError(const QString& message);
  // Runs `handler` and shows the error dialog for any exception it lets out. Handlers of clicks
  // run under it, so that no exception unwinds through Qt's own frames, which were not built to
  // clean up on the way (the event being delivered would leak).
  static void runGuarded(const std::function<void()>& handler);

 private:
  // One window in `session` until the program ends, or until the user chose another (`next`).
  int runSession(Sessions& sessions, RememberedSettings& defaults, const QString& session,
                 const CommandLine& line, const TerminationSignals& endRequests, QString& next);
};

}  // namespace quillet
