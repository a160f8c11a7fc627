/*
 * Builds a metrology protocol dialog from figures gathered by MakeMetrologyInput, a copy of which
 * the dialog keeps in fInput. Any edit of the four fields calls FillProtocol, which writes them
 * into fInput, regenerates fLines through MetrologyProtocol and redraws the text box line by line
 * with each line's size, weight and alignment. Printing prints a clone of the shown document.
 * Saving writes fLines, so a file always holds the protocol of the last rebuild.
 */
#include "ui/MetrologyForm.h"

#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QVBoxLayout>
#include <memory>

#include "recording/RecordingFiles.h"
#include "ui/ErrorReport.h"
#include "ui/FileDialogs.h"

namespace tiprex::ui {

namespace {

// The box's paragraph first-line and right indents, as the saved RTF has them.
constexpr int kIndentPt = 20;

// Left breaks out to the shared return, as does any value the switch does not list.
Qt::Alignment AlignmentOf(export_::TextAlign a) {
  switch (a) {
    case export_::TextAlign::Center:
      return Qt::AlignHCenter;
    case export_::TextAlign::Right:
      return Qt::AlignRight;
    case export_::TextAlign::Left:
      break;
  }
  return Qt::AlignLeft;
}

}  // namespace

analysis::MetrologyInput MakeMetrologyInput(const recording::Recording& rec, std::span<const double> speedRpm,
                                            const HistogramLookup& histograms, const QString& fileName,
                                            QChar decimalSeparator) {
  analysis::MetrologyInput input;
  analysis::FillMetrologyFromRecording(input, rec, speedRpm);
  input.fileName = fileName.toStdString();
  // A separator outside Latin-1 becomes the zero character here.
  input.decimalSeparator = decimalSeparator.toLatin1();
  // The slot index is the channel code; with no lookup, or no histogram in a slot, that slot is
  // skipped, so channels lists only present ones in slot order.
  for (int k = 0; k < kHistogramSlots; ++k) {
    const analysis::THistogramm* h = histograms ? histograms(k) : nullptr;
    if (!h) continue;
    analysis::ChannelStatistics s;
    s.code = static_cast<std::uint8_t>(k);
    s.present = true;
    s.mean = h->GetMV();
    s.rms = h->GetRMSV();
    input.channels.push_back(s);
  }
  return input;
}

TMetrologyForm::TMetrologyForm(analysis::MetrologyInput input, FileDialogs& dialogs, QWidget* parent)
    : QDialog(parent), fInput(std::move(input)), fDialogs(dialogs) {
  setWindowTitle(QStringLiteral("Metrology Card"));
  setModal(true);

  auto* prompt = new QLabel(QStringLiteral("З А П О Л Н И !"), this);
  QFont pf = prompt->font();
  pf.setBold(true);
  prompt->setFont(pf);
  prompt->setStyleSheet(QStringLiteral("color: red"));

  const QString labels[4] = {QStringLiteral("Серийный номер"), QStringLiteral("Частота эталона, Гц"),
                             QStringLiteral("Разность фаз эталона, угл.гр."), QStringLiteral("Амплитуда эталона, В")};
  // The fields start from the given figures; these must be read before any edit exists, since
  // FillProtocol overwrites fInput from the edits.
  const std::string initial[4] = {fInput.serial, fInput.referenceFrequency, fInput.referencePhase,
                                  fInput.referenceAmplitude};
  auto* fields = new QGridLayout;
  fields->addWidget(prompt, 0, 0, 1, 4, Qt::AlignHCenter);
  for (int i = 0; i < 4; ++i) {
    fEdit[i] = new QLineEdit(QString::fromStdString(initial[i]), this);
    fields->addWidget(new QLabel(labels[i], this), 1, i);
    fields->addWidget(fEdit[i], 2, i);
  }

  fMemo1 = new QTextEdit(this);
  fMemo1->setLineWrapMode(QTextEdit::NoWrap);
  fMemo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  fMemo1->document()->setDefaultFont(QFont(QStringLiteral("Tahoma")));

  fOKBtn = new QPushButton(QStringLiteral("OK"), this);
  fPrintBtn = new QPushButton(QStringLiteral("Печать"), this);
  fSaveBtn = new QPushButton(QStringLiteral("Сохр.в файл"), this);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(fOKBtn);
  buttons->addWidget(fPrintBtn);
  buttons->addWidget(fSaveBtn);

  auto* main = new QVBoxLayout(this);
  main->addLayout(fields);
  main->addWidget(fMemo1, 1);
  main->addLayout(buttons);
  resize(900, 620);

  // The connections are made after every edit exists, because FillProtocol reads all four; the
  // initial texts set above emit nothing, so the explicit call below builds the first protocol.
  for (QLineEdit* e : fEdit) connect(e, &QLineEdit::textChanged, this, [this](const QString&) { FillProtocol(); });
  connect(fOKBtn, &QPushButton::clicked, this, &QDialog::accept);
  connect(fPrintBtn, &QPushButton::clicked, this, [this] { MemoPrint(); });
  connect(fSaveBtn, &QPushButton::clicked, this, [this] { MemoSave(); });
  FillProtocol();
}

void TMetrologyForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  FillProtocol();
}

