// Receives whose length comes off the line: RecvBlock, RecvStream, RecvStreamIndy, and
// RecvInteger and RecvBufferStr beneath them, on random bytes cut at random, with lengths that
// fit, fall short, or are huge or negative. The outcome must follow from the announced length
// and the bytes that arrived, no byte may be lost or reordered, and no allocation may grow with
// what was announced instead of what arrived.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "engine/Helpers.h"
#include "engine/MemoryStream.h"
#include "tests/fuzz/ScriptedSerial.h"
#include "tests/support/AllocationProbe.h"
#include "tests/support/FakeDevice.h"

using quillet::MemoryStream;

namespace {

enum class Op { Block, Stream, StreamIndy, BufferStr, Integer };

struct Case {
  Op op = Op::Block;
  bool overDevice = false;  // through the test double's queue instead of scripted packets
  bool interPacket = true;
  int timeout = 100;
  std::int32_t length = 0;  // RecvBufferStr's argument
  std::string bytes;        // everything that arrives
  std::vector<std::string> packets;
};

struct Outcome {
  std::string data;  // the result, or what was written to the stream
  int error = sOK;
  std::string rest;  // what a later receive still gets, in order
};

[[noreturn]] void fail(const char* what, const Case& c, const Outcome& got) {
  std::fprintf(stderr, "%s: operation %d over %s, %zu bytes in %zu packets, length %d\n", what,
               static_cast<int>(c.op), c.overDevice ? "device" : "script", c.bytes.size(),
               c.packets.size(), c.length);
  std::fprintf(stderr, "got %zu bytes, error %d, %zu bytes after them\n", got.data.size(),
               got.error, got.rest.size());
  std::abort();
}

std::uint32_t littleEndian(const std::string& b) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i)
    v = (v << 8) | static_cast<std::uint8_t>(b[static_cast<std::size_t>(i)]);
  return v;
}

