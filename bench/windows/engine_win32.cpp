// The engine's side of the benchmark under Wine (bench/windows/raw_win32.c is the baseline):
// the same transfers through TBlockSerial.
//   bench_wine_engine COM20
#include "bench/windows/bench_wine.h"
#include "engine/BlockSerial.h"

namespace {

// Sends the buffer and reads the device's echo back over it, so a full echo leaves the pattern in
// place for the next trip. Lengths are compared, contents are not; a short count either way fails
// the trip.
bool roundTrip(TBlockSerial& serial, unsigned char* data, int length) {
  if (serial.SendBuffer(data, length) != length)
    return false;
  return serial.RecvBufferEx(data, length, 5000) == length;
}

}  // namespace

int main(int argc, char** argv) {
  TBlockSerial serial;
  serial.Connect(argc > 1 ? argv[1] : "COM20");
  serial.Config(115200, 8, 'N', SB1, false, false);
  if (serial.LastError() != sOK) {
    std::fprintf(stderr, "cannot open the port: %s\n", serial.LastErrorDesc().c_str());
    return 1;
  }
  static unsigned char block[BenchBlockBytes];
  for (int i = 0; i < BenchBlockBytes; ++i)
    block[i] = static_cast<unsigned char>(i);

  // One loop for both warm-ups: i from 0 to 15 moves whole 4096-byte blocks, 16 to 115 single
  // bytes.
  for (int i = 0; i < BenchWarmUpBlocks + BenchWarmUpRoundTrips; ++i) {
    if (!roundTrip(serial, block, i < BenchWarmUpBlocks ? BenchBlockBytes : 1))
      return 2;
  }
  static BenchResult result;
  benchStart(&result);
  for (int i = 0; i < BenchBlocks; ++i) {
    if (!roundTrip(serial, block, BenchBlockBytes))
      return 2;
  }
  // Also sets the mark from which the first single-byte trip is timed, so no other work may come
  // before the loop.
  benchBulkDone(&result);
  for (int i = 0; i < BenchRoundTrips; ++i) {
    if (!roundTrip(serial, block, 1))
      return 3;
    benchRoundTripDone(&result, i);
  }
  benchPrint("engine", &result);
  return 0;
}
