// TBlockSerial: a blocking serial port. One object drives one port: it opens and configures it,
// drives and reads the modem lines, waits for data, sends and receives bytes, integers, blocks,
// lines and streams, paces transfers to a bandwidth and talks to AT modems.
//
// Errors are values: every operation leaves its outcome in `LastError` and `LastErrorDesc`
// (`sOK`, one of the engine codes `ErrAlreadyOwned`..`ErrTxFull` or `ErrSettingNotTaken`, or the
// operating system's own code with its text). An `EBrindleError` is thrown only when
// `RaiseExcept` is set.
//
// Events (open, close, data ready, counts moved, pacing waits) reach the `OnStatus` hook on the
// thread of the operation that raised them.
//
// Threads: one thread may wait in `CanReadEx` while another sends, receives or drives the lines.
// Each thread's waits end only on its own events, its own time-out or the port's end, and
// `LastError` tells each thread the outcome of its own last operation. The look-ahead buffer,
// which both touch, is guarded; no lock is ever held across a wait.
//
// Every operation but the constructor, `CanEvent` and `GetErrorDesc` is virtual, and operations
// call one another through their virtual slots, so an override takes effect everywhere. Two
// shortcuts: `RecvTerminated` takes a line that already lies whole in the look-ahead buffer from
// there, and `RecvBufferEx` (and so `RecvBufferStr`, `RecvInteger`, `RecvBlock` and the streams)
// takes its first bytes from there, as `RecvPacket` would hand the buffer out; they ask
// `RecvPacket` only for more bytes.
//
// A program that uses the engine includes this header, engine/Helpers.h, engine/PortNames.h and
// the stream headers (engine/FileStream.h, engine/MemoryStream.h). Headers whose names end in
// `_p.h` are the engine's internals (its operating-system layer, its backends, small tools):
// they may change at any time and are for this program's own layers and tests only. What the engine
// adds beyond its specified names lives in the namespace `quillet`, the layer in `quillet::os`.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/ByteStream.h"
#include "engine/Exception.h"
#include "engine/os/Types.h"

inline constexpr int sOK = 0;
inline constexpr int sErr = -1;
inline constexpr int PortIsClosed = -1;

inline constexpr int ErrAlreadyOwned = 9991;
inline constexpr int ErrAlreadyInUse = 9992;
inline constexpr int ErrWrongParameter = 9993;
inline constexpr int ErrPortNotOpen = 9994;
inline constexpr int ErrNoDeviceAnswer = 9995;
inline constexpr int ErrMaxBuffer = 9996;
inline constexpr int ErrTimeout = 9997;
inline constexpr int ErrNotRead = 9998;
inline constexpr int ErrFrame = 9999;
inline constexpr int ErrOverrun = 10000;
inline constexpr int ErrRxOver = 10001;
inline constexpr int ErrRxParity = 10002;
inline constexpr int ErrTxFull = 10003;
// The tool's own: the line (driver, pseudo-terminal or remote server) kept other settings than
// the ones asked for, and `LastErrorDesc` names each one, asked and kept. Its number is clear of
// the codes above and of the Windows socket codes that start at 10004.
inline constexpr int ErrSettingNotTaken = 10100;

