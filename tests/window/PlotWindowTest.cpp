// The plot panel driven through the window: View > Plot beside the views, a scripted device on a
// pty printing lines of numbers in each format and lines with none, the legend, a paused plot
// zoomed, panned and hovered, and both exports read back.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDockWidget>
#include <QDoubleSpinBox>
#include <QFile>
#include <QImage>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QTemporaryDir>
#include <QWheelEvent>

#include <cmath>

#include "app/view/ReceivedView.h"
#include "app/workbench/PlotPanel.h"
#include "app/workbench/PlotView.h"
#include "tests/support/Pty.h"
#include "tests/support/window/WindowFixture.h"

namespace quillet::test {
namespace {

// Drives the plot panel from the outside: bytes go in at a pseudo-terminal, pass through the open
// port, and come out as rows, legend entries and axis ranges that the tests read back. The three
// pointers stay null until showPlot() has run, so a test opens the port and calls it before
// play(), mouse() or legendLabels(). Painting matters too: the tests call repaint() before they
// read a range, since it paints at once instead of waiting for the event loop.
class WindowPlot : public WindowTest {
 protected:
  void showPlot() {
    trigger(window->mplot);
    ASSERT_TRUE(pumpUntil([&] { return window->plotDock->isVisible(); }));
    panel = window->plotPanel;
    // The children are found by object name, so renaming one in the panel leaves a null pointer
    // here rather than a build error.
    view = panel->findChild<PlotView*>(QStringLiteral("plotview"));
    legend = panel->findChild<QListWidget*>(QStringLiteral("plotlegend"));
  }
  // Sends `lines` and waits until the plot holds `rows` rows.
  void play(Pty& pty, const std::string& lines, std::int64_t rows) {
    // `rows` is the total since the plot began, not the number that `lines` adds: after 200 rows,
    // two more lines wait for 202. Waiting is needed because the bytes arrive through the event
    // loop.
    pty.send(lines);
    ASSERT_TRUE(pumpUntil([&] { return panel->samples().endRow() == rows; }))
        << panel->samples().endRow();
  }
  QStringList legendLabels() const {
    QStringList labels;
    for (int i = 0; i < legend->count(); ++i) {
      labels << legend->item(i)->text();
    }
    return labels;
  }
  void mouse(QEvent::Type type, int x, Qt::MouseButtons buttons) {
    // The height is always the middle of the view, so only `x` matters. `buttons` is what is held
    // once the event has happened, hence none for a release, and sendEvent() returns after the
    // view has handled it.
    const QPointF at(x, view->height() / 2);
    QMouseEvent event(type, at, view->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(view, &event);
  }

  PlotPanel* panel = nullptr;
  PlotView* view = nullptr;
  QListWidget* legend = nullptr;
};

TEST_F(WindowPlot, ShowsBesideTheViewsWithTheClientAreaKeptAndGoesAgain) {
  const int clientWidth = window->centralWidget()->width();
  showPlot();
  // The window has to widen by the dock's share; if the dock took its room from the views, the
  // central widget would end up narrower than before.
  ASSERT_TRUE(pumpUntil([&] { return window->centralWidget()->width() == clientWidth; }));
  // The dock's x is relative to the window, so the view's corner is mapped into the same
  // coordinates before the two are compared.
  EXPECT_GT(window->plotDock->x(), window->Mreceived->mapTo(window.get(), QPoint()).x());
  trigger(window->mplot);
  EXPECT_FALSE(window->plotDock->isVisible());
  ASSERT_TRUE(pumpUntil([&] { return window->width() == 638; })) << window->width();
}

TEST_F(WindowPlot, PanelsOpenedBeforeTheWindowShowsGrowItOnceForTheirColumn) {
  // As the remembered choices open them, while the window is not on the screen yet.
  window = std::make_unique<TFMquillet>();
  window->mplot->setChecked(true);
  window->mcommands->setChecked(true);
  window->show();
  ASSERT_TRUE(pumpUntil([&] { return window->isActiveWindow(); }));
  EXPECT_EQ(window->centralWidget()->width(), 638);
  // Both docks share one column. Growing once for each dock would bring the width to at least the
  // sum of both hints, which this bound excludes.
  EXPECT_LT(window->width(),
            638 + window->plotDock->sizeHint().width() + window->commandsDock->sizeHint().width());
}

TEST_F(WindowPlot, ReadsEachFormatSkipsLinesWithoutNumbersAndShowsAndHidesSeries) {
  Pty pty;
  openPort(QString::fromStdString(pty.slavePath()));
  showPlot();
  play(pty, "temp:21.5,hum:40\r\n", 1);
  // Neither "hello" nor the empty line makes a row, so three lines take the total only from 1 to
  // 2.
  play(pty, "hello\r\ntemp:22 hum:-4e1\n\n", 2);
  play(pty, "1;2.5;nan\n", 3);
  // Values without a name are labelled by their place in the line, and their series come after
  // those already known: "1", "2" and "3" are series 2, 3 and 4, which is why 2.5 is found at row
  // 2, series 3.
  EXPECT_EQ(legendLabels(), QStringList({"temp", "hum", "1", "2", "3"}));
  EXPECT_EQ(panel->samples().value(1, 1), -40);
  EXPECT_EQ(panel->samples().value(2, 3), 2.5);
  // A "nan" in the input is stored as a value of its own, not left out as a missing one.
  EXPECT_TRUE(std::isnan(*panel->samples().value(2, 4)));
  // The bytes still reach both views as they came.
  EXPECT_TRUE(window->Mreceived->plainText().startsWith(QStringLiteral("temp:21.5,hum:40")));
  legend->item(0)->setCheckState(Qt::Unchecked);
  EXPECT_FALSE(view->seriesShown(0));
  EXPECT_TRUE(view->seriesShown(1));
  click(panel->findChild<QPushButton*>(QStringLiteral("plotclear")));
  EXPECT_EQ(legend->count(), 0);
  // Series 0 was hidden above; clearing forgets that along with the samples, so the next first
  // series starts out shown.
  EXPECT_TRUE(view->seriesShown(0));
}

TEST_F(WindowPlot, PausedItKeepsSamplesHoldsThePictureZoomsPansAndShowsValues) {
  Pty pty;
  openPort(QString::fromStdString(pty.slavePath()));
  showPlot();
  // Sample numbers make the places exact.
  panel->findChild<QComboBox*>(QStringLiteral("plotaxis"))->setCurrentIndex(1);
  std::string lines;
  for (int i = 0; i < 200; ++i) {
    lines += "v:" + std::to_string(i * 2) + "\n";
  }
  play(pty, lines, 200);
  view->repaint();
  click(panel->findChild<QPushButton*>(QStringLiteral("plotpause")));
  ASSERT_TRUE(view->paused());
  const auto before = view->xRange();
  // The row total still climbs to 202 while paused; only the visible range holds still.
  play(pty, "v:1\nv:2\n", 202);
  view->repaint();
  EXPECT_EQ(view->xRange(), before);
  // Hovering names the row under the pointer and its value.
  const int x = view->width() / 2;
  mouse(QEvent::MouseMove, x, Qt::NoButton);
  EXPECT_TRUE(view->hoverText().contains(QStringLiteral("v "))) << view->hoverText().toStdString();
  // The wheel zooms in about the pointer; a drag to the right shows earlier samples.
  const QPointF at(x, view->height() / 2);
  // An angle of 240 is two notches of a common wheel, at 120 each.
  QWheelEvent wheel(at, view->mapToGlobal(at), {}, {0, 240}, Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(view, &wheel);
  view->repaint();
  const auto zoomed = view->xRange();
  EXPECT_LT(zoomed.second - zoomed.first, 0.7 * (before.second - before.first));
  mouse(QEvent::MouseButtonPress, x, Qt::LeftButton);
  mouse(QEvent::MouseMove, x + 40, Qt::LeftButton);
  mouse(QEvent::MouseButtonRelease, x + 40, Qt::NoButton);
  view->repaint();
  EXPECT_LT(view->xRange().first, zoomed.first);
  // Going on shows the newest rows again.
  click(panel->findChild<QPushButton*>(QStringLiteral("plotpause")));
  view->repaint();
  // Rows count from 0, so the newest of 202 is row 201.
  EXPECT_GE(view->xRange().second, 201);
}

TEST_F(WindowPlot, FitsYOrKeepsAFixedRangeAndShowsTheLastSpanOrAll) {
  Pty pty;
  openPort(QString::fromStdString(pty.slavePath()));
  showPlot();
  panel->findChild<QComboBox*>(QStringLiteral("plotaxis"))->setCurrentIndex(1);
  std::string lines;
  for (int i = 0; i < 3000; ++i) {
    lines += std::to_string(i % 100 - 50) + "\n";
  }
  play(pty, lines, 3000);
  view->repaint();
  // The last 1000 samples; Y fits -50 to 49 with a little room.
  EXPECT_GE(view->xRange().second, 2999);
  // With the newest row at 2999 and a span of 1000, the left edge falls near 2000; the lower bound
  // leaves room for a small margin.
  EXPECT_LE(view->xRange().first, 2000);
  EXPECT_GT(view->xRange().first, 1900);
  EXPECT_LT(view->yRange().first, -50);
  EXPECT_GT(view->yRange().first, -56);
  // A span of 0 means all samples, so the range reaches back to row 0.
  panel->findChild<QDoubleSpinBox*>(QStringLiteral("plotspan"))->setValue(0);
  view->repaint();
  EXPECT_LE(view->xRange().first, 0);
  EXPECT_GE(view->xRange().second, 2999);
  click(panel->findChild<QCheckBox*>(QStringLiteral("plotautoy")));
  panel->findChild<QDoubleSpinBox*>(QStringLiteral("plotymin"))->setValue(-10);
  panel->findChild<QDoubleSpinBox*>(QStringLiteral("plotymax"))->setValue(10);
  view->repaint();
  // A fixed range is taken exactly, without the room that fitting adds.
  EXPECT_EQ(view->yRange(), std::make_pair(-10.0, 10.0));
}

TEST_F(WindowPlot, ExportsEverySampleAsCsvAndThePlotAsPng) {
  Pty pty;
  openPort(QString::fromStdString(pty.slavePath()));
  showPlot();
  play(pty, "a:1,b:2\na:3\n", 2);
  view->repaint();
  const QTemporaryDir folder;
  const QString csv = folder.filePath(QStringLiteral("samples.csv"));
  {
    // The answerer has to be alive when the click opens the file dialog; the block ends it before
    // the next export sets up its own.
    const DialogAnswerer answerer(choosingFile(csv));
    click(panel->findChild<QPushButton*>(QStringLiteral("plotcsv")));
  }
  QFile file(csv);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QStringList rows = QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
  // A header and two rows; the empty part after the last newline is skipped.
  ASSERT_EQ(rows.size(), 3);
  EXPECT_EQ(rows[0], QStringLiteral("time,a,b"));
  EXPECT_TRUE(rows[1].endsWith(QStringLiteral(",1,2"))) << rows[1].toStdString();
  // The second line had no b, so its field stays empty instead of repeating the 2. Only the ends
  // are compared because the time differs from run to run.
  EXPECT_TRUE(rows[2].endsWith(QStringLiteral(",3,"))) << rows[2].toStdString();
  const QString png = folder.filePath(QStringLiteral("plot.png"));
  {
    const DialogAnswerer answerer(choosingFile(png));
    click(panel->findChild<QPushButton*>(QStringLiteral("plotpng")));
  }
  const QImage image(png);
  ASSERT_FALSE(image.isNull());
  // The image is in device pixels, so on a scaled screen it is larger than the view's own size.
  EXPECT_EQ(image.size(), view->size() * view->devicePixelRatio());
  // Series a's colour is drawn somewhere.
  bool drawn = false;
  for (int y = 0; y < image.height() && !drawn; ++y) {
    for (int x = 0; x < image.width() && !drawn; ++x) {
      drawn = image.pixelColor(x, y) == PlotView::seriesColor(0);
    }
  }
  EXPECT_TRUE(drawn);
}

TEST(PlotPanelBudget, DropsTheOldestSamplesPastItsBudgetWithOneLogLineAndSaysSo) {
  // Room for two chunks of rows of one series.
  PlotPanel panel(nullptr, 2 * PlotSamples::kChunkRows * 2 * sizeof(double));
  QStringList logged;
  QObject::connect(&panel, &PlotPanel::logLine, [&](const QString& line) { logged << line; });
  std::string lines;
  // Each call brings four chunks of rows, so the two calls bring eight against room for two, and
  // dropping goes on well after the one log line.
  for (std::int64_t i = 0; i < 4 * PlotSamples::kChunkRows; ++i) {
    lines += std::to_string(i) + "\n";
  }
  panel.takeReceived(lines);
  panel.takeReceived(lines);
  EXPECT_EQ(logged.size(), 1);
  EXPECT_TRUE(
      logged.value(0).startsWith(QStringLiteral("Plot: the oldest samples are being dropped")));
  EXPECT_GT(panel.samples().droppedRows(), 0u);
  EXPECT_EQ(panel.view()->notice(),
            QStringLiteral("oldest %1 samples dropped").arg(panel.samples().droppedRows()));
  // The numbers start again from 0 in the second call, so the newest value is the last of one
  // call, not of both together.
  EXPECT_EQ(panel.samples().value(panel.samples().endRow() - 1, 0),
            4 * PlotSamples::kChunkRows - 1);
}

}  // namespace
}  // namespace quillet::test