void TMetrologyForm::FillProtocol() {
  // The input always mirrors the fields before the protocol is regenerated.
  fInput.serial = fEdit[0]->text().toStdString();
  fInput.referenceFrequency = fEdit[1]->text().toStdString();
  fInput.referencePhase = fEdit[2]->text().toStdString();
  fInput.referenceAmplitude = fEdit[3]->text().toStdString();
  fLines = analysis::MetrologyProtocol(fInput);

  QTextDocument* doc = fMemo1->document();
  // After clear the document holds one empty block, which the first line reuses through
  // setBlockFormat; inserting a block for it too would leave a blank first paragraph.
  doc->clear();
  QTextCursor cursor(doc);
  bool first = true;
  for (const export_::TextLine& line : fLines) {
    QTextBlockFormat block;
    block.setAlignment(AlignmentOf(line.align));
    block.setTextIndent(kIndentPt);
    block.setRightMargin(kIndentPt);
    QTextCharFormat chars;
    QFont font(QStringLiteral("Tahoma"));
    font.setPointSize(line.sizePt);
    font.setBold(line.bold);
    font.setItalic(line.italic);
    chars.setFont(font);
    if (first) {
      cursor.setBlockFormat(block);
      cursor.setBlockCharFormat(chars);
      first = false;
    } else {
      cursor.insertBlock(block, chars);
    }
    cursor.insertText(QString::fromStdString(line.text), chars);
  }
  // Puts the view back at the top after the rebuild.
  fMemo1->moveCursor(QTextCursor::Start);
}

void TMetrologyForm::PrintTo(QPrinter& printer) {
  printer.setDocName(QStringLiteral("Протокол"));
  // Printing a clone leaves the shown document untouched; unique_ptr frees the clone.
  std::unique_ptr<QTextDocument> copy(fMemo1->document()->clone());
  copy->print(&printer);
}

void TMetrologyForm::MemoPrint() {
  // Being static, the printer and its chosen settings persist across dialogs for the rest of the
  // run.
  static QPrinter* printer = nullptr;  // the system printer, taken on first print
  if (!printer) printer = new QPrinter(QPrinter::HighResolution);
  QPrintDialog dialog(printer, this);
  // A cancelled dialog prints nothing.
  if (dialog.exec() != QDialog::Accepted) return;
  PrintTo(*printer);
}

bool TMetrologyForm::MemoSave() {
  const QStringList filters = {QStringLiteral("Rich Text file *.rtf (*.rtf)"), QStringLiteral("Текст   *.txt (*.txt)")};
  FileDialogRequest request;
  request.Title = QStringLiteral("Сохранение протокола");
  const QString folder = fInput.fileName.empty()
                             ? QString()
                             : QFileInfo(QString::fromStdString(fInput.fileName)).absolutePath();
  // The suggestion is the recording's folder plus the default name, e.g. "/data/run.dat" gives
  // "/data/Протокол.rtf"; without a file name it is the bare name.
  request.Directory = (folder.isEmpty() ? QString() : folder + QLatin1Char('/')) + QStringLiteral("Протокол.rtf");
  request.Filters = filters;
  // Indices are 1-based: 1 is RTF, 2 plain text.
  request.FilterIndex = 1;
  const FileDialogAnswer answer = fDialogs.Save(this, request);
  if (answer.Cancelled()) return false;
  const bool plain = answer.FilterIndex == 2;
  QString name = answer.File;
  // The default extension, of the form chosen, when the name has none.
  if (QFileInfo(name).suffix().isEmpty()) name += plain ? QStringLiteral(".txt") : QStringLiteral(".rtf");
  try {
    // Any exception from writing is reported here and the call answers false.
    SaveTo(name, plain);
  } catch (...) {
    ReportException(this, std::current_exception());
    return false;
  }
  return true;
}

void TMetrologyForm::SaveTo(const QString& fileName, bool plainText) const {
  const std::string bytes = plainText ? export_::PlainTextDocument(fLines) : export_::RtfDocument(fLines);
  // The name is encoded for the file system; the whole document goes to the sink in one chunk.
  recording::WriteFileAtomically(QFile::encodeName(fileName).toStdString(),
                                 [&](const recording::ChunkSink& sink) { sink(bytes.data(), bytes.size()); });
}

}  // namespace tiprex::ui
