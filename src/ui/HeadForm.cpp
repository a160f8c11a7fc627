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
  // Days from 1899-12-30; the fraction is the time of day. Out-of-range values (a
  // damaged passport) are shown as they come rather than trusted to QDate.
  if (!std::isfinite(days) || std::fabs(days) > 3.0e6) return QString::number(days);
  const double whole = std::floor(days);
  const QDate date = QDate(1899, 12, 30).addDays(static_cast<qint64>(whole));
  const int ms = static_cast<int>(std::llround((days - whole) * 86'400'000.0));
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
