#include "ui/VibrationForm.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QGuiApplication>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QSpinBox>
#include <QScrollBar>
#include <QSplitter>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QThread>
#include <QToolTip>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <numeric>

#pragma push_macro("slots")
#undef slots
#include "analysis/vibration/Resonances.h"
#include "analysis/vibration/SeriesMath.h"
#pragma pop_macro("slots")
#include "recording/AtomicFile.h"
#include "recording/Errors.h"
#include "recording/Passport.h"
#include "recording/Recording.h"
#include "ui/ErrorReport.h"
#include "ui/FileDialogs.h"
#include "ui/Help.h"
#include "ui/LongOperation.h"
#include "ui/Messages.h"
#include "ui/PlotThinning.h"
#include "ui/Session.h"

// ProbeReport::slots is read here; this file declares no Qt slots by that keyword.
#undef slots

namespace tiprex::ui {

namespace vib = analysis::vibration;

// ===== the chart =============================================================================

TVibrationChart::TVibrationChart(QWidget* parent) : TZoomChart(parent) {
  setMinimumSize(280, 180);
  // Only the entries the window puts there: a thinned series may stand for a group.
  setAutoAddPlottableToLegend(false);
  // The series are thinned for the view just before each drawing, once the layout has
  // given the axis rect its size.
  connect(this, &QCustomPlot::afterLayout, this, &TVibrationChart::Prepare);
  connect(xAxis, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), this, [this] { fDirty = true; });
  connect(yAxis, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), this, [this] { fDirty = true; });
}

QCPGraph* TVibrationChart::AddSeries(const double* keys, double start, const float* values, std::size_t n,
                                     bool scatter) {
  QCPGraph* g = addGraph();
  g->setAdaptiveSampling(false);  // the points are thinned already
  if (scatter) g->setLineStyle(QCPGraph::lsNone);
  fSeries.push_back({g, keys, start, values, n, scatter});
  fDirty = true;
  return g;
}

void TVibrationChart::ClearSeries() {
  fSeries.clear();
  clearPlottables();
  clearItems();
  legend->clearItems();
  fDirty = true;
}

std::size_t TVibrationChart::HandedPoints() const {
  std::size_t n = 0;
  for (const Series& s : fSeries) n += static_cast<std::size_t>(s.graph->dataCount());
  return n;
}

void TVibrationChart::Prepare() {
  const QSize size = axisRect()->rect().size().isEmpty() ? this->size() : axisRect()->rect().size();
  if (!fDirty && size == fThinnedSize && xAxis->range() == fThinnedX && yAxis->range() == fThinnedY) {
    emit preparing();
    return;
  }
  const QCPRange x = xAxis->range(), y = yAxis->range();
  const int columns = std::max(1, size.width()), rows = std::max(1, size.height());
  for (const Series& s : fSeries) {
    std::vector<PlotPoint> points;
    if (s.scatter)
      points = ThinScatter(s.keys, s.values, s.n, x.lower, x.upper, y.lower, y.upper, columns, rows);
    else if (s.keys)
      points = ThinLine(s.keys, s.values, s.n, x.lower, x.upper, columns);
    else
      points = ThinLine(s.start, s.values, s.n, x.lower, x.upper, columns);
    QVector<QCPGraphData> data(static_cast<qsizetype>(points.size()));
    for (std::size_t i = 0; i < points.size(); ++i)
      data[static_cast<qsizetype>(i)] = QCPGraphData(points[i].key, points[i].value);
    s.graph->data()->set(data, !s.scatter);
  }
  fThinnedX = x;
  fThinnedY = y;
  fThinnedSize = size;
  fDirty = false;
  emit preparing();
}

void TVibrationChart::UndoZoom() {
  QCPRange keys, values;
  if (fHome) {
    fHome(keys, values);
  } else {
    // The extent of the full series, not of the thinned points.
    double klo = INFINITY, khi = -INFINITY, vlo = INFINITY, vhi = -INFINITY;
    for (const Series& s : fSeries) {
      if (!s.graph->visible()) continue;
      for (std::size_t i = 0; i < s.n; ++i) {
        const double v = s.values[i];
        if (!std::isfinite(v)) continue;
        const double k = s.keys ? s.keys[i] : s.start + static_cast<double>(i);
        klo = std::min(klo, k);
        khi = std::max(khi, k);
        vlo = std::min(vlo, v);
        vhi = std::max(vhi, v);
      }
    }
    if (!(khi >= klo)) {
      TZoomChart::UndoZoom();
      return;
    }
    const double kPad = khi > klo ? (khi - klo) * 0.01 : 0.5;
    const double vPad = vhi > vlo ? (vhi - vlo) * 0.05 : std::max(1.0, std::abs(vhi) * 0.05);
    keys = QCPRange(klo - kPad, khi + kPad);
    values = QCPRange(vlo - vPad, vhi + vPad);
  }
  xAxis->setRange(keys);
  yAxis->setRange(values);
  ViewMoved();
}

// ===== the window ============================================================================

namespace {

// Probe colours: the first three as the recorder's software draws channels.
const QColor kProbeColours[] = {QColor(220, 0, 0),   QColor(0, 0, 230),   QColor(0, 140, 0),
                                QColor(190, 0, 190), QColor(0, 150, 150), QColor(230, 120, 0),
                                QColor(90, 90, 90),  QColor(120, 60, 0)};
QColor ProbeColour(int p) { return kProbeColours[static_cast<std::size_t>(p) % std::size(kProbeColours)]; }
// The highest cut-off, in the field's hundredths, whose Butterworth design of `order` the
// chain takes (near the Nyquist frequency a high order's coefficients cannot carry it):
// 0.99 up to order 7, lower above.
double MaxButterWn(int order) {
  double wn = 0.99;
  while (wn > 0.01 && vib::ButterPoleShift(order, wn) > vib::kMaxButterPoleShift) wn = std::round(wn * 100 - 1) / 100;
  return wn;
}

// Blades in the peak-to-peak chart: hues round the circle.
QColor BladeColour(int b, int blades) {
  if (blades <= 1) return QColor(0, 0, 200);
  return QColor::fromHsv((b * 360 / blades) % 360, 230, 170);
}
const QColor kUpColour(220, 30, 30), kDownColour(30, 60, 220);

QString Num(double v, int decimals) {
  return std::isfinite(v) ? QLocale().toString(v, 'f', decimals) : QStringLiteral("—");
}
QString WithSe(double v, double se, int decimals) {
  if (!std::isfinite(v)) return QStringLiteral("—");
  if (!std::isfinite(se)) return Num(v, decimals);
  return Num(v, decimals) + QStringLiteral(" ± ") + Num(se, decimals);
}
QString DirectionText(vib::Direction d) { return d == vib::Direction::Up ? QStringLiteral("разгон") : QStringLiteral("выбег"); }

// Numbers of a list field: separated by ";" or blanks (the decimal separator may be a
// comma or a point); `integers` also takes commas between whole numbers.
std::vector<double> ParseList(const QString& text, const QString& field, bool integers) {
  std::vector<double> out;
  const QRegularExpression separators(integers ? QStringLiteral("[;,\\s]+") : QStringLiteral("[;\\s]+"));
  for (const QString& typed : text.split(separators, Qt::SkipEmptyParts)) {
    bool ok = false;
    const double v = QString(typed).replace(QLatin1Char(','), QLatin1Char('.')).toDouble(&ok);
    // The message quotes what was typed: "0,10,20" (the command line's list) read as one
    // number must not come back as a «0.10.20» nobody wrote.
    if (!ok || !std::isfinite(v) || (integers && v != std::floor(v)))
      throw recording::RangeError(QStringLiteral("%1: «%2» — не %3").arg(field, typed, integers ? QStringLiteral("целое число") : QStringLiteral("число")).toStdString());
    // A whole number goes on as a 64-bit integer: one beyond it (1e30) has no such value.
    if (integers && std::fabs(v) >= 0x1p63)
      throw recording::RangeError(
          QStringLiteral("%1: «%2» — вне диапазона целых чисел ±9223372036854775807").arg(field, typed).toStdString());
    out.push_back(v);
  }
  return out;
}

// A spin box of odd numbers only: an even one typed is not taken, and is made the next odd
// one when the field is left (the running median's window has a middle value).
class OddSpinBox : public QSpinBox {
 public:
  using QSpinBox::QSpinBox;

 protected:
  QValidator::State validate(QString& text, int& pos) const override {
    const QValidator::State state = QSpinBox::validate(text, pos);
    if (state == QValidator::Acceptable && valueFromText(text) % 2 == 0) return QValidator::Intermediate;
    return state;
  }
  void fixup(QString& text) const override {
    QSpinBox::fixup(text);
    bool ok = false;
    const int v = locale().toInt(text, &ok);
    if (ok && v % 2 == 0) text = locale().toString(v < maximum() ? v + 1 : v - 1);
  }
};

QTableWidgetItem* Cell(const QString& text, double value = NAN) {
  auto* item = new QTableWidgetItem(text);
  item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
  if (std::isfinite(value)) item->setData(Qt::UserRole, value);
  item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
  return item;
}

// The progress of the chain: the window's bar, and the stop flag of "Остановить".
class StoppableProgress : public QueuedProgress {
 public:
  StoppableProgress(QProgressBar* bar, std::shared_ptr<std::atomic<bool>> stop)
      : QueuedProgress(bar), fStop(std::move(stop)) {}
  bool Cancelled() const override { return fStop->load(); }

 private:
  std::shared_ptr<std::atomic<bool>> fStop;
};

}  // namespace

struct TVibrationForm::Outcome {
  std::optional<vib::VibrationResult> result;
  std::exception_ptr error;
};

TVibrationForm::TVibrationForm(Session& session, std::function<FileDialogs&()> dialogs, QWidget* parent)
    : QWidget(parent, Qt::Window), fSession(session), fDialogs(std::move(dialogs)) {
  setObjectName(QStringLiteral("VibrationForm"));
  setWindowTitle(QString::fromUtf8(kTitle));
  SetHelpContext(this, help::Vibration);  // F1 anywhere in the window opens its page
  BuildWindow();
  connect(&fSession, &Session::changed, this, [this](const analysis::EditEffect& effect) {
    if (effect.marksChanged || effect.tachoChanged || effect.recounted || effect.orderChanged) OnRecordingChanged();
  });
  connect(&fSession, &Session::parametersChanged, this, [this] {
    if (!fRadiusEdited) {
      const QSignalBlocker block(fRadius);
      fRadius->setValue(fSession.Params().reDiametr / 2.0);
    }
    RefreshClock();
  });
  RefreshChannels();
  UpdateStatus();
  // As large as the three charts and the tables want, but never beyond the screen: on a
  // 1280 x 800 laptop the buttons and the Campbell diagram must stay reachable.
  QSize size(kPreferredWidth, kPreferredHeight);
  if (const QScreen* s = QGuiApplication::primaryScreen()) size = size.boundedTo(s->availableGeometry().size());
  resize(size.expandedTo(minimumSizeHint()));
}

