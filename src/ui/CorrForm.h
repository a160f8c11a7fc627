#pragma once
// "Генерация списка угловых ворот": the gate-list window. The operator zooms the
// reference channel's position histogram onto a blade's peak and adds the visible
// stretch as a gate; "Расчет" finds every channel's shift against the reference by
// circular cross-correlation of the histograms, and "Добавить сдвинутые" carries the
// reference gates over to the checked channels by those shifts.
//
// The window is made once and kept for the whole run. What it keeps between showings —
// the shift table of the last "Расчет" and the reference channel — is the session's
// (Session::GateList), as are the gate list it edits, the histograms it reads at each use,
// the tacho channel new gates refer to (the recording's) and the busy flag of "Расчет".
// It follows the session's changes: when the reference channel's histogram may have
// changed or gone, its chart is drawn again from what is there now. All computation is
// the core's (CalculateShifts, AddShiftedGates, GateListLine).
//
// Cost: "Расчет" runs on a worker thread (a few milliseconds per channel by FFT); the
// window stays responsive and refuses to close meanwhile. The chart holds the reference
// histogram's 131 072 bins, drawn with QCustomPlot's adaptive sampling.
// Thread-safety: UI thread only; during "Расчет" the histograms must stay unchanged
// (the window is modal).

#include <QDialog>
#include <QString>
#include <array>

#include "analysis/AngleGates.h"
#include "analysis/ShiftSearch.h"
#include "ui/HistogramSlots.h"
#include "ui/Session.h"

class QCPGraph;
class QComboBox;
class QCustomPlot;
class QLabel;
class QListWidget;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace tiprex::controls {
class TIntEdit;
}

namespace tiprex::ui {

class TCorrForm : public QDialog {
  Q_OBJECT
 public:
  // Create(G, lHst, AOuner): the session's gate list and histogram table.
  explicit TCorrForm(Session& session, QWidget* parent = nullptr);

  // The tacho channel code new gates refer to: the recording's.
  int TachoChannel() const { return fSession.Rec().TachoChannel; }
  // The revolution length in display units (360, or pi x diameter in mm) until a showing
  // takes it from the reference channel's histogram.
  void SetlPiD(double length) { flPiD = length; }
  // The user's decimal separator for the shift items and the gate list.
  void SetDecimalSeparator(QChar c) { fSeparator = c; }
  // After "Загр.угл.ворот" loaded a gate file into the list: the file's recording name
  // becomes the top label and its comment is appended to the memo (both from the list's
  // text block), and the gate list is rebuilt.
  void GateFileLoaded();
  // The comment memo's text, saved with the gate file.
  QString Comment() const;

  // --- the handlers, callable directly ------------------------------------------------
  void FormShow();
  void IntEdit1Change();
  // "Расчет"; returns when the calculation has ended (the UI keeps running meanwhile).
  void ActCalkulateExecute();
  void Button1Click();  // "Добавить"
  void Button2Click();  // "Удалить"
  void Button4Click();  // "Изменить границы"
  void Button3Click();  // "Добавить сдвинутые"
  void ListBox1Click();
  void ComboBox1Change(int index);
  void FillGateTabl();
  // Closing is refused while the worker runs.
  void reject() override;

  // --- state, for the menu handlers and tests ----------------------------------------
  const analysis::ShiftTable& Shifts() const { return fSession.GateList().shifts; }
  double lPiD() const { return flPiD; }
  int RefChan() const { return fSession.GateList().refchan; }
  bool Calculating() const { return fSession.Busy(); }

  // --- controls (docs/glossary.md lists them with their handlers) ----------------------
  // "файла нет", the gate file's recording name, or "Сдвиг относительно канала N".
  QLabel* TopLabel() const { return fTopLabel; }
  // "другие отметки": "запретить" / "разрешить", the list's comdemon (ComboBox1Change).
  QComboBox* ComboBox1() const { return fComboBox1; }
  // "Опорный канал" 1..32, the reference channel (IntEdit1Change).
  controls::TIntEdit* RefChannelEdit() const { return fRefChannelEdit; }
  // "Рассч. канал" 1..32: the channel "Расчет" is working on.
  controls::TIntEdit* CalcChannelEdit() const { return fCalcChannelEdit; }
  // Progress of "Расчет" over the channels.
  QProgressBar* ProgressBar1() const { return fProgressBar1; }
  // The shift list: one checkable item per channel after "Расчет".
  QListWidget* ShiftList() const { return fShiftList; }
  // The gate list: one item per gate, checked = a permitting gate (ListBox1Click,
  // ListBox1ClickCheck).
  QListWidget* GateListBox() const { return fGateListBox; }
  // "Комментарий к воротам", saved with the gate file.
  QPlainTextEdit* Memo1() const { return fMemo1; }
  // "Расчет" (ActCalkulateExecute).
  QPushButton* CalcButton() const { return fCalc; }
  // "Добавить" (Button1Click).
  QPushButton* Button1() const { return fButton1; }
  // "Удалить" (Button2Click).
  QPushButton* Button2() const { return fButton2; }
  // "Добавить сдвинутые" (Button3Click), enabled after the first "Расчет".
  QPushButton* AddShiftedButton() const { return fAddShiftedButton; }
  // "Изменить границы" (Button4Click).
  QPushButton* BoundsButton() const { return fBoundsButton; }
  // The reference channel's histogram.
  QCustomPlot* Chart1() const { return fChart1; }

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  const analysis::THistogramm* Histogram(int code) const;
  // lPiD from the reference channel's histogram, when it has one.
  void TakeRevolutionLength();
  void ListBox1ClickCheck(int row, bool checked);
  void FillShiftList();
  void OnChanged(const analysis::EditEffect& effect);

  Session& fSession;
  analysis::TAngleGates& G1;
  double flPiD = 0;
  QChar fSeparator = QLatin1Char('.');
  bool fFilling = false;

  QLabel* fTopLabel;
  QComboBox* fComboBox1;
  controls::TIntEdit* fRefChannelEdit;
  controls::TIntEdit* fCalcChannelEdit;
  QProgressBar* fProgressBar1;
  QListWidget* fShiftList;
  QListWidget* fGateListBox;
  QPlainTextEdit* fMemo1;
  QPushButton* fCalc;
  QPushButton* fButton1;
  QPushButton* fButton2;
  QPushButton* fAddShiftedButton;
  QPushButton* fBoundsButton;
  QCustomPlot* fChart1;
  QCPGraph* fSeries1 = nullptr;
};

}  // namespace tiprex::ui
