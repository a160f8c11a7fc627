// The blade vibration window driven from the menu "Колебания": on the rig recording and on
// a simulated rotor with a resonance its tables hold exactly the core's results and its
// charts draw them without more points than pixels; an edit of the recording marks the
// results stale; "Остановить" leaves the previous results; one probe, one blade, no probe
// checked, and a recording without probe marks (refused with a message); the exports
// write what the core writes, and a failed export leaves no file; the counter clock of a
// recording whose passport names no board, and what the file warns of.
#include <QAction>
#include <QDoubleSpinBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QComboBox>
#include <QTableWidget>
#include <QScreen>
#include <QScrollBar>
#include <QHeaderView>
#include <QtTest>
#include <cmath>
#include <functional>
#include <map>
#include <set>

#include "UiFixtures.h"
#include "analysis/Simulator.h"
#include "recording/Errors.h"
#include "ui/AnalysisCommands.h"
#include "ui/ChannelTable.h"
#include "ui/Help.h"
#include "ui/MainWindow.h"
#include "ui/Messages.h"
#include "ui/PlotThinning.h"
#include "ui/Session.h"
#include "ui/Settings.h"
#include "ui/VibrationForm.h"

#pragma push_macro("slots")
#undef slots
#include "analysis/vibration/BladeVibration.h"
#pragma pop_macro("slots")

using namespace tiprex;
using namespace tiprex::uitest;
using ui::TMain;
using ui::TVibrationForm;
namespace vib = analysis::vibration;

namespace {

const QString kRig = QStringLiteral(TIPREX_TEST_DATA "/ch6_3probes.bld");

double Data(const QTableWidget* t, int row, int column) {
  const QVariant v = t->item(row, column)->data(Qt::UserRole);
  return v.isValid() ? v.toDouble() : NAN;
}

// The probe's slot reports: a member whose name Qt spells as a keyword macro.
#pragma push_macro("slots")
#undef slots
const std::vector<vib::SlotReport>& SlotsOf(const vib::ProbeReport& p) { return p.slots; }
#pragma pop_macro("slots")

// Equal as the table keeps them: both NaN (no value), or the same double.
bool Same(double shown, double core) { return (std::isnan(shown) && !std::isfinite(core)) || shown == core; }

}  // namespace

class TestVibrationForm : public QObject {
  Q_OBJECT

  std::unique_ptr<QTemporaryDir> fDir;
  QStringList fMessages;

  QString Path(const QString& name) const { return fDir->filePath(name); }

  static ScriptedDialogs& Script(TMain& w) { return static_cast<ScriptedDialogs&>(w.Dialogs()); }

  // `file` opened through "Открыть", the tacho channel named by its code.
  std::unique_ptr<TMain> Loaded(const QString& file, std::uint8_t tacho) {
    auto w = std::make_unique<TMain>(ui::ResolveAppPaths({}, fDir->path()));
    w->SetDialogs(std::make_unique<ScriptedDialogs>());
    w->SetForcedTacho(tacho);
    Script(*w).answers.push_back({file, 1});
    w->Action("_OpenBldMI")->trigger();
    if (w->Rec().MarkCount == 0) qWarning("nothing loaded");
    return w;
  }

  // A simulated recording written under `name` and loaded with its tacho channel.
  std::unique_ptr<TMain> LoadedSimulation(const analysis::SimulatorParams& p, const char* name) {
    const QString file = Path(QString::fromLatin1(name));
    analysis::WriteSimulatedRecording(file.toStdString(), p);
    return Loaded(file, p.tachoChannel);
  }

  // "Колебания лопаток…" from the menu: the window over the session's recording.
  static TVibrationForm* Open(TMain& w) {
    QAction* action = w.Action("_VibrationMI");
    if (!action->isEnabled()) return nullptr;
    action->trigger();
    TVibrationForm* form = &w.Analysis().Vibration();
    return form->isVisible() ? form : nullptr;
  }

  static void Run(TVibrationForm& form) {
    form.CalcButton()->click();
    form.WaitUntilDone();
  }

  // The legend entry of the series named `name`, or null.
  static QCPPlottableLegendItem* LegendEntry(const QCustomPlot* chart, const QString& name) {
    for (int i = 0; i < chart->legend->itemCount(); ++i)
      if (auto* e = qobject_cast<QCPPlottableLegendItem*>(chart->legend->item(i)); e && e->plottable()->name() == name)
        return e;
    return nullptr;
  }

  // A Campbell point whose order the second best fits nearly as well is drawn hollow, under
  // its own legend entry: its speed is sure, its height (f_n = rpm·EO/60) is not. Returns
  // how many there are.
  static int UnclearCampbellPoints(TVibrationForm& form) {
    int unclear = 0, hollow = 0;
    for (const vib::CampbellPoint& c : form.Result()->campbell) unclear += c.eoRatio >= vib::kUnclearEoRatio;
    const QCustomPlot* campbell = form.CampbellChart();
    for (int i = 0; i < campbell->graphCount(); ++i)
      if (campbell->graph(i)->property("member").toString().contains(QStringLiteral("unclear"))) {
        ++hollow;
        if (campbell->graph(i)->scatterStyle().shape() != QCPScatterStyle::ssCircle) return -1;
      }
    const bool entry = LegendEntry(campbell, QStringLiteral("порядок неясен")) != nullptr;
    return hollow == unclear && entry == (unclear > 0) ? unclear : -1;
  }

  // The window's result and both tables against the chain run directly on the same
  // recording with the window's options.
  static void CompareWithCore(TMain& w, TVibrationForm& form) {
    QVERIFY(form.Result());
    const vib::VibrationResult expected = vib::AnalyseBladeVibration(w.Rec(), form.Options());
    QCOMPARE(QString::fromStdString(vib::SummaryJson(*form.Result())), QString::fromStdString(vib::SummaryJson(expected)));

    const QTableWidget* res = form.ResonanceTable();
    int row = 0;
    for (const vib::BladeReport& blade : expected.blades)
      for (const vib::Resonance& r : blade.resonances) {
        QVERIFY(row < res->rowCount());
        QCOMPARE(Data(res, row, 0), double(blade.blade));
        QCOMPARE(res->item(row, 1)->text(), r.direction == vib::Direction::Up ? QStringLiteral("разгон") : QStringLiteral("выбег"));
        QCOMPARE(Data(res, row, 2), double(r.revPeak));
        QCOMPARE(res->item(row, 2)->text(), QString::number(r.revPeak));  // as "Границы участков" reads it
        QVERIFY(Same(Data(res, row, 3), std::isfinite(r.resonanceRpm) ? r.resonanceRpm : r.rpm));
        QVERIFY(Same(Data(res, row, 4), r.eo > 0 ? r.eo : NAN) || (r.eo == 0 && Data(res, row, 4) == 0));
        QVERIFY(Same(Data(res, row, 5), r.fnHz));
        QVERIFY(Same(Data(res, row, 6), r.zeta));
        QVERIFY(Same(Data(res, row, 7), r.deltaStUm));
        QVERIFY(Same(Data(res, row, 8), r.amplitudeUm));
        if (std::isfinite(r.fnHz) && std::isfinite(r.fnSeHz))
          QCOMPARE(res->item(row, 5)->text(),
                   QLocale().toString(r.fnHz, 'f', 2) + QStringLiteral(" ± ") + QLocale().toString(r.fnSeHz, 'f', 2));
        if (r.fit == vib::FitState::Unresolved) QCOMPARE(res->item(row, 5)->text(), QStringLiteral("не разрешён"));
        QCOMPARE(res->item(row, 6)->text().endsWith(QStringLiteral(" ?")), r.fit == vib::FitState::Uncertain);
        ++row;
      }
    QCOMPARE(res->rowCount(), row);

    const QTableWidget* alloc = form.AllocationTable();
    row = 0;
    for (const vib::ProbeReport& p : expected.probes)
      for (std::size_t s = 0; s < SlotsOf(p).size(); ++s, ++row) {
        const vib::SlotReport& slot = SlotsOf(p)[s];
        QVERIFY(row < alloc->rowCount());
        QCOMPARE(Data(alloc, row, 0), double(p.channel));
        QCOMPARE(Data(alloc, row, 2), double(s + 1));
        QVERIFY(Same(Data(alloc, row, 4), slot.nominalDeg));
        QCOMPARE(Data(alloc, row, 6), double(slot.present));
        QCOMPARE(Data(alloc, row, 7), double(slot.missing));
        QCOMPARE(Data(alloc, row, 8), double(slot.doubles));
        QVERIFY(Same(Data(alloc, row, 9), slot.stdDeg));
      }
    QCOMPARE(alloc->rowCount(), row);
  }

