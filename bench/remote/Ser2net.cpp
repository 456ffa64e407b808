// The engine on rfc2217:// through ser2net against the same transfer through ser2net's raw TCP
// accepter, read and written by a plain socket. Both run
// over one pseudo-terminal each whose master side a thread plays as the device, in turns, so
// that a change in the machine's load touches both alike. Prints throughput each way, the
// 1-byte round trip, and the processor time of an idle open port whose reader waits as the
// component's reader thread does.
//
// With `--raw-server` there is no ser2net: the engine on socket:// and a plain socket each talk
// to a TCP server inside this program, whose accepted connection the device thread plays. That
// measures the engine's own cost on a socket with nothing else in the way.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchSupport.h"
#include "engine/BlockSerial.h"
#include "tests/support/Pty.h"
#include "tests/support/remote/Servers.h"

namespace {

namespace bench = quillet::bench;
using quillet::test::Ser2net;

constexpr std::size_t kTransferBytes = 32 << 20;
constexpr int kRounds = 5000;
constexpr int kTurns = 3;

// A plain client of the raw accepter: a blocking socket with Nagle off, as a careful program
// would open it.
class PlainSocket {
 public:
  explicit PlainSocket(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    bench::require(::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0,
                   "cannot connect to the raw server");
    int on = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }
  ~PlainSocket() { ::close(fd_); }
  int fd() const { return fd_; }
  void send(const char* data, std::size_t length) {
    while (length > 0) {
      ssize_t n = ::send(fd_, data, length, MSG_NOSIGNAL);
      bench::require(n > 0, "the raw connection broke");
      data += n;
      length -= static_cast<std::size_t>(n);
    }
  }
  void receive(char* data, std::size_t length) {
    while (length > 0) {
      ssize_t n = ::recv(fd_, data, length, 0);
      bench::require(n > 0, "the raw connection broke");
      data += n;
      length -= static_cast<std::size_t>(n);
    }
  }

