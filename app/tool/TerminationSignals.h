// The signals that ask a program to end (SIGINT from Ctrl+C, SIGTERM from kill or a logout,
// SIGHUP when the terminal goes), turned into a Qt signal on the UI thread, so that the window
// can close its port and end as Exit does instead of dying with the port locked and the line
// raw. A signal handler may do almost nothing; it writes one byte to a pipe that the event loop
// watches. Where the system has no such signals, this watches nothing.
#pragma once

#include <QObject>

#include <memory>

namespace quillet {

class TerminationSignals : public QObject {
  Q_OBJECT

 public:
  // Installs the handlers for as long as the object lives; one object at a time.
  explicit TerminationSignals(QObject* parent = nullptr);
  ~TerminationSignals() override;

 signals:
  // On the UI thread, once for each signal that arrived.
  void requested();

 private:
  struct Private;
  std::unique_ptr<Private> d_;
};

}  // namespace quillet
