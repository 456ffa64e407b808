/*
 * Builds the plot's controls and passes data between the feed, the samples and the view. Received
 * bytes are stamped with the panel's clock and go through the feed into the samples; the legend is
 * then brought up to date before the view is told that rows came. Clear resets samples, feed,
 * clock and legend together. A series is known by its index throughout, so the legend's row
 * numbers must match the store's series numbers.
 */
#include "app/workbench/PlotPanel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include <limits>

#include "app/workbench/PlotExport.h"
#include "app/workbench/PlotView.h"
#include "app/workbench/WorkbenchDialogs.h"

namespace quillet {

namespace {

// A data call comes about once a frame; its lines are spread over no more than a few frames.
constexpr double kSpreadSeconds = 0.05;
constexpr double kDefaultSeconds = 10;
constexpr double kDefaultSamples = 1000;

template <typename Widget>
Widget* named(Widget* widget, const char* name) {
  widget->setObjectName(QString::fromLatin1(name));
  return widget;
}

QDoubleSpinBox* limitBox(const char* name, double value) {
  auto* box = named(new QDoubleSpinBox, name);
  // The range and decimals come before the value because setValue clamps and rounds to them: a new
  // QDoubleSpinBox stops at 99.99, which would cut the 100 given for the upper limit.
  box->setRange(-std::numeric_limits<double>::max(), std::numeric_limits<double>::max());
  box->setDecimals(3);
  box->setValue(value);
  box->setEnabled(false);
  return box;
}

}  // namespace

PlotPanel::PlotPanel(QWidget* parent, std::size_t budgetBytes)
    : QWidget(parent), samples_(budgetBytes) {
  clock_.start();
  createControls();
}

PlotPanel::~PlotPanel() = default;

void PlotPanel::createControls() {
  view_ = named(new PlotView(&samples_, this), "plotview");
  pause_ = named(new QPushButton(QStringLiteral("Pause")), "plotpause");
  pause_->setCheckable(true);
  connect(pause_, &QPushButton::toggled, view_, &PlotView::setPaused);
  axis_ = named(new QComboBox, "plotaxis");
  axis_->addItems({QStringLiteral("Time"), QStringLiteral("Sample number")});
  span_ = named(new QDoubleSpinBox, "plotspan");
  span_->setRange(0, 1e9);
  span_->setDecimals(1);
  // A spin box shows this text at its minimum, so a span of 0 reads as All.
  span_->setSpecialValueText(QStringLiteral("All"));
  span_->setValue(kDefaultSeconds);
  span_->setSuffix(QStringLiteral(" s"));
  // Connected after addItems, whose change of index from -1 to 0 would otherwise run this.
  connect(axis_, &QComboBox::currentIndexChanged, this, [this](int index) {
    const bool time = index == 0;
    // The axis is switched before the span, so that the 1000 meant as samples does not reach the
    // view while it still counts seconds.
    view_->setAxis(time ? PlotAxis::Time : PlotAxis::SampleNumber);
    span_->setSuffix(time ? QStringLiteral(" s") : QStringLiteral(" samples"));
    span_->setValue(time ? kDefaultSeconds : kDefaultSamples);
  });
  connect(span_, &QDoubleSpinBox::valueChanged, this, [this] { applySpan(); });
  auto* clearButton = named(new QPushButton(QStringLiteral("Clear")), "plotclear");
  connect(clearButton, &QPushButton::clicked, this, &PlotPanel::clear);
  autoY_ = named(new QCheckBox(QStringLiteral("Auto Y")), "plotautoy");
  autoY_->setChecked(true);
  yLow_ = limitBox("plotymin", 0);
  yHigh_ = limitBox("plotymax", 100);
  connect(autoY_, &QCheckBox::toggled, this, [this] { applyYRange(); });
  connect(yLow_, &QDoubleSpinBox::valueChanged, this, [this] { applyYRange(); });
  connect(yHigh_, &QDoubleSpinBox::valueChanged, this, [this] { applyYRange(); });
  auto* csv = named(new QPushButton(QStringLiteral("Export CSV\u2026")), "plotcsv");
  connect(csv, &QPushButton::clicked, this, [this] { exportClicked(true); });
  auto* png = named(new QPushButton(QStringLiteral("Export PNG\u2026")), "plotpng");
  connect(png, &QPushButton::clicked, this, [this] { exportClicked(false); });
  legend_ = named(new QListWidget, "plotlegend");
  legend_->setFixedWidth(140);
  connect(legend_, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
    view_->setSeriesShown(legend_->row(item), item->checkState() == Qt::Checked);
  });

