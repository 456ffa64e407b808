/*
 * Plays saved commands on timers, keeping one Run per active command in `runs_`, keyed by the
 * command's index. `activate` ends a run that exists, or else sends once, starts a repeat or
 * starts a sequence. Repeats and sequences both send through `sendOnce`, whose failure ends the
 * run. A command counts as running while its Run is in the map, so erasing the Run is how it
 * stops.
 */
#include "app/workbench/CommandRunner.h"

namespace quillet {

struct CommandRunner::Run {
  // A run may end inside its own timer's timeout: the timer goes once that call is over. A
  // device under test is owed the wait asked for, not one that a coarse timer cut short.
  Run() : timer(new QTimer) { timer->setTimerType(Qt::PreciseTimer); }
  ~Run() {
    timer->stop();
    timer->deleteLater();
  }
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  QTimer* timer;
  std::vector<SequenceStep> steps;
  std::size_t next = 0;
};

CommandRunner::CommandRunner(const std::vector<SavedCommand>* commands,
                             std::function<bool(const std::string&)> send,
                             std::function<void(const QString&)> log, QObject* parent)
    : QObject(parent), commands_(commands), send_(std::move(send)), log_(std::move(log)) {}

CommandRunner::~CommandRunner() = default;

bool CommandRunner::running(int index) const {
  return runs_.count(index) != 0;
}

void CommandRunner::activate(int index) {
  if (index < 0 || index >= static_cast<int>(commands_->size())) {
    return;
  }
  if (running(index)) {
    stop(index);
    return;
  }
  const SavedCommand& command = (*commands_)[static_cast<std::size_t>(index)];
  if (command.kind == CommandKind::Sequence) {
    startSequence(index);
  } else if (sendOnce(index) && command.repeatMs > 0) {
    // The first send has already gone out, so the timer only brings the later ones.
    startRepeat(index);
  }
}

void CommandRunner::stop(int index) {
  if (runs_.erase(index) != 0) {
    emit runningChanged();
  }
}

void CommandRunner::stopAll() {
  if (!runs_.empty()) {
    runs_.clear();
    emit runningChanged();
  }
}

bool CommandRunner::sendOnce(int index) {
  const SavedCommand& command = (*commands_)[static_cast<std::size_t>(index)];
  const CommandBytes bytes = commandBytes(command.kind, command.content, command.ending);
  if (!bytes.bytes) {
    log_(QStringLiteral("Command \"%1\" not sent: %2").arg(command.name, bytes.problem));
    return false;
  }
  if (!send_(*bytes.bytes)) {
    log_(QStringLiteral("Command \"%1\" not sent: no port is open").arg(command.name));
    return false;
  }
  return true;
}

void CommandRunner::startRepeat(int index) {
  auto run = std::make_unique<Run>();
  // The interval is read once, here, while the content is read again at each send; a new repeat
  // time needs a new run.
  run->timer->setInterval(std::max(kShortestRepeatMs, (*commands_)[std::size_t(index)].repeatMs));
  connect(run->timer, &QTimer::timeout, this, [this, index] {
    if (!sendOnce(index)) {
      stop(index);
    }
  });
  run->timer->start();
  runs_[index] = std::move(run);
  emit runningChanged();
}

void CommandRunner::startSequence(int index) {
  const SavedCommand& command = (*commands_)[static_cast<std::size_t>(index)];
  Sequence sequence = parseSequence(command.content);
  if (!sequence.steps) {
    log_(QStringLiteral("Sequence \"%1\" not run: %2").arg(command.name, sequence.problem));
    return;
  }
  auto run = std::make_unique<Run>();
  // The run keeps its own parsed steps, but the commands they name are looked up when their turn
  // comes.
  run->steps = std::move(*sequence.steps);
  run->timer->setSingleShot(true);
  connect(run->timer, &QTimer::timeout, this, [this, index] { nextStep(index); });
  // Stored before the first step, since nextStep finds the run in `runs_`.
  runs_[index] = std::move(run);
  emit runningChanged();
  nextStep(index);
}

void CommandRunner::nextStep(int index) {
  Run& run = *runs_.at(index);
  // Steps that send go at once, one after another, up to the next wait.
  while (run.next < run.steps.size()) {
    // `next` moves on before the step is carried out, so a timeout resumes after the wait. For A,
    // wait 500, B: the first call sends A and starts the timer with `next` at 2; the timeout sends
    // B and ends the run.
    const SequenceStep& step = run.steps[run.next++];
    if (step.command.isEmpty()) {
      run.timer->start(step.waitMs);
      return;
    }
    // A sequence may not name a sequence, which keeps one from calling itself.
    const int named = indexNamed(step.command);
    const bool sendable =
        named >= 0 && (*commands_)[static_cast<std::size_t>(named)].kind != CommandKind::Sequence;
    if (!sendable) {
      log_(QStringLiteral("Sequence \"%1\" stopped: \"%2\" is no text or hex command")
               .arg((*commands_)[static_cast<std::size_t>(index)].name, step.command));
    }
    if (!sendable || !sendOnce(named)) {
      // This destroys `run`, so nothing may use it afterwards.
      stop(index);
      return;
    }
  }
  stop(index);
}

// When names are doubled, the first in the list wins; no match gives -1.
int CommandRunner::indexNamed(const QString& name) const {
  for (std::size_t i = 0; i < commands_->size(); ++i) {
    if ((*commands_)[i].name == name) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

}  // namespace quillet
