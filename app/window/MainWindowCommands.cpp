// The commands behind the buttons and the Help menu.
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTimer>
#include <QUrl>

#include "app/tool/MessageBox.h"
#include "app/view/ReceivedView.h"
#include "app/window/Application.h"
#include "app/window/MainWindow.h"
#include "engine/ScopedFlag_p.h"

namespace {

void showMessage(QWidget* parent, const QString& text) {
  quillet::showMessageBox(QMessageBox::Information, text, parent);
}

}  // namespace

void TFMquillet::BPortSettingsClick(QObject* /*Sender*/) {
  // A confirm closes an open port; one close at a time.
  if (closing_) {
    return;
  }
  Serial->SetDevice(Eselectcomport->text().toStdString());
  // What the output lines were driven to: a cancel leaves them so.
  const bool dtrOn = quillet::indicatorOn(EDTRstatus);
  const bool rtsOn = quillet::indicatorOn(eRTSstatus);
  {
    const quillet::ScopedFlag closing(closing_);
    Serial->ShowSetupDialog();
  }
  Eselectcomport->setText(QString::fromStdString(Serial->Device()));
  ClearStatusFields();
  // Cancelled with the port open: the indicators show the lines as they still are, not grey
  // over lines that are on.
  if (OpenPort && Serial->Active()) {
    quillet::setIndicator(EDTRstatus, dtrOn);
    quillet::setIndicator(eRTSstatus, rtsOn);
    TstatusTimer(Tstatus);
  }
  LogLine(QStringLiteral("Port selected ") + Eselectcomport->text());
}

void TFMquillet::BOpenClick(QObject* /*Sender*/) {
  if (OpenPort) {
    return;
  }
  StopReconnecting();
  Serial->SetDevice(Eselectcomport->text().toStdString());
  LogLine(QStringLiteral("Open port requested ") + Eselectcomport->text());
  OpenPort = true;
  quillet::setIndicator(eRTSstatus, true);
  quillet::setIndicator(EDTRstatus, true);
  try {
    Serial->Open();
  } catch (const Exception& failure) {
    // The error dialog still reports the failure, over a window that shows the port closed;
    // the log and the status bar keep it once the dialog is gone.
    RestoreClosedState();
    ShowStatusText(
        quillet::Application::visibleMessage(failure.Message).replace(u'\n', QStringLiteral(": ")));
    throw;
  } catch (...) {
    RestoreClosedState();
    throw;
  }
  PortOpened();
}

void TFMquillet::PortOpened() {
  // The line may have refused the settings while the port opened; nobody must believe them.
  if (const std::string& refusal = Serial->ConfigRefusal(); !refusal.empty()) {
    LogLine(QString::fromStdString(refusal));
  }
  Tstatus->start();
  RememberOpenedPort();
}

void TFMquillet::RestoreClosedState() {
  OpenPort = false;
  DTRSet = false;
  RTSSet = false;
  quillet::setIndicator(eRTSstatus, false);
  quillet::setIndicator(EDTRstatus, false);
  Tstatus->stop();
}

void TFMquillet::BCloseClick(QObject* /*Sender*/) {
  // A click while the component waits for its reader thread must not start a second close.
  StopReconnecting();
  if (!OpenPort || closing_) {
    return;
  }
  ClosePort();
  Serial->SetDevice(std::string());
  Eselectcomport->setText(QString());
}

void TFMquillet::ClosePort() {
  // A send that the device holds off ends with the close: what the port had not taken is lost.
  const std::size_t dropped = Serial->UnsentBytes();
  {
    const quillet::ScopedFlag closing(closing_);
    if (Serial->Active()) {
      Serial->SetActive(false);
    }
    Serial->Close();
  }
  OpenPort = false;
  ClearStatusFields();
  Tstatus->stop();
  if (dropped > 0) {
    LogLine(QStringLiteral("Send held: %1 B not sent, dropped by the close")
                .arg(quillet::groupedCount(dropped)));
  }
  WorkbenchPortClosed();
  StopLog(QStringLiteral("ended with the port"));
}

void TFMquillet::BSendClick(QObject* /*Sender*/) {
  if (!OpenPort || Esend->text().isEmpty()) {
    return;
  }
  // The line ending chosen in the Send menu; none unless one was chosen.
  SendTyped(quillet::lineEndingBytes(sendEnding_));
}

void TFMquillet::bsendcrClick(QObject* /*Sender*/) {
  if (!OpenPort || Esend->text().isEmpty()) {
    return;
  }
  SendTyped(std::string{CR, LF});
}

void TFMquillet::BDTRtoggleClick(QObject* /*Sender*/) {
  if (!OpenPort) {
    return;
  }
  DTRSet = !DTRSet;
  Serial->SetDTR(DTRSet);
  quillet::setIndicator(FMquillet->EDTRstatus, DTRSet);
}

void TFMquillet::bRTStoggleClick(QObject* /*Sender*/) {
  if (!OpenPort) {
    return;
  }
  RTSSet = !RTSSet;
  Serial->SetRTS(RTSSet);
  quillet::setIndicator(FMquillet->eRTSstatus, RTSSet);
}

void TFMquillet::BClearMemoClick(QObject* /*Sender*/) {
  Mreceived->clear();
}

void TFMquillet::bclearreceivedClick(QObject* /*Sender*/) {
  ClearReceived();
}

void TFMquillet::BclearstatusClick(QObject* /*Sender*/) {
  Mstatus->clear();
}

void TFMquillet::baboutClick(QObject* /*Sender*/) {
  showMessage(this, QString::fromLatin1(AboutText));
}

void TFMquillet::maboutClick(QObject* Sender) {
  baboutClick(Sender);
}

void TFMquillet::mhelpClick(QObject* /*Sender*/) {
  const QString path = QCoreApplication::applicationDirPath() + QStringLiteral("/Quillet.html");
  if (!QFileInfo(path).isFile()) {
    showMessage(this, QStringLiteral("Missing help file ") + path);
  } else if (!QDesktopServices::openUrl(QUrl::fromLocalFile(path))) {
    // No program to show web pages is set up: say where the page is, to open it by hand.
    showMessage(this, QStringLiteral("The help page could not be shown: no program for HTML "
                                     "pages is set up on this system. The page is at ") +
                          QDir::toNativeSeparators(path));
  }
}