// Bits of the device control block's `Flags` word.
inline constexpr std::uint32_t dcb_Binary = quillet::os::dcb::Binary;
inline constexpr std::uint32_t dcb_ParityCheck = quillet::os::dcb::ParityCheck;
inline constexpr std::uint32_t dcb_OutxCtsFlow = quillet::os::dcb::OutxCtsFlow;
inline constexpr std::uint32_t dcb_OutxDsrFlow = quillet::os::dcb::OutxDsrFlow;
inline constexpr std::uint32_t dcb_DtrControlMask = quillet::os::dcb::DtrControlMask;
inline constexpr std::uint32_t dcb_DtrControlDisable = quillet::os::dcb::DtrControlDisable;
inline constexpr std::uint32_t dcb_DtrControlEnable = quillet::os::dcb::DtrControlEnable;
inline constexpr std::uint32_t dcb_DtrControlHandshake = quillet::os::dcb::DtrControlHandshake;
inline constexpr std::uint32_t dcb_DsrSensivity = quillet::os::dcb::DsrSensitivity;
inline constexpr std::uint32_t dcb_TXContinueOnXoff = quillet::os::dcb::TxContinueOnXoff;
inline constexpr std::uint32_t dcb_OutX = quillet::os::dcb::OutX;
inline constexpr std::uint32_t dcb_InX = quillet::os::dcb::InX;
inline constexpr std::uint32_t dcb_ErrorChar = quillet::os::dcb::ErrorChar;
inline constexpr std::uint32_t dcb_NullStrip = quillet::os::dcb::NullStrip;
inline constexpr std::uint32_t dcb_RtsControlMask = quillet::os::dcb::RtsControlMask;
inline constexpr std::uint32_t dcb_RtsControlDisable = quillet::os::dcb::RtsControlDisable;
inline constexpr std::uint32_t dcb_RtsControlEnable = quillet::os::dcb::RtsControlEnable;
inline constexpr std::uint32_t dcb_RtsControlHandshake = quillet::os::dcb::RtsControlHandshake;
inline constexpr std::uint32_t dcb_RtsControlToggle = quillet::os::dcb::RtsControlToggle;
inline constexpr std::uint32_t dcb_AbortOnError = quillet::os::dcb::AbortOnError;
inline constexpr std::uint32_t dcb_Reserveds = quillet::os::dcb::Reserveds;

// Stop-bit codes for `Config`.
inline constexpr int SB1 = 0;
inline constexpr int SB1andHalf = 1;
inline constexpr int SB2 = 2;

// The largest piece in which a stream is moved.
inline constexpr int cSerialChunk = 8192;

enum THookSerialReason : std::uint8_t {
  HR_SerialClose = 0,
  HR_Connect = 1,
  HR_CanRead = 2,
  HR_CanWrite = 3,
  HR_ReadCount = 4,
  HR_WriteCount = 5,
  HR_Wait = 6,
};

class TBlockSerial;

using THookSerialStatus =
    std::function<void(TBlockSerial* Sender, THookSerialReason Reason, const std::string& Value)>;

// Thrown by `ExceptCheck` when `RaiseExcept` is set and an operation ended with an error. The
// message is "Communication error <code>: <text>".
class EBrindleError : public Exception {
 public:
  EBrindleError(int errorCode, const std::string& errorMessage);

  int ErrorCode;
  std::string ErrorMessage;
};

class TBlockSerial {
 public:
  TBlockSerial();           // Create
  virtual ~TBlockSerial();  // Destroy: closes the port (reporting HR_SerialClose)

  TBlockSerial(const TBlockSerial&) = delete;
  TBlockSerial& operator=(const TBlockSerial&) = delete;

  // Line errors and port queries.
  virtual void DecodeCommError(std::uint32_t Error);
  virtual std::uint16_t GetPortAddr();
  virtual bool ReadTxEmpty(std::uint16_t PortAddr);
  virtual void SetSizeRecvBuffer(int size);
  // The tool's own: how often the driver met each line error since the port was opened, so that
  // a caller can tell input lost or damaged on the line and how much, which the error flags
  // that the counts and receives clear cannot (they keep their meaning: a look at the counts
  // changes them not). Records `sOK`, or the driver's code where it keeps no counts (a
  // pseudo-terminal, a remote port); the counts are then all 0.
  virtual quillet::os::LineErrorCounts lineErrorCounts();

  // Modem lines.
  virtual bool GetDSR();
  virtual void SetDTRF(bool Value);
  virtual bool GetCTS();
  virtual void SetRTSF(bool Value);
  virtual bool GetCarrier();
  virtual bool GetRing();

