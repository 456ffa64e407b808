#include "component/Kestrix.h"

#include <QCoreApplication>
#include <QPointer>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "component/ComPortReadThread.h"
#include "component/PortErrors.h"
#include "component/SettingTexts.h"
#include "component/SetupDialog.h"
#include "component/Thread.h"
#include "engine/Helpers.h"
#include "engine/ScopedFlag_p.h"
#include "engine/os/SerialDeviceInfo.h"

namespace {

using FlagScope = quillet::ScopedFlag;

// The longest a slice of a held-off send keeps the UI thread from its messages.
constexpr int kSendSliceMs = 50;

// The refusal of a close from inside the data handler. Its own type, so that the data call can
// tell it from a failure of the handler's own.
class CloseRefused : public Exception {
 public:
  using Exception::Exception;
};

// Runs one step of a close; a failure is kept for later, so that the steps after it still run
// and the port is released whatever happened.
template <typename Step>
void closeStep(std::exception_ptr& failure, Step step) {
  try {
    step();
  } catch (...) {
    if (!failure) {
      failure = std::current_exception();
    }
  }
}

std::string describeSettings(TBaudRate br, TDataBits db, TParity pr, TStopBits sb,
                             TFlowControl fc) {
  return BaudRateToStr(br) + " baud, " + DataBitsToStr(db) + " data bits, parity " +
         ParityToStr(pr) + ", " + StopBitsToStr(sb) + " stop bits, flow control " +
         FlowControlToStr(fc);
}

}  // namespace

TKestrix::TKestrix(QObject* AOwner) : QObject(AOwner), FBrindle(std::make_unique<TBlockSerial>()) {
  FBrindle->SetLinuxLock(false);
  FHardflow = false;
  FSoftflow = false;
  FFlowControl = fcNone;
  FDevice = "COM1";
  FRcvLineCRLF = false;
}

TKestrix::~TKestrix() {
  try {
    if (FActive) {
      DeviceClose();
    }
  } catch (...) {
    // Nobody is left to tell; the close has released the port all the same.
  }
  FActive = false;
  TThread::RemoveQueuedEvents(this);
  // The engine goes first, while every other field still stands: its destructor reports its
  // last close event, whose handler may read the component, `Brindle` included.
  delete FBrindle.get();
  static_cast<void>(FBrindle.release());
}

void TKestrix::Open() {
  // While the reader thread runs it calls the engine's hook; replacing the hook under it would
  // destroy a handler that may be running. An Open of the open port does nothing anyway.
  if (FOnStatus && !ReadThread) {
    FBrindle->SetOnStatus(FOnStatus);
  }
  SetActive(true);
}

void TKestrix::Close() {
  SetActive(false);
}

void TKestrix::SetActive(bool State) {
  if (State == FActive) {
    return;
  }
  if (!State && FClosing) {
    // The outer close is still waiting for the reader thread and finishes the job.
    return;
  }
  if (!State && FInRxData) {
    // The reader thread waits for this handler to return, so the close could never finish.
    throw CloseRefused("ComPort error: can not close the port from its own data handler.");
  }
  try {
    if (State) {
      DeviceOpen();
    } else {
      DeviceClose();
    }
  } catch (...) {
    // A status handler may throw after the port was opened or closed: the state follows the
    // port, whatever the handler did.
    FActive = HandleValid();
    FSettingsNotTaken.clear();
    throw;
  }
  FActive = State;
  TellSettingsNotTaken();
}

void TKestrix::ConfigureDevice() {
  FConfigRefusal.clear();
  FSettingsNotTaken.clear();
  try {
    FBrindle->Config(ConstsBaud[FBaudRate], ConstsBits[FDataBits], ConstsParity[FParity],
                     ConstsStopBits[FStopBits], FSoftflow, FHardflow);
  } catch (const EBrindleError& error) {
    // Settings that the line kept otherwise are news for the owner, not a failed open, even
    // where the engine raises.
    if (error.ErrorCode != ErrSettingNotTaken) {
      throw;
    }
  }
  const int error = FBrindle->LastError();
  if (error == ErrSettingNotTaken) {
    FSettingsNotTaken = FBrindle->LastErrorDesc();
  } else if (error != sOK) {
    // From the flags: a new flow control is stored only after this call.
    const TFlowControl flow = FSoftflow ? fcXonXoff : FHardflow ? fcHardware : fcNone;
    FConfigRefusal = "The line refused " +
                     describeSettings(FBaudRate, FDataBits, FParity, FStopBits, flow) + " (" +
                     FBrindle->LastErrorDesc() + ") and keeps its previous settings.";
  }
}

void TKestrix::TellSettingsNotTaken() {
  if (FSettingsNotTaken.empty()) {
    return;
  }
  const std::string differences = std::exchange(FSettingsNotTaken, {});
  if (const TSettingsNotTakenEvent handler = OnSettingsNotTaken) {
    handler(this, differences);
  }
}

