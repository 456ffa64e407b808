#include "component/ComPortReadThread.h"

#include "component/Kestrix.h"

namespace {

// The longest single wait, and so the longest a stop request goes unnoticed on an idle line.
constexpr int kReadWaitMs = 100;

}  // namespace

void TComPortReadThread::CallEvent() {
  Owner->RxDataArrived();
}

void TComPortReadThread::Execute() {
  try {
    while (!MustDie.load()) {
      if (Owner->Brindle()->CanReadEx(kReadWaitMs)) {
        Synchronize([this] { CallEvent(); });
      }
    }
  } catch (...) {
    Terminate();
    throw;
  }
  Terminate();
}