  // Every chart holds at most two points per pixel column of each series (lines) or one
  // per pixel (dots), after drawing.
  static void CheckThinned(ui::TVibrationChart* chart) {
    chart->replot();
    const int columns = chart->axisRect()->width(), pixels = columns * chart->axisRect()->height();
    for (int i = 0; i < chart->graphCount(); ++i) {
      const QCPGraph* g = chart->graph(i);
      const int limit = g->lineStyle() == QCPGraph::lsNone ? pixels : 2 * (columns + 4);
      QVERIFY2(g->dataCount() <= limit, qPrintable(QStringLiteral("%1: %2 points").arg(g->name()).arg(g->dataCount())));
    }
  }

 private slots:
  void init() {
    fDir = std::make_unique<QTemporaryDir>();
    QVERIFY(fDir->isValid());
    fMessages.clear();
    ui::SetMessageHook([this](const QString& text) { fMessages << text; });
    ui::SetQuestionHook([](const QString&) { return true; });
    QLocale::setDefault(QLocale::c());
  }
  void cleanup() {
    ui::SetMessageHook({});
    ui::SetQuestionHook({});
  }

  // The window opens no larger than the screen (the offscreen one is 800 x 600), unless
  // its layout cannot be squeezed that far: then at the smallest size it can take.
  void opensWithinTheScreen() {
    auto w = Loaded(kRig, 0);
    TVibrationForm* form = Open(*w);
    QVERIFY(form);
    const QSize screen = QGuiApplication::primaryScreen()->availableGeometry().size();
    QVERIFY(screen.width() < TVibrationForm::kPreferredWidth);  // else the case says nothing
    const QSize least = form->minimumSizeHint();
    QCOMPARE(form->width(), std::max(screen.width(), least.width()));
    QCOMPARE(form->height(), std::max(screen.height(), least.height()));
  }

  // At its full size the window gives the resonance table the width of its columns and
  // the rest to the allocation table, which has more columns than room and scrolls: no
  // blank strip beside the resonances while allocation columns are hidden.
  void tablesShareTheirWidthByWhatTheyShow() {
    auto w = Loaded(kRig, 0);
    TVibrationForm* form = Open(*w);
    QVERIFY(form);
    form->resize(TVibrationForm::kPreferredWidth, TVibrationForm::kPreferredHeight);
    QCoreApplication::processEvents();
    form->AnglesEdit()->setText(QStringLiteral("0; 10; 20"));
    form->RadiusEdit()->setValue(164);
    Run(*form);
    QVERIFY(form->Result());
    QCoreApplication::processEvents();
    const QTableWidget* res = form->ResonanceTable();
    const QTableWidget* alloc = form->AllocationTable();
    QVERIFY(res->rowCount() > 0 && alloc->rowCount() > 0);
    QCOMPARE(res->horizontalScrollBar()->maximum(), 0);
    QVERIFY(alloc->horizontalScrollBar()->maximum() > 0);  // else the case says nothing
    const int blank = res->viewport()->width() - res->horizontalHeader()->length();
    QVERIFY2(blank <= res->verticalScrollBar()->sizeHint().width(), qPrintable(QString::number(blank)));
  }