bool TKestrix::HandleValid() const {
  return FBrindle->Handle() != quillet::os::InvalidHandle;
}

void TKestrix::DeviceOpen() {
  if (QCoreApplication::instance() == nullptr) {
    ComException("there is no application object to deliver the received data to.");
  }
  // The engine closes the port itself when its connect throws.
  FBrindle->Connect(FDevice);
  if (!HandleValid()) {
    std::string message = "Could not open device " + FBrindle->Device();
    // Who may open it is the device's own group, not always the usual one.
    const int error = FBrindle->LastError();
    const std::string group = error == EACCES ? quillet::os::deviceGroup(FBrindle->Device()) : "";
    if (std::string reason = quillet::openFailureReason(error, FBrindle->LastErrorDesc(), group);
        !reason.empty()) {
      message += "\n" + reason;
    }
    throw Exception(message);
  }
  try {
    ConfigureDevice();
    StartReadThread();
  } catch (...) {
    CloseAfterFailedOpen();
    throw;
  }
}

void TKestrix::CloseAfterFailedOpen() {
  // The open failed after the engine had connected (its configure call threw, or no thread
  // could be had): the port is released, and the first failure is the one the caller hears of.
  if (HandleValid()) {
    std::exception_ptr ignored;
    closeStep(ignored, [this] { FBrindle->CloseSocket(); });
  }
}

void TKestrix::StartReadThread() {
  ReadThread = std::make_unique<TComPortReadThread>();
  ReadThread->Owner = this;
  ReadThread->MustDie.store(false);
  ReadThread->Start();
}

void TKestrix::DeviceClose() {
  FlagScope closing(FClosing);
  std::exception_ptr failure;
  // A send held off would keep a flush waiting for the whole deadline; closing drops it.
  const bool dropUnsent = FSending;
  FUnsent.clear();
  if (HandleValid() && !dropUnsent) {
    closeStep(failure, [this] { FBrindle->Flush(); });
  }
  if (HandleValid()) {
    closeStep(failure, [this] { FBrindle->Purge(); });
  }
  if (ReadThread) {
    StopReadThread();
  }
  TThread::RemoveQueuedEvents(this);
  if (HandleValid() && !dropUnsent) {
    closeStep(failure, [this] { FBrindle->Flush(); });
  }
  if (HandleValid()) {
    closeStep(failure, [this] { FBrindle->CloseSocket(); });
  }
  if (failure) {
    std::rethrow_exception(failure);
  }
}

void TKestrix::StopReadThread() {
  ReadThread->MustDie.store(true);
  if (FInRxData) {
    // Only the destructor gets here from inside the data handler: the reader thread waits for
    // that very handler, so it cannot be waited for. Told to stop, it frees itself.
    ReadThread->SetFreeOnTerminate(true);
    static_cast<void>(ReadThread.release());
    return;
  }
  ReadThread->SetFreeOnTerminate(false);
  // A data call that the thread has queued runs in here, with the port still open; the
  // thread's end wakes this loop, so it sleeps rather than spins.
  while (!ReadThread->Terminated()) {
    WaitAndProcessMessages();
  }
  ReadThread.reset();
}

void TKestrix::RxDataArrived() {
  // A copy, so that a handler may reassign `OnRxData` while it runs.
  const TNotifyEvent handler = FOnRxData;
  if (!handler) {
    return;
  }
  // The handler may free the component; nothing of it is touched afterwards.
  const QPointer<TKestrix> alive(this);
  FInRxData = true;
  std::exception_ptr failure;
  try {
    handler(this);
  } catch (...) {
    failure = std::current_exception();
  }
  if (alive) {
    FInRxData = false;
  }
  if (!failure) {
    return;
  }
  try {
    std::rethrow_exception(failure);
  } catch (const CloseRefused&) {
    // The program hears of it; the reader thread goes on. Any other failure ends the reader.
    RaiseInEventLoop(failure);
  }
}

void TKestrix::DeviceLost(int Error, const std::string& Reason) {
  // A close under way waits for the ended reader itself and closes the port anyway.
  if (!ReadThread || FClosing) {
    return;
  }
  // The reader has left its loop; this waits for its last instructions only.
  ReadThread.reset();
  const TDeviceLostEvent handler = OnDeviceLost;
  if (handler) {
    handler(this, Error, Reason);
  }
}

void TKestrix::SetBaudRate(TBaudRate br) {
  FBaudRate = br;
  if (HandleValid()) {
    ConfigureDevice();
  }
  TellSettingsNotTaken();
}

void TKestrix::SetDataBits(TDataBits db) {
  FDataBits = db;
  if (HandleValid()) {
    ConfigureDevice();
  }
  TellSettingsNotTaken();
}

void TKestrix::SetParity(TParity pr) {
  FParity = pr;
  if (HandleValid()) {
    ConfigureDevice();
  }
  TellSettingsNotTaken();
}