std::string encode(std::uint32_t v, bool bigEndian) {
  std::string b(4, '\0');
  for (std::size_t i = 0; i < 4; ++i)
    b[bigEndian ? 3 - i : i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return b;
}

Case readCase(FuzzedDataProvider& in) {
  Case c;
  c.op = static_cast<Op>(in.ConsumeIntegralInRange(0, 4));
  c.overDevice = in.ConsumeBool();
  c.interPacket = in.ConsumeBool();
  // An endless wait (-1) on the test double would wait in real time.
  c.timeout =
      c.overDevice ? in.ConsumeIntegralInRange(0, 1) * 100 : in.ConsumeIntegralInRange(-1, 1) * 100;
  bool bigCuts = in.ConsumeBool();
  std::uint32_t cutSeed = in.ConsumeIntegral<std::uint32_t>();
  // Room for several whole chunks without a long input.
  std::size_t padding = in.ConsumeBool() ? in.ConsumeIntegralInRange<std::size_t>(0, 30000) : 0;
  // A prefix that lands near what is really there, so that whole transfers happen too, or any
  // 32-bit value at all.
  std::uint32_t prefix = in.ConsumeIntegral<std::uint32_t>();
  bool fitPrefix = in.ConsumeBool();
  std::int32_t fit = in.ConsumeIntegralInRange(-3, 3);
  c.length =
      in.ConsumeBool() ? in.ConsumeIntegral<std::int32_t>() : in.ConsumeIntegralInRange(-2, 40);
  std::string payload = in.ConsumeRemainingBytesAsString();
  for (std::size_t i = 0; i < padding; ++i)
    payload += static_cast<char>(i * 7 + 3);
  if (c.op == Op::Block || c.op == Op::Stream || c.op == Op::StreamIndy) {
    if (fitPrefix)
      prefix = static_cast<std::uint32_t>(static_cast<std::int64_t>(payload.size()) + fit);
    c.bytes = encode(prefix, c.op == Op::StreamIndy) + payload;
  } else {
    c.bytes = payload;
  }
  // A small generator, seeded by the input, cuts the bytes into packets.
  std::uint32_t state = cutSeed | 1;
  for (std::size_t at = 0; at < c.bytes.size();) {
    state = state * 1664525u + 1013904223u;
    std::size_t cut = 1 + (state >> 8) % (bigCuts ? 9000 : 12);
    c.packets.push_back(c.bytes.substr(at, cut));
    at += cut;
  }
  return c;
}

// What must come of the case when every receive waits long enough for all that arrives.
Outcome expected(const Case& c) {
  const std::string& b = c.bytes;
  if (c.op == Op::BufferStr) {
    if (c.length < 1)
      return {"", sOK, b};
    if (b.size() < static_cast<std::size_t>(c.length))
      return {"", ErrTimeout, ""};
    return {b.substr(0, static_cast<std::size_t>(c.length)), sOK,
            b.substr(static_cast<std::size_t>(c.length))};
  }
  if (b.size() < 4)
    return {c.op == Op::Integer ? "0" : "", ErrTimeout, ""};
  std::uint32_t raw = littleEndian(b);
  if (c.op == Op::StreamIndy)
    raw = static_cast<std::uint32_t>(SwapBytes(static_cast<std::int32_t>(raw)));
  auto length = static_cast<std::int32_t>(raw);
  if (c.op == Op::Integer)
    return {std::to_string(length), sOK, b.substr(4)};
  if (length < 1)
    return {"", sOK, b.substr(4)};
  std::size_t avail = b.size() - 4;
  auto want = static_cast<std::size_t>(length);
  if (avail >= want)
    return {b.substr(4, want), sOK, b.substr(4 + want)};
  // A stream keeps the whole chunks that arrived; a block is all or nothing.
  std::size_t kept = c.op == Op::Block ? 0 : avail / cSerialChunk * cSerialChunk;
  return {b.substr(4, kept), ErrTimeout, ""};
}

Outcome run(TBlockSerial& serial, const Case& c) {
  Outcome got;
  MemoryStream stream;
  switch (c.op) {
    case Op::Block:
      got.data = serial.RecvBlock(c.timeout);
      break;
    case Op::Stream:
      serial.RecvStream(stream, c.timeout);
      got.data = stream.Bytes();
      break;
    case Op::StreamIndy:
      serial.RecvStreamIndy(stream, c.timeout);
      got.data = stream.Bytes();
      break;
    case Op::BufferStr:
      got.data = serial.RecvBufferStr(c.length, c.timeout);
      break;
    case Op::Integer:
      got.data = std::to_string(serial.RecvInteger(c.timeout));
      break;
  }
  got.error = serial.LastError();
  return got;
}

std::string drain(TBlockSerial& serial) {
  std::string rest;
  while (true) {
    std::string packet = serial.RecvPacket(0);
    if (serial.LastError() != sOK)
      return rest;
    rest += packet;
  }
}

void check(const Case& c, const Outcome& got, std::size_t largest) {
  // What arrived may be held twice over while a string or stream grows, plus one chunk.
  if (largest > 2 * c.bytes.size() + cSerialChunk + 64)
    fail("an allocation followed the announced length, not the bytes that arrived", c, got);
  bool readsToTheEnd = c.interPacket || c.timeout > 0;
  if (!readsToTheEnd) {
    if (got.error == sOK && got.data != expected(c).data)
      fail("a receive with an empty budget gave wrong data", c, got);
    return;
  }
  Outcome want = expected(c);
  if (got.data != want.data || got.error != want.error)
    fail("the outcome does not follow from the announced length", c, got);
  if (got.error == sOK && got.rest != want.rest)
    fail("bytes after the received ones were lost or reordered", c, got);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // All fresh for each input, so that no run leaves anything to the next.
  quillet::test::FakeClock clock;
  quillet::test::FakeBackend backend;
  std::shared_ptr<quillet::test::FakeDevice> device = backend.add("fake://fuzz");
  FuzzedDataProvider in(data, size);
  Case c = readCase(in);

  std::unique_ptr<TBlockSerial> serial;
  if (c.overDevice) {
    serial = std::make_unique<TBlockSerial>();
    serial->Connect("fake://fuzz");
    if (serial->LastError() != sOK)
      std::abort();
    device->pushInput(c.bytes);
  } else {
    serial = std::make_unique<quillet::test::ScriptedSerial>(c.packets);
  }
  serial->SetInterPacketTimeout(c.interPacket);

  Outcome got;
  std::size_t largest = 0;
  {
    quillet::test::AllocationProbe probe;
    got = run(*serial, c);
    largest = probe.largest();
  }
  got.rest = drain(*serial);
  check(c, got, largest);
  return 0;
}
