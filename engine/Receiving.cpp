// Receiving: raw reads, whole packets, counted blocks, integers and terminated lines. Every
// receive hands out the look-ahead buffer before newer bytes from the port.
#include <algorithm>
#include <cstring>

#include "engine/BlockSerial.h"
#include "engine/Helpers.h"
#include "engine/os/Comm_p.h"

namespace os = quillet::os;

bool TBlockSerial::spendTimeout(int& Timeout, std::uint32_t Since) {
  std::int64_t left = std::int64_t{Timeout} - std::int64_t{TickDelta(Since, GetTick())};
  if (left <= 0) {
    SetBrindleError(ErrTimeout);
    return false;
  }
  Timeout = static_cast<int>(left);
  return true;
}

int TBlockSerial::RecvBuffer(void* Buffer, int Length) {
  if (PreTestFailing())
    return 0;
  // A negative length would reach the OS as a read of nearly 4 GiB into `Buffer`.
  int length = std::max(Length, 0);
  LimitBandwidth(length, FMaxRecvBandwidth, FNextRecv, Direction::Receive);
  os::Overlapped overlapped{};
  SetBrindleError(sOK);
  std::uint32_t count = 0;
  int start = 0;
  if (!os::readFile(FHandle, Buffer, static_cast<std::uint32_t>(length), count, overlapped))
    start = os::getLastError();
  count = finishTransfer(start, count, overlapped, os::PurgeRxAbort);
  ExceptCheck();
  DoStatus(HR_ReadCount, std::to_string(count));
  return static_cast<int>(count);
}

int TBlockSerial::RecvBufferEx(void* Buffer, int Length, int Timeout) {
  if (PreTestFailing())
    return 0;
  SetBrindleError(sOK);
  if (Length < 0)
    return 0;
  int placed = 0;
  std::string packet;
  std::size_t copied = 0;
  while (true) {
    std::uint32_t start = GetTick();
    packet = RecvPacket(Timeout);
    copied = std::min(packet.size(), static_cast<std::size_t>(Length - placed));
    // A caller asking for no bytes may pass no buffer, and memcpy must never see a null one.
    if (copied > 0)
      std::memcpy(IncPoint(Buffer, placed), packet.data(), copied);
    placed += static_cast<int>(copied);
    if (LastError() != sOK || placed >= Length)
      break;
    if (!FInterPacketTimeout && !spendTimeout(Timeout, start))
      break;
  }
  SetLineBuffer(packet.substr(copied));
  return placed;
}

std::string TBlockSerial::RecvBufferStr(int Length, int Timeout) {
  if (PreTestFailing())
    return {};
  SetBrindleError(sOK);
  if (Length < 1)
    return {};
  // Taken in pieces, so that memory grows with what has arrived and not with what a peer
  // announced: a bogus length ends in a time-out, not in a huge allocation.
  std::string result;
  std::string piece;
  std::uint32_t start = GetTick();
  while (static_cast<int>(result.size()) < Length) {
    int timeout = Timeout;
    if (!FInterPacketTimeout && !result.empty() && !spendTimeout(timeout, start))
      return {};
    piece.resize(
        static_cast<std::size_t>(std::min(Length - static_cast<int>(result.size()), cSerialChunk)));
    int placed = RecvBufferEx(piece.data(), static_cast<int>(piece.size()), timeout);
    if (LastError() != sOK)
      return {};
    result.append(piece, 0, static_cast<std::size_t>(placed));
  }
  return result;
}

std::string TBlockSerial::RecvPacket(int Timeout) {
  if (PreTestFailing())
    return {};
  SetBrindleError(sOK);
  std::string result = TakeBuffer();
  if (result.empty()) {
    os::sleep(0);
    int waiting = WaitingData();
    if (waiting <= 0 && CanRead(Timeout))
      waiting = WaitingData();
    if (waiting > 0) {
      result.resize(static_cast<std::size_t>(waiting));
      int got = RecvBuffer(result.data(), waiting);
      result.resize(static_cast<std::size_t>(std::max(got, 0)));
    } else if (LastError() == sOK) {
      // A failed queue query keeps its own error: a vanished device is not a time-out.
      SetBrindleError(ErrTimeout);
    }
  }
  ExceptCheck();
  return result;
}

std::uint8_t TBlockSerial::RecvByte(int Timeout) {
  if (PreTestFailing())
    return 0;
  SetBrindleError(sOK);
  if (BufferEmpty())
    SetLineBuffer(RecvPacket(Timeout));
  std::uint8_t result = 0;
  if (LastError() == sOK) {
    std::string buffered = TakeBuffer();
    if (!buffered.empty()) {
      result = static_cast<std::uint8_t>(buffered.front());
      SetLineBuffer(buffered.substr(1));
    }
  }
  ExceptCheck();
  return result;
}

