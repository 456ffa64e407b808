// Placeholders for operations while they are being written; each moves to its own file as it
// is built, and this file goes with the last of them.
#include "engine/BlockSerial.h"

int TBlockSerial::SendBuffer(const void*, int) {
  return 0;
}
void TBlockSerial::SendByte(std::uint8_t) {}
void TBlockSerial::SendString(const std::string&) {}
void TBlockSerial::SendInteger(std::int32_t) {}
void TBlockSerial::SendBlock(const std::string&) {}
int TBlockSerial::RecvBuffer(void*, int) {
  return 0;
}
int TBlockSerial::RecvBufferEx(void*, int, int) {
  return 0;
}
std::string TBlockSerial::RecvBufferStr(int, int) {
  return {};
}
std::string TBlockSerial::RecvPacket(int) {
  return {};
}
std::uint8_t TBlockSerial::RecvByte(int) {
  return 0;
}
std::string TBlockSerial::RecvTerminated(int, const std::string&) {
  return {};
}
std::string TBlockSerial::RecvString(int) {
  return {};
}
std::int32_t TBlockSerial::RecvInteger(int) {
  return 0;
}
std::string TBlockSerial::RecvBlock(int) {
  return {};
}
int TBlockSerial::WaitingData() {
  return 0;
}
int TBlockSerial::WaitingDataEx() {
  return 0;
}
int TBlockSerial::SendingData() {
  return 0;
}
bool TBlockSerial::CanRead(int) {
  return false;
}
bool TBlockSerial::CanWrite(int) {
  return false;
}
bool TBlockSerial::CanReadEx(int) {
  return false;
}
bool TBlockSerial::CanEvent(std::uint32_t, int) {
  return false;
}
