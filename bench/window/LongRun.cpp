// A long run into both views: random bytes and then 80-byte text lines (CR LF included) flat out
// through a pseudo-terminal, the text view stamping its lines. The anonymous resident memory
// (RssAnon) is sampled every second: the figure is its peak less its value at the start. Then,
// with all of it held: Ctrl+Home, Ctrl+End, a drag of the scroll bar to the top and a resize,
// each timed until its paint is done; the resize has the text wrapped again in slices, and while
// that goes on the same moves again, a drag to the middle, a Page Down and another resize; then,
// once the wrap is whole, a Find of a string that occurs once near the start, from just after it
// (so that it reads everything and comes round), against a plain memmem over the bytes of the
// history's temporary file read back with pread. Before the run, the intake of the same window
// with its bytes all in memory and with its memory budget, side by side.
//   bench_window_long_run [GiB of each kind] [MiB for the side-by-side intake]
//   (default 16 and 512)
#include <QAbstractScrollArea>
#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QScrollBar>

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "app/view/ReceivedView.h"
#include "app/window/Application.h"
#include "bench/window/WindowBench.h"

namespace quillet::bench {
namespace {

constexpr std::size_t kMiB = std::size_t(1) << 20;
constexpr std::size_t kBlock = kMiB;
const std::string kNeedle = "Quillet-needle-0042";

double rssAnonBytes() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "RssAnon:") {
      double kilobytes = 0;
      status >> kilobytes;
      return kilobytes * 1024;
    }
    status.ignore(1 << 12, '\n');
  }
  return 0;
}

// Fills `block` with random bytes, differently for each `seed`.
void randomBlock(std::string& block, std::uint64_t seed) {
  std::uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
  for (std::size_t at = 0; at + 8 <= block.size(); at += 8) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    std::memcpy(&block[at], &state, 8);
  }
}

// 80-byte lines of lower-case text with a number, so that the needle's first byte is rare.
std::string lineBlock(std::uint64_t first) {
  std::string block;
  block.reserve(kBlock + 80);
  char number[16];
  for (std::uint64_t line = first; block.size() < kBlock; ++line) {
    std::snprintf(number, sizeof number, "%010llu", static_cast<unsigned long long>(line));
    block += number;
    block.append(68, static_cast<char>('a' + line % 26));
    block += "\r\n";
  }
  block.resize(kBlock);
  return block;
}

// Writes `total` bytes of random blocks (`lines` false) or text lines; the needle goes into the
// second block of random bytes.
void feed(int fd, std::uint64_t total, bool lines) {
  std::string block(kBlock, '\0');
  for (std::uint64_t sent = 0, index = 0; sent < total; sent += kBlock, ++index) {
    if (lines) {
      block = lineBlock(index * (kBlock / 80));
    } else {
      randomBlock(block, index);
      if (index == 1) {
        block.replace(17, kNeedle.size(), kNeedle);
      }
    }
    writeAll(fd, block.data(), std::min<std::uint64_t>(kBlock, total - sent));
  }
}

