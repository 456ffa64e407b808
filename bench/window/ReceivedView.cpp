// The received views must cost the same per byte whatever they hold. A shown pair of views, text
// and hex over one store as the window has them, takes random bytes in 4 KiB data calls, each
// followed by a frame of both views. Prints the time of the first and the last MiB, which should
// be within 1.2 times of each other, and the growth of resident memory per byte received, which
// should stay at or below 1.2 for the pair.
//
//   bench_window_received_view [MiB] [bytes per call]
//   (16 MiB and 4096 by default; 64 MiB for the memory figure the window promises; a call here
//   costs what a frame costs at a high rate, mostly its paint)
#include <QApplication>
#include <QFontDatabase>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/view/ReceivedBytes.h"
#include "app/view/ReceivedView.h"
#include "bench/BenchSupport.h"

namespace quillet::bench {
namespace {

constexpr std::size_t kMiB = 1 << 20;

}  // namespace
}  // namespace quillet::bench

int main(int argc, char** argv) {
  using namespace quillet::bench;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  QApplication app(argc, argv);
  const std::size_t mebibytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 16;
  const std::size_t call = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 4096;
  require(mebibytes >= 2, "at least 2 MiB");
  require(call > 0 && kMiB % call == 0, "a call size that divides 1 MiB");

  // The window's sizes and font for its two views.
  QWidget window;
  window.resize(638, 716);
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setPixelSize(16);
  const auto received = std::make_shared<quillet::ReceivedBytes>();
  quillet::ReceivedView text(quillet::ReceivedView::Mode::Text, received, &window);
  quillet::ReceivedView hex(quillet::ReceivedView::Mode::Hex, received, &window);
  text.setFont(font);
  hex.setFont(font);
  text.setGeometry(24, 208, 509, 144);
  hex.setGeometry(24, 392, 508, 143);
  window.show();
  QCoreApplication::processEvents();

  const std::string data = randomBytes(mebibytes * kMiB, 42);
  const double residentBefore = residentBytes();
  std::vector<double> perMiB;
  double started = nowSeconds();
  for (std::size_t at = 0; at < data.size(); at += call) {
    const std::string bytes = data.substr(at, call);
    received->append(bytes);
    text.follow();
    hex.follow();
    // A frame after each call, at once rather than on the screen's clock.
    text.viewport()->repaint();
    hex.viewport()->repaint();
    if ((at + call) % kMiB == 0) {
      const double now = nowSeconds();
      perMiB.push_back(now - started);
      started = now;
    }
  }
  const double residentAfter = residentBytes();
  const auto perRow = static_cast<std::size_t>((hex.columnCount() + 1) / 3);
  require(static_cast<std::size_t>(hex.rowCount()) == (data.size() + perRow - 1) / perRow,
          "every byte in the hex view");

  const double first = perMiB.front();
  const double last = perMiB.back();
  const double growth = (residentAfter - residentBefore) / static_cast<double>(data.size());
  std::printf("received views, %zu MiB in %zu-byte data calls, text %d and hex %d columns\n",
              mebibytes, call, text.columnCount(), hex.columnCount());
  std::printf("  first MiB        %8.2f ms\n", first * 1e3);
  std::printf("  last MiB         %8.2f ms   (%.2f x first, target <= 1.20)\n", last * 1e3,
              last / first);
  const double median = percentile(perMiB, 0.5);
  std::printf("  median MiB       %8.2f ms   (%.1f us per data call)\n", median * 1e3,
              median * 1e6 * static_cast<double>(call) / static_cast<double>(kMiB));
  std::printf("  resident growth  %8.2f bytes per byte received (target <= 1.2)\n", growth);
  return 0;
}