void TKestrix::SetStopBits(TStopBits sb) {
  FStopBits = sb;
  if (HandleValid()) {
    ConfigureDevice();
  }
  TellSettingsNotTaken();
}

void TKestrix::SetFlowControl(TFlowControl fc) {
  switch (fc) {
    case fcNone:
      FSoftflow = false;
      FHardflow = false;
      break;
    case fcXonXoff:
      FSoftflow = true;
      FHardflow = false;
      break;
    case fcHardware:
      FSoftflow = false;
      FHardflow = true;
      break;
  }
  if (HandleValid()) {
    ConfigureDevice();
  }
  FFlowControl = fc;
  TellSettingsNotTaken();
}

std::string TKestrix::ReadData() {
  if (!HandleValid()) {
    ComException("can not read from a closed port.");
  }
  std::string data = FRcvLineCRLF ? FBrindle->RecvString(0) : FBrindle->RecvPacket(0);
  FBytesRead += data.size();
  // A blank line is a line taken all the same.
  if (!data.empty() || (FRcvLineCRLF && FBrindle->LastError() == sOK)) {
    ++FTakes;
  } else {
    FLeftHeld = FBrindle->BufferLength();
  }
  ++FReads;
  return data;
}

std::int32_t TKestrix::WriteData(const std::string& Data) {
  const auto length = static_cast<std::int32_t>(Data.size());
  if (FSending) {
    // A send is held off further up this stack: these bytes go after it.
    FUnsent += Data;
  } else if (!HandleValid() || Data.empty() || FBrindle->RaiseExcept()) {
    // Slices would turn a held-off send into an early exception where the engine raises.
    FBrindle->SendString(Data);
    if (HandleValid() && FBrindle->LastError() == sOK) {
      FBytesSent += Data.size();
      TellSent(Data);
    }
  } else {
    FUnsent = Data;
    SendWhileHandlingMessages();
  }
  return length;
}

void TKestrix::SendWhileHandlingMessages() {
  // UI messages run between the slices, and one of them may free the component.
  const QPointer<TKestrix> alive(this);
  FSending = true;
  std::uint32_t lastMove = GetTick();
  while (!FUnsent.empty() && HandleValid()) {
    const std::uint32_t started = GetTick();
    const std::size_t moved = SendSlice();
    FUnsent.erase(0, moved);
    if (moved > 0) {
      lastMove = GetTick();
    }
    const bool gone = quillet::isDeviceGone(FBrindle->LastError());
    if (FUnsent.empty() || gone ||
        TickDelta(lastMove, GetTick()) >= static_cast<std::uint32_t>(FBrindle->DeadlockTimeout())) {
      break;
    }
    ProcessMessages();
    if (!alive) {
      return;
    }
    if (TickDelta(started, GetTick()) < kSendSliceMs / 2) {
      // The engine gave up at once rather than waiting: no reason to ask again straight away.
      WaitAndProcessMessages();
      if (!alive) {
        return;
      }
    }
  }
  FUnsent.clear();
  FSending = false;
}

std::size_t TKestrix::SendSlice() {
  const int deadline = FBrindle->DeadlockTimeout();
  FBrindle->SetDeadlockTimeout(std::min(deadline, kSendSliceMs));
  const int length = static_cast<int>(std::min<std::size_t>(FUnsent.size(), 1 << 30));
  int moved = 0;
  try {
    moved = FBrindle->SendBuffer(FUnsent.data(), length);
  } catch (...) {
    FBrindle->SetDeadlockTimeout(deadline);
    FUnsent.clear();
    FSending = false;
    throw;
  }
  FBrindle->SetDeadlockTimeout(deadline);
  const auto taken = static_cast<std::size_t>(std::max(moved, 0));
  FBytesSent += taken;
  if (taken > 0) {
    TellSent(FUnsent.substr(0, taken));
  }
  return taken;
}

void TKestrix::TellSent(const std::string& Data) {
  if (OnSent && !Data.empty()) {
    OnSent(this, Data);
  }
}

bool TKestrix::GetDSR() {
  return FBrindle->GetDSR();
}

bool TKestrix::GetCTS() {
  return FBrindle->GetCTS();
}

bool TKestrix::GetRing() {
  return FBrindle->GetRing();
}

bool TKestrix::GetCarrier() {
  return FBrindle->GetCarrier();
}

bool TKestrix::LineErrorCounts(quillet::os::LineErrorCounts& counts) {
  counts = {};
  if (!FActive)
    return false;
  counts = FBrindle->lineErrorCounts();
  return FBrindle->LastError() == sOK;
}

void TKestrix::SetDTR(bool OnOff) {
  FBrindle->SetDTRF(OnOff);
}

void TKestrix::SetRTS(bool OnOff) {
  FBrindle->SetRTSF(OnOff);
}

void TKestrix::ShowSetupDialog() {
  EditComPort(this);
}

void TKestrix::ComException(const std::string& str) {
  throw Exception("ComPort error: " + str);
}
