/*
 * A modal dialog that builds the angular gate list from the histogram of a reference channel. The
 * channel typed in "Опорный канал" becomes the session's refchan, and its histogram is drawn.
 * Adding a gate or changing a gate's bounds turns the chart's visible horizontal range into
 * fractions of the revolution length flPiD. Deleting a gate, checking its flag, or picking the
 * flag for other marks acts on the gate list G1 taken from the session. "Расчет" copies the
 * histograms and runs CalculateShifts off the UI thread on a copy of the shift table, with the
 * session marked busy; while it runs, closing the dialog, Escape and Delete are refused. The
 * session's changed signal redraws the histogram when the edit touched the reference channel, the
 * order or the tacho.
 */
#include "ui/CorrForm.h"

#include <qcustomplot.h>

#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <limits>

#include "controls/NumericEdits.h"
#include "recording/Errors.h"
#include "recording/GateFile.h"
#include "ui/AxisMask.h"
#include "ui/LongOperation.h"
#include "ui/ErrorReport.h"

namespace tiprex::ui {

namespace {

// The value of an integer field, clamped to lo..hi; lo when the text is not a number.
int FieldValue(controls::TIntEdit* edit, int lo, int hi) {
  // A text that is no number raises recording::Error and gives `lo`. A number out of range is
  // clamped: with 1..32, "40" gives 32.
  try {
    return std::clamp(edit->GetIntNum(), lo, hi);
  } catch (const recording::Error&) {
    return lo;
  }
}

// The reference channel code of "Опорный канал": the value typed minus 1, whatever it
// is (a number outside the channels has no histogram: nothing to draw, every channel
// "не опред.", the label naming the number typed). Throws the field's conversion error
// for a text that is no whole number.
int TypedReference(controls::TIntEdit* edit) {
  const int typed = edit->GetIntNum();
  // Turns the user number into a channel code (typed 5 gives code 4). INT_MIN is passed through
  // unchanged so that subtracting 1 cannot overflow.
  return typed == std::numeric_limits<int>::min() ? typed : typed - 1;
}

// An integer field with its up/down buttons; the buttons only step the field's value
// within lo..hi.
QWidget* WithUpDown(controls::TIntEdit* edit, int lo, int hi, QWidget* parent) {
  auto* box = new QWidget(parent);
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(1);
  // The edit is reparented into the box that now carries it with its buttons.
  edit->setParent(box);
  edit->setMaximumWidth(48);
  row->addWidget(edit);
  auto* buttons = new QVBoxLayout;
  buttons->setSpacing(0);
  // The up button is created first, so it sits above the down button.
  for (int step : {+1, -1}) {
    auto* b = new QToolButton(box);
    b->setArrowType(step > 0 ? Qt::UpArrow : Qt::DownArrow);
    b->setFixedSize(16, 11);
    // Holding a button down keeps stepping.
    b->setAutoRepeat(true);
    QObject::connect(b, &QToolButton::clicked, edit,
                     [edit, step, lo, hi] { edit->SetIntNum(std::clamp(FieldValue(edit, lo, hi) + step, lo, hi)); });
    buttons->addWidget(b);
  }
  row->addLayout(buttons);
  row->addStretch();
  return box;
}

}  // namespace

TCorrForm::TCorrForm(Session& session, QWidget* parent)
    : QDialog(parent), fSession(session), G1(session.Gates()) {
  setWindowTitle(QStringLiteral("Генерация списка угловых ворот"));
  setModal(true);

  fTopLabel = new QLabel(QStringLiteral("файла нет"), this);
  QFont bold = fTopLabel->font();
  bold.setBold(true);
  fTopLabel->setFont(bold);

  fComboBox1 = new QComboBox(this);
  fComboBox1->addItems({QStringLiteral("запретить"), QStringLiteral("разрешить")});
  auto* otherLabel = new QLabel(QStringLiteral("другие отметки"), this);
  auto* legend = new QLabel(QStringLiteral("отмеченные ворота - разрешающие"), this);

  // "Расчет сдвигов"
  auto* calcGroup = new QGroupBox(QStringLiteral("Расчет сдвигов"), this);
  fRefChannelEdit = new controls::TIntEdit;
  // Both channel fields start at user channel 1.
  fRefChannelEdit->SetIntNum(1);
  fCalcChannelEdit = new controls::TIntEdit;
  fCalcChannelEdit->SetIntNum(1);
  fProgressBar1 = new QProgressBar(calcGroup);
  fProgressBar1->setOrientation(Qt::Vertical);
  fProgressBar1->setRange(0, 1000);
  fProgressBar1->setValue(0);
  fProgressBar1->setTextVisible(false);
  fProgressBar1->setFixedWidth(14);
  fShiftList = new QListWidget(calcGroup);
  // The list is made wide enough for its widest expected line, plus 48 pixels of room beside the
  // text.
  fShiftList->setMinimumWidth(fShiftList->fontMetrics().horizontalAdvance(QStringLiteral("Кан. 32  не опред.")) + 48);
  fCalc = new QPushButton(QStringLiteral("Расчет"), calcGroup);
  auto* calcGrid = new QGridLayout(calcGroup);
  calcGrid->addWidget(new QLabel(QStringLiteral("Опорный канал"), calcGroup), 0, 0);
  calcGrid->addWidget(WithUpDown(fRefChannelEdit, 1, 32, calcGroup), 0, 1);
  calcGrid->addWidget(new QLabel(QStringLiteral("Рассч. канал"), calcGroup), 1, 0);
  calcGrid->addWidget(WithUpDown(fCalcChannelEdit, 1, 32, calcGroup), 1, 1);
  calcGrid->addWidget(fCalc, 2, 0, 1, 2);
  calcGrid->addWidget(fProgressBar1, 0, 2, 4, 1);
  calcGrid->addWidget(fShiftList, 3, 0, 1, 2);
  calcGrid->setRowStretch(3, 1);

  // "Список ворот"
  auto* gateGroup = new QGroupBox(QStringLiteral("Список ворот"), this);
  fButton1 = new QPushButton(QStringLiteral("Добавить"), gateGroup);
  fButton2 = new QPushButton(QStringLiteral("Удалить"), gateGroup);
  fBoundsButton = new QPushButton(QStringLiteral("Изменить границы"), gateGroup);
  fAddShiftedButton = new QPushButton(QStringLiteral("Добавить сдвинутые"), gateGroup);
  // Adding shifted gates stays disabled until a calculation has produced shifts.
  fAddShiftedButton->setEnabled(false);
  fGateListBox = new QListWidget(gateGroup);
  // The filter intercepts the Delete key in the gate list (eventFilter).
  fGateListBox->installEventFilter(this);
  QFont mono(QStringLiteral("Monospace"));
  mono.setStyleHint(QFont::TypeWriter);
  fGateListBox->setFont(mono);
  auto* gateGrid = new QGridLayout(gateGroup);
  gateGrid->addWidget(fButton1, 0, 0);
  gateGrid->addWidget(fButton2, 0, 1);
  gateGrid->addWidget(fBoundsButton, 1, 0);
  gateGrid->addWidget(fAddShiftedButton, 1, 1);
  gateGrid->addWidget(fGateListBox, 2, 0, 1, 2);

  // "Комментарий к воротам"
  auto* commentGroup = new QGroupBox(QStringLiteral("Комментарий к воротам"), this);
  fMemo1 = new QPlainTextEdit(commentGroup);
  (new QVBoxLayout(commentGroup))->addWidget(fMemo1);

  // The reference channel's histogram.
  fChart1 = new QCustomPlot(this);
  fChart1->setMinimumSize(420, 260);
  fSeries1 = fChart1->addGraph();
  fSeries1->setPen(QPen(Qt::red));
  fSeries1->setAdaptiveSampling(true);
  fChart1->xAxis->setLabel(QStringLiteral("дуговой размер, мм"));
  fChart1->yAxis->setLabel(QStringLiteral("плотность распределения, шт"));
  fChart1->yAxis->setTicker(QSharedPointer<QCPAxisTicker>(new TMaskTicker(QStringLiteral("#,##0"))));
  // Drag and zoom act only on the horizontal axis, because the visible x range is what "Добавить"
  // and "Изменить границы" turn into gate bounds.
  fChart1->setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
  fChart1->axisRect()->setRangeDrag(Qt::Horizontal);
  fChart1->axisRect()->setRangeZoom(Qt::Horizontal);

  auto* top = new QHBoxLayout;
  top->addWidget(fTopLabel, 1);
  top->addWidget(otherLabel);
  top->addWidget(fComboBox1);
  auto* left = new QVBoxLayout;
  left->addLayout(top);
  left->addWidget(legend);
  left->addWidget(fChart1, 3);
  left->addWidget(commentGroup, 1);
  auto* side = new QHBoxLayout;
  side->addWidget(calcGroup);
  side->addWidget(gateGroup, 1);
  auto* main = new QHBoxLayout(this);
  main->addLayout(left, 3);
  main->addLayout(side, 2);
  resize(1000, 560);

  connect(fRefChannelEdit, &controls::TIntEdit::OnChange, this, [this] { IntEdit1Change(); });
  connect(fCalc, &QPushButton::clicked, this, [this] { ActCalkulateExecute(); });
  connect(fButton1, &QPushButton::clicked, this, [this] { Button1Click(); });
  connect(fButton2, &QPushButton::clicked, this, [this] { Button2Click(); });
  connect(fBoundsButton, &QPushButton::clicked, this, [this] { Button4Click(); });
  connect(fAddShiftedButton, &QPushButton::clicked, this, [this] { Button3Click(); });
  // Both signals are connected so that clicking the already current row again also moves the chart
  // to that gate.
  connect(fGateListBox, &QListWidget::currentRowChanged, this, [this](int) { ListBox1Click(); });
  connect(fGateListBox, &QListWidget::itemClicked, this, [this](QListWidgetItem*) { ListBox1Click(); });
  // FillGateTabl sets the check states itself, which emits itemChanged. Without the fFilling
  // guard, every refill would write each gate back.
  connect(fGateListBox, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
    if (!fFilling) ListBox1ClickCheck(fGateListBox->row(item), item->checkState() == Qt::Checked);
  });
  // activated fires only on a user choice, not on the setCurrentIndex calls in FillGateTabl.
  connect(fComboBox1, &QComboBox::activated, this, [this](int index) { ComboBox1Change(index); });
  connect(&fSession, &Session::changed, this, &TCorrForm::OnChanged);
}

