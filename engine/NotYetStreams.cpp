// Placeholders for operations while they are being written; each moves to its own file as it
// is built, and this file goes with the last of them.
#include "engine/BlockSerial.h"

void TBlockSerial::SendStreamRaw(ByteStream&) {}
void TBlockSerial::SendStream(ByteStream&) {}
void TBlockSerial::SendStreamIndy(ByteStream&) {}
void TBlockSerial::RecvStreamRaw(ByteStream&, int) {}
void TBlockSerial::RecvStreamSize(ByteStream&, int, int) {}
void TBlockSerial::RecvStream(ByteStream&, int) {}
void TBlockSerial::RecvStreamIndy(ByteStream&, int) {}
std::string TBlockSerial::ATCommand(const std::string&) {
  return {};
}
std::string TBlockSerial::ATConnect(const std::string&) {
  return {};
}
