#pragma once
// The channel table of the main window: 39 rows of four columns. Row 0 is the header
// row, rows 1..34 the user channels 1..34 (codes 0..33), rows 35..38 the analog inputs
// 40..43. The selected row is the channel the channel commands act on.
//
// The header row is the table's real header: it stays in place while the rows scroll and
// carries the handles that resize the columns. Rows are numbered as above throughout
// (Text, SelectRow, SelectedRow, CodeOfRow); the widget's own rows start at row 1.
//
// The table follows the session (Follow): it refreshes when an effect says marks changed
// or the census was rebuilt, and emits refreshed() after every refresh. Its width follows
// its columns: column "В ОКНЕ" is sized for a window count as large as the largest
// channel count of the recording, with the widest spread the statistics print.
//
// Cost: 152 cells. Thread-safety: UI thread only.

#include <QLocale>
#include <QTableWidget>

#include "analysis/ChannelTable.h"
#include "recording/Recording.h"

namespace tiprex::ui {

class Session;

class TChannelGrid : public QTableWidget {
  Q_OBJECT
 public:
  static constexpr int kRows = analysis::kChannelTableRows;
  static constexpr int kColumns = 4;
  static constexpr int kFirstAnalogRow = analysis::kFirstAnalogTableRow;

  explicit TChannelGrid(QWidget* parent = nullptr);

  // The table's part of RefreshView: counts and marks per revolution of every row,
  // "ТАХО" in the tacho channel's row. Does nothing unless the recording has at least two
  // marks and two tacho marks. Returns whether it redrew.
  bool Refresh(const recording::Recording& rec, const QLocale& locale = QLocale());
  // Refreshes from `session`'s recording after every change whose effect says marks
  // changed or the census was rebuilt.
  void Follow(const Session& session);

  // The text of a cell; row 0 gives the header.
  QString Text(int row, int column) const;

  // Selects table row `row` (1..38) / the selected row, 1 when none is.
  void SelectRow(int row);
  int SelectedRow() const;

  // Channel code of a row, or -1 for the header row.
  static int CodeOfRow(int row) { return analysis::CodeOfTableRow(row); }

  // Column 3 ("В ОКНЕ") of a channel row: the statistics of the chart's visible window.
  void SetInWindow(int row, const QString& text) { SetText(row, 3, text); }

  // The widest text column "В ОКНЕ" must hold for channels of at most `largestCount`
  // marks: that many digits, "/", the widest spread.
  static QString WidestInWindow(std::uint32_t largestCount);

 signals:
  // The counts were redrawn (column "В ОКНЕ" is empty again).
  void refreshed();

 private:
  void SetText(int row, int column, const QString& text);
  // Column widths for texts as wide as `widestInWindow` in "В ОКНЕ", then the table's
  // own width (no horizontal scroll bar for its standard columns).
  void FitColumns(const QString& widestInWindow);
};

}  // namespace tiprex::ui
