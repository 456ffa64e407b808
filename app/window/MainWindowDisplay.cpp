// The display of what the port delivers: received bytes, status events, input lines.
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QStatusBar>

#include "app/tool/Reconnector.h"
#include "app/tool/SharedWakeUps.h"
#include "app/view/ReceivedBytes.h"
#include "app/view/ReceivedView.h"
#include "app/window/MainWindow.h"

void TFMquillet::SerialRxData(QObject* /*Sender*/) {
  if (!OpenPort) {
    return;
  }
  const std::string received = Serial->ReadData();
  if (received.empty()) {
    return;
  }
  // Kept once; each view applies its own rules (which bytes show, CR as a line break, hex). The
  // lines are stamped now, as their bytes come, whether the text view shows the times or not.
  const quillet::Pos from = KeepInHistory(received, quillet::Side::Received);
  received_count_ += received.size();
  CountersChanged();
  LogBytes(from, received, quillet::Side::Received);
  WorkbenchReceived(received);
  Mreceived->follow();
  Mhexreceived->follow();
  // The modem lines and the counters ride on this wake-up when theirs is near. The lines' timer
  // is gone while the window closes the port on its way out, which may still bring a data call.
  const int soon = Serial->RxDataSpacing();
  if (Tstatus != nullptr && quillet::takeDueSoon(*Tstatus, soon)) {
    TstatusTimer(Tstatus);
  }
  if (quillet::takeDueSoon(counters_, soon)) {
    ShowCounters();
  }
}

// Only what is received counts as received (the counter, the plot, the answers): what we sent
// joins the history alone.
void TFMquillet::SerialSent(QObject* /*Sender*/, const std::string& Data) {
  if (!mviewsent->isChecked()) {
    return;
  }
  const quillet::Pos from = KeepInHistory(Data, quillet::Side::Sent);
  LogBytes(from, Data, quillet::Side::Sent);
  Mreceived->follow();
  Mhexreceived->follow();
}

quillet::Pos TFMquillet::KeepInHistory(const std::string& bytes, quillet::Side side) {
  const quillet::Pos from = received_->end();
  // The other side's turn starts a line of its own, with its own time.
  if (directions_.note(from, side)) {
    lineTimes_.breakLine();
  }
  lineTimes_.note(from, bytes, lineClock_());
  const quillet::Pos held = received_->begin();
  received_->append(bytes);
  if (received_->begin() != held) {
    HistoryDropped();
  }
  return from;
}

void TFMquillet::SerialStatus(TBlockSerial* /*Sender*/, THookSerialReason Reason,
                              const std::string& Value) {
  // HR_CanRead arrives on the reader thread: every reason not handled here must touch nothing.
  switch (Reason) {
    case HR_SerialClose:
      ShowStatusText(QStringLiteral("Port ") + QString::fromStdString(Value) +
                     QStringLiteral(" closed"));
      OpenPort = false;
      quillet::setIndicator(FMquillet->eRTSstatus, false);
      DTRSet = false;
      RTSSet = false;
      quillet::setIndicator(FMquillet->EDTRstatus, false);
      return;
    case HR_Connect:
      ShowStatusText(QStringLiteral("Port ") + QString::fromStdString(Value) +
                     QStringLiteral(" opened"));
      OpenPort = true;
      quillet::setIndicator(FMquillet->eRTSstatus, true);
      DTRSet = true;
      RTSSet = true;
      quillet::setIndicator(FMquillet->EDTRstatus, true);
      return;
    case HR_Wait:
      ShowStatusText(QStringLiteral("Wait : ") + QString::fromStdString(Value));
      return;
    default:
      return;
  }
}

void TFMquillet::SerialDeviceLost(QObject* /*Sender*/, int Error, const std::string& Reason) {
  if (!OpenPort || closing_) {
    return;
  }
  // The engine's name for the port, as the "opened" line gave it; the port edit keeps the name
  // typed, so that Open port tries the same device again.
  const QString port = QString::fromStdString(Serial->Brindle()->Device());
  // The loss first, then the close that follows from it; the status bar keeps the loss.
  LogLine(QStringLiteral("Port %1 lost: %2 (error %3)")
              .arg(port, QString::fromStdString(Reason))
              .arg(Error));
  ClosePort();
  StatusBar->showMessage(QStringLiteral("Port %1 lost").arg(port));
  // The name as the user gave it, which the closed state keeps: the same name must come back.
  // The menu, and the reconnector with it, go first when the window goes.
  if (reconnector_ != nullptr) {
    reconnector_->deviceLost(Serial->Device());
  }
}

void TFMquillet::ShowStatusText(const QString& text) {
  StatusBar->showMessage(text);
  LogLine(StatusBar->currentMessage());
}

void TFMquillet::LogLine(const QString& text) {
  Mstatus->appendPlainText(text);
}

void TFMquillet::TstatusTimer(QObject* /*Sender*/) {
  if (!OpenPort) {
    return;
  }
  quillet::setIndicator(eDSRstatus, Serial->GetDSR());
  quillet::setIndicator(eCTSstatus, Serial->GetCTS());
  quillet::setIndicator(eRIstatus, Serial->GetRing());
  quillet::setIndicator(ecarrierstatus, Serial->GetCarrier());
}
