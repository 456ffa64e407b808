// The dialogs that edit one saved command or one answer rule whole. Each refuses to close with
// OK while what it holds cannot be sent, and says why.
#pragma once

#include <QDialog>

#include "app/workbench/SavedCommands.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QSpinBox;

#include <functional>

namespace quillet {

// Asks for a file to read (`save` false) or write, in a dialog named `name`, then runs `use` on
// it; a false from `use` shows its problem in a message box.
void withChosenFile(QWidget* parent, const QString& title, const char* name, bool save,
                    const std::function<bool(const QString& path, QString* problem)>& use);

class CommandDialog : public QDialog {
  Q_OBJECT

 public:
  CommandDialog(const SavedCommand& command, QWidget* parent);
  SavedCommand command() const;
  void accept() override;

 private:
  QLineEdit* name_;
  QComboBox* kind_;
  QComboBox* ending_;
  QSpinBox* repeat_;
  QLineEdit* content_;
  QLabel* problem_;
};

class AnswerDialog : public QDialog {
  Q_OBJECT

 public:
  AnswerDialog(const AnswerRule& rule, QWidget* parent);
  AnswerRule rule() const;
  void accept() override;

 private:
  QCheckBox* on_;
  QComboBox* match_;
  QLineEdit* pattern_;
  QSpinBox* delay_;
  QComboBox* answerKind_;
  QComboBox* ending_;
  QLineEdit* answer_;
  QLabel* problem_;
};

}  // namespace quillet