  virtual void DoStatus(THookSerialReason Reason, const std::string& Value);
  virtual void GetComNr(const std::string& Value);
  virtual bool PreTestFailing();
  virtual bool TestCtrlLine();

  // Bandwidth pacing. Each direction keeps the part of a millisecond that its transfers earned
  // beyond whole ones, so that many small transfers keep to the limit as one large one does;
  // `Other` is for a deadline of the caller's own. Overrides take all four arguments.
  enum class Direction : std::uint8_t { Send, Receive, Other };
  virtual void LimitBandwidth(int Length, int MaxB, std::uint32_t& Next,
                              Direction Paced = Direction::Other);
  virtual void SetBandwidth(int Value);

  // "Brindle Kestrix 1.0". `Version` gives the same text without an instance.
  virtual std::string GetVersion() const;
  static std::string Version();

  // Opening, configuring and closing.
  virtual void CloseSocket();
  virtual void Config(int baud, int bits, char parity, int stop, bool softflow, bool hardflow);
  virtual void Connect(const std::string& comport);
  virtual void SetCommState();
  virtual void GetCommState();

  // Sending. Data longer than one `SendBuffer` can take goes out in pieces, each begun only
  // when the one before went out whole; a block too long for its length prefix is refused with
  // `ErrWrongParameter`.
  virtual int SendBuffer(const void* Buffer, int Length);
  virtual void SendByte(std::uint8_t Data);
  virtual void SendString(const std::string& Data);
  virtual void SendInteger(std::int32_t Data);
  virtual void SendBlock(const std::string& Data);
  virtual void SendStreamRaw(quillet::ByteStream& Stream);
  virtual void SendStream(quillet::ByteStream& Stream);
  virtual void SendStreamIndy(quillet::ByteStream& Stream);

  // Receiving.
  virtual int RecvBuffer(void* Buffer, int Length);
  virtual int RecvBufferEx(void* Buffer, int Length, int Timeout);
  virtual std::string RecvBufferStr(int Length, int Timeout);
  virtual std::string RecvPacket(int Timeout);
  virtual std::uint8_t RecvByte(int Timeout);
  virtual std::string RecvTerminated(int Timeout, const std::string& Terminator);
  virtual std::string RecvString(int Timeout);
  virtual std::int32_t RecvInteger(int Timeout);
  virtual std::string RecvBlock(int Timeout);
  virtual void RecvStreamRaw(quillet::ByteStream& Stream, int Timeout);
  virtual void RecvStreamSize(quillet::ByteStream& Stream, int Timeout, int Size);
  virtual void RecvStream(quillet::ByteStream& Stream, int Timeout);
  virtual void RecvStreamIndy(quillet::ByteStream& Stream, int Timeout);

  // Queue counts.
  virtual int WaitingData();
  virtual int WaitingDataEx();
  virtual int SendingData();

  virtual void EnableRTSToggle(bool Value);
  virtual void Flush();
  virtual void Purge();

  // Readiness waits.
  virtual bool CanRead(int Timeout);
  virtual bool CanWrite(int Timeout);
  virtual bool CanReadEx(int Timeout);

  virtual int ModemStatus();
  virtual void SetBreak(int Duration);

  // AT modems.
  virtual std::string ATCommand(const std::string& Value);
  virtual std::string ATConnect(const std::string& Value);

  // Error model.
  virtual int SerialCheck(int SerialResult);
  virtual void ExceptCheck();
  virtual void SetBrindleError(int ErrNumber);
  virtual void RaiseBrindleError(int ErrNumber);

  // Waits up to `Timeout` ms for all events of the mask.
  bool CanEvent(std::uint32_t Event, int Timeout);
  // "OK", the engine's own texts, or the operating system's message for the code.
  static std::string GetErrorDesc(int ErrorCode);