  // The rig recording (tacho 1, probes 2, 3, 4 at 0/10/20°, R = 164 mm): the window's
  // tables are the core's, a table click selects and zooms, the Campbell diagram names
  // the resonance under the pointer, a legend click hides a series.
  void rigRecordingFromMenu() {
    auto w = Loaded(kRig, 0);
    TVibrationForm* form = Open(*w);
    QVERIFY(form);
    QCOMPARE(form->windowTitle(), QStringLiteral("Колебания лопаток"));
    QStringList probes;
    for (int i = 0; i < form->ProbeList()->count(); ++i)
      if (form->ProbeList()->item(i)->checkState() == Qt::Checked) probes << form->ProbeList()->item(i)->text();
    QCOMPARE(probes, (QStringList{"канал 2 (2843 отм.)", "канал 3 (2843 отм.)", "канал 4 (2843 отм.)"}));
    QCOMPARE(form->RadiusEdit()->value(), double(ui::settings::Diametr.Default) / 2);
    form->AnglesEdit()->setText(QStringLiteral("0; 10; 20"));
    form->RadiusEdit()->setValue(164);
    const vib::VibrationOptions options = form->Options();
    QCOMPARE(options.tachoChannel, 1);
    QCOMPARE(options.probes, (std::vector<int>{2, 3, 4}));
    QCOMPARE(options.probeAnglesDeg, (std::vector<double>{0, 10, 20}));
    QVERIFY(options.aoa == vib::AoaModel::Accel);
    QVERIFY(options.resonances && options.keepPerRev);

    Run(*form);
    QVERIFY2(fMessages.isEmpty(), qPrintable(fMessages.join('\n')));
    CompareWithCore(*w, *form);
    // The crossings near EO 12 and 13, which the probes 10° apart see alike, are hollow.
    QCOMPARE(UnclearCampbellPoints(*form), 4);
    // The orders of the points drawn are labelled, their labels placed before the others'
    // (EO 9 and 19 took the places of 8 and 13 in a chart of the window's size).
    {
      ui::TVibrationChart* campbell = form->CampbellChart();
      const QSize size = campbell->size();
      campbell->resize(700, 450);
      campbell->replot();
      std::set<int> drawn, labelled;
      for (const vib::CampbellPoint& c : form->Result()->campbell) drawn.insert(c.eo);
      for (int i = 0; i < campbell->itemCount(); ++i)
        if (auto* t = qobject_cast<QCPItemText*>(campbell->item(i)); t && t->visible() && t->text().startsWith("EO "))
          labelled.insert(t->text().mid(3).toInt());
      QCOMPARE(drawn, (std::set<int>{7, 8, 12, 13}));
      for (int eo : drawn) QVERIFY2(labelled.count(eo), qPrintable(QString::number(eo)));
      campbell->resize(size);
      campbell->replot();
    }
    QVERIFY(!form->Stale());
    QVERIFY(form->StatusLabel()->text().contains(QStringLiteral("резонансов")));
    QVERIFY(w->menuBar()->isEnabled());
    for (ui::TVibrationChart* chart : {form->DeflectionChart(), form->PkpkChart(), form->CampbellChart()})
      CheckThinned(chart);
    // The deflection chart: one series per probe, thinned well below the 2 843 revolutions.
    QCOMPARE(form->DeflectionChart()->legend->itemCount(), 3);
    QVERIFY(form->DeflectionChart()->HandedPoints() < 3 * 2843);

    // A click on a fitted resonance: its blade, the chart zoomed to its window with the
    // fit drawn, its point marked in the Campbell diagram under the pointer's text.
    const vib::VibrationResult& r = *form->Result();
    int fitted = -1;
    for (int row = 0; row < form->ResonanceTable()->rowCount() && fitted < 0; ++row) {
      const auto [b, k] = form->ResonanceOfRow(row);
      if (std::isfinite(r.blades[std::size_t(b)].resonances[std::size_t(k)].fnHz)) fitted = row;
    }
    QVERIFY2(fitted >= 0, "the rig recording has a fitted resonance");
    const auto [b, k] = form->ResonanceOfRow(fitted);
    const vib::Resonance& res = r.blades[std::size_t(b)].resonances[std::size_t(k)];
    emit form->ResonanceTable()->cellClicked(fitted, 0);
    QCOMPARE(form->SelectedBlade(), b);
    const QCPRange x = form->DeflectionChart()->xAxis->range();
    QVERIFY(x.lower <= double(res.revStart) && x.upper >= double(res.revEnd));
    QVERIFY(x.size() < 2 * double(res.revEnd - res.revStart + 40));
    QCOMPARE(form->DeflectionChart()->graphCount(), 6);  // three probes, three fit curves
    ui::TVibrationChart* campbell = form->CampbellChart();
    campbell->replot();
    // The point sits where its order's line crosses f_n.
    const double rpm = 60 * res.fnHz / res.eo;
    const QPointF at(campbell->xAxis->coordToPixel(rpm), campbell->yAxis->coordToPixel(res.fnHz));
    const QString tip = form->CampbellTip(at);
    QVERIFY2(tip.contains(QStringLiteral("Лопатка %1, EO %2").arg(r.blades[std::size_t(b)].blade).arg(res.eo)),
             qPrintable(tip));
    QVERIFY(tip.contains(QStringLiteral("fₙ = ") + QLocale().toString(res.fnHz, 'f', 2)));
    // The speed named is the point's, then the peak's (the point's was the peak's alone).
    QVERIFY2(tip.contains(QStringLiteral("%1 об/мин (пик %2 об/мин)")
                              .arg(QLocale().toString(rpm, 'f', 0), QLocale().toString(res.rpm, 'f', 0))),
             qPrintable(tip));
    QVERIFY(form->CampbellTip(at + QPointF(200, 200)).isEmpty() || form->CampbellTip(at + QPointF(200, 200)) != tip);
    // Every fitted point names its own resonance under the pointer, also where it lies on
    // another (the rig's run-down points sit on their run-ups, drawn after them): the
    // first point touched named the hidden run-up's amplitude.
    int named = 0;
    for (int row = 0; row < form->ResonanceTable()->rowCount(); ++row) {
      const auto [rb, rk] = form->ResonanceOfRow(row);
      const vib::Resonance& one = r.blades[std::size_t(rb)].resonances[std::size_t(rk)];
      if (one.eo <= 0 || one.fit != vib::FitState::Ok) continue;
      const QPointF centre(campbell->xAxis->coordToPixel(60 * one.fnHz / one.eo), campbell->yAxis->coordToPixel(one.fnHz));
      const QString text = form->CampbellTip(centre);
      QVERIFY2(text.contains(QStringLiteral("Лопатка %1, EO %2 (%3)")
                                 .arg(r.blades[std::size_t(rb)].blade)
                                 .arg(one.eo)
                                 .arg(form->ResonanceTable()->item(row, 1)->text())),
               qPrintable(QString::number(row) + ": " + text));
      QVERIFY2(text.contains(QStringLiteral("Амплитуда %1 мкм").arg(form->ResonanceTable()->item(row, 8)->text())),
               qPrintable(QString::number(row) + ": " + text));
      ++named;
    }
    QVERIFY(named >= 4);

    // Against rpm the deflections are dots, still no more than the pixels.
    form->XAxisBox()->setCurrentIndex(1);
    CheckThinned(form->DeflectionChart());
    QCOMPARE(form->DeflectionChart()->graph(0)->lineStyle(), QCPGraph::lsNone);

    // The legend entry "выбег" of the peak-to-peak chart hides every run-down series.
    ui::TVibrationChart* pkpk = form->PkpkChart();
    QCPAbstractLegendItem* downEntry = LegendEntry(pkpk, QStringLiteral("выбег"));
    QVERIFY(downEntry);
    emit pkpk->legendClick(pkpk->legend, downEntry, nullptr);
    int hidden = 0;
    for (int i = 0; i < pkpk->graphCount(); ++i)
      if (pkpk->graph(i)->property("member").toString().endsWith(QLatin1String("down"))) {
        QVERIFY(!pkpk->graph(i)->visible());
        ++hidden;
      }
    QCOMPARE(hidden, 1);  // one blade

    // In the Campbell diagram likewise, and the run-downs stay hidden when a table row is
    // selected (the diagram is drawn again: they came back).
    const auto downMarks = [campbell](bool shown) {
      int n = 0;
      for (int i = 0; i < campbell->graphCount(); ++i)
        if (campbell->graph(i)->property("member").toString().startsWith(QLatin1String("down")))
          n += campbell->graph(i)->visible() == shown;
      return n;
    };
    QCPAbstractLegendItem* campbellDown = LegendEntry(campbell, QStringLiteral("выбег"));
    QVERIFY(campbellDown);
    emit campbell->legendClick(campbell->legend, campbellDown, nullptr);
    QVERIFY(downMarks(false) > 0);
    QCOMPARE(downMarks(true), 0);
    emit form->ResonanceTable()->cellClicked(0, 0);
    QVERIFY(downMarks(false) > 0);
    QCOMPARE(downMarks(true), 0);
    campbellDown = LegendEntry(campbell, QStringLiteral("выбег"));  // the diagram was drawn again
    emit campbell->legendClick(campbell->legend, campbellDown, nullptr);  // shown again
    QCOMPARE(downMarks(false), 0);
    SavePictureIfAsked(*form, QStringLiteral("vibration.png"));
  }

  // A simulated rotor crossing an engine-order resonance: 6 blades, 4 probes at known
  // angles; the window's tables are the core's and the Campbell diagram shows its points.
  void simulatedResonanceFromMenu() {
    analysis::SimulatorParams p;
    p.seed = 5;
    p.blades = 6;
    p.sensors = 4;
    p.revolutions = 3000;
    p.rpmStart = 3000;
    p.rpmEnd = 6000;
    p.engineOrder = 8;
    p.tipRadiusMm = 400;
    auto w = LoadedSimulation(p, "sim.bld");
    TVibrationForm* form = Open(*w);
    QVERIFY(form);
    // Probe angles from the first probe, in the direction of rotation.
    QStringList angles;
    const std::vector<double> sensors = analysis::SensorAnglesOf(p);
    for (double a : sensors) angles << QString::number(std::fmod(a - sensors.front() + 360.0, 360.0));
    form->AnglesEdit()->setText(angles.join(QStringLiteral("; ")));
    form->BladesEdit()->setValue(6);
    form->RadiusEdit()->setValue(p.tipRadiusMm);
    Run(*form);
    QVERIFY2(fMessages.isEmpty(), qPrintable(fMessages.join('\n')));
    CompareWithCore(*w, *form);
    QCOMPARE(form->Result()->blades.size(), std::size_t{6});
    QCOMPARE(form->BladeBox()->maximum(), 6);
    QVERIFY(form->ResonanceTable()->rowCount() > 0);
    QVERIFY(!form->Result()->campbell.empty());
    // Probes near 0/90/180/270° see EO 8, 10, 14 and 20 alike (the circumferential residuals
    // tie): the SDOF fit ranks those, and every blade's crossing is fitted at EO 8. Only the
    // fitted resonances reach the Campbell diagram.
    std::size_t fitted = 0;
    for (const vib::BladeReport& blade : form->Result()->blades) {
      int crossings = 0;
      for (const vib::Resonance& r : blade.resonances) {
        fitted += r.fit == vib::FitState::Ok;
        if (r.fit != vib::FitState::Ok) continue;
        QVERIFY(r.amplitudeUm < 1e4);
        crossings += r.eo == p.engineOrder && r.eoMethod == vib::EoMethod::Sdof;
      }
      QCOMPARE(crossings, 1);
    }
    QCOMPARE(form->Result()->campbell.size(), fitted);
    QCOMPARE(UnclearCampbellPoints(*form), 0);
    // All six blades in the peak-to-peak legend, plus the two direction entries.
    QCOMPARE(form->PkpkChart()->legend->itemCount(), 8);
    for (ui::TVibrationChart* chart : {form->DeflectionChart(), form->PkpkChart(), form->CampbellChart()})
      CheckThinned(chart);
  }

