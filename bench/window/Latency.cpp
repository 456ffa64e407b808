// A byte sent to an idle window must be painted in both views within 50 ms. Prints the median
// and the 99th percentile over many single bytes, each after a pause.
//   bench_window_latency [samples]   (default 200)
#include <vector>

#include "app/window/Application.h"
#include "bench/window/WindowBench.h"

namespace quillet::bench {
namespace {

constexpr double kMaxMilliseconds = 50;
constexpr int kPauseMilliseconds = 30;
constexpr int kGiveUpMilliseconds = 1000;

// Sends one byte and returns the milliseconds until both views have painted since then, or a
// negative figure if they did not within a second.
double sendAndWaitForPaint(WatchedWindow& window) {
  // A paint counts only once the byte is in the view it paints.
  const qsizetype shown = window.text().size() + 1;
  const double sent = window.hexPaints.now();
  writeAll(window.device(), "A", 1);
  QEventLoop loop;
  bool painted = false;
  auto quitWhenBothPainted = [&] {
    painted = window.textPaints.lastPaint() > sent && window.hexPaints.lastPaint() > sent &&
              window.text().size() == shown && window.hex().size() == 3 * shown;
    if (painted)
      loop.quit();
  };
  window.textPaints.setOnPainted(quitWhenBothPainted);
  window.hexPaints.setOnPainted(quitWhenBothPainted);
  QTimer::singleShot(kGiveUpMilliseconds, &loop, &QEventLoop::quit);
  loop.exec();
  window.textPaints.setOnPainted(nullptr);
  window.hexPaints.setOnPainted(nullptr);
  return painted ? std::max(window.textPaints.lastPaint(), window.hexPaints.lastPaint()) - sent
                 : -1;
}

}  // namespace
}  // namespace quillet::bench

int main(int argc, char** argv) {
  using namespace quillet::bench;
  const int samples = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  useOffscreenPlatform();
  quillet::Application app(argc, argv);
  WatchedWindow window;

  std::vector<double> latencies;
  int lost = 0;
  for (int i = 0; i < samples; ++i) {
    processEventsFor(kPauseMilliseconds);
    const double ms = sendAndWaitForPaint(window);
    if (ms < 0)
      ++lost;
    else
      latencies.push_back(ms);
  }
  const bool complete = window.text() == QString(samples, QLatin1Char('A'));
  window.closePort();

  const double median = percentile(latencies, 0.5);
  const double p99 = percentile(latencies, 0.99);
  std::printf(
      "%d single bytes to an idle window, until painted in both views: median %.2f ms, "
      "p99 %.2f ms, worst %.2f ms, %d not painted within %d ms (target <= %.0f ms)\n",
      samples, median, p99, percentile(latencies, 1.0), lost, kGiveUpMilliseconds,
      kMaxMilliseconds);
  bool met = report(lost == 0 && p99 <= kMaxMilliseconds, "latency");
  met &= report(complete, "every byte in the text view");
  return met ? 0 : 1;
}
