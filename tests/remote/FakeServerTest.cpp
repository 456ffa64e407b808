// What the engine does with servers of the test's own, for what no real server does on
// request: a closed port, one that takes no connection, one that does not speak the option,
// never answers or refuses a setting, sends garbage or a subnegotiation without end, splits an
// escape across segments, or holds our sending. And the names it accepts.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/BlockSerial.h"
#include "engine/os/Comm_p.h"
#include "engine/os/linux/remote/Address_p.h"
#include "engine/os/remote/ComPortSession_p.h"
#include "engine/os/remote/RemoteErrors_p.h"
#include "engine/os/remote/Timeouts_p.h"
#include "tests/remote/FakeServer.h"
#include "tests/support/remote/BoundedCalls.h"
#include "tests/support/remote/Servers.h"

namespace quillet::test {
namespace {

namespace telnet = quillet::os::telnet;
namespace rfc2217 = quillet::os::rfc2217;
using Clock = std::chrono::steady_clock;

// Short time-outs, so that waiting out a silent server costs the test little.
class ShortTimeouts : public ::testing::Test {
 protected:
  ShortTimeouts() : saved_(quillet::os::remote::timeouts()) {
    quillet::os::remote::setTimeouts({500, 300});
  }
  ~ShortTimeouts() override { quillet::os::remote::setTimeouts(saved_); }

