/*
 * Keeps the saved commands and answer rules in `lists_` and shows them in two trees that are
 * refilled from it. Edits, dialogs, drags and imports change `lists_` first; the rows are then
 * written again with `filling_` set, so that their change signals are not taken for edits.
 * Commands run through `runner_`, which reads `lists_.commands` by index, so runs stop before
 * indexes shift. Rules reach `answerer_` as a whole through `answersChanged`. Lists and rows must
 * stay in the same order, since a row's position is used as the index into its list.
 */
#include "app/workbench/CommandsPanel.h"

#include <QAbstractItemModel>
#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "app/workbench/Answerer.h"
#include "app/workbench/CommandRunner.h"
#include "app/workbench/WorkbenchDialogs.h"

namespace quillet {

namespace {

// The columns of the two lists, and which of them are edited in place.
enum CommandColumn { kSendColumn, kNameColumn, kTypeColumn, kContentColumn, kRepeatColumn };
// The order here must match the headers in createAnswersTab and the texts in showAnswers, which
// are given by position.
enum AnswerColumn {
  kOnColumn,
  kMatchColumn,
  kPatternColumn,
  kAnswerColumn,
  kEndingColumn,
  kDelayColumn,
  kCountColumn
};
constexpr int kFunctionKeys = 12;

QPushButton* button(const char* name, const QString& text, QLayout* row) {
  auto* made = new QPushButton(text);
  made->setObjectName(QString::fromLatin1(name));
  row->addWidget(made);
  return made;
}

QTreeWidget* list(const char* name, const QStringList& headers) {
  auto* tree = new QTreeWidget;
  tree->setObjectName(QString::fromLatin1(name));
  tree->setHeaderLabels(headers);
  tree->setRootIsDecorated(false);
  tree->setSelectionMode(QAbstractItemView::SingleSelection);
  // Edits start from our double click, only in the columns that are edited in place.
  tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
  tree->setDragDropMode(QAbstractItemView::InternalMove);
  tree->setDefaultDropAction(Qt::MoveAction);
  return tree;
}

QTreeWidgetItem* item(const QStringList& texts, int index) {
  auto* made = new QTreeWidgetItem(texts);
  // The row carries the index it was filled from, and a drag takes it along; itemOrder reads it
  // back to learn where each row came from.
  made->setData(0, Qt::UserRole, index);
  // Dropped between items only, never into one.
  made->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable |
                 Qt::ItemIsDragEnabled);
  return made;
}

QString typeText(const SavedCommand& command) {
  if (command.kind != CommandKind::Text || command.ending == LineEnding::None) {
    return kindName(command.kind);
  }
  return kindName(command.kind) + u'+' + endingName(command.ending);
}

QString sendText(int index, bool running) {
  // The number is one above the index: 0 shows F1 and 11 shows F12, while 12 and above show no
  // key.
  const QString key = index < kFunctionKeys ? QStringLiteral("F%1 ").arg(index + 1) : QString();
  return key + (running ? QStringLiteral("\u25A0 running") : QStringLiteral("\u25B6"));
}

}  // namespace