TVibrationForm::~TVibrationForm() {
  if (fWorker) {
    fStopFlag->store(true);
    fWorker->wait();
    delete fWorker;
    fWorker = nullptr;
    fSession.SetBusy(false);
  }
}

void TVibrationForm::BuildWindow() {
  // --- the settings panel --------------------------------------------------------------------
  fSettings = new QWidget;
  auto* settingsColumn = new QVBoxLayout(fSettings);
  settingsColumn->setContentsMargins(0, 0, 0, 0);
  auto* form = new QFormLayout;
  settingsColumn->addLayout(form);
  settingsColumn->addStretch(1);
  form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  fTachoLabel = new QLabel(fSettings);
  form->addRow(QStringLiteral("Тахоканал"), fTachoLabel);
  // The rate the marks' counter ran at: a passport's board code names it; a recording
  // without one (or with an unknown board) is read at the rate chosen here.
  fClock = new QComboBox(fSettings);
  fClock->addItem(QStringLiteral("40"), 40);
  fClock->addItem(QStringLiteral("80"), 80);
  form->addRow(QStringLiteral("Частота счётчика, МГц"), fClock);
  connect(fClock, &QComboBox::activated, this, [this] { fClockChosen = fClock->currentData().toInt(); });
  fProbes = new QListWidget(fSettings);
  fProbes->setMinimumHeight(60);
  fProbes->setMaximumHeight(120);
  fProbes->setToolTip(QStringLiteral("Каналы датчиков; первый отмеченный — опорный, порядок меняется перетаскиванием"));
  // Dragged within the list: the order is the reference and the order of the probe angles.
  fProbes->setDragDropMode(QAbstractItemView::InternalMove);
  fProbes->setDefaultDropAction(Qt::MoveAction);
  form->addRow(QStringLiteral("Датчики"), fProbes);
  fBlades = new QSpinBox(fSettings);
  fBlades->setRange(0, 1024);
  fBlades->setSpecialValueText(QStringLiteral("авто"));
  form->addRow(QStringLiteral("Число лопаток"), fBlades);
  fAngles = new QLineEdit(fSettings);
  fAngles->setPlaceholderText(QStringLiteral("напр. 0; 10; 20"));
  form->addRow(QStringLiteral("Углы датчиков, °"), fAngles);
  fAoa = new QComboBox(fSettings);
  fAoa->addItems({QStringLiteral("постоянная скорость"), QStringLiteral("постоянное ускорение")});
  fAoa->setCurrentIndex(1);
  form->addRow(QStringLiteral("Модель угла прихода"), fAoa);
  fRadius = new QDoubleSpinBox(fSettings);
  fRadius->setRange(1, vib::kMaxRadiusMm);
  fRadius->setDecimals(1);
  form->addRow(QStringLiteral("Радиус вершин, мм"), fRadius);
  connect(fRadius, &QDoubleSpinBox::valueChanged, this, [this] { fRadiusEdited = true; });
  fZero = new QComboBox(fSettings);
  fZero->addItems({QStringLiteral("среднее"), QStringLiteral("медиана")});
  form->addRow(QStringLiteral("Обнуление"), fZero);
  fDetrend = new QComboBox(fSettings);
  fDetrend->addItems({QStringLiteral("нет"), QStringLiteral("полином по скорости"), QStringLiteral("по участкам")});
  form->addRow(QStringLiteral("Удаление тренда"), fDetrend);
  fPolyOrder = new QSpinBox(fSettings);
  fPolyOrder->setRange(0, 30);
  fPolyOrder->setValue(11);
  form->addRow(QStringLiteral("Порядок полинома"), fPolyOrder);
  fBreakpoints = new QLineEdit(fSettings);
  fBreakpoints->setPlaceholderText(QStringLiteral("обороты: 500; 1200"));
  form->addRow(QStringLiteral("Границы участков"), fBreakpoints);
  auto followDetrend = [this] {
    fPolyOrder->setEnabled(fDetrend->currentIndex() == 1);
    fBreakpoints->setEnabled(fDetrend->currentIndex() == 2);
  };
  connect(fDetrend, &QComboBox::currentIndexChanged, this, followDetrend);
  followDetrend();
  // The low-pass always runs (its order 1..10): the chain has no "none" for it, the
  // filtered column is always the Butterworth one.
  fButterOrder = new QSpinBox(fSettings);
  fButterOrder->setRange(1, 10);
  fButterOrder->setValue(2);
  form->addRow(QStringLiteral("Баттерворт: порядок"), fButterOrder);
  fButterWn = new QDoubleSpinBox(fSettings);
  fButterWn->setRange(0.01, 0.99);
  fButterWn->setDecimals(2);
  fButterWn->setSingleStep(0.05);
  fButterWn->setValue(0.3);
  fButterWn->setToolTip(QStringLiteral("Доля частоты Найквиста (один отсчёт на оборот)"));
  form->addRow(QStringLiteral("Баттерворт: срез"), fButterWn);
  // The cut-off's top follows the order: the field offers no design the chain refuses.
  connect(fButterOrder, &QSpinBox::valueChanged, this, [this](int order) { fButterWn->setMaximum(MaxButterWn(order)); });
  fGauss = new QDoubleSpinBox(fSettings);
  fGauss->setRange(0, vib::kMaxGaussSigma);
  fGauss->setDecimals(1);
  fGauss->setSpecialValueText(QStringLiteral("нет"));
  form->addRow(QStringLiteral("Гаусс σ, оборотов"), fGauss);
  auto* eoRow = new QHBoxLayout;
  fEoMin = new QSpinBox(fSettings);
  fEoMin->setRange(1, vib::kMaxEo);
  fEoMin->setValue(1);
  fEoMax = new QSpinBox(fSettings);
  fEoMax->setRange(1, vib::kMaxEo);
  fEoMax->setValue(20);
  eoRow->addWidget(fEoMin);
  eoRow->addWidget(new QLabel(QStringLiteral("…"), fSettings));
  eoRow->addWidget(fEoMax);
  form->addRow(QStringLiteral("Порядки возбуждения"), eoRow);
  fMedianRevs = new OddSpinBox(fSettings);
  fMedianRevs->setRange(3, vib::kMaxMedianRevs);
  fMedianRevs->setSingleStep(2);
  fMedianRevs->setValue(vib::kDefaultMedianRevs);
  fMedianRevs->setToolTip(QStringLiteral("Ширина скользящей медианы, над которой должен выступать пик резонанса "
                                         "(нечётное число оборотов); на медленном проходе она должна быть шире "
                                         "резонанса"));
  form->addRow(QStringLiteral("Медиана пиков, оборотов"), fMedianRevs);
  auto* gatesRow = new QHBoxLayout;
  fGates = new QLineEdit(fSettings);
  fGates->setPlaceholderText(QStringLiteral("автоматически"));
  fGates->setClearButtonEnabled(true);
  fGatesButton = new QPushButton(QStringLiteral("…"), fSettings);
  fGatesButton->setFixedWidth(28);
  gatesRow->addWidget(fGates);
  gatesRow->addWidget(fGatesButton);
  form->addRow(QStringLiteral("Ворота (.gts)"), gatesRow);
  // The gates number the blades and place them under each probe: the count and the angles
  // are theirs while a gate file is named.
  connect(fGates, &QLineEdit::textChanged, this,
          [this](const QString& text) {
            fBlades->setEnabled(text.trimmed().isEmpty());
            fAngles->setEnabled(text.trimmed().isEmpty());
          });
  connect(fGatesButton, &QPushButton::clicked, this, [this] {
    FileDialogRequest request;
    request.Title = QStringLiteral("Ворота для распределения по лопаткам");
    request.Directory = QFileInfo(QString::fromStdString(fSession.Rec().FileName)).absolutePath();
    request.Filters = {QStringLiteral("Угловые ворота (*.gts)")};
    const FileDialogAnswer answer = fDialogs().Open(this, request);
    if (!answer.Cancelled()) fGates->setText(answer.File);
  });

  auto* scroll = new QScrollArea;
  scroll->setWidget(fSettings);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

  fCalc = new QPushButton(QStringLiteral("Рассчитать"));
  fStop = new QPushButton(QStringLiteral("Остановить"));
  fStop->setEnabled(false);
  fProgress = new QProgressBar;
  fProgress->setRange(0, 1000);
  fProgress->setValue(0);
  fProgress->setTextVisible(false);
  fProgress->setMaximumHeight(14);
  fStatus = new QLabel;
  fStatus->setWordWrap(true);
  fStatus->setTextInteractionFlags(Qt::TextSelectableByMouse);
  connect(fCalc, &QPushButton::clicked, this, &TVibrationForm::Calculate);
  connect(fStop, &QPushButton::clicked, this, &TVibrationForm::Stop);

  auto* left = new QWidget;
  auto* leftLayout = new QVBoxLayout(left);
  leftLayout->setContentsMargins(0, 0, 0, 0);
  auto* settingsGroup = new QGroupBox(QStringLiteral("Параметры расчёта"));
  (new QVBoxLayout(settingsGroup))->addWidget(scroll);
  leftLayout->addWidget(settingsGroup, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(fCalc);
  buttons->addWidget(fStop);
  leftLayout->addLayout(buttons);
  leftLayout->addWidget(fProgress);
  leftLayout->addWidget(fStatus);
  // The panel as narrow as its labels and short fields allow: the charts and the tables
  // need the width.
  for (QComboBox* box : {fAoa, fZero, fDetrend}) {
    box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    box->setMinimumContentsLength(12);
  }
  left->setFixedWidth(std::max(360, fSettings->minimumSizeHint().width() + 30));

  // --- the charts ----------------------------------------------------------------------------
  fBlade = new QSpinBox;
  fBlade->setRange(1, 1);
  fBlade->setPrefix(QStringLiteral("лопатка "));
  fXAxis = new QComboBox;
  fXAxis->addItems({QStringLiteral("по номеру оборота"), QStringLiteral("по частоте вращения")});
  fData = new QComboBox;
  fData->addItems({QStringLiteral("обнулённые"), QStringLiteral("без тренда"), QStringLiteral("фильтр Баттерворта"),
                   QStringLiteral("фильтр Гаусса")});
  fData->setCurrentIndex(2);
  fPkpkBlades = new QComboBox;
  fPkpkBlades->addItems({QStringLiteral("все лопатки"), QStringLiteral("выбранная лопатка")});

  fDeflection = new TVibrationChart;
  fDeflection->setObjectName(QStringLiteral("DeflectionChart"));
  fPkpk = new TVibrationChart;
  fPkpk->setObjectName(QStringLiteral("PkpkChart"));
  fCampbell = new TVibrationChart;
  fCampbell->setObjectName(QStringLiteral("CampbellChart"));
  fCampbell->setMouseTracking(true);

  auto* deflGroup = new QGroupBox(QStringLiteral("Отклонение вершины лопатки"));
  auto* deflLayout = new QVBoxLayout(deflGroup);
  auto* deflControls = new QHBoxLayout;
  deflControls->addWidget(fBlade);
  deflControls->addWidget(fXAxis);
  deflControls->addWidget(fData);
  deflControls->addStretch();
  deflLayout->addLayout(deflControls);
  deflLayout->addWidget(fDeflection, 1);

  auto* pkpkGroup = new QGroupBox(QStringLiteral("Размах по частоте вращения"));
  auto* pkpkLayout = new QVBoxLayout(pkpkGroup);
  auto* pkpkControls = new QHBoxLayout;
  pkpkControls->addWidget(fPkpkBlades);
  pkpkControls->addStretch();
  pkpkLayout->addLayout(pkpkControls);
  pkpkLayout->addWidget(fPkpk, 1);

  auto* campbellGroup = new QGroupBox(QStringLiteral("Диаграмма Кэмпбелла"));
  (new QVBoxLayout(campbellGroup))->addWidget(fCampbell);

  auto* charts = new QWidget;
  auto* chartGrid = new QGridLayout(charts);
  chartGrid->setContentsMargins(0, 0, 0, 0);
  chartGrid->addWidget(deflGroup, 0, 0, 1, 2);
  chartGrid->addWidget(pkpkGroup, 1, 0);
  chartGrid->addWidget(campbellGroup, 1, 1);
  chartGrid->setRowStretch(0, 1);
  chartGrid->setRowStretch(1, 1);
  chartGrid->setColumnStretch(0, 1);
  chartGrid->setColumnStretch(1, 1);

  // --- the tables ----------------------------------------------------------------------------
  fResTable = new QTableWidget(0, 9);
  fResTable->setHorizontalHeaderLabels({QStringLiteral("Лопатка"), QStringLiteral("Режим"), QStringLiteral("Оборот"),
                                        QStringLiteral("об/мин"), QStringLiteral("EO (метод, отн.)"),
                                        QStringLiteral("fₙ, Гц"), QStringLiteral("ζ"), QStringLiteral("δст, мкм"),
                                        QStringLiteral("Амплитуда, мкм")});
  fResTable->setSelectionBehavior(QAbstractItemView::SelectRows);
  fResTable->setSelectionMode(QAbstractItemView::SingleSelection);
  fResTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
  fResTable->verticalHeader()->setVisible(false);
  fResTable->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  connect(fResTable, &QTableWidget::cellClicked, this, [this](int row, int) { SelectResonance(row); });
  connect(fResTable, &QTableWidget::currentCellChanged, this, [this](int row, int, int previous, int) {
    if (row != previous) SelectResonance(row);
  });

  fAllocTable = new QTableWidget(0, 11);
  fAllocTable->setHorizontalHeaderLabels({QStringLiteral("Канал"), QStringLiteral("Привязка"), QStringLiteral("Слот"),
                                          QStringLiteral("Лопатка"), QStringLiteral("Угол, °"),
                                          QStringLiteral("Ворота, °"), QStringLiteral("Есть"),
                                          QStringLiteral("Пропуски"), QStringLiteral("Двойные"),
                                          QStringLiteral("СКО, °"), QStringLiteral("Запас, СКО")});
  fAllocTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
  fAllocTable->verticalHeader()->setVisible(false);
  fAllocTable->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);

  auto* resGroup = new QGroupBox(QStringLiteral("Резонансы"));
  (new QVBoxLayout(resGroup))->addWidget(fResTable);
  auto* allocGroup = new QGroupBox(QStringLiteral("Распределение отметок по лопаткам"));
  (new QVBoxLayout(allocGroup))->addWidget(fAllocTable);
  auto* tables = fTables = new QSplitter(Qt::Horizontal);
  tables->addWidget(resGroup);
  tables->addWidget(allocGroup);
  tables->setStretchFactor(0, 3);
  tables->setStretchFactor(1, 1);
  tables->setSizes({800, 280});

  auto* right = new QSplitter(Qt::Vertical);
  right->addWidget(charts);
  right->addWidget(tables);
  right->setStretchFactor(0, 3);
  right->setStretchFactor(1, 1);
  right->setSizes({660, 240});

  auto* main = new QHBoxLayout(this);
  main->setContentsMargins(4, 4, 4, 4);
  main->addWidget(left);
  main->addWidget(right, 1);

  // --- exports -------------------------------------------------------------------------------
  auto* bar = new QMenuBar(this);
  main->setMenuBar(bar);
  QMenu* exports = bar->addMenu(QStringLiteral("Экспорт"));
  const auto add = [&](const QString& text, std::function<void()> act) {
    QAction* a = exports->addAction(text);
    a->setEnabled(false);
    connect(a, &QAction::triggered, this, [this, act = std::move(act)] {
      try {
        act();
      } catch (...) {
        ReportException(this, std::current_exception());
      }
    });
    fExports.push_back(a);
  };
  add(QStringLiteral("Таблица по оборотам (CSV, NPY)…"), [this] { ExportPerRev(); });
  add(QStringLiteral("Таблица резонансов (CSV)…"), [this] { ExportResonances(); });
  add(QStringLiteral("График отклонений (PNG, PDF)…"), [this] { ExportChart(fDeflection); });
  add(QStringLiteral("График размаха (PNG, PDF)…"), [this] { ExportChart(fPkpk); });
  add(QStringLiteral("Диаграмма Кэмпбелла (PNG, PDF)…"), [this] { ExportChart(fCampbell); });

  // --- what the view switches redraw ---------------------------------------------------------
  connect(fBlade, &QSpinBox::valueChanged, this, [this] {
    DrawDeflection();
    if (fPkpkBlades->currentIndex() == 1) DrawPkpk();
  });
  connect(fXAxis, &QComboBox::currentIndexChanged, this, [this] { DrawDeflection(); });
  connect(fData, &QComboBox::currentIndexChanged, this, [this] { DrawDeflection(); });
  connect(fPkpkBlades, &QComboBox::currentIndexChanged, this, [this] { DrawPkpk(); });
  // A legend entry standing for a group (a blade's two directions, one direction of
  // every blade) shows or hides the whole group.
  for (TVibrationChart* chart : {fPkpk, fCampbell}) {
    connect(chart, &TZoomChart::seriesToggled, this, [this, chart](QCPAbstractPlottable* series) {
      const QVariant group = series->property("group");
      if (!group.isValid()) return;
      // The Campbell diagram is drawn again on every selection: what was hidden stays so.
      if (chart == fCampbell) {
        if (series->visible())
          fCampbellHidden.remove(group.toString());
        else
          fCampbellHidden.insert(group.toString());
      }
      for (int i = 0; i < chart->plottableCount(); ++i) {
        QCPAbstractPlottable* p = chart->plottable(i);
        if (p != series && (p->property("member").toString().split(QLatin1Char(' ')).contains(group.toString())))
          p->setVisible(series->visible());
      }
    });
  }
  connect(fCampbell, &TVibrationChart::preparing, this, &TVibrationForm::PlaceEoLabels);
  connect(fCampbell, &QCustomPlot::mouseMove, this, [this](QMouseEvent* event) {
    const QString tip = CampbellTip(event->position());
    if (tip.isEmpty())
      QToolTip::hideText();
    else
      QToolTip::showText(event->globalPosition().toPoint(), tip, fCampbell);
  });
}

