// The port setup dialog: the text conversions, what the dialog shows, what OK and Cancel write
// back, and the parts of its layout that users and tests rely on. The modal dialog is answered
// from a zero timer that finds it as the active modal widget.
#include "component/SetupDialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <array>
#include <cctype>
#include <functional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "engine/PortNames.h"

// Failure messages show texts, not their UTF-16 units.
static void PrintTo(const QString& text, std::ostream* os) {
  *os << '"' << text.toStdString() << '"';
}

namespace quillet::test {
namespace {

// Every table entry turns into its member and back, in any letter case.
template <typename Enum, std::size_t N>
void expectRoundTrips(const std::array<const char*, N>& table, std::string (*toStr)(Enum),
                      Enum (*fromStr)(const std::string&)) {
  // The index doubles as the enum value, so a table must list its texts in the order of the enum's
  // members: entry i has to convert to member i and back. A text inserted in the middle of a table
  // without its member shifts the entries behind it and fails here.
  for (std::size_t i = 0; i < N; ++i) {
    const auto member = static_cast<Enum>(i);
    const std::string text = table[i];
    EXPECT_EQ(toStr(member), text);
    // The copies give both strings their full length before the loop writes by index; characters
    // that are not letters, as in "1.5", come out unchanged.
    std::string lower = text;
    std::string upper = text;
    for (std::size_t k = 0; k < text.size(); ++k) {
      // The cast to unsigned char is needed because std::tolower and std::toupper are undefined
      // for negative values, and plain char may be signed.
      lower[k] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[k])));
      upper[k] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[k])));
    }
    for (const std::string& variant : {text, lower, upper}) {
      EXPECT_EQ(fromStr(variant), member) << "text \"" << variant << "\"";
    }
  }
}

// The enum type is deduced from the two function pointers and the length from the table, so
// conversions of two different enums cannot be paired by mistake, and a longer table is covered
// without a change here.
TEST(SetupDialogConversions, EveryEntryConvertsBothWaysInAnyCase) {
  expectRoundTrips(BaudRateStrings, BaudRateToStr, StrToBaudRate);
  expectRoundTrips(DataBitsStrings, DataBitsToStr, StrToDataBits);
  expectRoundTrips(StopBitsStrings, StopBitsToStr, StrToStopBits);
  expectRoundTrips(ParityBitsStrings, ParityToStr, StrToParity);
  expectRoundTrips(FlowControlStrings, FlowControlToStr, StrToFlowControl);
}

// The fallbacks are 9600 baud, 8 data bits, one stop bit, no parity and no flow control. Rows such
// as "1.5", "odd" and "hardware" are the counterpart: near neighbours of the rejected texts that
// must still match. "XonXoff" falls back because the table's text for fcXonXoff is "Software".
// Blanks are not trimmed, and the comma in "1,5" is not taken for a decimal point.
TEST(SetupDialogConversions, TextsOutsideTheTablesFallBack) {
  struct Case {
    // The results are held as int so that one table can carry the values of five different enums.
    const char* what;
    int got;
    int expected;
  };
  const Case cases[] = {
      {"baud 12345", StrToBaudRate("12345"), br__9600},
      {"baud with a leading blank", StrToBaudRate(" 9600"), br__9600},
      {"baud with a trailing blank", StrToBaudRate("110 "), br__9600},
      {"baud empty", StrToBaudRate(""), br__9600},
      {"baud 0", StrToBaudRate("0"), br__9600},
      {"data bits 9", StrToDataBits("9"), db8bits},
      {"stop bits 3", StrToStopBits("3"), sbOne},
      {"stop bits 1.5", StrToStopBits("1.5"), sbOneAndHalf},
      {"stop bits 1,5", StrToStopBits("1,5"), sbOne},
      {"parity odd", StrToParity("odd"), pOdd},
      {"parity unknown", StrToParity("Oddish"), pNone},
      {"flow hardware", StrToFlowControl("hardware"), fcHardware},
      {"flow HARDWARE", StrToFlowControl("HARDWARE"), fcHardware},
      {"flow XonXoff", StrToFlowControl("XonXoff"), fcNone},
      // Only ASCII letters fold: a dotless capital I is no "i".
      {"flow non-ASCII", StrToFlowControl("HardWare\xC4\xB1"), fcNone},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.got, c.expected) << c.what;
  }
}