// Samples RssAnon every second on a thread of its own while alive.
class MemorySampler {
 public:
  MemorySampler() : start_(rssAnonBytes()), peak_(start_) {
    thread_ = std::thread([this] {
      while (!stop_) {
        peak_ = std::max(peak_.load(), rssAnonBytes());
        for (int tick = 0; tick < 10 && !stop_; ++tick) {
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
      }
    });
  }
  ~MemorySampler() {
    stop_ = true;
    thread_.join();
  }
  double growth() const { return peak_ - start_; }

 private:
  double start_;
  std::atomic<double> peak_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Megabytes a second that the window takes in of `total` random bytes flat out.
double intake(WindowUnderTest& window, std::uint64_t total, bool lines) {
  const double start = nowSeconds();
  playDevice([&] { feed(window.device(), total, lines); }, 1);
  window.waitUntilShown();
  return double(total) / (nowSeconds() - start) / 1e6;
}

// Milliseconds from `act` until the paint it brings is done.
double untilPainted(PaintWatch& paints, const std::function<void()>& act) {
  const long before = paints.paints();
  const double start = paints.now();
  act();
  while (paints.paints() == before || paints.lastPaint() < start) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    if (paints.now() - start > 60'000) {
      break;
    }
  }
  return paints.lastPaint() - start;
}

void key(QWidget* view, QKeySequence::StandardKey which) {
  const QKeySequence sequence(which);
  const QKeyCombination combination = sequence[0];
  QKeyEvent press(QEvent::KeyPress, combination.key(), combination.keyboardModifiers());
  QCoreApplication::sendEvent(view, &press);
}

// Drags the slider to `share` of its range, as a hand does.
void drag(QAbstractScrollArea* view, double share) {
  QScrollBar* bar = view->verticalScrollBar();
  bar->setSliderDown(true);
  bar->setSliderPosition(static_cast<int>(bar->maximum() * share));
  bar->setSliderDown(false);
}

enum class Move { Home, End, DragToTop, DragToMiddle, PageDown, Resize };

// Milliseconds from each of `which` until its paint is done, in order.
std::vector<double> timed(PaintWatch& paints, QAbstractScrollArea* view,
                          std::initializer_list<Move> which) {
  std::vector<double> times;
  for (const Move move : which) {
    times.push_back(untilPainted(paints, [&] {
      switch (move) {
        case Move::Home:
          return key(view, QKeySequence::MoveToStartOfDocument);
        case Move::End:
          return key(view, QKeySequence::MoveToEndOfDocument);
        case Move::DragToTop:
          return drag(view, 0);
        case Move::DragToMiddle:
          return drag(view, 0.5);
        case Move::PageDown:
          return key(view, QKeySequence::MoveToNextPage);
        case Move::Resize:
          // The view itself, as the window's layout places it: its columns change.
          return view->resize(view->width() - 80, view->height());
      }
    }));
  }
  return times;
}

// The history's temporary file, by its descriptor: unnamed, so found among this process's own.
int historyFile() {
  for (const QFileInfo& link : QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::Files)) {
    const QString target = link.symLinkTarget();
    if (target.contains(u"/#") || target.contains(u"quillet-history")) {
      const int fd = ::open(link.absoluteFilePath().toLocal8Bit().constData(), O_RDONLY);
      struct stat status {};
      if (fd >= 0 && ::fstat(fd, &status) == 0 && status.st_size > off_t(64 * kMiB)) {
        return fd;
      }
      if (fd >= 0) {
        ::close(fd);
      }
    }
  }
  return -1;
}

// Milliseconds for pread of the whole file in 1 MiB pieces and memmem over each.
double plainMemmem(int fd) {
  std::string buffer(kBlock, '\0');
  const double start = nowSeconds();
  std::size_t found = 0;
  for (off_t at = 0;; at += off_t(kBlock)) {
    const ssize_t got = ::pread(fd, buffer.data(), kBlock, at);
    if (got <= 0) {
      break;
    }
    found += ::memmem(buffer.data(), std::size_t(got), kNeedle.data(), kNeedle.size()) != nullptr;
  }
  require(found == 1, "the needle is in the file once");
  return (nowSeconds() - start) * 1e3;
}

}  // namespace
}  // namespace quillet::bench