CommandsPanel::CommandsPanel(std::function<bool(const std::string&)> send, QWidget* parent)
    : QWidget(parent) {
  const auto log = [this](const QString& text) { emit logLine(text); };
  // The runner gets the address of the list itself, so `lists_.commands` is changed in place and a
  // run sees the change at its next send. Both helpers are made before the tabs, because
  // createCommandsTab connects Stop All to `runner_`.
  runner_ = new CommandRunner(&lists_.commands, send, log, this);
  answerer_ = new Answerer(send, log, this);
  connect(runner_, &CommandRunner::runningChanged, this, &CommandsPanel::showRunning);
  connect(answerer_, &Answerer::countsChanged, this, &CommandsPanel::showCounts);
  connect(answerer_, &Answerer::ruleTurnedOff, this, [this](int rule) {
    // The answerer has turned the rule off by itself, so only the list and the tick are brought in
    // line here; going through answersChanged would set all the rules again and rebuild the rows.
    lists_.answers[static_cast<std::size_t>(rule)].on = false;
    const bool was = std::exchange(filling_, true);
    answerList_->topLevelItem(rule)->setCheckState(kOnColumn, Qt::Unchecked);
    filling_ = was;
    emit listsChanged();
  });
  tabs_ = new QTabWidget;
  tabs_->setObjectName(QStringLiteral("workbenchTabs"));
  tabs_->addTab(createCommandsTab(), QStringLiteral("Commands"));
  tabs_->addTab(createAnswersTab(), QStringLiteral("Answers"));
  auto* files = new QHBoxLayout;
  connect(button("workbenchimport", QStringLiteral("Import\u2026"), files), &QPushButton::clicked,
          this, [this] { fileClicked(true); });
  connect(button("workbenchexport", QStringLiteral("Export\u2026"), files), &QPushButton::clicked,
          this, [this] { fileClicked(false); });
  files->addStretch();
  auto* all = new QVBoxLayout(this);
  all->addWidget(tabs_);
  all->addLayout(files);
}

CommandsPanel::~CommandsPanel() = default;

QSize CommandsPanel::sizeHint() const {
  return {520, QWidget::sizeHint().height()};
}

QWidget* CommandsPanel::createCommandsTab() {
  auto* tab = new QWidget;
  tab->setObjectName(QStringLiteral("commandsTab"));
  commandList_ =
      list("commandlist", {QStringLiteral("Send"), QStringLiteral("Name"), QStringLiteral("Type"),
                           QStringLiteral("Content"), QStringLiteral("Repeat ms")});
  connect(commandList_, &QTreeWidget::itemClicked, this,
          [this](QTreeWidgetItem* clicked, int column) {
            if (column == kSendColumn) {
              activate(commandList_->indexOfTopLevelItem(clicked));
            }
          });
  // Type has no editor in place, so a double click there opens the dialog. Send is left out
  // because itemClicked already handles it.
  connect(commandList_, &QTreeWidget::itemDoubleClicked, this,
          [this](QTreeWidgetItem* clicked, int column) {
            if (column == kNameColumn || column == kContentColumn || column == kRepeatColumn) {
              commandList_->editItem(clicked, column);
            } else if (column != kSendColumn) {
              editCommand(commandList_->indexOfTopLevelItem(clicked));
            }
          });
  connect(commandList_, &QTreeWidget::itemChanged, this, &CommandsPanel::commandEdited);
  auto* buttons = new QHBoxLayout;
  connect(button("commandadd", QStringLiteral("Add\u2026"), buttons), &QPushButton::clicked, this,
          [this] { editCommand(-1); });
  // With no current row the index is -1, and the dialog opens for a new command, as it does for
  // Add.
  connect(button("commandedit", QStringLiteral("Edit\u2026"), buttons), &QPushButton::clicked, this,
          [this] { editCommand(commandList_->indexOfTopLevelItem(commandList_->currentItem())); });
  connect(button("commandremove", QStringLiteral("Remove"), buttons), &QPushButton::clicked, this,
          [this] { removeSelected(commandList_); });
  connect(button("commandstop", QStringLiteral("Stop All"), buttons), &QPushButton::clicked,
          runner_, &CommandRunner::stopAll);
  auto* layout = new QVBoxLayout(tab);
  layout->addWidget(commandList_);
  layout->addLayout(buttons);
  followMoves(commandList_);
  return tab;
}

