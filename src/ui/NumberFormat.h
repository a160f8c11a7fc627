#pragma once
// The chart's axis-label masks ("#,##0.####", "000.##", "#######.00#", "#########"),
// written with the user's regional separators (the QLocale given), and the one regional
// date-and-time form of the windows (passport time, file time).
//
// Pure functions; thread-safe.

#include <QDate>
#include <QLocale>
#include <QString>

namespace tiprex::ui {

// Formats `value` by a picture mask: "0" is a digit always shown, "#" a digit shown only
// when significant, "," anywhere in the integer part asks for thousands grouping, "."
// marks the decimal separator. As with the classic masks, an integer part without "0"
// shows nothing for a value below one (".50" for 0.5 with "#######.00#").
QString FormatByMask(double value, const QString& mask, const QLocale& locale);

// The short date and the long time of `locale`, joined by `separator`; the time-zone
// part some locales put into their long time ("t") is left out, as the recorder's times
// carry none.
QString RegionalDateTime(QDate date, QTime time, const QLocale& locale, const QString& separator);
// The long time of `locale` alone, without its time-zone part.
QString RegionalTime(QTime time, const QLocale& locale);

// The user's decimal separator as the core's number formats take it: one ASCII
// character, '.' when the locale's is anything else.
char UserDecimalSeparator(const QLocale& locale = QLocale());

}  // namespace tiprex::ui
