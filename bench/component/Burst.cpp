// A 1 MiB burst arrives on loop:// while the UI thread is busy for 500 ms. It must come in one
// OnRxData call that reads it all, not one call per piece.
#include <QCoreApplication>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "component/Kestrix.h"

namespace quillet::bench {
namespace {

constexpr std::size_t kBurst = 1 << 20;

}  // namespace
}  // namespace quillet::bench

int main(int argc, char** argv) {
  using namespace quillet::bench;
  QCoreApplication app(argc, argv);
  TKestrix port;
  port.SetDevice("loop://");
  int calls = 0;
  int emptyCalls = 0;
  std::size_t received = 0;
  std::size_t firstCall = 0;
  port.SetOnRxData([&](QObject*) {
    const std::size_t got = port.ReadData().size();
    calls += got > 0;
    emptyCalls += got == 0;
    if (calls == 1 && firstCall == 0) {
      firstCall = got;
    }
    received += got;
    if (received >= kBurst) {
      QCoreApplication::quit();
    }
  });
  port.Open();

  std::string burst(kBurst, '\0');
  for (std::size_t i = 0; i < burst.size(); ++i) {
    burst[i] = char(i * 131 % 251);
  }
  const auto start = std::chrono::steady_clock::now();
  port.WriteData(burst);
  // The UI thread is busy: no message handling for 500 ms.
  std::this_thread::sleep_until(start + std::chrono::milliseconds(500));
  QTimer::singleShot(5000, &app, &QCoreApplication::quit);
  QCoreApplication::exec();
  port.Close();

  std::printf(
      "1 MiB burst while the UI thread was busy 500 ms: %d data call(s) with data, "
      "%d without, first read %zu bytes, %zu bytes in all (target: 1 call, %zu bytes) %s\n",
      calls, emptyCalls, firstCall, received, kBurst,
      calls == 1 && received == kBurst ? "ok" : "MISSED");
  return calls == 1 && received == kBurst ? 0 : 1;
}
