// The tool's own, beside the window's form: the settings remembered between runs. Wiring only: what
// is remembered, and how, is RememberedSettings'.
#include <QAction>
#include <QMenu>

#include "app/tool/RememberedSettings.h"
#include "app/window/MainWindow.h"

void TFMquillet::RememberIn(quillet::RememberedSettings* settings) {
  remembered_ = settings;
  // The choices are whatever the View and Send menus offer to tick, and reconnecting.
  quillet::rememberChoices(*settings,
                           quillet::checkableActions(MenuView) + quillet::checkableActions(MenuSend)
                               << mreconnect);
  ShowLastPort();
  RememberWorkbench();
  if (!settings->problem().isEmpty()) {
    LogLine(settings->problem());
  }
}

void TFMquillet::RememberOpenedPort() {
  if (remembered_ != nullptr) {
    remembered_->rememberPort({Serial->Device(), quillet::lineSettingsOf(*Serial)});
    ShowLastPort();
  }
}
