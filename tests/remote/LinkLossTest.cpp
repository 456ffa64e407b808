// A server that sends and then closes the connection: everything it sent reaches the program
// before the loss shows, wherever the bytes were waiting (the engine's read-ahead, the pipe
// between the pump and the port), and then every wait on the dead port ends at once.
#include <gtest/gtest.h>

#include <csignal>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <future>
#include <string>
#include <thread>

#include "engine/BlockSerial.h"
#include "tests/remote/FakeServer.h"

namespace quillet::test {
namespace {

using namespace std::chrono_literals;

TEST(RemoteLinkLoss, WhatTheServerSentBeforeItClosedComesFirst) {
  for (const char* scheme : {"socket", "rfc2217"}) {
    SCOPED_TRACE(scheme);
    const bool telnet = std::string(scheme) == "rfc2217";
    // The open drops what came before it, so each part waits for its cue. Meanwhile the server
    // answers every setting the port asks for, as a real one does.
    std::atomic<int> cue{0};
    auto awaitCue = [&cue](Peer& peer, int wanted) {
      os::telnet::Bytes data;
      for (int i = 0; i < 500 && cue < wanted; ++i) {
        os::telnet::Bytes reply;
        peer.receive(10, data, [&](const os::telnet::Command& command) {
          if (command.verb != os::telnet::Sb || command.option != os::telnet::ComPort)
            return;
          os::telnet::Bytes answer = command.payload;
          answer[0] = static_cast<std::uint8_t>(answer[0] + 100);
          os::telnet::appendSubnegotiation(os::telnet::ComPort, answer, reply);
        });
        peer.send(reply);
      }
    };
    FakeServer server([&](Peer& peer) {
      if (telnet && !peer.negotiate())
        return;
      awaitCue(peer, 1);
      peer.send(std::string(10, 'a'));
      awaitCue(peer, 2);
      peer.send(std::string(20, 'b'));
    });
    TBlockSerial serial;
    serial.Connect(server.url(scheme));
    ASSERT_EQ(serial.LastError(), sOK) << serial.LastErrorDesc();
    cue = 1;
    for (int i = 0; i < 5000 && serial.WaitingData() < 10; ++i)
      std::this_thread::sleep_for(1ms);
    EXPECT_EQ(serial.WaitingData(), 10);
    cue = 2;
    // The 20 bytes and the end of the connection reach the port meanwhile; the read of 10 takes
    // the rest into the read-ahead, and the pump sees the pipe read empty and ends the input.
    std::this_thread::sleep_for(200ms);
    char first[10] = {};
    EXPECT_EQ(serial.RecvBuffer(first, 10), 10);
    EXPECT_EQ(std::string(first, 10), std::string(10, 'a'));
    std::this_thread::sleep_for(300ms);

    EXPECT_EQ(serial.WaitingData(), 20);
    EXPECT_EQ(serial.RecvPacket(0), std::string(20, 'b'));
    EXPECT_EQ(serial.LastError(), sOK) << serial.LastErrorDesc();
    auto after = std::async(std::launch::async, [&] {
      const std::string got = serial.RecvPacket(-1);
      return std::pair(got, serial.LastError());
    });
    ASSERT_EQ(after.wait_for(2s), std::future_status::ready) << "a wait on the dead port";
    EXPECT_EQ(after.get(), std::pair(std::string(), EIO));
    EXPECT_FALSE(serial.CanRead(-1));
    EXPECT_EQ(serial.LastError(), EIO);
  }
}

// Counts the SIGPIPEs the process gets while it lives, in place of their default end of the
// program.
class BrokenPipes {
 public:
  BrokenPipes() {
    struct sigaction counting {};
    counting.sa_handler = [](int) { ++raised_; };
    sigemptyset(&counting.sa_mask);
    ::sigaction(SIGPIPE, &counting, &saved_);
    raised_ = 0;
  }
  ~BrokenPipes() { ::sigaction(SIGPIPE, &saved_, nullptr); }
  BrokenPipes(const BrokenPipes&) = delete;
  BrokenPipes& operator=(const BrokenPipes&) = delete;
  int count() const { return raised_; }

 private:
  // Lock-free, so a signal handler may touch it.
  static inline std::atomic<int> raised_{0};
  struct sigaction saved_ {};
};

// A raw TCP port whose server said its last words and closed: they are read first, whether the
// port reads before it sends (it then knows the end from the socket) or sends first (the peer
// answers with a reset); then sending fails with EIO, never with a signal, and every wait ends
// at once.
TEST(RemoteLinkLoss, ARawPortDeliversTheLastWordsAndSendsToTheClosedPeerWithoutASignal) {
  for (const bool sendFirst : {false, true}) {
    SCOPED_TRACE(sendFirst ? "sending first" : "reading first");
    BrokenPipes pipes;
    FakeServer server([](Peer& peer) { peer.send(std::string("hello\r\n")); });
    TBlockSerial serial;
    serial.Connect(server.url("socket"));
    ASSERT_EQ(serial.LastError(), sOK) << serial.LastErrorDesc();
    // The greeting and the end of the connection are both in by then.
    std::this_thread::sleep_for(200ms);
    if (sendFirst) {
      for (int i = 0; i < 300 && serial.LastError() == sOK; ++i) {
        serial.SendString("x");
        std::this_thread::sleep_for(10ms);
      }
      EXPECT_EQ(serial.LastError(), EIO);
    }
    EXPECT_EQ(serial.WaitingData(), 7);
    EXPECT_TRUE(serial.CanRead(1000));
    EXPECT_EQ(serial.RecvPacket(0), "hello\r\n");
    EXPECT_EQ(serial.LastError(), sOK) << serial.LastErrorDesc();

    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(serial.CanRead(2000));
    EXPECT_EQ(serial.LastError(), EIO);
    EXPECT_EQ(serial.RecvPacket(2000), "");
    EXPECT_EQ(serial.LastError(), EIO);
    EXPECT_EQ(serial.WaitingData(), 0);
    EXPECT_EQ(serial.LastError(), EIO);
    // Less than one of those waits' time-outs.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms) << "a wait on the dead port";
    serial.SendString("more");
    EXPECT_EQ(serial.LastError(), EIO);
    EXPECT_EQ(pipes.count(), 0);
    serial.CloseSocket();
  }
}

}  // namespace
}  // namespace quillet::test
