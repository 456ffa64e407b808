// The plot's samples written out as CSV: a header "time" (seconds since the plot started) then
// one column a series named by its label, and one row a line of numbers. A cell is empty where
// the line did not name the series; "nan", "inf" and "-inf" stand as the device printed them.
// Numbers are written in their shortest form that reads back as the same double.
//
// A label is the device's text: it is quoted where it holds a comma, quote or line break, and
// one that a spreadsheet would take for a formula (starting with =, +, -, @, tab or CR) is
// written with a leading apostrophe, so that opening the file runs nothing.
#pragma once

#include <QString>

#include "app/workbench/PlotSamples.h"

class QIODevice;

namespace quillet {

// Writes every row held; false with the device's error when a write failed.
bool writePlotCsv(const PlotSamples& samples, QIODevice& out);

// One CSV cell for `text` as above.
std::string csvCell(const std::string& text);

}  // namespace quillet