  // Published properties.
  int Tag() const { return FTag; }
  void SetTag(int v) { FTag = v; }
  quillet::os::Handle Handle() const { return FHandle; }
  void SetHandle(quillet::os::Handle v) { FHandle = v; }
  std::string LineBuffer() const;
  void SetLineBuffer(const std::string& v);
  // The length of `LineBuffer`, without a copy of it.
  std::size_t BufferLength() const;
  bool RaiseExcept() const { return FRaiseExcept; }
  void SetRaiseExcept(bool v) { FRaiseExcept = v; }
  const THookSerialStatus& OnStatus() const { return FOnStatus; }
  void SetOnStatus(THookSerialStatus v) { FOnStatus = std::move(v); }
  bool TestDSR() const { return FTestDSR; }
  void SetTestDSR(bool v) { FTestDSR = v; }
  bool TestCTS() const { return FTestCTS; }
  void SetTestCTS(bool v) { FTestCTS = v; }
  int MaxLineLength() const { return FMaxLineLength; }
  void SetMaxLineLength(int v) { FMaxLineLength = v; }
  int DeadlockTimeout() const { return FDeadlockTimeout; }
  void SetDeadlockTimeout(int v) { FDeadlockTimeout = v; }
  bool LinuxLock() const { return FLinuxLock; }
  void SetLinuxLock(bool v) { FLinuxLock = v; }
  bool ConvertLineEnd() const { return FConvertLineEnd; }
  void SetConvertLineEnd(bool v) { FConvertLineEnd = v; }
  int AtTimeout() const { return FAtTimeout; }
  void SetAtTimeout(int v) { FAtTimeout = v; }
  bool InterPacketTimeout() const { return FInterPacketTimeout; }
  void SetInterPacketTimeout(bool v) { FInterPacketTimeout = v; }

  // Read-only accessors.
  const std::string& Device() const { return FDevice; }
  // The outcome of the calling thread's own last operation on this engine; a thread that has
  // made none sees the latest outcome of any thread.
  int LastError() const;
  std::string LastErrorDesc() const;
  bool ATResult() const { return FAtResult; }

 protected:
  // The look-ahead buffer, which the waiting thread reads while the other one receives.
  bool BufferEmpty() const;
  std::string TakeBuffer();  // hands the whole buffer out and empties it
  // Puts `Bytes` in the buffer, from `From` on: what lies before is no part of it.
  void keepInBuffer(std::string&& Bytes, std::size_t From);

  // Records `Code` as the calling thread's outcome and keeps its text.
  void recordErrorCode(int Code) { recordOutcome(Code, false); }

  // For a time-out that is one budget for the whole call: takes the time since `Since` off
  // `Timeout`; once nothing is left, records `ErrTimeout` and returns false.
  bool spendTimeout(int& Timeout, std::uint32_t Since);
  // The tick that `spendTimeout` counts from; only a time-out that spans the whole call needs
  // the clock, so a time-out per packet costs no look at it.
  std::uint32_t callStart() const;

  // Ends one overlapped read or write that `Start` (its OS error code, 0 when it completed at
  // once) began: awaits a pending one for at most `FDeadlockTimeout` ms and cancels it with
  // `AbortFlag` when it is late, records the outcome and the driver's line errors, and returns
  // the count of bytes moved.
  std::uint32_t finishTransfer(int Start, std::uint32_t Count, quillet::os::Overlapped& Overlapped,
                               std::uint32_t AbortFlag);

  // The body of `SendString`, for data of any length.
  void sendBytes(const char* Data, std::size_t Size);
  // Records `ErrWrongParameter` (and throws when asked) for a block too long for its prefix.
  bool refuseBlockLength(std::size_t Size);

