// The plot fed as fast as a device prints numbers: lines of 10 numbers every 100 µs (10 series
// at 10,000 samples/s each) through a pty for 60 s, then lines of 8 numbers every millisecond,
// with the plot shown beside both views. The figure is the whole process's processor time, less
// the device's own thread, beside a plain poll + read loop taking the same stream; while the
// device talks a click is posted to a button every 250 ms and the time until the button saw it
// is noted. At the end the plot must hold every sample, none dropped.
//   bench_window_plot [seconds]   (default 60; the second run lasts a third of it)
#include <QDockWidget>
#include <QMouseEvent>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "app/window/Application.h"
#include "app/workbench/PlotPanel.h"
#include "app/workbench/PlotView.h"
#include "bench/window/WindowBench.h"

namespace quillet::bench {
namespace {

constexpr double kMaxCoreShare = 15;
constexpr double kMaxClickMilliseconds = 50;

// Line `n` of a device with `series` values: a slow wave in each, as a sensor prints it.
std::string numbersLine(long n, int series) {
  std::string line;
  char value[32];
  for (int s = 0; s < series; ++s) {
    const double v = 100 * std::sin(0.001 * double(n) + s) + s;
    std::snprintf(value, sizeof value, s == 0 ? "%.2f" : ",%.2f", v);
    line += value;
  }
  return line + "\r\n";
}

// Writes `lines` lines of `series` values, `perSecond` lines a second, owed ones each 1 ms.
void printNumbers(int device, long lines, int series, double perSecond) {
  const auto start = std::chrono::steady_clock::now();
  std::string slice;
  long sent = 0;
  for (long tick = 1; sent < lines; ++tick) {
    std::this_thread::sleep_until(start + std::chrono::milliseconds(tick));
    const long owed = std::min(lines, static_cast<long>(double(tick) * perSecond / 1000));
    slice.clear();
    for (; sent < owed; ++sent) {
      slice += numbersLine(sent, series);
    }
    writeAll(device, slice.data(), slice.size());
  }
}

// Posts a click to `button` every 250 ms and notes how long each took to arrive.
class ClickProbe : public QObject {
 public:
  explicit ClickProbe(QPushButton* button) : button_(button) {
    QObject::connect(button, &QPushButton::clicked, this,
                     [this] { delays_.push_back(double(clock_.nsecsElapsed()) / 1e6 - posted_); });
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { post(); });
    clock_.start();
    timer_.start(250);
  }
  std::vector<double> delays() const { return delays_; }
  void stop() { timer_.stop(); }

 private:
  void post() {
    const QPointF centre = QRectF(button_->rect()).center();
    posted_ = double(clock_.nsecsElapsed()) / 1e6;
    QCoreApplication::postEvent(
        button_, new QMouseEvent(QEvent::MouseButtonPress, centre, button_->mapToGlobal(centre),
                                 Qt::LeftButton, Qt::LeftButton, {}));
    QCoreApplication::postEvent(
        button_, new QMouseEvent(QEvent::MouseButtonRelease, centre, button_->mapToGlobal(centre),
                                 Qt::LeftButton, Qt::NoButton, {}));
  }

  QPushButton* button_;
  QTimer timer_;
  QElapsedTimer clock_;
  double posted_ = 0;
  std::vector<double> delays_;
};

double percentOfCore(const std::function<void()>& play, const std::function<void()>& settled) {
  const CpuMeter process(CpuMeter::Scope::Process);
  const double deviceCpu = playDevice(play, 100);
  settled();
  return 100 * (process.cpuSeconds() - deviceCpu) / process.wallSeconds();
}

struct Run {
  int series;
  double linesPerSecond;
  double seconds;
};

bool measure(TFMquillet& window, const Pty& pty, const Run& run) {
  const auto lines = static_cast<long>(run.linesPerSecond * run.seconds);
  window.plotPanel->clear();
  Pty rawPty;
  std::size_t total = 0;
  for (long n = 0; n < lines; ++n) {
    total += numbersLine(n, run.series).size();
  }
  const double plain = [&] {
    std::optional<PlainReader> reader(std::in_place, rawPty, total);
    return percentOfCore(
        [&] { printNumbers(rawPty.master(), lines, run.series, run.linesPerSecond); },
        [&] { reader.reset(); });
  }();
  ClickProbe probe(window.BSend);
  const auto waitUntilTaken = [&] {
    for (int emptyTurns = 0; emptyTurns < 3;) {
      processEventsFor(20);
      int queued = 0;
      ioctl(pty.slave(), FIONREAD, &queued);
      emptyTurns = queued == 0 ? emptyTurns + 1 : 0;
    }
  };
  const double share = percentOfCore(
      [&] { printNumbers(pty.master(), lines, run.series, run.linesPerSecond); }, waitUntilTaken);
  probe.stop();
  const std::vector<double> delays = probe.delays();
  const PlotSamples& samples = window.plotPanel->samples();
  std::printf("%d series at %.0f samples/s each for %.0f s (%ld lines, %zu bytes)\n", run.series,
              run.linesPerSecond, run.seconds, lines, total);
  std::printf("  plain poll + read loop : %.1f%% of a core\n", plain);
  std::printf("  Quillet window, plot beside both views: %.1f%% of a core (at most %.0f%%)\n",
              share, kMaxCoreShare);
  std::printf("  clicks: %zu, median %.1f ms, 99th percentile %.1f ms, worst %.1f ms\n",
              delays.size(), median(delays), percentile(delays, 0.99),
              delays.empty() ? 0 : *std::max_element(delays.begin(), delays.end()));
  std::printf("  samples kept: %lld rows of %d series, %llu dropped, %.1f MiB held, %ld frames\n",
              static_cast<long long>(samples.endRow() - samples.firstRow()), samples.seriesCount(),
              static_cast<unsigned long long>(samples.droppedRows()),
              double(samples.bytesHeld()) / (1 << 20),
              window.plotPanel->findChild<PlotView*>()->frames());
  const bool kept = samples.endRow() == lines && samples.droppedRows() == 0 &&
                    samples.seriesCount() == run.series;
  const bool clicks = !delays.empty() && percentile(delays, 1.0) <= kMaxClickMilliseconds;
  // Every figure is reported, whichever fails.
  const bool light = report(share <= kMaxCoreShare, "  share of a core");
  const bool answered = report(clicks, "  clicks answered");
  const bool whole = report(kept, "  every sample kept");
  return light && answered && whole;
}

}  // namespace
}  // namespace quillet::bench

int main(int argc, char** argv) {
  using namespace quillet::bench;
  const double seconds = argc > 1 ? std::atof(argv[1]) : 60;
  useOffscreenPlatform();
  quillet::Application app(argc, argv);
  TFMquillet window;
  window.show();
  processEventsFor(50);
  window.mplot->trigger();
  processEventsFor(50);
  require(window.plotDock->isVisible(), "the plot is shown");
  Pty pty;
  window.Eselectcomport->setText(QString::fromStdString(pty.slavePath()));
  window.BOpen->click();
  processEventsFor(50);
  require(OpenPort, "the window opened the port");
  bool met = measure(window, pty, {10, 10000, seconds});
  met = measure(window, pty, {8, 1000, seconds / 3}) && met;
  window.BClose->click();
  processEventsFor(20);
  return met ? 0 : 1;
}
