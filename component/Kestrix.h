// TKestrix: one serial port as a Qt object. It keeps the port name and the line settings,
// owns one engine (`TBlockSerial`) for its whole life, opens and closes the port through it and,
// while the port is open, runs a reader thread that reports arriving data as `OnRxData` on the
// UI thread. Reads, writes and the modem lines pass straight through to the engine.
//
// Every method is called on the UI thread. The engine may at the same time be waiting for data
// on the reader thread; it guards what both threads touch, so nothing here takes a lock.
//
// Errors: opening a port that cannot be opened raises `Exception` with "Could not open device "
// followed by the engine's device name and, on a second line, the operating system's reason;
// reading a closed port raises "ComPort error: can not read from a closed port.". Everything
// else the engine records in its own error state.
//
// Beyond the port as such, the component tells its owner what a person testing a device must
// know: `OnDeviceLost` when the device vanishes, `ConfigRefusal` when the line would not take
// the settings, `OnSettingsNotTaken` when it took them and kept others, and a `WriteData` that
// keeps the UI thread's messages flowing while the device holds the output off.
#pragma once

#include <QObject>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "component/Settings.h"
#include "engine/BlockSerial.h"
#include "engine/Exception.h"

// Same shape as the engine's hook, so one handler serves both; the Sender is the engine.
using TStatusEvent =
    std::function<void(TBlockSerial* Sender, THookSerialReason Reason, const std::string& Value)>;
// The Sender is the component.
using TNotifyEvent = std::function<void(QObject* Sender)>;
// The Sender is the component; Data is what the port has just taken.
using TSentEvent = std::function<void(QObject* Sender, const std::string& Data)>;
// The Sender is the component; Error is the operating system's code, Reason its text.
using TDeviceLostEvent = std::function<void(QObject* Sender, int Error, const std::string& Reason)>;
// The Sender is the component; Differences names each setting that the line kept otherwise.
using TSettingsNotTakenEvent = std::function<void(QObject* Sender, const std::string& Differences)>;

class TComPortReadThread;

