// What Quillet keeps between runs: the last port that opened, with its line settings, and the
// on/off choices of its menus (how the text view reads, what Send adds, reconnecting).
//
// They live in a QSettings file in the platform's usual place for a user's settings (on Linux
// ~/.config/Quillet/Quillet.conf). Everything is read once, at the start, and checked: a file
// that cannot be read, or that is damaged, gives the defaults, and `problem` says so once for
// the status log; a damaged file is first copied beside itself as "<file>.damaged", so that
// nothing the user may want back is lost when the next change writes a clean file. A single
// value that is no valid setting is left at its default and named in `problem`. Each change is
// written at once, so a crash loses nothing remembered before it.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "component/Kestrix.h"

class QAction;
class QMenu;
class QSettings;

namespace quillet {

// A port's five line settings, as the setup dialog offers them.
struct LineSettings {
  TBaudRate baudRate = br__9600;
  TDataBits dataBits = db8bits;
  TStopBits stopBits = sbOne;
  TParity parity = pNone;
  TFlowControl flowControl = fcNone;

  bool operator==(const LineSettings&) const = default;
};

LineSettings lineSettingsOf(const TKestrix& port);
// Through the component's setters, so an open port takes them at once.
void applyLineSettings(TKestrix& port, const LineSettings& line);
// "115200 baud, 8 data bits, 1 stop bit, parity None, flow control None", in the setup dialog's
// texts.
QString describeLineSettings(const LineSettings& line);

struct RememberedPort {
  std::string name;
  LineSettings line;

  bool operator==(const RememberedPort&) const = default;
};

class RememberedSettings {
 public:
  // The user's own file, in the platform's usual place.
  RememberedSettings();
  // The INI file at `path`: tests keep theirs in a temporary folder.
  explicit RememberedSettings(const QString& path);
  ~RememberedSettings();
  RememberedSettings(const RememberedSettings&) = delete;
  RememberedSettings& operator=(const RememberedSettings&) = delete;

  // The settings file, as sessions copy it.
  QString fileName() const;

  // Empty when the file was read whole (or there was none yet); else one line for the user.
  const QString& problem() const { return problem_; }

  const std::optional<RememberedPort>& lastPort() const { return lastPort_; }
  void rememberPort(const RememberedPort& port);

  // The remembered state of the choice `name` (an action's objectName), if any.
  std::optional<bool> choice(const QString& name) const;
  void rememberChoice(const QString& name, bool on);
  // Names the remembered choice `name` among the values that are not valid, in `problem`: it
  // was read, but cannot be used with the others (two of one exclusive group both on, say).
  void refuseChoice(const QString& name);

  // A text kept under `key` (the workbench's lists), if any.
  std::optional<QString> keptText(const QString& key) const;
  void rememberText(const QString& key, const QString& text);

 private:
  void load();
  // Forms `problem` from the values found not valid.
  void describeInvalid();
  void readLastPort(QStringList& invalid);
  void readChoices(QStringList& invalid);
  void setAsideDamagedFile();

  std::unique_ptr<QSettings> settings_;
  QString problem_;
  QStringList invalid_;
  std::optional<RememberedPort> lastPort_;
  std::map<QString, bool> choices_;
};

// Gives each checkable action of `actions` its remembered state (the unchecked ones first, so
// that the checked one of an exclusive group takes over), then remembers each change. The
// actions' objectNames are the choices' names; `settings` must outlive the actions. An
// exclusive group comes back with one action checked, always: when the remembered states leave
// none (every one off) or name two, the states that cannot be used are refused (see
// `refuseChoice`), and the group keeps its default, or the first remembered on.
void rememberChoices(RememberedSettings& settings, const QList<QAction*>& actions);

// The checkable actions of `menu` and of its submenus, in menu order; none for no menu.
QList<QAction*> checkableActions(const QMenu* menu);

}  // namespace quillet
