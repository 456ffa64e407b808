#include "component/PortChoices.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QLineEdit>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTimer>

#include <algorithm>
#include <utility>

#include "engine/PortNames.h"

namespace quillet {

namespace {

// Every entry of the drop-down lists is 16 pixels high.
constexpr int ItemHeight = 16;
// Between a name and its description.
constexpr int DescriptionGap = 16;

QString tooltipFor(const QString& name, const QString& description) {
  return description.isEmpty() ? name : name + QLatin1Char('\n') + description;
}

}  // namespace

// Draws the names in a column as wide as the widest (up to a cap), each elided in the middle
// when the column is narrower, and beside them the descriptions in the quieter colour of
// placeholder text. Widths are taken in the font the rows are drawn in.
class PortItemDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  void setMaxNameWidth(int width) { maxNameWidth_ = width; }

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    const QString description = index.data(PortChoices::DescriptionRole).toString();
    if (!description.isEmpty()) {
      const int name = option.fontMetrics.horizontalAdvance(index.data().toString());
      size.rwidth() += std::max(nameColumn(option, index) - name, 0) + DescriptionGap +
                       option.fontMetrics.horizontalAdvance(description);
    }
    size.setHeight(ItemHeight);
    return size;
  }

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QString name = opt.text;
    opt.text.clear();
    const QWidget* widget = opt.widget;
    QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);

    const QRect area = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, widget);
    const QRect nameArea =
        area.adjusted(0, 0, std::min(nameColumn(opt, index) - area.width(), 0), 0);
    const QRect rest = area.adjusted(nameArea.width() + DescriptionGap, 0, 0, 0);
    const QFontMetrics& metrics = opt.fontMetrics;
    const bool selected = opt.state.testFlag(QStyle::State_Selected);
    const QPalette::ColorGroup group =
        opt.state.testFlag(QStyle::State_Enabled) ? QPalette::Normal : QPalette::Disabled;
    painter->save();
    painter->setPen(
        opt.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
    painter->drawText(nameArea, Qt::AlignLeft | Qt::AlignVCenter,
                      metrics.elidedText(name, Qt::ElideMiddle, nameArea.width()));
    const QString description = index.data(PortChoices::DescriptionRole).toString();
    if (!description.isEmpty() && rest.width() > 0) {
      painter->setPen(opt.palette.color(
          group, selected ? QPalette::HighlightedText : QPalette::PlaceholderText));
      painter->drawText(rest, Qt::AlignLeft | Qt::AlignVCenter,
                        metrics.elidedText(description, Qt::ElideRight, rest.width()));
    }
    painter->restore();
  }

 private:
  // The widest name of the list (a few entries: measured afresh), up to the cap.
  int nameColumn(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const QAbstractItemModel* model = index.model();
    int widest = 0;
    for (int row = 0; row < model->rowCount(); ++row) {
      widest = std::max(
          widest, option.fontMetrics.horizontalAdvance(model->index(row, 0).data().toString()));
    }
    return std::min(widest + 1, maxNameWidth_);
  }

  int maxNameWidth_ = QWIDGETSIZE_MAX;
};

PortSource machinePorts() {
  return {[] { return ParseCommaList(GetSerialPortNames()); },
          [](const std::vector<std::string>& names) { return describePorts(names); },
          [] { return serialPortStamp(); }};
}

PortChoices::PortChoices(QComboBox* box, PortSource source)
    : QObject(box),
      box_(box),
      source_(std::move(source)),
      timer_(new QTimer(this)),
      delegate_(new PortItemDelegate(box)) {
  box_->setItemDelegate(delegate_);
  connect(box_, &QComboBox::currentTextChanged, box_, &QComboBox::setToolTip);
  timer_->setInterval(RefreshIntervalMs);
  connect(timer_, &QTimer::timeout, this, &PortChoices::lookForChanges);
  // The box is shown and hidden with its window; only then is the list worth keeping current.
  box_->installEventFilter(this);
  if (box_->isVisible()) {
    timer_->start();
  }
  refresh();
}

void PortChoices::refresh() {
  // Taken first: a port that comes while the list is read shows at the next look.
  stamp_ = source_.stamp();
  fill(source_.describe(source_.names()));
}

bool PortChoices::eventFilter(QObject* watched, QEvent* event) {
  if (watched == box_ && event->type() == QEvent::Show) {
    timer_->start();
  } else if (watched == box_ && event->type() == QEvent::Hide) {
    timer_->stop();
  }
  return QObject::eventFilter(watched, event);
}

void PortChoices::fill(const std::vector<PortInfo>& ports) {
  const QString shown = box_->currentText();
  const int cursor = box_->lineEdit() != nullptr ? box_->lineEdit()->cursorPosition() : 0;
  box_->clear();
  for (const PortInfo& port : ports) {
    const QString name = QString::fromStdString(port.name);
    const QString description = QString::fromStdString(portDescription(port));
    // The bytes go along, so that a name that is not valid UTF-8 can still be picked intact.
    box_->addItem(name, QByteArray::fromStdString(port.name));
    const int entry = box_->count() - 1;
    box_->setItemData(entry, description, DescriptionRole);
    box_->setItemData(entry, tooltipFor(name, description), Qt::ToolTipRole);
  }
  box_->setCurrentIndex(box_->findText(shown, Qt::MatchExactly | Qt::MatchCaseSensitive));
  if (box_->isEditable()) {
    box_->setEditText(shown);
    box_->lineEdit()->setCursorPosition(cursor);
  }
  fitPopupWidth();
}

void PortChoices::lookForChanges() {
  if (source_.stamp() != stamp_) {
    refresh();
  }
}

void PortChoices::fitPopupWidth() {
  QAbstractItemView* view = box_->view();
  // The rows are drawn in the box's font; measured in it too.
  view->setFont(box_->font());
  const int available =
      box_->screen() != nullptr ? box_->screen()->availableGeometry().width() : QWIDGETSIZE_MAX;
  // Room is left for the descriptions even beside a very long name.
  delegate_->setMaxNameWidth(available / 2);
  int widest = 0;
  for (int row = 0; row < box_->count(); ++row) {
    widest = std::max(widest, view->sizeHintForIndex(box_->model()->index(row, 0)).width());
  }
  widest += view->verticalScrollBar()->sizeHint().width() + 2 * view->frameWidth();
  view->setMinimumWidth(std::min(widest, available));
}

}  // namespace quillet
