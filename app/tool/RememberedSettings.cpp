/*
 * Reads the settings file when the object is made, checks the port and the choices, and from then
 * on answers for them from memory; a change goes to memory and file together. Keys whose values
 * fail the check gather in `invalid_`, from which `describeInvalid` forms the message. Kept texts
 * skip that check and are looked up in QSettings when asked for. `rememberChoices` comes after
 * loading: it puts the stored states on the actions, settles the exclusive groups and only then
 * listens for changes.
 */
#include "app/tool/RememberedSettings.h"

#include <QAction>
#include <QActionGroup>
#include <QFile>
#include <QMenu>
#include <QSettings>
#include <QStringList>

#include <array>
#include <cstddef>

#include "component/SetupDialog.h"

namespace quillet {

namespace {

// These keys are the file's format: after a rename, a value stored under the old key counts as
// absent, and its default comes back without a message.
const QString kPortName = QStringLiteral("LastPort/Name");
const QString kPortBaudRate = QStringLiteral("LastPort/BaudRate");
const QString kPortDataBits = QStringLiteral("LastPort/DataBits");
const QString kPortStopBits = QStringLiteral("LastPort/StopBits");
const QString kPortParity = QStringLiteral("LastPort/Parity");
const QString kPortFlowControl = QStringLiteral("LastPort/FlowControl");
const QString kChoicesGroup = QStringLiteral("Choices");
const QString kDamagedSuffix = QStringLiteral(".damaged");

QString text(const std::string& bytes) {
  return QString::fromStdString(bytes);
}

// The member whose text the stored value is, exactly; a setting is stored as the text the setup
// dialog shows for it, so that the file reads as the dialog does.
template <typename Enum, std::size_t N>
std::optional<Enum> memberFor(const std::array<const char*, N>& table, const QVariant& value) {
  if (value.typeId() != QMetaType::QString) {
    return std::nullopt;
  }
  // The index of the matching text becomes the member's value, so each table must list its texts
  // in the order of its enum, counted from 0.
  for (std::size_t i = 0; i < N; ++i) {
    if (value.toString() == QLatin1String(table[i])) {
      return static_cast<Enum>(i);
    }
  }
  return std::nullopt;
}

// Reads the setting at `key` into `member` when it is valid; names it in `invalid` when it is
// there but is no valid setting.
template <typename Enum, std::size_t N>
void readSetting(const QSettings& settings, const QString& key,
                 const std::array<const char*, N>& table, Enum& member, QStringList& invalid) {
  if (!settings.contains(key)) {
    return;
  }
  if (const std::optional<Enum> found = memberFor<Enum>(table, settings.value(key))) {
    member = *found;
  } else {
    // `member` stays as it came in: a bad baud rate leaves br__9600 in a fresh LineSettings.
    invalid.append(key);
  }
}

// A file holds "true" or "false"; a value this run wrote may still be the bool itself.
std::optional<bool> boolFor(const QVariant& value) {
  if (value.typeId() == QMetaType::Bool) {
    return value.toBool();
  }
  // Another type gives an empty text, which is neither word and so ends as no value. The match is
  // exact: "1" and "TRUE" are refused too.
  const QString text = value.typeId() == QMetaType::QString ? value.toString() : QString();
  if (text == QLatin1String("true") || text == QLatin1String("false")) {
    return text == QLatin1String("true");
  }
  return std::nullopt;
}

}  // namespace

LineSettings lineSettingsOf(const TKestrix& port) {
  // The braces fill LineSettings in the order its members are declared, so the two orders must
  // change together.
  return {port.BaudRate(), port.DataBits(), port.StopBits(), port.Parity(), port.FlowControl()};
}

void applyLineSettings(TKestrix& port, const LineSettings& line) {
  port.SetBaudRate(line.baudRate);
  port.SetDataBits(line.dataBits);
  port.SetStopBits(line.stopBits);
  port.SetParity(line.parity);
  port.SetFlowControl(line.flowControl);
}

// The fourth marker is the plural ending, left empty for sbOne only. One `arg` call replaces all
// the markers in a single pass, so a percent sign in a text is not taken for a marker.
QString describeLineSettings(const LineSettings& line) {
  return QStringLiteral("%1 baud, %2 data bits, %3 stop bit%4, parity %5, flow control %6")
      .arg(text(BaudRateToStr(line.baudRate)), text(DataBitsToStr(line.dataBits)),
           text(StopBitsToStr(line.stopBits)),
           line.stopBits == sbOne ? QString() : QStringLiteral("s"), text(ParityToStr(line.parity)),
           text(FlowControlToStr(line.flowControl)));
}

RememberedSettings::RememberedSettings()
    : settings_(std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                            QStringLiteral("Quillet"), QStringLiteral("Quillet"))) {
  load();
}

