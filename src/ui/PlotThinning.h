#pragma once
// The points a chart is handed for one series: never more than its pixels can show.
//
// ThinLine: a series over sorted keys (revolutions), for a line. Where the visible stretch
// holds more samples than `columns` pixel columns, each column gives the smallest and the
// largest value it holds, in key order, so that the line covers the same pixels as the
// full series; a column without any value (a gap) gives a NaN point, which breaks the
// line. Where the samples are fewer, they are handed as they are (gaps included).
//
// ThinScatter: a cloud of points in any key order (against rpm), for dots. At most one
// point per pixel of the visible rectangle: the first one falling on it.
//
// Both keep a margin of one column / pixel beyond the visible range so that lines run out
// of the frame instead of stopping short of it.
//
// Cost: ThinLine is logarithmic in the series plus linear in the visible samples; ThinScatter
// is linear in the series, with a bitmap of columns × rows bits.
// Thread-safety: pure functions.

#include <cstddef>
#include <vector>

namespace tiprex::ui {

struct PlotPoint {
  double key, value;
};

// keys[i] ascending; values[i] NaN for a gap; `lo`..`hi` the visible key range.
std::vector<PlotPoint> ThinLine(const double* keys, const float* values, std::size_t n, double lo, double hi,
                                int columns);
// keys[i] = start + i (revolution numbers), the common case without a key array.
std::vector<PlotPoint> ThinLine(double start, const float* values, std::size_t n, double lo, double hi, int columns);

// Points (keys[i], values[i]) with a finite value and key inside the rectangle.
std::vector<PlotPoint> ThinScatter(const double* keys, const float* values, std::size_t n, double xlo, double xhi,
                                   double ylo, double yhi, int columns, int rows);

}  // namespace tiprex::ui
