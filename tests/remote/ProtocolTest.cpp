// The Telnet layer and the Com Port session on their own: every byte a server may send, split
// anywhere, with no connection in between.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/os/remote/ComPortSession_p.h"
#include "engine/os/remote/Telnet_p.h"

namespace quillet::test {
namespace {

namespace telnet = quillet::os::telnet;
namespace rfc2217 = quillet::os::rfc2217;
namespace dcb = quillet::os::dcb;
using telnet::Bytes;

Bytes bytes(std::initializer_list<int> values) {
  Bytes result;
  for (int value : values)
    result.push_back(static_cast<std::uint8_t>(value));
  return result;
}

struct Decoded {
  Bytes data;
  std::vector<telnet::Command> commands;
  bool ok = true;
};

// Decodes `stream` in pieces of `piece` bytes.
Decoded decodeInPieces(const Bytes& stream, std::size_t piece) {
  telnet::Decoder decoder;
  Decoded out;
  for (std::size_t at = 0; at < stream.size() && out.ok; at += piece) {
    std::span<const std::uint8_t> part(stream.data() + at, std::min(piece, stream.size() - at));
    out.ok = decoder.decode(
        part, out.data, [&](const telnet::Command& command) { out.commands.push_back(command); });
  }
  return out;
}

TEST(TelnetDecoder, SplitsDataFromCommandsWhereverTheStreamIsCut) {
  // Data with an escaped 255, a negotiation, a no-op, a subnegotiation with an escaped 255 in
  // its payload, then more data.
  const Bytes stream = bytes({'a', 255, 255, 'b', 255, 251, 44,  255, 241, 'c', 255,
                              250, 44,  101, 0,   0,   255, 255, 1,   255, 240, 'd'});
  for (std::size_t piece = 1; piece <= stream.size(); ++piece) {
    SCOPED_TRACE(piece);
    Decoded out = decodeInPieces(stream, piece);
    ASSERT_TRUE(out.ok);
    EXPECT_EQ(out.data, bytes({'a', 255, 'b', 'c', 'd'}));
    ASSERT_EQ(out.commands.size(), 2u);
    EXPECT_EQ(out.commands[0].verb, telnet::Will);
    EXPECT_EQ(out.commands[0].option, telnet::ComPort);
    EXPECT_EQ(out.commands[1].verb, telnet::Sb);
    EXPECT_EQ(out.commands[1].payload, bytes({101, 0, 0, 255, 1}));
  }
}

TEST(TelnetDecoder, EscapingRoundTripsEveryByteValue) {
  Bytes all;
  for (int i = 0; i < 256; ++i)
    all.push_back(static_cast<std::uint8_t>(i));
  Bytes wire;
  telnet::escape(all, wire);
  EXPECT_EQ(wire.size(), 257u);
  EXPECT_EQ(decodeInPieces(wire, 1).data, all);
}

TEST(TelnetDecoder, RefusesForGoodWhatBreaksTheProtocol) {
  Bytes endless = bytes({255, 250, 44});
  endless.resize(endless.size() + telnet::Decoder::MaxPayload + 1, 'x');
  const std::vector<std::pair<const char*, Bytes>> cases = {
      {"a command byte that does not exist", bytes({'a', 255, 1})},
      {"an unknown escape inside a subnegotiation", bytes({255, 250, 44, 1, 255, 'x'})},
      {"a subnegotiation beyond its bound", endless},
  };
  for (const auto& [what, stream] : cases) {
    SCOPED_TRACE(what);
    telnet::Decoder decoder;
    Bytes data;
    EXPECT_FALSE(decoder.decode(stream, data, [](const telnet::Command&) {}));
    EXPECT_FALSE(decoder.decode(bytes({'z'}), data, [](const telnet::Command&) {}));
    EXPECT_LE(data.size(), 1u);
  }
}

TEST(TelnetOptions, AnswersEachChangeOnceAndRefusesWhatItDoesNotSpeak) {
  const std::uint8_t ours[] = {telnet::Binary};
  telnet::Options options(ours, ours);
  Bytes wire;
  options.offer(telnet::Binary, wire);
  EXPECT_EQ(wire, bytes({255, 251, 0}));
  wire.clear();
  options.receive(telnet::Do, telnet::Binary, wire);  // the answer to our offer
  options.receive(telnet::Do, telnet::Binary, wire);  // said again: nothing changes
  EXPECT_TRUE(wire.empty());
  EXPECT_TRUE(options.ours(telnet::Binary));

  options.receive(telnet::Will, 1, wire);  // echo: not for a serial line
  EXPECT_EQ(wire, bytes({255, 254, 1}));
  EXPECT_FALSE(options.theirs(1));
  wire.clear();
  options.receive(telnet::Dont, telnet::Binary, wire);
  EXPECT_EQ(wire, bytes({255, 252, 0}));
  EXPECT_FALSE(options.ours(telnet::Binary));
}

// Opens `session` and agrees as a server agrees.
void makeReady(rfc2217::Session& session) {
  Bytes wire;
  session.open(wire);
  Bytes data;
  session.decode(bytes({255, 253, 0, 255, 251, 0, 255, 253, 3, 255, 251, 3, 255, 253, 44}), data,
                 wire);
}

TEST(ComPortSession, OpensWithTheOptionsOfASerialLine) {
  rfc2217::Session session;
  Bytes wire;
  session.open(wire);
  EXPECT_EQ(wire, bytes({255, 251, 0, 255, 253, 0, 255, 251, 3, 255, 253, 3, 255, 251, 44}));
  EXPECT_FALSE(session.ready());
  rfc2217::Session agreed;
  makeReady(agreed);
  EXPECT_TRUE(agreed.ready());

  Bytes data;
  session.decode(bytes({255, 254, 44}), data, wire);
  EXPECT_TRUE(session.refused());
}

// A server that keeps BINARY off (it answers DONT and WONT) speaks Telnet's text rules, where a
// CR goes as CR NUL: both ways, CR NUL stands for CR, wherever the stream is cut.
TEST(ComPortSession, SpeaksTheTextRulesWithAServerThatRefusesBinary) {
  const Bytes refusal = bytes({255, 254, 0, 255, 252, 0, 255, 253, 3, 255, 251, 3, 255, 253, 44});
  const Bytes fromServer = bytes({'x', '\r', 0, 'y', '\r', '\n', 0, '\r', 0});
  for (std::size_t piece = 1; piece <= fromServer.size(); ++piece) {
    SCOPED_TRACE(piece);
    rfc2217::Session session;
    Bytes wire, data;
    session.open(wire);
    session.decode(refusal, data, wire);
    ASSERT_TRUE(session.ready());
    for (std::size_t at = 0; at < fromServer.size(); at += piece)
      session.decode({fromServer.data() + at, std::min(piece, fromServer.size() - at)}, data, wire);
    EXPECT_EQ(data, bytes({'x', '\r', 'y', '\r', '\n', 0, '\r'}));
  }
  rfc2217::Session session;
  Bytes wire, data;
  session.open(wire);
  session.decode(refusal, data, wire);
  wire.clear();
  session.encode(bytes({'a', '\r', 'b', '\r', '\n', 255}), wire);
  EXPECT_EQ(wire, bytes({'a', '\r', 0, 'b', '\r', 0, '\n', 255, 255}));

  // In BINARY the same bytes are data as they stand.
  rfc2217::Session binary;
  makeReady(binary);
  data.clear();
  binary.decode(fromServer, data, wire);
  EXPECT_EQ(data, fromServer);
  wire.clear();
  binary.encode(bytes({'a', '\r'}), wire);
  EXPECT_EQ(wire, bytes({'a', '\r'}));
}

TEST(ComPortSession, KeepsWhatTheServerReports) {
  rfc2217::Session session;
  makeReady(session);
  Bytes data, wire;
  // Baud rate 115200, even parity, modem lines CTS and CD with CTS changed, a framing error,
  // flow suspended, a confirmed purge; and the data around them.
  session.decode(
      bytes({'x', 255, 250, 44,  101, 0,   1,    194, 0,   255, 240, 255, 250, 44,   103, 3,
             255, 240, 255, 250, 44,  107, 0x91, 255, 240, 255, 250, 44,  106, 0x08, 255, 240,
             255, 250, 44,  108, 255, 240, 255,  250, 44,  112, 3,   255, 240, 'y'}),
      data, wire);
  EXPECT_EQ(data, bytes({'x', 'y'}));
  EXPECT_EQ(session.reported(rfc2217::Setting::BaudRate), 115200u);
  EXPECT_EQ(session.reported(rfc2217::Setting::Parity), 3u);
  EXPECT_FALSE(session.reported(rfc2217::Setting::DataSize));
  EXPECT_EQ(session.modemStatus(), 0x90u);
  EXPECT_EQ(session.takeLineErrors(), quillet::os::CeFrame);
  EXPECT_EQ(session.takeLineErrors(), 0u);
  EXPECT_TRUE(session.holdsOutput());
  EXPECT_EQ(session.purges(), 1u);
  session.decode(bytes({255, 250, 44, 109, 255, 240}), data, wire);
  EXPECT_FALSE(session.holdsOutput());
}

// The server's answers to a setting's requests come in order, but an answer may come late, or
// never; each is matched to the request it answers.
TEST(ComPortSession, MatchesEachAnswerToItsRequest) {
  using rfc2217::Setting;
  struct Case {
    const char* what;
    Setting setting;
    std::vector<std::uint32_t> asked;
    std::vector<std::uint32_t> answers;
    std::optional<std::uint32_t> lastGets;
  };
  const std::vector<Case> cases = {
      {"the late answer to an earlier request", Setting::BaudRate, {9600, 115200}, {9600}, {}},
      {"the late answer, then its own", Setting::BaudRate, {9600, 115200}, {9600, 115200}, 115200},
      {"an earlier request left unanswered", Setting::StopSize, {3, 1}, {1}, 1},
      {"a refusal", Setting::DataSize, {7}, {8}, 8},
      {"the late refusal of an earlier request", Setting::DataSize, {7, 7}, {8}, {}},
      {"a query", Setting::BaudRate, {0}, {57600}, 57600},
      {"a query left unanswered", Setting::DataSize, {0, 7}, {7}, 7},
      {"no answer yet", Setting::Parity, {2}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rfc2217::Session session;
    makeReady(session);
    Bytes wire;
    std::uint64_t ticket = 0;
    for (std::uint32_t value : c.asked)
      ticket = session.ask({c.setting, value}, wire);
    const std::uint8_t command = static_cast<std::uint8_t>(c.setting) + 101;
    for (std::uint32_t value : c.answers) {
      Bytes answer = {command};
      if (c.setting == Setting::BaudRate)
        answer = {command, static_cast<std::uint8_t>(value >> 24),
                  static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 8),
                  static_cast<std::uint8_t>(value)};
      else
        answer.push_back(static_cast<std::uint8_t>(value));
      Bytes stream, data;
      telnet::appendSubnegotiation(telnet::ComPort, answer, stream);
      session.decode(stream, data, wire);
    }
    EXPECT_EQ(session.answerTo(c.setting, ticket), c.lastGets);
    if (!c.answers.empty()) {
      EXPECT_EQ(session.reported(c.setting), c.answers.back());
    }
  }
}

TEST(ComPortSession, MapsTheDeviceControlBlockBothWays) {
  quillet::os::Dcb dcb{};
  dcb.BaudRate = 0x0001C2FF;  // a 255 inside the rate must be escaped
  dcb.ByteSize = 7;
  dcb.Parity = 4;    // space
  dcb.StopBits = 1;  // one and a half
  dcb.Flags = dcb::Binary | dcb::OutxCtsFlow | dcb::DtrControlEnable | dcb::RtsControlHandshake;
  auto requests = rfc2217::requestsFor(dcb);
  EXPECT_EQ(requests[2].value, 5u);
  EXPECT_EQ(requests[3].value, 3u);
  EXPECT_EQ(requests[4].value, rfc2217::FlowHardware);

  rfc2217::Session session;
  makeReady(session);
  Bytes wire;
  session.ask(requests[0], wire);
  EXPECT_EQ(wire, bytes({255, 250, 44, 1, 0, 1, 194, 255, 255, 255, 240}));

  std::array<std::optional<std::uint32_t>, 5> reported;
  for (std::size_t i = 0; i < requests.size(); ++i)
    reported[i] = requests[i].value;
  reported[4] = rfc2217::FlowNone;
  quillet::os::Dcb back = rfc2217::dcbFrom(reported, dcb);
  EXPECT_EQ(back.BaudRate, dcb.BaudRate);
  EXPECT_EQ(back.ByteSize, 7);
  EXPECT_EQ(back.Parity, 4);
  EXPECT_EQ(back.StopBits, 1);
  // No CTS flow, RTS back from handshake to on.
  EXPECT_EQ(back.Flags, dcb::Binary | dcb::DtrControlEnable | dcb::RtsControlEnable);
}

}  // namespace
}  // namespace quillet::test
