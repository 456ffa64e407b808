/*
 * Gives tests two ways to wait: pumpUntil() handles messages and sleeps a millisecond by turns,
 * while StatusProbe::waitFor() blocks its thread until handler() has counted enough events. The
 * handler runs on whichever thread raises the event, so mutex_ guards the counts and the last
 * sender.
 */
#include "tests/support/component/Pump.h"

#include <QEventLoop>
#include <QTimer>

#include "component/Thread.h"

namespace quillet::test {

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

bool pumpUntil(const std::function<bool()>& done, int limitMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(limitMs);
  while (!done() && Clock::now() < deadline) {
    ProcessMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Asked again, since the condition may have come true in the last round before the deadline.
  return done();
}

void pumpFor(int ms) {
  pumpUntil([] { return false; }, ms);
}

void runEventLoopFor(std::chrono::milliseconds length) {
  QEventLoop loop;
  // Set up before exec(), which blocks; the timer fires from within that loop and ends it.
  QTimer::singleShot(length, &loop, &QEventLoop::quit);
  loop.exec();
}

TStatusEvent StatusProbe::handler() {
  return [this](TBlockSerial* sender, THookSerialReason reason, const std::string&) {
    std::lock_guard lock(mutex_);
    ++counts_[reason];
    lastSender_ = sender;
    seen_.notify_all();
  };
}

int StatusProbe::count(THookSerialReason reason) const {
  std::lock_guard lock(mutex_);
  auto it = counts_.find(reason);
  return it == counts_.end() ? 0 : it->second;
}

bool StatusProbe::waitFor(THookSerialReason reason, int n, int limitMs) const {
  std::unique_lock lock(mutex_);
  // Counts run from the probe's creation, so events seen before this call count too and can
  // satisfy it at once.
  return seen_.wait_for(lock, std::chrono::milliseconds(limitMs), [&] {
    auto it = counts_.find(reason);
    return it != counts_.end() && it->second >= n;
  });
}

TBlockSerial* StatusProbe::lastSender() const {
  std::lock_guard lock(mutex_);
  return lastSender_;
}

}  // namespace quillet::test