  // An edit of the recording after a calculation: the results stay drawn but are marked
  // stale, and "Пересчитать" brings them up to date again. A refused edit (nothing
  // changed) leaves them current.
  void editMarksResultsStale() {
    auto w = Loaded(kRig, 0);
    TVibrationForm* form = Open(*w);
    QVERIFY(form);
    Run(*form);
    QVERIFY(form->Result());
    QVERIFY(!form->Stale());
    // One blade: the stack plot has no second-best shift, so its binding names no ratio.
    // (One slot per probe: table row = probe.)
    QCOMPARE(form->AllocationTable()->rowCount(), 3);
    for (int row = 1; row < 3; ++row) {
      const vib::ProbeReport& p = form->Result()->probes[std::size_t(row)];
      QVERIFY(p.alignment == vib::Alignment::StackPlot && std::isnan(p.secondBestRatio));
      QCOMPARE(form->AllocationTable()->item(row, 1)->text(),
               QStringLiteral("по шагам, %1°").arg(QLocale().toString(p.measuredAngleDeg, 'f', 2)));
    }

    // The Gaussian column without a Gaussian filter (σ "нет"): all gaps, and a note says why.
    const auto notes = [&] {
      QStringList found;
      for (int i = 0; i < form->DeflectionChart()->itemCount(); ++i)
        if (auto* t = qobject_cast<QCPItemText*>(form->DeflectionChart()->item(i))) found << t->text();
      return found;
    };
    QVERIFY(notes().isEmpty());
    form->DataBox()->setCurrentIndex(3);
    QCOMPARE(form->DeflectionChart()->HandedPoints(), std::size_t{0});
    QCOMPARE(notes(), QStringList{QStringLiteral("Фильтр Гаусса не задан: задайте «Гаусс σ, оборотов» и пересчитайте")});
    form->DataBox()->setCurrentIndex(2);
    QVERIFY(notes().isEmpty());

    w->State().EndChange({});  // a command that changed nothing
    QVERIFY(!form->Stale());

    // "Каналы" → "Очистить" on channel 4: its marks go, and so does its row in the list.
    w->StringGrid()->SelectRow(4);
    w->Action("Clear")->trigger();
    QCOMPARE(w->Rec().ChannelCounts[3], 0u);
    QVERIFY(form->Stale());
    QVERIFY(form->StatusLabel()->text().startsWith(QStringLiteral("Запись изменена после расчёта — пересчитать")));
    QCOMPARE(form->CalcButton()->text(), QStringLiteral("Пересчитать"));
    bool tagged = false;
    for (int i = 0; i < form->CampbellChart()->itemCount(); ++i)
      if (auto* t = qobject_cast<QCPItemText*>(form->CampbellChart()->item(i)); t && t->text().contains("пересчитать"))
        tagged = true;
    QVERIFY(tagged);
    // No EO label of the Campbell diagram lies under that mark (it sits where they gather).
    {
      ui::TVibrationChart* campbell = form->CampbellChart();
      campbell->replot();
      QRectF tag;
      std::vector<QRectF> labels;
      for (int i = 0; i < campbell->itemCount(); ++i)
        if (auto* t = qobject_cast<QCPItemText*>(campbell->item(i)); t && t->visible()) {
          const QRectF box(t->topLeft->pixelPosition(), t->bottomRight->pixelPosition());
          if (t->text().contains("пересчитать"))
            tag = box;
          else
            labels.push_back(box);
        }
      QVERIFY(!tag.isEmpty() && labels.size() >= 3);
      for (const QRectF& label : labels) QVERIFY(!label.intersects(tag));
    }
    QCOMPARE(form->ProbeList()->count(), 2);

    Run(*form);
    QVERIFY(!form->Stale());
    QCOMPARE(form->CalcButton()->text(), QStringLiteral("Рассчитать"));
    QCOMPARE(form->Result()->probes.size(), std::size_t{2});
    CompareWithCore(*w, *form);

    // Another recording opened: the results were of one no longer in the program (the
    // window names no file), so they go instead of standing beside it marked stale. The
    // same file opened again is another load as well.
    for (const QString& file : {kRig, kRig}) {
      Run(*form);
      QVERIFY(form->Result());
      Script(*w).answers.push_back({file, 1});
      w->Action("_OpenBldMI")->trigger();
      QVERIFY(!form->Result());
      QVERIFY(!form->Stale());
      QVERIFY2(form->StatusLabel()->text().startsWith(QStringLiteral("Открыта другая запись: результаты прежней убраны")),
               qPrintable(form->StatusLabel()->text()));
      QCOMPARE(form->CalcButton()->text(), QStringLiteral("Рассчитать"));
      QCOMPARE(form->ResonanceTable()->rowCount(), 0);
      QCOMPARE(form->AllocationTable()->rowCount(), 0);
      QVERIFY(!form->ExportAction(0)->isEnabled());
      QCOMPARE(form->CampbellChart()->graphCount(), 0);
    }
    Run(*form);
    CompareWithCore(*w, *form);
    QVERIFY(fMessages.isEmpty());
  }

  // "Остановить" during the calculation: the previous results stay, the recording is free
  // again; a first calculation stopped leaves none. The menu is disabled while it runs.
  void stopKeepsPreviousResults() {
    auto w = Loaded(kRig, 0);
    TVibrationForm* form = Open(*w);
    QVERIFY(form);
    form->CalcButton()->click();
    QVERIFY(form->Calculating());
    QVERIFY(w->State().Busy());
    QVERIFY(!w->menuBar()->isEnabled());
    QVERIFY(form->StopButton()->isEnabled());
    QVERIFY(!form->CalcButton()->isEnabled());
    form->StopButton()->click();
    form->WaitUntilDone();
    QVERIFY(!form->Result());
    QVERIFY(form->StatusLabel()->text().startsWith(QStringLiteral("Расчёт остановлен")));

    Run(*form);
    const vib::VibrationResult* before = form->Result();
    QVERIFY(before);
    const std::string summary = vib::SummaryJson(*before);
    const int rows = form->ResonanceTable()->rowCount();

    form->RadiusEdit()->setValue(164);  // a different calculation, stopped
    form->CalcButton()->click();
    form->StopButton()->click();
    form->WaitUntilDone();
    QCOMPARE(form->Result(), before);
    QCOMPARE(vib::SummaryJson(*form->Result()), summary);
    QCOMPARE(form->ResonanceTable()->rowCount(), rows);
    QVERIFY(form->StatusLabel()->text().startsWith(QStringLiteral("Расчёт остановлен: показаны прежние результаты")));
    QVERIFY(!w->State().Busy());
    QVERIFY(w->menuBar()->isEnabled());
    QVERIFY(form->CalcButton()->isEnabled());
    QVERIFY(fMessages.isEmpty());
  }

