// The tool's own, beside the window's form: the Port menu, with the last port that opened,
// remembered between runs, and "Reconnect Automatically", which opens a lost device again, with the
// same settings, once it is back under the same name. Wiring only: the remembering is
// RememberedSettings', the waiting the Reconnector's.
#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>

#include "app/tool/Reconnector.h"
#include "app/tool/RememberedSettings.h"
#include "app/window/Application.h"
#include "app/window/MainWindow.h"
#include "app/window/MenuItems.h"

void TFMquillet::CreatePortMenu() {
  MenuPort = quillet::insertMenu(MainMenu, MenuView, "MenuPort", QStringLiteral("&Port"));
  mlastport = quillet::addItem(MenuPort, "mlastport", QString());
  mreconnect = quillet::addItem(MenuPort, "mreconnect", QStringLiteral("&Reconnect Automatically"));
  mreconnect->setCheckable(true);
  reconnector_ =
      new quillet::Reconnector([this](const std::string& name) { return ReopenLostPort(name); },
                               [this](const QString& line) { LogLine(line); }, mreconnect);
  connect(mreconnect, &QAction::toggled, reconnector_, &quillet::Reconnector::setEnabled);
  connect(mlastport, &QAction::triggered, this,
          [this] { quillet::Application::runGuarded([this] { mlastportClick(mlastport); }); });
  ShowLastPort();
}

void TFMquillet::ShowLastPort() {
  const std::optional<quillet::RememberedPort> last =
      remembered_ != nullptr ? remembered_->lastPort() : std::nullopt;
  mlastport->setEnabled(last.has_value());
  // An & of the port's name is no mnemonic.
  mlastport->setText(
      last ? QStringLiteral("&Last port: %1 (%2)")
                 .arg(QString::fromStdString(last->name).replace(u'&', QStringLiteral("&&")),
                      quillet::describeLineSettings(last->line))
           : QStringLiteral("&Last port: none yet"));
  // The port edit starts empty, as always; the last port shows as a hint in it.
  Eselectcomport->setPlaceholderText(
      last ? QStringLiteral("last: ") + QString::fromStdString(last->name) : QString());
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

void TFMquillet::StopReconnecting() {
  // The menu, and the reconnector with it, go first when the window goes.
  if (reconnector_ != nullptr) {
    reconnector_->cancel();
  }
}

bool TFMquillet::ReopenLostPort(const std::string& name) {
  // The user opened a port meanwhile, or the program is closing one on its way out.
  if (OpenPort || closing_) {
    StopReconnecting();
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
  PortOpened();
  return Serial->Active();
}
