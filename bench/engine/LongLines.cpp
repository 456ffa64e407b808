// Cost per byte of `RecvTerminated` on one long line that arrives a byte per packet, at 64 KiB
// and at 1 MiB, with the plain CR LF terminator and with line-end conversion. Equal costs per
// byte mean the search is linear in the line's length.
#include <cstdio>
#include <string>

#include "bench/BenchSupport.h"
#include "engine/BlockSerial.h"
#include "engine/Helpers.h"

namespace quillet::bench {
namespace {

// An engine whose port hands out the line one byte per packet.
class OneBytePackets : public TBlockSerial {
 public:
  explicit OneBytePackets(std::string data) : data_(std::move(data)) {}

  bool PreTestFailing() override { return false; }

  std::string RecvPacket(int) override {
    if (next_ == data_.size()) {
      SetBrindleError(ErrTimeout);
      return {};
    }
    SetBrindleError(sOK);
    return std::string(1, data_[next_++]);
  }

 private:
  std::string data_;
  std::size_t next_ = 0;
};

// Nanoseconds per byte for receiving a line of `length` bytes, best of a few runs.
double nanosecondsPerByte(std::size_t length, bool convert) {
  const std::string line(length - 2, 'x');
  double bestSeconds = 1e9;
  for (int run = 0; run < 3; ++run) {
    OneBytePackets serial(line + CRLF);
    serial.SetConvertLineEnd(convert);
    const double start = nowSeconds();
    const std::string got = serial.RecvTerminated(100, CRLF);
    const double seconds = nowSeconds() - start;
    require(got == line && serial.LastError() == sOK, "the line was not received");
    bestSeconds = seconds < bestSeconds ? seconds : bestSeconds;
  }
  return bestSeconds * 1e9 / static_cast<double>(length);
}

}  // namespace
}  // namespace quillet::bench

int main() {
  using namespace quillet::bench;
  std::printf("RecvTerminated, one byte per packet (nanoseconds per byte)\n");
  for (bool convert : {false, true}) {
    const double small = nanosecondsPerByte(64u << 10, convert);
    const double large = nanosecondsPerByte(1u << 20, convert);
    std::printf("%-16s 64 KiB %7.1f   1 MiB %7.1f   1 MiB/64 KiB %.2f\n",
                convert ? "converted CR LF" : "CR LF", small, large, large / small);
  }
  return 0;
}
