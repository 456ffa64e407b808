// The window's tests run under the same application object as the program, so that an error
// escaping a handler reaches the same error dialog. Headless unless a developer points the
// tests at a real display.
#include <gtest/gtest.h>

#include <QSettings>
#include <QTemporaryDir>

#include "app/Application.h"
#include "tests/window/ExitChild.h"

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  quillet::Application app(argc, argv);
  // The program's run remembers its settings; a test's run must never touch the user's own.
  const QTemporaryDir settingsFolder;
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsFolder.path());
  if (qEnvironmentVariableIsSet(quillet::test::kExitWayVariable)) {
    return quillet::test::runExitChild(app, qEnvironmentVariable(quillet::test::kExitWayVariable));
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
