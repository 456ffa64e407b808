// The component's tests need an application object: the UI thread is the thread that owns it,
// and synchronous calls from the reader thread run in its message handling.
#include <QByteArray>
#include <QtGlobal>

#include <gtest/gtest.h>

#include "tests/component/TestApplication.h"

int main(int argc, char** argv) {
  // Headless by default; a developer may still point the tests at a real display.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  quillet::test::startApplication(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  quillet::test::stopApplication();
  return result;
}