  // Many blades: no entry per blade in the peak-to-peak legend (24 blades' entries left the
  // plot 93 px high), the two direction entries only; one blade shown has its directions.
  void manyBladesKeepThePeakToPeakPlot() {
    analysis::SimulatorParams p;
    p.blades = 24;
    p.sensors = 3;
    p.revolutions = 1500;
    auto w = LoadedSimulation(p, "many.bld");
    TVibrationForm* form = Open(*w);
    QVERIFY(form);
    form->BladesEdit()->setValue(24);
    form->RadiusEdit()->setValue(p.tipRadiusMm);
    Run(*form);
    QVERIFY2(fMessages.isEmpty(), qPrintable(fMessages.join('\n')));
    QCOMPARE(form->Result()->blades.size(), std::size_t{24});
    QCOMPARE(form->PkpkChart()->legend->itemCount(), 2);
    form->resize(TVibrationForm::kPreferredWidth, TVibrationForm::kPreferredHeight);
    form->PkpkChart()->replot();
    QVERIFY(form->PkpkChart()->axisRect()->height() > 150);
  }

  // The main window deleted while the window computes (the event loop ended mid-run): the
  // session the worker reads is a child made before the vibration window, so it went
  // first and the worker read a freed recording.
  void mainWindowDeletedMidCalculation() {
    analysis::SimulatorParams p;
    p.revolutions = 40000;  // about 2 million marks: the worker is still reading
    auto w = LoadedSimulation(p, "long.bld");
    TVibrationForm* form = Open(*w);
    QVERIFY(form);
    form->CalcButton()->click();
    QVERIFY(form->Calculating());
    w.reset();
    QVERIFY(fMessages.isEmpty());
  }

  // One probe: one deflection series, the peak-to-peak is the absolute deflection, no
  // engine order. One blade is the rig's own case. No probe checked: refused with a
  // message, nothing computed. Bad list fields: refused naming the field.
  void oneProbeOneBladeAndEmpty() {
    auto w = Loaded(kRig, 0);
    TVibrationForm* form = Open(*w);
    QVERIFY(form);
    for (int i = 1; i < form->ProbeList()->count(); ++i) form->ProbeList()->item(i)->setCheckState(Qt::Unchecked);
    form->RadiusEdit()->setValue(164);
    Run(*form);
    QVERIFY2(fMessages.isEmpty(), qPrintable(fMessages.join('\n')));
    CompareWithCore(*w, *form);
    QCOMPARE(form->Result()->probes.size(), std::size_t{1});
    QCOMPARE(form->Result()->blades.size(), std::size_t{1});
    QCOMPARE(form->BladeBox()->maximum(), 1);
    QCOMPARE(form->DeflectionChart()->legend->itemCount(), 1);
    QCOMPARE(form->PkpkChart()->yAxis->label(), QStringLiteral("|Отклонение|, мкм"));
    // The Campbell diagram has no point without an order, and says so.
    const auto notes = [](QCustomPlot* chart) {
      QStringList texts;
      for (int i = 0; i < chart->itemCount(); ++i)
        if (auto* t = qobject_cast<QCPItemText*>(chart->item(i)); t && !t->text().startsWith(QLatin1String("EO ")))
          texts << t->text();
      return texts;
    };
    for (const vib::CampbellPoint& c : form->Result()->campbell) QVERIFY(std::isnan(c.fnHz));
    QCOMPARE(notes(form->CampbellChart()).size(), 1);
    QVERIFY(notes(form->CampbellChart()).front().startsWith(QStringLiteral("Один датчик: порядок возбуждения не определить")));
    int fitted = -1;
    for (int row = 0; row < form->ResonanceTable()->rowCount(); ++row) {
      const auto [b, k] = form->ResonanceOfRow(row);
      const vib::Resonance& r = form->Result()->blades[std::size_t(b)].resonances[std::size_t(k)];
      if (!r.edge) QVERIFY(form->ResonanceTable()->item(row, 4)->text().contains(QStringLiteral("один датчик")));
      if (fitted < 0 && std::isfinite(r.zeta)) fitted = row;
    }
    // One probe's resonance is fitted in the order domain (no f_n): its model is drawn over
    // its window all the same, the values the core's model gives at the window's speeds.
    QVERIFY2(fitted >= 0, "the rig recording has a fitted resonance on one probe");
    form->SelectResonance(fitted);
    {
      const auto [b, k] = form->ResonanceOfRow(fitted);
      const vib::Resonance& r = form->Result()->blades[std::size_t(b)].resonances[std::size_t(k)];
      QVERIFY(std::isnan(r.fnHz) && std::isfinite(r.resonanceRpm));
      QCOMPARE(form->DeflectionChart()->graphCount(), 2);  // the probe and its fit
      const QCPGraph* fit = form->DeflectionChart()->graph(1);
      form->DeflectionChart()->replot();
      QCOMPARE(fit->dataCount(), int(r.revEnd - r.revStart + 1));
      const vib::PerRevTable& t = form->Result()->perRev;
      for (std::int64_t i = r.revStart; i <= r.revEnd; i += 7) {
        const double omega = t.rpm[std::size_t(i)] * M_PI / 30.0;
        const auto at = fit->data()->findBegin(double(i), false);
        QCOMPARE(at->key, double(i));
        QCOMPARE(float(at->value), float(vib::EvaluateSdof(r, 0, omega)));  // no detrend: the whole model
      }
    }

    const vib::VibrationResult* before = form->Result();
    struct Case {
      const char* name;
      std::function<void()> set;
      QString message;
    };
    const Case cases[] = {
        {"no probe", [&] { form->ProbeList()->item(0)->setCheckState(Qt::Unchecked); },
         QStringLiteral("Отметьте хотя бы один канал датчика")},
        {"angle not a number",
         [&] {
           form->ProbeList()->item(0)->setCheckState(Qt::Checked);
           form->AnglesEdit()->setText(QStringLiteral("0; десять"));
         },
         QStringLiteral("Углы датчиков: «десять» — не число")},
        // Commas between numbers are decimal commas here: the message shows the text as typed.
        {"angles as a comma list", [&] { form->AnglesEdit()->setText(QStringLiteral("0,10,20")); },
         QStringLiteral("Углы датчиков: «0,10,20» — не число")},
        {"breakpoint not whole",
         [&] {
           form->AnglesEdit()->clear();
           form->DetrendBox()->setCurrentIndex(2);
           form->BreakpointsEdit()->setText(QStringLiteral("100, 2.5"));
         },
         QStringLiteral("Границы участков: «2.5» — не целое число")},
        {"breakpoint beyond 64 bits", [&] { form->BreakpointsEdit()->setText(QStringLiteral("100; 1e30")); },
         QStringLiteral("Границы участков: «1e30» — вне диапазона целых чисел ±9223372036854775807")},
    };
    for (const Case& c : cases) {
      fMessages.clear();
      c.set();
      form->CalcButton()->click();
      QVERIFY2(!form->Calculating(), c.name);
      QCOMPARE(fMessages, QStringList{c.message});
      QCOMPARE(form->Result(), before);
    }

    // Refused by the chain itself once running (more blades than the marks allow): the
    // chain's message, the previous results kept, the status says the calculation failed.
    form->AnglesEdit()->clear();
    form->DetrendBox()->setCurrentIndex(0);
    form->BladesEdit()->setValue(5);
    fMessages.clear();
    Run(*form);
    QCOMPARE(fMessages, QStringList{QStringLiteral("лопаток 5 больше, чем позволяют отметки канала 2: 1 на оборот")});
    QCOMPARE(form->Result(), before);
    QVERIFY2(form->StatusLabel()->text().startsWith(QStringLiteral("Расчёт не выполнен. Оборотов: ")),
             qPrintable(form->StatusLabel()->text()));
    QVERIFY(!w->State().Busy());
  }

