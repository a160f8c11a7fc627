#pragma once
// The shift dialog "Выбор сдвига сигнала" of "Сдвинуть тахо" and "Сдвинуть": a warning that
// shifting may create dating inversions, the shift field with its unit ("гр" or "мм")
// and the buttons "Сдвинуть" (OK) and "Отменить" (Cancel).
//
// Made once at start-up, so the field keeps the last value entered between uses.
// Thread-safety: a widget; user-interface thread only.

#include <QDialog>

class QLabel;
class QPushButton;

namespace tiprex::controls {
class TFloatEdit;
}

namespace tiprex::ui {

class TShiftDlgFrm : public QDialog {
  Q_OBJECT
 public:
  explicit TShiftDlgFrm(QWidget* parent = nullptr);

  // Shows the dialog modally with the unit of the circle (degrees or millimetres);
  // returns whether it closed with "Сдвинуть".
  bool Ask(bool degrees);

  controls::TFloatEdit* ShiftEd() const { return fShiftEd; }  // the shift, in Label2's unit
  QLabel* Label2() const { return fLabel2; }  // the unit
  QPushButton* OkBtn() const { return fOkBtn; }       // "Сдвинуть": closes with OK
  QPushButton* CancelBtn() const { return fCancel; }  // "Отменить": closes with Cancel

 private:
  controls::TFloatEdit* fShiftEd;
  QLabel* fLabel2;
  QPushButton* fOkBtn;
  QPushButton* fCancel;
};

}  // namespace tiprex::ui
