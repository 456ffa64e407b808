// The menus that the window adds beside the ones of its form, and their items: each carries its
// objectName, so that tests and accessibility tools find it.
#pragma once

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QString>

namespace quillet {

// A new menu in `bar`, before the menu `before`.
inline QMenu* insertMenu(QMenuBar* bar, QMenu* before, const char* name, const QString& title) {
  auto* menu = new QMenu(title, bar);
  menu->setObjectName(QString::fromLatin1(name));
  bar->insertMenu(before->menuAction(), menu);
  return menu;
}

inline QAction* addItem(QMenu* menu, const char* name, const QString& text) {
  QAction* action = menu->addAction(text);
  action->setObjectName(QString::fromLatin1(name));
  return action;
}

}  // namespace quillet
