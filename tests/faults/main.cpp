// The fault tests drive every layer, the Qt ones included: the UI thread is the thread that owns
// the application object, and the reader thread's synchronous calls run in its message handling.
#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  // Headless by default; a developer may still point the tests at a real display.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  QApplication app(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
