// What the window benchmarks share: the window under the offscreen platform with its port opened
// through its own controls on the slave side of a pseudo-terminal whose master plays the device,
// and the paints the views make.
#pragma once

#include <QAbstractScrollArea>
#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QString>
#include <QTemporaryDir>
#include <QTimer>

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "app/window/MainWindow.h"
#include "bench/BenchSupport.h"
#include "tests/support/component/Pump.h"
#include "tests/support/window/ShownBytes.h"

namespace quillet::bench {

// Must run before the application object is made.
inline void useOffscreenPlatform() {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  // The window as it starts on a fresh machine, whatever its user chose in the real one.
  static const QTemporaryDir kSettings;
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, kSettings.path());
}

// Runs the event loop for `milliseconds` without spinning.
inline void processEventsFor(int milliseconds) {
  test::runEventLoopFor(std::chrono::milliseconds(milliseconds));
}

// Plays the device on a thread of its own, pinned to the last core, while the UI thread turns
// its loop (sleeping at most `turnMilliseconds` a turn); returns the device thread's processor
// seconds once it has done, which are not the window's.
inline double playDevice(const std::function<void()>& play, int turnMilliseconds) {
  std::atomic<bool> done{false};
  double cpu = 0;
  std::thread device([&] {
    pinToCore(deviceCore());
    const CpuMeter meter(CpuMeter::Scope::Thread);
    play();
    cpu = meter.cpuSeconds();
    done = true;
  });
  while (!done)
    processEventsFor(turnMilliseconds);
  device.join();
  return cpu;
}

// Writes `bytes` on the schedule of a line at `bytesPerSecond`, a slice every 10 ms.
inline void feedPaced(int device, const std::string& bytes, double bytesPerSecond) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  std::size_t sent = 0;
  for (int tick = 1; sent < bytes.size(); ++tick) {
    const auto due = start + std::chrono::milliseconds(10 * tick);
    std::this_thread::sleep_until(due);
    const double elapsed = std::chrono::duration<double>(due - start).count();
    const auto owed = std::min(bytes.size(), static_cast<std::size_t>(elapsed * bytesPerSecond));
    writeAll(device, bytes.data() + sent, owed - sent);
    sent = owed;
  }
}

// The raw figure of the window benchmarks: a plain loop of poll and read on a thread of its own,
// taking `total` bytes from a terminal of its own.
class PlainReader {
 public:
  PlainReader(const Pty& pty, std::size_t total) {
    thread_ = std::thread([fd = pty.slave(), total] {
      std::string buffer(64 * 1024, '\0');
      for (std::size_t got = 0; got < total;) {
        pollfd p{fd, POLLIN, 0};
        require(poll(&p, 1, 5000) == 1, "the plain loop received the stream");
        const ssize_t n = read(fd, buffer.data(), buffer.size());
        require(n > 0, "the plain read got bytes");
        got += static_cast<std::size_t>(n);
      }
    });
  }
  ~PlainReader() { thread_.join(); }
  PlainReader(const PlainReader&) = delete;
  PlainReader& operator=(const PlainReader&) = delete;

 private:
  std::thread thread_;
};

// Notes when a view's viewport was last painted, and counts the paints.
class PaintWatch : public QObject {
 public:
  explicit PaintWatch(QAbstractScrollArea* view) : view_(view) {
    view_->viewport()->installEventFilter(this);
    clock_.start();
  }
  // Milliseconds on the watch's clock, which `now()` reads too.
  double lastPaint() const { return lastPaint_; }
  long paints() const { return paints_; }
  double now() const { return double(clock_.nsecsElapsed()) / 1e6; }
  // Called on the UI thread after each paint, once it is stamped.
  void setOnPainted(std::function<void()> onPainted) { onPainted_ = std::move(onPainted); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == view_->viewport() && event->type() == QEvent::Paint) {
      // Stamped once the paint is done and the loop is back.
      ++paints_;
      QTimer::singleShot(0, this, [this] {
        lastPaint_ = now();
        if (onPainted_)
          onPainted_();
      });
    }
    return false;
  }

 private:
  QAbstractScrollArea* view_;
  QElapsedTimer clock_;
  double lastPaint_ = -1;
  long paints_ = 0;
  std::function<void()> onPainted_;
};

// The window as the program shows it, with the device on a pseudo-terminal.
class WindowUnderTest {
 public:
  WindowUnderTest() {
    window_ = std::make_unique<TFMquillet>();
    window_->show();
    processEventsFor(50);
    textView_ = find<QAbstractScrollArea>("Mreceived");
    hexView_ = find<QAbstractScrollArea>("Mhexreceived");
    // Random bytes are mostly no UTF-8: the text view shows them one character a byte, which
    // `expectedText` forms.
    find<QAction>("mviewbytes")->trigger();
  }

  // Types the slave's path into the port edit and clicks Open port.
  void openPort() {
    find<QLineEdit>("Eselectcomport")->setText(QString::fromStdString(pty_.slavePath()));
    find<QPushButton>("BOpen")->click();
    processEventsFor(50);
    require(OpenPort, "the window opened the port");
  }

  void closePort() {
    find<QPushButton>("BClose")->click();
    processEventsFor(20);
  }

  // Waits until the device's bytes have all been taken from the terminal and the window has
  // had time to show them: the input queue stays empty over several turns of the loop.
  void waitUntilShown() const {
    for (int emptyTurns = 0; emptyTurns < 3;) {
      processEventsFor(20);
      emptyTurns = inputQueued() == 0 ? emptyTurns + 1 : 0;
    }
  }

  int device() const { return pty_.master(); }
  TFMquillet& form() const { return static_cast<TFMquillet&>(*window_); }
  QPushButton* closeButton() const { return find<QPushButton>("BClose"); }
  QAbstractScrollArea* textView() const { return textView_; }
  QAbstractScrollArea* hexView() const { return hexView_; }
  QString text() const { return textView_->property("plainText").toString(); }
  QString hex() const { return hexView_->property("plainText").toString(); }
  // Whether both views hold all of `bytes` and nothing else.
  bool showsAll(const std::string& bytes) const {
    return hex() == test::shownHex(bytes) && text() == test::shownText(bytes);
  }

 private:
  template <typename Widget>
  Widget* find(const char* name) const {
    auto* widget = window_->findChild<Widget*>(QString::fromLatin1(name));
    require(widget != nullptr, name);
    return widget;
  }

  int inputQueued() const {
    int queued = 0;
    ioctl(pty_.slave(), FIONREAD, &queued);
    return queued;
  }

  Pty pty_;
  std::unique_ptr<QWidget> window_;
  QAbstractScrollArea* textView_ = nullptr;
  QAbstractScrollArea* hexView_ = nullptr;
};

// The window with its port open and a watch on each view's paints; the watches come first, so
// that they see the paints of the opening too.
class WatchedWindow : public WindowUnderTest {
 public:
  WatchedWindow() { openPort(); }

  PaintWatch textPaints{textView()};
  PaintWatch hexPaints{hexView()};
};

inline bool report(bool met, const char* what) {
  std::printf("%s: %s\n", what, met ? "met" : "MISSED");
  return met;
}

}  // namespace quillet::bench
