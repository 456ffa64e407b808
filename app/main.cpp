// Quillet: a desktop tester for devices on a serial (RS-232) port. Qt scales the window to the
// screen's DPI by itself. Help, the version and a wrong option answer before the application
// object is made, so that they need no display.
#include <QStringList>

#include <cstdio>
#include <string_view>

#include "app/window/Application.h"
#include "app/workbench/CommandLine.h"

namespace {

// Takes "--session NAME" out of the arguments: Qt would take it for its own session management.
void dropSessionOption(int& argc, char** argv) {
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--session" && i + 1 < argc) {
      ++i;
    } else if (!argument.starts_with("--session=")) {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  argv[argc] = nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  QStringList arguments;
  for (int i = 1; i < argc; ++i) {
    arguments << QString::fromLocal8Bit(argv[i]);
  }
  const quillet::CommandLine line = quillet::parseCommandLine(arguments, true);
  if (line.answer) {
    std::fputs(line.answer->toLocal8Bit().constData(), line.refused ? stderr : stdout);
    return line.refused ? 2 : 0;
  }
  dropSessionOption(argc, argv);
  quillet::Application app(argc, argv);
  return app.run(line.session);
}
