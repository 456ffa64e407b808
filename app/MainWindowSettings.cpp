// Beyond the specified window: the settings remembered between runs, taken up when the window
// is built and kept when it goes.
#include <QAction>
#include <QActionGroup>
#include <QLineEdit>
#include <QMenu>
#include <QTimer>

#include "app/MainWindow.h"
#include "app/MessageBox.h"
#include "app/ReceivedView.h"
#include "app/RememberedSettings.h"

void TFMquillet::TakeUpSettings() {
  const quillet::RememberedSettings remembered = quillet::RememberedSettings::load();
  Serial->SetBaudRate(remembered.baudRate);
  Serial->SetDataBits(remembered.dataBits);
  Serial->SetParity(remembered.parity);
  Serial->SetStopBits(remembered.stopBits);
  Serial->SetFlowControl(remembered.flowControl);
  // The port edit starts empty, as always; the last port shows as a hint in it.
  lastPort_ = remembered.lastPort;
  if (!lastPort_.isEmpty()) {
    Eselectcomport->setPlaceholderText(QStringLiteral("last: ") + lastPort_);
  }
  (remembered.encoding == quillet::TextContent::Encoding::Utf8 ? mviewutf8 : mviewbytes)->trigger();
  mviewcontrols->setChecked(remembered.showControls);
  for (QAction* ending : MenuLineEnding->actions()) {
    if (ending->data().value<quillet::LineEnding>() == remembered.sendEnding) {
      ending->trigger();
    }
  }
  mhexinput->setChecked(remembered.hexInput);
  if (!remembered.problem.isEmpty()) {
    // Over the window once it shows, not from inside its construction.
    QTimer::singleShot(0, this, [this, problem = remembered.problem] {
      quillet::showMessageBox(QMessageBox::Warning, problem, this);
    });
  }
}

void TFMquillet::KeepSettings() {
  quillet::RememberedSettings remembered;
  remembered.lastPort = lastPort_;
  remembered.baudRate = Serial->BaudRate();
  remembered.dataBits = Serial->DataBits();
  remembered.parity = Serial->Parity();
  remembered.stopBits = Serial->StopBits();
  remembered.flowControl = Serial->FlowControl();
  remembered.encoding = mviewbytes->isChecked() ? quillet::TextContent::Encoding::Latin1
                                                : quillet::TextContent::Encoding::Utf8;
  remembered.showControls = mviewcontrols->isChecked();
  remembered.sendEnding = sendEnding_;
  remembered.hexInput = mhexinput->isChecked();
  // The program is ending: a settings file that cannot be written only loses this run's
  // choices.
  remembered.save();
}