 private:
  quillet::os::remote::Timeouts saved_;
};

using MisbehavingServer = ShortTimeouts;

// Serves until the client goes, answering each setting as `answer` says (nothing when it
// returns an empty payload).
void serve(Peer& peer, const std::function<telnet::Bytes(const telnet::Bytes&)>& answer) {
  if (!peer.negotiate())
    return;
  telnet::Bytes data;
  bool open = true;
  while (open) {
    telnet::Bytes reply;
    open = peer.receive(100, data, [&](const telnet::Command& command) {
      if (command.verb != telnet::Sb || command.option != telnet::ComPort)
        return;
      telnet::Bytes payload = answer(command.payload);
      if (!payload.empty())
        telnet::appendSubnegotiation(telnet::ComPort, payload, reply);
    });
    open = open && peer.send(reply);
  }
}

// Ends the test program when it is not disarmed in time: a call that hangs would otherwise hang
// the test with it, and report nothing.
class Watchdog {
 public:
  Watchdog(std::chrono::seconds limit, const char* what)
      : thread_([this, limit, what] {
          std::unique_lock lock(mutex_);
          if (!disarmed_.wait_for(lock, limit, [this] { return done_; })) {
            std::fprintf(stderr, "%s: still running after %llds\n", what,
                         static_cast<long long>(limit.count()));
            std::abort();
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    disarmed_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable disarmed_;
  bool done_ = false;
  std::thread thread_;
};

// How long `call` took.
Clock::duration timed(const std::function<void()>& call) {
  const auto start = Clock::now();
  call();
  return Clock::now() - start;
}

telnet::Bytes echoed(const telnet::Bytes& request) {
  telnet::Bytes answer = request;
  answer[0] = static_cast<std::uint8_t>(answer[0] + 100);
  return answer;
}

TEST_F(MisbehavingServer, AClosedPortIsRefused) {
  TBlockSerial serial;
  serial.Connect("rfc2217://127.0.0.1:" + std::to_string(unusedPort()));
  EXPECT_EQ(serial.LastError(), ECONNREFUSED);
  EXPECT_EQ(serial.Handle(), quillet::os::InvalidHandle);
}

TEST_F(MisbehavingServer, AConnectThatHangsTimesOut) {
  // A listener whose queue is full drops every further handshake unanswered.
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
  ASSERT_EQ(::listen(listener, 0), 0);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  std::vector<int> queued;
  for (int i = 0; i < 3; ++i) {
    queued.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
    ::connect(queued.back(), reinterpret_cast<sockaddr*>(&address), length);
  }
  TBlockSerial serial;
  auto start = Clock::now();
  serial.Connect("socket://127.0.0.1:" + std::to_string(ntohs(address.sin_port)));
  auto took = Clock::now() - start;
  EXPECT_EQ(serial.LastError(), ETIMEDOUT);
  EXPECT_GE(took, std::chrono::milliseconds(400));
  EXPECT_LT(took, std::chrono::seconds(3));
  for (int fd : queued)
    ::close(fd);
  ::close(listener);
}

// Plays the resolver while it lives.
class FakeResolver {
 public:
  explicit FakeResolver(quillet::os::remote::Resolver resolver) {
    quillet::os::remote::setResolver(std::move(resolver));
  }
  ~FakeResolver() { quillet::os::remote::setResolver(nullptr); }
  FakeResolver(const FakeResolver&) = delete;
  FakeResolver& operator=(const FakeResolver&) = delete;
};

// A name that leads nowhere, at once or after longer than the connect limit, is said to be one
// that could not be resolved, within the limit.
TEST_F(MisbehavingServer, ANameThatCannotBeResolvedIsSaidToBe) {
  using quillet::os::remote::Resolver;
  const Resolver unknown = [](const std::string&, const std::string&, const addrinfo&, addrinfo**) {
    return EAI_NONAME;
  };
  const Resolver dead = [](const std::string&, const std::string& service, const addrinfo& hints,
                           addrinfo** found) {
    std::this_thread::sleep_for(std::chrono::seconds(3));
    return ::getaddrinfo("127.0.0.1", service.c_str(), &hints, found);
  };
  for (const auto& [what, resolver] : {std::pair{"unknown", unknown}, std::pair{"dead", dead}}) {
    SCOPED_TRACE(what);
    const FakeResolver fake(resolver);
    TBlockSerial serial;
    const auto took = timed([&] { serial.Connect("rfc2217://ser2net.quillet.test:2217"); });
    EXPECT_EQ(serial.LastError(), quillet::os::remote::ErrNameNotResolved);
    EXPECT_EQ(serial.LastErrorDesc(), "The server's host name could not be resolved");
    EXPECT_LT(took, std::chrono::seconds(1));
  }
}

// `form` with its % replaced by `port`.
std::string withPort(const std::string& form, int port) {
  const std::size_t mark = form.find('%');
  return form.substr(0, mark) + std::to_string(port) + form.substr(mark + 1);
}

// The forms of a name that users bring from other tools: the scheme in capitals, a closing
// slash, pyserial's options.
TEST_F(MisbehavingServer, TakesTheNamesOfOtherTools) {
  for (const char* form :
       {"RFC2217://127.0.0.1:%", "Rfc2217://127.0.0.1:%/", "rfc2217://127.0.0.1:%/?timeout=0.5",
        "rfc2217://127.0.0.1:%?&timeout=2&"}) {
    SCOPED_TRACE(form);
    FakeServer server([](Peer& peer) { serve(peer, echoed); });
    const std::string name = withPort(form, server.port());
    TBlockSerial serial;
    serial.Connect(name);
    EXPECT_EQ(serial.LastError(), sOK) << serial.LastErrorDesc();
    serial.Config(19200, 8, 'N', SB1, false, false);
    EXPECT_EQ(serial.LastError(), sOK) << serial.LastErrorDesc();
  }
  FakeServer raw([](Peer& peer) {
    telnet::Bytes data;
    while (data.empty() && peer.receive(100, data, [](const telnet::Command&) {})) {
    }
    peer.send(data);
  });
  TBlockSerial serial;
  serial.Connect("SOCKET://127.0.0.1:" + std::to_string(raw.port()) + "/");
  ASSERT_EQ(serial.LastError(), sOK) << serial.LastErrorDesc();
  serial.SendString("raw");
  EXPECT_EQ(serial.RecvBufferStr(3, 2000), "raw");
}

// The name's own limit for the answers, in place of the port's.
TEST_F(MisbehavingServer, TakesTheAnswerLimitFromTheName) {
  quillet::os::remote::setTimeouts({1500, 5000});
  FakeServer server(
      [](Peer& peer) { serve(peer, [](const telnet::Bytes&) { return telnet::Bytes{}; }); });
  TBlockSerial serial;
  serial.Connect(server.url() + "?timeout=0.2");
  ASSERT_EQ(serial.LastError(), sOK) << serial.LastErrorDesc();
  const auto took = timed([&] { serial.Config(9600, 8, 'N', SB1, false, false); });
  EXPECT_EQ(serial.LastError(), quillet::os::remote::ErrNoAnswerFirst);
  EXPECT_GE(took, std::chrono::milliseconds(190));
  EXPECT_LT(took, std::chrono::seconds(2));
}

TEST_F(MisbehavingServer, NamesAnOptionItDoesNotKnow) {
  const int port = unusedPort();
  for (const auto& [query, option] : std::vector<std::pair<std::string, std::string>>{
           {"rfc2217://127.0.0.1:%?logging=debug", "logging=debug"},
           {"rfc2217://127.0.0.1:%/?timeout=1&poll_modem", "poll_modem"},
           {"rfc2217://127.0.0.1:%?timeout=soon", "timeout=soon"},
           {"socket://127.0.0.1:%?timeout=1", "timeout=1"}}) {
    const std::string name =
        query.substr(0, query.find('%')) + std::to_string(port) + query.substr(query.find('%') + 1);
    SCOPED_TRACE(name);
    TBlockSerial serial;
    serial.Connect(name);
    EXPECT_EQ(serial.LastError(), quillet::os::remote::ErrUnknownOption);
    EXPECT_EQ(serial.LastErrorDesc(),
              "The port name has an option that the port does not know: " + option);
  }
}

TEST_F(MisbehavingServer, ANameWithoutHostAndPortIsInvalid) {
  for (const char* name :
       {"rfc2217://", "rfc2217://127.0.0.1", "rfc2217://127.0.0.1:", "rfc2217://:2217",
        "rfc2217://127.0.0.1:0", "rfc2217://127.0.0.1:65536", "rfc2217://127.0.0.1:22x",
        "rfc2217://127.0.0.1:22/x", "rfc2217://127.0.0.1:22//", "socket://::1:2217",
        "socket://[::1:2217", "socket://[::1]2217"}) {
    TBlockSerial serial;
    serial.Connect(name);
    EXPECT_EQ(serial.LastError(), EINVAL) << name;
  }
}

// The connect limit covers the server's taking the option: a slow server is waited for, a
// silent one is a time-out, and one that speaks without taking the option is not one.
TEST_F(MisbehavingServer, WaitsForTheOptionWithinTheConnectLimit) {
  quillet::os::remote::setTimeouts({1500, 300});
  auto listen = [](Peer& peer) {
    telnet::Bytes data;
    while (peer.receive(100, data, [](const telnet::Command&) {})) {
    }
  };
  struct Case {
    const char* what;
    std::function<void(Peer&)> script;
    int error;
  };
  const std::vector<Case> cases = {
      {"slow to turn to the client",
       [](Peer& peer) {
         std::this_thread::sleep_for(std::chrono::milliseconds(700));
         serve(peer, echoed);
       },
       sOK},
      {"silent", listen, ETIMEDOUT},
      {"declining the option",
       [&](Peer& peer) {
         peer.send(telnet::Bytes{telnet::Iac, telnet::Dont, telnet::ComPort});
         listen(peer);
       },
       EPROTONOSUPPORT},
      {"speaking no Telnet",
       [&](Peer& peer) {
         peer.send(std::string("login: "));
         listen(peer);
       },
       EPROTONOSUPPORT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeServer server(c.script);
    TBlockSerial serial;
    const auto took = timed([&] { serial.Connect(server.url()); });
    EXPECT_EQ(serial.LastError(), c.error) << serial.LastErrorDesc();
    EXPECT_LT(took, std::chrono::milliseconds(2500));
    EXPECT_EQ(serial.Handle() == quillet::os::InvalidHandle, c.error != sOK);
  }
}

TEST_F(MisbehavingServer, ASettingNeverAnsweredIsAnError) {
  FakeServer server(
      [](Peer& peer) { serve(peer, [](const telnet::Bytes&) { return telnet::Bytes{}; }); });
  TBlockSerial serial;
  serial.Connect(server.url());
  ASSERT_EQ(serial.LastError(), sOK) << serial.LastErrorDesc();
  auto start = Clock::now();
  serial.Config(115200, 8, 'N', SB1, false, false);
  EXPECT_EQ(serial.LastError(), quillet::os::remote::ErrNoAnswerFirst);
  EXPECT_EQ(serial.LastErrorDesc(), "The server did not answer the baud rate setting");
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
}

TEST_F(MisbehavingServer, ASettingAnsweredOtherwiseIsRefused) {
  FakeServer server([](Peer& peer) {
    serve(peer, [](const telnet::Bytes& request) {
      telnet::Bytes answer = echoed(request);
      if (request[0] == quillet::os::rfc2217::SetDataSize && request[1] != 0)
        answer[1] = 8;  // this port does eight data bits only
      return answer;
    });
  });
  TBlockSerial serial;
  serial.Connect(server.url());
  ASSERT_EQ(serial.LastError(), sOK) << serial.LastErrorDesc();
  serial.Config(9600, 8, 'N', SB1, false, false);
  EXPECT_EQ(serial.LastError(), sOK) << serial.LastErrorDesc();
  serial.Config(9600, 7, 'E', SB1, false, false);
  EXPECT_EQ(serial.LastError(), EINVAL);
  serial.GetCommState();
  EXPECT_EQ(serial.LastError(), sOK);
}

// A server that agrees to the option and then sends nothing but commands, as fast as it can:
// every call ends within its own limit, and the close ends.
TEST_F(MisbehavingServer, AServerSendingOnlyCommandsHoldsNoCallUp) {
  telnet::Bytes modemState;
  telnet::appendSubnegotiation(telnet::ComPort, telnet::Bytes{107, 0xB0}, modemState);
  struct Flood {
    const char* what;
    telnet::Bytes unit;
    int modemLines;  // what the flood says of them
  };
  const std::vector<Flood> floods = {
      {"no-operations", telnet::Bytes{telnet::Iac, 241}, 0},
      {"modem-state notifications", modemState, 0xB0},
  };
  for (const auto& [what, unit, modemLines] : floods) {
    SCOPED_TRACE(what);
    const Watchdog watchdog(std::chrono::seconds(20), what);
    telnet::Bytes flood;
    while (flood.size() < 16 * 1024)
      flood.insert(flood.end(), unit.begin(), unit.end());
    FakeServer server([&flood](Peer& peer) {
      if (!peer.negotiate())
        return;
      while (peer.send(flood)) {
      }
    });
    TBlockSerial serial;
    serial.Connect(server.url());
    ASSERT_EQ(serial.LastError(), sOK) << serial.LastErrorDesc();
    EXPECT_LT(timed([&, &lines = modemLines] { EXPECT_EQ(serial.ModemStatus(), lines); }),
              std::chrono::milliseconds(500));
    EXPECT_EQ(serial.LastError(), sOK) << serial.LastErrorDesc();
    expectCallsStayBounded(serial);
  }
}

// A raw TCP server that sends data without pause, to a port that reads its socket itself: the
// port's calls still take their turns, and the close, which reads and drops what keeps coming
// while its last bytes go out, ends.
TEST_F(MisbehavingServer, ARawServerFloodingDataHoldsNoCallUp) {
  const Watchdog watchdog(std::chrono::seconds(20), "a raw flood");
  FakeServer server([](Peer& peer) {
    const std::string flood(64 * 1024, 'f');
    while (peer.send(flood)) {
    }
  });
  TBlockSerial serial;
  serial.Connect(server.url("socket"));
  ASSERT_EQ(serial.LastError(), sOK) << serial.LastErrorDesc();
  EXPECT_LT(timed([&] { EXPECT_GT(serial.RecvPacket(100).size(), 0u); }),
            std::chrono::milliseconds(500));
  EXPECT_LT(timed([&] { serial.WaitingData(); }), std::chrono::milliseconds(500));
  EXPECT_EQ(serial.LastError(), sOK) << serial.LastErrorDesc();
  EXPECT_LT(timed([&] { serial.SendString(std::string(1024, 's')); }),
            std::chrono::milliseconds(500));
  EXPECT_EQ(serial.LastError(), sOK) << serial.LastErrorDesc();
  EXPECT_LT(timed([&] { serial.CloseSocket(); }), std::chrono::seconds(2));
}

// The server answers the first settings asked after the opening later than the port waits, and
// the next ones soon after those: each Config takes only its own answers.
TEST_F(MisbehavingServer, LateAnswersAreNotTakenForTheNextOnes) {
  using Due = std::pair<Clock::time_point, telnet::Bytes>;
  FakeServer server([](Peer& peer) {
    if (!peer.negotiate())
      return;
    std::vector<Due> due;
    int settings = 0;
    Clock::time_point lastLate;
    telnet::Bytes data;
    bool open = true;
    while (open) {
      open = peer.receive(10, data, [&](const telnet::Command& command) {
        const telnet::Bytes& request = command.payload;
        if (command.verb != telnet::Sb || command.option != telnet::ComPort || request.size() < 2)
          return;
        const bool setting = request[0] < rfc2217::SetControl ||
                             (request[0] == rfc2217::SetControl && request[1] <= 3);
        const bool late = setting && request.back() != 0 && settings++ < 5;
        // The next answers follow the late ones after a pause, so that the port sees the late
        // ones on their own.
        auto when = late ? Clock::now() + std::chrono::milliseconds(700)
                         : std::max(Clock::now(), lastLate + std::chrono::milliseconds(100));
        if (late)
          lastLate = when;
        if (!due.empty())
          when = std::max(when, due.back().first);
        telnet::Bytes reply;
        telnet::appendSubnegotiation(telnet::ComPort, echoed(command.payload), reply);
        due.emplace_back(when, reply);
      });
      while (open && !due.empty() && due.front().first <= Clock::now()) {
        open = peer.send(due.front().second);
        due.erase(due.begin());
      }
    }
  });
  // The first Config gives up at 500 ms, the late answers come at 700, the next Config's own
  // at 800, well within its wait.
  quillet::os::remote::setTimeouts({1500, 500});
  TBlockSerial serial;
  serial.Connect(server.url());
  ASSERT_EQ(serial.LastError(), sOK) << serial.LastErrorDesc();
  serial.Config(9600, 8, 'N', SB1, false, false);
  EXPECT_EQ(serial.LastError(), quillet::os::remote::ErrNoAnswerFirst);
  serial.Config(115200, 7, 'E', SB2, false, false);
  EXPECT_EQ(serial.LastError(), sOK) << serial.LastErrorDesc();
  quillet::os::Dcb dcb{};
  ASSERT_TRUE(quillet::os::getCommState(serial.Handle(), dcb));
  EXPECT_EQ(dcb.BaudRate, 115200u);
  EXPECT_EQ(dcb.ByteSize, 7);
}

// Serves settings until the client sends `cue` as data.
bool awaitCue(Peer& peer, const std::string& cue) {
  if (!peer.negotiate())
    return false;
  telnet::Bytes data;
  while (std::string(data.begin(), data.end()).find(cue) == std::string::npos) {
    telnet::Bytes reply;
    bool open = peer.receive(100, data, [&](const telnet::Command& command) {
      if (command.verb == telnet::Sb && command.option == telnet::ComPort)
        telnet::appendSubnegotiation(telnet::ComPort, echoed(command.payload), reply);
    });
    if (!open || !peer.send(reply))
      return false;
  }
  return true;
}

// Each is cut off with the protocol error, and the port then reads as one that hung up.
TEST_F(MisbehavingServer, AServerBreakingTheProtocolIsCutOff) {
  const std::vector<std::pair<const char*, telnet::Bytes>> attacks = {
      {"a command byte that does not exist", {'o', 'k', telnet::Iac, 0x01}},
      {"a subnegotiation without end", {'o', 'k', telnet::Iac, telnet::Sb, telnet::ComPort}},
  };
  for (const auto& [what, attack] : attacks) {
    SCOPED_TRACE(what);
    FakeServer server([&sent = attack](Peer& peer) {
      if (!awaitCue(peer, "go") || !peer.send(sent))
        return;
      // Whatever follows is more of the same: the client must stop listening on its own.
      const telnet::Bytes flood(64 * 1024, 'x');
      while (peer.send(flood)) {
      }
    });
    TBlockSerial serial;
    serial.Connect(server.url());
    ASSERT_EQ(serial.LastError(), sOK) << serial.LastErrorDesc();
    serial.SendString("go");
    EXPECT_EQ(serial.RecvBufferStr(2, 2000), "ok");
    const auto deadline = Clock::now() + std::chrono::seconds(3);
    while (serial.LastError() != EPROTO && Clock::now() < deadline)
      serial.WaitingData();
    EXPECT_EQ(serial.LastError(), EPROTO);
    EXPECT_EQ(serial.LastErrorDesc(), "Protocol error");
    EXPECT_EQ(serial.RecvPacket(50), "");
    EXPECT_NE(serial.LastError(), sOK);
  }
}

// A server that keeps BINARY off both ways gets and gives each CR as CR NUL.
TEST_F(MisbehavingServer, AServerThatRefusesBinaryGetsTheTextRules) {
  std::string received;
  {
    TBlockSerial serial;
    FakeServer server([&](Peer& peer) {
      telnet::Bytes data;
      bool comPort = false;
      while (!comPort || data.size() < 3) {
        telnet::Bytes answers;
        bool open = peer.receive(100, data, [&](const telnet::Command& command) {
          const bool binary = command.option == telnet::Binary;
          if (command.verb == telnet::Will)
            answers.insert(answers.end(),
                           {telnet::Iac, binary ? telnet::Dont : telnet::Do, command.option});
          if (command.verb == telnet::Do)
            answers.insert(answers.end(),
                           {telnet::Iac, binary ? telnet::Wont : telnet::Will, command.option});
          if (command.verb == telnet::Sb)
            telnet::appendSubnegotiation(telnet::ComPort, echoed(command.payload), answers);
          comPort = comPort || (command.verb == telnet::Will && command.option == telnet::ComPort);
        });
        if (!open || !peer.send(answers))
          return;
        if (data == telnet::Bytes{'g', 'o'})
          peer.send(telnet::Bytes{'o', 'k', '\r', 0, '\r', '\n'});
      }
      received.assign(data.begin(), data.end());
    });
    serial.Connect(server.url());
    ASSERT_EQ(serial.LastError(), sOK) << serial.LastErrorDesc();
    serial.SendString("go");
    EXPECT_EQ(serial.RecvBufferStr(5, 2000), "ok\r\r\n");
    serial.SendString("\r");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_EQ(received, std::string("go\r\0", 4));
}

TEST_F(MisbehavingServer, AnEscapeSplitAcrossSegmentsIsOneByte) {
  FakeServer server([](Peer& peer) {
    if (!awaitCue(peer, "go"))
      return;
    for (const telnet::Bytes& segment :
         {telnet::Bytes{'a', telnet::Iac}, telnet::Bytes{telnet::Iac}, telnet::Bytes{'b', '\r'},
          telnet::Bytes{'\n'}}) {
      peer.send(segment);
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    telnet::Bytes data;
    while (peer.receive(100, data, [](const telnet::Command&) {})) {
    }
  });
  TBlockSerial serial;
  serial.Connect(server.url());
  ASSERT_EQ(serial.LastError(), sOK) << serial.LastErrorDesc();
  serial.SendString("go");
  EXPECT_EQ(serial.RecvString(2000), std::string("a\xFF"
                                                 "b"));
  EXPECT_EQ(serial.LastError(), sOK);
}

TEST_F(MisbehavingServer, AHostNameAndAnIpv6AddressReachTheServer) {
  for (auto family : {FakeServer::Family::Ipv4, FakeServer::Family::Ipv6}) {
    FakeServer server(
        [](Peer& peer) {
          telnet::Bytes data;
          while (data.empty() && peer.receive(100, data, [](const telnet::Command&) {})) {
          }
          peer.send(std::string("hi"));
        },
        family);
    if (!server.listening())
      continue;  // no IPv6 loopback on this machine
    std::string name = family == FakeServer::Family::Ipv4
                           ? "socket://localhost:" + std::to_string(server.port())
                           : server.url("socket");
    TBlockSerial serial;
    serial.Connect(name);
    ASSERT_EQ(serial.LastError(), sOK) << name << ": " << serial.LastErrorDesc();
    serial.SendString("go");
    EXPECT_EQ(serial.RecvBufferStr(2, 2000), "hi") << name << ": " << serial.LastErrorDesc();
  }
}

// The server asks us to stop sending and later to go on: what was sent meanwhile waits.
TEST_F(MisbehavingServer, HoldsSendingWhileTheServerSuspendsIt) {
  std::string during;
  std::string after;
  {
    TBlockSerial serial;
    // Declared after the port, so that it goes first: its script has ended when it is gone.
    FakeServer server([&](Peer& peer) {
      if (!awaitCue(peer, "go"))
        return;
      telnet::Bytes suspend;
      telnet::Bytes resume;
      telnet::appendSubnegotiation(telnet::ComPort, telnet::Bytes{108}, suspend);
      telnet::appendSubnegotiation(telnet::ComPort, telnet::Bytes{109}, resume);
      telnet::Bytes data;
      auto ignore = [](const telnet::Command&) {};
      peer.send(suspend);
      peer.send(std::string("held"));
      for (int i = 0; i < 4; ++i)
        peer.receive(100, data, ignore);
      during.assign(data.begin(), data.end());
      peer.send(resume);
      while (data.size() < 5 && peer.receive(100, data, ignore)) {
      }
      after.assign(data.begin(), data.end());
    });
    serial.Connect(server.url());
    ASSERT_EQ(serial.LastError(), sOK) << serial.LastErrorDesc();
    serial.SendString("go");
    EXPECT_EQ(serial.RecvBufferStr(4, 2000), "held");
    serial.SendString("later");
    EXPECT_EQ(serial.LastError(), sOK) << serial.LastErrorDesc();
  }
  EXPECT_EQ(during, "");
  EXPECT_EQ(after, "later");
}

// Closing lowers RTS and DTR on the remote line as on a local one, however soon after the
// requests the connection goes.
TEST_F(MisbehavingServer, ClosingLowersTheRemoteLines) {
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    std::vector<std::uint8_t> controls;
    {
      FakeServer server([&](Peer& peer) {
        serve(peer, [&](const telnet::Bytes& request) {
          if (request.size() == 2 && request[0] == rfc2217::SetControl)
            controls.push_back(request[1]);
          return echoed(request);
        });
      });
      TBlockSerial serial;
      serial.Connect(server.url());
      ASSERT_EQ(serial.LastError(), sOK) << serial.LastErrorDesc();
      serial.CloseSocket();
    }
    ASSERT_GE(controls.size(), 2u);
    EXPECT_EQ(controls[controls.size() - 2], rfc2217::RtsOff);
    EXPECT_EQ(controls.back(), rfc2217::DtrOff);
  }
}

// The server says goodbye and goes: sending fails at once, as on an unplugged adapter, while
// what it said last can still be read.
TEST_F(MisbehavingServer, APeerThatLeftFailsSendingButLeavesItsLastWords) {
  FakeServer server([](Peer& peer) {
    if (awaitCue(peer, "go"))
      peer.send(std::string("bye"));
  });
  TBlockSerial serial;
  serial.Connect(server.url());
  ASSERT_EQ(serial.LastError(), sOK) << serial.LastErrorDesc();
  serial.SendString("go");
  const auto deadline = Clock::now() + std::chrono::seconds(3);
  while (serial.LastError() == sOK && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    serial.SendString("x");
  }
  EXPECT_EQ(serial.LastError(), EIO);
  EXPECT_EQ(serial.RecvBufferStr(3, 1000), "bye");
  serial.RecvPacket(100);
  EXPECT_EQ(serial.LastError(), EIO);
}

}  // namespace
}  // namespace quillet::test