QWidget* CommandsPanel::createAnswersTab() {
  auto* tab = new QWidget;
  tab->setObjectName(QStringLiteral("answersTab"));
  answerList_ =
      list("answerlist", {QStringLiteral("On"), QStringLiteral("When"), QStringLiteral("Matches"),
                          QStringLiteral("Answer"), QStringLiteral("Ending"),
                          QStringLiteral("After ms"), QStringLiteral("Count")});
  connect(answerList_, &QTreeWidget::itemDoubleClicked, this,
          [this](QTreeWidgetItem* clicked, int column) {
            if (column == kPatternColumn || column == kAnswerColumn || column == kDelayColumn) {
              answerList_->editItem(clicked, column);
            } else if (column != kOnColumn) {
              editAnswer(answerList_->indexOfTopLevelItem(clicked));
            }
          });
  connect(answerList_, &QTreeWidget::itemChanged, this, &CommandsPanel::answerEdited);
  auto* buttons = new QHBoxLayout;
  connect(button("answeradd", QStringLiteral("Add\u2026"), buttons), &QPushButton::clicked, this,
          [this] { editAnswer(-1); });
  connect(button("answeredit", QStringLiteral("Edit\u2026"), buttons), &QPushButton::clicked, this,
          [this] { editAnswer(answerList_->indexOfTopLevelItem(answerList_->currentItem())); });
  connect(button("answerremove", QStringLiteral("Remove"), buttons), &QPushButton::clicked, this,
          [this] { removeSelected(answerList_); });
  buttons->addStretch();
  auto* layout = new QVBoxLayout(tab);
  layout->addWidget(answerList_);
  layout->addLayout(buttons);
  followMoves(answerList_);
  return tab;
}

void CommandsPanel::followMoves(QTreeWidget* list) {
  // A drag moves a row by taking it out and putting it in again; once the list has settled,
  // its new order is the lists'.
  connect(list->model(), &QAbstractItemModel::rowsInserted, this, [this, list] {
    // Filling the list inserts rows as well; only inserts from a drag are followed.
    if (!filling_) {
      QTimer::singleShot(0, this, [this, list] { reordered(list); });
    }
  });
}

void CommandsPanel::setLists(const WorkbenchLists& lists) {
  // Runs are held by index and would go on with whatever the new list has there.
  runner_->stopAll();
  lists_ = lists;
  showCommands();
  answersChanged();
}

void CommandsPanel::showCommands() {
  // The former value is put back at the end rather than false, so a fill inside another fill does
  // not lift the outer guard early.
  const bool was = std::exchange(filling_, true);
  commandList_->clear();
  for (std::size_t i = 0; i < lists_.commands.size(); ++i) {
    const SavedCommand& c = lists_.commands[i];
    const int index = static_cast<int>(i);
    commandList_->addTopLevelItem(item({sendText(index, runner_->running(index)), c.name,
                                        typeText(c), c.content, QString::number(c.repeatMs)},
                                       index));
  }
  filling_ = was;
}

void CommandsPanel::showAnswers() {
  const bool was = std::exchange(filling_, true);
  answerList_->clear();
  for (std::size_t i = 0; i < lists_.answers.size(); ++i) {
    const AnswerRule& r = lists_.answers[i];
    QTreeWidgetItem* row =
        item({QString(), matchName(r.match), r.pattern, r.answer,
              r.answerKind == CommandKind::Hex ? QStringLiteral("(hex)") : endingName(r.ending),
              QString::number(r.delayMs), QStringLiteral("0")},
             static_cast<int>(i));
    // Rows of the answer list alone have a check box, and its ticks arrive in answerEdited through
    // itemChanged.
    row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
    row->setCheckState(kOnColumn, r.on ? Qt::Checked : Qt::Unchecked);
    answerList_->addTopLevelItem(row);
  }
  filling_ = was;
}

void CommandsPanel::showRunning() {
  const bool was = std::exchange(filling_, true);
  // Only the first column is written, so the rows, the selection and the scroll position stay as
  // they are when a run starts or ends.
  for (int i = 0; i < commandList_->topLevelItemCount(); ++i) {
    commandList_->topLevelItem(i)->setText(kSendColumn, sendText(i, runner_->running(i)));
  }
  filling_ = was;
}

void CommandsPanel::showCounts() {
  const bool was = std::exchange(filling_, true);
  const auto& counts = answerer_->counts();
  // Stops at the shorter of the two, so a list and counts of different lengths are not read past
  // their ends.
  for (int i = 0; i < answerList_->topLevelItemCount() && i < int(counts.size()); ++i) {
    answerList_->topLevelItem(i)->setText(kCountColumn, QString::number(counts[std::size_t(i)]));
  }
  filling_ = was;
}

