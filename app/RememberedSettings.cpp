/*
 * Moves the remembered choices between a RememberedSettings value and an INI file in the user's
 * scope. Loading begins with the defaults and replaces each one only when its stored value passes
 * a range check, so one bad entry costs only itself. Saving writes each choice as its whole number
 * under the same key that loading reads, so a key or an enum's numbering changed on one side
 * breaks the round trip.
 */
#include "app/RememberedSettings.h"

#include <QSettings>

#include <memory>

namespace quillet {

namespace {

// Each call opens its own QSettings with the same format, scope and names, which is what makes
// loading, saving and path() agree on one file.
std::unique_ptr<QSettings> store() {
  return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                     QStringLiteral("Quillet"), QStringLiteral("Quillet"));
}

// Reads the whole number under `key` into `value` when it lies in [0, count); a missing key
// leaves the default, anything else marks the settings as spoiled.
template <typename Enum>
void readChoice(const QSettings& settings, const char* key, int count, Enum& value, bool& spoiled) {
  const QVariant stored = settings.value(QString::fromLatin1(key));
  if (!stored.isValid()) {
    return;
  }
  bool number = false;
  const int read = stored.toInt(&number);
  // With a count of 3, a stored 2 is taken, while 3, -1 or "abc" keeps the default and sets
  // `spoiled`.
  if (number && read >= 0 && read < count) {
    value = static_cast<Enum>(read);
  } else {
    spoiled = true;
  }
}

// Passes the current value through as 0 or 1, so a missing or refused entry gives the default back
// unchanged.
void readFlag(const QSettings& settings, const char* key, bool& value, bool& spoiled) {
  int read = value ? 1 : 0;
  readChoice(settings, key, 2, read, spoiled);
  value = read == 1;
}

}  // namespace

QString RememberedSettings::path() {
  return store()->fileName();
}

RememberedSettings RememberedSettings::load() {
  RememberedSettings remembered;
  const auto settings = store();
  bool spoiled = settings->status() != QSettings::NoError;
  if (!spoiled) {
    remembered.lastPort = settings->value(QStringLiteral("port/last")).toString();
    readChoice(*settings, "port/baudRate", int(ConstsBaud.size()), remembered.baudRate, spoiled);
    readChoice(*settings, "port/dataBits", int(ConstsBits.size()), remembered.dataBits, spoiled);
    readChoice(*settings, "port/parity", int(ConstsParity.size()), remembered.parity, spoiled);
    readChoice(*settings, "port/stopBits", int(ConstsStopBits.size()), remembered.stopBits,
               spoiled);
    // The literal counts here and below must grow with their enums, or a newly added last choice
    // would save but be refused on loading.
    readChoice(*settings, "port/flowControl", 3, remembered.flowControl, spoiled);
    readChoice(*settings, "view/encoding", 2, remembered.encoding, spoiled);
    readFlag(*settings, "view/showControls", remembered.showControls, spoiled);
    readChoice(*settings, "send/lineEnding", 4, remembered.sendEnding, spoiled);
    readFlag(*settings, "send/hexInput", remembered.hexInput, spoiled);
  }
  if (spoiled) {
    remembered.problem = QStringLiteral(
                             "The settings in %1 could not all be read; Quillet uses "
                             "its defaults for what it could not read.")
                             .arg(settings->fileName());
  }
  return remembered;
}

bool RememberedSettings::save() {
  const auto settings = store();
  settings->setValue(QStringLiteral("port/last"), lastPort);
  settings->setValue(QStringLiteral("port/baudRate"), int(baudRate));
  settings->setValue(QStringLiteral("port/dataBits"), int(dataBits));
  settings->setValue(QStringLiteral("port/parity"), int(parity));
  settings->setValue(QStringLiteral("port/stopBits"), int(stopBits));
  settings->setValue(QStringLiteral("port/flowControl"), int(flowControl));
  settings->setValue(QStringLiteral("view/encoding"), int(encoding));
  settings->setValue(QStringLiteral("view/showControls"), showControls ? 1 : 0);
  settings->setValue(QStringLiteral("send/lineEnding"), int(sendEnding));
  settings->setValue(QStringLiteral("send/hexInput"), hexInput ? 1 : 0);
  // setValue() alone may leave the changes in memory; sync() writes them out, so a failed write
  // shows in status() only after it.
  settings->sync();
  if (settings->status() != QSettings::NoError) {
    problem = QStringLiteral("The settings could not be written to ") + settings->fileName();
    return false;
  }
  return true;
}

}  // namespace quillet
