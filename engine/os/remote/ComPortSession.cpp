/*
 * Turns line settings into Com Port requests, and the server's Telnet stream into data, answers
 * and notifications. decode() splits the input and gives each command to onCommand(), which hands
 * negotiation to options_ and Com Port payloads to onComPort(). Answers to settings end in
 * settle(), which pairs them with the tickets that ask() gave out, so that answerTo() can tell one
 * request's outcome from another's. Requests and negotiation replies are only appended to wire,
 * for the caller to send. Apart from the atomic lineErrors_, the state has no lock of its own, so
 * calls must be serialised from outside.
 */
#include "engine/os/remote/ComPortSession_p.h"

#include <algorithm>

namespace quillet::os::rfc2217 {

namespace {

constexpr std::uint8_t ServerOffset = 100;

using dcb::InX;
using dcb::OutX;
using dcb::OutxCtsFlow;
using dcb::RtsControlEnable;
using dcb::RtsControlHandshake;
using dcb::RtsControlMask;

// Line-state bits the server reports (NOTIFY-LINESTATE), and the engine's flags for them.
constexpr std::uint8_t LineOverrun = 0x02;
constexpr std::uint8_t LineParity = 0x04;
constexpr std::uint8_t LineFraming = 0x08;

// Serves as the allowed list for both directions, so a server that itself offers COM-PORT is
// agreed to, though open() requests only the other two from it.
constexpr std::uint8_t Accepted[] = {telnet::Binary, telnet::SuppressGoAhead, telnet::ComPort};

// The block counts parity none, odd, even, mark, space from 0, the wire from 1; stop bits in
// the block are one, one and a half, two, on the wire one, two, one and a half.
constexpr std::uint8_t StopToWire[] = {1, 3, 2};
// Index 0 is a filler that dcbFrom() never reads.
constexpr std::uint8_t StopFromWire[] = {0, 0, 2, 1};

// Never gives 0, which on the wire would ask for the current flow control and not set it.
std::uint32_t flowFor(std::uint32_t flags) {
  if (flags & OutxCtsFlow)
    return FlowHardware;
  return (flags & OutX) ? FlowXonXoff : FlowNone;
}

// Clears the old flow flags first, so that those of a remembered block cannot mix with the
// reported kind. RTS handshake belongs to hardware flow and falls back to plain enable; the other
// RTS modes stay unless the flow is hardware.
std::uint32_t flagsWithFlow(std::uint32_t flags, std::uint32_t flow) {
  flags &= ~(OutxCtsFlow | OutX | InX);
  if ((flags & RtsControlMask) == RtsControlHandshake)
    flags = (flags & ~RtsControlMask) | RtsControlEnable;
  if (flow == FlowHardware)
    flags = (flags & ~RtsControlMask) | OutxCtsFlow | RtsControlHandshake;
  else if (flow == FlowXonXoff)
    flags |= OutX | InX;
  return flags;
}

}  // namespace

bool carriesFlow(std::uint32_t flags) {
  return !((flags & OutxCtsFlow) && (flags & (OutX | InX)));
}

std::array<Request, 5> requestsFor(const Dcb& dcb) {
  // Parity moves up by one, so even goes from 2 to 3. Stop bits above 2 have no wire value and
  // become 0, which only asks for the current ones.
  return {{
      {Setting::BaudRate, dcb.BaudRate},
      {Setting::DataSize, dcb.ByteSize},
      {Setting::Parity, static_cast<std::uint32_t>(dcb.Parity + 1)},
      {Setting::StopSize, dcb.StopBits < 3 ? StopToWire[dcb.StopBits] : 0u},
      {Setting::Flow, flowFor(dcb.Flags)},
  }};
}

// A reported value outside its range is passed over like one never reported, and the remembered
// one stays.
Dcb dcbFrom(const std::array<std::optional<std::uint32_t>, 5>& reported, const Dcb& remembered) {
  Dcb dcb = remembered;
  auto value = [&](Setting setting) { return reported[static_cast<std::size_t>(setting)]; };
  if (auto baud = value(Setting::BaudRate); baud && *baud > 0)
    dcb.BaudRate = *baud;
  if (auto size = value(Setting::DataSize); size && *size >= 5 && *size <= 8)
    dcb.ByteSize = static_cast<std::uint8_t>(*size);
  if (auto parity = value(Setting::Parity); parity && *parity >= 1 && *parity <= 5)
    dcb.Parity = static_cast<std::uint8_t>(*parity - 1);
  // The range check also keeps the index inside StopFromWire: 2 on the wire gives 2 (two stop
  // bits), 3 gives 1 (one and a half).
  if (auto stop = value(Setting::StopSize); stop && *stop >= 1 && *stop <= 3)
    dcb.StopBits = StopFromWire[*stop];
  if (auto flow = value(Setting::Flow); flow && *flow >= FlowNone && *flow <= FlowHardware)
    dcb.Flags = flagsWithFlow(dcb.Flags, *flow);
  return dcb;
}

Session::Session() : options_(Accepted, Accepted) {}

void Session::open(remote::Bytes& wire) {
  for (std::uint8_t option : Accepted) {
    options_.offer(option, wire);
    // COM-PORT is only offered, as ready() and refused() look at our direction alone.
    if (option != telnet::ComPort)
      options_.request(option, wire);
  }
}

// Returns false once the Telnet framing is broken, and on each later call too. What was decoded
// before the break is still in data.
bool Session::decode(std::span<const std::uint8_t> input, remote::Bytes& data,
                     remote::Bytes& wire) {
  heard_ = heard_ || !input.empty();
  // Each stretch of data is read by the rules in force when it came: a command between two
  // stretches may switch BINARY.
  std::size_t settled = data.size();
  // Handles the bytes from settled to the end of data. Unescaping may shorten data, so settled is
  // taken afresh afterwards.
  auto readStretch = [&] {
    if (!options_.theirs(telnet::Binary))
      telnet::unescapeText(data, settled, afterCr_);
    settled = data.size();
  };
  const bool ok = decoder_.decode(input, data, [&](const telnet::Command& command) {
    // Must come before onCommand(), which may change the BINARY state that the bytes already
    // decoded depend on.
    readStretch();
    onCommand(command, wire);
  });
  readStretch();
  return ok;
}

void Session::encode(std::span<const std::uint8_t> data, remote::Bytes& wire) {
  if (options_.ours(telnet::Binary))
    telnet::escape(data, wire);
  else
    telnet::escapeText(data, wire);
}

std::uint64_t Session::ask(const Request& request, remote::Bytes& wire) {
  const std::uint32_t v = request.value;
  switch (request.setting) {
    case Setting::BaudRate: {
      // The rate goes out highest byte first: 115200 is 0x0001C200, sent as 00 01 C2 00.
      const std::uint8_t payload[] = {
          SetBaudRate, static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
      telnet::appendSubnegotiation(telnet::ComPort, payload, wire);
      break;
    }
    case Setting::DataSize:
      control(SetDataSize, static_cast<std::uint8_t>(v), wire);
      break;
    case Setting::Parity:
      control(SetParity, static_cast<std::uint8_t>(v), wire);
      break;
    case Setting::StopSize:
      control(SetStopSize, static_cast<std::uint8_t>(v), wire);
      break;
    case Setting::Flow:
    case Setting::Count:
      control(SetControl, static_cast<std::uint8_t>(v), wire);
      break;
  }
  std::deque<Asked>& unanswered = unanswered_[index(request.setting)];
  // A full queue gives up its oldest request, whose ticket then never gets an answer.
  if (unanswered.size() == MaxUnanswered)
    unanswered.pop_front();
  // Tickets start at 1, so the 0 in a fresh answered_ entry matches no request.
  unanswered.push_back({++nextTicket_, v});
  return nextTicket_;
}

// Just the latest answer of each setting is kept, so it has to be fetched before a later request
// of that setting is answered. The value is the server's and may differ from the one asked.
std::optional<std::uint32_t> Session::answerTo(Setting setting, std::uint64_t ticket) const {
  const Asked& answered = answered_[index(setting)];
  if (answered.ticket != ticket)
    return std::nullopt;
  return answered.value;
}

// Nothing is queued here, so no ticket can be had for the outcome.
void Session::control(Command command, std::uint8_t value, remote::Bytes& wire) const {
  const std::uint8_t payload[] = {command, value};
  telnet::appendSubnegotiation(telnet::ComPort, payload, wire);
}

void Session::onCommand(const telnet::Command& command, remote::Bytes& wire) {
  if (command.verb != telnet::Sb) {
    options_.receive(command.verb, command.option, wire);
    return;
  }
  // The check for an empty payload lets onComPort() read payload[0] freely.
  if (command.option == telnet::ComPort && !command.payload.empty())
    onComPort(command.payload);
}

void Session::onComPort(const remote::Bytes& payload) {
  if (payload[0] < ServerOffset)
    return;  // a client's request: servers do not send those, and we serve nothing
  const auto code = static_cast<std::uint8_t>(payload[0] - ServerOffset);
  std::uint32_t value = 0;
  // Reads up to four bytes, highest first: 00 00 25 80 gives 9600.
  for (std::size_t i = 1; i < payload.size() && i <= 4; ++i)
    value = (value << 8) | payload[i];
  switch (code) {
    case NotifyModemState:
      modemState_ = static_cast<std::uint8_t>(value);
      break;
    case NotifyLineState:
      // Errors add up until takeLineErrors() fetches them. The atomic OR loses no flag when that
      // call comes from another thread at the same moment.
      lineErrors_ |= ((value & LineOverrun) ? CeOverrun : 0) |
                     ((value & LineParity) ? CeRxParity : 0) |
                     ((value & LineFraming) ? CeFrame : 0);
      break;
    case FlowControlSuspend:
      suspended_ = true;
      break;
    case FlowControlResume:
      suspended_ = false;
      break;
    case PurgeData:
      // A confirmation carries no ticket; a caller can only see the count rise.
      ++purges_;
      break;
    default:
      // An answer without a value is dropped. Settings other than the baud rate take one byte, so
      // bytes after it are ignored.
      if (payload.size() >= 2)
        onAnswer(code, code == SetBaudRate ? value : payload[1]);
      break;
  }
}

// Finds the setting an answer belongs to. A SET-CONTROL value above FlowHardware, such as 8 for
// DTR on, settles nothing and leaves the reported flow alone.
void Session::onAnswer(std::uint8_t command, std::uint32_t value) {
  std::optional<Setting> setting;
  switch (command) {
    case SetBaudRate:
      setting = Setting::BaudRate;
      break;
    case SetDataSize:
      setting = Setting::DataSize;
      break;
    case SetParity:
      setting = Setting::Parity;
      break;
    case SetStopSize:
      setting = Setting::StopSize;
      break;
    case SetControl:
      // One command carries flow, break, DTR and RTS; only the outbound flow is a setting.
      if (value <= FlowHardware)
        setting = Setting::Flow;
      break;
    default:
      break;
  }
  if (setting)
    settle(*setting, value);
}

void Session::settle(Setting setting, std::uint32_t value) {
  reported_[index(setting)] = value;
  std::deque<Asked>& unanswered = unanswered_[index(setting)];
  if (unanswered.empty())
    return;  // the server's own news, as when another client set the line
  // With 9600 and then 19200 asked, an answer of 19200 settles the second request and drops the
  // first, while 4800 matches neither and settles the first.
  auto answered = std::find_if(unanswered.begin(), unanswered.end(),
                               [&](const Asked& asked) { return asked.value == value; });
  if (answered == unanswered.end())
    answered = unanswered.begin();
  answered_[index(setting)] = {answered->ticket, value};
  // Comes last, as erasing invalidates the iterator that the line above reads.
  unanswered.erase(unanswered.begin(), answered + 1);
}

}  // namespace quillet::os::rfc2217
