// Sending: one overlapped write per block, awaited until it has completed.
#include <algorithm>
#include <array>
#include <limits>

#include "engine/BlockSerial.h"
#include "engine/os/Comm_p.h"

namespace os = quillet::os;

namespace {

// The most that one `SendBuffer` takes, its length being an `int`.
constexpr std::size_t LargestWrite = std::numeric_limits<int>::max();

}  // namespace

int TBlockSerial::SendBuffer(const void* Buffer, int Length) {
  if (PreTestFailing())
    return 0;
  // A negative length would reach the OS as a length of nearly 4 GiB read from `Buffer`.
  int length = std::max(Length, 0);
  LimitBandwidth(length, FMaxSendBandwidth, FNextSend, Direction::Send);
  if (FRTSToggle) {
    Flush();
    SetRTSF(true);
  }
  os::Overlapped overlapped{};
  SetBrindleError(sOK);
  std::uint32_t count = 0;
  int start = 0;
  if (!os::writeFile(FHandle, Buffer, static_cast<std::uint32_t>(length), count, overlapped))
    start = os::getLastError();
  count = finishTransfer(start, count, overlapped, os::PurgeTxAbort);
  if (FRTSToggle) {
    Flush();
    CanWrite(255);
    SetRTSF(false);
  }
  ExceptCheck();
  DoStatus(HR_WriteCount, std::to_string(count));
  return static_cast<int>(count);
}

void TBlockSerial::SendByte(std::uint8_t Data) {
  SendBuffer(&Data, 1);
}

void TBlockSerial::SendString(const std::string& Data) {
  sendBytes(Data.data(), Data.size());
}

void TBlockSerial::sendBytes(const char* Data, std::size_t Size) {
  // A piece that did not go out whole ends the send: the last error says why, and no later
  // piece may overwrite it with a success.
  do {
    std::size_t piece = std::min(Size, LargestWrite);
    if (SendBuffer(Data, static_cast<int>(piece)) != static_cast<int>(piece))
      return;
    Data += piece;
    Size -= piece;
  } while (Size > 0);
}

void TBlockSerial::SendInteger(std::int32_t Data) {
  auto value = static_cast<std::uint32_t>(Data);
  std::array<std::uint8_t, 4> bytes{};
  for (auto& byte : bytes) {
    byte = static_cast<std::uint8_t>(value & 0xFF);
    value >>= 8;
  }
  SendBuffer(bytes.data(), static_cast<int>(bytes.size()));
}

void TBlockSerial::SendBlock(const std::string& Data) {
  if (refuseBlockLength(Data.size()))
    return;
  SendInteger(static_cast<std::int32_t>(Data.size()));
  SendString(Data);
}

bool TBlockSerial::refuseBlockLength(std::size_t Size) {
  // The receiver reads the length as a signed 32-bit integer: a longer block has no prefix.
  if (Size <= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
    return false;
  SetBrindleError(ErrWrongParameter);
  ExceptCheck();
  return true;
}
