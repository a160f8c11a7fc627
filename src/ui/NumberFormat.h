#pragma once
// Number texts of the main window: the chart's axis-label masks ("#,##0.####",
// "000.##", "#######.00#", "#########") and the channel table's marks-per-revolution
// figure. Both follow the user's regional separators (the QLocale given).
//
// Pure functions; thread-safe.

#include <QLocale>
#include <QString>

namespace tiprex::ui {

// Formats `value` by a picture mask: "0" is a digit always shown, "#" a digit shown only
// when significant, "," anywhere in the integer part asks for thousands grouping, "."
// marks the decimal separator. As with the classic masks, an integer part without "0"
// shows nothing for a value below one (".50" for 0.5 with "#######.00#").
QString FormatByMask(double value, const QString& mask, const QLocale& locale);

// General format with at most 9 significant digits, trailing zeros dropped, the
// locale's decimal separator and no grouping: 12000 / 999 -> "12.012012".
QString GeneralNumber(double value, const QLocale& locale);

}  // namespace tiprex::ui