QString TVibrationForm::Unavailable(const recording::Recording& rec) {
  if (rec.MarkCount == 0) return QStringLiteral("Запись не загружена");
  if (rec.TachoChannel >= recording::kSensorChannels || rec.TachoCount() < 2)
    return QStringLiteral("В записи нет тахоканала с двумя отметками: колебания считать не от чего");
  // Sensors are channels 1..32: 33 and 34 hold what gates and edits set aside.
  for (int code = 0; code < recording::kSensorChannels; ++code)
    if (code != rec.TachoChannel && rec.ChannelCounts[static_cast<std::size_t>(code)] > 0) return {};
  return QStringLiteral("В записи нет отметок датчиков лопаток: кроме тахоканала, ни в одном канале нет отметок");
}

void TVibrationForm::RefreshChannels() {
  const recording::Recording& rec = fSession.Rec();
  // The checks the user made survive a refresh; a channel new to the list comes checked,
  // as every channel of a first filling does (another recording opened brings its own
  // channels checked, not left out of the next calculation without a word).
  QList<int> checked, listed;
  for (int i = 0; i < fProbes->count(); ++i) {
    const int user = fProbes->item(i)->data(Qt::UserRole).toInt();
    listed << user;
    if (fProbes->item(i)->checkState() == Qt::Checked) checked << user;
  }
  fProbes->clear();
  const bool tacho = rec.MarkCount > 0 && rec.TachoChannel < recording::kSensorChannels && rec.TachoCount() >= 2;
  fTachoLabel->setText(tacho ? QStringLiteral("канал %1 (%2 отм.)")
                                   .arg(recording::UserChannelOfCode(rec.TachoChannel))
                                   .arg(QLocale().toString(rec.TachoCount()))
                             : QStringLiteral("нет"));
  // The order stays too: the first checked probe is the reference, and the probe angles
  // typed are in the list's order (a refresh in channel order paired them with other
  // probes). Channels still listed keep their places; new ones follow in channel order.
  std::vector<std::pair<int, QListWidgetItem*>> items;  // place, item
  for (int code = 0; code < recording::kSensorChannels; ++code) {
    const std::uint32_t marks = rec.ChannelCounts[static_cast<std::size_t>(code)];
    if (!tacho || code == rec.TachoChannel || marks == 0) continue;
    const int user = recording::UserChannelOfCode(code);
    auto* item = new QListWidgetItem(QStringLiteral("канал %1 (%2 отм.)").arg(user).arg(QLocale().toString(marks)));
    item->setData(Qt::UserRole, user);
    item->setFlags((item->flags() | Qt::ItemIsUserCheckable | Qt::ItemIsDragEnabled) & ~Qt::ItemIsDropEnabled);
    item->setCheckState(!listed.contains(user) || checked.contains(user) ? Qt::Checked : Qt::Unchecked);
    const int place = static_cast<int>(listed.indexOf(user));
    items.emplace_back(place < 0 ? static_cast<int>(listed.size()) + code : place, item);
  }
  std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [place, item] : items) fProbes->addItem(item);
  if (!fRadiusEdited) {
    const QSignalBlocker block(fRadius);
    fRadius->setValue(fSession.Params().reDiametr / 2.0);
  }
  RefreshClock();
}

