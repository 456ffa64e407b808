#include "component/ComPortReadThread.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>

#include "component/Kestrix.h"
#include "component/PortErrors.h"

namespace {

// The longest single wait, and so the longest a stop request goes unnoticed on an idle line.
constexpr int kReadWaitMs = 100;
// How often unread bytes in the port's queue are counted while waiting for more: the queue
// gives no event for bytes on top of bytes already there.
constexpr auto kBacklogLook = std::chrono::milliseconds(20);

}  // namespace

void TComPortReadThread::CallEvent() {
  Owner->RxDataArrived();
}

void TComPortReadThread::Execute() {
  try {
    Backlog stalled;
    while (!MustDie.load() && !FLost) {
      if (!waitForNewData(stalled)) {
        continue;
      }
      const std::uint64_t readBefore = Owner->FBytesRead.load();
      const std::uint64_t readsBefore = Owner->FReads.load();
      const std::uint64_t takesBefore = Owner->FTakes.load();
      const auto began = std::chrono::steady_clock::now();
      // The spacing after a call that read little is slept in the same sleep as the wait for
      // the call: one wake-up a data call. A stop asked for during the call skips it.
      const int spacing = Owner->RxDataSpacing();
      const bool handed = handOver([&] {
        if (spacing > 0) {
          Synchronize([this] { CallEvent(); }, began + std::chrono::milliseconds(spacing),
                      [this, readBefore] {
                        return !MustDie.load() && readLittle(Owner->FBytesRead.load() - readBefore);
                      });
        } else {
          Synchronize([this] { CallEvent(); });
        }
      });
      if (!handed || MustDie.load()) {
        break;
      }
      stalled = leftOver(readsBefore, takesBefore);
    }
  } catch (...) {
    Terminate();
    throw;
  }
  Terminate();
}

// A call that took something may be followed by another at once. One that took nothing (no
// handler, or a partial line held back) is not repeated until more bytes come than it left: its
// read, if it made one, found the port's queue empty, so bytes queued now came after it, and a
// line end among them completes the line.
TComPortReadThread::Backlog TComPortReadThread::leftOver(std::uint64_t readsBefore,
                                                         std::uint64_t takesBefore) const {
  if (Owner->FTakes.load() != takesBefore) {
    return {};
  }
  if (Owner->FReads.load() != readsBefore) {
    return Backlog{0, Owner->FLeftHeld.load()};
  }
  return backlog();
}

TComPortReadThread::Backlog TComPortReadThread::backlog() const {
  TBlockSerial& engine = *Owner->Brindle();
  Backlog now;
  now.held = engine.BufferLength();
  now.queued = static_cast<std::size_t>(std::max(engine.WaitingData(), 0));
  return now;
}

bool TComPortReadThread::waitForNewData(Backlog& stalled) {
  TBlockSerial& engine = *Owner->Brindle();
  if (stalled.empty()) {
    if (engine.CanReadEx(kReadWaitMs)) {
      return true;
    }
    checkDeviceGone();
    return false;
  }
  Backlog now;
  if (stalled.queued == 0) {
    // Only a partial line is held: the port's own wait tells when more bytes come.
    if (engine.CanRead(kReadWaitMs)) {
      return true;
    }
    checkDeviceGone();
    now = backlog();
  } else {
    std::this_thread::sleep_for(kBacklogLook);
    now = backlog();
    if (now.queued > stalled.queued || now.held > stalled.held) {
      return true;
    }
  }
  // What somebody read meanwhile no longer counts as left over.
  stalled.queued = std::min(stalled.queued, now.queued);
  stalled.held = std::min(stalled.held, now.held);
  return false;
}

bool TComPortReadThread::readLittle(std::uint64_t read) {
  return read != 0 && read < TKestrix::kSpacedBelow;
}

void TComPortReadThread::checkDeviceGone() {
  TBlockSerial& engine = *Owner->Brindle();
  const int error = engine.LastError();
  if (!quillet::isDeviceGone(error)) {
    return;
  }
  FLost = true;
  TKestrix* owner = Owner;
  auto notice = [owner, error, reason = engine.LastErrorDesc()] {
    owner->DeviceLost(error, reason);
  };
  while (!Queue(owner, notice) && awaitApplication()) {
  }
}

bool TComPortReadThread::handOver(const std::function<void()>& synchronize) {
  while (true) {
    try {
      synchronize();
      return true;
    } catch (const NoApplicationError&) {
      // The call never ran: it runs in the next application's event loop.
      if (!awaitApplication()) {
        return false;
      }
    }
  }
}

bool TComPortReadThread::awaitApplication() {
  while (!MustDie.load()) {
    if (AwaitApplication(std::chrono::milliseconds(kReadWaitMs))) {
      return true;
    }
  }
  return false;
}
