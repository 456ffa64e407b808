/*
 * Writes the stored rows as text to a QIODevice in one pass over the store. The header is built
 * first, from the label of each series, and then each row gets as many cells as the header has.
 * The first failed write ends the walk, and the closing write is then not tried.
 */
#include "app/workbench/PlotExport.h"

#include <QIODevice>

#include <charconv>

namespace quillet {

namespace {

void appendNumber(std::string& out, double value) {
  char text[32];
  const auto [end, error] = std::to_chars(text, text + sizeof text, value);
  out.append(text, error == std::errc() ? end : text);
}

}  // namespace

std::string csvCell(const std::string& text) {
  std::string cell = text;
  // The apostrophe goes in before the test for quoting, so both can apply: =a,b becomes '=a,b and
  // then "'=a,b".
  if (!cell.empty() && std::string_view("=+-@\t\r").find(cell.front()) != std::string_view::npos) {
    cell.insert(cell.begin(), '\'');
  }
  if (cell.find_first_of(",\"\r\n") == std::string::npos) {
    return cell;
  }
  std::string quoted = "\"";
  for (const char c : cell) {
    quoted += c;
    if (c == '"') {
      quoted += '"';
    }
  }
  return quoted + '"';
}

bool writePlotCsv(const PlotSamples& samples, QIODevice& out) {
  std::string text = "time";
  for (int s = 0; s < samples.seriesCount(); ++s) {
    text += ',' + csvCell(samples.label(s));
  }
  text += '\n';
  bool written = true;
  samples.forEachRow(samples.firstRow(), samples.endRow(),
                     [&](std::int64_t, double seconds, const double* values, int width) {
                       appendNumber(text, seconds);
                       for (int s = 0; s < samples.seriesCount(); ++s) {
                         text += ',';
                         // Rows kept from before a series was first seen are narrower than the
                         // header: with width 2 and three series, the third cell is left empty and
                         // values[2] is not read.
                         if (s < width && !PlotSamples::isMissing(values[s])) {
                           appendNumber(text, values[s]);
                         }
                       }
                       text += '\n';
                       // Written in slices, so that a long history needs no second copy.
                       if (text.size() > (1 << 16)) {
                         written =
                             out.write(text.data(), qint64(text.size())) == qint64(text.size());
                         text.clear();
                       }
                       return written;
                     });
  return written && out.write(text.data(), qint64(text.size())) == qint64(text.size());
}

}  // namespace quillet