// The list starts with an entry of its own, which shows that the function appends and neither
// clears nor reorders what was there.
TEST(SetupDialogConversions, StringArrayToListAppendsInOrder) {
  QStringList list{QStringLiteral("kept")};
  StringArrayToList(list, StopBitsStrings);
  EXPECT_EQ(list, (QStringList{"kept", "1", "1.5", "2"}));
}

QStringList itemsOf(const QComboBox* combo) {
  QStringList items;
  for (int i = 0; i < combo->count(); ++i) {
    items.append(combo->itemText(i));
  }
  return items;
}

// The span accepts tables of any length. The list is built by StringArrayToList, whose order the
// test above pins, so comparisons against it rest on that test.
QStringList tableAsList(std::span<const char* const> table) {
  QStringList list;
  StringArrayToList(list, table);
  return list;
}

// Types text into a widget key by key, as a user would.
void typeInto(QWidget* widget, const QString& text) {
  // The key code is 0 because a line edit inserts the event's text and not its code. sendEvent
  // delivers before it returns and does not take ownership, so the event can live on the stack.
  for (const QChar ch : text) {
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
    QApplication::sendEvent(widget, &press);
  }
}

// For keys that act through their code, such as Backspace, Escape and Return; the event carries no
// text. An event that the widget ignores travels on to its parents, which is how a key sent to a
// button or line edit can reach the dialog.
void pressKey(QWidget* widget, int key) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
  QApplication::sendEvent(widget, &press);
}

// Runs EditComPort on the component; `answer` sees the open dialog and should close it. A dialog
// that the answer leaves open is cancelled, so that a faulty answer fails instead of hanging.
void runDialog(TKestrix& port, std::function<void(TComSetupFrm&)> answer) {
  bool answered = false;
  // The shot must be queued before ShowSetupDialog is called, because that call returns only once
  // the dialog is closed. The timer then fires inside the dialog's own event loop, while the
  // captured locals are still alive.
  QTimer::singleShot(0, [&] {
    auto* dialog = qobject_cast<TComSetupFrm*>(QApplication::activeModalWidget());
    if (dialog == nullptr) {
      ADD_FAILURE() << "no setup dialog is open";
      return;
    }
    // Set before the answer runs, so a fatal assertion inside the answer, which leaves only that
    // function, still counts as answered and the check below still closes the dialog.
    answered = true;
    answer(*dialog);
    // Closing through a button or close() hides the dialog at once, so a dialog still visible here
    // was not closed by the answer. Without done() the modal loop would go on and the test would
    // never end.
    if (dialog->isVisible()) {
      ADD_FAILURE() << "the answer left the dialog open";
      dialog->done(TComSetupFrm::ResultCancel);
    }
  });
  port.ShowSetupDialog();
  // Catches a ShowSetupDialog that returns without having shown a dialog; otherwise the
  // expectations inside the answer would be skipped unnoticed.
  EXPECT_TRUE(answered);
}

// The settings that the dialog edits, as one value that can be compared and printed. The tests
// fill it by position, so the order of the fields must stay in step with settingsOf and with the
// braced lists below.
struct Settings {
  std::string device;
  TBaudRate baud;
  TDataBits bits;
  TStopBits stop;
  TParity parity;
  TFlowControl flow;

  // Being defaulted, the comparison takes in a newly added field by itself, whereas settingsOf,
  // apply and PrintTo have to be extended by hand.
  bool operator==(const Settings&) const = default;
};

Settings settingsOf(const TKestrix& port) {
  return {port.Device(),   port.BaudRate(), port.DataBits(),
          port.StopBits(), port.Parity(),   port.FlowControl()};
}

