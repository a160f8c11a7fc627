#pragma once
// Single-line fields that hold a number: TFloatEdit (floating point) and TIntEdit (integer).
//
// Every change of the text (typing, pasting, setText) is filtered: characters the field
// does not accept are removed one at a time, last first, each removal announced by nine
// beeps (five before, four after). Then OnChange is emitted, once per change of the
// text made from outside. Connect to OnChange, not to textChanged: textChanged also
// reports the intermediate texts of the filtering.
//
// Reading accepts a point or a comma as the decimal separator; conversion failures raise
// ConversionError, which the calling dialog reports.
//
// Thread-safety: widgets; user-interface thread only.

#include <QLineEdit>
#include <QString>
#include <functional>

#include "recording/Errors.h"

namespace tiprex::controls {

// A field's text that is not a number ("1.2.3", "-", "E", "1-2").
class ConversionError : public recording::RangeError {
 public:
  explicit ConversionError(const QString& text);
};

// The sound of a rejected character. Defaults to QApplication::beep(); tests install a
// counter. Pass an empty function to restore the default.
void SetBeepHook(std::function<void()> hook);

class TFloatEdit : public QLineEdit {
  Q_OBJECT
  Q_PROPERTY(float FloatNum READ GetFloatNum WRITE SetFloatNum)

 public:
  // Text at creation: "0.0".
  explicit TFloatEdit(QWidget* parent = nullptr);

  // Accepted characters: 0..9 + - . , E (capital E only).
  static bool Accepts(QChar c);

  // Empty text is first set to "0". The first "." (or, if there is none, the first ",")
  // becomes the locale's decimal separator, then the text is converted with the locale's
  // number format (no group separators) and rounded to single precision. Values outside
  // the single-precision range are conversion errors too. The text is not changed.
  float GetFloatNum();
  // General format with 5 significant digits and the locale's separator: 1000 → "1000",
  // 3.14159 → "3.1416", 123456 → "1.2346E+005", 0.000001 → "1E-006". A non-finite value
  // raises ConversionError.
  void SetFloatNum(float value);

 signals:
  void OnChange();

 private:
  void Change();
  bool fFiltering = false;
};

class TIntEdit : public QLineEdit {
  Q_OBJECT
  Q_PROPERTY(int IntNum READ GetIntNum WRITE SetIntNum)

 public:
  // Text at creation: "000".
  explicit TIntEdit(QWidget* parent = nullptr);

  // Accepted characters: 0..9 + -.
  static bool Accepts(QChar c);

  // Empty text is first set to "0"; the text is read as a signed 32-bit decimal.
  int GetIntNum();
  void SetIntNum(int value);

 signals:
  void OnChange();

 private:
  void Change();
  bool fFiltering = false;
};

// SetFloatNum's text for `value` with the decimal separator `decimalPoint`.
QString FormatGeneral5(double value, QChar decimalPoint);

}  // namespace tiprex::controls
