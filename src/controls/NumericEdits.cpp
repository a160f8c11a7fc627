/*
 * Implements the two number fields and the text format they write. Each edit connects its own
 * textChanged to Change, which runs Filter with the class's Accepts under the fFiltering guard and
 * then emits OnChange. The getters parse the current text and throw ConversionError; SetFloatNum
 * formats through FormatGeneral5. Beeps go through one process-wide hook that can be replaced.
 */
#include "controls/NumericEdits.h"

#include <QApplication>
#include <QLocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "recording/DecimalText.h"

namespace tiprex::controls {
namespace {

// A function-local static, so one hook is shared by every edit; an empty hook means
// QApplication::beep.
std::function<void()>& BeepHook() {
  static std::function<void()> hook;
  return hook;
}

void Beep(int times) {
  for (int i = 0; i < times; ++i) {
    if (BeepHook())
      BeepHook()();
    else
      QApplication::beep();
  }
}

// Removes the characters `accepts` rejects, last first, nine beeps for each. The removal
// goes through the edit's own selection and deletion so that the cursor and the undo
// history stay as the user expects.
template <typename Accepts>
void Filter(QLineEdit& edit, Accepts accepts) {
  const qsizetype length = edit.text().size();
  // Walking from the end means each deletion only shortens the text after the next position to
  // check, so positions below p stay valid. The text is re-read each step because del() changed
  // it.
  for (qsizetype p = length; p >= 1; --p) {
    const QString text = edit.text();
    if (p > text.size() || accepts(text[p - 1])) continue;
    Beep(5);
    edit.setSelection(int(p - 1), 1);
    edit.del();
    Beep(4);
  }
}

QLocale NumberLocale() {
  QLocale locale;
  locale.setNumberOptions(QLocale::RejectGroupSeparator | QLocale::OmitGroupSeparator);
  return locale;
}

std::string Quoted(const QString& text) { return "«" + text.toStdString() + "»"; }

}  // namespace

ConversionError::ConversionError(const QString& text)
    : RangeError(Quoted(text) + " не является допустимым числом") {}

void SetBeepHook(std::function<void()> hook) { BeepHook() = std::move(hook); }

QString FormatGeneral5(double value, QChar decimalPoint) {
  if (value == 0) return QStringLiteral("0");
  char buffer[64];
  // fabs keeps the sign out of the buffer so the digit positions are fixed: 123456 gives
  // "1.2346e+05", digits "12346", and atoi reads exponent 5 from "+05".
  std::snprintf(buffer, sizeof buffer, "%.4e", std::fabs(value));
  // buffer: d.dddde±XX — the five significant digits after rounding and their exponent.
  const QString digits = QString::fromLatin1(buffer, 1) + QString::fromLatin1(buffer + 2, 4);
  const int exponent = std::atoi(buffer + 7);
  const QString sign = value < 0 ? QStringLiteral("-") : QString();

  auto trimZeros = [](QString s) {
    while (s.endsWith(QLatin1Char('0'))) s.chop(1);
    return s;
  };
  // Outside 1e-5 up to 1e5 the result is scientific with a three-digit exponent: 123456 gives
  // "1.2346E+005", and 0.000001 gives "1E-006" because its fraction trims to nothing.
  if (exponent >= 5 || exponent < -5) {
    const QString fraction = trimZeros(digits.mid(1));
    QString text = sign + digits[0];
    if (!fraction.isEmpty()) text += decimalPoint + fraction;
    text += exponent < 0 ? QStringLiteral("E-") : QStringLiteral("E+");
    text += QStringLiteral("%1").arg(std::abs(exponent), 3, 10, QLatin1Char('0'));
    return text;
  }
  QString integer, fraction;
  if (exponent >= 0) {
    integer = digits.left(exponent + 1);
    fraction = digits.mid(exponent + 1);
  } else {
    integer = QStringLiteral("0");
    // The fraction's leading zeros number one less than the exponent's magnitude: 0.00123 has
    // exponent -3, so "00" + "12300" trims to "0.00123".
    fraction = QString(-exponent - 1, QLatin1Char('0')) + digits;
  }
  fraction = trimZeros(fraction);
  return fraction.isEmpty() ? sign + integer : sign + integer + decimalPoint + fraction;
}

// ---- TFloatEdit -----------------------------------------------------------------------

TFloatEdit::TFloatEdit(QWidget* parent) : QLineEdit(parent) {
  connect(this, &QLineEdit::textChanged, this, &TFloatEdit::Change);
  setText(QStringLiteral("0.0"));
}

bool TFloatEdit::Accepts(QChar c) {
  return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('+') ||
         c == QLatin1Char('-') || c == QLatin1Char('.') || c == QLatin1Char(',') ||
         c == QLatin1Char('E');
}

void TFloatEdit::Change() {
  // Filter's own deletions fire textChanged again; the guard turns those nested calls into no-ops,
  // so OnChange is emitted once, after the text is final.
  if (fFiltering) return;
  fFiltering = true;
  Filter(*this, &TFloatEdit::Accepts);
  fFiltering = false;
  emit OnChange();
}

float TFloatEdit::GetFloatNum() {
  // Replacing empty text goes through setText, so it fires Change and OnChange before the text is
  // parsed.
  if (text().isEmpty()) setText(QStringLiteral("0"));
  // A point or a comma, whatever the locale: the rule of every number field.
  const std::optional<double> value = recording::ParseDecimal(text().toStdString());
  // A value that parses but lies beyond float's largest magnitude, such as 1E39, is rejected
  // rather than cast.
  if (!value || std::fabs(*value) > std::numeric_limits<float>::max()) throw ConversionError(text());
  return static_cast<float>(*value);
}

void TFloatEdit::SetFloatNum(float value) {
  if (!std::isfinite(value)) throw ConversionError(QString::number(value));
  // Only the current locale's decimal point is used; if it comes back empty, a point is used
  // instead.
  const QString point = NumberLocale().decimalPoint();
  setText(FormatGeneral5(value, point.isEmpty() ? QLatin1Char('.') : point.front()));
}

// ---- TIntEdit -------------------------------------------------------------------------

TIntEdit::TIntEdit(QWidget* parent) : QLineEdit(parent) {
  connect(this, &QLineEdit::textChanged, this, &TIntEdit::Change);
  setText(QStringLiteral("000"));
}

bool TIntEdit::Accepts(QChar c) {
  return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('+') ||
         c == QLatin1Char('-');
}

void TIntEdit::Change() {
  if (fFiltering) return;
  fFiltering = true;
  Filter(*this, &TIntEdit::Accepts);
  fFiltering = false;
  emit OnChange();
}

int TIntEdit::GetIntNum() {
  if (text().isEmpty()) setText(QStringLiteral("0"));
  bool ok = false;
  // ok turns false both for text that is not a number, such as "1-2", and for values beyond the
  // 32-bit range.
  const int value = text().toInt(&ok, 10);
  if (!ok) throw ConversionError(text());
  return value;
}

void TIntEdit::SetIntNum(int value) { setText(QString::number(value)); }

}  // namespace tiprex::controls
