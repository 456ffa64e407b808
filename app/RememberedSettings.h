// What Quillet keeps between runs, in the platform's usual place for settings (QSettings): the
// last port opened, its line settings, and the choices of the View and Send menus. A file that
// cannot be read, or a value in it that makes no sense, gives the default for what it spoiled,
// and `problem` says so for the person to be told.
#pragma once

#include <QString>

#include "app/SendInput.h"
#include "app/TextContent.h"
#include "component/Kestrix.h"

namespace quillet {

struct RememberedSettings {
  QString lastPort;
  TBaudRate baudRate = br__9600;
  TDataBits dataBits = db8bits;
  TParity parity = pNone;
  TStopBits stopBits = sbOne;
  TFlowControl flowControl = fcNone;
  TextContent::Encoding encoding = TextContent::Encoding::Utf8;
  bool showControls = false;
  LineEnding sendEnding = LineEnding::None;
  bool hexInput = false;

  // Empty when everything read well.
  QString problem;

  static RememberedSettings load();
  // False, with the reason in `problem`, when the settings could not be written.
  bool save();
  // Where the settings live.
  static QString path();
};

}  // namespace quillet
