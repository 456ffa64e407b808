#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/Helpers.h"
#include "engine/os/Device_p.h"

namespace quillet::test {
namespace {

TEST(Helpers, TickDeltaAcrossTheWrap) {
  struct Case {
    std::uint32_t from, to, delta;
  };
  const std::vector<Case> table{
      {5, 5, 0},
      {100, 250, 150},
      {250, 100, 150},
      {4294967040u, 256, 512},
      {4294967295u, 0, 1},
      {805306368, 268435456, 536870912},
      {4026531840u, 3758096384u, 268435456},
      {2147483648u, 2147483647u, 4294967295u},
      {0, 4294967295u, 4294967295u},
  };
  for (const auto& c : table)
    EXPECT_EQ(TickDelta(c.from, c.to), c.delta) << c.from << " -> " << c.to;
}

TEST(Helpers, PosCRLFFindsTheFirstLineEnd) {
  struct Case {
    std::string value;
    std::int32_t position;
    std::string terminator;
  };
  const std::vector<Case> table{
      {"abc\r\ndef", 4, "\r\n"},
      {"abc\n\rdef", 4, "\n\r"},
      {"abc\r", 4, "\r"},
      {"\n\n", 1, "\n"},
      {"a\r\r", 2, "\r"},
      {"abc", -1, ""},
      {"", -1, ""},
      {"ab\nc\r\n", 3, "\n"},
  };
  for (const auto& c : table) {
    std::string terminator = "stale";
    EXPECT_EQ(PosCRLF(c.value, terminator), c.position) << c.value;
    EXPECT_EQ(terminator, c.terminator) << c.value;
  }
}

TEST(Helpers, FourByteForms) {
  EXPECT_EQ(CodeLongInt(16909060), std::string("\x01\x02\x03\x04", 4));
  EXPECT_EQ(CodeLongInt(-1), std::string(4, '\xFF'));
  EXPECT_EQ(CodeLongInt(0), std::string(4, '\0'));
  const std::vector<std::pair<std::int32_t, std::int32_t>> swaps{
      {16909060, 67305985}, {1, 16777216}, {255, -16777216}, {-1, -1}, {0, 0}};
  for (const auto& [value, swapped] : swaps)
    EXPECT_EQ(SwapBytes(value), swapped) << value;
}

TEST(Helpers, IncPointStepsBothWays) {
  char bytes[8] = {};
  EXPECT_EQ(IncPoint(bytes, 5), bytes + 5);
  EXPECT_EQ(IncPoint(bytes + 5, -3), bytes + 2);
}

class RecordingStream : public quillet::ByteStream {
 public:
  std::int64_t Size() const override { return static_cast<std::int64_t>(data.size()); }
  std::int64_t Position() const override { return Size(); }
  std::int32_t Read(void*, std::int32_t) override { return 0; }
  std::int32_t Write(const void* buffer, std::int32_t count) override {
    writes.push_back(count);
    data.append(static_cast<const char*>(buffer), static_cast<std::size_t>(count));
    return 0;  // what the stream says it took is not looked at
  }
  std::string data;
  std::vector<std::int32_t> writes;
};

TEST(Helpers, WriteStrToStreamMakesOneWrite) {
  RecordingStream stream;
  WriteStrToStream(stream, std::string("a\0b", 3));
  WriteStrToStream(stream, "");
  EXPECT_EQ(stream.data, std::string("a\0b", 3));
  EXPECT_EQ(stream.writes, (std::vector<std::int32_t>{3, 0}));
}

// A clock whose counter and frequency the test sets.
class CounterClock : public os::Clock {
 public:
  CounterClock() { os::setClock(this); }
  ~CounterClock() override { os::setClock(nullptr); }
  bool frequency(std::int64_t& perSecond) override {
    perSecond = freq;
    return freq != 0;
  }
  bool counter(std::int64_t& value) override {
    value = count;
    return true;
  }
  std::uint32_t tickCount() override { return ticks; }
  void sleep(std::uint32_t) override {}

  std::int64_t freq = 0;
  std::int64_t count = 0;
  std::uint32_t ticks = 0;
};

TEST(Helpers, GetTickIsTheCounterInMillisecondsModulo2To32) {
  CounterClock clock;
  clock.ticks = 77;
  clock.freq = 1'000'000;
  clock.count = 5'000'000;  // 5 s
  EXPECT_EQ(GetTick(), 5000u);
  clock.count = (std::int64_t{1} << 32) * 1000 + 7000;  // 2^32 ms and 7 ms
  EXPECT_EQ(GetTick(), 7u);
  clock.freq = 0;  // no counter: the system's tick, unchanged
  EXPECT_EQ(GetTick(), 77u);
}

}  // namespace
}  // namespace quillet::test