  // Every value the panel's fields can hold at their limits is one the chain takes: a
  // field must not offer what the calculation then refuses (the Butterworth order once
  // offered "нет", order 0, which the chain refuses).
  void fieldLimitsAreOptionsTheChainTakes() {
    auto w = Loaded(kRig, 0);
    TVibrationForm* form = Open(*w);
    QVERIFY(form);
    // F1 on any of its fields opens the window's own help page.
    QCOMPARE(ui::FindHelpContext(form->MedianRevsEdit()), ui::help::Vibration);
    form->DetrendBox()->setCurrentIndex(1);
    const std::vector<std::pair<const char*, QAbstractSpinBox*>> fields = {
        {"blades", form->BladesEdit()},          {"radius", form->RadiusEdit()},
        {"poly order", form->PolyOrderEdit()},   {"butter order", form->ButterOrderEdit()},
        {"butter wn", form->ButterWnEdit()},     {"gauss", form->GaussEdit()},
        {"eo min", form->EoMinEdit()},           {"eo max", form->EoMaxEdit()},
        {"median revs", form->MedianRevsEdit()}};
    for (const auto& [name, field] : fields)
      for (const bool top : {false, true}) {
        if (auto* i = qobject_cast<QSpinBox*>(field))
          i->setValue(top ? i->maximum() : i->minimum());
        else if (auto* d = qobject_cast<QDoubleSpinBox*>(field))
          d->setValue(top ? d->maximum() : d->minimum());
        // The EO range's other end follows, so that the range stays ordered.
        if (field == form->EoMinEdit()) form->EoMaxEdit()->setValue(form->EoMaxEdit()->maximum());
        if (field == form->EoMaxEdit()) form->EoMinEdit()->setValue(form->EoMinEdit()->minimum());
        try {
          vib::CheckVibrationOptions(form->Options());
        } catch (const std::exception& e) {
          QFAIL(qPrintable(QStringLiteral("%1 at its %2: %3").arg(name, top ? "maximum" : "minimum", QString::fromUtf8(e.what()))));
        }
      }
    // The cut-off's top follows the order: near the Nyquist frequency a high order's
    // coefficients cannot carry the filter, and the field does not offer it.
    for (const auto& [order, top] : {std::pair{2, 0.99}, std::pair{7, 0.99}, std::pair{8, 0.98}, std::pair{10, 0.96}}) {
      form->ButterOrderEdit()->setValue(order);
      QCOMPARE(form->ButterWnEdit()->maximum(), top);
    }
    // A gate file numbers the blades: the count field is off while one is named (the chain
    // refuses a count beside gates), and back with its value once the name is cleared.
    form->BladesEdit()->setValue(5);
    form->GatesEdit()->setText(QStringLiteral("rotor.gts"));
    QVERIFY(!form->BladesEdit()->isEnabled());
    QVERIFY(!form->Options().blades.has_value());
    form->GatesEdit()->clear();
    QVERIFY(form->BladesEdit()->isEnabled());
    QCOMPARE(form->Options().blades.value_or(0), 5);
    // The lowest Butterworth order is a real filter: the chain runs with it.
    form->ButterOrderEdit()->setValue(form->ButterOrderEdit()->minimum());
    QCOMPARE(form->ButterOrderEdit()->text(), QStringLiteral("1"));
    // The running median's width is odd: an even width typed becomes the next odd one.
    auto* median = form->MedianRevsEdit()->findChild<QLineEdit*>();
    QVERIFY(median);
    median->selectAll();
    QTest::keyClicks(median, QStringLiteral("1200"));
    QTest::keyClick(median, Qt::Key_Return);
    QCOMPARE(form->MedianRevsEdit()->value(), 1201);
    QCOMPARE(form->Options().medianRevs, 1201);
  }

  // The counter clock. A 40 MHz board's recording (its passport's trailer damaged): the
  // field shows the board's rate and is off whatever "Настройки" say, and the passport's
  // warning is under the results. Then a recording without a passport, simulated at 80 MHz
  // with a partial mark at its end, opened into the same window (the load keeps the first
  // one's board code): the field is on and follows the "80MHz" box until the user
  // chooses; at 80 the window's results are the core's at 80 MHz, the true speeds, and the
  // stray tail is said. The status line names the rate its results were read at.
  void counterClockAndFileWarnings() {
    analysis::SimulatorParams p;
    p.seed = 3;
    p.blades = 5;
    p.sensors = 3;
    p.revolutions = 600;
    p.clock80MHz = false;
    const QString board40 = Path("board40.bld");
    const analysis::SimulationSummary summary = analysis::WriteSimulatedRecording(board40.toStdString(), p);
    QByteArray bytes = ReadFile(board40);
    bytes[qsizetype(summary.passportLength) - 1] = 'X';  // "DATX" before the first mark
    WriteFile(board40, bytes);
    p.passport = false;
    p.clock80MHz = true;
    const QString headerless = Path("headerless80.bld");
    analysis::WriteSimulatedRecording(headerless.toStdString(), p);
    WriteFile(headerless, ReadFile(headerless) + QByteArray("abc"));

    const auto setPld80 = [](TMain& w, bool on) {
      ui::Parameters params = w.Params();
      params.PLD80MHz = on;
      w.State().SetParams(params);
    };
    const auto statusLines = [](TVibrationForm& form) { return form.StatusLabel()->text().split('\n'); };

    auto w = Loaded(board40, p.tachoChannel);
    TVibrationForm* form = Open(*w);
    QVERIFY(form);
    QCOMPARE(form->ClockBox()->currentText(), QStringLiteral("40"));
    QVERIFY(!form->ClockBox()->isEnabled());
    setPld80(*w, true);
    QCOMPARE(form->ClockBox()->currentText(), QStringLiteral("40"));
    QVERIFY(!form->ClockBox()->isEnabled());
    Run(*form);
    QVERIFY2(fMessages.isEmpty(), qPrintable(fMessages.join('\n')));
    CompareWithCore(*w, *form);
    QCOMPARE(form->Result()->tickHz, 40e6);
    QCOMPARE(statusLines(*form).size(), 2);
    QVERIFY2(statusLines(*form)[0].contains(QStringLiteral("(счётчик 40 МГц)")), qPrintable(statusLines(*form)[0]));
    QCOMPARE(statusLines(*form).last(),
             QStringLiteral("Предупреждение: паспорт: перед первой отметкой нет окончания «DATA»; отметки читаются с "
                            "байта %1, как указывает поле «длина паспорта»")
                 .arg(summary.passportLength));

    Script(*w).answers.push_back({headerless, 1});
    w->Action("_OpenBldMI")->trigger();
    QCOMPARE(w->Rec().PassportLength, 0u);
    QCOMPARE(w->Rec().BoardCode, std::uint16_t{1200});  // kept from the first recording
    QVERIFY(!form->Result());  // another recording: the first one's results went
    QVERIFY(form->ClockBox()->isEnabled());
    QCOMPARE(form->ClockBox()->currentText(), QStringLiteral("80"));  // "80MHz" was set above
    setPld80(*w, false);
    QCOMPARE(form->ClockBox()->currentText(), QStringLiteral("40"));
    setPld80(*w, true);
    QCOMPARE(form->ClockBox()->currentText(), QStringLiteral("80"));
    QCOMPARE(form->Options().clockMHz, std::optional<int>(80));
    Run(*form);
    QVERIFY2(fMessages.isEmpty(), qPrintable(fMessages.join('\n')));
    CompareWithCore(*w, *form);
    vib::VibrationOptions at80 = form->Options();
    at80.clockMHz = 80;
    const vib::VibrationResult core = vib::AnalyseBladeVibration(w->Rec(), at80);
    QCOMPARE(form->Result()->tickHz, 80e6);
    QCOMPARE(form->Result()->rpmMax, core.rpmMax);
    QVERIFY2(std::abs(form->Result()->rpmMax - p.rpmEnd) < 0.01 * p.rpmEnd, qPrintable(QString::number(form->Result()->rpmMax)));
    QCOMPARE(form->Result()->campbell.size(), core.campbell.size());
    for (std::size_t i = 0; i < core.campbell.size(); ++i) QCOMPARE(form->Result()->campbell[i].fnHz, core.campbell[i].fnHz);
    // The main window's speed plot reads this recording at the kept board's 40 MHz: said.
    QCOMPARE(w->Rec().TickFrequency, 40'000'000);
    QCOMPARE(statusLines(*form).size(), 3);
    QVERIFY(statusLines(*form)[0].contains(QStringLiteral("(счётчик 80 МГц)")));
    QCOMPARE(statusLines(*form)[1], QStringLiteral("Предупреждение: неполная отметка в конце файла пропущена: 3 лишних байта"));
    QCOMPARE(statusLines(*form)[2],
             QStringLiteral("Предупреждение: график оборотов основного окна построен по счётчику 40 МГц"));

    // The user's choice holds against "Настройки"; the status still names the rate the
    // results shown were read at.
    form->ClockBox()->setCurrentIndex(0);
    emit form->ClockBox()->activated(0);
    setPld80(*w, false);
    setPld80(*w, true);
    QCOMPARE(form->ClockBox()->currentText(), QStringLiteral("40"));
    QCOMPARE(form->Options().clockMHz, std::optional<int>(40));
    QVERIFY(statusLines(*form)[0].contains(QStringLiteral("(счётчик 80 МГц)")));
    Run(*form);
    QCOMPARE(form->Result()->tickHz, 40e6);
    QVERIFY(std::abs(form->Result()->rpmMax - p.rpmEnd / 2) < 0.01 * p.rpmEnd);
    QCOMPARE(statusLines(*form).size(), 2);  // the same rate as the main window: nothing to say
  }

