#include "app/tool/Reconnector.h"

#include <QFileInfo>
#include <QTimer>

#include <exception>
#include <mutex>
#include <utility>

#include "engine/BlockSerial.h"
#include "engine/Exception.h"

namespace quillet {

namespace {

QString text(const std::string& bytes) {
  return QString::fromStdString(bytes);
}

}  // namespace

// What the worker thread hands back, through its own lock rather than the event loop, so that
// the hand-over is one the thread sanitizer sees.
struct Reconnector::ProbeOutcome {
  std::mutex mutex;
  bool done = false;      // guarded by `mutex`
  bool answered = false;  // guarded by `mutex`
};

Reconnector::Reconnector(Reopen reopen, Log log, QObject* parent, Present present, Probe probe)
    : QObject(parent),
      reopen_(std::move(reopen)),
      log_(std::move(log)),
      present_(std::move(present)),
      probe_(std::move(probe)),
      timer_(new QTimer(this)) {
  timer_->setInterval(kRetryIntervalMs);
  connect(timer_, &QTimer::timeout, this, &Reconnector::tryAgain);
}

Reconnector::~Reconnector() {
  abandonProbe();
}

bool Reconnector::devicePresent(const std::string& name) {
  return name.empty() || name.front() != '/' || QFileInfo::exists(text(name));
}

bool Reconnector::serverAnswers(const std::string& name) {
  TBlockSerial port;
  port.Connect(name);
  const bool answered = port.LastError() == sOK;
  port.CloseSocket();
  return answered;
}

bool Reconnector::isNetworkPort(const std::string& name) {
  return name.find("://") != std::string::npos;
}

void Reconnector::setEnabled(bool on) {
  enabled_ = on;
  if (!on) {
    cancel();
  }
}

void Reconnector::deviceLost(const std::string& name) {
  if (!enabled_ || name.empty()) {
    return;
  }
  abandonProbe();
  name_ = name;
  failureLogged_ = false;
  log_(QStringLiteral("Waiting for %1 to come back, to reopen it").arg(text(name_)));
  timer_->start();
}

void Reconnector::cancel() {
  timer_->stop();
  abandonProbe();
}

bool Reconnector::waiting() const {
  return timer_->isActive();
}

void Reconnector::tryAgain() {
  if (isNetworkPort(name_) ? !serverBack() : !present_(name_)) {
    return;
  }
  QString reason;
  bool opened = false;
  try {
    opened = reopen_(name_);
  } catch (const Exception& error) {
    reason = text(error.Message);
  } catch (const std::exception& error) {
    reason = QString::fromLocal8Bit(error.what());
  }
  if (!waiting()) {
    return;  // cancelled from inside the try: the user took over
  }
  if (opened) {
    timer_->stop();
    log_(QStringLiteral("Reconnected %1 with the same settings").arg(text(name_)));
  } else if (!failureLogged_) {
    failureLogged_ = true;
    // One line of the log: the reason's lines run on, and its last full stop gives way to
    // what follows.
    reason.replace(u'\n', QStringLiteral(": "));
    if (reason.endsWith(u'.')) {
      reason.chop(1);
    }
    log_(QStringLiteral("%1 is back but did not open yet%2; trying again")
             .arg(text(name_), reason.isEmpty() ? QString() : QStringLiteral(": ") + reason));
  }
}

bool Reconnector::serverBack() {
  if (!outcome_) {
    startProbe();
    return false;
  }
  bool done = false;
  bool answered = false;
  {
    std::lock_guard lock(outcome_->mutex);
    done = outcome_->done;
    answered = outcome_->answered;
  }
  if (!done) {
    return false;
  }
  prober_.join();
  outcome_.reset();
  if (!answered) {
    startProbe();
  }
  return answered;
}

void Reconnector::startProbe() {
  outcome_ = std::make_shared<ProbeOutcome>();
  prober_ = std::thread([outcome = outcome_, probe = probe_, name = name_] {
    bool answered = false;
    try {
      answered = probe(name);
    } catch (...) {
      // A probe that throws found no server.
    }
    std::lock_guard lock(outcome->mutex);
    outcome->answered = answered;
    outcome->done = true;
  });
}

void Reconnector::abandonProbe() {
  // The probe holds what it needs itself; the window never waits for its connect to end.
  if (prober_.joinable()) {
    prober_.detach();
  }
  outcome_.reset();
}

}  // namespace quillet