void TVibrationForm::RefreshClock() {
  const std::optional<std::int64_t> board = recording::PassportTickFrequency(fSession.Rec());
  const int mhz = board ? static_cast<int>(*board / 1'000'000) : fClockChosen.value_or(fSession.Params().PLD80MHz ? 80 : 40);
  fClock->setCurrentIndex(fClock->findData(mhz));
  fClock->setEnabled(!board);
  fClock->setToolTip(board ? QStringLiteral("Частоту задаёт плата, названная в паспорте записи")
                           : QStringLiteral("Паспорт записи не называет плату: 40 МГц — ТКР-500, 80 МГц — ТКР-500-80; "
                                            "по умолчанию — флажок «80MHz» окна «Настройки»"));
}

vib::VibrationOptions TVibrationForm::Options() const {
  const recording::Recording& rec = fSession.Rec();
  vib::VibrationOptions o;
  o.tachoChannel = recording::UserChannelOfCode(rec.TachoChannel);
  for (int i = 0; i < fProbes->count(); ++i)
    if (fProbes->item(i)->checkState() == Qt::Checked) o.probes.push_back(fProbes->item(i)->data(Qt::UserRole).toInt());
  if (o.probes.empty()) throw recording::RangeError("Отметьте хотя бы один канал датчика");
  // 0 is the box's "авто"; with a gate file the box is off and the gates give the count.
  if (fBlades->isEnabled() && fBlades->value() > 0) o.blades = fBlades->value();
  // Likewise the gates place the blades under each probe: the angles are theirs.
  if (fAngles->isEnabled()) o.probeAnglesDeg = ParseList(fAngles->text(), QStringLiteral("Углы датчиков"), false);
  o.aoa = fAoa->currentIndex() == 0 ? vib::AoaModel::Linear : vib::AoaModel::Accel;
  // The rate shown: the passport's board's when it names one (the chain takes that anyway).
  o.clockMHz = fClock->currentData().toInt();
  o.radiusMm = fRadius->value();
  o.zero = fZero->currentIndex() == 0 ? vib::ZeroMode::Mean : vib::ZeroMode::Median;
  o.detrend = fDetrend->currentIndex() == 0   ? vib::DetrendMode::None
              : fDetrend->currentIndex() == 1 ? vib::DetrendMode::Poly
                                              : vib::DetrendMode::Segments;
  o.polyOrder = fPolyOrder->value();
  if (o.detrend == vib::DetrendMode::Segments)
    for (double b : ParseList(fBreakpoints->text(), QStringLiteral("Границы участков"), true))
      o.breakpoints.push_back(static_cast<std::int64_t>(b));
  o.butterOrder = fButterOrder->value();
  o.butterWn = fButterWn->value();
  o.gaussSigma = fGauss->value();
  o.eoMin = fEoMin->value();
  o.eoMax = fEoMax->value();
  if (o.eoMin > o.eoMax) throw recording::RangeError("Порядки возбуждения: наименьший больше наибольшего");
  o.medianRevs = fMedianRevs->value();
  o.gatesFile = QFile::encodeName(fGates->text().trimmed()).toStdString();
  o.resonances = true;
  o.keepPerRev = true;
  return o;
}

void TVibrationForm::SetOptions(const vib::VibrationOptions& o) {
  // The probes in the order given come first, so that the first is the reference.
  std::vector<QListWidgetItem*> items;
  while (fProbes->count() > 0) items.push_back(fProbes->takeItem(0));
  for (int probe : o.probes)
    for (auto& item : items)
      if (item && item->data(Qt::UserRole).toInt() == probe) {
        item->setCheckState(Qt::Checked);
        fProbes->addItem(item);
        item = nullptr;
      }
  for (QListWidgetItem* item : items)
    if (item) {
      item->setCheckState(Qt::Unchecked);
      fProbes->addItem(item);
    }
  fBlades->setValue(o.blades.value_or(0));
  QStringList angles;
  for (double a : o.probeAnglesDeg) angles << QLocale().toString(a);
  fAngles->setText(angles.join(QStringLiteral("; ")));
  fAoa->setCurrentIndex(o.aoa == vib::AoaModel::Linear ? 0 : 1);
  if (o.clockMHz) {
    fClockChosen = *o.clockMHz;
    RefreshClock();
  }
  fRadius->setValue(o.radiusMm);
  fZero->setCurrentIndex(o.zero == vib::ZeroMode::Mean ? 0 : 1);
  fDetrend->setCurrentIndex(o.detrend == vib::DetrendMode::None ? 0 : o.detrend == vib::DetrendMode::Poly ? 1 : 2);
  fPolyOrder->setValue(o.polyOrder);
  QStringList breaks;
  for (std::int64_t b : o.breakpoints) breaks << QString::number(b);
  fBreakpoints->setText(breaks.join(QStringLiteral("; ")));
  fButterOrder->setValue(o.butterOrder);
  fButterWn->setValue(o.butterWn);
  fGauss->setValue(o.gaussSigma);
  fEoMin->setValue(o.eoMin);
  fEoMax->setValue(o.eoMax);
  fMedianRevs->setValue(o.medianRevs);
  fGates->setText(QFile::decodeName(QByteArray::fromStdString(o.gatesFile)));
}

// --- the calculation -------------------------------------------------------------------------

void TVibrationForm::Calculate() {
  if (fWorker) return;
  if (fSession.Busy()) {
    ShowMessage(this, QStringLiteral("Запись занята другой операцией: дождитесь её окончания"));
    return;
  }
  const QString unavailable = Unavailable(fSession.Rec());
  if (!unavailable.isEmpty()) {
    ShowMessage(this, unavailable);
    return;
  }
  vib::VibrationOptions options;
  try {
    options = Options();
    vib::CheckVibrationOptions(options);
  } catch (...) {
    ReportException(this, std::current_exception());
    return;
  }
  fRunning = options;
  fStopFlag = std::make_shared<std::atomic<bool>>(false);
  fOutcome = std::make_shared<Outcome>();
  fSink = std::make_unique<StoppableProgress>(fProgress, fStopFlag);
  fLastOutcome.clear();
  fProgress->setValue(0);
  SetBusy(true);
  const recording::Recording& rec = fSession.Rec();
  fWorker = QThread::create([&rec, options, sink = fSink.get(), outcome = fOutcome] {
    try {
      outcome->result = vib::AnalyseBladeVibration(rec, options, *sink);
    } catch (...) {
      outcome->error = std::current_exception();
    }
  });
  connect(fWorker, &QThread::finished, this, &TVibrationForm::Finished, Qt::QueuedConnection);
  fWorker->start();
  UpdateStatus();
}

void TVibrationForm::Stop() {
  if (fStopFlag) fStopFlag->store(true);
}

void TVibrationForm::WaitUntilDone() {
  if (!fWorker) return;
  QEventLoop loop;
  connect(this, &TVibrationForm::calculationEnded, &loop, &QEventLoop::quit);
  loop.exec();
}

void TVibrationForm::Finished() {
  if (!fWorker) return;
  fWorker->wait();
  delete fWorker;
  fWorker = nullptr;
  // Progress reports still queued belong to this run: deliver them before the bar resets.
  QCoreApplication::sendPostedEvents(fProgress, QEvent::MetaCall);
  fSink.reset();
  SetBusy(false);
  bool stopped = fStopFlag->load();
  const std::shared_ptr<Outcome> outcome = std::move(fOutcome);
  if (outcome->error) {
    try {
      std::rethrow_exception(outcome->error);
    } catch (const recording::Cancelled&) {
      stopped = true;
    } catch (...) {
      if (!stopped) {
        fLastOutcome = QStringLiteral("Расчёт не выполнен");
        ReportException(this, std::current_exception());
      }
    }
  } else if (!stopped && outcome->result) {
    // A result that arrives after "Остановить" is dropped: the user asked for the old one.
    fResult = std::make_shared<const vib::VibrationResult>(std::move(*outcome->result));
    fResultOptions = fRunning;
    fResultLoad = fSession.Loads();
    fStale = false;
    ShowResult();
  }
  if (stopped)
    fLastOutcome = fResult ? QStringLiteral("Расчёт остановлен: показаны прежние результаты")
                           : QStringLiteral("Расчёт остановлен");
  fProgress->setValue(0);
  UpdateStatus();
  emit calculationEnded();
  if (fCloseWhenDone) {
    fCloseWhenDone = false;
    close();
  }
}

void TVibrationForm::SetBusy(bool busy) {
  fSession.SetBusy(busy);
  fSettings->setEnabled(!busy);
  fCalc->setEnabled(!busy);
  fStop->setEnabled(busy);
  for (QAction* a : fExports) a->setEnabled(!busy && fResult != nullptr);
}

void TVibrationForm::OnRecordingChanged() {
  RefreshChannels();
  if (fResult && fSession.Loads() != fResultLoad) {
    // Another recording opened: the results were of one no longer in the program (and the
    // window names no file), so they go rather than stand beside it marked stale.
    DropResult();
    fLastOutcome = QStringLiteral("Открыта другая запись: результаты прежней убраны");
  } else if (fResult && !fStale) {
    fStale = true;
    // The curves stay for comparison, marked as no longer the recording's.
    DrawDeflection();
    DrawPkpk();
    DrawCampbell();
  }
  UpdateStatus();
}

void TVibrationForm::DropResult() {
  fResult.reset();
  fStale = false;
  fRows.clear();
  fSelectedRow = -1;
  fPkpkByDirection.clear();
  fResTable->setRowCount(0);
  fAllocTable->setRowCount(0);
  DrawDeflection();
  DrawPkpk();
  DrawCampbell();
  for (QAction* a : fExports) a->setEnabled(false);
}

void TVibrationForm::closeEvent(QCloseEvent* event) {
  // The worker reads the recording until it ends: stop it and close afterwards.
  if (fWorker) {
    fCloseWhenDone = true;
    Stop();
    event->ignore();
    return;
  }
  QWidget::closeEvent(event);
}

