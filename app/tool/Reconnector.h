// Opens a lost port again when its device comes back under the same name: a USB adapter pulled
// out and plugged in again, a board that resets its USB link, a socat pair restarted.
//
// Switched on by the user. When the open port's device is lost, it waits for that name: every
// `RetryIntervalMs` a timer looks whether a device path exists again (one stat; a name that is
// no path, such as COM3, is simply tried) and, when it does, asks its owner to open it. Nothing
// runs between the ticks. A network port (a name with "://") is not waited for: a try could
// hold the window for the whole connect time-out, twice a second. The first failed try while the
// device is there is logged with its reason; it keeps trying until a try succeeds, the user
// switches it off, or `cancel`.
#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <string>

class QTimer;

namespace quillet {

class Reconnector : public QObject {
  Q_OBJECT

 public:
  static constexpr int RetryIntervalMs = 500;

  // Opens the port `name` with the settings it had; returns whether it opened. An exception
  // it lets out counts as a failed try, with the exception's message as the reason.
  using Reopen = std::function<bool(const std::string& name)>;
  // Whether the device `name` is there to be opened.
  using Present = std::function<bool(const std::string& name)>;
  // A line for the status log.
  using Log = std::function<void(const QString& line)>;

  Reconnector(Reopen reopen, Log log, QObject* parent = nullptr, Present present = devicePresent);

  // The real test: a path exists (links followed); any other name is taken as present.
  static bool devicePresent(const std::string& name);
  // Whether a lost `name` is waited for: every name but a network port's.
  static bool waitsFor(const std::string& name);

  bool enabled() const { return enabled_; }
  // Off also ends a wait under way.
  void setEnabled(bool on);
  // The device of the open port `name` was lost: wait for it, when switched on.
  void deviceLost(const std::string& name);
  // Stops waiting (the user opened another port, say).
  void cancel();
  bool waiting() const;

 private:
  void tryAgain();

  Reopen reopen_;
  Log log_;
  Present present_;
  QTimer* timer_;
  bool enabled_ = false;
  std::string name_;
  bool failureLogged_ = false;
};

}  // namespace quillet
