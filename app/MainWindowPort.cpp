// The Port menu: the last port that opened, remembered between runs, and reopening a port whose
// device was lost once it comes back. Wiring only: the remembering is RememberedSettings', the
// waiting the Reconnector's.
#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>

#include "app/Application.h"
#include "app/MainWindow.h"
#include "app/Reconnector.h"
#include "app/RememberedSettings.h"

void TFMquillet::CreatePortMenu() {
  MenuPort = new QMenu(QStringLiteral("Port"), MainMenu);
  MenuPort->setObjectName(QStringLiteral("MenuPort"));
  MainMenu->insertMenu(Menuhelp->menuAction(), MenuPort);
  mlastport = MenuPort->addAction(QString());
  mlastport->setObjectName(QStringLiteral("mlastport"));
  mreconnect = MenuPort->addAction(QStringLiteral("Reconnect automatically"));
  mreconnect->setObjectName(QStringLiteral("mreconnect"));
  mreconnect->setCheckable(true);
  reconnector_ =
      new quillet::Reconnector([this](const std::string& name) { return ReopenLostPort(name); },
                               [this](const QString& line) { LogLine(line); }, mreconnect);
  connect(mreconnect, &QAction::toggled, reconnector_, &quillet::Reconnector::setEnabled);
  // After the window's own handling of a lost device, if any, has brought it to the closed
  // state.
  Serial->OnDeviceLost = [this, handled = Serial->OnDeviceLost](QObject* Sender, int Error,
                                                                const std::string& Reason) {
    if (handled) {
      handled(Sender, Error, Reason);
    }
    ReconnectLostPort(Sender, Error, Reason);
  };
  connect(mlastport, &QAction::triggered, this,
          [this] { quillet::Application::runGuarded([this] { mlastportClick(mlastport); }); });
  ShowLastPort();
}

void TFMquillet::RememberIn(quillet::RememberedSettings* settings) {
  remembered_ = settings;
  // The view choices are whatever the View menu offers to tick.
  quillet::rememberChoices(*settings,
                           quillet::checkableActions(findChild<QMenu*>(QStringLiteral("MenuView")))
                               << mreconnect);
  ShowLastPort();
  if (!settings->problem().isEmpty()) {
    LogLine(settings->problem());
  }
}

void TFMquillet::ShowLastPort() {
  const std::optional<quillet::RememberedPort> last =
      remembered_ != nullptr ? remembered_->lastPort() : std::nullopt;
  mlastport->setEnabled(last.has_value());
  mlastport->setText(
      last ? QStringLiteral("Last port: %1 (%2)")
                 .arg(QString::fromStdString(last->name), quillet::describeLineSettings(last->line))
           : QStringLiteral("Last port: none yet"));
}

void TFMquillet::mlastportClick(QObject* /*Sender*/) {
  if (OpenPort || remembered_ == nullptr || !remembered_->lastPort()) {
    return;
  }
  const quillet::RememberedPort& last = *remembered_->lastPort();
  Eselectcomport->setText(QString::fromStdString(last.name));
  quillet::applyLineSettings(*Serial, last.line);
  LogLine(QStringLiteral("Last port selected %1, %2")
              .arg(Eselectcomport->text(), quillet::describeLineSettings(last.line)));
}

void TFMquillet::RememberOpenedPort() {
  // A port opened by hand ends any wait for a lost one.
  if (reconnector_ != nullptr) {
    reconnector_->cancel();
  }
  if (remembered_ != nullptr) {
    remembered_->rememberPort({Serial->Device(), quillet::lineSettingsOf(*Serial)});
    ShowLastPort();
  }
}

void TFMquillet::ReconnectLostPort(QObject* /*Sender*/, int /*Error*/,
                                   const std::string& /*Reason*/) {
  // The name as the user gave it, which the closed state keeps: the same name must come back.
  // The menu, and the reconnector with it, go first when the window goes.
  if (reconnector_ != nullptr) {
    reconnector_->deviceLost(Serial->Device());
  }
}

bool TFMquillet::ReopenLostPort(const std::string& name) {
  // The user opened a port meanwhile, or the program is closing one on its way out.
  if (OpenPort || closing_) {
    reconnector_->cancel();
    return false;
  }
  Serial->SetDevice(name);
  try {
    Serial->Open();
  } catch (...) {
    RestoreClosedState();
    throw;
  }
  Eselectcomport->setText(QString::fromStdString(name));
  Tstatus->start();
  return Serial->Active();
}
