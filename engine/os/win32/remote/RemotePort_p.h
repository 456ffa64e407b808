// A port served over TCP on Windows: the port's own thread moves bytes between the socket and
// two bounded queues in memory, through the connection's codec, and the calls of the port carry
// out their transfers and event waits on those queues themselves, as loop:// does on its one.
// The thread blocks only in WaitForMultipleObjects, on the socket's events and a waker of its
// own, so an idle port costs nothing.
//
// Until the open's purge the peer's first data is held back, and is then the port's first data
// (a server's greeting, such as ser2net's banner). When the connection ends (the peer closed it,
// an error, a protocol violation) writes fail at once, and the port keeps what came before for
// the reader; once that is read, or has been left unread for two seconds, every transfer and
// queue call fails as on an unplugged adapter (ERROR_DEVICE_NOT_CONNECTED, or
// ERROR_INVALID_DATA after a protocol violation).
#pragma once

#include <winsock2.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "engine/os/Device_p.h"
#include "engine/os/EventWaits_p.h"
#include "engine/os/Transfer_p.h"
#include "engine/os/remote/Channel_p.h"
#include "engine/os/remote/Codec_p.h"
#include "engine/os/remote/FairMutex_p.h"
#include "engine/os/remote/PortName_p.h"

namespace quillet::os::win32 {

class RemotePort : public Device, public remote::Channel {
 public:
  // Takes the connected, non-blocking `socket`; `codec` speaks on it.
  RemotePort(SOCKET socket, std::unique_ptr<remote::Codec> codec);
  ~RemotePort() override;
  RemotePort(const RemotePort&) = delete;
  RemotePort& operator=(const RemotePort&) = delete;

  // Starts the port's thread; false after setLastError.
  bool start();

  bool close() override;
  bool setupComm(std::uint32_t, std::uint32_t) override { return isOpen(); }
  bool setCommTimeouts(const CommTimeouts&) override { return isOpen(); }
  bool getCommState(Dcb& dcb) override;
  bool setCommState(const Dcb& dcb) override;
  bool purgeComm(std::uint32_t flags) override;
  bool flushFileBuffers(std::uint32_t timeoutMs) override;

  bool readFile(void* buffer, std::uint32_t length, std::uint32_t& count,
                Overlapped& overlapped) override;
  bool writeFile(const void* buffer, std::uint32_t length, std::uint32_t& count,
                 Overlapped& overlapped) override;
  std::uint32_t waitForTransfers(std::uint32_t timeoutMs) override;
  bool getOverlappedResult(Overlapped& overlapped, std::uint32_t& count, bool wait) override;

  bool clearCommError(std::uint32_t& errors, ComStat* status) override;
  bool setCommMask(std::uint32_t mask) override;
  bool waitCommEvent(std::uint32_t& mask, Overlapped& overlapped,
                     const std::shared_ptr<Event>& event) override;
  std::uint32_t awaitCommEvent(std::uint32_t timeoutMs) override;
  std::uint32_t awaitCommEventOf(const Event& event, std::uint32_t timeoutMs) override;

  bool getCommModemStatus(std::uint32_t& status) override;
  bool escapeCommFunction(std::uint32_t function) override;
  bool setCommBreak() override;
  bool clearCommBreak() override;

  void exchange(const std::function<void(remote::Bytes& wire)>& step) override;
  Outcome await(std::chrono::milliseconds timeout, const std::function<bool()>& done) override;
  int linkError() override;
  int endReason() override;
  bool heldInputHas(std::string_view text) override;

 protected:
  // The line's part, by the port's kind; each returns 0 or the host's error code, and is called
  // one at a time, without the lock of the queues.
  virtual int readState(Dcb& dcb) = 0;
  virtual int applyState(const Dcb& dcb) = 0;
  virtual int modemStatus(std::uint32_t& status) = 0;
  virtual int driveDtr(bool on) = 0;
  virtual int driveRts(bool on) = 0;
  virtual int setBreak(bool on) = 0;
  // Asks the far end to clear its queues too (PurgeRxClear, PurgeTxClear).
  virtual int purgeRemote(std::uint32_t flags) = 0;
  // The line errors the far end reported since the last call.
  virtual std::uint32_t takeLineErrors() { return 0; }

 private:
  bool isOpen();
  bool checkOpen();
  bool lineCall(const std::function<int()>& call);
  // Starts a read or write; true when it completed at once.
  bool begin(Transfer& transfer, std::uint8_t* data, std::uint32_t length,
             const Overlapped& overlapped, std::uint32_t& count);
  void forgetCompleted(const Overlapped* record);
  // Moves what it can between the transfers and the queues, and ends what has completed.
  void settle();
  std::uint32_t currentEvents(std::uint32_t wanted) const;
  std::uint32_t waitUntil(std::unique_lock<remote::FairMutex>& lock, std::uint32_t timeoutMs,
                          const std::function<bool()>& over);
  // The error every call meets once the connection has ended and its data is read, or has
  // been left unread for a while.
  int goneError() const;
  // How long the port's thread may sleep before that while is over; INFINITE while the
  // connection is up or the end is shown.
  DWORD untilEndShown();

  void run();
  bool toPeer();
  bool fromPeer(remote::Bytes& chunk);
  void linkEnded(int error);
  void farewell(std::unique_lock<remote::FairMutex>& lock);
  // Lets every caller that waits for the lock have it once, and wakes those that await a
  // change.
  void yieldToCallers(std::unique_lock<remote::FairMutex>& lock);
  void wake();

  // Handed out in the order it was asked for, as a peer that sends without pause keeps the
  // port's thread at work, and every call of the port must still get its turn.
  remote::FairMutex mutex_;
  std::condition_variable_any changed_;
  // One line call at a time, as a line call may wait for the server's answer.
  std::mutex lineMutex_;
  std::thread thread_;
  std::unique_ptr<remote::Codec> codec_;
  SOCKET socket_;
  HANDLE socketEvent_;
  HANDLE waker_;
  bool closed_ = false;
  bool stopping_ = false;
  bool holdingInput_ = true;
  int linkError_ = 0;
  std::chrono::steady_clock::time_point endedAt_;
  bool endShown_ = false;
  // Data for the reader, and the wire bytes for the peer, each taken from its head.
  remote::Bytes inbound_;
  std::size_t inboundHead_ = 0;
  remote::Bytes outbound_;
  std::size_t outboundHead_ = 0;
  Transfer read_;
  Transfer write_;
  EventWaits eventWaits_;
  // Counts purges of the output, so that a flush sees one that happened while it waited.
  std::uint64_t outputPurges_ = 0;
};

// Opens `name` (which begins with `scheme`, rfc2217:// or socket://) over Winsock; null after
// setLastError.
std::shared_ptr<Device> openRemotePort(const std::string& name, const remote::Scheme& scheme);

}  // namespace quillet::os::win32