int main(int argc, char** argv) {
  using namespace quillet::bench;
  const double gibibytes = argc > 1 ? std::atof(argv[1]) : 16;
  const double sideBySide = argc > 2 ? std::atof(argv[2]) : 512;
  useOffscreenPlatform();
  quillet::Application app(argc, argv);
  const auto each = static_cast<std::uint64_t>(gibibytes * 1024) * kMiB;
  const auto compared = static_cast<std::uint64_t>(sideBySide) * kMiB;

  std::printf("intake flat out, %.0f MiB of random bytes, MB/s (10^6 bytes):\n", sideBySide);
  for (int round = 0; round < 2; ++round) {
    for (const bool inMemory : {true, false}) {
      WindowUnderTest window;
      if (inMemory) {
        window.form().setHistoryBudget({});
      }
      window.openPort();
      std::printf("  %-32s %8.1f\n", inMemory ? "bytes all in memory" : "with the memory budget",
                  intake(window, compared, false));
      window.closePort();
    }
  }

  WatchedWindow window;
  window.form().findChild<QAction*>(QStringLiteral("mviewtimes"))->trigger();
  std::printf("long run, %.1f GiB of random bytes then %.1f GiB of 80-byte lines:\n", gibibytes,
              gibibytes);
  double growth = 0;
  {
    const MemorySampler memory;
    std::printf("  intake of random bytes, MB/s     %8.1f\n", intake(window, each, false));
    std::printf("  intake of text lines, MB/s       %8.1f\n", intake(window, each, true));
    growth = memory.growth();
  }
  std::printf("  RssAnon peak less start, MiB     %8.1f\n", growth / double(kMiB));

  auto* view = static_cast<quillet::ReceivedView*>(window.textView());
  const std::vector<double> settled =
      timed(window.textPaints, view, {Move::Home, Move::End, Move::DragToTop, Move::Resize});
  std::printf("  all of it wrapped:\n");
  std::printf("    Ctrl+Home drawn after, ms      %8.1f\n", settled[0]);
  std::printf("    Ctrl+End drawn after, ms       %8.1f\n", settled[1]);
  std::printf("    drag to the top drawn after, ms%8.1f\n", settled[2]);
  std::printf("    resize drawn after, ms         %8.1f\n", settled[3]);
  require(view->rewrapping(), "the resize has the text wrapped again in slices");
  const std::vector<double> paged = timed(
      window.textPaints, view,
      {Move::Home, Move::End, Move::DragToTop, Move::DragToMiddle, Move::PageDown, Move::Resize});
  require(view->rewrapping(), "the wrap in slices still goes on");
  std::printf("  while it is wrapped again in slices:\n");
  std::printf("    Ctrl+Home drawn after, ms      %8.1f\n", paged[0]);
  std::printf("    Ctrl+End drawn after, ms       %8.1f\n", paged[1]);
  std::printf("    drag to the top drawn after, ms%8.1f\n", paged[2]);
  std::printf("    drag to the middle, ms         %8.1f\n", paged[3]);
  std::printf("    Page Down drawn after, ms      %8.1f\n", paged[4]);
  std::printf("    resize drawn after, ms         %8.1f\n", paged[5]);
  const double wrapStart = nowSeconds();
  while (view->rewrapping()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  std::printf("  the wrap in slices whole after, s %7.1f\n", nowSeconds() - wrapStart);

  require(view->find(QString::fromStdString(kNeedle)), "the needle found the first time");
  double found = nowSeconds();
  require(view->find(QString::fromStdString(kNeedle)), "the needle found again");
  found = (nowSeconds() - found) * 1e3;
  // In slices, as the window's Find runs it, under the event loop as the program turns it.
  QEventLoop loop;
  QObject::connect(view, &quillet::ReceivedView::findFinished, &loop, &QEventLoop::quit);
  double sliced = nowSeconds();
  view->startFind(QString::fromStdString(kNeedle));
  loop.exec();
  sliced = (nowSeconds() - sliced) * 1e3;
  const int fd = historyFile();
  require(fd >= 0, "the history's temporary file is open");
  const double plain = plainMemmem(fd);
  ::close(fd);
  std::printf("  Find round the whole history, ms %8.1f (in slices: %.1f)\n", found, sliced);
  std::printf("  pread + memmem over the file, ms %8.1f\n", plain);
  std::printf("  ratio                            %8.2f (in slices: %.2f)\n", found / plain,
              sliced / plain);
  bool met = report(growth <= 64.0 * double(kMiB), "RssAnon peak less start <= 64 MiB");
  std::vector<double> all = settled;
  all.insert(all.end(), paged.begin(), paged.end());
  met = report(*std::max_element(all.begin(), all.end()) <= 50, "each drawn within 50 ms") && met;
  met = report(found <= 1.5 * plain, "Find within 1.5x the plain memmem") && met;
  window.closePort();
  return met ? 0 : 1;
}
