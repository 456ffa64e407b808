// The keyboard reaches the tool's own menus as a person expects: Alt and a letter opens a menu,
// a letter then picks an item, and no shortcut of the tool's own takes a key that a control of
// the window uses.
#include <QAction>
#include <QApplication>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>

#include <set>

#include "tests/support/window/WindowFixture.h"

namespace quillet::test {
namespace {

using MenuKeys = WindowTest;

QList<QAction*> itemsOf(const QMenu* menu) {
  QList<QAction*> items;
  for (QAction* action : menu->actions()) {
    items.append(action);
    if (action->menu() != nullptr) {
      items += itemsOf(action->menu());
    }
  }
  return items;
}

TEST_F(MenuKeys, AltAndALetterOpensEachMenuOfTheToolsOwn) {
  const struct {
    Qt::Key letter;
    QMenu* TFMquillet::*menu;
  } cases[] = {{Qt::Key_P, &TFMquillet::MenuPort},
               {Qt::Key_V, &TFMquillet::MenuView},
               {Qt::Key_S, &TFMquillet::MenuSend},
               {Qt::Key_L, &TFMquillet::MenuLog}};
  for (const auto& c : cases) {
    QMenu* menu = window.get()->*c.menu;
    SCOPED_TRACE(menu->objectName().toStdString());
    type(window.get(), Qt::AltModifier | c.letter);
    ASSERT_TRUE(pumpUntil([&] { return menu->isVisible(); }));
    type(menu, QKeyCombination(Qt::Key_Escape));
    type(window.get(), QKeyCombination(Qt::Key_Escape));
    ASSERT_TRUE(pumpUntil([&] { return !menu->isVisible(); }));
  }
}

TEST_F(MenuKeys, ALetterInAnOpenMenuPicksItsItem) {
  type(window.get(), Qt::AltModifier | Qt::Key_V);
  ASSERT_TRUE(pumpUntil([&] { return window->MenuView->isVisible(); }));
  type(window->MenuView, QKeyCombination(Qt::Key_T));
  EXPECT_TRUE(pumpUntil([&] { return window->mviewtimes->isChecked(); }));
  EXPECT_TRUE(pumpUntil([&] { return !window->MenuView->isVisible(); }));
}

// Each menu's letters are its own, and the menu bar's letters are each one menu's; the
// shortcuts leave alone the keys of editing, copying and moving that the edits and the views
// take, and every key that a button of the form answers to.
TEST_F(MenuKeys, NoKeyIsTakenTwice) {
  std::set<int> barLetters;
  for (QAction* menu : window->MainMenu->actions()) {
    const QKeySequence letter = QKeySequence::mnemonic(menu->text());
    if (!letter.isEmpty()) {
      EXPECT_TRUE(barLetters.insert(letter[0].toCombined()).second) << menu->text().toStdString();
    }
    if (menu->menu() == nullptr) {
      continue;
    }
    std::set<int> letters;
    for (QAction* item : menu->menu()->actions()) {
      const QKeySequence itemLetter = QKeySequence::mnemonic(item->text());
      if (!itemLetter.isEmpty()) {
        EXPECT_TRUE(letters.insert(itemLetter[0].toCombined()).second)
            << item->text().toStdString();
      }
    }
  }
  std::set<QKeySequence> taken;
  for (const QKeySequence::StandardKey key :
       {QKeySequence::Copy, QKeySequence::Cut, QKeySequence::Paste, QKeySequence::Undo,
        QKeySequence::Redo, QKeySequence::SelectAll, QKeySequence::Delete,
        QKeySequence::MoveToNextLine, QKeySequence::MoveToPreviousLine,
        QKeySequence::MoveToStartOfLine, QKeySequence::MoveToEndOfLine,
        QKeySequence::MoveToNextPage, QKeySequence::MoveToPreviousPage,
        QKeySequence::MoveToStartOfDocument, QKeySequence::MoveToEndOfDocument,
        QKeySequence::InsertParagraphSeparator}) {
    for (const QKeySequence& sequence : QKeySequence::keyBindings(key)) {
      taken.insert(sequence);
    }
  }
  // Esc is no control's: an open menu or dialog takes it first, and otherwise only Stop
  // Finding does, while a long search runs.
  for (const Qt::Key key :
       {Qt::Key_Space, Qt::Key_Tab, Qt::Key_Backtab, Qt::Key_Return, Qt::Key_Enter}) {
    taken.insert(QKeySequence(key));
  }
  for (QAction* menu : window->MainMenu->actions()) {
    if (menu->menu() == nullptr) {
      continue;
    }
    for (QAction* item : itemsOf(menu->menu())) {
      for (const QKeySequence& shortcut : item->shortcuts()) {
        EXPECT_EQ(taken.count(shortcut), 0u)
            << item->objectName().toStdString() << " " << shortcut.toString().toStdString();
      }
    }
  }
  EXPECT_EQ(window->mfind->shortcut(), QKeySequence(QKeySequence::Find));
}

}  // namespace
}  // namespace quillet::test