void CommandsPanel::activate(int index) {
  // The runner ignores an index outside the list, so an F key without a command does nothing.
  runner_->activate(index);
}

void CommandsPanel::received(const std::string& bytes) {
  answerer_->take(bytes);
}

void CommandsPanel::portClosed() {
  runner_->stopAll();
  answerer_->reset();
}

// Takes over one cell typed in place. The change is made on a copy and checked whole, and reaches
// `lists_` only when there is no problem.
void CommandsPanel::commandEdited(QTreeWidgetItem* edited, int column) {
  if (filling_) {
    return;
  }
  const auto index = static_cast<std::size_t>(commandList_->indexOfTopLevelItem(edited));
  SavedCommand command = lists_.commands[index];
  const QString text = edited->text(column);
  bool number = true;
  if (column == kNameColumn) {
    command.name = text.trimmed();
  } else if (column == kContentColumn) {
    command.content = text;
  } else if (column == kRepeatColumn) {
    // toInt clears `number` for text such as "abc", and the edit is then refused before
    // commandProblem is asked.
    command.repeatMs = text.toInt(&number);
  }
  const QString problem =
      number ? commandProblem(command) : QStringLiteral("Repeat is a number of ms.");
  if (!problem.isEmpty()) {
    emit logLine(QStringLiteral("Command not changed: ") + problem);
  } else {
    // Stopped because a repeat keeps the interval it began with. Other runs may go on, as no index
    // moves.
    runner_->stop(static_cast<int>(index));
    lists_.commands[index] = command;
    emit listsChanged();
  }
  // Shown again as it now stands; from the event loop, as the editor that sent this is done.
  QTimer::singleShot(0, this, &CommandsPanel::showCommands);
}

void CommandsPanel::answerEdited(QTreeWidgetItem* edited, int column) {
  if (filling_) {
    return;
  }
  const auto index = static_cast<std::size_t>(answerList_->indexOfTopLevelItem(edited));
  AnswerRule rule = lists_.answers[index];
  const QString text = edited->text(column);
  bool number = true;
  if (column == kOnColumn) {
    rule.on = edited->checkState(kOnColumn) == Qt::Checked;
  } else if (column == kPatternColumn) {
    rule.pattern = text;
  } else if (column == kAnswerColumn) {
    rule.answer = text;
  } else if (column == kDelayColumn) {
    rule.delayMs = text.toInt(&number);
  }
  // The delay is tested here in two ways: "abc" is no number, and "-5" is one but below zero. A
  // delay of 0 passes on to answerProblem.
  const QString problem = number && rule.delayMs >= 0 ? answerProblem(rule)
                                                      : QStringLiteral("After is a number of ms.");
  if (!problem.isEmpty()) {
    emit logLine(QStringLiteral("Answer not changed: ") + problem);
  } else {
    lists_.answers[index] = rule;
  }
  // Run after a refused edit too: showAnswers then puts the stored text back in the row. It waits
  // for the event loop because clearing the list here would delete the item still in use.
  QTimer::singleShot(0, this, &CommandsPanel::answersChanged);
}

// The common end of changes to the rules: the answerer gets the full list, the rows are rebuilt,
// and listsChanged is emitted. Callers that changed only answers therefore need not emit it
// themselves.
void CommandsPanel::answersChanged() {
  answerer_->setRules(lists_.answers);
  showAnswers();
  emit listsChanged();
}

void CommandsPanel::editCommand(int index) {
  // An index outside the list means a new command, which starts from a default SavedCommand and is
  // added at the end.
  const bool adding = index < 0 || index >= static_cast<int>(lists_.commands.size());
  CommandDialog dialog(adding ? SavedCommand{} : lists_.commands[std::size_t(index)], this);
  if (dialog.exec() != QDialog::Accepted) {
    return;
  }
  // Only after the dialog is accepted, so cancelling leaves the runs going. All stop, since a
  // sequence may name the command changed here.
  runner_->stopAll();
  if (adding) {
    lists_.commands.push_back(dialog.command());
  } else {
    lists_.commands[std::size_t(index)] = dialog.command();
  }
  showCommands();
  emit listsChanged();
}