RememberedSettings::RememberedSettings(const QString& path)
    : settings_(std::make_unique<QSettings>(path, QSettings::IniFormat)) {
  load();
}

RememberedSettings::~RememberedSettings() = default;

// Both error cases return before anything is read, so `lastPort_` and `choices_` stay empty, which
// callers see as nothing remembered.
void RememberedSettings::load() {
  // Parses every section now: QSettings parses a section's keys only when one of them is first
  // asked for, and only then finds that it is damaged.
  settings_->allKeys();
  const QString file = settings_->fileName();
  switch (settings_->status()) {
    case QSettings::AccessError:
      problem_ = QStringLiteral(
                     "Remembered settings could not be read from %1; the defaults are "
                     "used.")
                     .arg(file);
      return;
    case QSettings::FormatError:
      setAsideDamagedFile();
      problem_ = QStringLiteral(
                     "Remembered settings in %1 are damaged (kept as %2); the defaults "
                     "are used.")
                     .arg(file, file + kDamagedSuffix);
      return;
    case QSettings::NoError:
      break;
  }
  readLastPort(invalid_);
  readChoices(invalid_);
  describeInvalid();
}

void RememberedSettings::describeInvalid() {
  if (!invalid_.isEmpty()) {
    problem_ = QStringLiteral(
                   "Remembered settings in %1 that are not valid: %2; their defaults "
                   "are used.")
                   .arg(settings_->fileName(), invalid_.join(QStringLiteral(", ")));
  }
}

// Builds the key as `readChoices` does, so a choice is named once however often it is refused.
// Only the message changes: `choices_` and the file keep the state.
void RememberedSettings::refuseChoice(const QString& name) {
  const QString key = kChoicesGroup + QLatin1Char('/') + name;
  if (!invalid_.contains(key)) {
    invalid_.append(key);
    describeInvalid();
  }
}

void RememberedSettings::readLastPort(QStringList& invalid) {
  const QVariant name = settings_->value(kPortName);
  // `rememberPort` writes bytes, but a name typed into the file by hand reads as a string, so both
  // are taken. An absent key gives an invalid QVariant, which means no port yet and is not
  // reported.
  if (name.typeId() != QMetaType::QByteArray && name.typeId() != QMetaType::QString) {
    if (name.isValid()) {
      invalid.append(kPortName);
    }
    return;
  }
  RememberedPort port{name.toByteArray().toStdString(), {}};
  if (port.name.empty()) {
    return;
  }
  readSetting(*settings_, kPortBaudRate, BaudRateStrings, port.line.baudRate, invalid);
  readSetting(*settings_, kPortDataBits, DataBitsStrings, port.line.dataBits, invalid);
  readSetting(*settings_, kPortStopBits, StopBitsStrings, port.line.stopBits, invalid);
  readSetting(*settings_, kPortParity, ParityBitsStrings, port.line.parity, invalid);
  readSetting(*settings_, kPortFlowControl, FlowControlStrings, port.line.flowControl, invalid);
  // Reached even when some line settings were bad: the port is kept, with defaults in their place.
  lastPort_ = port;
}

void RememberedSettings::readChoices(QStringList& invalid) {
  // Inside the group, keys are bare: "Choices/X" is seen as "X", the name `choice` is asked for.
  // Without the `endGroup` below, later keys would be looked up under Choices as well.
  settings_->beginGroup(kChoicesGroup);
  for (const QString& name : settings_->childKeys()) {
    if (const std::optional<bool> on = boolFor(settings_->value(name))) {
      choices_[name] = *on;
    } else {
      invalid.append(kChoicesGroup + QLatin1Char('/') + name);
    }
  }
  settings_->endGroup();
}

void RememberedSettings::setAsideDamagedFile() {
  const QString file = settings_->fileName();
  // QFile::copy does not overwrite, so an older copy has to go first. Copying must come before
  // `clear`, which drops the entries.
  QFile::remove(file + kDamagedSuffix);
  QFile::copy(file, file + kDamagedSuffix);
  // What was read of it is not trusted; the next change writes a clean file.
  settings_->clear();
}

void RememberedSettings::rememberPort(const RememberedPort& port) {
  lastPort_ = port;
  // Stored as bytes, so that `readLastPort` gets back the same std::string even when the name is
  // not valid UTF-8.
  settings_->setValue(kPortName, QByteArray::fromStdString(port.name));
  settings_->setValue(kPortBaudRate, text(BaudRateToStr(port.line.baudRate)));
  settings_->setValue(kPortDataBits, text(DataBitsToStr(port.line.dataBits)));
  settings_->setValue(kPortStopBits, text(StopBitsToStr(port.line.stopBits)));
  settings_->setValue(kPortParity, text(ParityToStr(port.line.parity)));
  settings_->setValue(kPortFlowControl, text(FlowControlToStr(port.line.flowControl)));
  settings_->sync();
}