const analysis::THistogramm* TCorrForm::Histogram(int code) const { return fSession.Histogram(code); }

void TCorrForm::OnChanged(const analysis::EditEffect& effect) {
  // A negative refchan such as -1 becomes a huge size_t, fails the bounds test, and leaves only
  // order or tacho changes to trigger a redraw.
  const auto ref = static_cast<std::size_t>(fSession.GateList().refchan);
  // The chart holds the reference histogram's bins as they were drawn.
  if (effect.orderChanged || effect.tachoChanged || (ref < effect.channels.size() && effect.channels.test(ref)))
    IntEdit1Change();
}

void TCorrForm::TakeRevolutionLength() {
  if (const analysis::THistogramm* h = Histogram(fSession.GateList().refchan)) {
    const auto b = h->bounds();
    // The revolution length is the span from the first bin bound to the last: bounds running
    // 0..360 give 360. With no reference histogram, flPiD keeps its earlier value.
    flPiD = b.back() - b.front();
  }
}

void TCorrForm::GateFileLoaded() {
  // The gate file's text block is split into a name, shown in the top label, and a comment,
  // appended to the memo after its existing text.
  const recording::GateFileText text = recording::SplitGateText(G1.TextBlock());
  fTopLabel->setText(QString::fromStdString(text.name));
  if (!text.comment.empty()) fMemo1->appendPlainText(QString::fromStdString(text.comment));
  FillGateTabl();
}

