// The tool's own, beside the window's form: the View menu, which chooses how the text view reads
// the bytes, whether it shows the control bytes, whether each line starts with its time and
// whether the views show what we sent beside what came.
#include <QAction>
#include <QActionGroup>
#include <QInputDialog>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>

#include <cstdint>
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
  // What we send joins the history only while this is ticked (see `SerialSent`): what the views
  // show already stays as it is, and the views always know each byte's side.
  mviewsent = quillet::addItem(MenuView, "mviewsent", QStringLiteral("Show &Sent Data"));
  mviewsent->setCheckable(true);
  Mreceived->setDirections(&directions_);
  Mhexreceived->setDirections(&directions_);
  MenuView->addSeparator();
  mfind = quillet::addItem(MenuView, "mfind", QStringLiteral("&Find in Text\u2026"));
  mfind->setShortcut(QKeySequence::Find);
  connect(mfind, &QAction::triggered, this, &TFMquillet::FindClick);
  // A long search tells how far it got, and Esc stops it.
  mfindstop = quillet::addItem(MenuView, "mfindstop", QStringLiteral("Stop Finding"));
  mfindstop->setShortcut(Qt::Key_Escape);
  mfindstop->setEnabled(false);
  connect(mfindstop, &QAction::triggered, this, [this] {
    Mreceived->stopFind();
    mfindstop->setEnabled(false);
    StatusBar->showMessage(QStringLiteral("Find stopped: ") + findText_);
  });
  connect(Mreceived, &quillet::ReceivedView::findProgress, this, [this](int percent) {
    mfindstop->setEnabled(true);
    StatusBar->showMessage(
        QStringLiteral("Finding %1: %2% (Esc stops)").arg(findText_).arg(percent));
  });
  connect(Mreceived, &quillet::ReceivedView::findFinished, this, [this](bool found) {
    const bool long_search = mfindstop->isEnabled();
    mfindstop->setEnabled(false);
    if (!found) {
      StatusBar->showMessage(QStringLiteral("Not found in the received text: ") + findText_);
    } else if (long_search) {
      StatusBar->clearMessage();
    }
  });
  CreateHistoryMenu();
}

void TFMquillet::CreateHistoryMenu() {
  mhistory = MenuView->addMenu(QStringLiteral("History"));
  mhistory->setObjectName(QStringLiteral("mhistory"));
  auto* limits = new QActionGroup(mhistory);
  const auto limit = [&](const char* name, const QString& text, std::uint64_t mebibytes) {
    QAction* action = quillet::addItem(mhistory, name, text);
    action->setCheckable(true);
    limits->addAction(action);
    connect(action, &QAction::toggled, this, [this, mebibytes](bool chosen) {
      if (chosen) {
        received_->setLimit(mebibytes << 20);
        HistoryDropped();
      }
    });
    return action;
  };
  limit("mhistoryall", QStringLiteral("Keep Everything"), 0)->setChecked(true);
  limit("mhistory256", QStringLiteral("Keep the Last 256 MiB"), 256);
  limit("mhistory1024", QStringLiteral("Keep the Last 1 GiB"), 1024);
  limit("mhistory4096", QStringLiteral("Keep the Last 4 GiB"), 4096);
  limit("mhistory16384", QStringLiteral("Keep the Last 16 GiB"), 16384);
  // The store has dropped the oldest bytes to keep the newer ones: said once until a clear.
  received_->setOnFull([this](std::uint64_t dropped) {
    if (!historyFullLogged_) {
      historyFullLogged_ = true;
      LogLine(QStringLiteral("History: no room left for the temporary file; the oldest %1 MiB "
                             "received are gone, and older bytes go as newer ones come")
                  .arg(QString::number(double(dropped) / double(1 << 20), 'f', 1)));
    }
  });
}

void TFMquillet::HistoryDropped() {
  lineTimes_.dropBefore(received_->begin());
  directions_.dropBefore(received_->begin());
  Mreceived->follow();
  Mhexreceived->follow();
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
  Mreceived->startFind(findText_);
}

void TFMquillet::setHistoryBudget(const quillet::StoreBudget& budget) {
  received_->setBudget(budget);
}

void TFMquillet::setLineClock(std::function<QTime()> clock) {
  lineClock_ = std::move(clock);
}
