// The live plot: every series of a `PlotSamples` against the time its lines came, or against
// their number, drawn from the per-pixel-column spans of `PlotColumns` at the next frame of the
// screen after new data, never more often.
//
// Live, the plot shows the last `span` seconds (or samples) up to the newest row, or all rows
// held when the span is 0. Paused, the picture stays as it was while rows go on being kept;
// then the mouse wheel zooms the X axis about the pointer, a drag pans it, and the pointer's
// place shows the values of the nearest row. The Y axis fits what is shown, or a fixed range.
#pragma once

#include <QBasicTimer>
#include <QElapsedTimer>
#include <QString>
#include <QWidget>

#include <optional>
#include <vector>

#include "app/workbench/PlotColumns.h"
#include "app/workbench/PlotSamples.h"

namespace quillet {

class PlotView : public QWidget {
  Q_OBJECT

 public:
  // `samples` must outlive the view.
  explicit PlotView(const PlotSamples* samples, QWidget* parent = nullptr);

  // The colour of series `series`, as the plot and its legend show it.
  static QColor seriesColor(int series);

  // Rows were added (or the store cleared): shown at the next frame.
  void dataArrived();
  void setPaused(bool paused);
  bool paused() const { return paused_; }
  void setAxis(PlotAxis axis);
  // The width of the X axis in its unit when live; 0 shows every row held.
  void setSpan(double span);
  // A fixed Y range, or none for a range that fits what is shown.
  void setYRange(std::optional<std::pair<double, double>> range);
  void setSeriesShown(int series, bool shown);
  bool seriesShown(int series) const;
  void showEverySeries();
  // A line to show over the plot (the samples dropped), or none.
  void setNotice(const QString& notice);
  const QString& notice() const { return notice_; }

  // What the X axis shows, from its left to its right edge, and what the Y axis shows.
  std::pair<double, double> xRange() const;
  std::pair<double, double> yRange() const { return {yLow_, yHigh_}; }
  // The values of the row nearest the X place of `x` (in the view's pixels) for the series
  // shown, as hovering shows them; empty where no row is.
  QString valuesAt(int x) const;
  QString hoverText() const { return hover_; }
  // The frames drawn so far.
  long frames() const { return frames_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void timerEvent(QTimerEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  QRect plotArea() const;
  int frameMilliseconds() const;
  // Where the columns lie: live from the newest row, paused where zoom and pan put them.
  void placeColumns();
  void fitY();
  void drawAxes(class QPainter& painter, const QRect& area) const;
  void drawSeries(QPainter& painter, const QRect& area, int series) const;
  int toPixelY(double value, const QRect& area) const;

  const PlotSamples* samples_;
  PlotColumns columns_;
  PlotAxis axis_ = PlotAxis::Time;
  double span_ = 10;
  bool paused_ = false;
  // The X columns while paused: their width on the axis and the first shown.
  double pausedDx_ = 1;
  std::int64_t pausedFirst_ = 0;
  // The rows held when the plot was paused: those that come later wait for the plot to go on.
  std::int64_t pausedEnd_ = 0;
  std::optional<std::pair<double, double>> fixedY_;
  double yLow_ = 0;
  double yHigh_ = 1;
  std::vector<bool> hidden_;
  QString notice_;
  QString hover_;
  std::optional<int> dragFrom_;
  QBasicTimer frame_;
  QElapsedTimer lastFrame_;
  long frames_ = 0;
};

}  // namespace quillet
