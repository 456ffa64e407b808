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
// The public headers, which a program that uses the engine includes (the README lists the same):
// this one, engine/Helpers.h, engine/PortNames.h, engine/PortInfo.h, engine/AsciiCase.h, the
// streams' engine/ByteStream.h, engine/FileStream.h and engine/MemoryStream.h, engine/Exception.h,
// engine/os/ErrorKinds.h (what an error code means), and engine/os/Types.h and
// engine/os/SerialDeviceInfo.h, which the others include. Headers whose names end in `_p.h` are
// the engine's internals (its operating-system layer, its backends, small tools): they may change
// at any time and are for this program's own layers and tests only. What the engine adds beyond
// its own published names lives in the namespace `quillet`, the layer in `quillet::os`.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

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
  // A closed engine: no hook, `LastError` 0 ("OK"), a receive queue of 4096 bytes asked at open,
  // `DeadlockTimeout` 30000 ms, `AtTimeout` 1000 ms, `InterPacketTimeout` on.
  TBlockSerial();
  // Closes the port if one is open and reports `HR_SerialClose` in every case.
  virtual ~TBlockSerial();

  TBlockSerial(const TBlockSerial&) = delete;
  TBlockSerial& operator=(const TBlockSerial&) = delete;

  // Line errors and port queries.
  // Turns the driver's error flags into `LastError` (`ErrFrame`, `ErrOverrun`, `ErrRxOver`,
  // `ErrRxParity`, `ErrTxFull`; the last in that order wins); the text is left as it was, and
  // with none of those flags set nothing changes. Never throws.
  virtual void DecodeCommError(std::uint32_t Error);
  // The UART's I/O base address where the platform gives one; 0 here, as on every NT system.
  virtual std::uint16_t GetPortAddr();
  // Whether the UART at `PortAddr` has sent everything; always true here.
  virtual bool ReadTxEmpty(std::uint16_t PortAddr);
  // Asks the driver for a receive queue of `size` bytes and sets the XON/XOFF limits to a
  // quarter of it; the size is kept for the next open.
  virtual void SetSizeRecvBuffer(int size);
  // The tool's own: how often the driver met each line error since the port was opened, so that
  // a caller can tell input lost or damaged on the line and how much, which the error flags
  // that the counts and receives clear cannot (they keep their meaning: a look at the counts
  // changes them not). Records `sOK`, or the driver's code where it keeps no counts (a
  // pseudo-terminal, a remote port); the counts are then all 0.
  virtual quillet::os::LineErrorCounts lineErrorCounts();

  // Modem lines. Each input is read fresh from the driver at every call; a port without modem
  // lines (a pseudo-terminal) reads false and leaves the driver's error in `LastError`. The
  // outputs are raised (true) or dropped (false) and record no error of their own.
  virtual bool GetDSR();
  virtual void SetDTRF(bool Value);
  virtual bool GetCTS();
  virtual void SetRTSF(bool Value);
  virtual bool GetCarrier();
  virtual bool GetRing();

  // Calls the `OnStatus` hook, if one is set, with this engine, `Reason` and `Value`, on the
  // calling thread.
  virtual void DoStatus(THookSerialReason Reason, const std::string& Value);
  // Sets the zero-based port number from a name: "COM12" gives 11, "/dev/ttyS0" gives 0, a name
  // without a number `PortIsClosed` (-1), "/dev/ttyS" alone -2. `Connect` calls it.
  virtual void GetComNr(const std::string& Value);
  // True, with `ErrPortNotOpen` or `ErrNoDeviceAnswer` recorded, when a send or receive must not
  // go ahead: the engine is not connected, or the line test below fails.
  virtual bool PreTestFailing();
  // True unless `TestDSR` (or `TestCTS`) is set and that line is off; reads no line when
  // neither is set.
  virtual bool TestCtrlLine();

  // Bandwidth pacing. `LimitBandwidth` sleeps, when `MaxB` (bytes per second) is positive, until
  // the tick `Next` (reporting the wait as `HR_Wait` first), then moves `Next` on by the time
  // that `Length` bytes take at that rate. Each direction keeps the part of a millisecond that
  // its transfers earned beyond whole ones, so that many small transfers keep to the limit as
  // one large one does; `Other` is for a deadline of the caller's own. Overrides take all four
  // arguments.
  enum class Direction : std::uint8_t { Send, Receive, Other };
  virtual void LimitBandwidth(int Length, int MaxB, std::uint32_t& Next,
                              Direction Paced = Direction::Other);
  // The limit of sends and of receives alike, in bytes per second; 0 or less paces nothing.
  virtual void SetBandwidth(int Value);

  // "Brindle Kestrix 1.0". `Version` gives the same text without an instance.
  virtual std::string GetVersion() const;
  static std::string Version();

  // Opening, configuring and closing. Every block written to the driver (`Config`,
  // `SetSizeRecvBuffer`, `EnableRTSToggle`) is read back from the line: where the line kept
  // another rate, frame or flow control, the outcome is `ErrSettingNotTaken` and `LastErrorDesc`
  // names each such setting, asked and kept ("Setting not taken by the line: 7 data bits asked,
  // 8 kept; even parity asked, none kept"); `DCB` stays the block that was written.
  // Closes the port if one is open (the settings found at open are put back) and reports
  // `HR_SerialClose` with `Device`, also when none was open.
  virtual void CloseSocket();
  // Sets the open port's line: `baud` in bits per second, `bits` 5 to 8, `parity` one of
  // N O E M S (none, odd, even, mark, space; either case, another letter keeps the driver's),
  // `stop` `SB1`, `SB1andHalf` or `SB2`, XON/XOFF flow, RTS/CTS flow. Combinations a UART
  // cannot do fail with the system's "invalid argument"; a setting the line did not keep gives
  // `ErrSettingNotTaken`.
  virtual void Config(int baud, int bits, char parity, int stop, bool softflow, bool hardflow);
  // Opens `comport` for this engine alone: "COMn" stands for "\\.\COMn" (`/dev/ttyS` n-1 on Linux);
  // a path or `loop://`, `rfc2217://host:port`, `socket://host:port` names the port itself. Raises
  // RTS then DTR, purges and reports `HR_Connect`; the line keeps its settings until `Config`.
  // `ErrAlreadyInUse` when already open; `ErrNoDeviceAnswer` (port closed again) when
  // `TestDSR`/`TestCTS` asks for a line that is off; the system's code when the open fails.
  virtual void Connect(const std::string& comport);
  // Writes `DCB` to the driver and reads the line back; reads the driver's settings into `DCB`.
  virtual void SetCommState();
  virtual void GetCommState();

  // Sending. Data longer than one `SendBuffer` can take goes out in pieces, each begun only
  // when the one before went out whole; a block too long for its length prefix is refused with
  // `ErrWrongParameter`.
  // One write of `Length` bytes, paced by `SetBandwidth`, awaited for at most
  // `DeadlockTimeout` ms; returns the bytes written and reports them as `HR_WriteCount`.
  // `ErrPortNotOpen` on a closed engine.
  virtual int SendBuffer(const void* Buffer, int Length);
  virtual void SendByte(std::uint8_t Data);
  // Every byte of `Data`, as it is (no line end is added).
  virtual void SendString(const std::string& Data);
  // The four bytes of `Data`, least significant first.
  virtual void SendInteger(std::int32_t Data);
  // `Data` after its length as `SendInteger` sends it; `RecvBlock` takes it in.
  virtual void SendBlock(const std::string& Data);
  // A stream from its position to its end, in pieces of `cSerialChunk`: bare (`Raw`), or after
  // its length as four bytes, least significant first (`SendStream`) or most significant first
  // (`SendStreamIndy`). A failed piece does not stop the rest.
  virtual void SendStreamRaw(quillet::ByteStream& Stream);
  virtual void SendStream(quillet::ByteStream& Stream);
  virtual void SendStreamIndy(quillet::ByteStream& Stream);

  // Receiving. Time-outs are in ms: 0 looks once without waiting, -1 waits without limit. With
  // `InterPacketTimeout` (the default) a time-out is the wait for each next packet, without it
  // a budget for the whole call. Every receive hands out the look-ahead buffer (`LineBuffer`)
  // before newer bytes. A wait that runs out records `ErrTimeout`; a closed engine
  // `ErrPortNotOpen`.
  // One read of at most `Length` bytes straight from the port (the look-ahead buffer is left as
  // it is); reports the count as `HR_ReadCount`.
  virtual int RecvBuffer(void* Buffer, int Length);
  // Exactly `Length` bytes from whole packets; returns how many were placed, fewer on an error.
  // What the last packet held beyond them stays in the look-ahead buffer.
  virtual int RecvBufferEx(void* Buffer, int Length, int Timeout);
  // `Length` bytes as a string, or empty on any error.
  virtual std::string RecvBufferStr(int Length, int Timeout);
  // Whatever is there (the look-ahead buffer, else all the port holds), waiting only when
  // nothing is.
  virtual std::string RecvPacket(int Timeout);
  // One byte, 0 on failure.
  virtual std::uint8_t RecvByte(int Timeout);
  // One line ended by `Terminator`, without it; what came after stays in the look-ahead buffer.
  // An empty terminator returns at once. With `ConvertLineEnd` and the terminator CR LF, any of
  // CR, LF, CR LF and LF CR ends a line. A line longer than a non-zero `MaxLineLength` stops
  // with `ErrMaxBuffer`.
  virtual std::string RecvTerminated(int Timeout, const std::string& Terminator);
  // One line ended by CR LF, or empty on any error.
  virtual std::string RecvString(int Timeout);
  // Four bytes, least significant first; 0 on failure.
  virtual std::int32_t RecvInteger(int Timeout);
  // What `SendBlock` sent: a length as `RecvInteger` reads it, then that many bytes.
  virtual std::string RecvBlock(int Timeout);
  // Into `Stream`: every packet until the line has been quiet for `Timeout` (so a complete
  // transfer ends with `ErrTimeout`); `Size` bytes; or a length prefix, least significant byte
  // first (`RecvStream`) or most significant first (`RecvStreamIndy`), then that many bytes.
  // What was received before an error stays in the stream.
  virtual void RecvStreamRaw(quillet::ByteStream& Stream, int Timeout);
  virtual void RecvStreamSize(quillet::ByteStream& Stream, int Timeout, int Size);
  virtual void RecvStream(quillet::ByteStream& Stream, int Timeout);
  virtual void RecvStreamIndy(quillet::ByteStream& Stream, int Timeout);

  // Queue counts, in bytes: the system's input queue; the look-ahead buffer's length when it
  // holds bytes, else the input queue; the output queue not yet sent. 0 with the system's
  // error on a failure.
  virtual int WaitingData();
  virtual int WaitingDataEx();
  virtual int SendingData();

  // RTS raised by the driver while it sends (RS-485 direction control), or not.
  virtual void EnableRTSToggle(bool Value);
  // Waits until the output queue has been sent.
  virtual void Flush();
  // Drops everything queued both ways, and the look-ahead buffer.
  virtual void Purge();

  // Readiness waits, up to `Timeout` ms (0 looks once, -1 waits without limit): bytes are in the
  // input queue (reporting `HR_CanRead`); the output queue is empty (`HR_CanWrite`); bytes are
  // in the look-ahead buffer, which answers at once, or else in the input queue. A wait ends
  // only on its own thread's events, its time-out or the port's end.
  virtual bool CanRead(int Timeout);
  virtual bool CanWrite(int Timeout);
  virtual bool CanReadEx(int Timeout);

  // Reads the modem status word (`quillet::os::MsCtsOn`, `MsDsrOn`, `MsRingOn`,
  // `MsRlsdOn` for CD) and returns it.
  virtual int ModemStatus();
  // Sends a break of `Duration` ms; records only a failure to end it, and never throws.
  virtual void SetBreak(int Duration);

  // AT modems. Sends `Value` and CR, then gathers the answer lines (the echo left out), each
  // followed by CR LF, until a final answer: "OK" or "ERROR" for `ATCommand`, each line awaited
  // `AtTimeout` ms; "CONNECT...", "NO CARRIER", "ERROR", "BUSY" or "NO DIALTONE" for
  // `ATConnect`, each awaited 90 times as long. `ATResult` tells whether it succeeded.
  virtual std::string ATCommand(const std::string& Value);
  virtual std::string ATConnect(const std::string& Value);

  // Error model. `SerialCheck` takes the thread's last system error as the outcome when
  // `SerialResult` is `sErr`, else `sOK`, and returns it; `SetBrindleError` records a code with
  // its text; `ExceptCheck` throws `EBrindleError` for an error when `RaiseExcept` is set;
  // `RaiseBrindleError` is the two together.
  virtual int SerialCheck(int SerialResult);
  virtual void ExceptCheck();
  virtual void SetBrindleError(int ErrNumber);
  virtual void RaiseBrindleError(int ErrNumber);

  // Waits up to `Timeout` ms for every event of the mask `Event` (`quillet::os::EvRxChar`,
  // `EvTxEmpty`); true when all came.
  bool CanEvent(std::uint32_t Event, int Timeout);
  // "OK", the engine's own texts, or the operating system's message for the code.
  static std::string GetErrorDesc(int ErrorCode);

  // Published properties: a free value for the owner (`Tag`); the port's handle; the
  // look-ahead buffer; `RaiseExcept`; the status hook; lines the open and every transfer ask to
  // be on (`TestDSR`, `TestCTS`); the longest line `RecvTerminated` takes (0: any); the longest
  // wait for one write or read to complete, in ms; lock files (unused here); line ends for
  // `RecvTerminated`; the wait for each AT answer line, in ms; time-outs per packet or per call.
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
  void recordErrorCode(int Code);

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
  int FLastError = sOK;        // under the engine's lock
  std::string FLastErrorDesc;  // under the engine's lock
  // The look-ahead buffer holds the bytes of `FBuffer` from `FBufferStart` on. A receive that
  // takes bytes from its front moves the start, so that the lines of a large packet cost time in
  // proportion to their own length, not to the rest of the packet's; the bytes before the start
  // go when the buffer is handed out or replaced.
  std::string FBuffer;           // under the engine's lock
  std::size_t FBufferStart = 0;  // under the engine's lock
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

 private:
  // The engine's own bookkeeping, which no caller or subclass needs to see: the last outcome of
  // each thread, the pacing record of each direction and the lock of the fields marked above
  // (held for the field access only, never across a wait).
  struct Private;
  std::unique_ptr<Private> d_;
};
