#include "component/Kestrix.h"

#include "component/ComPortReadThread.h"
#include "component/Thread.h"
#include "engine/ScopedFlag_p.h"

namespace {

using FlagScope = quillet::ScopedFlag;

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
  Close();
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
    ComException("can not close the port from its own data handler.");
  }
  if (State) {
    DeviceOpen();
  } else {
    DeviceClose();
  }
  FActive = State;
}

void TKestrix::ConfigureDevice() {
  FBrindle->Config(ConstsBaud[FBaudRate], ConstsBits[FDataBits], ConstsParity[FParity],
                   ConstsStopBits[FStopBits], FSoftflow, FHardflow);
}

bool TKestrix::HandleValid() const {
  return FBrindle->Handle() != quillet::os::InvalidHandle;
}

void TKestrix::DeviceOpen() {
  FBrindle->Connect(FDevice);
  if (!HandleValid()) {
    throw Exception("Could not open device " + FBrindle->Device());
  }
  ConfigureDevice();
  ReadThread = std::make_unique<TComPortReadThread>();
  ReadThread->Owner = this;
  ReadThread->MustDie.store(false);
  ReadThread->Start();
}

void TKestrix::DeviceClose() {
  FlagScope closing(FClosing);
  if (HandleValid()) {
    FBrindle->Flush();
    FBrindle->Purge();
  }
  if (ReadThread) {
    StopReadThread();
  }
  if (HandleValid()) {
    FBrindle->Flush();
    FBrindle->CloseSocket();
  }
}

void TKestrix::StopReadThread() {
  ReadThread->SetFreeOnTerminate(false);
  ReadThread->MustDie.store(true);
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
  if (handler) {
    FlagScope inHandler(FInRxData);
    handler(this);
  }
}

void TKestrix::SetBaudRate(TBaudRate br) {
  FBaudRate = br;
  if (HandleValid()) {
    ConfigureDevice();
  }
}

void TKestrix::SetDataBits(TDataBits db) {
  FDataBits = db;
  if (HandleValid()) {
    ConfigureDevice();
  }
}

void TKestrix::SetParity(TParity pr) {
  FParity = pr;
  if (HandleValid()) {
    ConfigureDevice();
  }
}

void TKestrix::SetStopBits(TStopBits sb) {
  FStopBits = sb;
  if (HandleValid()) {
    ConfigureDevice();
  }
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
}

std::string TKestrix::ReadData() {
  if (!HandleValid()) {
    ComException("can not read from a closed port.");
  }
  if (FRcvLineCRLF) {
    return FBrindle->RecvString(0);
  }
  return FBrindle->RecvPacket(0);
}

std::int32_t TKestrix::WriteData(const std::string& Data) {
  const auto length = static_cast<std::int32_t>(Data.size());
  FBrindle->SendString(Data);
  return length;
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

void TKestrix::SetDTR(bool OnOff) {
  FBrindle->SetDTRF(OnOff);
}

void TKestrix::SetRTS(bool OnOff) {
  FBrindle->SetRTSF(OnOff);
}

void TKestrix::ComException(const std::string& str) {
  throw Exception("ComPort error: " + str);
}
