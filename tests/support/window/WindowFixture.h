// What the window's tests share: a fresh main window per test, clicks that travel through the
// application object (so an escaping error reaches its error dialog, as in the program), modal
// dialogs answered from a timer, and reading indicator colours from painted pixels.
#pragma once

#include <gtest/gtest.h>

#include <QColor>
#include <QPushButton>
#include <QSize>
#include <QString>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "app/window/MainWindow.h"
#include "tests/support/component/Pump.h"

class QAction;
class QDialog;
class QLineEdit;

// Failure messages show texts, not their UTF-16 units.
void PrintTo(const QString& text, std::ostream* os);

namespace quillet::test {

// A press and a release of the left button in the middle of the control.
void click(QWidget* control);
// Triggers a menu item from the event loop, as a click in the menu does.
void trigger(QAction* action);
// Types `keys` (a key with its modifiers) as a person does: into the open menu if there is
// one, else on the focused control of `window`; shortcuts and menu mnemonics take it first.
void type(QWidget* window, QKeyCombination keys);

// The colour painted in the middle of an indicator.
QColor painted(QLineEdit* indicator);
QColor red();
QColor grey();

// A modal dialog that came up, as the answerer found it.
struct Answered {
  QString className;
  QString title;
  QString text;
  // A message box's text under "Show Details...", and the size the dialog came up with.
  QString details;
  QSize size;
};

// Answers every modal dialog that comes up while it lives: a message box with OK, any other
// dialog through `answer` (which must close it), or with reject when there is none.
class DialogAnswerer {
 public:
  explicit DialogAnswerer(std::function<void(QDialog*)> answer = {});
  ~DialogAnswerer();
  DialogAnswerer(const DialogAnswerer&) = delete;
  DialogAnswerer& operator=(const DialogAnswerer&) = delete;

  const std::vector<Answered>& answered() const;

 private:
  struct Private;
  std::unique_ptr<Private> d_;
};

// An answer for `DialogAnswerer` that picks the file at `path` in a file dialog.
std::function<void(QDialog*)> choosingFile(const QString& path);

// A shown and active main window, built fresh for each test.
class WindowTest : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Types `name` into the port edit and clicks Open port; expects the port to open.
  void openPort(const QString& name);
  // Gives the active role back to the window after a dialog, as a window manager does (the
  // offscreen platform has none).
  void reactivate();
  QStringList logLines() const;
  QString statusText() const;

  std::unique_ptr<TFMquillet> window;
};

}  // namespace quillet::test
