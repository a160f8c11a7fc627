#pragma once
// "Выбор сигнала для заполнения канала N": the sensor signal file, its sample type and
// sampling frequency for building channel N from a sampled blade-tip sensor signal.
// "ЗАПОЛНИТЬ  КАНАЛ ИЗ ВЫБРАННОГО ФАЙЛА" reads the file and detects the blade passages on a
// worker thread (the progress bar follows), then closes the window with OK; the caller
// merges Produced() into the recording (analysis::FillChannelFromSignal).
//
// The fill button stays disabled until a file, a sample type and a frequency that is a
// positive integer of at most 40 000 000 Hz are given; a frequency refused says why beside
// its field. A read or detection that fails shows its error and produces no mark; the
// window stays open for another choice. While the detection runs the session is busy
// (the program does not close under it, the window refuses to).
//
// Cost: the file is held once as floats (at most 4 MB); one pass to detect.
// Thread-safety: UI thread only; the worker touches only its own copy of the samples.

#include <QDialog>
#include <QString>
#include <cstdint>
#include <vector>

#include "recording/TIndex.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace tiprex::ui {

class FileDialogs;
class Session;

class TFillFromSignalForm : public QDialog {
  Q_OBJECT
 public:
  // `userChannel` is the row N selected in the channel table; the marks get code N - 1.
  TFillFromSignalForm(int userChannel, Session& session, FileDialogs& dialogs, QWidget* parent = nullptr);

  std::uint8_t Code() const { return fCode; }
  QString FileName() const { return fFileName; }
  // The chosen file, as the ". . ." button stores it.
  void SetFileName(const QString& name);
  // The marks of the last successful fill (ascending ticks, channel Code()).
  const std::vector<recording::TIndex>& Produced() const { return fProduced; }

  void OpenButtonClick();
  // Runs the detection; true when it produced its marks and the window closed with OK.
  bool ButtonFillClick();
  // Whether the fill button may be pressed now.
  bool CanFill() const;
  // Closing is refused while the worker runs.
  void reject() override;

  QLineEdit* LabeledEdit1() const { return fEdit1; }       // "Файл сигнала отметчика": the chosen file
  QComboBox* ComboBox1() const { return fComboBox1; }      // "форма представления": double / single
  QLineEdit* LabeledEdit2() const { return fEdit2; }       // "Частота дисретизации, Гц"
  // Beside the frequency field: why the frequency is refused, empty while it is accepted.
  QLabel* FrequencyHint() const { return fFrequencyHint; }
  QProgressBar* ProgressBar() const { return fProgressBar; }  // conversion and detection
  QPushButton* OpenButton() const { return fOpenButton; }  // ". . .": OpenButtonClick
  QPushButton* ButtonFill() const { return fButtonFill; }  // "ЗАПОЛНИТЬ  КАНАЛ ...": ButtonFillClick

 protected:

 private:
  void UpdateFillEnabled();
  // The frequency field's refusal, or an empty string when it holds a frequency.
  QString FrequencyRefusal() const;

  Session& fSession;
  FileDialogs& fDialogs;
  std::uint8_t fCode;
  QString fFileName;
  std::vector<recording::TIndex> fProduced;

  QLineEdit* fEdit1;
  QPushButton* fOpenButton;
  QComboBox* fComboBox1;
  QLineEdit* fEdit2;
  QLabel* fFrequencyHint;
  QProgressBar* fProgressBar;
  QPushButton* fButtonFill;
};

}  // namespace tiprex::ui
