// The window as first shown: every control with its kind, place, caption and hint; the menu;
// fonts; tab order; what follows the width; the first state of views, indicators and flags.
#include <QAction>
#include <QApplication>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>

#include <map>

#include "app/view/ReceivedView.h"
#include "tests/support/window/WindowFixture.h"

namespace quillet::test {
namespace {

struct Control {
  const char* name;
  const char* kind;
  QRect geometry;
  const char* caption;
};

// Geometry in the client area below the menu bar, at 96 DPI (the offscreen screen's); the
// labels' sizes are those of the font they were designed in.
const Control kControls[] = {
    {"BPortSettings", "QPushButton", {24, 3, 96, 27}, "Port Settings"},
    {"BOpen", "QPushButton", {24, 36, 96, 29}, "Open port"},
    {"BClose", "QPushButton", {24, 75, 96, 28}, "Close port"},
    {"Label1", "QLabel", {136, 80, 25, 15}, "Port "},
    {"Eselectcomport", "QLineEdit", {176, 80, 144, 26}, ""},
    {"BDTRtoggle", "QPushButton", {224, 3, 96, 27}, "Toggle DTR"},
    {"bRTStoggle", "QPushButton", {224, 36, 94, 28}, "Toggle RTS"},
    {"LDTRstatus", "QLabel", {328, 8, 20, 15}, "DTR"},
    {"EDTRstatus", "QLineEdit", {368, 6, 30, 23}, ""},
    {"LRTSstatus", "QLabel", {328, 48, 18, 15}, "RTS"},
    {"eRTSstatus", "QLineEdit", {369, 48, 30, 23}, ""},
    {"LRIstatus", "QLabel", {328, 88, 10, 15}, "RI"},
    {"eRIstatus", "QLineEdit", {369, 88, 30, 23}, ""},
    {"LDSRstatus", "QLabel", {413, 10, 21, 15}, "DSR"},
    {"eDSRstatus", "QLineEdit", {456, 6, 30, 23}, ""},
    {"LCTSstatus", "QLabel", {413, 48, 20, 15}, "CTS"},
    {"eCTSstatus", "QLineEdit", {456, 48, 30, 23}, ""},
    {"LCarrierstatus", "QLabel", {413, 88, 16, 15}, "CD"},
    {"ecarrierstatus", "QLineEdit", {456, 88, 30, 23}, ""},
    {"Irs232", "QLabel", {512, 10, 97, 104}, ""},
    {"lsend", "QLabel", {27, 111, 26, 15}, "Send"},
    {"Esend", "QLineEdit", {24, 131, 506, 23}, ""},
    {"BSend", "QPushButton", {541, 131, 76, 29}, "Send"},
    {"bsendcr", "QPushButton", {541, 168, 77, 29}, "Send CR"},
    {"lreceived", "QLabel", {25, 176, 47, 15}, "Received"},
    {"Mreceived", "quillet::ReceivedView", {24, 208, 509, 144}, ""},
    {"bclearreceived", "QPushButton", {541, 210, 76, 28}, "Clear"},
    {"BClearMemo", "QPushButton", {302, 240, 65, 21}, "Clear"},
    {"Label2", "QLabel", {24, 360, 121, 15}, "Received in hex format"},
    {"Mhexreceived", "quillet::ReceivedView", {24, 392, 508, 143}, ""},
    {"Bclearstatus", "QPushButton", {541, 395, 76, 32}, "Clear"},
    {"lstatus", "QLabel", {24, 536, 32, 15}, "Status"},
    {"Mstatus", "QPlainTextEdit", {25, 568, 497, 138}, ""},
    {"babout", "QPushButton", {541, 572, 76, 34}, "About"},
    {"Bexit", "QPushButton", {543, 631, 74, 29}, "Exit"},
};

QString captionOf(QWidget* widget) {
  if (auto* button = qobject_cast<QPushButton*>(widget)) {
    return button->text();
  }
  if (auto* label = qobject_cast<QLabel*>(widget)) {
    return label->text();
  }
  if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
    return edit->text();
  }
  return {};
}

QWidget* named(QWidget* root, const char* name) {
  return root->findChild<QWidget*>(QString::fromLatin1(name));
}

using WindowLayout = WindowTest;

TEST_F(WindowLayout, EveryControlIsWhereTheFormPutsIt) {
  QWidget* client = window->centralWidget();
  EXPECT_EQ(client->size(), QSize(638, 716));
  for (const Control& control : kControls) {
    SCOPED_TRACE(control.name);
    QWidget* widget = named(client, control.name);
    ASSERT_NE(widget, nullptr);
    EXPECT_STREQ(widget->metaObject()->className(), control.kind);
    if (qobject_cast<QLabel*>(widget) && *control.caption) {
      // A label is as large as its caption needs in the font at hand.
      EXPECT_EQ(widget->pos(), control.geometry.topLeft());
      EXPECT_EQ(widget->size(), widget->sizeHint());
    } else {
      EXPECT_EQ(widget->geometry(), control.geometry);
    }
    EXPECT_EQ(captionOf(widget), QString::fromLatin1(control.caption));
    EXPECT_TRUE(widget->isVisible());
  }
  // The small Clear lies over the text view, and shows there.
  EXPECT_EQ(client->childAt(window->BClearMemo->geometry().center()), window->BClearMemo);
  EXPECT_EQ(window->windowTitle(), QString::fromLatin1(CaptionText));
}

// The status bar runs along the bottom edge, full width, 23 high, below the client area: it
// covers nothing of the status log, at the designed size or any larger one.
TEST_F(WindowLayout, TheStatusBarCoversNothingOfTheStatusLog) {
  ASSERT_EQ(window->statusBar(), window->StatusBar);
  for (const QSize added : {QSize(0, 0), QSize(200, 150)}) {
    SCOPED_TRACE(added.height());
    window->resize(window->size() + added);
    ASSERT_TRUE(
        pumpUntil([&] { return window->centralWidget()->size() == QSize(638, 716) + added; }));
    const QRect bar = window->StatusBar->geometry();
    EXPECT_EQ(bar, QRect(0, window->height() - 23, window->width(), 23));
    const QRect log(window->Mstatus->mapTo(window.get(), QPoint(0, 0)), window->Mstatus->size());
    EXPECT_LE(log.bottom(), window->centralWidget()->geometry().bottom());
    EXPECT_FALSE(log.intersects(bar));
    // The log's lowest row shows: the status bar is not what the pointer finds there.
    QWidget* found = window->childAt(log.bottomLeft() + QPoint(log.width() / 2, 0));
    EXPECT_TRUE(found == window->Mstatus || window->Mstatus->isAncestorOf(found))
        << found->objectName().toStdString();
  }
}

TEST_F(WindowLayout, OnlyTheFourButtonsShowHints) {
  const std::map<QString, QString> hints = {
      {"BPortSettings", "Open a dialog form \nfor serial port settings"},
      {"BOpen", "Open the  above serial port "},
      {"BClose", "Close the serial port"},
      {"BClearMemo",
       "Clear the Memo below : \nin the memo , you see what is received\nfrom the opened serial "
       "port"},
  };
  for (QWidget* widget : window->findChildren<QWidget*>()) {
    const auto hint = hints.find(widget->objectName());
    EXPECT_EQ(widget->toolTip(), hint == hints.end() ? QString() : hint->second)
        << widget->objectName().toStdString();
  }
}

TEST_F(WindowLayout, TheMenuHasItsItemsWithoutShortcutsOrAccelerators) {
  ASSERT_EQ(window->menuBar(), window->MainMenu);
  EXPECT_EQ(window->MainMenu->objectName(), "MainMenu");
  struct Item {
    QMenu* menu;
    const char* menuName;
    const char* menuTitle;
    std::vector<std::pair<const char*, const char*>> actions;
  };
  const Item items[] = {
      {window->MenuFile, "MenuFile", "File", {{"mexit", "Exit"}}},
      {window->Menuhelp, "Menuhelp", "Help", {{"mabout", "About"}, {"mhelp", "Help"}}},
  };
  for (const Item& item : items) {
    EXPECT_EQ(item.menu->objectName(), item.menuName);
    EXPECT_EQ(item.menu->title(), item.menuTitle);
    const QList<QAction*> actions = item.menu->actions();
    ASSERT_EQ(actions.size(), static_cast<qsizetype>(item.actions.size()));
    for (std::size_t i = 0; i < item.actions.size(); ++i) {
      EXPECT_EQ(actions[i]->objectName(), item.actions[i].first);
      EXPECT_EQ(actions[i]->text(), item.actions[i].second);
      EXPECT_TRUE(actions[i]->shortcut().isEmpty());
    }
  }
}

TEST_F(WindowLayout, FontsAreTheDesignedOnes) {
  EXPECT_EQ(window->Eselectcomport->font().family(), "Sans");
  EXPECT_EQ(window->Eselectcomport->font().pixelSize(), 16);
  EXPECT_EQ(window->Mstatus->font().family(), "Sans");
  EXPECT_EQ(window->Mstatus->font().pixelSize(), 13);
  for (quillet::ReceivedView* view : {window->Mreceived, window->Mhexreceived}) {
    EXPECT_EQ(view->font().pixelSize(), 16);
    // Every character as wide as every other, whatever the face's own flags say.
    const QFontMetrics metrics(view->font());
    EXPECT_EQ(metrics.horizontalAdvance(u'i'), metrics.horizontalAdvance(u'W'))
        << QFontInfo(view->font()).family().toStdString();
    EXPECT_EQ(view->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  }
}

TEST_F(WindowLayout, TabOrderFollowsTheDesignedNumbers) {
  const std::vector<QWidget*> order = {
      window->BOpen,        window->BClose,     window->BPortSettings,  window->Eselectcomport,
      window->BClearMemo,   window->Esend,      window->BSend,          window->Mreceived,
      window->Mstatus,      window->BDTRtoggle, window->Bclearstatus,   window->bRTStoggle,
      window->Bexit,        window->EDTRstatus, window->eDSRstatus,     window->eCTSstatus,
      window->eRTSstatus,   window->eRIstatus,  window->ecarrierstatus, window->bclearreceived,
      window->Mhexreceived, window->babout,     window->bsendcr};
  EXPECT_EQ(QApplication::focusWidget(), window->BOpen);
  // The controls that Tab visits, in the order it visits them from Open port.
  std::vector<QWidget*> visited;
  QWidget* widget = window->BOpen;
  do {
    if ((widget->focusPolicy() & Qt::TabFocus) && widget->isVisibleTo(window.get())) {
      visited.push_back(widget);
    }
    widget = widget->nextInFocusChain();
  } while (widget != window->BOpen);
  EXPECT_EQ(visited, order);
  for (QLabel* label : window->findChildren<QLabel*>()) {
    EXPECT_EQ(label->focusPolicy(), Qt::NoFocus) << label->objectName().toStdString();
  }
}

// Grown, the window gives the added width to the send edit and the three views and the added
// height to the three views, a third each; the right-hand buttons follow the right edge, the
// small Clear stays at the text view's top-right corner, and what lies below a view moves down
// with it. Everything else stays where the form puts it.
TEST_F(WindowLayout, GrowingGivesTheAddedRoomToTheViews) {
  std::map<QWidget*, QRect> before;
  for (QWidget* widget :
       window->centralWidget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    before[widget] = widget->geometry();
  }
  // 31 of added height: 10 for each of the first two views, 11 for the status log.
  const struct {
    QWidget* widget;
    int dx, dy, dw, dh;
  } moves[] = {
      {window->Esend, 0, 0, 100, 0},          {window->BSend, 100, 0, 0, 0},
      {window->bsendcr, 100, 0, 0, 0},        {window->Mreceived, 0, 0, 100, 10},
      {window->bclearreceived, 100, 0, 0, 0}, {window->BClearMemo, 100, 0, 0, 0},
      {window->Label2, 0, 10, 0, 0},          {window->Mhexreceived, 0, 10, 100, 10},
      {window->Bclearstatus, 100, 10, 0, 0},  {window->lstatus, 0, 20, 0, 0},
      {window->Mstatus, 0, 20, 100, 11},      {window->babout, 100, 20, 0, 0},
      {window->Bexit, 100, 20, 0, 0},
  };
  window->resize(window->width() + 100, window->height() + 31);
  ASSERT_TRUE(pumpUntil([&] { return window->centralWidget()->size() == QSize(738, 747); }));
  for (const auto& [widget, geometry] : before) {
    QRect expected = geometry;
    for (const auto& move : moves) {
      if (move.widget == widget) {
        expected = geometry.translated(move.dx, move.dy).adjusted(0, 0, move.dw, move.dh);
      }
    }
    EXPECT_EQ(widget->geometry(), expected) << widget->objectName().toStdString();
  }
  // Back at the designed size, every control is where the form puts it again.
  window->resize(window->width() - 100, window->height() - 31);
  ASSERT_TRUE(pumpUntil([&] { return window->centralWidget()->size() == QSize(638, 716); }));
  for (const auto& [widget, geometry] : before) {
    EXPECT_EQ(widget->geometry(), geometry) << widget->objectName().toStdString();
  }
}

TEST_F(WindowLayout, TheWindowCannotShrinkBelowTheDesignedSize) {
  const QSize designed = window->size();
  EXPECT_EQ(window->centralWidget()->size(), QSize(638, 716));
  for (const QSize tried : {QSize(100, 100), QSize(634, 362), QSize(designed.width() + 50, 300)}) {
    window->resize(tried);
    pumpUntil([&] { return window->size() != tried; }, 200);
    EXPECT_EQ(window->size(), designed.expandedTo(tried));
    EXPECT_EQ(window->centralWidget()->size(),
              QSize(638, 716).expandedTo(tried - (designed - QSize(638, 716))));
  }
}

TEST_F(WindowLayout, TheFirstShowIsOfAClosedPort) {
  for (QLineEdit* edit : {window->Eselectcomport, window->Esend}) {
    EXPECT_TRUE(edit->text().isEmpty());
  }
  EXPECT_TRUE(window->Mstatus->toPlainText().isEmpty());
  EXPECT_TRUE(window->Mreceived->plainText().isEmpty());
  EXPECT_TRUE(window->Mhexreceived->plainText().isEmpty());
  EXPECT_TRUE(statusText().isEmpty());
  for (QLineEdit* indicator : {window->EDTRstatus, window->eDSRstatus, window->eRTSstatus,
                               window->eCTSstatus, window->eRIstatus, window->ecarrierstatus}) {
    EXPECT_TRUE(indicator->isReadOnly());
    EXPECT_EQ(painted(indicator), grey()) << indicator->objectName().toStdString();
  }
  EXPECT_FALSE(OpenPort);
  EXPECT_FALSE(DTRSet);
  EXPECT_FALSE(RTSSet);
  EXPECT_FALSE(window->Tstatus->isActive());
  EXPECT_EQ(window->Tstatus->interval(), 100);
  EXPECT_FALSE(window->Serial->Active());
  EXPECT_EQ(window->Serial->BaudRate(), br__9600);
  EXPECT_EQ(window->Serial->Device(), "COM1");
  EXPECT_EQ(FMquillet, window.get());
}

}  // namespace
}  // namespace quillet::test
