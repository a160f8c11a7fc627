#pragma once
// The parameters dialog "Установка параметров" (menu "Настройки", help context 5007).
//
// Created once at program start; its public fields are the parameters the rest of the
// program reads (reDiametr, reDecimator, reXScale, PLD80MHz) and two of its check boxes
// are read directly (TimeCB: tacho against time; AutoTachoCB: automatic tacho choice).
// The fields change only through the dialog's own events ("Принять", focus entering the
// diameter or the decimation field, "Исходные") and PLD80MHz also by the after-load
// sequence; the settings file changes only through RunParamDialog.
//
// Thread-safety: a widget; user-interface thread only. Worker threads must copy the
// parameters they need before they start.

#include <QDialog>
#include <cstdint>

class QCheckBox;
class QPushButton;
class QSpinBox;

namespace tiprex::controls {
class TFloatEdit;
}

namespace tiprex::ui {

class TIniF;

inline constexpr int kParametersHelpContext = 5007;

class TParamForm : public QDialog {
  Q_OBJECT

 public:
  // FormCreate: reads Diametr, Decimator, TachoinTime, AutoTacho, XScale and PLDtakt
  // from `ini` (defaults for missing keys). The fields start as: the diameter field
  // "1000.0", the decimation field 1.
  explicit TParamForm(TIniF& ini, QWidget* parent = nullptr);

  float prDiametr = 0;  // the diameter field's value when the dialog was last shown
  float reDiametr = 0;  // stage diameter, mm; one revolution = reDiametr × π
  std::int32_t reDecimator = 0;  // thinning factor (not clamped: 11113 by default)
  bool reXScale = false;  // X axis in degrees (one revolution = 360) instead of mm
  bool PLD80MHz = false;  // the recorder runs at 80 MHz (shown only; set after loading)

  QCheckBox* TimeCB() const { return fTimeCB; }            // "Отображать тахо от времени"
  QCheckBox* AutoTachoCB() const { return fAutoTachoCB; }  // "Автоопределение тахо"
  QCheckBox* XChBx() const { return fXChBx; }              // "Шкала Х в градусах"
  QCheckBox* Checkbox80MHz() const { return fCheckbox80MHz; }  // "80MHz"
  QSpinBox* SpinEdit1() const { return fSpinEdit1; }  // "Коэфф.прореживания", 1..200
  controls::TFloatEdit* FloatEdit1() const { return fFloatEdit1; }  // "Диаметр ступени,мм"
  QPushButton* OKBtn() const { return fOKBtn; }          // "Принять"
  QPushButton* CancelBtn() const { return fCancelBtn; }  // "Исходные"

  // Statistics view shown (true) or removed (false): the degree check box and the
  // diameter field are disabled while channel statistics are shown.
  void SetStatisticsMode(bool on);

  // The values shown in the fields are loaded by showEvent (FormShow); the handlers
  // below are public so that the main window's tests can drive them directly.
  void OKBtnClick();      // fields → parameters, close ("Принять")
  void CancelBtnClick();  // diameter field := prDiametr; reDecimator := spin field
  void FloatEdit1Enter();  // reDiametr := diameter field
  void SpinEdit1Enter();   // reDecimator := spin field

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QCheckBox* fTimeCB;
  QCheckBox* fAutoTachoCB;
  QCheckBox* fXChBx;
  QCheckBox* fCheckbox80MHz;
  QSpinBox* fSpinEdit1;
  controls::TFloatEdit* fFloatEdit1;
  QPushButton* fOKBtn;
  QPushButton* fCancelBtn;
};

// _ParamMIExecute: shows `form` modally; when it closes, however it was closed, writes
// Diametr (diameter field), Decimator (spin field), TachoinTime, AutoTacho, XScale and
// PLDtakt (the check boxes), in this order. Nothing is replotted.
void RunParamDialog(TParamForm& form, TIniF& ini);

// The writing half of RunParamDialog. A diameter field that does not convert is
// reported (ShowMessage) and its key left as it was; the other five are still written.
void WriteParameters(TParamForm& form, TIniF& ini);

}  // namespace tiprex::ui
