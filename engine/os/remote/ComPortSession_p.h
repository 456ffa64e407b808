// The client side of the Telnet Com Port Control option (RFC 2217) over one connection: the
// opening negotiation (BINARY both ways, SUPPRESS-GO-AHEAD, COM-PORT-OPTION; a direction the
// server keeps out of BINARY carries each CR as Telnet's CR NUL), the requests
// that set the remote line, and what the server reports back (its answers, the modem lines,
// line errors, flow control). Pure state with no I/O: the pump feeds it the server's bytes.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <optional>

#include "engine/os/Types.h"
#include "engine/os/remote/Codec_p.h"
#include "engine/os/remote/Telnet_p.h"

namespace quillet::os::rfc2217 {

// Client command codes; the server answers with the code plus 100.
enum Command : std::uint8_t {
  Signature = 0,
  SetBaudRate = 1,
  SetDataSize = 2,
  SetParity = 3,
  SetStopSize = 4,
  SetControl = 5,
  NotifyLineState = 6,
  NotifyModemState = 7,
  FlowControlSuspend = 8,
  FlowControlResume = 9,
  SetLineStateMask = 10,
  SetModemStateMask = 11,
  PurgeData = 12,
};

// SET-CONTROL values.
inline constexpr std::uint8_t FlowQuery = 0;
inline constexpr std::uint8_t FlowNone = 1;
inline constexpr std::uint8_t FlowXonXoff = 2;
inline constexpr std::uint8_t FlowHardware = 3;
inline constexpr std::uint8_t BreakOn = 5;
inline constexpr std::uint8_t BreakOff = 6;
inline constexpr std::uint8_t DtrOn = 8;
inline constexpr std::uint8_t DtrOff = 9;
inline constexpr std::uint8_t RtsOn = 11;
inline constexpr std::uint8_t RtsOff = 12;

// PURGE-DATA values.
inline constexpr std::uint8_t PurgeReceive = 1;
inline constexpr std::uint8_t PurgeTransmit = 2;

// The settings the server answers for, each with its own count of answers.
enum class Setting : std::uint8_t { BaudRate, DataSize, Parity, StopSize, Flow, Count };

// One setting in its wire form.
struct Request {
  Setting setting;
  std::uint32_t value;  // 0 asks for the current value
};

// False when the block asks for more flow control than the option carries: one kind, for
// both directions, so that hardware and software flow together cannot be had.
bool carriesFlow(std::uint32_t flags);
// The requests that put `dcb` on the remote line, in wire values (hardware flow, where both
// kinds are asked).
std::array<Request, 5> requestsFor(const Dcb& dcb);
// The block of `remembered` with the values the server reported in place of its own; a value
// the server never reported stays as remembered.
Dcb dcbFrom(const std::array<std::optional<std::uint32_t>, 5>& reported, const Dcb& remembered);

class Session final : public remote::Codec {
 public:
  Session();

  void open(remote::Bytes& wire) override;
  bool decode(std::span<const std::uint8_t> input, remote::Bytes& data,
              remote::Bytes& wire) override;
  void encode(std::span<const std::uint8_t> data, remote::Bytes& wire) override;
  bool holdsOutput() const override { return suspended_; }

  // True once the server agreed to the Com Port option; `refused` once it declined it.
  bool ready() const { return options_.ours(telnet::ComPort); }
  bool refused() const { return options_.declined(telnet::ComPort); }
  // True once the server sent anything at all.
  bool heard() const { return heard_; }

  // Appends the request for `request` to `wire`, and returns the ticket of its answer.
  std::uint64_t ask(const Request& request, remote::Bytes& wire);
  // The server's answer to the request of `ticket`, once it came. A server answers each
  // setting's requests in order, late ones too, and may leave one unanswered: an answer with
  // the value asked is the answer to that request, and any older ones of the setting stay
  // unanswered for good; an answer with another value answers the oldest (a query, or a
  // refusal).
  // Appends a SET-CONTROL or PURGE-DATA request that the server need not answer.
  void control(Command command, std::uint8_t value, remote::Bytes& wire) const;

  std::optional<std::uint32_t> answerTo(Setting setting, std::uint64_t ticket) const;
  // The server's last word on `setting`, whatever it answered.
  std::optional<std::uint32_t> reported(Setting setting) const { return reported_[index(setting)]; }
  const std::array<std::optional<std::uint32_t>, 5>& reportedAll() const { return reported_; }
  // How many purges the server confirmed so far.
  std::uint64_t purges() const { return purges_; }

  // The modem lines in the MsCtsOn .. MsRlsdOn bits, as last notified (all off until then).
  std::uint32_t modemStatus() const { return modemState_ & 0xF0; }
  // The CE flags the server notified since the last call. Safe to call while another thread
  // decodes, as every queue query of the port asks for it.
  std::uint32_t takeLineErrors() { return lineErrors_.exchange(0); }

 private:
  static std::size_t index(Setting setting) { return static_cast<std::size_t>(setting); }

  void onCommand(const telnet::Command& command, remote::Bytes& wire);
  void onComPort(const remote::Bytes& payload);
  void onAnswer(std::uint8_t command, std::uint32_t value);
  void settle(Setting setting, std::uint32_t value);

  struct Asked {
    std::uint64_t ticket = 0;
    std::uint32_t value = 0;
  };
  // More requests of one setting than a port ever has on the way: a server that answers none
  // costs no more than these.
  static constexpr std::size_t MaxUnanswered = 16;

  telnet::Decoder decoder_;
  telnet::Options options_;
  // For each setting, its requests still unanswered (oldest first), and its last answer.
  std::array<std::deque<Asked>, 5> unanswered_;
  std::array<Asked, 5> answered_{};
  std::uint64_t nextTicket_ = 0;
  std::array<std::optional<std::uint32_t>, 5> reported_{};
  std::uint64_t purges_ = 0;
  std::uint8_t modemState_ = 0;
  std::atomic<std::uint32_t> lineErrors_{0};
  bool suspended_ = false;
  bool heard_ = false;
  // The last data byte from a server that does not send in BINARY was a CR.
  bool afterCr_ = false;
};

}  // namespace quillet::os::rfc2217
