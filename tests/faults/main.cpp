// The fault tests drive every layer, the window included, under the same application object as
// the program: the UI thread is the thread that owns it, the reader thread's synchronous calls
// run in its message handling, and an error escaping a handler reaches its error dialog.
#include <gtest/gtest.h>

#include "app/window/Application.h"

int main(int argc, char** argv) {
  // Headless by default; a developer may still point the tests at a real display.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  quillet::Application app(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