class TKestrix : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool Active READ Active WRITE SetActive)
  Q_PROPERTY(TBaudRate BaudRate READ BaudRate WRITE SetBaudRate)
  Q_PROPERTY(TDataBits DataBits READ DataBits WRITE SetDataBits)
  Q_PROPERTY(TParity Parity READ Parity WRITE SetParity)
  Q_PROPERTY(TFlowControl FlowControl READ FlowControl WRITE SetFlowControl)
  Q_PROPERTY(TStopBits StopBits READ StopBits WRITE SetStopBits)
  Q_PROPERTY(TBlockSerial* Brindle READ Brindle)
  Q_PROPERTY(std::string Device READ Device WRITE SetDevice)
  Q_PROPERTY(bool RcvLineCRLF READ RcvLineCRLF WRITE SetRcvLineCRLF)

 public:
  // Create. The new component is closed, on "COM1" at 110 baud, 8N1, no flow control.
  explicit TKestrix(QObject* AOwner = nullptr);
  // Destroy: closes the port first if it is open, then frees the engine while the rest of the
  // component still stands (the engine reports its last close event as it goes). Lets no
  // exception out: a close that fails still releases the port.
  ~TKestrix() override;

  TKestrix(const TKestrix&) = delete;
  TKestrix& operator=(const TKestrix&) = delete;

  // Installs `OnStatus` in the engine when it is assigned (an unassigned one leaves the
  // engine's hook as it is), then opens the port. Does nothing while open.
  void Open();
  // Closes the port; does nothing while closed. Refused with an `Exception` when called from
  // inside this component's own `OnRxData` handler, which would otherwise wait for ever; if the
  // handler lets that refusal out, it is raised again in the application's event loop (the
  // tool's error dialog shows it) and the reader thread goes on. A send that the device holds
  // off ends at once: what is still unsent is dropped.
  void Close();

  // What the engine has received, without waiting: one CR LF line when `RcvLineCRLF` is on,
  // otherwise everything waiting.
  std::string ReadData();
  // Sends Data and returns its length, however much the engine actually sent. While the device
  // holds the output off, the UI thread goes on handling its messages between slices of the
  // send; bytes written meanwhile (a click on Send) follow in order. The send gives up once no
  // byte has moved for the engine's `DeadlockTimeout`, or when the port is closed.
  std::int32_t WriteData(const std::string& Data);
  // Not part of the component's original interface. The bytes that the port has taken from
  // `WriteData` since the component was made: of a send that the device holds off, only what
  // has gone into the port so far; what a close drops never counts.
  std::uint64_t BytesSent() const { return FBytesSent; }
  // Not part of the component's original interface. Raised on the UI thread with the bytes that
  // the port has just taken from `WriteData`, in order, as it takes them: once for a send that
  // goes at once, once for each slice that moved something of a send that the device holds off
  // (between them the UI thread's messages, data calls among them, run). What a close drops is
  // never raised. The handler must not send. Unassigned, nobody hears of it.
  TSentEvent OnSent;
  // Not part of the component's original interface. The bytes of the send under way that the
  // port has not taken yet: none unless the device holds the output off. A close drops them.
  std::size_t UnsentBytes() const { return FUnsent.size(); }
  // Not part of the component's original interface. The driver's counts of line errors since
  // the open; false, with nothing counted, where the port keeps none (a pseudo-terminal, a
  // remote port) or none is open.
  bool LineErrorCounts(quillet::os::LineErrorCounts& counts);

  bool GetDSR();
  bool GetCTS();
  bool GetRing();
  bool GetCarrier();
  void SetDTR(bool OnOff);
  void SetRTS(bool OnOff);

  // Runs the port setup dialog (component/SetupDialog.h) modally on this component and returns
  // when it closes. OK closes the port if it is open and stores the chosen port name and line
  // settings through the setters; Cancel or the window frame changes nothing.
  void ShowSetupDialog();

  // Not part of the component's original interface. Empty when the line took the settings of
  // the last configure call (at `Open`, or a setting changed while open); otherwise names the
  // settings that the line refused, with the engine's reason. The port then keeps the
  // settings it had before. A line that took the settings and kept others refused nothing:
  // `OnSettingsNotTaken` tells of that.
  const std::string& ConfigRefusal() const { return FConfigRefusal; }

  // Not part of the component's original interface. Raised on the UI thread, once for each
  // configure call (the open's, once the port is open and `Active`, or a setting changed while
  // open) after which the line holds other settings than it was given: a pseudo-terminal keeps
  // eight data bits without parity, a UART its old rate. Differences is the engine's account,
  // each setting asked and kept ("Setting not taken by the line: 7 data bits asked, 8 kept;
  // even parity asked, none kept"). The port stays open with what the line kept. Unassigned,
  // nobody hears of it.
  TSettingsNotTakenEvent OnSettingsNotTaken;

  // Not part of the component's original interface. Raised on the UI thread, once, when the
  // reader thread's wait fails because the device has gone (adapter unplugged, peer closed,
  // server gone), with the OS's error code and text. The reader thread has ended by then; the
  // port stays `Active` until somebody calls `Close`, which the handler may do. Unassigned,
  // the component only stops its reader.
  TDeviceLostEvent OnDeviceLost;

  // Not part of the component's original interface. While data keeps coming, the least time in
  // milliseconds from the start of one data call to the start of the next; 0, the default,
  // for none: each wait that finds data is followed by a data call at once. A window that shows
  // data once a frame sets a frame: its UI thread then wakes once a frame for data, not for
  // every chunk that the line brings, and each call takes all that came meanwhile. Only a call
  // that read less than `kSpacedBelow` bytes is followed by the pause, so that a fast line
  // never fills the port's queue while the reader waits.
  int RxDataSpacing() const { return FRxDataSpacing.load(); }
  void SetRxDataSpacing(int Milliseconds) { FRxDataSpacing.store(Milliseconds); }
  static constexpr std::size_t kSpacedBelow = 2048;

  // Published properties. Writing `Device`, `RcvLineCRLF`, `OnRxData` or `OnStatus` only stores
  // the value; the line settings are applied to the engine at once while its port is open.
  bool Active() const { return FActive; }
  void SetActive(bool State);
  TBaudRate BaudRate() const { return FBaudRate; }
  void SetBaudRate(TBaudRate br);
  TDataBits DataBits() const { return FDataBits; }
  void SetDataBits(TDataBits db);
  TParity Parity() const { return FParity; }
  void SetParity(TParity pr);
  TFlowControl FlowControl() const { return FFlowControl; }
  void SetFlowControl(TFlowControl fc);
  TStopBits StopBits() const { return FStopBits; }
  void SetStopBits(TStopBits sb);
  TBlockSerial* Brindle() const { return FBrindle.get(); }
  const std::string& Device() const { return FDevice; }
  void SetDevice(const std::string& v) { FDevice = v; }
  bool RcvLineCRLF() const { return FRcvLineCRLF; }
  void SetRcvLineCRLF(bool v) { FRcvLineCRLF = v; }
  const TNotifyEvent& OnRxData() const { return FOnRxData; }
  void SetOnRxData(TNotifyEvent v) { FOnRxData = std::move(v); }
  const TStatusEvent& OnStatus() const { return FOnStatus; }
  void SetOnStatus(TStatusEvent v) { FOnStatus = std::move(v); }

 private:
  friend class TComPortReadThread;

  void DeviceOpen();
  void DeviceClose();
  [[noreturn]] void ComException(const std::string& str);
  // Hands all six current line settings to the engine's `Config`.
  void ConfigureDevice();
  // Raises `OnSettingsNotTaken` for the last configure call, if the line kept other settings
  // and nobody has heard of it yet.
  void TellSettingsNotTaken();
  bool HandleValid() const;
  void StopReadThread();
  // Fires `OnRxData` on the UI thread; the reader thread's synchronous call lands here.
  void RxDataArrived();
  // On the UI thread, queued by a reader thread that found the device gone and ended.
  void DeviceLost(int Error, const std::string& Reason);
  void StartReadThread();
  void CloseAfterFailedOpen();
  // Sends `FUnsent` in slices, handling UI messages between them, until it is all sent, the
  // port is closed, or no byte has moved for the engine's deadline.
  void SendWhileHandlingMessages();
  // One slice: the engine's send, bounded by a short deadline. Returns the bytes it moved.
  std::size_t SendSlice();
  void TellSent(const std::string& Data);

  bool FActive = false;
  std::unique_ptr<TBlockSerial> FBrindle;
  std::string FDevice;
  TBaudRate FBaudRate = br___110;
  TDataBits FDataBits = db8bits;
  TParity FParity = pNone;
  TStopBits FStopBits = sbOne;
  bool FSoftflow = false;
  bool FHardflow = false;
  TFlowControl FFlowControl = fcNone;
  bool FRcvLineCRLF = false;
  TNotifyEvent FOnRxData;
  TStatusEvent FOnStatus;
  std::unique_ptr<TComPortReadThread> ReadThread;

  // A close is waiting for the reader thread; a nested close returns at once.
  bool FClosing = false;
  // `OnRxData` is running; closing from inside it could never finish.
  bool FInRxData = false;
  // Bytes that `WriteData` has still to send; non-empty only while a send is under way.
  std::string FUnsent;
  bool FSending = false;
  std::uint64_t FBytesSent = 0;
  std::string FConfigRefusal;
  // The engine's account of the settings that the line kept otherwise, until it is told.
  std::string FSettingsNotTaken;
  // What the reads of the data calls did, for the reader thread to tell what a call left: the
  // bytes `ReadData` handed out (for the spacing), its calls, those that took something (bytes,
  // or a line, be it blank), and the look-ahead that the last one which took nothing left.
  std::atomic<std::uint64_t> FBytesRead{0};
  std::atomic<std::uint64_t> FReads{0};
  std::atomic<std::uint64_t> FTakes{0};
  std::atomic<std::size_t> FLeftHeld{0};
  std::atomic<int> FRxDataSpacing{0};
};