void TVibrationForm::UpdateStatus() {
  QString text;
  QString style;
  if (fWorker) {
    text = QStringLiteral("Расчёт…");
  } else if (!fResult) {
    text = QStringLiteral("Нет результатов: задайте параметры и нажмите «Рассчитать»");
  } else {
    const vib::VibrationResult& r = *fResult;
    std::size_t resonances = 0;
    for (const vib::BladeReport& b : r.blades) resonances += b.resonances.size();
    text = QStringLiteral("Оборотов: %1, %2–%3 об/мин (счётчик %4 МГц); лопаток %5, датчиков %6; резонансов %7")
               .arg(QLocale().toString(static_cast<qlonglong>(r.revolutions)), Num(r.rpmMin, 0), Num(r.rpmMax, 0),
                    Num(r.tickHz / 1e6, 0))
               .arg(r.blades.size())
               .arg(r.probes.size())
               .arg(resonances);
    if (r.tacho.doubleRemoved + r.tacho.missingInserted + r.tacho.irregularPeriods > 0)
      text += QStringLiteral(". Тахо: лишних %1, пропущенных %2, нерегулярных периодов %3")
                  .arg(r.tacho.doubleRemoved)
                  .arg(r.tacho.missingInserted)
                  .arg(r.tacho.irregularPeriods);
    if (fStale) {
      text = QString::fromUtf8(kStaleText) + QStringLiteral(". ") + text;
      style = QStringLiteral("color: #c00000; font-weight: bold");
    }
  }
  if (!fLastOutcome.isEmpty()) text = fLastOutcome + QStringLiteral(". ") + text;
  // What the recording's file warns of, in the words the command line uses, on lines of
  // their own under the results they belong to.
  if (fResult) {
    if (!fResult->passportWarning.empty())
      text += QStringLiteral("\nПредупреждение: ") + QString::fromStdString(fResult->passportWarning);
    if (fResult->strayTailBytes > 0)
      text += QStringLiteral("\nПредупреждение: ") +
              QString::fromStdString(recording::StrayTailWarning(fResult->strayTailBytes));
    // A recording without a board in its passport read here at another rate than the main
    // window's speed plot uses (that one keeps the last board's rate): the two rpm differ,
    // and the user is told which is which.
    const double mainHz = static_cast<double>(fSession.Rec().TickFrequency);
    if (fResult->tickHz != mainHz)
      text += QStringLiteral("\nПредупреждение: график оборотов основного окна построен по счётчику %1 МГц")
                  .arg(Num(mainHz / 1e6, 0));
  }
  fStatus->setText(text);
  fStatus->setStyleSheet(style);
  fCalc->setText(fStale ? QStringLiteral("Пересчитать") : QStringLiteral("Рассчитать"));
}

// --- showing the result ------------------------------------------------------------------

void TVibrationForm::ShowResult() {
  const vib::VibrationResult& r = *fResult;
  const vib::PerRevTable& t = r.perRev;
  const int blades = std::max<int>(1, static_cast<int>(r.blades.size()));
  {
    const QSignalBlocker block(fBlade);
    fBlade->setRange(1, blades);
  }
  // The peak-to-peak split by the direction of the run at each revolution, as the
  // resonances are: the speed slope over ±3 revolutions.
  const std::int64_t n = t.revolutions;
  fPkpkByDirection.assign(static_cast<std::size_t>(2 * t.blades * n), NAN);
  for (int b = 0; b < t.blades; ++b)
    for (std::int64_t i = 0; i < n; ++i) {
      const std::int64_t lo = std::max<std::int64_t>(0, i - 3), hi = std::min<std::int64_t>(n - 1, i + 3);
      const bool up = t.rpm[static_cast<std::size_t>(hi)] >= t.rpm[static_cast<std::size_t>(lo)];
      fPkpkByDirection[static_cast<std::size_t>((2 * b + (up ? 0 : 1)) * n + i)] =
          t.pkpkUm[static_cast<std::size_t>(b * n + i)];
    }
  FillResonanceTable();
  FillAllocationTable();
  FitTables();
  fSelectedRow = -1;
  DrawDeflection();
  DrawPkpk();
  DrawCampbell();
  for (QAction* a : fExports) a->setEnabled(true);
}

void TVibrationForm::FillResonanceTable() {
  const QSignalBlocker block(fResTable);
  fRows.clear();
  fResTable->clearContents();
  for (std::size_t b = 0; b < fResult->blades.size(); ++b)
    for (std::size_t k = 0; k < fResult->blades[b].resonances.size(); ++k)
      fRows.emplace_back(static_cast<int>(b), static_cast<int>(k));
  fResTable->setRowCount(static_cast<int>(fRows.size()));
  for (std::size_t row = 0; row < fRows.size(); ++row) {
    const vib::BladeReport& blade = fResult->blades[static_cast<std::size_t>(fRows[row].first)];
    const vib::Resonance& res = blade.resonances[static_cast<std::size_t>(fRows[row].second)];
    const int r = static_cast<int>(row);
    fResTable->setItem(r, 0, Cell(QString::number(blade.blade), blade.blade));
    fResTable->setItem(r, 1, Cell(DirectionText(res.direction)));
    // Without a group separator: the number is what "Границы участков" takes, where
    // "2,308" would be two boundaries.
    fResTable->setItem(r, 2, Cell(QString::number(res.revPeak), static_cast<double>(res.revPeak)));
    const double rpm = std::isfinite(res.resonanceRpm) ? res.resonanceRpm : res.rpm;
    fResTable->setItem(r, 3, Cell(Num(rpm, 0), rpm));
    // The engine order with its method and its ratio to the second best; an edge peak is not
    // fitted, one probe cannot tell the order.
    QString eo = res.eo > 0 ? QString::number(res.eo) : QStringLiteral("—");
    if (res.edge)
      eo += QStringLiteral(" (у края записи)");
    else if (res.eoMethod != vib::EoMethod::None)
      eo += QStringLiteral(" (") + QString::fromLatin1(vib::Name(res.eoMethod)) +
            (std::isfinite(res.eoRatio) ? QStringLiteral(", ") + Num(res.eoRatio, 2) : QString()) + QLatin1Char(')');
    else if (fResult->probes.size() == 1)
      eo += QStringLiteral(" (один датчик)");
    fResTable->setItem(r, 4, Cell(eo, res.eo));
    if (res.fit == vib::FitState::Unresolved) {
      // The fit's resonance lies beyond what the window's speeds crossed: no numbers to show.
      QTableWidgetItem* item = Cell(QStringLiteral("не разрешён"));
      item->setToolTip(QStringLiteral("Лучшая модель резонанса выходит за диапазон частот вращения окна "
                                      "(полоса половинной мощности шире окна или ζ на границе поиска): "
                                      "fₙ, ζ и амплитуда не определены"));
      fResTable->setItem(r, 5, item);
    } else {
      fResTable->setItem(r, 5, Cell(WithSe(res.fnHz, res.fnSeHz, 2), res.fnHz));
    }
    fResTable->setItem(r, 6, Cell(WithSe(res.zeta, res.zetaSe, 4), res.zeta));
    if (res.fit == vib::FitState::Uncertain) {
      // Numbers kept with their errors, but ζ does not stand out of its own error: a hump of
      // noise is fitted so. Not a point of the Campbell diagram.
      fResTable->item(r, 6)->setText(fResTable->item(r, 6)->text() + QStringLiteral(" ?"));
      fResTable->item(r, 6)->setToolTip(QStringLiteral("ζ меньше трёх своих стандартных ошибок: возможно, всплеск шума; "
                                                       "на диаграмме Кэмпбелла не показан"));
    }
    fResTable->setItem(r, 7, Cell(Num(res.deltaStUm, 1), res.deltaStUm));
    fResTable->setItem(r, 8, Cell(Num(res.amplitudeUm, 1), res.amplitudeUm));
  }
}

void TVibrationForm::FillAllocationTable() {
  fAllocTable->clearContents();
  int rows = 0;
  for (const vib::ProbeReport& p : fResult->probes) rows += static_cast<int>(p.slots.size());
  fAllocTable->setRowCount(rows);
  int r = 0;
  for (const vib::ProbeReport& p : fResult->probes) {
    QString binding;
    switch (p.alignment) {
      case vib::Alignment::Reference: binding = QStringLiteral("опорный"); break;
      case vib::Alignment::ProbeAngles:
        binding = QStringLiteral("по углу, %1°").arg(Num(p.measuredAngleDeg, 2));
        break;
      case vib::Alignment::Gates: binding = QStringLiteral("по воротам, %1°").arg(Num(p.measuredAngleDeg, 2)); break;
      case vib::Alignment::StackPlot:
        // The ratio to the second-best shift; one blade has no second shift, hence no ratio.
        binding = QStringLiteral("по шагам, %1°").arg(Num(p.measuredAngleDeg, 2));
        if (std::isfinite(p.secondBestRatio)) binding += QStringLiteral(", ×") + QLocale().toString(p.secondBestRatio, 'g', 2);
        break;
    }
    for (std::size_t s = 0; s < p.slots.size(); ++s, ++r) {
      const vib::SlotReport& slot = p.slots[s];
      const int blade = slot.blade;
      fAllocTable->setItem(r, 0, Cell(QString::number(p.channel), p.channel));
      fAllocTable->setItem(r, 1, Cell(s == 0 ? binding : QString()));
      fAllocTable->setItem(r, 2, Cell(QString::number(s + 1), static_cast<double>(s + 1)));
      fAllocTable->setItem(r, 3, Cell(QString::number(blade), blade));
      fAllocTable->setItem(r, 4, Cell(Num(slot.nominalDeg, 2), slot.nominalDeg));
      fAllocTable->setItem(r, 5, Cell(Num(slot.gateLeftDeg, 2) + QStringLiteral(" … ") + Num(slot.gateRightDeg, 2)));
      fAllocTable->setItem(r, 6, Cell(QLocale().toString(static_cast<qulonglong>(slot.present)), static_cast<double>(slot.present)));
      fAllocTable->setItem(r, 7, Cell(QLocale().toString(static_cast<qulonglong>(slot.missing)), static_cast<double>(slot.missing)));
      fAllocTable->setItem(r, 8, Cell(QLocale().toString(static_cast<qulonglong>(slot.doubles)), static_cast<double>(slot.doubles)));
      fAllocTable->setItem(r, 9, Cell(Num(slot.stdDeg, 3), slot.stdDeg));
      fAllocTable->setItem(r, 10, Cell(Num(slot.marginInStd, 1), slot.marginInStd));
    }
  }
}

void TVibrationForm::FitTables() {
  // What a table needs to show every column: its columns, its frame, a vertical scroll bar,
  // and the margins of its group around it.
  const auto wanted = [this](QTableWidget* table, int index) {
    table->horizontalHeader()->resizeSections(QHeaderView::ResizeToContents);
    const QWidget* group = fTables->widget(index);
    return table->horizontalHeader()->length() + 2 * table->frameWidth() +
           table->verticalScrollBar()->sizeHint().width() + (group->width() - table->width());
  };
  const int total = fTables->sizes().value(0) + fTables->sizes().value(1);
  if (total <= 0) return;
  const int res = wanted(fResTable, 0);
  const int alloc = wanted(fAllocTable, 1);
  // Both fit: the allocation as wide as it needs, the rest to the resonances. Else the
  // resonances as wide as they need, up to three quarters, and the allocation scrolls.
  const int first = res + alloc <= total ? total - alloc : std::min(res, total * 3 / 4);
  fTables->setSizes({first, total - first});
}

int TVibrationForm::SelectedBlade() const { return fBlade->value() - 1; }

