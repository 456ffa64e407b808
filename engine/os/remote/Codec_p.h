// The language spoken on a remote port's connection, as the pump (engine/os/linux/remote/Pump_p.h)
// needs it: what the peer's bytes mean, and how data goes out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quillet::os::remote {

using Bytes = std::vector<std::uint8_t>;

// Moves the head of `buffer` past `moved` bytes sent from it; drops the sent head once it
// reaches `compactAt` bytes, so that a buffer never grows from churn.
inline void dropSent(Bytes& buffer, std::size_t& head, std::size_t moved, std::size_t compactAt) {
  head += moved;
  if (head == buffer.size()) {
    buffer.clear();
    head = 0;
  } else if (head >= compactAt) {
    buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(head));
    head = 0;
  }
}

class Codec {
 public:
  virtual ~Codec() = default;

  // What the codec sends first, as soon as the connection is up.
  virtual void open(Bytes& wire) { static_cast<void>(wire); }
  // Turns bytes from the peer into data (appended to `data`) and answers to send back
  // (appended to `wire`). False when the peer broke the protocol: the connection is then cut.
  virtual bool decode(std::span<const std::uint8_t> input, Bytes& data, Bytes& wire) = 0;
  // Appends `data` to `wire` in the connection's form.
  virtual void encode(std::span<const std::uint8_t> data, Bytes& wire) = 0;
  // True while the peer has asked us to stop sending data.
  virtual bool holdsOutput() const { return false; }
};

// Raw TCP: the bytes are the data.
class RawCodec final : public Codec {
 public:
  bool decode(std::span<const std::uint8_t> input, Bytes& data, Bytes&) override {
    data.insert(data.end(), input.begin(), input.end());
    return true;
  }
  void encode(std::span<const std::uint8_t> data, Bytes& wire) override {
    wire.insert(wire.end(), data.begin(), data.end());
  }
};

}  // namespace quillet::os::remote