QString TCorrForm::Comment() const { return fMemo1->toPlainText(); }

void TCorrForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Runs on every show, so each opening takes the current revolution length and gate list.
  FormShow();
}

void TCorrForm::FormShow() {
  TakeRevolutionLength();
  FillGateTabl();
  // Switches the axis label to degrees only when the length is exactly 360; nothing switches it
  // back.
  if (flPiD == 360.0) fChart1->xAxis->setLabel(QStringLiteral("Дуговой размер, угл.гр."));
  fChart1->replot(QCustomPlot::rpQueuedReplot);
}

void TCorrForm::IntEdit1Change() {
  // While the field is being typed in, a text that is no number yet draws nothing.
  int typed = -1;
  try {
    typed = TypedReference(fRefChannelEdit);
  } catch (const recording::Error&) {
  }
  // Stored into the session's state right away, so every later add, bounds change and calculation
  // uses the reference typed here.
  const int refchan = fSession.GateList().refchan = typed;
  fSeries1->data()->clear();
  if (const analysis::THistogramm* h = Histogram(refchan)) {
    const auto bounds = h->bounds();
    const auto counts = h->stick();
    // Each count is plotted at the bin bound with the same index. Passing true to set() declares
    // the keys already sorted, which holds for ascending bounds.
    QVector<QCPGraphData> points(static_cast<qsizetype>(counts.size()));
    for (std::size_t i = 0; i < counts.size(); ++i)
      points[static_cast<qsizetype>(i)] = QCPGraphData(bounds[i], counts[i]);
    fSeries1->data()->set(points, true);
    // Rescaling shows the whole histogram and with it resets the range that gates are read from.
    fChart1->rescaleAxes();
  }
  fChart1->replot(QCustomPlot::rpQueuedReplot);
}

