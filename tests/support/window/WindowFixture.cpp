/*
 * Drives the main window as a user would and reads back what it shows. click() sends its events
 * directly and returns once they are handled, so a modal dialog opened that way holds up the
 * caller. A DialogAnswerer must therefore exist before such a call: its timer fires in the
 * dialog's own event loop, records the dialog and answers it. WindowTest makes a fresh window in
 * SetUp() and waits until it is active.
 */
#include "tests/support/window/WindowFixture.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QImage>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QWindow>

// Stands in the global namespace, as QString does, so that GoogleTest finds it by
// argument-dependent lookup.
void PrintTo(const QString& text, std::ostream* os) {
  *os << '"' << text.toStdString() << '"';
}

namespace quillet::test {

void click(QWidget* control) {
  const QPointF centre = QRectF(control->rect()).center();
  const QPointF global = control->mapToGlobal(centre);
  QMouseEvent press(QEvent::MouseButtonPress, centre, global, Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QMouseEvent release(QEvent::MouseButtonRelease, centre, global, Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QCoreApplication::sendEvent(control, &press);
  QCoreApplication::sendEvent(control, &release);
}

void trigger(QAction* action) {
  bool done = false;
  // Runs the action from the event loop rather than from the caller. done is set first, so nothing
  // captured is touched after the action has run.
  QTimer::singleShot(0, action, [action, &done] {
    done = true;
    action->trigger();
  });
  pumpUntil([&] { return done; });
}

void type(QWidget* window, QKeyCombination keys) {
  // An open menu takes the keys, as it grabs the keyboard on a desktop.
  QWidget* target = QApplication::activePopupWidget();
  if (target == nullptr) {
    target = QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : window;
  }
  QTest::keyClick(target, keys.key(), keys.keyboardModifiers());
}

QColor painted(QLineEdit* indicator) {
  const QImage image = indicator->grab().toImage();
  // The middle is taken from the image, whose size in pixels can exceed the widget's on a scaled
  // screen.
  return image.pixelColor(image.width() / 2, image.height() / 2);
}

QColor red() {
  return quillet::colorFromBgr(clRed);
}

QColor grey() {
  return quillet::colorFromBgr(clGray);
}

struct DialogAnswerer::Private {
  std::function<void(QDialog*)> answer;
  std::vector<Answered> answered;
  QTimer timer;

  // Called at each tick of the timer, so a dialog that stays open after its answer is recorded and
  // answered again. Message boxes are accepted even when an answer is set; other dialogs go to it,
  // or are rejected without one.
  void look() {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (dialog == nullptr || !dialog->isVisible()) {
      return;
    }
    auto* box = qobject_cast<QMessageBox*>(dialog);
    answered.push_back({QString::fromLatin1(dialog->metaObject()->className()),
                        dialog->windowTitle(), box ? box->text() : QString(),
                        box ? box->detailedText() : QString(), dialog->size()});
    if (box) {
      box->accept();
    } else if (answer) {
      answer(dialog);
    } else {
      dialog->reject();
    }
  }
};

DialogAnswerer::DialogAnswerer(std::function<void(QDialog*)> answer) : d_(new Private) {
  d_->answer = std::move(answer);
  d_->timer.setInterval(5);
  QObject::connect(&d_->timer, &QTimer::timeout, [this] { d_->look(); });
  d_->timer.start();
}

DialogAnswerer::~DialogAnswerer() = default;

const std::vector<Answered>& DialogAnswerer::answered() const {
  return d_->answered;
}

std::function<void(QDialog*)> choosingFile(const QString& path) {
  return [path](QDialog* dialog) {
    auto* chooser = qobject_cast<QFileDialog*>(dialog);
    ASSERT_NE(chooser, nullptr) << dialog->metaObject()->className();
    // Once the dialog has given its name edit the focus, selectFile leaves the edit as the
    // user typed it, and accept then finds no file and keeps the dialog open: the answer would
    // come again and again. Without the focus there, the choice goes into the edit.
    if (QWidget* focused = chooser->focusWidget()) {
      focused->clearFocus();
    }
    chooser->selectFile(path);
    dialog->accept();
  };
}

void WindowTest::SetUp() {
  window = std::make_unique<TFMquillet>();
  window->show();
  // The focus, and with it the target that type() picks, depends on the window being active.
  ASSERT_TRUE(pumpUntil([&] { return window->isActiveWindow(); }));
}

void WindowTest::TearDown() {
  window.reset();
  // Handles what the destroyed window left in the event queue, so that it does not run into the
  // next test.
  QCoreApplication::processEvents();
}

// click() returns after the button's handlers have run, so the port's state is tested right away.
// A failed assertion ends only this function, not the test that called it.
void WindowTest::openPort(const QString& name) {
  window->Eselectcomport->setText(name);
  click(window->BOpen);
  ASSERT_TRUE(window->Serial->Active()) << "the port " << name.toStdString() << " did not open";
}

void WindowTest::reactivate() {
  window->activateWindow();
  ASSERT_TRUE(pumpUntil([&] { return window->isActiveWindow(); }));
}

// Empty lines are dropped, so an index into the result counts only lines with text.
QStringList WindowTest::logLines() const {
  return window->Mstatus->toPlainText().split(u'\n', Qt::SkipEmptyParts);
}

QString WindowTest::statusText() const {
  return window->StatusBar->currentMessage();
}

}  // namespace quillet::test