void CommandsPanel::editAnswer(int index) {
  const bool adding = index < 0 || index >= static_cast<int>(lists_.answers.size());
  AnswerDialog dialog(adding ? AnswerRule{} : lists_.answers[std::size_t(index)], this);
  if (dialog.exec() != QDialog::Accepted) {
    return;
  }
  if (adding) {
    lists_.answers.push_back(dialog.rule());
  } else {
    lists_.answers[std::size_t(index)] = dialog.rule();
  }
  answersChanged();
}

void CommandsPanel::removeSelected(QTreeWidget* from) {
  const int index = from->indexOfTopLevelItem(from->currentItem());
  if (index < 0) {
    return;
  }
  if (from == commandList_) {
    // Indexes above the removed one move down. With 2 running and 0 removed, the run would go on
    // with the former command 3.
    runner_->stopAll();
    lists_.commands.erase(lists_.commands.begin() + index);
    showCommands();
    emit listsChanged();
  } else {
    lists_.answers.erase(lists_.answers.begin() + index);
    answersChanged();
  }
}

std::vector<int> CommandsPanel::itemOrder(const QTreeWidget* from) {
  std::vector<int> order;
  for (int i = 0; i < from->topLevelItemCount(); ++i) {
    // Dragging the third of three rows to the top gives 2, 0, 1.
    order.push_back(from->topLevelItem(i)->data(0, Qt::UserRole).toInt());
  }
  return order;
}

// Builds a copy in the new order: A, B, C with 2, 0, 1 becomes C, A, B. The caller's list stays as
// it is until the result is assigned to it.
template <typename T>
static std::vector<T> inOrder(const std::vector<T>& items, const std::vector<int>& order) {
  std::vector<T> sorted;
  for (const int index : order) {
    if (index >= 0 && index < static_cast<int>(items.size())) {
      sorted.push_back(items[std::size_t(index)]);
    }
  }
  // A drop that lost or doubled an item changes nothing.
  return sorted.size() == items.size() ? sorted : items;
}

void CommandsPanel::reordered(QTreeWidget* from) {
  const std::vector<int> order = itemOrder(from);
  if (from == commandList_) {
    runner_->stopAll();
    lists_.commands = inOrder(lists_.commands, order);
    // Rebuilding the rows also renumbers the index stored in them, which the next drag relies on.
    showCommands();
    emit listsChanged();
  } else {
    lists_.answers = inOrder(lists_.answers, order);
    answersChanged();
  }
}

bool CommandsPanel::importFile(const QString& path, QString* problem) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    *problem = QStringLiteral("Could not read %1: %2").arg(path, file.errorString());
    return false;
  }
  // The whole file is read and parsed before anything changes, so a failed import leaves the lists
  // and runs as they were.
  const WorkbenchRead read = readWorkbench(QString::fromUtf8(file.readAll()));
  if (!read.lists) {
    *problem = QStringLiteral("%1 was not imported. %2").arg(path, read.problem);
    return false;
  }
  setLists(*read.lists);
  emit listsChanged();
  return true;
}

bool CommandsPanel::exportFile(const QString& path, QString* problem) const {
  QFile file(path);
  // Encoded first, so the length compared with what write returns is in bytes, not characters.
  const QByteArray text = writeWorkbench(lists_).toUtf8();
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size()) {
    *problem = QStringLiteral("Could not write %1: %2").arg(path, file.errorString());
    return false;
  }
  return true;
}

void CommandsPanel::fileClicked(bool import) {
  withChosenFile(this,
                 import ? QStringLiteral("Import Commands and Answers")
                        : QStringLiteral("Export Commands and Answers"),
                 import ? "workbenchImportDialog" : "workbenchExportDialog", !import,
                 [this, import](const QString& path, QString* problem) {
                   // Both take a path and report failure as false with `problem` set, so one
                   // callback serves both buttons.
                   return import ? importFile(path, problem) : exportFile(path, problem);
                 });
}

}  // namespace quillet
