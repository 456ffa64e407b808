// Stream transfers: a stream's bytes from its position to its end, sent raw or after a
// four-byte count, and the receiving sides. Everything goes through the virtual sends and
// receives, in pieces of at most `cSerialChunk` bytes, so that a transfer never holds more than
// one piece of its own: a bogus count on the line costs no more memory than the bytes that
// actually arrive.
#include <algorithm>
#include <cstdint>
#include <string>

#include "engine/BlockSerial.h"
#include "engine/Helpers.h"

using quillet::ByteStream;

namespace {

// The bytes left from the position to the end. The line carries a signed 32-bit count, so only
// the low 32 bits of the difference take part.
std::int32_t countToSend(const ByteStream& stream) {
  const auto rest = static_cast<std::uint64_t>(stream.Size() - stream.Position());
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(rest));
}

}  // namespace

void TBlockSerial::SendStreamRaw(ByteStream& Stream) {
  const std::int32_t total = countToSend(Stream);
  std::int32_t sent = 0;
  while (sent < total) {
    const std::int32_t piece = std::min(total - sent, cSerialChunk);
    std::string data(static_cast<std::size_t>(piece), '\0');
    const std::int32_t got = Stream.Read(data.data(), piece);
    if (got <= 0)
      break;
    data.resize(static_cast<std::size_t>(got));
    SendString(data);
    sent += got;
  }
}

void TBlockSerial::SendStream(ByteStream& Stream) {
  SendInteger(countToSend(Stream));
  SendStreamRaw(Stream);
}

void TBlockSerial::SendStreamIndy(ByteStream& Stream) {
  SendInteger(SwapBytes(countToSend(Stream)));
  SendStreamRaw(Stream);
}

void TBlockSerial::RecvStreamRaw(ByteStream& Stream, int Timeout) {
  do {
    const std::string packet = RecvPacket(Timeout);
    if (LastError() == sOK)
      WriteStrToStream(Stream, packet);
  } while (LastError() == sOK);
}

void TBlockSerial::RecvStreamSize(ByteStream& Stream, int Timeout, int Size) {
  for (int chunk = 0; chunk < Size / cSerialChunk; ++chunk) {
    const std::string data = RecvBufferStr(cSerialChunk, Timeout);
    if (LastError() != sOK)
      return;
    WriteStrToStream(Stream, data);
  }
  const int rest = Size % cSerialChunk;
  if (rest > 0) {
    const std::string data = RecvBufferStr(rest, Timeout);
    if (LastError() == sOK)
      WriteStrToStream(Stream, data);
  }
}

void TBlockSerial::RecvStream(ByteStream& Stream, int Timeout) {
  const std::int32_t length = RecvInteger(Timeout);
  if (LastError() == sOK)
    RecvStreamSize(Stream, Timeout, length);
}

void TBlockSerial::RecvStreamIndy(ByteStream& Stream, int Timeout) {
  const std::int32_t length = SwapBytes(RecvInteger(Timeout));
  if (LastError() == sOK)
    RecvStreamSize(Stream, Timeout, length);
}
