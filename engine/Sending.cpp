// Sending: one overlapped write per block, awaited until it has completed.
#include <algorithm>
#include <array>

#include "engine/BlockSerial.h"
#include "engine/os/Comm_p.h"

namespace os = quillet::os;

int TBlockSerial::SendBuffer(const void* Buffer, int Length) {
  if (PreTestFailing())
    return 0;
  // A negative length would reach the OS as a length of nearly 4 GiB read from `Buffer`.
  int length = std::max(Length, 0);
  LimitBandwidth(length, FMaxSendBandwidth, FNextSend);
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
  SendBuffer(Data.data(), static_cast<int>(Data.size()));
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
  SendInteger(static_cast<std::int32_t>(Data.size()));
  SendString(Data);
}
