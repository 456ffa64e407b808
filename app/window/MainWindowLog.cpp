// The tool's own, beside the window's form: the Log menu, which writes every received byte to a
// file, each line stamped with its time while the text view shows the times, and what we sent
// too, each line marked with its side, while the views show it.
#include <QAction>
#include <QFileDialog>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QTimer>

#include "app/tool/MessageBox.h"
#include "app/window/Application.h"
#include "app/window/MainWindow.h"
#include "app/window/MenuItems.h"

void TFMquillet::CreateLogMenu() {
  MenuLog = quillet::insertMenu(MainMenu, Menuhelp, "MenuLog", QStringLiteral("&Log"));
  mlogstart = quillet::addItem(MenuLog, "mlogstart", QStringLiteral("Log to &File\u2026"));
  mlogstop = quillet::addItem(MenuLog, "mlogstop", QStringLiteral("&Stop Logging"));
  mlogstop->setEnabled(false);
  connect(mlogstart, &QAction::triggered, this,
          [this] { quillet::Application::runGuarded([this] { StartLogClick(); }); });
  connect(mlogstop, &QAction::triggered, this, [this] {
    quillet::Application::runGuarded([this] { StopLog(QStringLiteral("ended")); });
  });
}

void TFMquillet::StartLogClick() {
  QFileDialog dialog(this, QStringLiteral("Log to File"));
  dialog.setObjectName(QStringLiteral("logFileDialog"));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  // The log goes on at the end of a file that exists: nothing to replace, nothing to confirm.
  dialog.setOption(QFileDialog::DontConfirmOverwrite);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
    return;
  }
  StopLog(QStringLiteral("ended"));
  const QString path = dialog.selectedFiles().front();
  if (!log_.start(path)) {
    quillet::showMessageBox(QMessageBox::Warning,
                            QStringLiteral("Could not log to %1: %2").arg(path, log_.error()),
                            this);
    return;
  }
  mlogstop->setEnabled(true);
  LogLine(QStringLiteral("Logging received bytes to ") + path);
}

void TFMquillet::StopLog(const QString& how) {
  if (!log_.active()) {
    return;
  }
  const QString path = log_.path();
  log_.stop();
  mlogstop->setEnabled(false);
  LogLine(QStringLiteral("Logging to %1 %2").arg(path, how));
}

void TFMquillet::LogBytes(quillet::Pos from, const std::string& bytes, quillet::Side side) {
  if (!log_.active()) {
    return;
  }
  const bool stamps = mviewtimes->isChecked();
  bool written = false;
  if (!mviewsent->isChecked()) {
    written = stamps ? log_.write(lineTimes_.stamped(from, bytes)) : log_.write(bytes);
  } else {
    const std::string_view mark = side == quillet::Side::Sent ? quillet::ReceiveLog::kSentMark
                                                              : quillet::ReceiveLog::kReceivedMark;
    written =
        log_.writeTurn(lineTimes_.marked(from, bytes, mark, stamps), directions_.changesAt(from));
  }
  if (written) {
    return;
  }
  // The views still show every byte; only the file missed this data call.
  mlogstop->setEnabled(false);
  const QString message =
      QStringLiteral("Logging to %1 stopped: %2").arg(log_.path(), log_.error());
  LogLine(message);
  StatusBar->showMessage(message);
  // Not from inside the data call, which the reader thread waits for.
  QTimer::singleShot(
      0, this, [this, message] { quillet::showMessageBox(QMessageBox::Warning, message, this); });
}