// The inverse of settingsOf: after apply(port, s), settingsOf(port) is expected to equal s, which
// the tests use to tell whether the dialog changed anything.
void apply(TKestrix& port, const Settings& s) {
  port.SetDevice(s.device);
  port.SetBaudRate(s.baud);
  port.SetDataBits(s.bits);
  port.SetStopBits(s.stop);
  port.SetParity(s.parity);
  port.SetFlowControl(s.flow);
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Settings.
void PrintTo(const Settings& s, std::ostream* os) {
  *os << "{\"" << s.device << "\", " << s.baud << ", " << s.bits << ", " << s.stop << ", "
      << s.parity << ", " << s.flow << "}";
}

// Each field differs from that of a new component, which has COM1, 110, 8, 1, None and None, so a
// setting that is lost or reset to its default shows up in a comparison.
const Settings kUnusual{"/dev/ttyNOWHERE9", br115200, db7bits, sbOneAndHalf, pMark, fcHardware};

TEST(SetupDialog, ShowsTheComponentsSettings) {
  struct Case {
    const char* what;
    Settings settings;
    QStringList shown;  // port box, then baud, data bits, stop bits, parity, flow control
  };
  // Read only for its initial settings; the first row thereby pins the defaults of a new component
  // as the dialog shows them.
  TKestrix fresh;
  const std::vector<Case> cases = {
      {"a new component", settingsOf(fresh), {"COM1", "110", "8", "1", "None", "None"}},
      {"a name that no entry has",
       kUnusual,
       {"/dev/ttyNOWHERE9", "115200", "7", "1.5", "Mark", "HardWare"}},
      {"an empty port name",
       {"", br921600, db5bits, sbTwo, pSpace, fcXonXoff},
       {"", "921600", "5", "2", "Space", "Software"}},
      {"a listed port",
       {"loop://", br__9600, db8bits, sbOne, pEven, fcNone},
       {"loop://", "9600", "8", "1", "Even", "None"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TKestrix port;
    apply(port, c.settings);
    runDialog(port, [&](TComSetupFrm& dialog) {
      // In the order of the texts in `shown`, so that index i means the same box in both.
      const QComboBox* boxes[] = {dialog.ComComboBox1, dialog.ComComboBox2, dialog.ComComboBox3,
                                  dialog.ComComboBox4, dialog.ComComboBox5, dialog.ComComboBox6};
      for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(boxes[i]->objectName().toStdString());
        EXPECT_EQ(boxes[i]->currentText(), c.shown[i]);
        // The equal entry is selected; only the port box may show a text that none has.
        EXPECT_EQ(boxes[i]->currentIndex(), boxes[i]->findText(c.shown[i]));
        // For a text that is missing from the list, findText gives -1, and the comparison above
        // would pass with -1 on both sides. That is right for "/dev/ttyNOWHERE9" in the port box,
        // but the other boxes must have a real entry selected.
        EXPECT_TRUE(i == 0 || boxes[i]->currentIndex() >= 0);
      }
      dialog.Button2->click();
    });
    // Showing the settings and cancelling must not normalise them; the empty port name, for one,
    // has to stay empty.
    EXPECT_EQ(settingsOf(port), c.settings);
  }
}

TEST(SetupDialog, FillsTheListsFromThePortNamesAndTables) {
  QStringList ports;
  for (const std::string& name : quillet::ParseCommaList(GetSerialPortNames())) {
    ports.append(QString::fromStdString(name));
  }
  // Fatal, because last() must not be called on an empty list.
  ASSERT_FALSE(ports.isEmpty());
  EXPECT_EQ(ports.last(), "loop://");
  TKestrix port;
  runDialog(port, [&](TComSetupFrm& dialog) {
    EXPECT_EQ(itemsOf(dialog.ComComboBox1), ports);
    EXPECT_EQ(itemsOf(dialog.ComComboBox2), tableAsList(BaudRateStrings));
    EXPECT_EQ(itemsOf(dialog.ComComboBox3), tableAsList(DataBitsStrings));
    EXPECT_EQ(itemsOf(dialog.ComComboBox4), tableAsList(StopBitsStrings));
    EXPECT_EQ(itemsOf(dialog.ComComboBox5), tableAsList(ParityBitsStrings));
    EXPECT_EQ(itemsOf(dialog.ComComboBox6), tableAsList(FlowControlStrings));
    dialog.Button2->click();
  });
}

// A port picked from the list becomes Device as listed.
TEST(SetupDialog, OkStoresAPickedPort) {
  TKestrix port;
  std::string picked;
  runDialog(port, [&](TComSetupFrm& dialog) {
    const int last = dialog.ComComboBox1->count() - 1;
    ASSERT_GE(last, 0);
    dialog.ComComboBox1->setCurrentIndex(last);
    // Copied while the dialog is open, since the box must not be touched after runDialog returns.
    picked = dialog.ComComboBox1->itemText(last).toStdString();
    dialog.Button1->click();
  });
  EXPECT_EQ(port.Device(), picked);
  EXPECT_EQ(port.Device(), "loop://");
}

TEST(SetupDialog, OkStoresThePortNameExactlyAsTyped) {
  // An unlisted name, one with outer blanks, a comma and quotes that must not be trimmed or split
  // as a list would be, a plain name, and an empty one. The empty name types nothing, so it tests
  // that clearing the box is stored too.
  const QString typed[] = {"/dev/ttyUSB7", "  my port, \"two\"  ", "COM1", ""};
  for (const QString& name : typed) {
    SCOPED_TRACE(name.toStdString());
    TKestrix port;
    apply(port, kUnusual);
    runDialog(port, [&](TComSetupFrm& dialog) {
      QLineEdit* edit = dialog.ComComboBox1->lineEdit();
      // Selecting the text and pressing Backspace empties the box through key events, as a user's
      // edit does, before the new name is typed.
      edit->selectAll();
      pressKey(edit, Qt::Key_Backspace);
      typeInto(edit, name);
      dialog.Button1->click();
    });
    // Only the device may change; the other settings must come back from their boxes as they went
    // in.
    Settings expected = kUnusual;
    expected.device = name.toStdString();
    EXPECT_EQ(settingsOf(port), expected);
  }
}

TEST(SetupDialog, OkWritesThePickedSettingsBack) {
  TKestrix port;
  // The port box is left alone, so "COM1" in the expected result is the new component's own name.
  // A text missing from its list would give index -1 and clear the selection, and the comparison
  // at the end would then fail.
  runDialog(port, [](TComSetupFrm& dialog) {
    dialog.ComComboBox2->setCurrentIndex(dialog.ComComboBox2->findText("57600"));
    dialog.ComComboBox3->setCurrentIndex(dialog.ComComboBox3->findText("6"));
    dialog.ComComboBox4->setCurrentIndex(dialog.ComComboBox4->findText("2"));
    dialog.ComComboBox5->setCurrentIndex(dialog.ComComboBox5->findText("Even"));
    dialog.ComComboBox6->setCurrentIndex(dialog.ComComboBox6->findText("Software"));
    dialog.Button1->click();
  });
  EXPECT_EQ(settingsOf(port), (Settings{"COM1", br_57600, db6bits, sbTwo, pEven, fcXonXoff}));
}

// A name that is not valid UTF-8 cannot be shown as it is; OK without touching the box must
// still write back the very bytes it had.
TEST(SetupDialog, OkUntouchedKeepsEveryByteOfTheName) {
  TKestrix port;
  Settings odd = kUnusual;
  // The bytes 0xFF and 0xFE occur nowhere in valid UTF-8, so the conversion to QString replaces
  // them. Converting the shown text back would give other bytes, hence the name can survive only
  // if an untouched box is not read back.
  odd.device = "/dev/tty\xFF\xFE";
  apply(port, odd);
  runDialog(port, [](TComSetupFrm& dialog) { dialog.Button1->click(); });
  EXPECT_EQ(settingsOf(port), odd);
}

// OK closes the port even though the settings end up equal to the old ones; Cancel and the window
// frame must leave it running.
TEST(SetupDialog, OnlyOkClosesAnOpenPort) {
  struct Case {
    const char* what;
    std::function<void(TComSetupFrm&)> close;
    bool staysOpen;
  };
  const Case cases[] = {
      {"OK", [](TComSetupFrm& d) { d.Button1->click(); }, false},
      {"Cancel", [](TComSetupFrm& d) { d.Button2->click(); }, true},
      {"window frame", [](TComSetupFrm& d) { d.close(); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TKestrix port;
    apply(port, {"loop://", br_19200, db7bits, sbTwo, pOdd, fcNone});
    port.Open();
    ASSERT_TRUE(port.Active());
    const Settings before = settingsOf(port);
    runDialog(port, [&](TComSetupFrm& dialog) {
      // Whatever the user picked, only OK lets it through.
      dialog.ComComboBox2->setCurrentIndex(0);
      // The selection goes to entry 0, "110", and back to "19200". The box has been used, yet its
      // final value equals the original, so one expected Settings value holds for the three ways
      // of closing.
      dialog.ComComboBox2->setCurrentIndex(dialog.ComComboBox2->findText("19200"));
      c.close(dialog);
    });
    EXPECT_EQ(port.Active(), c.staysOpen);
    // The handle is checked next to Active so that the flag and the underlying port cannot
    // disagree.
    EXPECT_EQ(port.Brindle()->Handle() != quillet::os::InvalidHandle, c.staysOpen);
    EXPECT_EQ(settingsOf(port), before);
  }
}

TEST(SetupDialog, CancelDiscardsWhatWasChanged) {
  TKestrix port;
  apply(port, kUnusual);
  runDialog(port, [](TComSetupFrm& dialog) {
    dialog.ComComboBox1->setEditText("elsewhere");
    dialog.ComComboBox2->setCurrentIndex(0);
    dialog.ComComboBox6->setCurrentIndex(0);
    dialog.Button2->click();
    // The dialog can still be read after the click: it is hidden, but ShowSetupDialog cannot
    // return before this callback does.
    EXPECT_EQ(dialog.result(), TComSetupFrm::ResultCancel);
  });
  EXPECT_EQ(settingsOf(port), kUnusual);
}

TEST(SetupDialog, OpensOnOkSoOnlyEnterAnswersFromTheKeyboard) {
  TKestrix port;
  apply(port, kUnusual);
  runDialog(port, [](TComSetupFrm& dialog) {
    EXPECT_EQ(dialog.focusWidget(), dialog.Button1);
    // Escape is tried on a button and on the port box's line edit because the key takes a
    // different route to the dialog from each. A QDialog rejects itself on Escape by default, so
    // the dialog has to override that.
    for (QWidget* target : {static_cast<QWidget*>(dialog.Button1),
                            static_cast<QWidget*>(dialog.ComComboBox1->lineEdit())}) {
      pressKey(target, Qt::Key_Escape);
      EXPECT_TRUE(dialog.isVisible()) << "Escape closed the dialog";
    }
    dialog.ComComboBox1->setEditText("typed");
    // Return on the focused OK button must accept, and with it the name set just before, which the
    // comparison at the end confirms.
    pressKey(dialog.Button1, Qt::Key_Return);
    EXPECT_EQ(dialog.result(), TComSetupFrm::ResultOK);
  });
  Settings expected = kUnusual;
  expected.device = "typed";
  EXPECT_EQ(settingsOf(port), expected);
}

TEST(SetupDialog, EnterInThePortBoxAcceptsWithoutAddingAnEntry) {
  TKestrix port;
  int entries = -1;
  runDialog(port, [&](TComSetupFrm& dialog) {
    // Counted before anything is typed. An editable QComboBox by default adds its text as a new
    // entry when Return is pressed, so the count after Return would be one higher if that were
    // left on.
    entries = dialog.ComComboBox1->count();
    QLineEdit* edit = dialog.ComComboBox1->lineEdit();
    edit->clear();
    typeInto(edit, "/dev/ttyACM3");
    pressKey(edit, Qt::Key_Return);
    // Return has also to get past the line edit to the OK button; if it did not, runDialog would
    // report the dialog as left open.
    EXPECT_EQ(dialog.ComComboBox1->count(), entries);
  });
  EXPECT_EQ(port.Device(), "/dev/ttyACM3");
}

// The rows sit in the group's client area, clear of its frame line and title, before and after
// showing.
TEST(SetupDialogLayout, EveryRowLiesInsideTheGroupsClientArea) {
  TComSetupFrm dialog;
  const auto expectInside = [&] {
    const QRect client = dialog.GroupBox1->contentsRect();
    // Only direct children, because geometry() is relative to the parent: the line edit inside the
    // port box has coordinates of that box and cannot be compared with the group's client area.
    for (QWidget* child : dialog.GroupBox1->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      // A child that is a window of its own is placed in screen coordinates, so the comparison
      // would mean nothing for it.
      if (child->isWindow()) {
        continue;
      }
      EXPECT_TRUE(client.contains(child->geometry()))
          << child->objectName().toStdString() << " leaves the client area";
    }
  };
  expectInside();
  dialog.show();
  // Lets the events that showing causes, such as style and layout changes, take effect before the
  // second check.
  QCoreApplication::processEvents();
  expectInside();
  // A taller title moves the client area down, and the rows with it.
  dialog.GroupBox1->setFont(QFont(dialog.GroupBox1->font().family(), 16));
  // No events are processed after setFont, so the rows must have moved by the time it returns. The
  // offset (102, 11) is the port box's place within the client area, as in the table of the next
  // test.
  EXPECT_EQ(dialog.ComComboBox1->geometry().topLeft(),
            dialog.GroupBox1->contentsRect().topLeft() + QPoint(102, 11));
}

TEST(SetupDialogLayout, EveryControlIsWhereTheFormPutsIt) {
  TComSetupFrm dialog;
  EXPECT_EQ(dialog.objectName(), "ComSetupFrm");
  EXPECT_EQ(dialog.windowTitle(), "Setup");
  EXPECT_EQ(dialog.size(), QSize(261, 272));
  EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize()) << "the dialog must not be resizable";
  EXPECT_FALSE(dialog.windowFlags() &
               (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));

  struct Control {
    const char* name;
    const char* caption;
    // Relative to the group's client area for the controls inside it, and to the dialog for the
    // group box and the buttons. A width of 0 means that the width is not checked.
    QRect geometry;
  };
  // The combo boxes are 30 apart, from 11 to 161, while the labels follow their own, uneven steps.
  // The group ends at 8 + 216 = 224, which leaves 8 above the buttons at 232.
  const Control controls[] = {
      {"GroupBox1", " Settings ", {0, 8, 257, 216}}, {"Label1", "Port", {6, 15, 0, 17}},
      {"Label2", "Baud rate", {6, 48, 0, 17}},       {"Label3", "Data bits", {6, 79, 0, 17}},
      {"Label4", "Stop bits", {6, 111, 0, 17}},      {"Label5", "Parity", {6, 135, 0, 17}},
      {"Label6", "Flow control", {6, 167, 0, 17}},   {"ComComboBox1", "", {102, 11, 152, 24}},
      {"ComComboBox2", "", {102, 41, 152, 24}},      {"ComComboBox3", "", {102, 71, 152, 24}},
      {"ComComboBox4", "", {102, 101, 152, 24}},     {"ComComboBox5", "", {102, 131, 152, 24}},
      {"ComComboBox6", "", {102, 161, 152, 24}},     {"Button1", "OK", {88, 232, 75, 25}},
      {"Button2", "Cancel", {176, 232, 75, 25}},
  };
  for (const Control& c : controls) {
    SCOPED_TRACE(c.name);
    // findChild searches the whole tree by object name, so it finds the controls within the group
    // box as well; renaming an object breaks this lookup.
    auto* widget = dialog.findChild<QWidget*>(c.name);
    ASSERT_NE(widget, nullptr);
    // Stays empty for the combo boxes, which match none of the casts below, and so equals the ""
    // in their rows.
    QString caption;
    if (auto* box = qobject_cast<QGroupBox*>(widget)) {
      caption = box->title();
    } else if (auto* label = qobject_cast<QLabel*>(widget)) {
      caption = label->text();
    } else if (auto* button = qobject_cast<QPushButton*>(widget)) {
      caption = button->text();
    }
    EXPECT_EQ(caption, c.caption);
    QRect geometry = widget->geometry();
    // With the client area's corner at (x, y), a port box at (x + 102, y + 11) becomes (102, 11),
    // so the table holds for any frame width and title height.
    if (widget->parentWidget() == dialog.GroupBox1) {
      // The group's positions are meant in its client area.
      geometry.translate(-dialog.GroupBox1->contentsRect().topLeft());
    }
    if (c.geometry.width() == 0) {  // a label's width follows its text
      geometry.setWidth(0);
    }
    EXPECT_EQ(geometry, c.geometry);
  }
  // Labels and combo boxes sit in the group box and use its font.
  EXPECT_EQ(dialog.Label6->parentWidget(), dialog.GroupBox1);
  EXPECT_EQ(dialog.ComComboBox6->parentWidget(), dialog.GroupBox1);
  // The dialog's own font is 11 pixels; the group box, its contents and the buttons use 13 pixels
  // bold, checked on samples below.
  EXPECT_EQ(dialog.font().pixelSize(), 11);
  for (const QWidget* w :
       {static_cast<QWidget*>(dialog.GroupBox1), static_cast<QWidget*>(dialog.ComComboBox3),
        static_cast<QWidget*>(dialog.Label3), static_cast<QWidget*>(dialog.Button1),
        static_cast<QWidget*>(dialog.Button2)}) {
    EXPECT_EQ(w->font().pixelSize(), 13) << w->objectName().toStdString();
    EXPECT_TRUE(w->font().bold()) << w->objectName().toStdString();
  }
}

TEST(SetupDialogLayout, OnlyThePortBoxTakesTypedText) {
  TComSetupFrm dialog;
  for (const QComboBox* box : {dialog.ComComboBox1, dialog.ComComboBox2, dialog.ComComboBox3,
                               dialog.ComComboBox4, dialog.ComComboBox5, dialog.ComComboBox6}) {
    // A QComboBox that is not editable has no line edit, so the tests that type text can do so
    // only in the port box.
    EXPECT_EQ(box->isEditable(), box == dialog.ComComboBox1) << box->objectName().toStdString();
  }
}

TEST(SetupDialogLayout, ListEntriesAreSixteenHigh) {
  TComSetupFrm dialog;
  for (const QComboBox* box : {dialog.ComComboBox1, dialog.ComComboBox2, dialog.ComComboBox3,
                               dialog.ComComboBox4, dialog.ComComboBox5, dialog.ComComboBox6}) {
    SCOPED_TRACE(box->objectName().toStdString());
    // An empty list has no valid first index to ask the delegate about.
    if (box->count() > 0) {
      // The option is not filled in by any view, so the delegate has to come up with the height by
      // itself.
      QStyleOptionViewItem option;
      EXPECT_EQ(box->itemDelegate()->sizeHint(option, box->model()->index(0, 0)).height(), 16);
    }
  }
}

TEST(SetupDialogLayout, TabGoesThroughTheBoxesThenOkThenCancel) {
  TComSetupFrm dialog;
  const QWidget* expected[] = {dialog.ComComboBox1, dialog.ComComboBox2, dialog.ComComboBox3,
                               dialog.ComComboBox4, dialog.ComComboBox5, dialog.ComComboBox6,
                               dialog.Button1,      dialog.Button2,      dialog.ComComboBox1};
  // The focus chain also holds widgets that take no tab focus, such as the labels and the port
  // box's own line edit, which stands in for its box.
  const QWidget* w = dialog.ComComboBox1;
  // Starts at 1 because `w` already is the first entry. The list ends with the first box again,
  // which checks that tabbing on from Cancel wraps round.
  for (std::size_t i = 1; i < std::size(expected); ++i) {
    // Takes at least one step, so a box never matches itself, then skips what Tab would not stop
    // at. The focus chain is circular, so the search comes back to the boxes.
    do {
      w = w->nextInFocusChain();
    } while (!(w->focusPolicy() & Qt::TabFocus) || w->focusProxy() != nullptr ||
             w == dialog.ComComboBox1->lineEdit());
    EXPECT_EQ(w, expected[i]) << "step " << i << " reached " << w->objectName().toStdString();
  }
}

TEST(SetupDialogLayout, OkIsTheDefaultButton) {
  TComSetupFrm dialog;
  // The default button is the one that Return presses from elsewhere in the dialog, such as the
  // port box; autoDefault lets Return work on the button when it has the focus.
  EXPECT_TRUE(dialog.Button1->isDefault());
  EXPECT_TRUE(dialog.Button1->autoDefault());
  EXPECT_FALSE(dialog.Button2->isDefault());
}

TEST(SetupDialogLayout, OpensCentredOverTheActiveWindow) {
  QWidget main;
  main.setGeometry(300, 200, 640, 480);
  main.show();
  main.activateWindow();
  QApplication::processEvents();
  // Without an active window there is nothing for the dialog to be centred over, so the check
  // would say nothing.
  if (QApplication::activeWindow() != &main) {
    GTEST_SKIP() << "this platform does not activate windows";
  }
  TKestrix port;
  QPoint centre;
  runDialog(port, [&](TComSetupFrm& dialog) {
    // Taken while the dialog is open, and from the frame geometry, so that title bar and borders
    // count on both sides of the comparison.
    centre = dialog.frameGeometry().center();
    dialog.Button2->click();
  });
  // Allows one pixel of rounding on each axis: QRect::center() works in whole pixels, so a width
  // of 640 from x = 300 has its centre at 619 and not at 619.5.
  EXPECT_LE((centre - main.frameGeometry().center()).manhattanLength(), 2);
}

}  // namespace
}  // namespace quillet::test