void TCorrForm::ActCalkulateExecute() {
  // A second "Расчет" while one calculation is running is ignored.
  if (fSession.Busy()) return;
  GateListState& state = fSession.GateList();
  int typed = 0;
  try {
    typed = TypedReference(fRefChannelEdit);
  } catch (const recording::Error&) {
    ReportException(this, std::current_exception());  // the calculation does not start
    return;
  }
  const int refchan = state.refchan = typed;
  // The label shows the user number: refchan 4 gives "канала 5". qint64 keeps +1 from overflowing.
  fTopLabel->setText(QStringLiteral("Сдвиг относительно канала %1").arg(qint64(refchan) + 1));
  fShiftList->clear();

  // Every channel with a histogram, statistics channels 33 and 34 included: either may be
  // the reference; shifts are computed for channels 1..32.
  std::array<analysis::ShiftHistogram, kHistogramSlots> histograms{};
  for (int c = 0; c < kHistogramSlots; ++c)
    if (const analysis::THistogramm* h = Histogram(c)) histograms[c] = {h->stick(), h->bounds().back()};

  // The calculation works on a copy so that the window never reads a table the worker
  // is writing; the channels reached before an error keep their results.
  auto table = std::make_shared<analysis::ShiftTable>(state.shifts);
  const int ref = refchan;
  const int tacho = TachoChannel();
  const char sep = fSeparator.toLatin1();
  // onChannel is called from the worker. It queues the field update to the UI thread, and the
  // QPointer drops the update if the dialog no longer exists.
  QPointer<TCorrForm> self(this);
  auto onChannel = [self](int code) {
    QMetaObject::invokeMethod(
        self.data(), [self, code] { if (self) self->fCalcChannelEdit->SetIntNum(recording::UserChannelOfCode(code)); }, Qt::QueuedConnection);
  };

  // Busy is set before the buttons are disabled. It blocks re-entry, closing, Escape and the
  // Delete key for the whole run.
  fSession.SetBusy(true);
  for (QPushButton* b : {fCalc, fButton1, fButton2, fAddShiftedButton, fBoundsButton}) b->setEnabled(false);
  fProgressBar1->setValue(0);
  // The work lambda captures locals by reference. `error` holds whatever the work threw, and it is
  // reported only after the results and buttons are restored.
  const std::exception_ptr error = RunOffUiThread(
      [&](recording::ProgressSink& progress) {
        analysis::CalculateShifts(*table, ref, tacho, histograms, analysis::ShiftMethod::Fast, sep, progress,
                                  onChannel);
      },
      fProgressBar1);
  fSession.SetBusy(false);
  // Copied back even after an error, so the channels done before the failure keep their shifts.
  state.shifts = *table;
  FillShiftList();
  for (QPushButton* b : {fCalc, fButton1, fButton2, fBoundsButton}) b->setEnabled(true);
  // Once true, `calculated` stays true: an empty result after an earlier success does not disable
  // "Добавить сдвинутые".
  state.calculated = state.calculated || !state.shifts.items.empty();
  fAddShiftedButton->setEnabled(state.calculated);
  if (error) ReportException(this, error);
}

void TCorrForm::FillShiftList() {
  fShiftList->clear();
  for (const analysis::ShiftItem& item : fSession.GateList().shifts.items) {
    auto* row = new QListWidgetItem(QString::fromStdString(item.item), fShiftList);
    row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
    row->setCheckState(Qt::Unchecked);
    // The channel code is stored on the row for Button3Click to read back.
    row->setData(Qt::UserRole, item.code);
  }
}

void TCorrForm::Button1Click() {
  const int refchan = fSession.GateList().refchan;
  // Adding a gate requires a histogram for the reference channel.
  if (!Histogram(refchan)) return;
  TakeRevolutionLength();
  analysis::TAngleGate gate;
  gate.Chan = static_cast<std::uint8_t>(refchan);
  gate.TachoChan = static_cast<std::uint8_t>(TachoChannel());
  // Bounds are stored as fractions of a revolution: a visible 90..180 with flPiD 360 gives
  // 0.25..0.5.
  gate.lpillar = static_cast<float>(fChart1->xAxis->range().lower / flPiD);
  gate.rpillar = static_cast<float>(fChart1->xAxis->range().upper / flPiD);
  try {
    // Any exception from AddGt is shown; the list is refilled either way.
    G1.AddGt(gate);
  } catch (...) {
    ReportException(this, std::current_exception());
  }
  FillGateTabl();
}

