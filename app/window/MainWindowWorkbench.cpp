// Beyond the specified window: the workbench's panels at the window's right (the plot, the saved
// commands and answers), their items in the View menu, and Port > Sessions. Wiring only: what each
// panel does is its own (app/workbench/).
#include <QAction>
#include <QDockWidget>
#include <QEvent>
#include <QKeySequence>
#include <QLayout>
#include <QMenu>
#include <QPlainTextEdit>
#include <QShortcut>
#include <QStyle>

#include <algorithm>

#include "app/tool/RememberedSettings.h"
#include "app/window/Application.h"
#include "app/window/MainWindow.h"
#include "app/window/MenuItems.h"
#include "app/workbench/CommandsPanel.h"
#include "app/workbench/PlotPanel.h"
#include "app/workbench/Sessions.h"
#include "app/workbench/SessionsDialog.h"

namespace {

// Tells when the user closes a panel with its own close button, which a hidden window (as at
// the program's end) does not.
class PanelCloseWatch : public QObject {
 public:
  PanelCloseWatch(QDockWidget* panel, QAction* item) : QObject(panel), item_(item) {
    panel->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* /*watched*/, QEvent* event) override {
    if (event->type() == QEvent::Close) {
      item_->setChecked(false);
    }
    return false;
  }

 private:
  QAction* item_;
};

}  // namespace

void TFMquillet::CreateWorkbench() {
  MenuView->addSeparator();
  mplot = quillet::addItem(MenuView, "mplot", QStringLiteral("Plot"));
  plotPanel = new quillet::PlotPanel;
  plotPanel->setObjectName(QStringLiteral("plotPanel"));
  connect(plotPanel, &quillet::PlotPanel::logLine, this, &TFMquillet::LogLine);
  plotDock = AddPanel("plotDock", QStringLiteral("Plot"), plotPanel, mplot);
  CreateCommandsPanel();
  // In a menu of the tool's own: the File menu holds Exit alone, as specified.
  MenuPort->addSeparator();
  msessions = quillet::addItem(MenuPort, "msessions", QStringLiteral("Sessions\u2026"));
  msessions->setEnabled(false);
  connect(msessions, &QAction::triggered, this,
          [this] { quillet::Application::runGuarded([this] { msessionsClick(msessions); }); });
}

void TFMquillet::UseSessions(quillet::Sessions* sessions, const QString& current) {
  sessions_ = sessions;
  session_ = current;
  msessions->setEnabled(sessions != nullptr && remembered_ != nullptr);
  // A session chosen by name says so and offers its port as the user left it; the default
  // session starts as the window always has, the status log and the port edit empty.
  if (current != quillet::kDefaultSession) {
    LogLine(QStringLiteral("Session ") + current);
    mlastportClick(msessions);
  }
}

void TFMquillet::msessionsClick(QObject* /*Sender*/) {
  if (sessions_ == nullptr || remembered_ == nullptr) {
    return;
  }
  quillet::SessionsDialog dialog(*sessions_, session_, remembered_->fileName(), this);
  if (dialog.exec() == QDialog::Accepted && !dialog.chosen().isEmpty()) {
    emit sessionChosen(dialog.chosen());
  }
}

void TFMquillet::CreateCommandsPanel() {
  mcommands = quillet::addItem(MenuView, "mcommands", QStringLiteral("Commands"));
  commandsPanel = new quillet::CommandsPanel([this](const std::string& bytes) {
    if (!OpenPort) {
      return false;
    }
    SendBytes(bytes);
    return true;
  });
  commandsPanel->setObjectName(QStringLiteral("commandsPanel"));
  connect(commandsPanel, &quillet::CommandsPanel::logLine, this, &TFMquillet::LogLine);
  commandsDock = AddPanel("commandsDock", QStringLiteral("Commands"), commandsPanel, mcommands);
  // No control of the window takes a function key.
  for (int i = 0; i < 12; ++i) {
    auto* key = new QShortcut(QKeySequence(Qt::Key_F1 + i), this);
    key->setObjectName(QStringLiteral("commandkey%1").arg(i + 1));
    connect(key, &QShortcut::activated, this, [this, i] {
      if (commandsDock->isVisible()) {
        quillet::Application::runGuarded([this, i] { commandsPanel->activate(i); });
      }
    });
  }
}

QDockWidget* TFMquillet::AddPanel(const char* name, const QString& title, QWidget* panel,
                                  QAction* item) {
  auto* dock = new QDockWidget(title, this);
  dock->setObjectName(QString::fromLatin1(name));
  // Docked only: a panel of its own on the screen would take the active role from the window,
  // and the window empties its views each time it takes that role back.
  dock->setFeatures(QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable);
  dock->setAllowedAreas(Qt::RightDockWidgetArea | Qt::BottomDockWidgetArea);
  dock->setWidget(panel);
  addDockWidget(Qt::RightDockWidgetArea, dock);
  dock->hide();
  item->setCheckable(true);
  new PanelCloseWatch(dock, item);
  connect(item, &QAction::toggled, this, [this, dock](bool shown) { ShowPanel(dock, shown); });
  return dock;
}

void TFMquillet::ShowPanel(QDockWidget* panel, bool shown) {
  const auto anyShown = [this] {
    const auto docks = findChildren<QDockWidget*>(Qt::FindDirectChildrenOnly);
    return std::any_of(docks.begin(), docks.end(), [](QDockWidget* d) { return !d->isHidden(); });
  };
  // Shown or not as asked, whether the window itself is on the screen yet (or minimized).
  if (shown == !panel->isHidden()) {
    return;
  }
  if (shown) {
    // The window grows by the panel and the separator beside it, so that the client area keeps
    // its width: the first panel takes the room it asks for, the next ones share the column.
    const bool first = !anyShown();
    if (first) {
      widthWithoutPanels_ = width();
    }
    panel->show();
    if (first && !isMaximized()) {
      const int separator =
          style()->pixelMetric(QStyle::PM_DockWidgetSeparatorExtent, nullptr, this);
      // From the width without panels: a client area that may not shrink has already made
      // the window grow by the panel's least width as the panel was shown.
      resize(widthWithoutPanels_ + panel->sizeHint().width() + separator, height());
    }
  } else {
    panel->hide();
    // Laid out now, so that the window's least size no longer holds the panel's room.
    layout()->activate();
    if (!anyShown() && widthWithoutPanels_ > 0 && !isMaximized()) {
      resize(widthWithoutPanels_, height());
    }
  }
}

void TFMquillet::WorkbenchReceived(const std::string& bytes) {
  // Read only while the panel is open (minimized too): a plot nobody looks at costs nothing.
  if (!plotDock->isHidden()) {
    plotPanel->takeReceived(bytes);
  }
  commandsPanel->received(bytes);
}

void TFMquillet::WorkbenchPortClosed() {
  commandsPanel->portClosed();
}

void TFMquillet::RememberWorkbench() {
  const QString key = QStringLiteral("Workbench/Lists");
  if (const std::optional<QString> kept = remembered_->keptText(key)) {
    const quillet::WorkbenchRead read = quillet::readWorkbench(*kept);
    if (read.lists) {
      commandsPanel->setLists(*read.lists);
    } else {
      LogLine(QStringLiteral("Remembered commands and answers not read: ") + read.problem);
    }
  }
  connect(commandsPanel, &quillet::CommandsPanel::listsChanged, this, [this, key] {
    remembered_->rememberText(key, quillet::writeWorkbench(commandsPanel->lists()));
  });
}
