// The thread of a remote port whose connection is more than its data (Telnet's commands and the
// Com Port option's answers, which come whether or not the port reads; TLS records): it moves
// bytes between the TCP connection and the two pipes that the port's descriptor side (FdDevice)
// reads and writes, through the connection's codec. A raw TCP port needs none: its socket is
// the port's descriptor (engine/os/linux/remote/SocketDevice.cpp).
//
// The port's own machinery (overlapped transfers, event waits, purge, flush, hang-up) then
// works on pipes exactly as on any descriptor. The pump only ever blocks in poll, on the
// connection, the pipes and a waker of its own, so an idle port costs nothing. Each buffer it
// holds is bounded: when one is full it stops reading from the side that fills it, and TCP's
// own flow control holds the peer.
//
// A server may send without pause (commands only, a flood of data): the pump then never runs
// out of work, and yet each call of the port must get its turn. The pump's lock is therefore
// handed out in the order it was asked for, and the pump gives it up after each round in which
// somebody asked.
//
// When the connection ends (the peer closed it, an error, a protocol violation), writes fail
// with EIO from then on. The pump lets the device read what came before (for two seconds at
// most, so that a program that does not read still learns of the end) and then closes the
// inbound pipe: the device sees the hang-up of an unplugged adapter, and the line calls fail
// with the end's error, EIO (or EPROTO after a protocol violation).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

#include "engine/os/linux/remote/Transport_p.h"
#include "engine/os/remote/Channel_p.h"
#include "engine/os/remote/Codec_p.h"
#include "engine/os/remote/FairMutex_p.h"

namespace quillet::os::remote {

// Reads and drops whatever the non-blocking `fd` holds; false with errno on a read error.
bool drain(int fd);

class Pump final : public Channel {
 public:
  // Takes ownership of the connected, non-blocking `socket` and of the pipe ends `toDevice`
  // (written) and `fromDevice` (read); `deviceWrite` is the device's end of the latter, which
  // stays the device's. `codec` must outlive the pump. `transport`, when given, carries the
  // connection over the socket.
  Pump(int socket, int toDevice, int fromDevice, int deviceWrite, Codec& codec,
       std::shared_ptr<Transport> transport = nullptr);
  ~Pump() override;
  Pump(const Pump&) = delete;
  Pump& operator=(const Pump&) = delete;

  // False with errno when no thread could be started.
  bool start();
  // Ends the thread; the descriptors are closed by the destructor.
  void stop();

  void exchange(const std::function<void(Bytes& wire)>& step) override;
  Outcome await(std::chrono::milliseconds timeout, const std::function<bool()>& done) override;
  // The end's error is EIO, or EPROTO when the peer broke the protocol.
  int linkError() override;
  int endReason() override;
  // The first data is held back until the open's purge (see `dropInbound`).
  bool heldInputHas(std::string_view text) override;

  // Bytes the device wrote that have not yet reached the peer; false with errno once
  // `linkError` reports the end.
  bool unsent(std::uint32_t& bytes);
  // Drops what the peer sent and the pump has not handed over yet, and runs `drainPipe`
  // before the pump can hand over anything newer. The first call, the open's purge, drops
  // nothing of the peer's: until then what it sent was held back, and is the port's first data
  // (a server's greeting, such as ser2net's banner).
  bool dropInbound(const std::function<bool()>& drainPipe);
  // Drops what the device wrote and the pump has not taken yet.
  bool dropOutbound();

 private:
  void run();
  // Sends what is left for the peer and ends the connection in order, for a bounded time.
  void farewell(std::unique_lock<FairMutex>& lock);
  // Each moves what it can; the reads return true when the side may hold more at once.
  bool toDevice();
  bool fromDevice(Bytes& chunk);
  bool toPeer();
  bool fromPeer(Bytes& chunk);
  void linkEnded(int error);
  void revokeDeviceWrites();
  // Closes the inbound pipe once the connection has ended and the device has read everything,
  // or has left it unread for a while; true while the device may still read.
  bool closeInboundOnceDelivered();
  // Lets every caller that waits for the lock have it once, and wakes those that await a change.
  void yieldToCallers(std::unique_lock<FairMutex>& lock);
  void pollOnce(std::unique_lock<FairMutex>& lock, int timeoutMs);
  void wake();
  bool roomInbound() const;
  bool roomOutbound() const;
  bool roomForAnswers() const;

  FairMutex mutex_;
  std::condition_variable_any changed_;
  std::thread thread_;
  Codec& codec_;
  std::shared_ptr<Transport> transport_;
  int socket_;
  int toDevice_;
  int fromDevice_;
  int deviceWrite_;
  int waker_;
  // Data for the device and bytes for the peer, each sent from its head on.
  Bytes inbound_;
  std::size_t inboundHead_ = 0;
  Bytes outbound_;
  std::size_t outboundHead_ = 0;
  int linkError_ = 0;
  // `linkError_` once the device has seen the end; read without the lock, as every line call
  // asks for it.
  std::atomic<int> shownError_{0};
  std::chrono::steady_clock::time_point endedAt_;
  bool stopping_ = false;
  bool holdingInput_ = true;
};

}  // namespace quillet::os::remote
