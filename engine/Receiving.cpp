// Receiving: raw reads, whole packets, counted blocks, integers and terminated lines. Every
// receive hands out the look-ahead buffer before newer bytes from the port.
#include <algorithm>
#include <cstring>

#include "engine/BlockSerial.h"
#include "engine/BlockSerial_p.h"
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

std::uint32_t TBlockSerial::callStart() const {
  return FInterPacketTimeout ? 0 : GetTick();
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
    const std::uint32_t start = callStart();
    // The first packet is the look-ahead buffer when it holds bytes: taken in place, its tail
    // stays where it is.
    const bool buffered = placed == 0 && (copied = d_->takeBuffered(Buffer, Length)) > 0;
    if (!buffered) {
      packet = RecvPacket(Timeout);
      copied = std::min(packet.size(), static_cast<std::size_t>(Length - placed));
      // A caller asking for no bytes may pass no buffer, and memcpy must never see a null one.
      if (copied > 0)
        std::memcpy(IncPoint(Buffer, placed), packet.data(), copied);
    }
    placed += static_cast<int>(copied);
    if (LastError() != sOK || placed >= Length) {
      if (!buffered)
        keepInBuffer(std::move(packet), copied);
      return placed;
    }
    if (!FInterPacketTimeout && !spendTimeout(Timeout, start)) {
      // The tail of a packet from the port is empty here: the whole packet was copied.
      return placed;
    }
  }
}

// The engine's own RecvPacket would hand the whole buffer over and the call would put back what
// it did not copy; copying from the buffer in place ends the same way, at the cost of the bytes
// copied alone.
std::size_t TBlockSerial::Private::takeBuffered(void* Into, int Length) {
  std::lock_guard lock(shared);
  std::string& buffer = engine.FBuffer;
  std::size_t& start = engine.FBufferStart;
  const std::size_t count =
      std::min(buffer.size() - start, static_cast<std::size_t>(std::max(Length, 0)));
  if (count > 0)
    std::memcpy(Into, buffer.data() + start, count);
  start += count;
  return count;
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
  const std::uint32_t start = callStart();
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
    keepInBuffer(RecvPacket(Timeout), 0);
  std::uint8_t result = 0;
  if (LastError() == sOK)
    d_->takeBuffered(&result, 1);
  ExceptCheck();
  return result;
}

namespace {

// Where the line ends in the text a receive has gathered, and how long its end marker is.
struct LineEnd {
  std::size_t position = std::string::npos;  // index of the marker's first byte
  std::size_t length = 0;
};

// The first `terminator` in `text` from `begin` on that may have begun since the bytes before
// `searched` were searched in vain.
LineEnd findTerminator(const std::string& text, std::size_t begin, std::size_t searched,
                       const std::string& terminator) {
  const std::size_t overlap = terminator.size() - 1;
  const std::size_t from = searched > begin + overlap ? searched - overlap : begin;
  return {text.find(terminator, from), terminator.size()};
}

// The first CR or LF from `from` on (none came before, or the call would have ended there) and
// its partner, as `PosCRLF` finds them, without copying the text.
LineEnd findLineEnd(const std::string& text, std::size_t from) {
  auto isLineEnd = [](char c) { return c == CR || c == LF; };
  auto at = std::find_if(text.begin() + static_cast<std::ptrdiff_t>(from), text.end(), isLineEnd);
  if (at == text.end())
    return {};
  const auto position = static_cast<std::size_t>(at - text.begin());
  const bool pair = at + 1 != text.end() && isLineEnd(at[1]) && at[1] != *at;
  return {position, pair ? 2u : 1u};
}

// The line end under conversion, in the text from `begin` on. A lone CR or LF that ended the
// previous line was the last byte received then; when its partner opens this call's text, it is
// the rest of that line end, and `begin` moves past it.
LineEnd convertedLineEnd(const std::string& text, std::size_t& begin, std::size_t searched,
                         bool& lastCR, bool& lastLF) {
  if (lastCR && begin < text.size() && text[begin] == LF)
    ++begin;
  if (lastLF && begin < text.size() && text[begin] == CR)
    ++begin;
  lastCR = false;
  lastLF = false;
  LineEnd end = findLineEnd(text, std::max(begin, searched));
  if (end.length == 1) {
    lastCR = text[end.position] == CR;
    lastLF = text[end.position] == LF;
  }
  return end;
}

// What a receive looks for in the text from `begin` on: `terminator`, or under conversion any
// line end.
struct LineSearch {
  const std::string& terminator;
  bool convert;

