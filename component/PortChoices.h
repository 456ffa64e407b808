// The setup dialog's port list, with what each port is shown beside its name, kept current while
// the dialog is open.
//
// The entries are the names of the port list, in its order, each entry's text the name alone
// (so picking one puts just the name in the port box); the description (engine/PortInfo.h)
// is drawn beside it in the drop-down and is in its tooltip. The drop-down is made as wide as
// its longest row where the screen allows, and a name that still does not fit is elided in the
// middle, where /dev/serial/by-id/ names differ least. The port box's tooltip is its whole text.
//
// While the box's window is shown, the machine's ports are looked at every second through a
// stamp that costs no device access; only when it changes is the list read again. A typed or
// shown name in the port box stays as it is across a refresh.
#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <string>
#include <vector>

#include "engine/PortInfo.h"

class QComboBox;
class QTimer;

namespace quillet {

class PortItemDelegate;

// Where the port list comes from.
struct PortSource {
  std::function<std::vector<std::string>()> names;
  std::function<std::vector<PortInfo>(const std::vector<std::string>&)> describe;
  std::function<std::string()> stamp;
};

// The machine's own ports: `GetSerialPortNames`, described from sysfs.
PortSource machinePorts();

class PortChoices : public QObject {
  Q_OBJECT

 public:
  static constexpr int RefreshIntervalMs = 1000;
  // The entry's description; Qt::UserRole holds the name's bytes.
  static constexpr int DescriptionRole = Qt::UserRole + 1;

  // Fills `box` and keeps it filled; owned by the box.
  explicit PortChoices(QComboBox* box, PortSource source = machinePorts());

  // Reads the list again now.
  void refresh();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void fill(const std::vector<PortInfo>& ports);
  void lookForChanges();
  void fitPopupWidth();

  QComboBox* box_;
  PortSource source_;
  QTimer* timer_;
  PortItemDelegate* delegate_;
  std::string stamp_;
};

}  // namespace quillet
