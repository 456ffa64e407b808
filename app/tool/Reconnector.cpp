#include "app/tool/Reconnector.h"

#include <QFileInfo>
#include <QTimer>

#include <exception>
#include <utility>

#include "engine/Exception.h"

namespace quillet {

namespace {

QString text(const std::string& bytes) {
  return QString::fromStdString(bytes);
}

}  // namespace

Reconnector::Reconnector(Reopen reopen, Log log, QObject* parent, Present present)
    : QObject(parent),
      reopen_(std::move(reopen)),
      log_(std::move(log)),
      present_(std::move(present)),
      timer_(new QTimer(this)) {
  timer_->setInterval(RetryIntervalMs);
  connect(timer_, &QTimer::timeout, this, &Reconnector::tryAgain);
}

bool Reconnector::devicePresent(const std::string& name) {
  return name.empty() || name.front() != '/' || QFileInfo::exists(text(name));
}

bool Reconnector::waitsFor(const std::string& name) {
  return name.find("://") == std::string::npos;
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
  if (!waitsFor(name)) {
    log_(QStringLiteral("%1 is a network port and is not reopened by itself; open it again when "
                        "its server is back")
             .arg(text(name)));
    return;
  }
  name_ = name;
  failureLogged_ = false;
  log_(QStringLiteral("Waiting for %1 to come back, to reopen it").arg(text(name_)));
  timer_->start();
}

void Reconnector::cancel() {
  timer_->stop();
}

bool Reconnector::waiting() const {
  return timer_->isActive();
}

void Reconnector::tryAgain() {
  if (!present_(name_)) {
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

}  // namespace quillet
