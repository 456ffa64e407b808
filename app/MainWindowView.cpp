// Beyond the specified window: the View menu, which chooses how the text view reads the bytes.
#include <QAction>
#include <QActionGroup>
#include <QMenu>
#include <QMenuBar>

#include "app/MainWindow.h"
#include "app/ReceivedView.h"

void TFMquillet::CreateViewMenu() {
  MenuView = new QMenu(QStringLiteral("View"), MainMenu);
  MenuView->setObjectName(QStringLiteral("MenuView"));
  MainMenu->insertMenu(MenuSend->menuAction(), MenuView);
  // The group is exclusive by default, so ticking one encoding unticks the other.
  auto* encodings = new QActionGroup(MenuView);
  const auto encoding = [&](const char* name, const char* text,
                            quillet::TextContent::Encoding value) {
    QAction* action = MenuView->addAction(QString::fromLatin1(text));
    action->setObjectName(QString::fromLatin1(name));
    action->setCheckable(true);
    encodings->addAction(action);
    // Triggered fires when the item is picked or trigger() is called, even if it is already
    // ticked. The value is captured by copy because the connection outlives this call.
    connect(action, &QAction::triggered, this,
            [this, value] { Mreceived->setTextEncoding(value); });
    return action;
  };
  mviewutf8 = encoding("mviewutf8", "Text as UTF-8", quillet::TextContent::Encoding::Utf8);
  mviewbytes =
      encoding("mviewbytes", "Text One Character per Byte", quillet::TextContent::Encoding::Latin1);
  // setChecked does not emit triggered, so this only ticks the item and leaves Mreceived
  // untouched.
  mviewutf8->setChecked(true);
}
