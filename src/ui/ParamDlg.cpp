#include "ui/ParamDlg.h"

#include <QCheckBox>
#include <algorithm>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QVBoxLayout>

#include "analysis/StageDiameter.h"
#include "controls/NumericEdits.h"
#include "recording/Errors.h"
#include "recording/NumberRange.h"
#include "ui/Help.h"
#include "ui/Messages.h"
#include "ui/Session.h"
#include "ui/Settings.h"

namespace tiprex::ui {
namespace {

constexpr int kMinDecimator = 1;
constexpr int kMaxDecimator = 200;

// The spin field reads a text that is not a number as 1 and clamps the rest to 1..200
// (QSpinBox::value() would keep the last valid value instead).
int SpinValue(const QSpinBox& spin) {
  bool ok = false;
  const int value = spin.cleanText().toInt(&ok, 10);
  if (!ok) return kMinDecimator;
  return std::clamp(value, kMinDecimator, kMaxDecimator);
}

// The decimation field takes what is typed, up to four characters, and clamps it when it
// is read or left: 500 is 200, 0 and an empty field are 1. A stock QSpinBox refuses the
// keystroke that would leave its range, so typing 500 gave 50, and puts its last valid
// value back on leaving, so 0 gave whatever was there before.
class TDecimatorSpin : public QSpinBox {
 public:
  using QSpinBox::QSpinBox;

 protected:
  QValidator::State validate(QString& input, int&) const override {
    static const QRegularExpression kNumber(QStringLiteral("^[+-]?[0-9]*$"));
    return input.size() <= 4 && kNumber.match(input).hasMatch() ? QValidator::Acceptable : QValidator::Invalid;
  }
  int valueFromText(const QString& text) const override {
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    return ok ? std::clamp(value, minimum(), maximum()) : minimum();
  }
};

// The shortest decimal that reads back as `value`, so that 3.14159f is stored as
// 3.14159 and not as the 15 digits of its binary neighbour.
double ShortestDecimal(float value) {
  for (int precision = 6; precision < 9; ++precision) {
    const double candidate = QString::number(value, 'g', precision).toDouble();
    if (static_cast<float>(candidate) == value) return candidate;
  }
  return QString::number(value, 'g', 9).toDouble();
}

}  // namespace

TParamForm::TParamForm(TIniF& ini, Session& session, QWidget* parent)
    : QDialog(parent),
      fSession(session),
      fTimeCB(new QCheckBox(QStringLiteral("Отображать тахо от времени"), this)),
      fAutoTachoCB(new QCheckBox(QStringLiteral("Автоопределение тахо"), this)),
      fXChBx(new QCheckBox(QStringLiteral("Шкала Х в градусах"), this)),
      fCheckbox80MHz(new QCheckBox(QStringLiteral("80MHz"), this)),
      fSpinEdit1(new TDecimatorSpin(this)),
      fFloatEdit1(new controls::TFloatEdit(this)),
      fOKBtn(new QPushButton(QStringLiteral("Принять"), this)),
      fCancelBtn(new QPushButton(QStringLiteral("Исходные"), this)) {
  setWindowTitle(QStringLiteral("Установка параметров"));
  SetHelpContext(this, kParametersHelpContext);

  fSpinEdit1->setRange(kMinDecimator, kMaxDecimator);
  fSpinEdit1->setValue(1);
  if (QLineEdit* line = fSpinEdit1->findChild<QLineEdit*>()) line->setMaxLength(4);
  fFloatEdit1->setText(QStringLiteral("1000.0"));
  fOKBtn->setDefault(true);
  fCancelBtn->setAutoDefault(false);

  auto* fields = new QGridLayout;
  fields->addWidget(new QLabel(QStringLiteral("Коэфф.прореживания"), this), 0, 0);
  fields->addWidget(fSpinEdit1, 0, 1);
  fields->addWidget(new QLabel(QStringLiteral("Диаметр ступени,мм"), this), 1, 0);
  fields->addWidget(fFloatEdit1, 1, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(fOKBtn);
  buttons->addWidget(fCancelBtn);
  auto* layout = new QVBoxLayout(this);
  for (QCheckBox* box : {fTimeCB, fAutoTachoCB, fXChBx, fCheckbox80MHz}) layout->addWidget(box);
  layout->addLayout(fields);
  layout->addLayout(buttons);

  connect(fOKBtn, &QPushButton::clicked, this, &TParamForm::OKBtnClick);
  connect(fCancelBtn, &QPushButton::clicked, this, &TParamForm::CancelBtnClick);
  fFloatEdit1->installEventFilter(this);
  fSpinEdit1->installEventFilter(this);

  // FormCreate.
  Parameters p = fSession.Params();
  // A diameter the dialog would refuse (0 written by hand, a kilometre and more) reads as
  // the default, as a value that is no number does: every statistics axis would refuse it.
  const double diameter = ini.Read(settings::Diametr);
  const bool taken = diameter >= analysis::kStageDiameterRange.lo && diameter <= analysis::kStageDiameterRange.hi;
  p.reDiametr = static_cast<float>(taken ? diameter : settings::Diametr.Default);
  p.reDecimator = ini.Read(settings::Decimator);
  p.TachoInTime = ini.Read(settings::TachoinTime);
  p.AutoTacho = ini.Read(settings::AutoTacho);
  p.reXScale = ini.Read(settings::XScale);
  p.PLD80MHz = ini.Read(settings::PLDtakt);
  fTimeCB->setChecked(p.TachoInTime);
  fAutoTachoCB->setChecked(p.AutoTacho);
  fSession.SetParams(p);
  SetStatisticsMode(fSession.StatisticsMode());
  connect(&fSession, &Session::statisticsModeChanged, this, &TParamForm::SetStatisticsMode);
  SetHistogramsDrawn(fSession.HistogramsDrawn());
  connect(&fSession, &Session::histogramsDrawnChanged, this, &TParamForm::SetHistogramsDrawn);
}

void TParamForm::TakeTachoBoxes() {
  Parameters p = fSession.Params();
  p.TachoInTime = fTimeCB->isChecked();
  p.AutoTacho = fAutoTachoCB->isChecked();
  fSession.SetParams(p);
}

void TParamForm::SetStatisticsMode(bool on) { fXChBx->setEnabled(!on); }

// The diameter is the scale of the histograms drawn: it is held while they are on the
// chart, and free again once the speed plot is back (a tacho command run from the
// statistics view draws it while the statistics commands stay).
void TParamForm::SetHistogramsDrawn(bool drawn) { fFloatEdit1->setEnabled(!drawn); }

void TParamForm::showEvent(QShowEvent* event) {
  try {
    prDiametr = fFloatEdit1->GetFloatNum();
  } catch (const controls::ConversionError& e) {
    ShowMessage(this, QString::fromStdString(e.what()));
  }
  const Parameters& p = fSession.Params();
  fFloatEdit1->SetFloatNum(p.reDiametr);
  fSpinEdit1->setValue(p.reDecimator);  // clamped to 1..200 by the field
  fXChBx->setChecked(p.reXScale);
  fCheckbox80MHz->setChecked(p.PLD80MHz);
  QDialog::showEvent(event);
}

bool TParamForm::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::FocusIn) {
    if (watched == fFloatEdit1) FloatEdit1Enter();
    if (watched == fSpinEdit1) SpinEdit1Enter();
  }
  return QDialog::eventFilter(watched, event);
}