const vib::Resonance* TVibrationForm::SelectedResonance() const {
  if (!fResult || fSelectedRow < 0 || fSelectedRow >= static_cast<int>(fRows.size())) return nullptr;
  const auto [b, k] = fRows[static_cast<std::size_t>(fSelectedRow)];
  if (b != SelectedBlade()) return nullptr;
  return &fResult->blades[static_cast<std::size_t>(b)].resonances[static_cast<std::size_t>(k)];
}

namespace {

const QString kStaleTag = QStringLiteral("устарело — пересчитать");

// The mark a stale chart carries in its corner.
void MarkStale(QCustomPlot* chart) {
  auto* tag = new QCPItemText(chart);
  tag->setPositionAlignment(Qt::AlignRight | Qt::AlignTop);
  tag->position->setType(QCPItemPosition::ptAxisRectRatio);
  tag->position->setCoords(0.99, 0.02);
  tag->setText(kStaleTag);
  QFont f = chart->font();
  f.setBold(true);
  f.setPointSizeF(f.pointSizeF() * 1.2);
  tag->setFont(f);
  tag->setColor(QColor(200, 0, 0));
  tag->setBrush(QColor(255, 255, 255, 220));
  tag->setPadding(QMargins(4, 2, 4, 2));
}

void Shade(QCustomPlot* chart, double x0, double x1, bool selected) {
  auto* rect = new QCPItemRect(chart);
  rect->setLayer(QStringLiteral("grid"));
  for (QCPItemPosition* p : {rect->topLeft, rect->bottomRight}) {
    p->setTypeX(QCPItemPosition::ptPlotCoords);
    p->setTypeY(QCPItemPosition::ptAxisRectRatio);
  }
  rect->topLeft->setCoords(x0, 0);
  rect->bottomRight->setCoords(x1, 1);
  rect->setPen(Qt::NoPen);
  rect->setBrush(selected ? QColor(255, 190, 60, 110) : QColor(255, 220, 120, 70));
}

}  // namespace

void TVibrationForm::DrawDeflection() {
  TVibrationChart* chart = fDeflection;
  chart->ClearSeries();
  chart->SetHome({});
  const bool byRpm = fXAxis->currentIndex() == 1;
  chart->xAxis->setLabel(byRpm ? QStringLiteral("Частота вращения, об/мин") : QStringLiteral("Номер оборота"));
  chart->yAxis->setLabel(QStringLiteral("Отклонение, мкм"));
  if (!fResult || fResult->perRev.revolutions == 0) {
    chart->UndoZoom();
    return;
  }
  const vib::PerRevTable& t = fResult->perRev;
  const int b = std::clamp(SelectedBlade(), 0, t.blades - 1);
  const std::vector<float>* columns[] = {&t.xUm, &t.xDetrendedUm, &t.xFilteredUm, &t.xGaussUm};
  const std::vector<float>& values = *columns[std::clamp(fData->currentIndex(), 0, 3)];
  const auto n = static_cast<std::size_t>(t.revolutions);
  for (int p = 0; p < t.probes; ++p) {
    QCPGraph* g = chart->AddSeries(byRpm ? t.rpm.data() : nullptr, 0, values.data() + t.Index(b, p, 0), n, byRpm);
    g->setName(QStringLiteral("канал %1").arg(t.channels[static_cast<std::size_t>(p)]));
    g->setPen(QPen(ProbeColour(p), 1));
    if (byRpm) g->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssDisc, 2.5));
    chart->AddToLegend(g);
  }

  // Resonance windows of this blade, the selected one darker.
  const vib::Resonance* selected = SelectedResonance();
  const auto windowRange = [&](const vib::Resonance& r) {
    if (!byRpm) return QCPRange(static_cast<double>(r.revStart) - 0.5, static_cast<double>(r.revEnd) + 0.5);
    const auto first = t.rpm.begin() + r.revStart, last = t.rpm.begin() + r.revEnd + 1;
    return QCPRange(*std::min_element(first, last), *std::max_element(first, last));
  };
  const vib::BladeReport& blade = fResult->blades[static_cast<std::size_t>(b)];
  for (const vib::Resonance& r : blade.resonances) {
    const QCPRange w = windowRange(r);
    Shade(chart, w.lower, w.upper, &r == selected);
  }

  // The SDOF fit of the selected resonance over its window: the whole model on the zeroed
  // deflections it was fitted to; on detrended or filtered ones its resonant part only
  // (their quasi-static part is gone).
  fFitKeys.clear();
  fFitValues.clear();
  // A fitted resonance has its model (Q); one probe's has no f_n (its fit is in the order
  // domain, at the resonance speed) but is drawn all the same.
  if (selected && std::isfinite(selected->qRe) && std::isfinite(selected->zeta) &&
      selected->probeTheta.size() == static_cast<std::size_t>(t.probes)) {
    std::vector<double> omegas;
    for (std::int64_t i = selected->revStart; i <= selected->revEnd; ++i)
      omegas.push_back(t.rpm[static_cast<std::size_t>(i)] * std::numbers::pi / 30.0);
    if (byRpm) std::sort(omegas.begin(), omegas.end());
    for (std::size_t i = 0; i < omegas.size(); ++i)
      fFitKeys.push_back(byRpm ? omegas[i] * 30.0 / std::numbers::pi : static_cast<double>(selected->revStart) + static_cast<double>(i));
    // Without a detrend every view keeps the quasi-static part the fit carries.
    const bool whole = fData->currentIndex() == 0 || fResultOptions.detrend == vib::DetrendMode::None;
    fFitValues.resize(static_cast<std::size_t>(t.probes));
    for (int p = 0; p < t.probes; ++p) {
      const auto pi = static_cast<std::size_t>(p);
      for (double omega : omegas) {
        double x = vib::EvaluateSdof(*selected, pi, omega);
        if (!whole) x -= selected->offsetA[pi] + selected->slopeB[pi] * (omega - selected->omegaCenter);
        fFitValues[pi].push_back(static_cast<float>(x));
      }
      QCPGraph* g = chart->AddSeries(fFitKeys.data(), 0, fFitValues[pi].data(), fFitKeys.size(), false);
      g->setName(QStringLiteral("модель, канал %1").arg(t.channels[pi]));
      QPen pen(ProbeColour(p).darker(160), 2, Qt::DashLine);
      g->setPen(pen);
      g->removeFromLegend();
    }
  }
  // Without a Gaussian filter its column is all gaps: say so rather than show an empty chart.
  if (fData->currentIndex() == 3 && !(fResultOptions.gaussSigma > 0)) {
    auto* note = new QCPItemText(chart);
    note->position->setType(QCPItemPosition::ptAxisRectRatio);
    note->position->setCoords(0.5, 0.5);
    note->setText(QStringLiteral("Фильтр Гаусса не задан: задайте «Гаусс σ, оборотов» и пересчитайте"));
    note->setColor(QColor(90, 90, 90));
  }
  if (fStale) MarkStale(chart);

  if (selected) {
    // The resonance's window with a tenth of air, the values seen in it.
    const QCPRange w = windowRange(*selected);
    const double pad = std::max(w.size() * 0.1, byRpm ? 1.0 : 2.0);
    double lo = INFINITY, hi = -INFINITY;
    for (std::int64_t i = selected->revStart; i <= selected->revEnd; ++i)
      for (int p = 0; p < t.probes; ++p) {
        const double v = values[t.Index(b, p, i)];
        if (std::isfinite(v)) lo = std::min(lo, v), hi = std::max(hi, v);
      }
    for (const auto& fit : fFitValues)
      for (float v : fit)
        if (std::isfinite(v)) lo = std::min(lo, double(v)), hi = std::max(hi, double(v));
    chart->xAxis->setRange(w.lower - pad, w.upper + pad);
    if (hi >= lo) {
      const double vPad = hi > lo ? (hi - lo) * 0.08 : 1.0;
      chart->yAxis->setRange(lo - vPad, hi + vPad);
    }
    chart->replot(QCustomPlot::rpQueuedReplot);
  } else {
    chart->UndoZoom();
  }
}

constexpr int kPkpkLegendBlades = 12;

void TVibrationForm::DrawPkpk() {
  TVibrationChart* chart = fPkpk;
  chart->ClearSeries();
  chart->xAxis->setLabel(QStringLiteral("Частота вращения, об/мин"));
  const bool oneProbe = fResult && fResult->perRev.probes == 1;
  chart->yAxis->setLabel(oneProbe ? QStringLiteral("|Отклонение|, мкм") : QStringLiteral("Размах, мкм"));
  if (!fResult || fResult->perRev.revolutions == 0) {
    chart->UndoZoom();
    return;
  }
  const vib::PerRevTable& t = fResult->perRev;
  const auto n = static_cast<std::size_t>(t.revolutions);
  const bool all = fPkpkBlades->currentIndex() == 0;
  const int first = all ? 0 : std::clamp(SelectedBlade(), 0, t.blades - 1);
  const int last = all ? t.blades - 1 : first;
  // One blade: the directions in the Campbell diagram's colours; several: a colour per
  // blade, the direction in the mark's shape.
  const bool single = first == last;
  for (int b = first; b <= last; ++b) {
    const QColor colour = single ? kUpColour : BladeColour(b, t.blades);
    QCPGraph* up = chart->AddSeries(t.rpm.data(), 0, fPkpkByDirection.data() + static_cast<std::size_t>(2 * b) * n, n, true);
    up->setPen(QPen(colour));
    up->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssDisc, 3));
    QCPGraph* down =
        chart->AddSeries(t.rpm.data(), 0, fPkpkByDirection.data() + static_cast<std::size_t>(2 * b + 1) * n, n, true);
    down->setPen(QPen(single ? kDownColour : colour));
    down->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssCross, 4));
    const QString group = QStringLiteral("b%1").arg(b);
    up->setProperty("member", group + QStringLiteral(" up"));
    down->setProperty("member", group + QStringLiteral(" down"));
    // An entry per blade up to three rows of four: 24 blades' entries left the plot 93 px,
    // 64 blades' 16 px with rows overlapping. More blades are told apart by "выбранная лопатка".
    if (t.blades > 1 && t.blades <= kPkpkLegendBlades) {
      up->setName(QStringLiteral("лопатка %1").arg(fResult->blades[static_cast<std::size_t>(b)].blade));
      up->setProperty("group", group);
      chart->AddToLegend(up);
    }
  }
  // Two entries for the styles, each standing for its direction of every blade.
  for (const auto& [name, shape, group] : {std::tuple{QStringLiteral("разгон"), QCPScatterStyle::ssDisc, "up"},
                                           std::tuple{QStringLiteral("выбег"), QCPScatterStyle::ssCross, "down"}}) {
    QCPGraph* style = chart->addGraph();
    style->setName(name);
    style->setPen(QPen(!single ? QColor(Qt::black) : shape == QCPScatterStyle::ssDisc ? kUpColour : kDownColour));
    style->setLineStyle(QCPGraph::lsNone);
    style->setScatterStyle(QCPScatterStyle(shape, 5));
    style->setProperty("group", QString::fromLatin1(group));
    chart->AddToLegend(style);
  }
  // Many blades: the entries in rows of four rather than squeezed into one.
  chart->legend->setWrap(4);
  chart->legend->setFillOrder(QCPLegend::foColumnsFirst, true);
  if (fStale) MarkStale(chart);
  chart->UndoZoom();
}

