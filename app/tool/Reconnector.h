// Opens a lost port again when its device comes back under the same name: a USB adapter pulled
// out and plugged in again, a board that resets its USB link, a socat pair restarted, a server
// of a network port that went and came back.
//
// Switched on by the user. When the open port's device is lost, it waits for that name: every
// `kRetryIntervalMs` a timer looks whether a device path exists again (one stat; a name that is
// no path, such as COM3, is simply tried) and, when it does, asks its owner to open it. A network
// port (a name with "://") is looked for by a probe on a worker thread of its own, which opens
// and closes the port with an engine of its own: a server that is slow to answer would hold the
// window for the whole connect time-out. Only once a probe got through is the port opened again.
// Nothing runs between the ticks. The first failed try while the device is there is logged with
// its reason; it keeps trying until a try succeeds, the user switches it off, or `cancel`.
#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <thread>

class QTimer;

namespace quillet {

class Reconnector : public QObject {
  Q_OBJECT

 public:
  static constexpr int kRetryIntervalMs = 500;

  // Opens the port `name` with the settings it had; returns whether it opened. An exception
  // it lets out counts as a failed try, with the exception's message as the reason.
  using Reopen = std::function<bool(const std::string& name)>;
  // Whether the device `name` is there to be opened.
  using Present = std::function<bool(const std::string& name)>;
  // A line for the status log.
  using Log = std::function<void(const QString& line)>;

  // Whether the network port `name` answers; runs on the worker thread, and may take as long
  // as a connect does.
  using Probe = std::function<bool(const std::string& name)>;

  Reconnector(Reopen reopen, Log log, QObject* parent = nullptr, Present present = devicePresent,
              Probe probe = serverAnswers);
  ~Reconnector() override;

  // The real test: a path exists (links followed); any other name is taken as present.
  static bool devicePresent(const std::string& name);
  // The real probe: the port opens, with an engine of the probe's own, and is closed again.
  static bool serverAnswers(const std::string& name);
  // Whether `name` is a network port's, which a probe looks for.
  static bool isNetworkPort(const std::string& name);

  bool enabled() const { return enabled_; }
  // Off also ends a wait under way.
  void setEnabled(bool on);
  // The device of the open port `name` was lost: wait for it, when switched on.
  void deviceLost(const std::string& name);
  // Stops waiting (the user opened another port, say).
  void cancel();
  bool waiting() const;

 private:
  struct ProbeOutcome;

  void tryAgain();
  // Whether the probe of `name_` got through: starts one when none is under way and collects
  // its outcome at a later tick, so that the window never waits for it.
  bool serverBack();
  void startProbe();
  // Leaves a probe under way to end on its own; its outcome is no longer looked at.
  void abandonProbe();

  Reopen reopen_;
  Log log_;
  Present present_;
  Probe probe_;
  std::shared_ptr<ProbeOutcome> outcome_;  // of the probe under way, if any
  std::thread prober_;
  QTimer* timer_;
  bool enabled_ = false;
  std::string name_;
  bool failureLogged_ = false;
};

}  // namespace quillet
