// The device control block against termios: every block a UART can carry comes back byte for
// byte from the settings it was written into, whatever those settings held before, and also
// after raw mode but for software flow control, which raw mode turns off; isValid refuses
// exactly the others; and writing any block, valid or not, changes nothing outside the termios
// record.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/os/linux/LineSettings_p.h"

namespace os = quillet::os;

namespace {

[[noreturn]] void fail(const char* what, const os::Dcb& dcb) {
  std::fprintf(stderr, "%s: baud %u, %u data bits, parity %u, stop code %u, flags %#x\n", what,
               dcb.BaudRate, dcb.ByteSize, dcb.Parity, dcb.StopBits, dcb.Flags);
  std::abort();
}

// What a UART can do, as the Windows driver judges it.
bool carriable(const os::Dcb& dcb) {
  bool size = dcb.ByteSize >= 5 && dcb.ByteSize <= 8;
  bool stop = dcb.StopBits == 0 || (dcb.StopBits == 1 && dcb.ByteSize == 5) ||
              (dcb.StopBits == 2 && dcb.ByteSize != 5);
  return dcb.BaudRate != 0 && size && dcb.Parity <= 4 && stop;
}

// Mostly blocks near the valid range, so that round trips are tried often; sometimes any bytes.
os::Dcb readDcb(FuzzedDataProvider& in) {
  os::Dcb dcb{};
  std::vector<std::uint8_t> raw = in.ConsumeBytes<std::uint8_t>(sizeof dcb);
  raw.resize(sizeof dcb);
  std::memcpy(&dcb, raw.data(), sizeof dcb);
  if (in.ConsumeBool()) {
    dcb.ByteSize = in.ConsumeIntegralInRange<std::uint8_t>(4, 9);
    dcb.Parity = in.ConsumeIntegralInRange<std::uint8_t>(0, 5);
    dcb.StopBits = in.ConsumeIntegralInRange<std::uint8_t>(0, 3);
  }
  return dcb;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  os::Dcb dcb = readDcb(in);

  // The record alone on the heap, so that a stray write past it hits the sanitizer's red zone;
  // its earlier content comes from the input.
  auto settings = std::make_unique<termios2>();
  std::vector<std::uint8_t> before = in.ConsumeBytes<std::uint8_t>(sizeof(termios2));
  before.resize(sizeof(termios2));
  std::memcpy(settings.get(), before.data(), sizeof(termios2));

  if (os::line::isValid(dcb) != carriable(dcb))
    fail("isValid judged the block wrongly", dcb);
  os::line::applyDcb(dcb, *settings);
  (void)os::line::lineDriveFor(dcb);
  if (!carriable(dcb))
    return 0;

  os::Dcb back = os::line::dcbFrom(*settings, dcb);
  if (std::memcmp(&back, &dcb, sizeof dcb) != 0)
    fail("the block did not come back from termios", dcb);
  // Raw mode turns software flow control off and keeps every other setting.
  os::line::makeRaw(*settings);
  back = os::line::dcbFrom(*settings, dcb);
  os::Dcb kept = dcb;
  kept.Flags &= ~(os::dcb::OutX | os::dcb::InX);
  if (std::memcmp(&back, &kept, sizeof kept) != 0)
    fail("raw mode changed the line settings", dcb);
  return 0;
}
