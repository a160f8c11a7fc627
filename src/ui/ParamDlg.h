#pragma once
// The parameters dialog "Установка параметров" (menu "Настройки", help context 5007).
//
// Created once at program start over the session whose Parameters it writes (the rest of
// the program reads them there, never the dialog's fields or boxes). The values change
// only through the dialog's own events ("Принять", focus entering the diameter or the
// decimation field, "Исходные", the dialog closing for the two tacho boxes) and PLD80MHz
// also by the after-load sequence; the settings file changes only through RunParamDialog.
// The degree box and the diameter field follow the session's statistics mode.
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

class Session;
class TIniF;

inline constexpr int kParametersHelpContext = 5007;

class TParamForm : public QDialog {
  Q_OBJECT

 public:
  // FormCreate: reads Diametr, Decimator, TachoinTime, AutoTacho, XScale and PLDtakt
  // from `ini` (defaults for missing keys) into the session's parameters and the boxes.
  // The fields start as: the diameter field "1000.0", the decimation field 1.
  TParamForm(TIniF& ini, Session& session, QWidget* parent = nullptr);

  float prDiametr = 0;  // the diameter field's value when the dialog was last shown

  Session& Owner() const { return fSession; }

  QCheckBox* TimeCB() const { return fTimeCB; }            // "Отображать тахо от времени"
  QCheckBox* AutoTachoCB() const { return fAutoTachoCB; }  // "Автоопределение тахо"
  QCheckBox* XChBx() const { return fXChBx; }              // "Шкала Х в градусах"
  QCheckBox* Checkbox80MHz() const { return fCheckbox80MHz; }  // "80MHz"
  QSpinBox* SpinEdit1() const { return fSpinEdit1; }  // "Коэфф.прореживания", 1..200
  controls::TFloatEdit* FloatEdit1() const { return fFloatEdit1; }  // "Диаметр ступени,мм"
  QPushButton* OKBtn() const { return fOKBtn; }          // "Принять"
  QPushButton* CancelBtn() const { return fCancelBtn; }  // "Исходные"

  // Statistics mode entered (true) or left (false): the degree check box is disabled for
  // the whole of it. Called on the session's statisticsModeChanged().
  void SetStatisticsMode(bool on);
  // Histograms on the chart (true) or the speed plot (false): the diameter field is
  // disabled while histograms are drawn. Called on the session's histogramsDrawnChanged().
  void SetHistogramsDrawn(bool drawn);

  // The two tacho boxes → the session's parameters (the dialog has closed).
  void TakeTachoBoxes();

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
  Session& fSession;
  QCheckBox* fTimeCB;
  QCheckBox* fAutoTachoCB;
  QCheckBox* fXChBx;
  QCheckBox* fCheckbox80MHz;
  QSpinBox* fSpinEdit1;
  controls::TFloatEdit* fFloatEdit1;
  QPushButton* fOKBtn;
  QPushButton* fCancelBtn;
};

// _ParamMIExecute: shows `form` modally; when it closes, however it was closed, takes the
// two tacho boxes into the parameters and writes Diametr (diameter field), Decimator
// (spin field), TachoinTime, AutoTacho, XScale and PLDtakt (the check boxes), in this
// order. Nothing is replotted. A settings file that cannot be written raises
// recording::FileError (the window reports it).
void RunParamDialog(TParamForm& form, TIniF& ini);

// The writing half of RunParamDialog. A diameter field that does not convert is
// reported (ShowMessage) and its key left as it was; the other five are still written.
void WriteParameters(TParamForm& form, TIniF& ini);

}  // namespace tiprex::ui
