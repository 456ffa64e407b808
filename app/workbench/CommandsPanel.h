// The commands panel, in two tabs. Commands: saved commands, each sent by a click on its first
// column or, for the first twelve, by F1-F12; one that repeats, or a sequence, runs until it
// is clicked again, Stop All, or Close port, and the first column says which run. Answers: the
// rules that answer received lines by themselves, each ticked on or off, with their counts.
//
// Both lists are edited in place (name, what is sent, repeat; pattern, answer, delay) or whole
// in a dialog (Add..., Edit... or a double click on a column that is not edited in place),
// reordered by drag, and exported and imported together as a workbench file (see
// WorkbenchFile.h). An edit that cannot be sent is undone, with the reason in the status log.
#pragma once

#include <QWidget>

#include <functional>
#include <string>

#include "app/workbench/WorkbenchFile.h"

class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;

namespace quillet {

class Answerer;
class CommandRunner;

class CommandsPanel : public QWidget {
  Q_OBJECT

 public:
  // `send` passes bytes to the port, false when none is open.
  explicit CommandsPanel(std::function<bool(const std::string&)> send, QWidget* parent = nullptr);
  ~CommandsPanel() override;

  // Wide enough for the lists' columns beside the window's client area.
  QSize sizeHint() const override;

  const WorkbenchLists& lists() const { return lists_; }
  // Replaces both lists; what ran stops.
  void setLists(const WorkbenchLists& lists);
  // A click on command `index` (or its F key).
  void activate(int index);
  // What a data call brought, for the answers.
  void received(const std::string& bytes);
  // Stops every run and drops the answers still waiting.
  void portClosed();
  bool importFile(const QString& path, QString* problem);
  bool exportFile(const QString& path, QString* problem) const;

  CommandRunner* runner() const { return runner_; }
  Answerer* answerer() const { return answerer_; }
  QTreeWidget* commandList() const { return commandList_; }
  QTreeWidget* answerList() const { return answerList_; }

 signals:
  // The lists changed (to be remembered).
  void listsChanged();
  void logLine(const QString& text);

 private:
  QWidget* createCommandsTab();
  QWidget* createAnswersTab();
  void showCommands();
  void showAnswers();
  void showRunning();
  void showCounts();
  void commandEdited(QTreeWidgetItem* item, int column);
  void answerEdited(QTreeWidgetItem* item, int column);
  void editCommand(int index);
  void editAnswer(int index);
  void removeSelected(QTreeWidget* list);
  // The order of the list's items after a drag, as indexes into the list shown before.
  static std::vector<int> itemOrder(const QTreeWidget* list);
  void followMoves(QTreeWidget* list);
  void reordered(QTreeWidget* list);
  void answersChanged();
  void fileClicked(bool import);

  WorkbenchLists lists_;
  CommandRunner* runner_ = nullptr;
  Answerer* answerer_ = nullptr;
  QTabWidget* tabs_ = nullptr;
  QTreeWidget* commandList_ = nullptr;
  QTreeWidget* answerList_ = nullptr;
  // The lists are being filled from `lists_`: their item changes are no edits.
  bool filling_ = false;
};

}  // namespace quillet
