/*
 * Formats numbers by picture masks and dates and times by a QLocale. FormatByMask counts '0' and
 * '#' for minimum and maximum digits. It formats the absolute value in fixed notation, trims
 * trailing fraction zeros down to the minimum, pads the integer part, then groups it and joins the
 * pieces with the locale's separators. For example, "#,##0.####" with 1234.5 gives "1234.5000",
 * trimmed to "1234.5", grouped to "1,234.5".
 */
#include "ui/NumberFormat.h"

#include <algorithm>
#include <cmath>

namespace tiprex::ui {

QString FormatByMask(double value, const QString& mask, const QLocale& locale) {
  const qsizetype point = mask.indexOf(QLatin1Char('.'));
  const QString intMask = point < 0 ? mask : mask.left(point);
  const QString fracMask = point < 0 ? QString() : mask.mid(point + 1);
  const bool grouping = intMask.contains(QLatin1Char(','));
  const int minInt = static_cast<int>(intMask.count(QLatin1Char('0')));
  const int minFrac = static_cast<int>(fracMask.count(QLatin1Char('0')));
  const int maxFrac = minFrac + static_cast<int>(fracMask.count(QLatin1Char('#')));

  // Fixed notation in the C locale first, then the pieces are put together with the
  // user's separators.
  QString digits = QString::number(std::fabs(value), 'f', maxFrac);
  QString intPart = digits;
  QString fracPart;
  if (const qsizetype dot = digits.indexOf(QLatin1Char('.')); dot >= 0) {
    intPart = digits.left(dot);
    fracPart = digits.mid(dot + 1);
  }
  while (fracPart.size() > minFrac && fracPart.endsWith(QLatin1Char('0'))) fracPart.chop(1);
  // Dropping a lone "0" lets a mask without '0' show nothing; padding restores minimum digits,
  // e.g. "000.##" with 0.5 gives "000.5".
  if (intPart == QLatin1String("0")) intPart.clear();
  while (intPart.size() < minInt) intPart.prepend(QLatin1Char('0'));
  // A value that rounds to zero shows no sign.
  const bool negative = value < 0 && std::any_of(digits.cbegin(), digits.cend(), [](QChar c) {
                          return c >= QLatin1Char('1') && c <= QLatin1Char('9');
                        });

  if (grouping && intPart.size() > 3) {
    const QString sep = locale.groupSeparator();
    // Separators go in from the right every three digits: "1234567" takes them at 4 then 1, giving
    // "1,234,567".
    for (qsizetype pos = intPart.size() - 3; pos > 0; pos -= 3) intPart.insert(pos, sep);
  }
  QString text = intPart;
  if (!fracPart.isEmpty()) text += locale.decimalPoint() + fracPart;
  if (negative) text.prepend(locale.negativeSign());
  return text;
}

QString RegionalTime(QTime time, const QLocale& locale) {
  QString timeFormat = locale.timeFormat(QLocale::LongFormat);
  // Every 't' in the format is removed, and the leftover spaces are trimmed.
  timeFormat.remove(QLatin1Char('t'));
  return locale.toString(time, timeFormat.trimmed());
}

QString RegionalDateTime(QDate date, QTime time, const QLocale& locale, const QString& separator) {
  return locale.toString(date, QLocale::ShortFormat) + separator + RegionalTime(time, locale);
}

char UserDecimalSeparator(const QLocale& locale) {
  const QString point = locale.decimalPoint();
  // A multi-character or non-ASCII separator gives '.'.
  return point.size() == 1 && point[0].unicode() < 0x80 ? static_cast<char>(point[0].unicode()) : '.';
}

}  // namespace tiprex::ui
