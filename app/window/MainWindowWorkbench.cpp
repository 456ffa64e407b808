// Beyond the specified window: the workbench's panels at the window's right (the plot), and
// their items in the View menu. Wiring only: what each panel does is its own (app/workbench/).
#include <QAction>
#include <QDockWidget>
#include <QEvent>
#include <QLayout>
#include <QMenu>
#include <QPlainTextEdit>

#include <algorithm>

#include "app/window/MainWindow.h"
#include "app/window/MenuItems.h"
#include "app/workbench/PlotPanel.h"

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
    return std::any_of(docks.begin(), docks.end(), [](QDockWidget* d) { return d->isVisible(); });
  };
  if (shown == panel->isVisible()) {
    return;
  }
  if (shown) {
    if (!anyShown()) {
      widthWithoutPanels_ = width();
    }
    const int clientWidth = client_->width();
    panel->show();
    // Laid out now, so that the room the panel took from the client area is known.
    layout()->activate();
    resize(width() + std::max(0, clientWidth - client_->width()), height());
  } else {
    panel->hide();
    if (!anyShown() && widthWithoutPanels_ > 0 && !isMaximized()) {
      resize(widthWithoutPanels_, height());
    }
  }
}

void TFMquillet::WorkbenchReceived(const std::string& bytes) {
  // Read only while shown: a plot nobody looks at costs nothing.
  if (plotDock->isVisible()) {
    plotPanel->takeReceived(bytes);
  }
}
