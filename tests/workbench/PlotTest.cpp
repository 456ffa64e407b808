// The plot's logic without the window: reading numbers from lines, keeping samples within a
// budget, the per-column spans drawn, and the CSV written.
#include <gtest/gtest.h>

#include <QBuffer>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "app/workbench/PlotColumns.h"
#include "app/workbench/PlotExport.h"
#include "app/workbench/PlotFeed.h"
#include "app/workbench/PlotLine.h"
#include "app/workbench/PlotSamples.h"

namespace quillet {
namespace {

// Follows plotted numbers from received text to CSV, on small inputs worked out by hand. PlotLines
// cuts text into lines, parsePlotLine turns a line into labelled values, PlotSamples keeps them as
// rows, and PlotColumns and writePlotCsv read that store; PlotFeed joins the steps up to the store
// and gives each row its time. NaN is a sample that was received, which is not the same as a
// missing value, so the checks tell the two apart.
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Equal, NaN to NaN.
bool same(const std::vector<PlotValue>& a, const std::vector<PlotValue>& b) {
  // Comes first because the loop uses the indexes of a on b.
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    // NaN is unequal to itself, so a plain comparison would fail each case that expects one.
    // Infinities compare as usual.
    const bool bothNan = std::isnan(a[i].value) && std::isnan(b[i].value);
    if (a[i].label != b[i].label || (!bothNan && a[i].value != b[i].value)) {
      return false;
    }
  }
  return true;
}

// For failure messages only: to_string writes six decimals, so a tiny value shows as 0.000000.
std::string show(const std::vector<PlotValue>& values) {
  std::string text;
  for (const PlotValue& v : values) {
    text += v.label + "=" + std::to_string(v.value) + " ";
  }
  return text;
}

TEST(PlotLine, ReadsLabelledPairsPlainListsAndEveryFormOfNumber) {
  // A number without a label is named by its place among the numbers, from 1: in "T = 21.5 C, 40
  // %" they are "1" and "2". A label ends at the last colon, as in "a:b:6", and an empty one
  // counts as none. A number with something stuck to it, such as "3.3V" or "0x10", is passed over
  // whole.
  const struct {
    const char* line;
    std::vector<PlotValue> values;
  } cases[] = {
      {"temp:21.5,hum:40", {{"temp", 21.5}, {"hum", 40}}},
      {"temp:21.5 hum:40\r\n", {{"temp", 21.5}, {"hum", 40}}},
      {"a:1\tb:-2", {{"a", 1}, {"b", -2}}},
      {"1,2,3", {{"1", 1}, {"2", 2}, {"3", 3}}},
      {"1;2 ; 3", {{"1", 1}, {"2", 2}, {"3", 3}}},
      {"  -0.5\t+7  1e3 -2.5E-2 ", {{"1", -0.5}, {"2", 7}, {"3", 1000}, {"4", -0.025}}},
      {"nan,inf,-inf,NaN,Infinity",
       {{"1", kNan}, {"2", kInf}, {"3", -kInf}, {"4", kNan}, {"5", kInf}}},
      {"x:nan(12)", {{"x", kNan}}},
      // Too large for a double is infinite, too small is zero: still a sample.
      {"1e999 -1e999 1e-999", {{"1", kInf}, {"2", -kInf}, {"3", 0}}},
      // Words between numbers are passed over; the numbers keep their own places.
      {"T = 21.5 C, 40 %", {{"1", 21.5}, {"2", 40}}},
      {"volts:3.3V,amps:0.2", {{"amps", 0.2}}},
      {":5", {{"1", 5}}},
      {"a:b:6", {{"a:b", 6}}},
      // Lines with no number give nothing.
      {"", {}},
      {"hello world", {}},
      {"label:", {}},
      {"0x10 1.2.3 --5 +-1 . e5 1e", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const std::vector<PlotValue> got = parsePlotLine(c.line);
    EXPECT_TRUE(same(got, c.values)) << show(got);
  }
}

TEST(PlotLine, CutsLinesAtEveryLineEndAcrossCallsAndPassesOverOverlongOnes) {
  PlotLines lines;
  std::vector<std::string> got;
  const auto collect = [&](std::string_view line) { got.emplace_back(line); };
  lines.take("1,2\r\n3,", collect);
  // The "4" completes the "3," held from the call before. The empty line between the two CRs is
  // not handed on, and "6" waits for its end.
  lines.take("4\n5\r\r6", collect);
  EXPECT_EQ(got, (std::vector<std::string>{"1,2", "3,4", "5"}));
  got.clear();
  // The overlong line is dropped whole, not cut, and the line after it is read as usual.
  lines.take(std::string(PlotLines::kLongestLine + 10, '7') + "\n8\n", collect);
  EXPECT_EQ(got, std::vector<std::string>{"8"});
}

TEST(PlotSamples, AddsSeriesAsTheyComeAndKeepsRowsApartFromMissingValues) {
  PlotSamples samples;
  samples.addRow(0.5, {{"a", 1}});
  EXPECT_EQ(samples.addRow(1.0, {{"b", 2}, {"a", kNan}}), 1);
  // A time that goes back is taken as the last one.
  samples.addRow(0.2, {{"b", 3}});
  ASSERT_EQ(samples.seriesCount(), 2);
  EXPECT_EQ(samples.label(1), "b");
  EXPECT_EQ(samples.value(0, 0), 1);
  // Row 0 came before series "b" existed, so the value is missing; row 1 holds a NaN for "a",
  // which is a value.
  EXPECT_EQ(samples.value(0, 1), std::nullopt);
  EXPECT_TRUE(std::isnan(*samples.value(1, 0)));
  EXPECT_EQ(samples.value(2, 0), std::nullopt);
  EXPECT_EQ(samples.time(2), 1.0);
  // The times are 0.5, 1.0 and 1.0, so the first row at or after 0.7 is row 1. Past the last time
  // the answer is the end row, 3.
  EXPECT_EQ(samples.rowAtTime(0.7), 1);
  EXPECT_EQ(samples.rowAtTime(5), 3);
}

TEST(PlotSamples, DropsTheOldestChunkPastItsBudgetAndKeepsRowNumbers) {
  // Room for three chunks of two series.
  const std::size_t chunk = PlotSamples::kChunkRows * 3 * sizeof(double);
  // A row takes three doubles, its time and two values, so five chunks of rows overrun this budget
  // by two.
  PlotSamples samples(3 * chunk);
  const std::int64_t rows = PlotSamples::kChunkRows * 5;
  for (std::int64_t row = 0; row < rows; ++row) {
    samples.addRow(double(row), {{"a", double(row)}, {"b", -double(row)}});
  }
  EXPECT_LE(samples.bytesHeld(), samples.budget());
  EXPECT_EQ(samples.droppedRows(), std::uint64_t(2 * PlotSamples::kChunkRows));
  EXPECT_EQ(samples.firstRow(), 2 * PlotSamples::kChunkRows);
  // Rows keep the numbers they were added under, so the last one is still found at rows - 1. A
  // dropped row reads as missing.
  EXPECT_EQ(samples.value(rows - 1, 1), -double(rows - 1));
  EXPECT_EQ(samples.value(0, 0), std::nullopt);
  samples.clear();
  EXPECT_TRUE(samples.empty());
  EXPECT_EQ(samples.seriesCount(), 0);
}

TEST(PlotColumns, KeepsEachColumnsExtremesTakesNewRowsOnlyAndBreaksAtGaps) {
  PlotSamples samples;
  // Two rows a column, one column a second.
  const double values[] = {5, 1, 7, 3, kNan, 4, 2, 8};
  // Times run from 0 to 3.5, so column 0 has rows 0 and 1 (5, 1), column 1 has 7 and 3, column 2
  // has NaN and 4, and column 3 has 2 and 8.
  for (int i = 0; i < 8; ++i) {
    samples.addRow(i * 0.5, {{"v", values[i]}});
  }
  PlotColumns columns;
  columns.show(samples, PlotAxis::Time, 1.0, 0, 4, samples.endRow());
  EXPECT_EQ(columns.span(0, 0).min, 1);
  EXPECT_EQ(columns.span(0, 0).max, 5);
  // first and last follow the order of the rows, not their size.
  EXPECT_EQ(columns.span(1, 0).first, 7);
  EXPECT_EQ(columns.span(1, 0).last, 3);
  EXPECT_TRUE(columns.span(2, 0).gapBefore);
  EXPECT_EQ(columns.span(2, 0).min, 4);
  EXPECT_FALSE(columns.span(3, 0).gapBefore);
  // One new row in the last column; the view moves on by one column.
  samples.addRow(4.2, {{"v", 9}});
  columns.show(samples, PlotAxis::Time, 1.0, 1, 4, samples.endRow());
  // Spans are counted from the left of the view, which now starts at column 1: index 0 is the old
  // column 1, and index 3 holds the new row at 4.2 s.
  EXPECT_EQ(columns.span(0, 0).max, 7);
  EXPECT_EQ(columns.span(3, 0).max, 9);
  EXPECT_EQ(columns.span(2, 0).max, 8);
  // By sample number, rows not yet wanted wait.
  columns.show(samples, PlotAxis::SampleNumber, 2.0, 0, 2, 5);
  EXPECT_EQ(columns.span(1, 0).max, 7);
  EXPECT_FALSE(columns.span(1, 0).gapAfter) << "a gap in row 4 lies in column 2";
  // A store cleared and filled again is counted again.
  samples.clear();
  samples.addRow(0, {{"w", 42}});
  columns.show(samples, PlotAxis::SampleNumber, 2.0, 0, 2, samples.endRow());
  EXPECT_EQ(columns.span(0, 0).max, 42);
}

TEST(PlotFeed, SpreadsTheLinesOfOneCallOverTheTimeSinceTheLast) {
  PlotSamples samples;
  PlotFeed feed(samples);
  feed.take("1\n", 1.0, 0.05);
  // Three complete lines have a number, so three rows share the 0.04 s and lie 0.04 / 3 apart, the
  // last at 2.0. The "5" has no line end and waits for the next call.
  const PlotFeed::Taken taken = feed.take("2\nno number\n3\n4\n5", 2.0, 0.04);
  EXPECT_EQ(taken.rows, 3);
  EXPECT_EQ(samples.endRow(), 4);
  EXPECT_DOUBLE_EQ(samples.time(1), 2.0 - 0.04 * 2 / 3);
  EXPECT_DOUBLE_EQ(samples.time(3), 2.0);
  feed.take("\n", 3.0, 0.05);
  EXPECT_EQ(samples.value(4, 0), 5);
}

TEST(PlotExport, WritesEveryRowExactlyWithEmptyCellsAndSafeLabels) {
  PlotSamples samples;
  samples.addRow(0.25, {{"a", 0.1}, {"=cmd()", -kInf}});
  samples.addRow(0.5, {{"x,\"y\"", 1e-300}, {"a", kNan}});
  QBuffer out;
  out.open(QIODevice::WriteOnly);
  ASSERT_TRUE(writePlotCsv(samples, out));
  // The label that starts with "=" gets an apostrophe, so that a spreadsheet does not take it for
  // a formula. The one with a comma and quotes is quoted, its inner quotes doubled. A missing
  // value is an empty cell, while NaN is written as nan.
  EXPECT_EQ(out.data().toStdString(),
            "time,a,'=cmd(),\"x,\"\"y\"\"\"\n"
            "0.25,0.1,-inf,\n"
            "0.5,nan,,1e-300\n");
}

}  // namespace
}  // namespace quillet