void TVibrationForm::DrawCampbell() {
  TVibrationChart* chart = fCampbell;
  chart->ClearSeries();
  fCampbellMarks.clear();
  fEoLabels.clear();
  fEoOfLabel.clear();
  chart->xAxis->setLabel(QStringLiteral("Частота вращения, об/мин"));
  chart->yAxis->setLabel(QStringLiteral("Частота, Гц"));
  if (!fResult) {
    chart->SetHome({});
    chart->UndoZoom();
    return;
  }
  const vib::VibrationResult& r = *fResult;
  const double rpmTop = std::isfinite(r.rpmMax) ? r.rpmMax * 1.05 : 1000.0;
  // The engine-order lines of the range, labelled where they leave the view.
  for (int eo = fResultOptions.eoMin; eo <= fResultOptions.eoMax; ++eo) {
    QCPGraph* line = chart->addGraph();
    line->setData({0.0, rpmTop * 2}, {0.0, eo * rpmTop * 2 / 60.0}, true);
    line->setPen(QPen(QColor(150, 150, 150), 1));
    line->removeFromLegend();
    line->setSelectable(QCP::stNone);
    auto* label = new QCPItemText(chart);
    label->setText(QStringLiteral("EO %1").arg(eo));
    label->setColor(QColor(90, 90, 90));
    label->setClipToAxisRect(true);
    fEoLabels.push_back(label);
    fEoOfLabel.push_back(eo);
  }
  // The fitted resonances of the core's Campbell list, each matched to its table row.
  double ampMax = 0, fnMax = 0;
  for (const vib::CampbellPoint& c : r.campbell)
    if (std::isfinite(c.amplitudeUm)) ampMax = std::max(ampMax, c.amplitudeUm);
  QCPGraph* selectedMark = nullptr;
  bool anyUnclear = false;
  for (const vib::CampbellPoint& c : r.campbell) {
    if (!std::isfinite(c.fnHz) || !std::isfinite(c.rpm)) continue;
    int row = -1;
    for (std::size_t i = 0; i < fRows.size(); ++i) {
      const vib::BladeReport& blade = r.blades[static_cast<std::size_t>(fRows[i].first)];
      const vib::Resonance& res = blade.resonances[static_cast<std::size_t>(fRows[i].second)];
      // (The point's speed is where its order's line crosses f_n, not the peak's.)
      if (blade.blade == c.blade && res.eo == c.eo && res.direction == c.direction && res.fnHz == c.fnHz &&
          res.amplitudeUm == c.amplitudeUm)
        row = static_cast<int>(i);
    }
    const double size =
        ampMax > 0 && std::isfinite(c.amplitudeUm) ? 7.0 + 17.0 * std::sqrt(c.amplitudeUm / ampMax) : 9.0;
    fnMax = std::max(fnMax, c.fnHz);
    QCPGraph* mark = chart->addGraph();
    mark->setData({c.rpm}, {c.fnHz}, true);
    mark->setLineStyle(QCPGraph::lsNone);
    QColor fill = c.direction == vib::Direction::Up ? kUpColour : kDownColour;
    fill.setAlpha(170);
    // An order not told from the next best: the speed is sure, the height (f_n) is not.
    const bool unclear = std::isfinite(c.eoRatio) && c.eoRatio >= vib::kUnclearEoRatio;
    mark->setScatterStyle(unclear ? QCPScatterStyle(QCPScatterStyle::ssCircle, QPen(fill.darker(150), 2), Qt::NoBrush, size)
                                  : QCPScatterStyle(QCPScatterStyle::ssDisc, fill.darker(150), fill, size));
    mark->setProperty("member", QString::fromLatin1(c.direction == vib::Direction::Up ? "up" : "down") +
                                    (unclear ? QStringLiteral(" unclear") : QString()));
    anyUnclear = anyUnclear || unclear;
    mark->removeFromLegend();
    fCampbellMarks.push_back({row, c.rpm, c.fnHz, size, mark});
    if (row >= 0 && row == fSelectedRow) {
      selectedMark = chart->addGraph();
      selectedMark->setData({c.rpm}, {c.fnHz}, true);
      selectedMark->setLineStyle(QCPGraph::lsNone);
      selectedMark->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssCircle, QPen(Qt::black, 2), Qt::NoBrush, size + 8));
      selectedMark->removeFromLegend();
    }
  }
  for (const auto& [name, colour, group] : {std::tuple{QStringLiteral("разгон"), kUpColour, "up"},
                                            std::tuple{QStringLiteral("выбег"), kDownColour, "down"}}) {
    QCPGraph* style = chart->addGraph();
    style->setName(name);
    style->setPen(QPen(colour));
    style->setLineStyle(QCPGraph::lsNone);
    style->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssDisc, colour, colour, 8));
    style->setProperty("group", QString::fromLatin1(group));
    chart->AddToLegend(style);
  }
  if (anyUnclear) {
    QCPGraph* style = chart->addGraph();
    style->setName(QStringLiteral("порядок неясен"));
    style->setProperty("group", QStringLiteral("unclear"));
    style->setPen(QPen(QColor(90, 90, 90)));
    style->setLineStyle(QCPGraph::lsNone);
    style->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssCircle, QPen(QColor(90, 90, 90), 2), Qt::NoBrush, 8));
    chart->AddToLegend(style);
  }
  // The groups hidden through the legend before this drawing stay hidden.
  for (int i = 0; i < chart->plottableCount(); ++i) {
    QCPAbstractPlottable* p = chart->plottable(i);
    const QString group = p->property("group").toString();
    const QStringList members = p->property("member").toString().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if ((!group.isEmpty() && fCampbellHidden.contains(group)) ||
        std::any_of(members.begin(), members.end(), [&](const QString& m) { return fCampbellHidden.contains(m); }))
      p->setVisible(false);
  }
  if (r.probes.size() == 1) {
    // No point can sit on an order's line without an order: say why the diagram is empty.
    auto* note = new QCPItemText(chart);
    note->setPositionAlignment(Qt::AlignLeft | Qt::AlignTop);
    note->position->setType(QCPItemPosition::ptAxisRectRatio);
    note->position->setCoords(0.02, 0.02);
    note->setText(QStringLiteral("Один датчик: порядок возбуждения не определить,\n"
                                 "резонансы — в таблице (об/мин резонанса)"));
    note->setTextAlignment(Qt::AlignLeft);
    note->setColor(QColor(60, 60, 60));
    note->setBrush(QColor(255, 255, 255, 220));
    note->setPadding(QMargins(4, 2, 4, 2));
  }
  if (fStale) MarkStale(chart);
  // From standstill to the top speed; up to a third above the highest resonance, or to
  // the highest EO line when there is none.
  const double fTop = fnMax > 0 ? fnMax * 1.35 : fResultOptions.eoMax * rpmTop / 60.0;
  chart->SetHome([rpmTop, fTop](QCPRange& keys, QCPRange& values) {
    keys = QCPRange(0, rpmTop);
    values = QCPRange(0, fTop);
  });
  chart->UndoZoom();
}

