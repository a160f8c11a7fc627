#include "ui/HeadForm.h"

#include <QDateTime>
#include <QPlainTextEdit>
#include <QVBoxLayout>
#include <cmath>

#include "ui/NumberFormat.h"

namespace tiprex::ui {

THeadForm::THeadForm(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("HeadForm"));
  setWindowTitle(QStringLiteral("Заголовок файла"));
  setModal(false);
  fMemo = new QPlainTextEdit(this);
  fMemo->setObjectName(QStringLiteral("Memo1"));
  fMemo->setReadOnly(true);
  fMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  fMemo->setLineWrapMode(QPlainTextEdit::NoWrap);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(fMemo);
  resize(560, 360);
}

QString PassportDateTimeText(double days, const QLocale& locale) {
  // Days from 1899-12-30: before day 0 the whole part still counts days and the fraction,
  // taken as positive, is the time of day (-0.5 is noon of 30.12.1899), as the header text
  // of the command line reads it. A count outside years 1..9999 or no number at all (a
  // damaged passport) gets the core's own text for it.
  if (!std::isfinite(days) || days < recording::kFirstPassportDay || days >= recording::kEndPassportDay)
    return QString::fromStdString(recording::DefaultDateTimeText(days));
  const double whole = std::trunc(days);
  const QDate date = QDate(1899, 12, 30).addDays(static_cast<qint64>(whole));
  const int ms = static_cast<int>(std::llround(std::fabs(days - whole) * 86'400'000.0));
  const QTime time = QTime::fromMSecsSinceStartOfDay(std::min(ms, 86'399'999));
  return RegionalDateTime(date, time, locale, QStringLiteral("  "));
}

void THeadForm::SetPassport(const recording::PassportInfo& info, const QLocale& locale) {
  const auto lines = recording::HeaderLines(info, [&locale](double days) {
    return PassportDateTimeText(days, locale).toStdString();
  });
  QStringList text;
  for (const std::string& line : lines) text << QString::fromStdString(line);
  fMemo->setPlainText(text.join(QLatin1Char('\n')));
}

QString THeadForm::Text() const { return fMemo->toPlainText(); }

}  // namespace tiprex::ui
