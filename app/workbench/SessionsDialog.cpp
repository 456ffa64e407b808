/*
 * Lets the user pick, copy or delete sessions. Open and a double click store the name in `chosen_`
 * and accept the dialog, and the caller reads it through `chosen`; saving and deleting work
 * through `sessions_` and leave the dialog open with the list refilled. The list's text is the
 * only record of what is selected, so `showNames` and `selected` must agree on the mark for the
 * session in use.
 */
#include "app/workbench/SessionsDialog.h"

#include <QHBoxLayout>
#include <QInputDialog>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/tool/MessageBox.h"
#include "app/workbench/Sessions.h"

namespace quillet {

namespace {

QPushButton* button(const char* name, const QString& text, QBoxLayout* row) {
  auto* made = new QPushButton(text);
  made->setObjectName(QString::fromLatin1(name));
  // Buttons in a QDialog are auto-default unless told otherwise, so Enter could press one of them.
  made->setAutoDefault(false);
  row->addWidget(made);
  return made;
}

// `nameProblem` refuses brackets, so no session's own name can end like this and `selected` can
// cut it off without doubt.
const QString kInUse = QStringLiteral(" (in use)");

}  // namespace

SessionsDialog::SessionsDialog(Sessions& sessions, QString current, QString currentFile,
                               QWidget* parent)
    : QDialog(parent),
      sessions_(sessions),
      current_(std::move(current)),
      currentFile_(std::move(currentFile)),
      list_(new QListWidget) {
  setObjectName(QStringLiteral("sessionsDialog"));
  setWindowTitle(QStringLiteral("Sessions"));
  list_->setObjectName(QStringLiteral("sessionlist"));
  auto* buttons = new QVBoxLayout;
  connect(button("sessionopen", QStringLiteral("Open"), buttons), &QPushButton::clicked, this,
          [this] {
            // With nothing selected, or the session in use, the click does nothing and `chosen_`
            // stays empty.
            if (!selected().isEmpty() && selected() != current_) {
              chosen_ = selected();
              accept();
            }
          });
  connect(button("sessionsaveas", QStringLiteral("Save Current As\u2026"), buttons),
          &QPushButton::clicked, this, &SessionsDialog::saveAs);
  connect(button("sessiondelete", QStringLiteral("Delete"), buttons), &QPushButton::clicked, this,
          &SessionsDialog::removeSelected);
  buttons->addStretch();
  connect(button("sessionclose", QStringLiteral("Close"), buttons), &QPushButton::clicked, this,
          &QDialog::reject);
  connect(list_, &QListWidget::itemDoubleClicked, this, [this] {
    if (selected() != current_) {
      chosen_ = selected();
      accept();
    }
  });
  // Installing the layout on the dialog makes it the parent of the list and buttons, which were
  // created without one and are deleted with it.
  auto* all = new QHBoxLayout(this);
  all->addWidget(list_, 1);
  all->addLayout(buttons);
  showNames();
}

void SessionsDialog::showNames() {
  list_->clear();
  for (const QString& name : sessions_.names()) {
    list_->addItem(name == current_ ? name + kInUse : name);
  }
  // Row 0 is "default", which `names` puts first, so something is selected after every refill.
  list_->setCurrentRow(0);
}

QString SessionsDialog::selected() const {
  const QListWidgetItem* item = list_->currentItem();
  if (item == nullptr) {
    return {};
  }
  QString name = item->text();
  if (name.endsWith(kInUse)) {
    name.chop(kInUse.size());
  }
  return name;
}

void SessionsDialog::saveAs() {
  QInputDialog ask(this);
  ask.setObjectName(QStringLiteral("sessionNameDialog"));
  ask.setWindowTitle(QStringLiteral("Save Session As"));
  ask.setLabelText(QStringLiteral("Name of the new session:"));
  if (ask.exec() != QDialog::Accepted) {
    return;
  }
  QString problem;
  // Copies `currentFile_` as it stands on disk. The dialog goes on with the same session in use;
  // the new one is only added to the list. Blanks are allowed in names, so those at the ends are
  // trimmed here.
  if (!sessions_.create(ask.textValue().trimmed(), currentFile_, &problem)) {
    showMessageBox(QMessageBox::Warning, problem, this);
  }
  showNames();
}

void SessionsDialog::removeSelected() {
  const QString name = selected();
  QString problem;
  // Checked here because `Sessions::remove` does not know the session in use. It does refuse
  // "default" and an empty name, which is what `selected` gives when no row is current.
  if (name == current_) {
    showMessageBox(QMessageBox::Warning,
                   QStringLiteral("The session in use cannot be deleted; open another first."),
                   this);
  } else if (!sessions_.remove(name, &problem)) {
    showMessageBox(QMessageBox::Warning, problem, this);
  }
  // Refilled after a failure too, so the list shows what the folder holds now.
  showNames();
}

}  // namespace quillet
