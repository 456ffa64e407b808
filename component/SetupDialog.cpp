/*
 * Shows a component's port and line settings in a modal dialog and writes them back if the user
 * confirms. The constructor creates the controls and then fills their lists; ShowSettings must
 * follow to show the current values. EditComPort runs that sequence and reads the boxes only after
 * OK. Line settings travel as display texts in both directions, while the port name also keeps its
 * raw bytes beside the text.
 */
#include "component/SetupDialog.h"

#include <QApplication>
#include <QComboBox>
#include <QFont>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QStyledItemDelegate>

#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

#include "component/PortChoices.h"

namespace {

// Invalid UTF-8 is lost here: a byte such as 0xFF becomes U+FFFD, which toBytes would turn into EF
// BF BD. Port names therefore keep their bytes apart from the text.
QString fromBytes(const std::string& bytes) {
  return QString::fromStdString(bytes);
}

std::string toBytes(const QString& text) {
  return text.toStdString();
}

// Where MS Sans Serif is missing, the style hint lets Qt pick another sans-serif face.
QFont dialogFont(int pixelHeight, bool bold) {
  QFont font(QStringLiteral("MS Sans Serif"));
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(pixelHeight);
  font.setBold(bold);
  return font;
}

// Every entry of the drop-down lists is 16 pixels high.
class FixedHeightDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    size.setHeight(16);
    return size;
  }
};

// A group box whose children are placed in its client area, inside the frame and below the
// title, as the layout's positions mean. The style's side margins leave too little room for the
// layout's boxes, so the sides keep only the frame line's width. Font and style changes move
// the client area; the children move with it.
class ClientAreaGroupBox : public QGroupBox {
 public:
  using QGroupBox::QGroupBox;

  // The sides are narrowed first, because contentsRect depends on the margins. The untranslated
  // rectangle is stored so that changeEvent can work out the position again.
  void place(QWidget* child, const QRect& inClientArea) {
    narrowSides();
    placed_.emplace_back(child, inClientArea);
    child->setGeometry(inClientArea.translated(contentsRect().topLeft()));
  }

 protected:
  void changeEvent(QEvent* event) override {
    // The base class recalculates the frame margins for the new font or style, so it must run
    // before the sides are narrowed and the children moved.
    QGroupBox::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
      narrowSides();
      for (const auto& [child, inClientArea] : placed_) {
        child->setGeometry(inClientArea.translated(contentsRect().topLeft()));
      }
    }
  }

 private:
  static constexpr int kSide = 1;

  void narrowSides() {
    const QMargins margins = contentsMargins();
    setContentsMargins(kSide, margins.top(), kSide, margins.bottom());
  }

  std::vector<std::pair<QWidget*, QRect>> placed_;
};

}  // namespace

void StringArrayToList(QStringList& AList, std::span<const char* const> AStrings) {
  for (const char* s : AStrings) {
    AList.append(QString::fromUtf8(s));
  }
}

TComSetupFrm::TComSetupFrm(QWidget* parent) : QDialog(parent) {
  BuildLayout();
  FormCreate();
}

void TComSetupFrm::BuildLayout() {
  setObjectName(QStringLiteral("ComSetupFrm"));
  setWindowTitle(QStringLiteral("Setup"));
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  setFixedSize(261, 272);
  setFont(dialogFont(11, false));

  auto* group = new ClientAreaGroupBox(QStringLiteral(" Settings "), this);
  GroupBox1 = group;
  GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
  GroupBox1->setGeometry(0, 8, 257, 216);
  GroupBox1->setFont(dialogFont(13, true));

  // The label and combo fields are references to the dialog's own pointers, so an assignment
  // through a row in the loop sets the member itself, such as Label1.
  struct Row {
    QLabel*& label;
    const char* labelName;
    const char* caption;
    int labelTop;
    QComboBox*& combo;
    const char* comboName;
    int comboTop;
  };
  const Row rows[] = {
      {Label1, "Label1", "Port", 15, ComComboBox1, "ComComboBox1", 11},
      {Label2, "Label2", "Baud rate", 48, ComComboBox2, "ComComboBox2", 41},
      {Label3, "Label3", "Data bits", 79, ComComboBox3, "ComComboBox3", 71},
      {Label4, "Label4", "Stop bits", 111, ComComboBox4, "ComComboBox4", 101},
      {Label5, "Label5", "Parity", 135, ComComboBox5, "ComComboBox5", 131},
      {Label6, "Label6", "Flow control", 167, ComComboBox6, "ComComboBox6", 161},
  };
  for (const Row& row : rows) {
    row.label = new QLabel(QString::fromUtf8(row.caption), GroupBox1);
    row.label->setObjectName(QString::fromUtf8(row.labelName));
    group->place(row.label, QRect(6, row.labelTop, 94, 17));
    row.combo = new QComboBox(GroupBox1);
    row.combo->setObjectName(QString::fromUtf8(row.comboName));
    group->place(row.combo, QRect(102, row.comboTop, 152, 24));
    // For the port box this lasts only until FormCreate, where PortChoices installs its own
    // delegate.
    row.combo->setItemDelegate(new FixedHeightDelegate(row.combo));
  }
  // Only the port box takes typed text; a typed name must not join the list of found ports.
  ComComboBox1->setEditable(true);
  ComComboBox1->setInsertPolicy(QComboBox::NoInsert);

  Button1 = new QPushButton(QStringLiteral("OK"), this);
  Button1->setObjectName(QStringLiteral("Button1"));
  Button1->setGeometry(88, 232, 75, 25);
  Button1->setFont(dialogFont(13, true));
  Button1->setDefault(true);
  Button1->setAutoDefault(true);
  connect(Button1, &QPushButton::clicked, this, [this] { done(ResultOK); });

  Button2 = new QPushButton(QStringLiteral("Cancel"), this);
  Button2->setObjectName(QStringLiteral("Button2"));
  Button2->setGeometry(176, 232, 75, 25);
  Button2->setFont(dialogFont(13, true));
  connect(Button2, &QPushButton::clicked, this, [this] { done(ResultCancel); });

  QWidget* const order[] = {ComComboBox1, ComComboBox2, ComComboBox3, ComComboBox4,
                            ComComboBox5, ComComboBox6, Button1,      Button2};
  // Each call links one neighbouring pair, so eight controls take seven calls and the chain runs
  // from the port box to Cancel.
  for (std::size_t i = 1; i < std::size(order); ++i) {
    setTabOrder(order[i - 1], order[i]);
  }
  Button1->setFocus();
}