  THookSerialStatus FOnStatus;
  quillet::os::Handle FHandle = quillet::os::InvalidHandle;
  int FTag = 0;
  std::string FDevice;
  // The latest outcome of any thread, for threads that have recorded none of their own.
  int FLastError = sOK;        // guarded by `shared_`
  std::string FLastErrorDesc;  // guarded by `shared_`
  // The look-ahead buffer holds the bytes of `FBuffer` from `FBufferStart` on. A receive that
  // takes bytes from its front moves the start, so that the lines of a large packet cost time in
  // proportion to their own length, not to the rest of the packet's; the bytes before the start
  // go when the buffer is handed out or replaced.
  std::string FBuffer;           // guarded by `shared_`
  std::size_t FBufferStart = 0;  // guarded by `shared_`
  bool FRaiseExcept = false;
  int FRecvBuffer = 4096;
  int FModemWord = 0;
  bool FRTSToggle = false;
  int FDeadlockTimeout = 30000;
  bool FInstanceActive = false;
  bool FTestDSR = false;
  bool FTestCTS = false;
  bool FLastCR = false;
  bool FLastLF = false;
  int FMaxLineLength = 0;
  bool FLinuxLock = true;
  int FMaxSendBandwidth = 0;
  std::uint32_t FNextSend = 0;
  int FMaxRecvBandwidth = 0;
  std::uint32_t FNextRecv = 0;
  bool FConvertLineEnd = false;
  bool FAtResult = false;
  int FAtTimeout = 1000;
  bool FInterPacketTimeout = true;
  int FComNr = PortIsClosed;
  std::uint16_t FPortAddr = 0;
  quillet::os::Dcb DCB{};

  // Guards the fields marked above; held for the field access only, never across a wait.
  mutable std::mutex shared_;

 private:
  // Records the calling thread's outcome: `Code` with its description when `Describe` is set,
  // else with the text that the thread's outcome had before (as `DecodeCommError` reports).
  void recordOutcome(int Code, bool Describe);

  // The last outcome of each thread that used this engine, the latest user last. The engine
  // keeps them rather than each thread, since a thread's own storage with a destructor is not
  // safe to free at thread exit on every platform. A thread that ended leaves its entry, so the
  // table keeps the most recent few; an older thread then reads the latest outcome of any.
  struct ThreadOutcome {
    std::thread::id thread;
    int code;
    std::string text;
    // Whether `text` is the description of `code`, which is then not formed again.
    bool described;
  };
  static constexpr std::size_t KeptOutcomes = 16;
  mutable std::vector<ThreadOutcome> outcomes_;  // guarded by `shared_`
  // The thread that recorded the latest outcome of any thread while that outcome is `sOK` with
  // its text, and so its own too: another success of that thread changes nothing, and it knows
  // its own outcome, so neither needs the lock. Most operations record several successes, and a
  // received line takes a handful. Set and cleared with `shared_` held; any other outcome clears
  // it before it changes anything.
  std::atomic<std::thread::id> okHolder_{};
  ThreadOutcome* ownOutcome() const;  // with `shared_` held
  // Whether `Code` is a success that the calling thread holds already, by `okHolder_`.
  bool holdsSuccess(int Code) const;

  struct Pacing {
    // The interval (ms) that the last paced transfer earned. No pacing wait is longer, so a
    // deadline that the tick's wrap made look far ahead cannot stall a transfer.
    std::uint32_t interval = 0;
    // What was earned beyond whole milliseconds: `carry` / `carryRate` of a millisecond.
    std::int64_t carry = 0;
    int carryRate = 0;
  };
  Pacing sendPacing_;
  Pacing recvPacing_;
  Pacing otherPacing_;
  Pacing& pacingOf(Direction Paced);

  // Closes the handle of an open that does not go through, so that no port stays locked.
  void abandonOpen();

  // Takes the first line from the look-ahead buffer when it lies there whole and the call would
  // end with it (true); otherwise (false) changes nothing, and the call gathers it as specified.
  bool takeBufferedLine(const std::string& Terminator, bool Convert, std::string& Line);
  // Copies up to `Length` bytes from the front of the look-ahead buffer to `Into` and takes
  // them out of it; returns how many.
  std::size_t takeBuffered(void* Into, int Length);
};
