// The plot's panel: the plot of the numbers in the received lines, its legend (a tick shows or
// hides each series), and its controls: Pause, the X axis (time or sample number) and its span
// (the last N, or all), the Y range (automatic or fixed), Clear, and export of every sample as
// CSV and of the plot as shown as PNG. Each control carries its objectName.
#pragma once

#include <QElapsedTimer>
#include <QWidget>

#include <string>

#include "app/workbench/PlotFeed.h"
#include "app/workbench/PlotSamples.h"

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QListWidget;
class QPushButton;

namespace quillet {

class PlotView;

class PlotPanel : public QWidget {
  Q_OBJECT

 public:
  explicit PlotPanel(QWidget* parent = nullptr,
                     std::size_t budgetBytes = PlotSamples::kDefaultBudget);
  ~PlotPanel() override;

  // What a data call brought; its lines of numbers become rows, stamped now.
  void takeReceived(const std::string& bytes);
  // Forgets every sample and series; the plot starts again at time 0.
  void clear();
  // Writes every sample to `path`; false with a message for the user when it could not.
  bool exportCsv(const QString& path, QString* problem);
  // Saves the plot as shown.
  bool exportPng(const QString& path, QString* problem);

  const PlotSamples& samples() const { return samples_; }
  PlotView* view() const { return view_; }

 signals:
  // A line for the status log: the samples began to be dropped.
  void logLine(const QString& text);

 private:
  void createControls();
  void addLegendItems();
  void applyYRange();
  void applySpan();
  void exportClicked(bool csv);

  PlotSamples samples_;
  PlotFeed feed_{samples_};
  QElapsedTimer clock_;
  PlotView* view_ = nullptr;
  QPushButton* pause_ = nullptr;
  QComboBox* axis_ = nullptr;
  QDoubleSpinBox* span_ = nullptr;
  QCheckBox* autoY_ = nullptr;
  QDoubleSpinBox* yLow_ = nullptr;
  QDoubleSpinBox* yHigh_ = nullptr;
  QListWidget* legend_ = nullptr;
};

}  // namespace quillet
