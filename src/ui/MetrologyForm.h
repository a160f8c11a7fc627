#pragma once
// "Metrology Card": the metrology protocol of the recording against a reference
// generator. The four fields (serial number, reference frequency, phase difference and
// amplitude) rebuild the whole protocol on every keystroke; "Печать" prints it,
// "Сохр.в файл" saves it as RTF or plain text, "OK" closes the window.
//
// The window is made by the command for one showing and reads only the figures it was
// given (MakeMetrologyInput gathers them from the recording, the speed points and the
// channel histograms); the lines and their styles are the core's (MetrologyProtocol),
// and so are both file forms (RtfDocument, PlainTextDocument).
//
// Cost: a protocol of a few dozen lines, rebuilt per keystroke.
// Thread-safety: UI thread only.

#include <QDialog>
#include <QString>
#include <span>
#include <vector>

#include "analysis/Metrology.h"
#include "export/Rtf.h"
#include "recording/Recording.h"
#include "ui/HistogramSlots.h"

class QLineEdit;
class QPrinter;
class QPushButton;
class QTextEdit;

namespace tiprex::ui {

class FileDialogs;

// What the protocol reads: board, dividers, tacho channel and speed points of the
// recording, GetMV/GetRMSV of every channel (codes 0..33) that has a histogram, the file
// name as the file line shows it, the user's decimal separator.
analysis::MetrologyInput MakeMetrologyInput(const recording::Recording& rec, std::span<const double> speedRpm,
                                            const HistogramLookup& histograms, const QString& fileName,
                                            QChar decimalSeparator);

class TMetrologyForm : public QDialog {
  Q_OBJECT
 public:
  TMetrologyForm(analysis::MetrologyInput input, FileDialogs& dialogs, QWidget* parent = nullptr);

  // Rebuilds the protocol from the four fields.
  void FillProtocol();
  const std::vector<export_::TextLine>& Lines() const { return fLines; }

  // "Печать": the print dialog, then PrintTo the printer.
  void MemoPrint();
  // The protocol as a document titled "Протокол" on `printer`.
  void PrintTo(QPrinter& printer);
  // "Сохр.в файл": the save dialog, then SaveTo. False when cancelled or failed (the
  // error has been shown).
  bool MemoSave();
  // Plain text (UTF-8, CR LF) when `plainText`, otherwise RTF; through a temporary file
  // renamed over `fileName`. Throws FileError.
  void SaveTo(const QString& fileName, bool plainText) const;

  QLineEdit* Edit1() const { return fEdit[0]; }     // "Серийный номер"
  QLineEdit* Edit2() const { return fEdit[1]; }     // "Частота эталона, Гц"
  QLineEdit* Edit3() const { return fEdit[2]; }     // "Разность фаз эталона, угл.гр."
  QLineEdit* Edit4() const { return fEdit[3]; }     // "Амплитуда эталона, В" (only printed)
  QTextEdit* Memo1() const { return fMemo1; }       // the protocol
  QPushButton* OKBtn() const { return fOKBtn; }     // "OK": closes
  QPushButton* PrintBtn() const { return fPrintBtn; }  // "Печать": MemoPrint
  QPushButton* SaveBtn() const { return fSaveBtn; }    // "Сохр.в файл": MemoSave

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  analysis::MetrologyInput fInput;
  FileDialogs& fDialogs;
  std::vector<export_::TextLine> fLines;

  QLineEdit* fEdit[4];
  QTextEdit* fMemo1;
  QPushButton* fOKBtn;
  QPushButton* fPrintBtn;
  QPushButton* fSaveBtn;
};

}  // namespace tiprex::ui
