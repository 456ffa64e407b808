// Beyond the specified window: the View menu, which chooses how the text view reads the bytes,
// whether it shows the control bytes and whether each line starts with its time.
#include <QAction>
#include <QActionGroup>
#include <QInputDialog>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>

#include <utility>

#include "app/view/ReceivedView.h"
#include "app/window/MainWindow.h"
#include "app/window/MenuItems.h"

void TFMquillet::CreateViewMenu() {
  MenuView = quillet::insertMenu(MainMenu, MenuSend, "MenuView", QStringLiteral("&View"));
  auto* encodings = new QActionGroup(MenuView);
  const auto encoding = [&](const char* name, const char* text,
                            quillet::TextContent::Encoding value) {
    QAction* action = quillet::addItem(MenuView, name, QString::fromLatin1(text));
    action->setCheckable(true);
    encodings->addAction(action);
    // On a tick of its own as on one that the remembered settings give.
    connect(action, &QAction::toggled, this, [this, value](bool chosen) {
      if (chosen) {
        Mreceived->setTextEncoding(value);
      }
    });
    return action;
  };
  mviewutf8 = encoding("mviewutf8", "Text as &UTF-8", quillet::TextContent::Encoding::Utf8);
  mviewbytes = encoding("mviewbytes", "Text One Character per &Byte",
                        quillet::TextContent::Encoding::Latin1);
  mviewutf8->setChecked(true);
  MenuView->addSeparator();
  mviewcontrols =
      quillet::addItem(MenuView, "mviewcontrols", QStringLiteral("Show &Control Bytes"));
  mviewcontrols->setCheckable(true);
  connect(mviewcontrols, &QAction::toggled, this,
          [this](bool show) { Mreceived->setShowControls(show); });
  mviewtimes = quillet::addItem(MenuView, "mviewtimes", QStringLiteral("Show &Timestamps"));
  mviewtimes->setCheckable(true);
  connect(mviewtimes, &QAction::toggled, this,
          [this](bool show) { Mreceived->setLineTimes(show ? &lineTimes_ : nullptr); });
  MenuView->addSeparator();
  mfind = quillet::addItem(MenuView, "mfind", QStringLiteral("&Find in Text\u2026"));
  mfind->setShortcut(QKeySequence::Find);
  connect(mfind, &QAction::triggered, this, &TFMquillet::FindClick);
}

void TFMquillet::FindClick() {
  QInputDialog dialog(this);
  dialog.setObjectName(QStringLiteral("findDialog"));
  dialog.setWindowTitle(QStringLiteral("Find in Text"));
  dialog.setLabelText(QStringLiteral("Find in the received text:"));
  dialog.setTextValue(findText_);
  if (dialog.exec() != QDialog::Accepted || dialog.textValue().isEmpty()) {
    return;
  }
  findText_ = dialog.textValue();
  if (!Mreceived->find(findText_)) {
    StatusBar->showMessage(QStringLiteral("Not found in the received text: ") + findText_);
  }
}

void TFMquillet::setLineClock(std::function<QTime()> clock) {
  lineClock_ = std::move(clock);
}
