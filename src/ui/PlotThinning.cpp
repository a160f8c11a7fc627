/*
 * Reduces a series or a point cloud to the points a chart can show. Both ThinLine overloads widen
 * the visible key range by one column on each side, find the sample indices inside it, and hand
 * them to Thin with a key accessor. Thin walks those samples once, column by column, keeping each
 * column's smallest and largest value in key order, or a NaN point where the column holds only
 * NaNs. ThinScatter keeps the first point that falls on each cell of a columns × rows grid.
 */
#include "ui/PlotThinning.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tiprex::ui {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

template <class KeyAt>
std::vector<PlotPoint> Thin(KeyAt keyAt, const float* values, std::size_t first, std::size_t last, double lo,
                            double hi, int columns) {
  std::vector<PlotPoint> out;
  if (first >= last) return out;
  columns = std::max(columns, 1);
  // At most two samples per column means thinning saves nothing, so the stretch is copied as it
  // is. For example, 15 samples over 10 columns are all kept.
  if (last - first <= static_cast<std::size_t>(2 * columns)) {
    out.reserve(last - first);
    for (std::size_t i = first; i < last; ++i) out.push_back({keyAt(i), values[i]});
    return out;
  }
  out.reserve(static_cast<std::size_t>(2 * columns + 4));
  const double width = (hi - lo) / columns;
  std::size_t i = first;
  while (i < last) {
    // The column index comes from the key alone. Because keys ascend, each column's samples form
    // one contiguous run. For example, with lo 0, hi 100 and 10 columns, width is 10, so key 37
    // lies in column 3.
    const double column = std::floor((keyAt(i) - lo) / width);
    std::size_t iMin = last, iMax = last;
    std::size_t j = i;
    // The run ends at the first key of another column. NaN values are skipped but still belong to
    // the run.
    for (; j < last && std::floor((keyAt(j) - lo) / width) == column; ++j) {
      const float v = values[j];
      if (std::isnan(v)) continue;
      // Strict comparisons keep the earliest index among equal values.
      if (iMin == last || v < values[iMin]) iMin = j;
      if (iMax == last || v > values[iMax]) iMax = j;
    }
    // A column holding only NaNs gives one NaN point at its first key, which breaks the drawn line
    // there.
    if (iMin == last) {
      out.push_back({keyAt(i), kNaN});
    } else if (iMin == iMax) {
      out.push_back({keyAt(iMin), values[iMin]});
    } else {
      // The two extremes are pushed in index order, so the output keys still ascend.
      const std::size_t a = std::min(iMin, iMax), b = std::max(iMin, iMax);
      out.push_back({keyAt(a), values[a]});
      out.push_back({keyAt(b), values[b]});
    }
    i = j;
  }
  return out;
}

}  // namespace

std::vector<PlotPoint> ThinLine(const double* keys, const float* values, std::size_t n, double lo, double hi,
                                int columns) {
  if (n == 0 || !(hi > lo)) return {};
  // The margin is one column width. For example, lo 0, hi 100 and 50 columns give a margin of 2.
  const double margin = (hi - lo) / std::max(columns, 1);
  std::size_t first = static_cast<std::size_t>(std::lower_bound(keys, keys + n, lo - margin) - keys);
  std::size_t last = static_cast<std::size_t>(std::upper_bound(keys, keys + n, hi + margin) - keys);
  // One sample beyond each end, so that the line leaves the frame.
  if (first > 0) --first;
  if (last < n) ++last;
  // Two more columns over a range widened by two margins keep the column width unchanged. With lo
  // 0, hi 100 and 10 columns, the range becomes −10..110 over 12 columns, still 10 wide.
  return Thin([keys](std::size_t i) { return keys[i]; }, values, first, last, lo - margin, hi + margin, columns + 2);
}

std::vector<PlotPoint> ThinLine(double start, const float* values, std::size_t n, double lo, double hi, int columns) {
  if (n == 0 || !(hi > lo)) return {};
  const double margin = (hi - lo) / std::max(columns, 1);
  // Here key i is start + i. Tracing start 100, lo 110, hi 120 and 10 columns: margin is 1, a = 9
  // − 1 = 8 and b = 21 + 2 = 23. That is keys 108..122, which gives one sample beyond each widened
  // end, clamped to 0..n.
  const double a = std::clamp(std::floor(lo - margin - start) - 1, 0.0, static_cast<double>(n));
  const double b = std::clamp(std::ceil(hi + margin - start) + 2, 0.0, static_cast<double>(n));
  return Thin([start](std::size_t i) { return start + static_cast<double>(i); }, values, static_cast<std::size_t>(a),
              static_cast<std::size_t>(b), lo - margin, hi + margin, columns + 2);
}

std::vector<PlotPoint> ThinScatter(const double* keys, const float* values, std::size_t n, double xlo, double xhi,
                                   double ylo, double yhi, int columns, int rows) {
  std::vector<PlotPoint> out;
  if (n == 0 || !(xhi > xlo) || !(yhi > ylo)) return out;
  columns = std::max(columns, 1);
  rows = std::max(rows, 1);
  std::vector<bool> taken(static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows), false);
  const double sx = columns / (xhi - xlo), sy = rows / (yhi - ylo);
  for (std::size_t i = 0; i < n; ++i) {
    const double v = values[i];
    const double x = keys[i];
    // NaN fails both comparisons, so gaps are dropped. The edges of the rectangle count as inside.
    if (!(v >= ylo && v <= yhi) || !(x >= xlo && x <= xhi)) continue;
    // The clamp puts x == xhi into the last column. With xlo 0, xhi 10 and 5 columns, x = 10 maps
    // to 5, which becomes 4.
    const auto cx = std::min(static_cast<int>((x - xlo) * sx), columns - 1);
    const auto cy = std::min(static_cast<int>((v - ylo) * sy), rows - 1);
    const std::size_t cell = static_cast<std::size_t>(cy) * static_cast<std::size_t>(columns) + static_cast<std::size_t>(cx);
    // Only the first point reaching a cell is kept; later points on it are skipped.
    if (taken[cell]) continue;
    taken[cell] = true;
    out.push_back({x, v});
  }
  return out;
}

}  // namespace tiprex::ui