namespace {

// The diameter field as every diameter is checked: a finite number from a thousandth of a
// millimetre to a kilometre (its circle a single-precision figure).
float CheckedDiameter(controls::TFloatEdit& field) {
  return static_cast<float>(
      recording::CheckedNumber(field.GetFloatNum(), analysis::kStageDiameterRange, "Диаметр ступени,мм"));
}

}  // namespace

void TParamForm::OKBtnClick() {
  Parameters p = fSession.Params();
  try {
    p.reDiametr = CheckedDiameter(*fFloatEdit1);
  } catch (const controls::ConversionError& e) {
    // The dialog stays open so that the user can correct the field.
    ShowMessage(this, QString::fromStdString(e.what()));
    return;
  } catch (const recording::RangeError& e) {
    ShowMessage(this, QString::fromUtf8(e.what()));
    return;
  }
  p.reDecimator = SpinValue(*fSpinEdit1);
  p.reXScale = fXChBx->isChecked();
  p.PLD80MHz = fCheckbox80MHz->isChecked();
  fSession.SetParams(p);
  accept();
}

void TParamForm::CancelBtnClick() {
  fFloatEdit1->SetFloatNum(prDiametr);
  Parameters p = fSession.Params();
  p.reDecimator = SpinValue(*fSpinEdit1);
  fSession.SetParams(p);
}

void TParamForm::FloatEdit1Enter() {
  try {
    Parameters p = fSession.Params();
    p.reDiametr = CheckedDiameter(*fFloatEdit1);
    fSession.SetParams(p);
  } catch (const controls::ConversionError& e) {
    ShowMessage(this, QString::fromStdString(e.what()));
  } catch (const recording::RangeError& e) {
    ShowMessage(this, QString::fromUtf8(e.what()));
  }
}

void TParamForm::SpinEdit1Enter() {
  Parameters p = fSession.Params();
  p.reDecimator = SpinValue(*fSpinEdit1);
  fSession.SetParams(p);
}

void WriteParameters(TParamForm& form, TIniF& ini) {
  // A diameter that "Принять" would refuse is reported and not written, so the file never
  // holds what the dialog itself does not take; the other keys are written.
  try {
    ini.Write(settings::Diametr, ShortestDecimal(CheckedDiameter(*form.FloatEdit1())));
  } catch (const controls::ConversionError& e) {
    ShowMessage(&form, QString::fromStdString(e.what()));
  } catch (const recording::RangeError& e) {
    ShowMessage(&form, QString::fromUtf8(e.what()));
  }
  ini.Write(settings::Decimator, SpinValue(*form.SpinEdit1()));
  ini.Write(settings::TachoinTime, form.TimeCB()->isChecked());
  ini.Write(settings::AutoTacho, form.AutoTachoCB()->isChecked());
  ini.Write(settings::XScale, form.XChBx()->isChecked());
  ini.Write(settings::PLDtakt, form.Checkbox80MHz()->isChecked());
}

void RunParamDialog(TParamForm& form, TIniF& ini) {
  form.exec();
  form.TakeTachoBoxes();
  WriteParameters(form, ini);
}

}  // namespace tiprex::ui
