// Sends saved commands: once, repeated every N ms until stopped, or as a sequence of commands
// with waits between them. What runs is shown by `running`; a send that finds nothing to send
// to (the port closed) stops its run, and `stopAll` (Close port) stops every run at once.
//
// The runner reads the list it is given at each step, so a run always sends the command as it
// stands; the panel stops every run before it reorders or removes commands.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/workbench/SavedCommands.h"

namespace quillet {

class CommandRunner : public QObject {
  Q_OBJECT

 public:
  // `send` passes bytes to the port, false when there is none open; `log` tells the status log
  // what went wrong. `commands` must outlive the runner.
  CommandRunner(const std::vector<SavedCommand>* commands,
                std::function<bool(const std::string&)> send,
                std::function<void(const QString&)> log, QObject* parent = nullptr);
  ~CommandRunner() override;

  // What a click does: a command that repeats or a sequence starts (or, running, stops); any
  // other command is sent once.
  void activate(int index);
  void stop(int index);
  void stopAll();
  bool running(int index) const;
  bool anyRunning() const { return !runs_.empty(); }

 signals:
  // A run started or ended.
  void runningChanged();

 private:
  struct Run;
  // Sends command `index` once; false (with a log line) when it could not.
  bool sendOnce(int index);
  void startRepeat(int index);
  void startSequence(int index);
  void nextStep(int index);
  int indexNamed(const QString& name) const;

  const std::vector<SavedCommand>* commands_;
  std::function<bool(const std::string&)> send_;
  std::function<void(const QString&)> log_;
  std::map<int, std::unique_ptr<Run>> runs_;
};

}  // namespace quillet
