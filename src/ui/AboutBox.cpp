/*
 * Builds a fixed-size modal box from a VersionInfo map: a picture, an OK button, eight styled
 * labels and two read-only lines. ProgramVersionInfo fills that map from build-time macros. The
 * constructors store the map in fInfo and call Build once, which creates every widget. Prepare
 * writes into those widgets, so it relies on Build having run. Show calls Prepare and then exec,
 * and does nothing when the map is empty. A label whose key is absent keeps its previous text,
 * which at first is the row of dashes.
 */
#include "ui/AboutBox.h"

#include <QDate>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "tiprex_version.h"
#include "ui/Splash.h"

namespace tiprex::ui {
namespace {

// The starting text of every label, and the text any label keeps when its key is missing.
const QString kDashes = QStringLiteral("------------------------------");

// "0.1.0" → "0.1.0.0": the four-part form of a file version.
QString FourPartVersion(const QString& version) {
  QStringList parts = version.split(QLatin1Char('.'));
  while (parts.size() < 4) parts.append(QStringLiteral("0"));
  return parts.mid(0, 4).join(QLatin1Char('.'));
}

}  // namespace

VersionInfo ProgramVersionInfo() {
  VersionInfo info;
  // Prepare parses this as an ISO date for the caption, so the macro must expand to "YYYY-MM-DD".
  info.BuildDate = QStringLiteral(TIPREX_BUILD_DATE);
  // There is no "CompanyName" entry here, so label 1 keeps its dashes for the program's own
  // information.
  info.Strings = {
      {QStringLiteral("ProductName"), QStringLiteral("Tiprex")},
      {QStringLiteral("ProductVersion"), QStringLiteral(TIPREX_VERSION)},
      {QStringLiteral("FileVersion"), FourPartVersion(QStringLiteral(TIPREX_VERSION))},
      {QStringLiteral("FileDescription"),
       QStringLiteral("Фильтрация записей колебаний лопаточного аппарата")},
      {QStringLiteral("PrivateBuild"), QStringLiteral("ревизия " TIPREX_GIT_REVISION)},
      {QStringLiteral("SpecialBuild"), QStringLiteral("сборка " TIPREX_BUILD_DATE)},
      {QStringLiteral("Comments"),
       QStringLiteral("Записи регистраторов ТКР-500 и ТКР-500-80 (40 и 80 МГц)")},
  };
  return info;
}

TAboutDlg::TAboutDlg(QWidget* parent) : TAboutDlg(ProgramVersionInfo(), parent) {}

// Build runs in the constructor so that Label, Edit1 and Edit2 return live widgets before any
// Prepare.
TAboutDlg::TAboutDlg(VersionInfo info, QWidget* parent) : QDialog(parent), fInfo(std::move(info)) {
  Build();
}

void TAboutDlg::Build() {
  setWindowTitle(QStringLiteral("Программа"));
  auto* picture = new QLabel(this);
  picture->setPixmap(ProgramPicture(QSize(160, 160)));
  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);

  const QString green = QStringLiteral("color: green; font-weight: bold;");
  const QString red = QStringLiteral("color: red; font-weight: bold;");
  // Entry i styles label i+1: label 1 is serif green, label 2 bold black, labels 3-4 bold red and
  // labels 5-8 bold green.
  const QString styles[8] = {
      QStringLiteral("color: green; font-family: serif; font-size: 16px;"),
      QStringLiteral("color: black; font-weight: bold;"),
      red, red, green, green, green, green};
  auto* labels = new QVBoxLayout;
  for (int i = 0; i < 8; ++i) {
    fLabels[i] = new QLabel(kDashes, this);
    fLabels[i]->setStyleSheet(styles[i]);
    labels->addWidget(fLabels[i]);
  }
  labels->addStretch();
  fEdit1 = new QLineEdit(this);
  fEdit2 = new QLineEdit(this);
  fEdit1->setReadOnly(true);
  fEdit2->setReadOnly(true);

  auto* layout = new QGridLayout(this);
  layout->setContentsMargins(10, 10, 10, 10);
  // With a fixed size constraint the dialog takes the layout's size hint, so hiding an edit
  // shrinks the box.
  layout->setSizeConstraint(QLayout::SetFixedSize);
  layout->addWidget(picture, 0, 0);
  layout->addLayout(labels, 0, 1, 2, 1);
  layout->addWidget(ok, 1, 0, Qt::AlignHCenter | Qt::AlignTop);
  layout->addWidget(fEdit1, 2, 0, 1, 2);
  layout->addWidget(fEdit2, 3, 0, 1, 2);
}

void TAboutDlg::Prepare(const QString& s1, const QString& s2) {
  fEdit1->setText(s1);
  fEdit1->setVisible(!s1.isEmpty());
  fEdit2->setText(s2);
  fEdit2->setVisible(!s2.isEmpty());

  // The caption reads day, month and year with zero padding; for example day 5, month 3 gives
  // "05.03." followed by the four-digit year.
  const QDate built = QDate::fromString(fInfo.BuildDate, Qt::ISODate);
  setWindowTitle(QStringLiteral("Программа") + QStringLiteral(" от ") +
                 QString::asprintf("%.2d.%.2d.%.4d", built.day(), built.month(), built.year()));

  const auto& s = fInfo.Strings;
  // Label 6 uses the separator " :  ", unlike the keyed labels, which use ": ".
  if (s.contains(QStringLiteral("FileVersion")))
    Label(6)->setText(QStringLiteral("FileVersion :  ") + s[QStringLiteral("FileVersion")]);
  // Each entry pairs a label index with a key; a present key sets that label to "Key: value".
  const struct {
    int Label;
    const char* Key;
  } keyed[] = {{1, "CompanyName"},  {2, "ProductName"},     {3, "PrivateBuild"},
               {4, "ProductVersion"}, {5, "FileDescription"}, {7, "SpecialBuild"}};
  for (const auto& k : keyed) {
    const QString key = QLatin1String(k.Key);
    if (s.contains(key)) Label(k.Label)->setText(key + QStringLiteral(": ") + s[key]);
  }
  // The comment is shown bare, without its key.
  if (s.contains(QStringLiteral("Comments"))) Label(8)->setText(s[QStringLiteral("Comments")]);
}

void TAboutDlg::Show(const QString& s1, const QString& s2) {
  // A program without version information has no about box.
  if (fInfo.Strings.isEmpty()) return;
  Prepare(s1, s2);
  exec();
}

}  // namespace tiprex::ui