  // A recording whose only timed channel is the tacho: the menu item is disabled, and
  // the command, reached anyway, refuses with a message and opens nothing. Without a
  // recording the same.
  void refusedWithoutProbeMarks() {
    auto empty = std::make_unique<TMain>(ui::ResolveAppPaths({}, fDir->path()));
    QVERIFY(!empty->Action("_VibrationMI")->isEnabled());
    empty->Analysis()._VibrationMIExecute();
    QCOMPARE(fMessages, QStringList{"Запись не загружена"});

    fMessages.clear();
    const QString file = Path("tacho-only.bld");
    WriteFile(file, PassportBytes() + MarkBytes(Revolutions(50, 0, 2'000'000, {})));
    auto w = Loaded(file, 0);
    QCOMPARE(w->Rec().TachoCount(), 50u);
    QVERIFY(!w->Action("_VibrationMI")->isEnabled());
    w->Analysis()._VibrationMIExecute();
    QCOMPARE(fMessages, QStringList{QStringLiteral(
                            "В записи нет отметок датчиков лопаток: кроме тахоканала, ни в одном канале нет отметок")});
    QVERIFY(!w->Analysis().Vibration().isVisible());

    // Marks in channels 33 and 34 only (what gates and edits set aside) are no sensors'.
    fMessages.clear();
    const QString aside = Path("aside.bld");
    WriteFile(aside, PassportBytes() + MarkBytes(Revolutions(50, 0, 2'000'000, {{32, 3}, {33, 1}})));
    auto v = Loaded(aside, 0);
    QCOMPARE(v->Rec().ChannelCounts[32], 147u);
    QVERIFY(!v->Action("_VibrationMI")->isEnabled());
    v->Analysis()._VibrationMIExecute();
    QCOMPARE(fMessages, QStringList{QStringLiteral(
                            "В записи нет отметок датчиков лопаток: кроме тахоканала, ни в одном канале нет отметок")});
  }

  // The probe list holds the sensor channels 1..32 with marks (33 and 34 are no probes;
  // checked, they had every calculation refused). Another recording opened brings its
  // new channels checked, and an unchecked channel that stays in the list stays unchecked.
  void probeListFollowsTheRecording() {
    const QString one = Path("one-probe.bld");
    WriteFile(one, PassportBytes() + MarkBytes(Revolutions(60, 0, 2'000'000, {{1, 4}})));
    const QString more = Path("more-probes.bld");
    WriteFile(more, PassportBytes() + MarkBytes(Revolutions(60, 0, 2'000'000, {{1, 4}, {2, 4}, {3, 4}, {32, 2}, {33, 1}})));
    const auto list = [](TVibrationForm& form) {
      QStringList items;
      for (int i = 0; i < form.ProbeList()->count(); ++i)
        items << form.ProbeList()->item(i)->text().section(QLatin1Char(' '), 0, 1) +
                     (form.ProbeList()->item(i)->checkState() == Qt::Checked ? QStringLiteral(" [x]") : QStringLiteral(" [ ]"));
      return items;
    };
    auto w = Loaded(one, 0);
    TVibrationForm* form = Open(*w);
    QVERIFY(form);
    QCOMPARE(list(*form), (QStringList{"канал 2 [x]"}));
    Script(*w).answers.push_back({more, 1});
    w->Action("_OpenBldMI")->trigger();
    QCOMPARE(w->Rec().ChannelCounts[32], 118u);
    QCOMPARE(list(*form), (QStringList{"канал 2 [x]", "канал 3 [x]", "канал 4 [x]"}));
    QCOMPARE(form->Options().probes, (std::vector<int>{2, 3, 4}));
    form->ProbeList()->item(1)->setCheckState(Qt::Unchecked);
    Script(*w).answers.push_back({more, 1});
    w->Action("_OpenBldMI")->trigger();
    QCOMPARE(list(*form), (QStringList{"канал 2 [x]", "канал 3 [ ]", "канал 4 [x]"}));
    // The order a calculation was set up in (the command line's, or dragged) stays over a
    // refresh, with the probe angles typed for it: channel order paired them with other
    // probes.
    vib::VibrationOptions o = form->Options();
    o.probes = {4, 2};
    o.probeAnglesDeg = {0, 250};
    form->SetOptions(o);
    for (const auto& refresh : std::vector<std::function<void()>>{
             [&] { QVERIFY(Open(*w)); },
             [&] {
               Script(*w).answers.push_back({more, 1});
               w->Action("_OpenBldMI")->trigger();
             }}) {
      refresh();
      QCOMPARE(list(*form), (QStringList{"канал 4 [x]", "канал 2 [x]", "канал 3 [ ]"}));
      QCOMPARE(form->Options().probes, (std::vector<int>{4, 2}));
      QCOMPARE(form->Options().probeAnglesDeg, (std::vector<double>{0, 250}));
    }
    // A channel new to the list comes after the ones listed.
    Script(*w).answers.push_back({one, 1});
    w->Action("_OpenBldMI")->trigger();
    QCOMPARE(list(*form), (QStringList{"канал 2 [x]"}));
    Script(*w).answers.push_back({more, 1});
    w->Action("_OpenBldMI")->trigger();
    QCOMPARE(list(*form), (QStringList{"канал 2 [x]", "канал 3 [x]", "канал 4 [x]"}));
    QCOMPARE(form->ProbeList()->dragDropMode(), QAbstractItemView::InternalMove);
    QVERIFY(fMessages.isEmpty());
  }

