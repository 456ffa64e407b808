// The engine's waits on the model of a driver (tests/windows/DriverModel.h), the path that real
// drivers take: how often an idle wait calls the driver, and how long a wait takes to end once
// a byte has come, alone and after a thread that waited beside it has ended.
//   bench_wine_model_waits
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <thread>
#include <vector>

#include "engine/BlockSerial.h"
#include "tests/windows/DriverModel.h"

namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;
using quillet::test::DriverModel;

constexpr int IdleSeconds = 3;
constexpr int Wakes = 200;

// The driver's calls per second during one idle wait of IdleSeconds.
void idleCalls(TBlockSerial& serial, DriverModel& model) {
  const char* functions[] = {"ClearCommError", "SetCommMask", "WaitCommEvent", "ReadFile"};
  int before[std::size(functions)];
  for (std::size_t i = 0; i < std::size(functions); ++i)
    before[i] = model.calls(functions[i]);
  const int allBefore = model.allCalls();
  serial.CanRead(IdleSeconds * 1000);
  std::printf("idle wait: %.1f driver calls/s (",
              (model.allCalls() - allBefore) / double(IdleSeconds));
  for (std::size_t i = 0; i < std::size(functions); ++i)
    std::printf("%s%s %.1f", i ? ", " : "", functions[i],
                (model.calls(functions[i]) - before[i]) / double(IdleSeconds));
  std::printf(")\n");
}

// Median and 90th percentile of the time from a byte's arrival to the end of the wait for it.
void wakeLatency(const char* label, TBlockSerial& serial, DriverModel& model) {
  std::mt19937 random(7);
  std::vector<double> micros;
  for (int i = 0; i < Wakes; ++i) {
    SteadyClock::time_point sent;
    std::thread device([&] {
      std::this_thread::sleep_for(std::chrono::microseconds(2000 + random() % 3000));
      sent = SteadyClock::now();
      model.send("x");
    });
    const bool woke = serial.CanRead(5000);
    const auto ended = SteadyClock::now();
    device.join();
    if (!woke || serial.RecvPacket(0) != "x") {
      std::printf("%s: a wait missed its byte\n", label);
      return;
    }
    micros.push_back(std::chrono::duration<double, std::micro>(ended - sent).count());
  }
  std::sort(micros.begin(), micros.end());
  std::printf("%s: wake latency median %.1f us  p90 %.1f us\n", label, micros[micros.size() / 2],
              micros[micros.size() * 9 / 10]);
}

}  // namespace

int main() {
  DriverModel model("COM50");
  TBlockSerial serial;
  serial.Connect("COM50");
  serial.Config(115200, 8, 'N', SB1, false, false);
  if (serial.LastError() != sOK) {
    std::fprintf(stderr, "cannot open the model's port: %s\n", serial.LastErrorDesc().c_str());
    return 1;
  }
  idleCalls(serial, model);
  wakeLatency("alone", serial, model);
  // A thread that starts the driver's wait and ends while this one still waits.
  std::thread beside([&] { serial.CanRead(50); });
  std::this_thread::sleep_for(10ms);
  std::thread device([&] {
    beside.join();
    std::this_thread::sleep_for(50ms);
    model.send("x");
  });
  serial.CanRead(5000);
  device.join();
  serial.RecvPacket(0);
  wakeLatency("after a waiting thread ended", serial, model);
  idleCalls(serial, model);
  serial.CloseSocket();
  return 0;
}
