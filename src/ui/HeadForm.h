#pragma once
// "Заголовок файла": the read-only text of the last parsed passport. One window, reused
// for every parse and shown without being modal.
//
// Thread-safety: a widget; UI thread only.

#include <QDialog>
#include <QLocale>

#include "recording/Passport.h"

class QPlainTextEdit;

namespace tiprex::ui {

class THeadForm : public QDialog {
  Q_OBJECT
 public:
  explicit THeadForm(QWidget* parent = nullptr);

  // Replaces the text by the header lines of `info`, dates and times in the user's
  // regional short date and long time formats.
  void SetPassport(const recording::PassportInfo& info, const QLocale& locale = QLocale());

  QString Text() const;

 private:
  QPlainTextEdit* fMemo;  // the passport as text, read-only
};

// A passport date-time (days from 1899-12-30) as the header window shows it: the
// regional short date, two spaces, the regional long time (without a time zone).
QString PassportDateTimeText(double days, const QLocale& locale);

}  // namespace tiprex::ui
