// Port > Sessions: the sessions there are, the one in use marked; Open starts the window again
// in the one chosen, Save Current As... keeps what the session in use holds under a new name,
// Delete removes one that is not in use (never "default").
#pragma once

#include <QDialog>
#include <QString>

class QListWidget;

namespace quillet {

class Sessions;

class SessionsDialog : public QDialog {
  Q_OBJECT

 public:
  // `currentFile` is the settings file of the session in use, `current`.
  SessionsDialog(Sessions& sessions, QString current, QString currentFile, QWidget* parent);
  // The session to open, or empty for none.
  const QString& chosen() const { return chosen_; }

 private:
  void showNames();
  QString selected() const;
  void saveAs();
  void removeSelected();

  Sessions& sessions_;
  QString current_;
  QString currentFile_;
  QString chosen_;
  QListWidget* list_;
};

}  // namespace quillet
