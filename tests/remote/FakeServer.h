// A server of the test's own on loopback, for what no real server does on request: never
// answering, refusing a setting, sending garbage or an endless subnegotiation, splitting an
// escape across segments. It accepts one connection and plays `script` on it in a thread.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "engine/os/remote/Telnet_p.h"

namespace quillet::test {

// The server's end of one connection.
class Peer {
 public:
  explicit Peer(int fd) : fd_(fd) {}
  // Sends every byte; false once the client is gone.
  bool send(const quillet::os::telnet::Bytes& bytes);
  bool send(const std::string& bytes);
  // Reads and decodes what the client sends for up to `timeoutMs`, handing its commands to
  // `onCommand` and appending its data to `data`; false once the client is gone.
  bool receive(int timeoutMs, quillet::os::telnet::Bytes& data,
               const std::function<void(const quillet::os::telnet::Command&)>& onCommand);
  // Agrees to what a client of the Com Port option asks at the start.
  bool negotiate();

 private:
  int fd_;
  quillet::os::telnet::Decoder decoder_;
};

class FakeServer {
 public:
  enum class Family { Ipv4, Ipv6 };
  explicit FakeServer(std::function<void(Peer&)> script, Family family = Family::Ipv4);
  ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  // False when the host has no such loopback address (a machine without IPv6).
  bool listening() const { return listener_ >= 0; }
  int port() const { return port_; }
  std::string url(const std::string& scheme = "rfc2217") const;

 private:
  void serve();

  std::function<void(Peer&)> script_;
  Family family_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace quillet::test
