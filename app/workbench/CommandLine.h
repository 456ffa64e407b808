// What Quillet takes from its command line, for desktop shortcuts:
//
//   quillet [--session NAME] [PORT [--baud N]]
//   quillet --help | --version
//
// With no arguments the program starts as it always has, in the last session used. PORT opens
// at once, at N baud when given (one of the setup dialog's rates). --help and --version answer
// on the terminal and end the program; anything not understood is refused with the usage.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

#include "component/Settings.h"

namespace quillet {

struct CommandLine {
  QString session;
  QString port;
  std::optional<TBaudRate> baud;
  // The program answers on the terminal and ends: the text and the exit code. Help and the
  // version go to the standard output; a refusal to the standard error.
  std::optional<QString> answer;
  bool refused = false;
};

// `arguments` without the program's own name. Before Qt has taken its own options (such as
// "-platform offscreen"), only what needs no display is answered: help, the version, and a
// refusal of our own "--" options; the ports and any other "-" option wait for the full read.
CommandLine parseCommandLine(const QStringList& arguments, bool beforeQt = false);
QString usageText();

}  // namespace quillet
