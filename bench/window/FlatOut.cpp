// The window fed as fast as the pseudo-terminal goes: how much it takes in (both views), how long
// the UI thread leaves a posted event waiting meanwhile (what a click waits for), and how long a
// click on Close port takes to be answered at the end of the flood. Five rounds, each followed by
// the same flood taken by a plain read loop on a terminal of its own while the window stands open
// and idle (the raw figures).
//   bench_window_flat_out [seconds per round]   (default 6)
#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QMouseEvent>

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "app/window/Application.h"
#include "bench/window/WindowBench.h"

namespace quillet::bench {
namespace {

constexpr int kRounds = 5;
constexpr auto kProbeEvery = std::chrono::milliseconds(50);

// Writes `bytes` over and over to the device side until `stop`; returns how many it wrote.
std::size_t flood(int fd, const std::string& bytes, const std::atomic<bool>& stop) {
  std::size_t written = 0;
  while (!stop) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      written += static_cast<std::size_t>(n);
    } else {
      pollfd p{fd, POLLOUT, 0};
      poll(&p, 1, 20);
    }
  }
  return written;
}

// An event that stamps when it was posted; the UI thread notes how long it waited.
class Stamp : public QEvent {
 public:
  static const QEvent::Type kType;
  Stamp(double posted, bool isLast) : QEvent(kType), postedMs(posted), last(isLast) {}
  double postedMs;
  bool last;
};
const QEvent::Type Stamp::kType = static_cast<QEvent::Type>(QEvent::registerEventType());

class StampTarget : public QObject {
 public:
  explicit StampTarget(QEventLoop& loop) : loop_(loop) { clock_.start(); }
  double now() const { return static_cast<double>(clock_.nsecsElapsed()) / 1e6; }
  std::vector<double> waits;  // every stamp's wait but the last, in milliseconds
  double lastWait = 0;

 protected:
  bool event(QEvent* e) override {
    if (e->type() != Stamp::kType)
      return QObject::event(e);
    auto* stamp = static_cast<Stamp*>(e);
    const double waited = now() - stamp->postedMs;
    if (stamp->last) {
      lastWait = waited;
      loop_.quit();
    } else {
      waits.push_back(waited);
    }
    return true;
  }

 private:
  QEventLoop& loop_;
  QElapsedTimer clock_;
};

// Posts stamps to the UI thread for `seconds`, then a click on `button` followed by the last
// stamp, whose wait is the click's answer; runs the UI thread's loop until that stamp came.
// Returns the worst wait of the other stamps and the click's, in milliseconds.
std::pair<double, double> probe(double seconds, QPushButton* button) {
  QEventLoop loop;
  StampTarget target(loop);
  const QPointF centre = QRectF(button->rect()).center();
  const QPointF global = button->mapToGlobal(centre);
  std::thread poster([&] {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
      QCoreApplication::postEvent(&target, new Stamp(target.now(), false));
      std::this_thread::sleep_for(kProbeEvery);
    }
    const double clicked = target.now();
    QCoreApplication::postEvent(
        button, new QMouseEvent(QEvent::MouseButtonPress, centre, global, Qt::LeftButton,
                                Qt::LeftButton, Qt::NoModifier));
    QCoreApplication::postEvent(
        button, new QMouseEvent(QEvent::MouseButtonRelease, centre, global, Qt::LeftButton,
                                Qt::NoButton, Qt::NoModifier));
    QCoreApplication::postEvent(&target, new Stamp(clicked, true));
  });
  loop.exec();
  poster.join();
  return {percentile(target.waits, 1.0), target.lastWait};
}

// Floods `fd` from a thread pinned to the device's core while `probe` runs; then stops it.
std::size_t floodDuring(int fd, const std::string& bytes, const std::function<void()>& during) {
  std::atomic<bool> stop{false};
  std::size_t written = 0;
  std::thread device([&] {
    pinToCore(deviceCore());
    written = flood(fd, bytes, stop);
  });
  during();
  stop = true;
  device.join();
  return written;
}

}  // namespace
}  // namespace quillet::bench

int main(int argc, char** argv) {
  using namespace quillet::bench;
  const double seconds = argc > 1 ? std::atof(argv[1]) : 6;
  useOffscreenPlatform();
  quillet::Application app(argc, argv);
  WindowUnderTest window;
  Pty rawPty;
  const std::string bytes = randomBytes(64 * 1024, 1);

  char title[96];
  std::snprintf(title, sizeof title, "as fast as the terminal goes, %.0f s a round", seconds);
  Rounds rounds(title, {"intake in MB/s (10^6 bytes)", "worst wait of a posted event, ms",
                        "click on Close port answered after, ms"});
  rounds.add("plain read loop, window idle", [&] {
    window.openPort();
    std::atomic<std::size_t> got{0};
    std::pair<double, double> waits;
    const double start = nowSeconds();
    double elapsed = 0;
    floodDuring(rawPty.master(), bytes, [&] {
      std::atomic<bool> stop{false};
      std::thread reader([&] {
        std::string buffer(64 * 1024, '\0');
        while (!stop) {
          pollfd p{rawPty.slave(), POLLIN, 0};
          if (poll(&p, 1, 20) == 1)
            got += static_cast<std::size_t>(read(rawPty.slave(), buffer.data(), buffer.size()));
        }
      });
      waits = probe(seconds, window.closeButton());
      elapsed = nowSeconds() - start;
      stop = true;
      reader.join();
    });
    // What the loop left unread must not count in the next round.
    drain(rawPty.slave(), SIZE_MAX, 50);
    return std::vector<double>{static_cast<double>(got) / elapsed / 1e6, waits.first, waits.second};
  });
  rounds.add("Quillet window, both views", [&] {
    window.openPort();
    const qsizetype before = window.hex().size();
    std::pair<double, double> waits;
    const double start = nowSeconds();
    floodDuring(window.device(), bytes, [&] { waits = probe(seconds, window.closeButton()); });
    const double elapsed = nowSeconds() - start;
    require(!OpenPort, "the click closed the port");
    const auto taken = static_cast<double>(window.hex().size() - before) / 3;
    return std::vector<double>{taken / elapsed / 1e6, waits.first, waits.second};
  });
  rounds.run(kRounds);
  return 0;
}
