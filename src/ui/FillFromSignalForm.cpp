/*
 * A dialog that gathers a signal file, a sample kind and a frequency, then reads the sensor signal
 * and detects passages on a worker while the session is marked busy. Every input change and each
 * end of a run calls UpdateFillEnabled, which refreshes the frequency hint and the fill button
 * from CanFill. CanFill checks in turn that the session is not busy, a file is chosen, a kind is
 * picked and the frequency parses. Only a run without error moves its marks into fProduced and
 * accepts the dialog. Reject refuses while busy and otherwise empties the marks.
 */
#include "ui/FillFromSignalForm.h"

#include <QComboBox>
#include <QFile>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <algorithm>
#include <memory>

#include "analysis/SensorFill.h"
#include "recording/Errors.h"
#include "ui/ErrorReport.h"
#include "ui/FileDialogs.h"
#include "ui/LongOperation.h"
#include "ui/Session.h"

namespace tiprex::ui {

TFillFromSignalForm::TFillFromSignalForm(int userChannel, Session& session, FileDialogs& dialogs, QWidget* parent)
    : QDialog(parent), fSession(session), fDialogs(dialogs), fCode(static_cast<std::uint8_t>(std::clamp(userChannel, 1, 64) - 1)) {
  setWindowTitle(QStringLiteral("Выбор сигнала для заполнения") + QStringLiteral(" канала ") +
                 QString::number(userChannel));
  setModal(true);

  fEdit1 = new QLineEdit(this);
  // The name comes from the file dialog; typing into the field has no effect.
  fEdit1->setReadOnly(true);
  fOpenButton = new QPushButton(QStringLiteral(". . ."), this);
  fComboBox1 = new QComboBox(this);
  fComboBox1->addItems({QStringLiteral("double"), QStringLiteral("single")});
  fComboBox1->setPlaceholderText(QStringLiteral("форма представления"));
  // With no kind preselected, index -1 shows the placeholder and keeps CanFill false until the
  // user picks double or single.
  fComboBox1->setCurrentIndex(-1);
  fEdit2 = new QLineEdit(QString::fromLatin1(analysis::kDefaultSensorFrequencyText), this);
  fFrequencyHint = new QLabel(this);
  fFrequencyHint->setObjectName(QStringLiteral("FrequencyHint"));
  fFrequencyHint->setWordWrap(true);
  QPalette warning = fFrequencyHint->palette();
  warning.setColor(QPalette::WindowText, Qt::red);
  fFrequencyHint->setPalette(warning);
  fProgressBar = new QProgressBar(this);
  fProgressBar->setRange(0, 1000);
  fProgressBar->setValue(0);
  fButtonFill = new QPushButton(QStringLiteral("ЗАПОЛНИТЬ  КАНАЛ ИЗ ВЫБРАННОГО ФАЙЛА"), this);

  auto* grid = new QGridLayout(this);
  grid->addWidget(new QLabel(QStringLiteral("Файл сигнала отметчика"), this), 0, 0, 1, 2);
  grid->addWidget(fEdit1, 1, 0);
  grid->addWidget(fOpenButton, 1, 1);
  grid->addWidget(fComboBox1, 2, 0, 1, 2);
  grid->addWidget(new QLabel(QStringLiteral("Частота дисретизации, Гц"), this), 3, 0, 1, 2);
  grid->addWidget(fEdit2, 4, 0);
  grid->addWidget(fFrequencyHint, 4, 1);
  grid->addWidget(fProgressBar, 5, 0, 1, 2);
  grid->addWidget(fButtonFill, 6, 0, 1, 2);
  grid->setColumnStretch(0, 1);
  setMinimumWidth(420);

  connect(fOpenButton, &QPushButton::clicked, this, [this] { OpenButtonClick(); });
  connect(fButtonFill, &QPushButton::clicked, this, [this] { ButtonFillClick(); });
  connect(fComboBox1, &QComboBox::currentIndexChanged, this, [this](int) { UpdateFillEnabled(); });
  connect(fEdit2, &QLineEdit::textChanged, this, [this](const QString&) { UpdateFillEnabled(); });
  // Called once here so the hint and the button already agree with the default frequency text and
  // the empty file name.
  UpdateFillEnabled();
}

void TFillFromSignalForm::SetFileName(const QString& name) {
  fFileName = name;
  fEdit1->setText(name);
  UpdateFillEnabled();
}

void TFillFromSignalForm::OpenButtonClick() {
  FileDialogRequest request;
  request.Filters = {QStringLiteral("Binary files (*.txt) (*)")};
  // The current name is the dialog's starting point, so it opens at the last chosen file.
  request.Directory = fFileName;
  const FileDialogAnswer answer = fDialogs.Open(this, request);
  if (!answer.Cancelled()) SetFileName(answer.File);
}

QString TFillFromSignalForm::FrequencyRefusal() const {
  try {
    // Parsing is the check: a refusal arrives as a recording::Error whose text becomes the hint.
    // Exceptions of other types are not caught here.
    analysis::ParseSensorFrequency(fEdit2->text().trimmed().toStdString());
    return QString();
  } catch (const recording::Error& e) {
    return QString::fromUtf8(e.what());
  }
}

bool TFillFromSignalForm::CanFill() const {
  // Busy is tested first, so the button stays off during a run even when every field is valid.
  if (fSession.Busy() || fFileName.isEmpty() || fComboBox1->currentIndex() < 0) return false;
  return FrequencyRefusal().isEmpty();
}

void TFillFromSignalForm::UpdateFillEnabled() {
  fFrequencyHint->setText(FrequencyRefusal());
  fButtonFill->setEnabled(CanFill());
}

bool TFillFromSignalForm::ButtonFillClick() {
  if (!CanFill()) return false;
  // The kind, tick count, encoded name and code are all taken from the widgets here, on the UI
  // thread, before the run starts; the worker lambda uses only these locals.
  const analysis::SensorSampleKind kind = analysis::ParseSensorSampleKind(fComboBox1->currentText().toStdString());
  const std::uint32_t ticks =
      analysis::TicksPerSample(analysis::ParseSensorFrequency(fEdit2->text().trimmed().toStdString()));
  const std::string name = QFile::encodeName(fFileName).toStdString();
  const std::uint8_t code = fCode;

  fProduced.clear();
  fProgressBar->setValue(0);
  // Setting busy before the run makes CanFill false and reject refuse. The following
  // UpdateFillEnabled therefore disables the fill button.
  fSession.SetBusy(true);
  UpdateFillEnabled();
  fOpenButton->setEnabled(false);
  std::vector<recording::TIndex> produced;
  // The lambda fills produced by reference, and produced is read only after this call has returned
  // with the worker's exception or null.
  const std::exception_ptr error = RunOffUiThread(
      [&](recording::ProgressSink& progress) {
        produced = analysis::DetectSensorPassages(analysis::ReadSensorSignal(name, kind), ticks, code, progress);
      },
      fProgressBar);
  // Busy is cleared and the controls restored before any error is reported, so the window can take
  // another choice afterwards.
  fSession.SetBusy(false);
  fOpenButton->setEnabled(true);
  UpdateFillEnabled();
  if (error) {
    // Nothing found before the error is kept: the recording must stay as it was.
    ReportException(this, error);
    return false;
  }
  // fProduced was cleared at the start of the run, so a failed run leaves it empty and only a
  // successful one fills it.
  fProduced = std::move(produced);
  accept();
  return true;
}

void TFillFromSignalForm::reject() {
  // While a fill runs, closing by Escape or the title bar is ignored.
  if (fSession.Busy()) return;
  fProduced.clear();
  QDialog::reject();
}

}  // namespace tiprex::ui
