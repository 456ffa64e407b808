/*
 * Turns SIGINT, SIGTERM and SIGHUP into the Qt signal `requested`, emitted from the event loop.
 * Little may be done inside a signal handler, so it only writes a byte to a pipe, whose read end a
 * notifier watches. The handler finds the pipe through `writeEnd`, which is therefore set before
 * the handlers go in and cleared after the previous ones are back.
 */
#include "app/tool/TerminationSignals.h"

#if defined(Q_OS_UNIX)

#include <QSocketNotifier>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace quillet {

namespace {

constexpr std::array<int, 3> kSignals = {SIGINT, SIGTERM, SIGHUP};
// The pipe's write end, for the handler; -1 while no object watches.
volatile sig_atomic_t writeEnd = -1;

void onSignal(int) {
  // The signal may land between a failed call and the check of its errno, which `write` can
  // change.
  const int saved = errno;
  const char byte = 1;
  if (writeEnd >= 0) {
    [[maybe_unused]] const ssize_t written = write(writeEnd, &byte, 1);
  }
  errno = saved;
}

}  // namespace

struct TerminationSignals::Private {
  int pipe[2] = {-1, -1};
  std::array<struct sigaction, kSignals.size()> previous{};
  QSocketNotifier* notifier = nullptr;
};

TerminationSignals::TerminationSignals(QObject* parent)
    : QObject(parent), d_(std::make_unique<Private>()) {
  // Non-blocking, so that a full pipe cannot hang the handler and the read loop ends once the pipe
  // is empty. On failure the signals keep their former handling.
  if (pipe2(d_->pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    return;
  }
  writeEnd = d_->pipe[1];
  d_->notifier = new QSocketNotifier(d_->pipe[0], QSocketNotifier::Read, this);
  connect(d_->notifier, &QSocketNotifier::activated, this, [this] {
    char bytes[16];
    for (ssize_t n = read(d_->pipe[0], bytes, sizeof bytes); n > 0;
         n = read(d_->pipe[0], bytes, sizeof bytes)) {
      for (ssize_t i = 0; i < n; ++i) {
        emit requested();
      }
    }
  });
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (std::size_t i = 0; i < kSignals.size(); ++i) {
    sigaction(kSignals[i], &action, &d_->previous[i]);
  }
}

TerminationSignals::~TerminationSignals() {
  if (d_->pipe[0] >= 0) {
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
      sigaction(kSignals[i], &d_->previous[i], nullptr);
    }
    writeEnd = -1;
    // The notifier must go before the descriptor it watches is closed.
    delete d_->notifier;
    close(d_->pipe[0]);
    close(d_->pipe[1]);
  }
}

}  // namespace quillet

#else

namespace quillet {

struct TerminationSignals::Private {};

TerminationSignals::TerminationSignals(QObject* parent)
    : QObject(parent), d_(std::make_unique<Private>()) {}

TerminationSignals::~TerminationSignals() = default;

}  // namespace quillet

#endif