// Needs the combo boxes from BuildLayout. The texts come from the same tables that the conversions
// to text read, which lets ShowSettings find an entry by its text.
void TComSetupFrm::FormCreate() {
  // The ports of GetSerialPortNames, each with what it is beside it, kept current while shown.
  new quillet::PortChoices(ComComboBox1);
  const std::pair<QComboBox*, std::span<const char* const>> lists[] = {
      {ComComboBox2, BaudRateStrings},
      {ComComboBox3, DataBitsStrings},
      {ComComboBox4, StopBitsStrings},
      {ComComboBox5, ParityBitsStrings},
      {ComComboBox6, FlowControlStrings}};
  for (const auto& [combo, strings] : lists) {
    QStringList entries;
    StringArrayToList(entries, strings);
    combo->addItems(entries);
  }
}

void TComSetupFrm::ShowSettings(const TKestrix& ComPort) {
  FShownDevice = ComPort.Device();
  FShownText = fromBytes(FShownDevice);
  // The search goes by bytes, not by text; without a match it gives -1, which deselects. The edit
  // text is set afterwards because changing the index also changes that text.
  ComComboBox1->setCurrentIndex(ComComboBox1->findData(QByteArray::fromStdString(FShownDevice)));
  ComComboBox1->setEditText(FShownText);

  const std::pair<QComboBox*, std::string> settings[] = {
      {ComComboBox2, BaudRateToStr(ComPort.BaudRate())},
      {ComComboBox3, DataBitsToStr(ComPort.DataBits())},
      {ComComboBox4, StopBitsToStr(ComPort.StopBits())},
      {ComComboBox5, ParityToStr(ComPort.Parity())},
      {ComComboBox6, FlowControlToStr(ComPort.FlowControl())}};
  for (const auto& [combo, text] : settings) {
    // These boxes are not editable, so the call selects the entry with this text and leaves the
    // selection alone when there is none.
    combo->setCurrentText(fromBytes(text));
  }
}

std::string TComSetupFrm::PortName() const {
  const QString text = ComComboBox1->currentText();
  // Untouched text gives back the bytes stored by ShowSettings. Otherwise an entry with exactly
  // this text supplies its bytes, and only a name found in neither place is encoded afresh.
  if (text == FShownText) {
    return FShownDevice;
  }
  const int entry = ComComboBox1->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
  if (entry >= 0) {
    return ComComboBox1->itemData(entry).toByteArray().toStdString();
  }
  return toBytes(text);
}

// QDialog's own version would end with 0, which is neither of the two results declared for this
// dialog.
void TComSetupFrm::reject() {
  done(ResultCancel);
}

void TComSetupFrm::keyPressEvent(QKeyEvent* event) {
  // Escape is no shortcut for Cancel here: a stray key must not throw away the choice.
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    // Returning here keeps the key from QDialog, which would call reject; Escape with a modifier
    // still goes on to it.
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

void TComSetupFrm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // The dialog has no owner, so it centres itself over the window the user is working in.
  QWidget* anchor = QApplication::activeWindow();
  if (anchor == nullptr || anchor == this) {
    anchor = parentWidget();
  }
  // A spontaneous show comes from the window system, as when a minimised window is restored; the
  // dialog then stays where the user left it.
  if (anchor != nullptr && !event->spontaneous()) {
    adjustPosition(anchor);
  }
}

void EditComPort(TKestrix* ComPort) {
  TComSetupFrm dialog;
  dialog.ShowSettings(*ComPort);
  if (dialog.exec() != TComSetupFrm::ResultOK) {
    return;
  }
  // Reached only after OK, so cancelling leaves an open port open.
  ComPort->Close();
  ComPort->SetDevice(dialog.PortName());
  // The list offers only texts from the table, so a selected entry converts back exactly; an empty
  // selection would give the fallback.
  ComPort->SetBaudRate(StrToBaudRate(toBytes(dialog.ComComboBox2->currentText())));
  ComPort->SetDataBits(StrToDataBits(toBytes(dialog.ComComboBox3->currentText())));
  ComPort->SetStopBits(StrToStopBits(toBytes(dialog.ComComboBox4->currentText())));
  ComPort->SetParity(StrToParity(toBytes(dialog.ComComboBox5->currentText())));
  ComPort->SetFlowControl(StrToFlowControl(toBytes(dialog.ComComboBox6->currentText())));
}
