// Quillet: a desktop tester for devices on a serial (RS-232) port. It takes no arguments of its
// own and stores nothing between runs. Qt scales the window to the screen's DPI by itself.
#include "app/window/Application.h"

int main(int argc, char** argv) {
  quillet::Application app(argc, argv);
  return app.run();
}