void TCorrForm::Button2Click() {
  const int i = fGateListBox->currentRow();
  if (i < 0) return;
  // Deletion is by flat list index, which matches the gate's index in G1.
  G1.Delete(i);
  FillGateTabl();
}

void TCorrForm::Button4Click() {
  const int selected = fGateListBox->currentRow();
  if (!Histogram(fSession.GateList().refchan) || selected < 0) return;
  TakeRevolutionLength();
  analysis::TAngleGate gate;
  // Does nothing when GetGate finds no gate at the selected index.
  if (!G1.GetGate(selected, gate)) return;
  gate.lpillar = static_cast<float>(fChart1->xAxis->range().lower / flPiD);
  gate.rpillar = static_cast<float>(fChart1->xAxis->range().upper / flPiD);
  // SetGate overwrites the gate in place by its flat number: the one the list shows.
  G1.SetGate(selected, gate);
  FillGateTabl();
  // The refill clears the selection, so the edited row is selected again.
  fGateListBox->setCurrentRow(selected);
}

void TCorrForm::Button3Click() {
  std::array<bool, analysis::kShiftChannels> checked{};
  for (int r = 0; r < fShiftList->count(); ++r) {
    const QListWidgetItem* item = fShiftList->item(r);
    const int code = item->data(Qt::UserRole).toInt();
    // The check array is indexed by channel code; codes outside 0..kShiftChannels-1 are skipped.
    if (code >= 0 && code < analysis::kShiftChannels) checked[code] = item->checkState() == Qt::Checked;
  }
  try {
    const GateListState& state = fSession.GateList();
    analysis::AddShiftedGates(G1, state.refchan, TachoChannel(), state.shifts.ChannelShift, checked);
  } catch (...) {
    // Refilled before the report so that gates added before the failure already show.
    FillGateTabl();
    ReportException(this, std::current_exception());
    return;
  }
  FillGateTabl();
}

void TCorrForm::ListBox1Click() {
  analysis::TAngleGate gate;
  // Does nothing when no gate matches the current row (none selected included).
  if (!G1.GetGate(fGateListBox->currentRow(), gate)) return;
  TakeRevolutionLength();
  // The inverse of "Добавить": fractions times flPiD give the chart range, e.g. 0.25..0.5 with 360
  // gives 90..180.
  fChart1->xAxis->setRange(gate.lpillar * flPiD, gate.rpillar * flPiD);
  fChart1->replot(QCustomPlot::rpQueuedReplot);
}

void TCorrForm::ListBox1ClickCheck(int row, bool checked) {
  analysis::TAngleGate gate;
  if (!G1.GetGate(row, gate)) return;
  // A checked row stores 1 in `demon`, an unchecked one 0, and the gate is written back in place.
  gate.demon = checked ? 1 : 0;
  G1.SetGate(row, gate);
}

// Index 0 ("запретить") sets the common flag; index 1 clears it.
void TCorrForm::ComboBox1Change(int index) { G1.Setcomdemon(index == 0); }

void TCorrForm::FillGateTabl() {
  fFilling = true;
  const int current = fGateListBox->currentRow();
  fGateListBox->clear();
  // Without a revolution length, 360 is used for both display and later bounds.
  if (flPiD == 0) flPiD = 360;
  fComboBox1->setCurrentIndex(G1.comdemon() ? 0 : 1);
  const char sep = fSeparator.toLatin1();
  const int n = G1.GetNGates();
  for (int i = 0; i < n; ++i) {
    analysis::TAngleGate gate;
    G1.GetGate(i, gate);
    auto* item = new QListWidgetItem(QString::fromStdString(analysis::GateListLine(i, gate, flPiD, sep)), fGateListBox);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(gate.demon == 1 ? Qt::Checked : Qt::Unchecked);
  }
  // The previous selection is restored only if that row still exists after the refill.
  if (current >= 0 && current < n) fGateListBox->setCurrentRow(current);
  fFilling = false;
}

bool TCorrForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == fGateListBox && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
    // Delete is consumed even while busy, so the list never acts on it during a calculation.
    if (!fSession.Busy()) Button2Click();
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

void TCorrForm::closeEvent(QCloseEvent* event) {
  // The worker reads the histograms and writes the shift table until it ends.
  if (fSession.Busy()) {
    event->ignore();
    return;
  }
  QDialog::closeEvent(event);
}

void TCorrForm::reject() {
  // Escape and programmatic rejects are refused while busy; closeEvent covers the window's close
  // button.
  if (!fSession.Busy()) QDialog::reject();
}

}  // namespace tiprex::ui