namespace {

// Where the line ends in the text a receive has gathered, and how long its end marker is.
struct LineEnd {
  std::size_t position = std::string::npos;  // index of the marker's first byte
  std::size_t length = 0;
};

// The first `terminator` that may have begun since `searched` bytes were searched in vain.
LineEnd findTerminator(const std::string& text, std::size_t searched,
                       const std::string& terminator) {
  std::size_t overlap = terminator.size() - 1;
  std::size_t from = searched > overlap ? searched - overlap : 0;
  return {text.find(terminator, from), terminator.size()};
}

// The first CR or LF after the `searched` bytes (none came before, or the call would have
// ended there) and its partner, as `PosCRLF` finds them, without copying the text.
LineEnd findLineEnd(const std::string& text, std::size_t searched) {
  auto isLineEnd = [](char c) { return c == CR || c == LF; };
  auto at =
      std::find_if(text.begin() + static_cast<std::ptrdiff_t>(searched), text.end(), isLineEnd);
  if (at == text.end())
    return {};
  const auto position = static_cast<std::size_t>(at - text.begin());
  const bool pair = at + 1 != text.end() && isLineEnd(at[1]) && at[1] != *at;
  return {position, pair ? 2u : 1u};
}

// The line end under conversion. A lone CR or LF that ended the previous line was the last
// byte received then; when its partner opens this call's data, it is the rest of that line end.
LineEnd convertedLineEnd(std::string& text, std::size_t searched, bool& lastCR, bool& lastLF) {
  if (lastCR && text.front() == LF)
    text.erase(0, 1);
  if (lastLF && !text.empty() && text.front() == CR)
    text.erase(0, 1);
  lastCR = false;
  lastLF = false;
  LineEnd end = findLineEnd(text, searched);
  if (end.length == 1) {
    lastCR = text[end.position] == CR;
    lastLF = text[end.position] == LF;
  }
  return end;
}

}  // namespace

std::string TBlockSerial::RecvTerminated(int Timeout, const std::string& Terminator) {
  if (PreTestFailing())
    return {};
  SetBrindleError(sOK);
  if (Terminator.empty())
    return {};
  bool convert = FConvertLineEnd && Terminator == CRLF;
  std::string text;
  LineEnd end;
  // Bytes already searched without a line end; only what arrives later (and, for a marker
  // split between packets, its first bytes before that) needs a look, so a long line costs
  // time in proportion to its length.
  std::size_t searched = 0;
  while (true) {
    std::uint32_t start = GetTick();
    if (text.empty())
      text = RecvPacket(Timeout);
    else
      text += RecvPacket(Timeout);
    if (LastError() != sOK)
      break;
    end = {};
    if (!text.empty()) {
      end = convert ? convertedLineEnd(text, searched, FLastCR, FLastLF)
                    : findTerminator(text, searched, Terminator);
    }
    if (FMaxLineLength != 0 && static_cast<std::int64_t>(text.size()) > FMaxLineLength) {
      SetBrindleError(ErrMaxBuffer);
      break;
    }
    if (end.position != std::string::npos)
      break;
    searched = text.size();
    if (!FInterPacketTimeout && !spendTimeout(Timeout, start))
      break;
  }
  std::string line;
  if (end.position != std::string::npos) {
    line.assign(text, 0, end.position);
    text.erase(0, end.position + end.length);
  }
  {
    // Handed over, not copied: the rest of a packet of many lines goes back for the next call.
    std::lock_guard lock(shared_);
    FBuffer = std::move(text);
  }
  ExceptCheck();
  return line;
}

std::string TBlockSerial::RecvString(int Timeout) {
  std::string line = RecvTerminated(Timeout, CRLF);
  if (LastError() != sOK)
    return {};
  return line;
}

std::int32_t TBlockSerial::RecvInteger(int Timeout) {
  std::string bytes = RecvBufferStr(4, Timeout);
  if (LastError() != sOK || bytes.size() != 4)
    return 0;
  std::uint32_t value = 0;
  for (auto byte = bytes.rbegin(); byte != bytes.rend(); ++byte)
    value = (value << 8) | static_cast<std::uint8_t>(*byte);
  return static_cast<std::int32_t>(value);
}

std::string TBlockSerial::RecvBlock(int Timeout) {
  std::int32_t length = RecvInteger(Timeout);
  if (LastError() != sOK)
    return {};
  return RecvBufferStr(length, Timeout);
}
