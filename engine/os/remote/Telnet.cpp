/*
 * Splits a server's byte stream into data and Telnet commands, escapes what goes out, and
 * negotiates options. Decoder keeps its state between calls, so a command cut off at the end of
 * one input goes on in the next. Options tracks each option separately for our side and the
 * server's, and receive() appends any reply to wire.
 */
#include "engine/os/remote/Telnet_p.h"

#include <algorithm>
#include <cstring>

namespace quillet::os::telnet {

namespace {

void appendCommand(std::uint8_t verb, std::uint8_t option, Bytes& wire) {
  wire.insert(wire.end(), {Iac, verb, option});
}

}  // namespace

// Data that came before a command is already in data when onCommand runs, which lets the caller
// treat the bytes on either side differently. Once the framing is broken, every later call returns
// false.
bool Decoder::decode(std::span<const std::uint8_t> input, Bytes& data,
                     const std::function<void(const Command&)>& onCommand) {
  const std::uint8_t* at = input.data();
  const std::uint8_t* end = at + input.size();
  while (at < end) {
    if (state_ == State::Data) {
      // Runs of plain data are the common case: copy them whole.
      const auto* iac = static_cast<const std::uint8_t*>(
          std::memchr(at, Iac, static_cast<std::size_t>(end - at)));
      const std::uint8_t* stop = iac ? iac : end;
      data.insert(data.end(), at, stop);
      at = stop;
      if (at == end)
        break;
    }
    if (!step(*at++, data, onCommand))
      return false;
  }
  return state_ != State::Broken;
}

bool Decoder::step(std::uint8_t byte, Bytes& data,
                   const std::function<void(const Command&)>& onCommand) {
  switch (state_) {
    case State::Data:
      state_ = State::Command;  // the byte is an IAC: the Data branch stops only there
      break;
    case State::Command:
      // The tests run from the highest code down, so each range needs only its lower bound; IAC
      // must come first, as it also lies above Will.
      if (byte == Iac) {
        data.push_back(Iac);
        state_ = State::Data;
      } else if (byte >= Will) {
        command_ = Command{byte, 0, {}};
        state_ = State::Option;
      } else if (byte == Sb) {
        state_ = State::SubOption;
      } else if (byte >= Se) {
        state_ = State::Data;  // NOP, data mark, go ahead and the like carry nothing for us
      } else {
        // Codes below SE are no Telnet commands, so the stream can no longer be followed.
        state_ = State::Broken;
      }
      break;
    case State::Option:
      command_.option = byte;
      onCommand(command_);
      state_ = State::Data;
      break;
    case State::SubOption:
      command_ = Command{Sb, byte, {}};
      state_ = byte == Iac ? State::Broken : State::Sub;
      break;
    case State::Sub:
      // IAC is tested before the length, as the closing IAC SE may follow a payload that is
      // exactly full. The limit keeps an unending subnegotiation from growing without bound.
      if (byte == Iac)
        state_ = State::SubEscape;
      else if (command_.payload.size() < MaxPayload)
        command_.payload.push_back(byte);
      else
        state_ = State::Broken;
      break;
    case State::SubEscape:
      if (byte == Se) {
        onCommand(command_);
        // Cleared after the call, so a receiver that needs the payload later must copy it.
        command_.payload.clear();
        state_ = State::Data;
      } else if (byte == Iac && command_.payload.size() < MaxPayload) {
        command_.payload.push_back(Iac);
        state_ = State::Sub;
      } else {
        state_ = State::Broken;
      }
      break;
    case State::Broken:
      break;
  }
  return state_ != State::Broken;
}

void escape(std::span<const std::uint8_t> data, Bytes& wire) {
  const std::uint8_t* at = data.data();
  const std::uint8_t* end = at + data.size();
  while (at < end) {
    const auto* iac =
        static_cast<const std::uint8_t*>(std::memchr(at, Iac, static_cast<std::size_t>(end - at)));
    if (!iac) {
      wire.insert(wire.end(), at, end);
      return;
    }
    // Copies up to and including the IAC, then adds its double: 01 FF 02 becomes 01 FF FF 02.
    wire.insert(wire.end(), at, iac + 1);
    wire.push_back(Iac);
    at = iac + 1;
  }
}

void escapeText(std::span<const std::uint8_t> data, Bytes& wire) {
  for (std::uint8_t byte : data) {
    wire.push_back(byte);
    if (byte == Iac)
      wire.push_back(Iac);
    else if (byte == '\r')
      wire.push_back('\0');
  }
}

// Drops the NUL after each CR, working in place from index from. afterCr carries over between
// calls, so a CR that ends one input still takes the NUL that begins the next. Of CR NUL NUL only
// the first NUL goes.
void unescapeText(Bytes& data, std::size_t from, bool& afterCr) {
  std::size_t kept = from;
  for (std::size_t at = from; at < data.size(); ++at) {
    const std::uint8_t byte = data[at];
    if (!(afterCr && byte == '\0'))
      data[kept++] = byte;
    afterCr = byte == '\r';
  }
  data.resize(kept);
}

void appendSubnegotiation(std::uint8_t option, std::span<const std::uint8_t> payload, Bytes& wire) {
  wire.insert(wire.end(), {Iac, Sb, option});
  // An FF inside the payload, as in a baud rate, is doubled so that it cannot end the
  // subnegotiation early. The option itself is written as it is.
  escape(payload, wire);
  wire.insert(wire.end(), {Iac, Se});
}

// Options in neither list are refused when the server raises them.
Options::Options(std::span<const std::uint8_t> ours, std::span<const std::uint8_t> theirs) {
  for (std::uint8_t option : ours)
    allowUs_[option] = true;
  for (std::uint8_t option : theirs)
    allowHim_[option] = true;
}

// Sends only from the No state, so repeating the call while an offer is pending or agreed sends
// nothing.
void Options::offer(std::uint8_t option, Bytes& wire) {
  if (us_[option] != Q::No)
    return;
  us_[option] = Q::WantYes;
  appendCommand(Will, option, wire);
}

void Options::request(std::uint8_t option, Bytes& wire) {
  if (him_[option] != Q::No)
    return;
  him_[option] = Q::WantYes;
  appendCommand(Do, option, wire);
}

void Options::receive(std::uint8_t verb, std::uint8_t option, Bytes& wire) {
  const bool on = verb == Will || verb == Do;
  // DO and DONT speak of our side of the option, WILL and WONT of the server's.
  if (verb == Do || verb == Dont) {
    // Only a DONT to a pending offer counts as declined; one that comes after agreement just turns
    // the option off.
    if (!on && us_[option] == Q::WantYes)
      declined_[option] = true;
    answer(us_, allowUs_, option, on, Will, Wont, wire);
  } else {
    answer(him_, allowHim_, option, on, Do, Dont, wire);
  }
}

void Options::answer(Table& table, const std::array<bool, 256>& allowed, std::uint8_t option,
                     bool on, std::uint8_t agree, std::uint8_t refuse, Bytes& wire) {
  Q& state = table[option];
  if (on) {
    // A reply goes out only to the server's own proposal. An agreement to what we asked (WantYes)
    // gets none, or the two sides could answer each other endlessly.
    if (state == Q::No) {
      state = allowed[option] ? Q::Yes : Q::No;
      appendCommand(allowed[option] ? agree : refuse, option, wire);
    } else if (state == Q::WantYes) {
      state = Q::Yes;
    } else if (state == Q::WantNo) {
      state = Q::No;
    }
    return;
  }
  // Turning off an option in force is acknowledged; a refusal of our own request needs no reply.
  if (state == Q::Yes)
    appendCommand(refuse, option, wire);
  state = Q::No;
}

}  // namespace quillet::os::telnet