void TVibrationForm::PlaceEoLabels() {
  // Each line is labelled where it leaves the view (the right edge, or the top edge for
  // the steep ones); a label that would overlap one already placed is left out, so that
  // the steep lines crowding the origin do not bury each other's numbers. The orders of
  // the points drawn are placed first: their numbers are the ones read (the rig's EO 13 and
  // 18 went unlabelled beside their neighbours').
  const QCPRange x = fCampbell->xAxis->range(), y = fCampbell->yAxis->range();
  std::vector<QRectF> placed;
  // The stale mark in the top right corner, where the labels gather, hides what is under it.
  for (int i = 0; i < fCampbell->itemCount(); ++i)
    if (auto* tag = qobject_cast<QCPItemText*>(fCampbell->item(i)); tag && tag->text() == kStaleTag)
      placed.emplace_back(tag->topLeft->pixelPosition(), tag->bottomRight->pixelPosition());
  std::vector<std::size_t> order(fEoLabels.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  const auto drawn = [this](std::size_t i) {
    return fResult && std::any_of(fResult->campbell.begin(), fResult->campbell.end(),
                                  [&](const vib::CampbellPoint& c) { return c.eo == fEoOfLabel[i]; });
  };
  std::stable_partition(order.begin(), order.end(), drawn);
  for (std::size_t i : order) {
    QCPItemText* label = fEoLabels[i];
    const double slope = fEoOfLabel[i] / 60.0;
    const double atRight = slope * x.upper;
    QPointF at;
    Qt::Alignment alignment;
    if (atRight >= y.lower && atRight <= y.upper) {
      at = {x.upper, atRight};
      alignment = Qt::AlignRight | Qt::AlignBottom;
    } else if (atRight > y.upper && y.upper / slope >= x.lower) {
      at = {y.upper / slope, y.upper};
      alignment = Qt::AlignRight | Qt::AlignTop;
    } else {
      label->setVisible(false);
      continue;
    }
    const QFontMetricsF fm(label->font());
    const QSizeF size(fm.horizontalAdvance(label->text()) + 4, fm.height());
    const QPointF end(fCampbell->xAxis->coordToPixel(at.x()), fCampbell->yAxis->coordToPixel(at.y()));
    // Near the top right corner a label above its line's end would be cut: below it then.
    if ((alignment & Qt::AlignBottom) && end.y() - size.height() < fCampbell->axisRect()->top())
      alignment = Qt::AlignRight | Qt::AlignTop;
    // A drawn order's label that finds its place taken moves in along its line by a row (a
    // column on the right edge), up to twice: the neighbouring orders' ends lie closer than
    // a label's width where they leave the top.
    bool free = false;
    for (int step = 0; step <= (drawn(i) ? 2 : 0) && !free; ++step) {
      // The point `step` rows (columns) in along the line, in pixels then coordinates.
      QPointF pixel = end;
      if (at.y() == y.upper)
        pixel.ry() += step * size.height();
      else
        pixel.rx() -= step * size.width();
      const double px = fCampbell->xAxis->pixelToCoord(pixel.x()), py = fCampbell->yAxis->pixelToCoord(pixel.y());
      const QPointF on = at.y() == y.upper ? QPointF(py / slope, py) : QPointF(px, slope * px);
      pixel = {fCampbell->xAxis->coordToPixel(on.x()), fCampbell->yAxis->coordToPixel(on.y())};
      const QRectF box(
          QPointF(pixel.x() - size.width(), alignment & Qt::AlignBottom ? pixel.y() - size.height() : pixel.y()), size);
      free = std::none_of(placed.begin(), placed.end(), [&](const QRectF& r) { return r.intersects(box); });
      if (!free) continue;
      placed.push_back(box);
      label->position->setCoords(on.x(), on.y());
      label->setPositionAlignment(alignment);
    }
    label->setVisible(free);
  }
}

QString TVibrationForm::CampbellTip(const QPointF& pixel) const {
  if (!fResult) return {};
  // The point nearest the pointer among those it touches; points drawn one over another
  // (a blade's run-up and run-down at one speed, blades of one resonance) are all named,
  // the one drawn last, on top, first. The first one touched would name a hidden point.
  double nearest = std::numeric_limits<double>::infinity();
  std::vector<std::pair<double, const CampbellMark*>> touched;  // distance, point
  for (const CampbellMark& m : fCampbellMarks) {
    const double dx = fCampbell->xAxis->coordToPixel(m.rpm) - pixel.x();
    const double dy = fCampbell->yAxis->coordToPixel(m.fn) - pixel.y();
    const double distance = std::hypot(dx, dy);
    if (distance > m.radius / 2 + 3 || m.row < 0 || !m.graph->visible()) continue;  // a hidden direction says nothing
    touched.emplace_back(distance, &m);
    nearest = std::min(nearest, distance);
  }
  QStringList texts;
  for (auto it = touched.rbegin(); it != touched.rend(); ++it) {
    if (it->first > nearest + 0.5) continue;
    const auto [b, k] = fRows[static_cast<std::size_t>(it->second->row)];
    const vib::BladeReport& blade = fResult->blades[static_cast<std::size_t>(b)];
    const vib::Resonance& r = blade.resonances[static_cast<std::size_t>(k)];
    // The speed where the point sits (the order's line crossing f_n), then the peak's, which
    // the sweep carries past the resonance in its own direction.
    QString text = QStringLiteral("Лопатка %1, EO %2 (%3)\nfₙ = %4 Гц\nζ = %5\nАмплитуда %6 мкм\n%7 об/мин (пик %8 об/мин)")
                       .arg(blade.blade)
                       .arg(r.eo > 0 ? QString::number(r.eo) : QStringLiteral("—"), DirectionText(r.direction),
                            WithSe(r.fnHz, r.fnSeHz, 2), WithSe(r.zeta, r.zetaSe, 4), Num(r.amplitudeUm, 1),
                            Num(it->second->rpm, 0), Num(r.rpm, 0));
    if (std::isfinite(r.eoRatio) && r.eoRatio >= vib::kUnclearEoRatio)
      text += QStringLiteral("\nПорядок неясен: второй по невязке почти так же хорош (%1)").arg(Num(r.eoRatio, 2));
    texts << text;
  }
  return texts.join(QStringLiteral("\n\n"));
}

void TVibrationForm::SelectResonance(int row) {
  if (!fResult || row < 0 || row >= static_cast<int>(fRows.size())) return;
  fSelectedRow = row;
  {
    const QSignalBlocker block(fBlade);
    fBlade->setValue(fRows[static_cast<std::size_t>(row)].first + 1);
  }
  if (fResTable->currentRow() != row) {
    const QSignalBlocker block(fResTable);
    fResTable->setCurrentCell(row, 0);
    fResTable->selectRow(row);
  }
  DrawDeflection();
  if (fPkpkBlades->currentIndex() == 1) DrawPkpk();
  // The Campbell diagram keeps its view: only the mark of the selection moves.
  const QCPRange x = fCampbell->xAxis->range(), y = fCampbell->yAxis->range();
  DrawCampbell();
  fCampbell->xAxis->setRange(x);
  fCampbell->yAxis->setRange(y);
  fCampbell->replot(QCustomPlot::rpQueuedReplot);
}

// --- exports -----------------------------------------------------------------------------

bool TVibrationForm::ExportStaleAgreed() {
  // A table carries no mark of its own, unlike the charts: the user says that results of
  // the recording as it was are wanted.
  return !fStale ||
         AskQuestion(this, QStringLiteral("Запись изменена после расчёта: таблица будет из прежних результатов. "
                                          "Сохранить её всё же?"));
}

void TVibrationForm::ExportPerRev() {
  if (!fResult) return;
  if (!ExportStaleAgreed()) return;
  FileDialogRequest request;
  request.Title = QStringLiteral("Таблица по оборотам");
  request.Directory = QFileInfo(QString::fromStdString(fSession.Rec().FileName)).absolutePath();
  request.Filters = {QStringLiteral("Таблица CSV (*.csv)"), QStringLiteral("NumPy (*.npy)")};
  const FileDialogAnswer answer = fDialogs().Save(this, request);
  if (answer.Cancelled()) return;
  QString name = answer.File;
  const QString suffix = QFileInfo(name).suffix().toLower();
  bool npy = suffix == QLatin1String("npy");
  if (suffix != QLatin1String("csv") && !npy) {
    npy = answer.FilterIndex == 2;
    name += npy ? QStringLiteral(".npy") : QStringLiteral(".csv");
  }
  const std::string path = QFile::encodeName(name).toStdString();
  // The table is the result's own: a new calculation meanwhile does not pull it away.
  const std::shared_ptr<const vib::VibrationResult> result = fResult;
  // A long run's table is a gigabyte and seconds of writing: the bar shows it, and the
  // window's commands wait (a second export of it was started meanwhile).
  fSettings->setEnabled(false);
  fCalc->setEnabled(false);
  for (QAction* a : fExports) a->setEnabled(false);
  const std::exception_ptr error = RunOffUiThread(
      [&](recording::ProgressSink& progress) {
        if (npy)
          vib::WritePerRevNpy(path, result->perRev, progress);
        else
          vib::WritePerRevCsv(path, result->perRev, progress);
      },
      fProgress);
  fProgress->setValue(0);
  fSettings->setEnabled(true);
  fCalc->setEnabled(true);
  for (QAction* a : fExports) a->setEnabled(fResult != nullptr);
  if (error) ReportException(this, error);
}

void TVibrationForm::ExportResonances() {
  if (!fResult) return;
  if (!ExportStaleAgreed()) return;
  FileDialogRequest request;
  request.Title = QStringLiteral("Таблица резонансов");
  request.Directory = QFileInfo(QString::fromStdString(fSession.Rec().FileName)).absolutePath();
  request.Filters = {QStringLiteral("Таблица CSV (*.csv)")};
  const FileDialogAnswer answer = fDialogs().Save(this, request);
  if (answer.Cancelled()) return;
  QString name = answer.File;
  if (QFileInfo(name).suffix().isEmpty()) name += QStringLiteral(".csv");
  SaveResonanceCsv(name);
}

void TVibrationForm::SaveResonanceCsv(const QString& fileName) const {
  if (!fResult) return;
  // Machine-readable: the JSON's field names, a decimal point, an empty cell for "none",
  // and the JSON's numbers (17 significant digits read back as the same doubles).
  QByteArray text =
      "blade,direction,rev_peak,rev_start,rev_end,rpm,pkpk_um,prominence_sigma,edge,eo,eo_method,eo_ratio,"
      "fit,fn_hz,fn_se_hz,zeta,zeta_se,delta_st_um,amplitude_um,resonance_rpm\n";
  const auto number = [](double v) {
    return std::isfinite(v) ? QByteArray::number(v, 'g', 17) : QByteArray();
  };
  for (const vib::BladeReport& blade : fResult->blades)
    for (const vib::Resonance& r : blade.resonances) {
      const char* method = vib::Name(r.eoMethod);
      text += QByteArray::number(blade.blade) + ',' + vib::Name(r.direction) + ',' + QByteArray::number(r.revPeak) +
              ',' + QByteArray::number(r.revStart) + ',' + QByteArray::number(r.revEnd) + ',' + number(r.rpm) + ',' +
              number(r.pkpkUm) + ',' + number(r.prominenceSigma) + ',' + (r.edge ? "true" : "false") + ',' +
              (r.eo > 0 ? QByteArray::number(r.eo) : QByteArray()) + ',' + (method ? method : "") + ',' +
              number(r.eoRatio) + ',' + vib::Name(r.fit) + ',' + number(r.fnHz) + ',' + number(r.fnSeHz) + ',' +
              number(r.zeta) + ',' +
              number(r.zetaSe) + ',' + number(r.deltaStUm) + ',' + number(r.amplitudeUm) + ',' +
              number(r.resonanceRpm) + '\n';
    }
  recording::WriteFileAtomically(QFile::encodeName(fileName).toStdString(),
                                 [&](const recording::ChunkSink& sink) { sink(text.constData(), static_cast<std::size_t>(text.size())); });
}

void TVibrationForm::ExportChart(QCustomPlot* chart) {
  FileDialogRequest request;
  request.Title = QStringLiteral("Сохранение графика");
  request.Directory = QFileInfo(QString::fromStdString(fSession.Rec().FileName)).absolutePath();
  request.Filters = {QStringLiteral("Рисунок PNG (*.png)"), QStringLiteral("Документ PDF (*.pdf)")};
  const FileDialogAnswer answer = fDialogs().Save(this, request);
  if (answer.Cancelled()) return;
  QString name = answer.File;
  const QString suffix = QFileInfo(name).suffix().toLower();
  if (suffix != QLatin1String("png") && suffix != QLatin1String("pdf"))
    name += answer.FilterIndex == 2 ? QStringLiteral(".pdf") : QStringLiteral(".png");
  SaveChart(chart, name);
}

void TVibrationForm::SaveChart(QCustomPlot* chart, const QString& fileName) {
  // QCustomPlot writes straight to the name it is given: it draws into a private folder
  // first, and the picture replaces the target through the temporary-file rename.
  QTemporaryDir dir;
  if (!dir.isValid()) throw recording::FileError("Не удалось создать временную папку для рисунка");
  const bool pdf = QFileInfo(fileName).suffix().compare(QLatin1String("pdf"), Qt::CaseInsensitive) == 0;
  const QString temp = dir.filePath(pdf ? QStringLiteral("chart.pdf") : QStringLiteral("chart.png"));
  // A chart never shown has no size of its own: the size of a window's chart then.
  const int w = chart->width() > 100 ? chart->width() : 1000;
  const int h = chart->height() > 100 ? chart->height() : 600;
  chart->replot();
  const bool ok = pdf ? chart->savePdf(temp, w, h) : chart->savePng(temp, w, h);
  QFile file(temp);
  if (!ok || !file.open(QIODevice::ReadOnly))
    throw recording::FileError(QStringLiteral("%1: не удалось нарисовать график").arg(fileName).toStdString());
  const QByteArray bytes = file.readAll();
  recording::WriteFileAtomically(QFile::encodeName(fileName).toStdString(), [&](const recording::ChunkSink& sink) {
    sink(bytes.constData(), static_cast<std::size_t>(bytes.size()));
  });
}

}  // namespace tiprex::ui