 private:
  int fd_;
};

// A TCP server on 127.0.0.1 inside this program: it takes one connection, whose descriptor the
// device thread then reads and writes as it would a terminal's master side.
class InProcessServer {
 public:
  InProcessServer() : listener_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bench::require(
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
            ::listen(listener_, 1) == 0 &&
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) == 0,
        "cannot listen on 127.0.0.1");
    port_ = ntohs(address.sin_port);
  }
  ~InProcessServer() {
    if (device_ >= 0)
      ::close(device_);
    ::close(listener_);
  }
  int port() const { return port_; }
  // The connection's descriptor, once the client connected: blocking, Nagle's delay off.
  int device() {
    if (device_ < 0) {
      device_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      bench::require(device_ >= 0, "the raw server took no connection");
      int on = 1;
      ::setsockopt(device_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    return device_;
  }

 private:
  int listener_;
  int port_ = 0;
  int device_ = -1;
};

// Bytes a second of `transfer` while `device` plays the other end.
double rate(const std::function<void()>& transfer, const std::function<void()>& device) {
  std::thread other(device);
  double start = bench::nowSeconds();
  transfer();
  other.join();
  return static_cast<double>(kTransferBytes) / (bench::nowSeconds() - start);
}

// Echoes every byte the device (the descriptor `device`) receives, until the object goes.
class Echo {
 public:
  explicit Echo(int device) : thread_([this, device] { run(device); }) {}
  ~Echo() {
    done_ = true;
    thread_.join();
  }

 private:
  void run(int master) {
    char byte = 0;
    while (!done_) {
      pollfd p{master, POLLIN, 0};
      if (::poll(&p, 1, 50) == 1 && ::read(master, &byte, 1) == 1)
        bench::writeAll(master, &byte, 1);
    }
  }

  std::atomic<bool> done_{false};
  std::thread thread_;
};

// Microseconds of one call of `once`.
double timed(const std::function<void()>& once) {
  double start = bench::nowSeconds();
  once();
  return (bench::nowSeconds() - start) * 1e6;
}

double best(const std::vector<double>& rates) {
  return *std::max_element(rates.begin(), rates.end()) / (1024.0 * 1024.0);
}

void report(const char* engineName, const char* what, const std::vector<double>& plainIn,
            const std::vector<double>& engineIn, const std::vector<double>& plainOut,
            const std::vector<double>& engineOut) {
  std::printf("%zu MiB of %s each way, best of %d turns (MiB/s)\n", kTransferBytes >> 20, what,
              kTurns);
  std::printf("  device to client: %s engine %7.1f  raw socket %7.1f  ratio %.2f\n", engineName,
              best(engineIn), best(plainIn), best(engineIn) / best(plainIn));
  std::printf("  client to device: %s engine %7.1f  raw socket %7.1f  ratio %.2f\n", engineName,
              best(engineOut), best(plainOut), best(engineOut) / best(plainOut));
}

// The two contenders and their devices: a plain socket and the engine, each with the descriptor
// that its device thread reads and writes.
struct Contenders {
  const char* engineName;
  PlainSocket& plain;
  int plainDevice;
  TBlockSerial& serial;
  int engineDevice;
};

void measureThroughput(const Contenders& c) {
  // Random bytes (one in 256 escaped on rfc2217), then the worst case: every byte escaped.
  for (const auto& [what, load] :
       {std::pair{"random bytes", bench::randomBytes(kTransferBytes, 2217)},
        std::pair{"0xFF only", std::string(kTransferBytes, '\xFF')}}) {
    // A variable of its own, which the lambdas below may take by reference.
    const std::string& bytes = load;
    std::vector<double> plainIn, engineIn, plainOut, engineOut;
    for (int turn = 0; turn < kTurns; ++turn) {
      plainIn.push_back(rate([&] { bench::drain(c.plain.fd(), kTransferBytes); },
                             [&] { bench::writeAll(c.plainDevice, bytes.data(), bytes.size()); }));
      engineIn.push_back(rate(
          [&] {
            std::size_t got = 0;
            while (got < kTransferBytes)
              got += c.serial.RecvPacket(1000).size();
          },
          [&] { bench::writeAll(c.engineDevice, bytes.data(), bytes.size()); }));
      plainOut.push_back(rate([&] { c.plain.send(bytes.data(), bytes.size()); },
                              [&] { bench::drain(c.plainDevice, kTransferBytes); }));
      engineOut.push_back(rate([&] { c.serial.SendString(bytes); },
                               [&] { bench::drain(c.engineDevice, kTransferBytes); }));
    }
    report(c.engineName, what, plainIn, engineIn, plainOut, engineOut);
  }
}

// Microseconds of each 1-byte round trip of `serial`, in alternation with one of the plain
// socket's, so that both see the same moments of the machine's load.
void measureRoundTrips(const Contenders& c, std::vector<double>& plainTrip,
                       std::vector<double>& engineTrip) {
  Echo plainEcho(c.plainDevice), engineEcho(c.engineDevice);
  for (int round = 0; round < kRounds; ++round) {
    plainTrip.push_back(timed([&] {
      char byte = 'x';
      c.plain.send(&byte, 1);
      c.plain.receive(&byte, 1);
    }));
    engineTrip.push_back(timed([&] {
      c.serial.SendByte('x');
      c.serial.RecvByte(1000);
    }));
  }
}

void printRoundTrips(const char* engineName, const std::vector<double>& plainTrip,
                     const std::vector<double>& engineTrip) {
  std::printf(
      "1-byte round trip, %d rounds each (microseconds): %s engine median %.1f, "
      "raw socket median %.1f, ratio %.2f\n",
      kRounds, engineName, bench::median(engineTrip), bench::median(plainTrip),
      bench::median(engineTrip) / bench::median(plainTrip));
}

// The engine on socket:// against a plain socket, both to a server inside this program.
int rawServerMode() {
  InProcessServer plainServer;
  InProcessServer engineServer;
  PlainSocket plain(plainServer.port());
  TBlockSerial serial;
  serial.Connect("socket://127.0.0.1:" + std::to_string(engineServer.port()));
  bench::require(serial.LastError() == sOK, "cannot open the socket port");
  const Contenders c{"socket://", plain, plainServer.device(), serial, engineServer.device()};
  measureThroughput(c);
  std::vector<double> plainTrip, engineTrip;
  measureRoundTrips(c, plainTrip, engineTrip);
  printRoundTrips("socket://", plainTrip, engineTrip);
  return 0;
}

int ser2netMode() {
  quillet::test::Pty rawPty;
  quillet::test::Pty rfcPty;
  quillet::test::Pty socketPty;
  Ser2net raw(Ser2net::Accepter::Raw, rawPty.slavePath());
  Ser2net rfc(Ser2net::Accepter::Rfc2217, rfcPty.slavePath());
  Ser2net socketServer(Ser2net::Accepter::Raw, socketPty.slavePath());
  PlainSocket plain(raw.port());
  TBlockSerial serial;
  serial.Connect(rfc.url());
  serial.Config(115200, 8, 'N', SB1, false, false);
  bench::require(serial.LastError() == sOK, "cannot open the rfc2217 port");
  TBlockSerial socketSerial;
  socketSerial.Connect(socketServer.url());
  bench::require(socketSerial.LastError() == sOK, "cannot open the socket port");

  const Contenders c{"rfc2217", plain, rawPty.master(), serial, rfcPty.master()};
  measureThroughput(c);

  // Round trips in alternation, one of each kind after the other, so that all three see the
  // same moments of the machine's load.
  std::vector<double> plainTrip, engineTrip, socketTrip;
  {
    Echo rawEcho(rawPty.master()), rfcEcho(rfcPty.master()), socketEcho(socketPty.master());
    for (int round = 0; round < kRounds; ++round) {
      plainTrip.push_back(timed([&] {
        char byte = 'x';
        plain.send(&byte, 1);
        plain.receive(&byte, 1);
      }));
      engineTrip.push_back(timed([&] {
        serial.SendByte('x');
        serial.RecvByte(1000);
      }));
      socketTrip.push_back(timed([&] {
        socketSerial.SendByte('x');
        socketSerial.RecvByte(1000);
      }));
    }
  }
  printRoundTrips("rfc2217", plainTrip, engineTrip);
  std::printf(
      "1-byte round trip of the engine on socket:// (raw accepter): median %.1f, ratio "
      "%.2f\n",
      bench::median(socketTrip), bench::median(socketTrip) / bench::median(plainTrip));

  // Idle: the reader waits 100 ms at a time, as the component's reader thread does.
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop)
      serial.CanReadEx(100);
  });
  const double seconds = 5;
  bench::CpuMeter meter(bench::CpuMeter::Scope::Process);
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  double cpu = meter.cpuSeconds();
  stop = true;
  reader.join();
  std::printf("idle open port, reader waiting: %.3f%% of a core over %.0f s\n",
              cpu / seconds * 100.0, seconds);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--raw-server") == 0)
    return rawServerMode();
  return ser2netMode();
}
