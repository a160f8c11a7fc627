/*
 * Builds the modal shift dialog: a red bold warning across the top, the shift field between its
 * caption and unit label, and a right-aligned row with "Сдвинуть" and "Отменить", which accept and
 * reject the dialog. The field text is set only in the constructor, so each Ask shows whatever was
 * last typed.
 */
#include "ui/ShiftDlg.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "ui/EditTexts.h"
#include "controls/NumericEdits.h"

namespace tiprex::ui {

namespace {
// The dialog texts are UTF-8 byte strings; this turns them into QStrings.
QString Text(const char* utf8) { return QString::fromUtf8(utf8); }
}  // namespace

TShiftDlgFrm::TShiftDlgFrm(QWidget* parent)
    : QDialog(parent),
      fShiftEd(new controls::TFloatEdit(this)),
      fLabel2(new QLabel(QStringLiteral("мм"), this)),
      fOkBtn(new QPushButton(Text(kShiftDialogOk), this)),
      fCancel(new QPushButton(Text(kShiftDialogCancel), this)) {
  // Qt object names let each widget be found by name with findChild.
  setObjectName(QStringLiteral("ShiftDlgFrm"));
  setWindowTitle(Text(kShiftDialogCaption));
  setModal(true);

  auto* warning = new QLabel(Text(kShiftDialogWarning), this);
  warning->setObjectName(QStringLiteral("Label3"));
  warning->setStyleSheet(QStringLiteral("color: red; font-weight: bold;"));
  auto* label1 = new QLabel(Text(kShiftDialogLabel), this);
  label1->setObjectName(QStringLiteral("Label1"));
  fShiftEd->setObjectName(QStringLiteral("ShiftEd"));
  fShiftEd->setText(Text(kShiftInitialText));
  fLabel2->setObjectName(QStringLiteral("Label2"));
  fOkBtn->setObjectName(QStringLiteral("OkBtn"));
  // As the default button, OK is pressed by Enter in the field.
  fOkBtn->setDefault(true);
  fCancel->setObjectName(QStringLiteral("Cancel"));

  auto* layout = new QGridLayout(this);
  // The warning row and the button row span all three grid columns.
  layout->addWidget(warning, 0, 0, 1, 3);
  layout->addWidget(label1, 1, 0);
  layout->addWidget(fShiftEd, 1, 1);
  layout->addWidget(fLabel2, 1, 2);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(fOkBtn);
  buttons->addWidget(fCancel);
  layout->addLayout(buttons, 2, 0, 1, 3);

  connect(fOkBtn, &QPushButton::clicked, this, &QDialog::accept);
  connect(fCancel, &QPushButton::clicked, this, &QDialog::reject);
}

bool TShiftDlgFrm::Ask(bool degrees) {
  // The unit is set on every call, before exec, because the circle's unit can change between uses.
  fLabel2->setText(Text(ShiftUnit(degrees)));
  return exec() == QDialog::Accepted;
}

}  // namespace tiprex::ui
