// Beyond the specified window: "Reconnect Automatically", which opens a lost device again, with
// the same settings, once it is back under the same name.
#include <QAction>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>

#include "app/MainWindow.h"
#include "app/MenuItems.h"

namespace {

// How often a lost device is looked for.
constexpr int kReconnectIntervalMs = 500;

}  // namespace

void TFMquillet::CreatePortMenu() {
  MenuPort = quillet::insertMenu(MainMenu, MenuView, "MenuPort", QStringLiteral("Port"));
  mreconnect = quillet::addItem(MenuPort, "mreconnect", QStringLiteral("Reconnect Automatically"));
  mreconnect->setCheckable(true);
  connect(mreconnect, &QAction::toggled, this, [this](bool on) {
    if (!on) {
      StopReconnecting();
    }
  });
  reconnect_.setInterval(kReconnectIntervalMs);
  connect(&reconnect_, &QTimer::timeout, this, &TFMquillet::TryReconnect);
}

void TFMquillet::StartReconnecting(const QString& port) {
  if (!mreconnect->isChecked() || port.isEmpty()) {
    return;
  }
  reconnectTo_ = port;
  reconnect_.start();
  LogLine(QStringLiteral("Waiting for %1 to come back").arg(port));
}

void TFMquillet::StopReconnecting() {
  reconnect_.stop();
  reconnectTo_.clear();
}

void TFMquillet::TryReconnect() {
  // The person took over: a port of their choosing is open, or one is being closed.
  if (OpenPort || closing_) {
    StopReconnecting();
    return;
  }
  // A path that is not there yet is not tried: no failing open every half second.
  const bool path = reconnectTo_.startsWith(u'/');
  if (path && !QFileInfo::exists(reconnectTo_)) {
    return;
  }
  Serial->SetDevice(reconnectTo_.toStdString());
  try {
    Serial->Open();
  } catch (const std::exception&) {
    // Not back yet, or not usable yet (a new device node may take a moment to be set up).
    RestoreClosedState();
    return;
  }
  PortOpened(reconnectTo_);
  LogLine(QStringLiteral("Port %1 reconnected").arg(reconnectTo_));
  StopReconnecting();
}