  auto* first = new QHBoxLayout;
  first->addWidget(pause_);
  first->addWidget(new QLabel(QStringLiteral("X:")));
  first->addWidget(axis_);
  first->addWidget(new QLabel(QStringLiteral("Last:")));
  first->addWidget(span_);
  first->addStretch();
  first->addWidget(clearButton);
  auto* second = new QHBoxLayout;
  second->addWidget(autoY_);
  second->addWidget(yLow_);
  second->addWidget(new QLabel(QStringLiteral("to")));
  second->addWidget(yHigh_);
  second->addStretch();
  second->addWidget(csv);
  second->addWidget(png);
  auto* body = new QHBoxLayout;
  body->addWidget(view_, 1);
  body->addWidget(legend_);
  auto* all = new QVBoxLayout(this);
  all->addLayout(first);
  all->addLayout(second);
  all->addLayout(body, 1);
}

void PlotPanel::applySpan() {
  view_->setSpan(span_->value());
}

void PlotPanel::applyYRange() {
  const bool fixed = !autoY_->isChecked();
  yLow_->setEnabled(fixed);
  yHigh_->setEnabled(fixed);
  // Limits that are equal or crossed, such as 200 to 100 while the user is still typing, fall back
  // to the automatic range; the boxes stay enabled so that they can be put right.
  if (fixed && yLow_->value() < yHigh_->value()) {
    view_->setYRange(std::pair(yLow_->value(), yHigh_->value()));
  } else {
    view_->setYRange(std::nullopt);
  }
}

void PlotPanel::takeReceived(const std::string& bytes) {
  const double now = static_cast<double>(clock_.nsecsElapsed()) / 1e9;
  const PlotFeed::Taken taken = feed_.take(bytes, now, kSpreadSeconds);
  if (taken.newSeries > 0) {
    addLegendItems();
  }
  // True for one call at most until the store is cleared, so the log gets a single line, while the
  // notice below is renewed on each call with the growing count.
  if (taken.startedDropping) {
    emit logLine(QStringLiteral("Plot: the oldest samples are being dropped to stay within %1 MiB")
                     .arg(samples_.budget() >> 20));
  }
  if (samples_.droppedRows() > 0) {
    view_->setNotice(QStringLiteral("oldest %1 samples dropped").arg(samples_.droppedRows()));
  }
  if (taken.rows > 0) {
    view_->dataArrived();
  }
}

void PlotPanel::addLegendItems() {
  // Starts at the legend's length, so items already there keep their ticks, and appends in index
  // order: with 2 items and 4 series it adds series 2 and 3.
  for (int series = legend_->count(); series < samples_.seriesCount(); ++series) {
    auto* item = new QListWidgetItem(QString::fromStdString(samples_.label(series)));
    QPixmap swatch(12, 12);
    swatch.fill(PlotView::seriesColor(series));
    item->setIcon(QIcon(swatch));
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
    // Set before the item joins the list, so itemChanged does not fire for it.
    item->setCheckState(Qt::Checked);
    legend_->addItem(item);
  }
}

// The samples and the clock must start again together: with the clock restarted alone, addRow
// would raise each new time to the last one stored, until the clock passed it.
void PlotPanel::clear() {
  samples_.clear();
  feed_.reset();
  clock_.restart();
  legend_->clear();
  // Series numbers start from 0 again, so the number of a series hidden before can go to another
  // label.
  view_->showEverySeries();
  view_->setNotice(QString());
}

bool PlotPanel::exportCsv(const QString& path, QString* problem) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || !writePlotCsv(samples_, file)) {
    *problem = QStringLiteral("Could not write %1: %2").arg(path, file.errorString());
    return false;
  }
  return true;
}

bool PlotPanel::exportPng(const QString& path, QString* problem) {
  // The format is given outright, so a name ending in .jpg still gets PNG data.
  if (!view_->grab().save(path, "PNG")) {
    *problem = QStringLiteral("Could not write %1").arg(path);
    return false;
  }
  return true;
}

void PlotPanel::exportClicked(bool csv) {
  // The file's name says its kind: a name without one gets it.
  const QString suffix = csv ? QStringLiteral(".csv") : QStringLiteral(".png");
  withChosenFile(
      this, csv ? QStringLiteral("Export Samples as CSV") : QStringLiteral("Export Plot as PNG"),
      csv ? "plotCsvDialog" : "plotPngDialog", true,
      [this, csv, suffix](const QString& chosen, QString* problem) {
        // The name run becomes run.csv and run.txt is kept; in run.1 the 1 counts as a suffix, so
        // nothing is added.
        const QString path = QFileInfo(chosen).suffix().isEmpty() ? chosen + suffix : chosen;
        return csv ? exportCsv(path, problem) : exportPng(path, problem);
      });
}

}  // namespace quillet