  LineEnd in(const std::string& text, std::size_t& begin, std::size_t searched, bool& lastCR,
             bool& lastLF) const {
    return convert ? convertedLineEnd(text, begin, searched, lastCR, lastLF)
                   : findTerminator(text, begin, searched, terminator);
  }
};

bool overLineLimit(std::size_t length, int maxLineLength) {
  return maxLineLength != 0 && static_cast<std::int64_t>(length) > maxLineLength;
}

}  // namespace

// The engine's own RecvPacket would hand the whole buffer to the call, which would find the
// line in it and put the rest back: taking the line in place ends the same way, at the cost of
// the line alone. Under the length limit the call reports the error even with a line found, so
// that case takes the way packet by packet.
bool TBlockSerial::Private::takeBufferedLine(const std::string& Terminator, bool Convert,
                                             std::string& Line) {
  std::lock_guard lock(shared);
  const std::string& buffer = engine.FBuffer;
  std::size_t begin = engine.FBufferStart;
  if (begin == buffer.size())
    return false;
  bool lastCR = engine.FLastCR;
  bool lastLF = engine.FLastLF;
  const LineEnd end = LineSearch{Terminator, Convert}.in(buffer, begin, begin, lastCR, lastLF);
  if (end.position == std::string::npos ||
      overLineLimit(buffer.size() - begin, engine.FMaxLineLength))
    return false;
  Line.assign(buffer, begin, end.position - begin);
  engine.FBufferStart = end.position + end.length;
  engine.FLastCR = lastCR;
  engine.FLastLF = lastLF;
  return true;
}

std::string TBlockSerial::RecvTerminated(int Timeout, const std::string& Terminator) {
  if (PreTestFailing())
    return {};
  SetBrindleError(sOK);
  if (Terminator.empty())
    return {};
  const LineSearch search{Terminator, FConvertLineEnd && Terminator == CRLF};
  std::string line;
  if (d_->takeBufferedLine(Terminator, search.convert, line)) {
    ExceptCheck();
    return line;
  }
  std::string text;
  // Where the call's text begins in `text`: a line end's partner that opened it lies before.
  std::size_t begin = 0;
  // Bytes already searched without a line end; only what arrives later (and, for a marker
  // split between packets, its first bytes before that) needs a look, so a long line costs
  // time in proportion to its length.
  std::size_t searched = 0;
  LineEnd end;
  while (true) {
    const std::uint32_t start = callStart();
    if (text.empty())
      text = RecvPacket(Timeout);
    else
      text += RecvPacket(Timeout);
    if (LastError() != sOK)
      break;
    end = {};
    if (text.size() > begin)
      end = search.in(text, begin, searched, FLastCR, FLastLF);
    if (overLineLimit(text.size() - begin, FMaxLineLength)) {
      SetBrindleError(ErrMaxBuffer);
      break;
    }
    if (end.position != std::string::npos)
      break;
    searched = text.size();
    if (!FInterPacketTimeout && !spendTimeout(Timeout, start))
      break;
  }
  std::size_t rest = begin;
  if (end.position != std::string::npos) {
    line.assign(text, begin, end.position - begin);
    rest = end.position + end.length;
  }
  // Handed over, not copied: the rest of a packet of many lines goes back, and the next calls
  // take their lines from it in place.
  keepInBuffer(std::move(text), rest);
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
