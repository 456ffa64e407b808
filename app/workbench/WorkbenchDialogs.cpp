#include "app/workbench/WorkbenchDialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>

#include "app/tool/MessageBox.h"
#include "app/workbench/Answerer.h"

namespace quillet {

namespace {

template <typename Widget>
Widget* named(Widget* widget, const char* name) {
  widget->setObjectName(QString::fromLatin1(name));
  return widget;
}

QComboBox* choices(const char* name, const QStringList& items, int chosen) {
  auto* box = named(new QComboBox, name);
  box->addItems(items);
  box->setCurrentIndex(chosen);
  return box;
}

QSpinBox* milliseconds(const char* name, int value) {
  auto* box = named(new QSpinBox, name);
  box->setRange(0, kLongestWaitMs);
  box->setSuffix(QStringLiteral(" ms"));
  box->setValue(value);
  return box;
}

const QStringList kEndings{QStringLiteral("none"), QStringLiteral("CR"), QStringLiteral("LF"),
                           QStringLiteral("CR LF")};

// OK and Cancel, and a line for what is wrong, below `form`.
QLabel* finish(QDialog* dialog, QFormLayout* form) {
  auto* problem = named(new QLabel, "dialogproblem");
  problem->setWordWrap(true);
  form->addRow(problem);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  form->addRow(buttons);
  return problem;
}

}  // namespace

void withChosenFile(QWidget* parent, const QString& title, const char* name, bool save,
                    const std::function<bool(const QString& path, QString* problem)>& use) {
  QFileDialog dialog(parent, title);
  dialog.setObjectName(QString::fromLatin1(name));
  dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
    return;
  }
  QString problem;
  if (!use(dialog.selectedFiles().front(), &problem)) {
    showMessageBox(QMessageBox::Warning, problem, parent);
  }
}

CommandDialog::CommandDialog(const SavedCommand& command, QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("commandDialog"));
  setWindowTitle(QStringLiteral("Saved Command"));
  name_ = named(new QLineEdit(command.name), "commandname");
  kind_ = choices("commandkind",
                  {QStringLiteral("Text"), QStringLiteral("Hex bytes"), QStringLiteral("Sequence")},
                  static_cast<int>(command.kind));
  ending_ = choices("commandending", kEndings, static_cast<int>(command.ending));
  repeat_ = milliseconds("commandrepeat", command.repeatMs);
  repeat_->setSpecialValueText(QStringLiteral("once"));
  content_ = named(new QLineEdit(command.content), "commandcontent");
  content_->setPlaceholderText(
      QStringLiteral("text, hex bytes (41 54 0D) or: name; wait 500; name"));
  auto* form = new QFormLayout(this);
  form->addRow(QStringLiteral("Name:"), name_);
  form->addRow(QStringLiteral("Type:"), kind_);
  form->addRow(QStringLiteral("Send:"), content_);
  form->addRow(QStringLiteral("Line ending (text):"), ending_);
  form->addRow(QStringLiteral("Repeat every:"), repeat_);
  problem_ = finish(this, form);
  resize(420, sizeHint().height());
}

SavedCommand CommandDialog::command() const {
  return {name_->text().trimmed(), static_cast<CommandKind>(kind_->currentIndex()),
          static_cast<LineEnding>(ending_->currentIndex()), repeat_->value(), content_->text()};
}

void CommandDialog::accept() {
  const QString problem = commandProblem(command());
  problem_->setText(problem);
  if (problem.isEmpty()) {
    QDialog::accept();
  }
}

AnswerDialog::AnswerDialog(const AnswerRule& rule, QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("answerDialog"));
  setWindowTitle(QStringLiteral("Automatic Answer"));
  on_ = named(new QCheckBox(QStringLiteral("On")), "answeron");
  on_->setChecked(rule.on);
  match_ = choices("answermatch",
                   {QStringLiteral("Text in the line"), QStringLiteral("Regular expression"),
                    QStringLiteral("Hex bytes")},
                   static_cast<int>(rule.match));
  pattern_ = named(new QLineEdit(rule.pattern), "answerpattern");
  delay_ = milliseconds("answerdelay", rule.delayMs);
  answerKind_ = choices("answerkind", {QStringLiteral("Text"), QStringLiteral("Hex bytes")},
                        rule.answerKind == CommandKind::Hex ? 1 : 0);
  ending_ = choices("answerending", kEndings, static_cast<int>(rule.ending));
  answer_ = named(new QLineEdit(rule.answer), "answertext");
  auto* form = new QFormLayout(this);
  form->addRow(on_);
  form->addRow(QStringLiteral("When a line matches:"), match_);
  form->addRow(QStringLiteral("This:"), pattern_);
  form->addRow(QStringLiteral("Send:"), answerKind_);
  form->addRow(QStringLiteral("This answer:"), answer_);
  form->addRow(QStringLiteral("Line ending (text):"), ending_);
  form->addRow(QStringLiteral("After:"), delay_);
  problem_ = finish(this, form);
  resize(420, sizeHint().height());
}

AnswerRule AnswerDialog::rule() const {
  return {on_->isChecked(),
          static_cast<MatchKind>(match_->currentIndex()),
          pattern_->text(),
          delay_->value(),
          answerKind_->currentIndex() == 1 ? CommandKind::Hex : CommandKind::Text,
          static_cast<LineEnding>(ending_->currentIndex()),
          answer_->text()};
}

void AnswerDialog::accept() {
  const QString problem = answerProblem(rule());
  problem_->setText(problem);
  if (problem.isEmpty()) {
    QDialog::accept();
  }
}

}  // namespace quillet
