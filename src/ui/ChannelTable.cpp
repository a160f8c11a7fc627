/*
 * A read-only, single-selection table whose public row numbers start at 1. Row 0 means the header
 * in Text, and row r is widget row r-1. Refresh fills the label, count and per-revolution columns
 * from ChannelTableRows, clears the fourth column and refits the widths from the largest passport
 * channel count. Follow re-runs Refresh whenever a session change touches the marks or the counts.
 * FitColumns sizes each column for the widest text it can hold and then fixes the table's width to
 * the sum.
 */
#include "ui/ChannelTable.h"

#include <QHeaderView>
#include <QStyle>
#include <algorithm>

#include <QScrollBar>

#include "analysis/ChannelTable.h"
#include "ui/Session.h"

namespace tiprex::ui {

namespace {
constexpr const auto& kHeaders = analysis::kChannelTableHeader;
constexpr int kColumnWidth = 60;
constexpr int kRowHeight = 16;
}  // namespace

QString TChannelGrid::WidestInWindow(std::uint32_t largestCount) {
  // The spread has at most eight significant digits with four decimals ("1914.3500").
  const int digits = static_cast<int>(QString::number(largestCount).size());
  // The count part has as many digits as the count itself: 12345 gives "88888/8888.8888", and 0
  // gives "8/8888.8888".
  return QString(digits, QLatin1Char('8')) + QStringLiteral("/8888.8888");
}

void TChannelGrid::Follow(const Session& session) {
  // The connection has this grid as its context, so it ends when either the grid or the session is
  // destroyed.
  connect(&session, &Session::changed, this, [this, &session](const analysis::EditEffect& effect) {
    if (effect.marksChanged || effect.recounted) Refresh(session.Rec());
  });
}

// One row fewer than kRows, because row 0 of the numbering is the header.
TChannelGrid::TChannelGrid(QWidget* parent) : QTableWidget(kRows - 1, kColumns, parent) {
  setObjectName(QStringLiteral("StringGrid"));
  verticalHeader()->hide();
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Columns widened by hand may need more room than the table has.
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  QHeaderView* header = horizontalHeader();
  header->setVisible(true);
  header->setSectionResizeMode(QHeaderView::Interactive);
  header->setStretchLastSection(false);
  header->setSectionsClickable(false);
  header->setHighlightSections(false);
  header->setMinimumSectionSize(kColumnWidth);
  verticalHeader()->setMinimumSectionSize(kRowHeight);
  verticalHeader()->setDefaultSectionSize(kRowHeight + 2);

  QFont headerFont = font();
  headerFont.setBold(true);
  header->setFont(headerFont);
  for (int c = 0; c < kColumns; ++c)
    setHorizontalHeaderItem(c, new QTableWidgetItem(QString::fromUtf8(kHeaders[c])));
  // Passport channel labels are written before any recording is loaded, so the empty table already
  // names its rows.
  for (int row = 1; row <= recording::kPassportChannels; ++row)
    SetText(row, 0, QStringLiteral("Канал %1").arg(row));
  FitColumns(WidestInWindow(0));
}

QString TChannelGrid::Text(int row, int column) const {
  const QTableWidgetItem* it = row == 0 ? horizontalHeaderItem(column) : item(row - 1, column);
  return it ? it->text() : QString();
}

void TChannelGrid::SelectRow(int row) { setCurrentCell(row - 1, 0); }

// With no selection currentRow is -1, so row 1 is reported.
int TChannelGrid::SelectedRow() const { return std::max(1, currentRow() + 1); }

void TChannelGrid::SetText(int row, int column, const QString& text) {
  // An existing item is reused; a new one is created only for an empty cell.
  if (QTableWidgetItem* it = item(row - 1, column)) {
    it->setText(text);
    return;
  }
  setItem(row - 1, column, new QTableWidgetItem(text));
}

bool TChannelGrid::Refresh(const recording::Recording& rec, const QLocale& locale) {
  const QString point = locale.decimalPoint();
  // A single ASCII decimal point is passed through (a comma in a Russian locale, for example); any
  // other point falls back to '.'.
  const char separator = point.size() == 1 && point[0].unicode() < 0x80 ? static_cast<char>(point[0].unicode()) : '.';
  const std::vector<analysis::ChannelTableRow> rows = analysis::ChannelTableRows(rec, separator);
  // An empty result leaves the previous texts and widths and emits no refreshed signal.
  if (rows.empty()) return false;
  int row = 1;
  for (const analysis::ChannelTableRow& r : rows) {
    SetText(row, 0, QString::fromStdString(r.label));
    SetText(row, 1, QString::fromStdString(r.count));
    SetText(row, 2, QString::fromStdString(r.perRevolution));
    SetText(row, 3, QString());
    ++row;
  }
  std::uint32_t largest = 0;
  // Only passport channel counts feed the width of the window column.
  for (int code = 0; code < recording::kPassportChannels; ++code) largest = std::max(largest, rec.ChannelCounts[code]);
  FitColumns(WidestInWindow(largest));
  viewport()->update();
  emit refreshed();
  return true;
}

void TChannelGrid::FitColumns(const QString& widestInWindow) {
  // Columns are at least 60 pixels and wide enough for the longest text they can hold
  // (a 10-digit count, a 9-digit ratio, a window count with its spread in mm), so that
  // the table keeps its width when figures arrive and no ordinary figure is cut.
  const QString kWidest[kColumns] = {QStringLiteral("Канал 34"), QStringLiteral("4294967295"),
                                     QStringLiteral("0.00123456789"), widestInWindow};
  static_assert(std::size(analysis::kChannelTableHeader) == kColumns);
  QFont bold = font();
  bold.setBold(true);
  const QFontMetrics fm(bold);
  // The padding is twice the style's focus-frame margin plus 8 pixels.
  const int padding = 2 * style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 8;
  for (int c = 0; c < kColumns; ++c) {
    const int text = std::max(fm.horizontalAdvance(kWidest[c]), fm.horizontalAdvance(QString::fromUtf8(kHeaders[c])));
    setColumnWidth(c, std::max(kColumnWidth, text + padding));
  }
  // The width is the sum of the columns, both frame sides and the always-shown vertical scroll
  // bar, so no horizontal scroll appears at the fitted widths.
  setFixedWidth(horizontalHeader()->length() + 2 * frameWidth() + verticalScrollBar()->sizeHint().width());
}

}  // namespace tiprex::ui