// An unknown name gives no value rather than false, so that `rememberChoices` can leave such an
// action as it is.
std::optional<bool> RememberedSettings::choice(const QString& name) const {
  const auto found = choices_.find(name);
  return found == choices_.end() ? std::nullopt : std::optional<bool>(found->second);
}

void RememberedSettings::rememberChoice(const QString& name, bool on) {
  choices_[name] = on;
  settings_->setValue(kChoicesGroup + QLatin1Char('/') + name, on);
  settings_->sync();
}

QString RememberedSettings::fileName() const {
  return settings_->fileName();
}

// `key` is used as given, with no group put before it, so it must not be one of the LastPort or
// Choices keys.
std::optional<QString> RememberedSettings::keptText(const QString& key) const {
  const QVariant value = settings_->value(key);
  if (value.typeId() != QMetaType::QString && value.typeId() != QMetaType::QByteArray) {
    return std::nullopt;
  }
  return value.toString();
}

void RememberedSettings::rememberText(const QString& key, const QString& text) {
  settings_->setValue(key, text);
  settings_->sync();
}

namespace {

// The exclusive groups that the actions of `actions` belong to, each once.
QList<QActionGroup*> exclusiveGroupsOf(const QList<QAction*>& actions) {
  QList<QActionGroup*> groups;
  for (QAction* action : actions) {
    QActionGroup* group = action->actionGroup();
    // An ExclusiveOptional group may have nothing checked, so it needs no settling and is left
    // out.
    if (group != nullptr && group->exclusionPolicy() == QActionGroup::ExclusionPolicy::Exclusive &&
        !groups.contains(group)) {
      groups.append(group);
    }
  }
  return groups;
}

// Leaves one action of `group` checked: the first that is remembered on, else `fallback` (the
// group's default). Every remembered state that this overrules is refused.
void keepOneChecked(RememberedSettings& settings, QActionGroup* group, QAction* fallback) {
  // With A and B both remembered on, A is chosen and B refused. States remembered off are then not
  // refused, since they agree with the choice.
  QAction* chosen = nullptr;
  for (QAction* action : group->actions()) {
    if (settings.choice(action->objectName()) == true) {
      if (chosen == nullptr) {
        chosen = action;
      } else {
        settings.refuseChoice(action->objectName());
      }
    }
  }
  // Here each remembered state of the group is off, so each is refused and the default is taken.
  if (chosen == nullptr) {
    chosen = fallback;
    for (QAction* action : group->actions()) {
      if (settings.choice(action->objectName()).has_value()) {
        settings.refuseChoice(action->objectName());
      }
    }
  }
  // Null when nothing was remembered on and the group had no checked action to begin with.
  // Otherwise checking this one makes the group uncheck the one checked before.
  if (chosen != nullptr) {
    chosen->setChecked(true);
  }
}

}  // namespace

void rememberChoices(RememberedSettings& settings, const QList<QAction*>& actions) {
  const QList<QActionGroup*> groups = exclusiveGroupsOf(actions);
  QList<QAction*> defaults;
  // Noted before any state changes: a remembered off may uncheck the default, and the group would
  // then no longer name it.
  for (QActionGroup* group : groups) {
    defaults.append(group->checkedAction());
  }
  for (const bool state : {false, true}) {
    for (QAction* action : actions) {
      // With nothing remembered, the empty optional equals neither state, and the action is not
      // touched.
      if (settings.choice(action->objectName()) == state) {
        action->setChecked(state);
      }
    }
  }
  for (qsizetype i = 0; i < groups.size(); ++i) {
    keepOneChecked(settings, groups[i], defaults[i]);
  }
  // Connected last, so that restoring is not written back as a change. A pick in an exclusive
  // group toggles two actions, the old one off and the new one on, and both are stored.
  for (QAction* action : actions) {
    QObject::connect(action, &QAction::toggled, action, [&settings, action](bool on) {
      settings.rememberChoice(action->objectName(), on);
    });
  }
}

QList<QAction*> checkableActions(const QMenu* menu) {
  QList<QAction*> found;
  if (menu == nullptr) {
    return found;
  }
  for (QAction* action : menu->actions()) {
    // An action that opens a submenu only leads to its entries and is not listed itself.
    if (action->menu() != nullptr) {
      found += checkableActions(action->menu());
    } else if (action->isCheckable()) {
      found.append(action);
    }
  }
  return found;
}

}  // namespace quillet