  // The exports: the per-revolution table byte for byte as the core writes it (CSV and
  // NPY by the chosen filter), the resonance table with one line per resonance, charts
  // as PNG and PDF; a folder that does not exist: a message and no file.
  void exportsWriteWhatTheCoreWrites() {
    auto w = Loaded(kRig, 0);
    TVibrationForm* form = Open(*w);
    QVERIFY(form);
    QVERIFY(!form->ExportAction(0)->isEnabled());
    form->RadiusEdit()->setValue(164);
    Run(*form);
    QVERIFY(form->ExportAction(0)->isEnabled());
    ScriptedDialogs& dialogs = Script(*w);

    // While the table is written the bar moves and the window's commands wait (a second
    // export was started meanwhile); afterwards they are back and the bar at rest.
    int moved = 0, whileOpen = 0;
    const QMetaObject::Connection watch =
        connect(form->ProgressBar(), &QProgressBar::valueChanged, form, [&](int value) {
          moved = std::max(moved, value);
          whileOpen += form->ExportAction(0)->isEnabled() || form->CalcButton()->isEnabled();
        });
    dialogs.answers.push_back({Path("perrev"), 1});
    form->ExportAction(0)->trigger();
    disconnect(watch);
    QVERIFY(moved > 0);
    QCOMPARE(whileOpen, 0);
    QVERIFY(form->ExportAction(0)->isEnabled() && form->CalcButton()->isEnabled());
    QCOMPARE(form->ProgressBar()->value(), 0);
    dialogs.answers.push_back({Path("perrev"), 2});
    form->ExportAction(0)->trigger();
    vib::WritePerRevCsv(Path("core.csv").toStdString(), form->Result()->perRev);
    vib::WritePerRevNpy(Path("core.npy").toStdString(), form->Result()->perRev);
    QVERIFY(!ReadFile(Path("perrev.csv")).isEmpty());
    QCOMPARE(ReadFile(Path("perrev.csv")), ReadFile(Path("core.csv")));
    QCOMPARE(ReadFile(Path("perrev.npy")), ReadFile(Path("core.npy")));

    dialogs.answers.push_back({Path("resonances.csv"), 1});
    form->ExportAction(1)->trigger();
    const QList<QByteArray> lines = ReadFile(Path("resonances.csv")).trimmed().split('\n');
    QCOMPARE(lines.size(), form->ResonanceTable()->rowCount() + 1);
    QVERIFY(lines.front().startsWith("blade,direction,rev_peak,"));
    // The numbers are the result's (the CLI's JSON) exactly, a gap an empty cell.
    const QList<QByteArray> header = lines.front().split(',');
    int line = 1;
    for (const vib::BladeReport& blade : form->Result()->blades)
      for (const vib::Resonance& r : blade.resonances) {
        const QList<QByteArray> cells = lines[line++].split(',');
        QCOMPARE(cells.size(), header.size());
        QCOMPARE(cells[header.indexOf("fit")], QByteArray(vib::Name(r.fit)));
        const std::pair<const char*, double> numbers[] = {
            {"rpm", r.rpm},         {"pkpk_um", r.pkpkUm},         {"fn_hz", r.fnHz},
            {"fn_se_hz", r.fnSeHz}, {"zeta", r.zeta},              {"zeta_se", r.zetaSe},
            {"delta_st_um", r.deltaStUm}, {"amplitude_um", r.amplitudeUm}, {"eo_ratio", r.eoRatio}};
        for (const auto& [name, value] : numbers) {
          const QByteArray cell = cells[header.indexOf(name)];
          if (!std::isfinite(value))
            QVERIFY2(cell.isEmpty(), name);
          else
            QVERIFY2(cell.toDouble() == value, qPrintable(QStringLiteral("%1: %2 for %3").arg(name, cell).arg(value, 0, 'g', 17)));
        }
      }

    dialogs.answers.push_back({Path("campbell.png"), 1});
    form->ExportAction(4)->trigger();
    QImage png;
    QVERIFY(png.load(Path("campbell.png")));
    QVERIFY(png.width() > 100);
    dialogs.answers.push_back({Path("deflection"), 2});
    form->ExportAction(2)->trigger();
    QVERIFY(ReadFile(Path("deflection.pdf")).startsWith("%PDF"));
    QVERIFY2(fMessages.isEmpty(), qPrintable(fMessages.join('\n')));

    const QString nowhere = Path("missing/pkpk.png");
    dialogs.answers.push_back({nowhere, 1});
    form->ExportAction(3)->trigger();
    QCOMPARE(fMessages.size(), 1);
    QVERIFY2(fMessages.front().contains(QStringLiteral("pkpk.png")), qPrintable(fMessages.front()));
    QVERIFY(!QFile::exists(nowhere));
    QCOMPARE(QDir(fDir->path()).entryList(QDir::Files).filter(QStringLiteral("pkpk")).size(), 0);

    // After an edit the tables are of the recording as it was: a table export asks first,
    // and writes nothing (nor asks for a name) when the user declines.
    fMessages.clear();
    w->StringGrid()->SelectRow(4);
    w->Action("Clear")->trigger();
    QVERIFY(form->Stale());
    QStringList asked;
    bool agree = false;
    ui::SetQuestionHook([&](const QString& text) {
      asked << text;
      return agree;
    });
    for (const int action : {0, 1}) {
      const QString name = Path(QStringLiteral("stale%1.csv").arg(action));
      dialogs.answers.push_back({name, 1});
      form->ExportAction(action)->trigger();
      QVERIFY(!QFile::exists(name));
      agree = true;
      form->ExportAction(action)->trigger();
      QVERIFY(QFile::exists(name));
      agree = false;
    }
    QCOMPARE(asked.size(), 4);
    QVERIFY(asked.front().startsWith(QStringLiteral("Запись изменена после расчёта")));
    QVERIFY2(fMessages.isEmpty(), qPrintable(fMessages.join('\n')));
  }

  // What the charts are handed: at most two points per pixel column with the column's
  // extremes kept, a gap column as a break; short stretches as they are; dots one per pixel.
  void thinningKeepsExtremesAndGaps() {
    std::vector<float> values(1'000'000);
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = float(std::sin(double(i) * 0.01));
    values[777'777] = 50;                                    // a spike
    for (std::size_t i = 400'000; i < 410'000; ++i) values[i] = NAN;  // a gap of 10 000 revolutions
    const auto thin = ui::ThinLine(0.0, values.data(), values.size(), 0, 1e6, 500);
    QVERIFY(thin.size() <= 2 * (500 + 2) + 4);
    QVERIFY(std::any_of(thin.begin(), thin.end(), [](const ui::PlotPoint& p) { return p.value == 50 && p.key == 777'777; }));
    QVERIFY(std::any_of(thin.begin(), thin.end(),
                        [](const ui::PlotPoint& p) { return std::isnan(p.value) && p.key >= 400'000 && p.key < 410'000; }));
    QVERIFY(std::is_sorted(thin.begin(), thin.end(), [](const ui::PlotPoint& a, const ui::PlotPoint& b) { return a.key < b.key; }));

    // Zoomed in to 100 revolutions: every one of them (and one beyond each edge), gaps kept.
    const auto near = ui::ThinLine(0.0, values.data(), values.size(), 409'950, 410'050, 500);
    QVERIFY(near.size() >= 101 && near.size() <= 110);
    QCOMPARE(std::count_if(near.begin(), near.end(), [](const ui::PlotPoint& p) { return std::isnan(p.value); }),
             std::ptrdiff_t(std::count_if(near.begin(), near.end(), [](const ui::PlotPoint& p) { return p.key < 410'000; })));

    std::vector<double> keys(values.size());
    for (std::size_t i = 0; i < keys.size(); ++i) keys[i] = double((i * 7919) % 1000);  // rpm in any order
    const auto dots = ui::ThinScatter(keys.data(), values.data(), keys.size(), 0, 1000, -1, 1, 200, 100);
    QVERIFY(dots.size() <= 200u * 100u);
    QVERIFY(dots.size() > 1000u);
  }
};

QTEST_MAIN(TestVibrationForm)
#include "test_vibrationform.moc"
