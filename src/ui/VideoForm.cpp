/*
 * Plots one window of the recording's analog inputs and tacho pulses, as the core's
 * PlotAnalogWindow lays them out, in a modal dialog. The arrow buttons move the window start
 * (forward from the window last plotted, back from the start alone) and replot; showing the dialog
 * replots the current start. A session edit that touches the analog channels, the tacho or the
 * mark order drops the plotted window and empties the chart, but keeps the start. Closing, by any
 * path, leaves the graphs empty.
 */
#include "ui/VideoForm.h"

#include <qcustomplot.h>

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/Session.h"

namespace tiprex::ui {

namespace {

const QColor kField(0, 128, 255);
// The range of an axis that has never drawn anything.
const QCPRange kEmptyRange(0, 5);

// Input 40 white, 41 yellow, 42 orange, 43 red; then the tacho pulses.
const QColor kSeriesColours[analysis::kAnalogSeries - 1] = {Qt::white, Qt::yellow, QColor(255, 128, 0), Qt::red};

}  // namespace

TVideoForm::TVideoForm(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Аналоговый сигнал"));
  setModal(true);

  fButton1 = new QPushButton(QStringLiteral("--->"), this);
  fButton2 = new QPushButton(QStringLiteral("<---"), this);
  for (QPushButton* b : {fButton1, fButton2}) {
    QFont f = b->font();
    f.setBold(true);
    b->setFont(f);
  }
  fMessage = new QLabel(QString::fromUtf8(analysis::kNoAnalogRateMessage), this);
  fMessage->setAlignment(Qt::AlignCenter);
  fMessage->hide();

  fChart1 = new QCustomPlot(this);
  fChart1->setMinimumSize(600, 360);
  fChart1->setBackground(kField);
  fChart1->axisRect()->setBackground(kField);
  // Graphs are added in the order of the core's series, the coloured inputs first and the pulse
  // graph last, because PlotWindow fills graph(s) from series[s] by index.
  for (int s = 0; s < analysis::kTachoPulseSeries; ++s) fChart1->addGraph()->setPen(QPen(kSeriesColours[s]));
  QCPGraph* pulses = fChart1->addGraph();
  // Black dotted line with 1x1 rectangles, drawn at 50 % transparency.
  QColor half(Qt::black);
  half.setAlpha(128);
  pulses->setPen(QPen(half, 1, Qt::DotLine));
  pulses->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssSquare, half, half, 1));
  fChart1->legend->setVisible(false);

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(fButton2);
  buttons->addWidget(fButton1);
  buttons->addStretch();
  auto* main = new QVBoxLayout(this);
  main->addLayout(buttons);
  main->addWidget(fMessage);
  main->addWidget(fChart1, 1);
  resize(820, 480);

  connect(fButton1, &QPushButton::clicked, this, [this] { Button1Click(); });
  connect(fButton2, &QPushButton::clicked, this, [this] { Button2Click(); });
}

void TVideoForm::Follow(const Session& session) {
  fRec = &session.Rec();
  connect(&session, &Session::changed, this, &TVideoForm::OnChanged);
}

void TVideoForm::OnChanged(const analysis::EditEffect& effect) {
  bool analog = false;
  for (std::size_t code = recording::kFirstAnalogCode; code <= recording::kLastAnalogCode; ++code)
    analog = analog || effect.channels.test(code);
  // Any analog channel code in the effect's channel set counts; edits that touch none of these
  // leave the plotted window as it is.
  if (!analog && !effect.tachoChanged && !effect.orderChanged) return;
  // The plotted window describes marks that are no longer there.
  fWindow = analysis::AnalogWindow{};
  ClearSeries();
  fChart1->replot(QCustomPlot::rpQueuedReplot);
}

void TVideoForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  FormShow();
}

void TVideoForm::FormShow() { PlotWindow(); }

void TVideoForm::Button1Click() {
  // The next start is derived from the window last plotted, so after a reset or an unplotted
  // window it depends on what the core makes of an empty AnalogWindow.
  fWindowStart = analysis::NextAnalogWindowStart(fWindow);
  PlotWindow();
}

void TVideoForm::Button2Click() {
  fWindowStart = analysis::PreviousAnalogWindowStart(fWindowStart);
  PlotWindow();
}

void TVideoForm::PlotWindow() {
  ClearSeries();
  // With no recording the window stays empty, and the chart keeps the cleared graphs.
  fWindow = fRec ? analysis::PlotAnalogWindow(*fRec, fWindowStart) : analysis::AnalogWindow{};
  const bool noRate = fWindow.status == analysis::AnalogViewStatus::NoSampleRate;
  fMessage->setVisible(noRate);
  if (noRate) {
    // Nothing to show: the axes keep no ranges of the recording shown before.
    fChart1->xAxis->setRange(kEmptyRange);
    fChart1->yAxis->setRange(kEmptyRange);
  } else {
    for (int s = 0; s < analysis::kAnalogSeries; ++s) {
      const auto& points = fWindow.series[static_cast<std::size_t>(s)];
      QVector<QCPGraphData> data(static_cast<qsizetype>(points.size()));
      for (std::size_t i = 0; i < points.size(); ++i)
        data[static_cast<qsizetype>(i)] = QCPGraphData(points[i].x, points[i].y);
      // The second argument marks the points as already sorted by key, so QCustomPlot keeps the
      // core's order and does not sort them.
      fChart1->graph(s)->data()->set(data, true);
    }
    // Each step refits both axes to the new points, so a zoom made before it does not carry over.
    fChart1->rescaleAxes();
  }
  fChart1->replot(QCustomPlot::rpQueuedReplot);
}

void TVideoForm::ClearSeries() {
  for (int s = 0; s < fChart1->graphCount(); ++s) fChart1->graph(s)->data()->clear();
}

void TVideoForm::closeEvent(QCloseEvent* event) {
  ClearSeries();
  fChart1->replot(QCustomPlot::rpQueuedReplot);
  QDialog::closeEvent(event);
}

// The result code is ignored: accept, reject and Escape all end as Accepted.
void TVideoForm::done(int) {
  // However it is closed, the window answers OK and leaves an empty chart behind.
  ClearSeries();
  QDialog::done(QDialog::Accepted);
}

}  // namespace tiprex::ui
