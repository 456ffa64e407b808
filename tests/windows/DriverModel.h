// A model of a Windows serial driver, for the path that real drivers take (serial.sys, usbser,
// FTDI, com0com), which Wine's pseudo-terminals never take. It stands in for kernel32's
// communications calls on one device name, through the backend's table of them
// (engine/os/win32/CommApi_p.h); every other handle goes on to the system. It keeps to the
// documented rules that the backend relies on:
//
// - Reads follow COMMTIMEOUTS: {MAXDWORD, 0, 0} returns at once with what has come, possibly
//   nothing; {MAXDWORD, MAXDWORD, c} returns at once with what has come, else with the first
//   byte to come, else after c ms with nothing; otherwise a read ends when its buffer is full,
//   when the time between two bytes exceeds the interval time-out, or when the total time-out
//   (multiplier times length plus constant, where either is set) runs out. Bytes that arrive
//   while a read is pending go straight into its buffer.
// - One WaitCommEvent pending per handle: a second one fails with ERROR_INVALID_PARAMETER, as
//   does a wait with mask 0. SetCommMask ends a pending wait with mask 0 and clears the event
//   history. Events of the mask that happen while no wait is pending are kept, and end the next
//   wait at once, whatever the queues hold by then.
// - PurgeComm's aborts and CancelIoEx end I/O with ERROR_OPERATION_ABORTED (995), as do closing
//   the handle and the exit of the thread that started the I/O; CancelSynchronousIo ends a flush.
// - An OVERLAPPED's event is reset when an operation starts and set when it completes; its
//   Internal field is STATUS_PENDING until then.
// - One open at a time: a second CreateFile fails with ERROR_ACCESS_DENIED.
// - A device that went away ends its pending I/O with ERROR_GEN_FAILURE (31) and fails every
//   later call with ERROR_BAD_COMMAND (22), as USB adapters do.
//
// Knobs make cancels slow, hold the output (CTS off), make a flush take time, or make the driver
// one that cannot wait for events. The model also counts the backend's calls and records the
// calls that break the rules (an OVERLAPPED reused while its operation is pending).
#pragma once

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/os/win32/CommApi_p.h"
#include "tests/windows/DeviceSide.h"

namespace quillet::test {

class DriverModel final : public DeviceSide {
 public:
  using Clock = std::chrono::steady_clock;

  // Stands in for the driver behind `device` (`COM50`: `\\.\COM50`) until destroyed; only one
  // model at a time. Destroy it only once the port is closed.
  explicit DriverModel(std::string device);
  ~DriverModel() override;
  DriverModel(const DriverModel&) = delete;
  DriverModel& operator=(const DriverModel&) = delete;

  void send(std::string_view bytes) override;
  std::string receive(std::size_t count, int timeoutMs) override;
  void hangUp() override;

  // How long a cancelled operation takes to end; 0 (the start): at once.
  void setCancelTime(std::chrono::milliseconds time);
  // While held, writes stay pending and their bytes count in the output queue.
  void holdOutput(bool held);
  // How long a flush takes beyond the output queue's draining.
  void setFlushTime(std::chrono::milliseconds time);
  // A driver that cannot wait for events ends every WaitCommEvent at once as cancelled, as
  // Wine's does on a pseudo-terminal.
  void setCannotWait(bool cannot);

  // How often the backend called `function` (`"ClearCommError"`), and all calls together.
  int calls(const std::string& function) const;
  int allCalls() const;
  bool eventWaitPending() const;
  bool readPending() const;
  // Bytes that arrived into a pending read rather than into the input queue.
  std::size_t bytesIntoPendingReads() const;
  // The rules the backend's calls broke, one line each.
  std::vector<std::string> misuses() const;

  // The system cancels the I/O a thread started when the thread ends; the model's watch on each
  // thread that calls it tells it here.
  void threadExits(DWORD thread);

 private:
  struct Operation;
  struct Trampolines;

  using Lock = std::unique_lock<std::mutex>;

  bool claims(HANDLE handle) const;
  void count(const char* function);
  bool fail(DWORD error);
  void checkReuse(const OVERLAPPED* overlapped, const char* function);
  // Starts `operation`; completes it at once when `done`. Returns the call's result.
  BOOL start(Operation operation, bool done);
  void complete(std::list<Operation>::iterator operation, LONG status);
  void cancel(Operation& operation);
  void cancelWhere(const std::function<bool(const Operation&)>& which);
  void occurred(DWORD events);
  void deliver(std::string_view bytes);
  void transmit();
  void run();
  Clock::time_point nextDeadline() const;
  void settleDue(Clock::time_point now);

  HANDLE createFile(LPCWSTR path);
  BOOL closeHandle();
  BOOL readFile(LPVOID buffer, DWORD length, LPDWORD read, LPOVERLAPPED overlapped);
  BOOL writeFile(LPCVOID buffer, DWORD length, LPDWORD written, LPOVERLAPPED overlapped);
  BOOL getOverlappedResult(LPOVERLAPPED overlapped, LPDWORD moved, BOOL wait);
  BOOL cancelIoEx(LPOVERLAPPED overlapped);
  BOOL cancelSynchronousIo(HANDLE thread);
  BOOL purgeComm(DWORD flags);
  BOOL flushFileBuffers();
  BOOL clearCommError(LPDWORD errors, LPCOMSTAT status);
  BOOL setCommMask(DWORD mask);
  BOOL waitCommEvent(LPDWORD events, LPOVERLAPPED overlapped);
  BOOL setCommState(const DCB& dcb);
  BOOL setCommTimeouts(const COMMTIMEOUTS& timeouts);

  const std::wstring path_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::condition_variable sent_;
  HANDLE handle_ = nullptr;  // an event of the model's own, standing for the open port
  bool gone_ = false;
  DCB dcb_{};
  COMMTIMEOUTS timeouts_{};
  DWORD mask_ = 0;
  DWORD history_ = 0;
  std::string input_;
  std::string output_;
  std::list<Operation> operations_;
  // The flush in progress: its thread, and whether something ended it.
  DWORD flushThread_ = 0;
  bool flushEnded_ = false;
  std::chrono::milliseconds cancelTime_{0};
  std::chrono::milliseconds flushTime_{0};
  bool outputHeld_ = false;
  bool cannotWait_ = false;
  std::map<std::string, int> calls_;
  std::size_t intoPendingReads_ = 0;
  std::vector<std::string> misuses_;
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace quillet::test
