// The window's tests run under the same application object as the program, so that an error
// escaping a handler reaches the same error dialog. Headless unless a developer points the
// tests at a real display.
#include <gtest/gtest.h>

#include <QSettings>
#include <QTemporaryDir>

#include "app/window/Application.h"
#include "tests/window/ExitChild.h"

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  // The settings that the window remembers go to a folder of this process's own: never the
  // developer's, nor one that the tests running beside it share.
  const QTemporaryDir settings;
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
  quillet::Application app(argc, argv);
  if (qEnvironmentVariableIsSet(quillet::test::kExitWayVariable)) {
    return quillet::test::runExitChild(app, qEnvironmentVariable(quillet::test::kExitWayVariable));
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
