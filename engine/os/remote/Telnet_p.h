// The Telnet layer of a remote port (RFC 854, with the option negotiation of RFC 1143): the
// byte stream split into data and commands, data escaped for the wire, and the options each
// side has agreed to. Pure functions and state with no I/O, so that every byte a server may
// send can be tried on it (tests/fuzz).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace quillet::os::telnet {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint8_t Iac = 255;
inline constexpr std::uint8_t Dont = 254;
inline constexpr std::uint8_t Do = 253;
inline constexpr std::uint8_t Wont = 252;
inline constexpr std::uint8_t Will = 251;
inline constexpr std::uint8_t Sb = 250;
inline constexpr std::uint8_t Se = 240;

inline constexpr std::uint8_t Binary = 0;
inline constexpr std::uint8_t SuppressGoAhead = 3;
inline constexpr std::uint8_t ComPort = 44;

// A negotiation (verb Will, Wont, Do or Dont) or a subnegotiation (verb Sb, with its payload
// unescaped).
struct Command {
  std::uint8_t verb = 0;
  std::uint8_t option = 0;
  Bytes payload;
};

// Splits what the peer sends. Commands may straddle any number of `decode` calls.
class Decoder {
 public:
  // No option of ours needs more; a peer that sends more is not talking to us.
  static constexpr std::size_t MaxPayload = 256;

  // Appends the data bytes of `input` to `data` and hands each complete command to
  // `onCommand`. Returns false, from then on for good, once the peer broke the protocol (a
  // command byte that does not exist, a subnegotiation beyond `MaxPayload`).
  bool decode(std::span<const std::uint8_t> input, Bytes& data,
              const std::function<void(const Command&)>& onCommand);

 private:
  enum class State { Data, Command, Option, SubOption, Sub, SubEscape, Broken };

  bool step(std::uint8_t byte, Bytes& data, const std::function<void(const Command&)>& onCommand);

  State state_ = State::Data;
  Command command_;
};

// Appends `data` to `wire` with every IAC doubled.
void escape(std::span<const std::uint8_t> data, Bytes& wire);
// The same for a side that does not send in BINARY, where a CR on the wire begins a line end:
// each CR of the data goes as CR NUL, which the peer reads as the CR alone.
void escapeText(std::span<const std::uint8_t> data, Bytes& wire);

// Undoes the CR NUL of a peer that does not send in BINARY, for the data from `from` on;
// `afterCr` carries a CR at the end of one piece over to the next.
void unescapeText(Bytes& data, std::size_t from, bool& afterCr);
// Appends IAC SB option payload IAC SE, the payload escaped.
void appendSubnegotiation(std::uint8_t option, std::span<const std::uint8_t> payload, Bytes& wire);

// Which options are on, for each side, negotiated so that no answer is ever sent twice for one
// change (the "Q method" of RFC 1143): a peer cannot make us loop or flood it.
class Options {
 public:
  // The options we are willing to have on, on our side and on the peer's.
  Options(std::span<const std::uint8_t> ours, std::span<const std::uint8_t> theirs);

  // Asks to turn `option` on for our side (WILL) or the peer's (DO).
  void offer(std::uint8_t option, Bytes& wire);
  void request(std::uint8_t option, Bytes& wire);
  // Answers the peer's WILL, WONT, DO or DONT.
  void receive(std::uint8_t verb, std::uint8_t option, Bytes& wire);

  bool ours(std::uint8_t option) const { return us_[option] == Q::Yes; }
  bool theirs(std::uint8_t option) const { return him_[option] == Q::Yes; }
  // True when the peer declined an option we offered for our side.
  bool declined(std::uint8_t option) const { return declined_[option]; }

 private:
  enum class Q : std::uint8_t { No, Yes, WantYes, WantNo };
  using Table = std::array<Q, 256>;

  // One side's part of the method; `agree` and `refuse` are the verbs we answer with.
  void answer(Table& table, const std::array<bool, 256>& allowed, std::uint8_t option, bool on,
              std::uint8_t agree, std::uint8_t refuse, Bytes& wire);

  Table us_{};
  Table him_{};
  std::array<bool, 256> allowUs_{};
  std::array<bool, 256> allowHim_{};
  std::array<bool, 256> declined_{};
};

}  // namespace quillet::os::telnet
