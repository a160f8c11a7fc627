// The statistics view of the main window on loaded recordings: "Просмотр стат." draws the
// channel's histogram exactly as the core computes it and enters statistics mode (the
// eleven commands, "Усечение", the degree box and the diameter field follow), showing a
// channel twice keeps one graph, "Удалить граф." of the last graph goes back to the tacho
// plot; column "В ОКНЕ" follows a zoom; the region commands from the menu leave the
// recording exactly as the core leaves it and show the row afresh; the two exports of
// "Файл" write what the core writes, under the names and questions they propose.
#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QHeaderView>
#include <QtTest>

#include "UiFixtures.h"
#include "WindowTest.h"
#include "analysis/AngleGates.h"
#include "analysis/ChannelStatistics.h"
#include "analysis/GateProcessing.h"
#include "analysis/Histogram.h"
#include "analysis/RegionEdits.h"
#include "analysis/Simulator.h"
#include "controls/NumericEdits.h"
#include "export/Signature.h"
#include "ui/AnalysisCommands.h"
#include "ui/ChannelTable.h"
#include "ui/CorrForm.h"
#include "ui/CommandTable.h"
#include "ui/GateFileCommands.h"
#include "ui/MainWindow.h"
#include "ui/Messages.h"
#include "ui/ParamDlg.h"
#include "ui/Settings.h"
#include "ui/SpeedChart.h"
#include "ui/StatisticsView.h"

using namespace tiprex;
using namespace tiprex::uitest;
using ui::TMain;

namespace {

QByteArray Bytes(const recording::Recording& rec) {
  return QByteArray(reinterpret_cast<const char*>(rec.Data()), static_cast<qsizetype>(rec.Size()));
}

// The core's histogram of `code` with the window's scale.
analysis::THistogramm CoreHistogram(TMain& w, std::uint8_t code) {
  const float scale = analysis::StatisticsScale(w.Params().reXScale, w.Params().reDiametr);
  analysis::THistogramm h = analysis::MakeStatisticsHistogram(scale);
  analysis::ChannelStatisticsOptions o;
  o.scale = scale;
  analysis::ComputeChannelStatistics(w.Rec(), code, h, o);
  return h;
}

}  // namespace

class TestStatistics : public WindowTest {
  Q_OBJECT

  // A window with a simulated recording loaded (tacho code 0, blade sensors codes 1..3).
  std::unique_ptr<TMain> Loaded(int revolutions = 300) {
    analysis::SimulatorParams p;
    p.seed = 7;
    p.blades = 12;
    p.sensors = 3;
    p.revolutions = revolutions;
    const QString file = Path("sim.bld");
    analysis::WriteSimulatedRecording(file.toStdString(), p);
    return LoadedFile(file);
  }

  static void Show(TMain& w, int row) {
    w.StringGrid()->SelectRow(row);
    w.Action("_ShowStMI")->trigger();
  }
  static void Remove(TMain& w, int row) {
    w.StringGrid()->SelectRow(row);
    w.Action("_DelGrMI")->trigger();
  }

  // The series of `code` holds one point per bin: x the bin's lower bound, y its count.
  static void CheckSeriesShows(TMain& w, std::uint8_t code) {
    QCPGraph* g = w.StatsView().Series(code);
    QVERIFY(g);
    QVERIFY(g->visible());
    const analysis::THistogramm expected = CoreHistogram(w, code);
    QCOMPARE(g->dataCount(), analysis::HistogramBinCount);
    const auto* hist = w.State().Histograms()[code].get();
    QVERIFY(hist);
    QCOMPARE(hist->Count(), expected.Count());
    for (int j = 0; j < analysis::HistogramBinCount; j += 97) {
      QCOMPARE(g->data()->at(j)->key, expected.bounds()[std::size_t(j)]);
      QCOMPARE(g->data()->at(j)->value, double(expected.stick()[std::size_t(j)]));
    }
    QVERIFY(std::equal(hist->stick().begin(), hist->stick().end(), expected.stick().begin()));
  }

  static void CheckStatisticsCommands(TMain& w, bool on) {
    for (const char* name : ui::StatisticsCommands())
      QVERIFY2(w.Action(QString::fromLatin1(name))->isEnabled() == on, name);
    QCOMPARE(w.State().StatisticsMode(), on);
    QCOMPARE(w.ParamForm().XChBx()->isEnabled(), !on);
    QCOMPARE(w.ParamForm().FloatEdit1()->isEnabled(), !on);
    QCOMPARE(w.Action("_TrancMI")->isEnabled(), !on);
  }

 private slots:
  void init() { Begin(); }
  void cleanup() { End(); }

  // Showing, showing again, a second channel, removing both.
  void showAndRemove() {
    auto w = Loaded();
    QCOMPARE(int(w->Rec().TachoChannel), 0);
    CheckStatisticsCommands(*w, false);
    QVERIFY(w->Action("_ShowStMI")->isEnabled());

    Show(*w, 2);
    QVERIFY(fMessages.isEmpty());
    QCOMPARE(w->State().ShownHistogramCount(), 1);
    CheckSeriesShows(*w, 1);
    CheckStatisticsCommands(*w, true);
    QVERIFY(!w->Chart()->TachoSeries()->visible());
    QCOMPARE(w->Chart()->xAxis->label(), QString::fromUtf8(ui::TStatisticsView::kBottomTitleMm));
    QCOMPARE(w->Chart()->yAxis->label(), QStringLiteral("кол-во отметок"));
    QCPGraph* first = w->StatsView().Series(1);
    QCOMPARE(first->name(), QStringLiteral("Канал 2"));
    QCOMPARE(first->pen().color(), QColor(0, 128, 0));
    QVERIFY(w->Chart()->legend->itemWithPlottable(first));
    QVERIFY(!w->Chart()->legend->itemWithPlottable(w->Chart()->TachoSeries()));

    // Again: recomputed, the same series, still one graph.
    Show(*w, 2);
    QCOMPARE(w->State().ShownHistogramCount(), 1);
    QCOMPARE(w->StatsView().Series(1), first);
    CheckSeriesShows(*w, 1);

    Show(*w, 4);
    QCOMPARE(w->State().ShownHistogramCount(), 2);
    CheckSeriesShows(*w, 3);
    QCOMPARE(w->StatsView().Series(3)->pen().color(), QColor(0, 0, 0));

    // A row without a graph: nothing goes, the view stays.
    Remove(*w, 3);
    QCOMPARE(w->State().ShownHistogramCount(), 2);
    CheckStatisticsCommands(*w, true);

    Remove(*w, 2);
    QCOMPARE(w->State().ShownHistogramCount(), 1);
    QVERIFY(!w->State().Histograms()[1]);
    QVERIFY(!first->visible());
    QVERIFY(!w->Chart()->legend->itemWithPlottable(first));
    CheckStatisticsCommands(*w, true);

    Remove(*w, 4);
    QCOMPARE(w->State().ShownHistogramCount(), 0);
    CheckStatisticsCommands(*w, false);
    QVERIFY(w->Chart()->TachoSeries()->visible());
    QVERIFY(w->Chart()->TachoSeries()->dataCount() > 0);
    QCOMPARE(w->StringGrid()->Text(4, 3), QString());

    // Back in: the series is made again if the tacho plot dropped it.
    Show(*w, 2);
    QCOMPARE(w->State().ShownHistogramCount(), 1);
    CheckSeriesShows(*w, 1);
    // The header row and analog rows show nothing.
    Show(*w, 36);
    QCOMPARE(w->State().ShownHistogramCount(), 1);
    // A new load leaves the view and frees every histogram.
    auto dialogs = std::make_unique<ScriptedDialogs>();
    dialogs->answers.push_back({Path("sim.bld"), 1});
    w->SetDialogs(std::move(dialogs));
    w->Action("_OpenBldMI")->trigger();
    CheckStatisticsCommands(*w, false);
    for (const auto& slot : w->State().Histograms()) QVERIFY(!slot);
    QVERIFY(w->Chart()->TachoSeries()->visible());
  }

  // A tacho command run from the statistics view draws the speed plot again: "Усечение"
  // and the diameter field come back with it (they stayed disabled over the speed plot),
  // the statistics commands stay, but those that take the chart's stretch as positions
  // within the revolution wait for a histogram (they took the revolution axis for one),
  // and column "В ОКНЕ" no longer follows the chart. Showing a channel goes back to the
  // histograms over the whole revolution.
  void tachoCommandFromStatisticsView() {
    auto w = Loaded();
    Show(*w, 2);
    Show(*w, 3);
    CheckStatisticsCommands(*w, true);
    w->Action("_Tacho1MI")->trigger();
    QVERIFY(w->Chart()->TachoSeries()->visible());
    QVERIFY(w->State().StatisticsMode());
    QCOMPARE(w->State().ShownHistogramCount(), 2);
    QVERIFY(w->Action("_TrancMI")->isEnabled());
    QVERIFY(w->ParamForm().FloatEdit1()->isEnabled());
    QVERIFY(!w->ParamForm().XChBx()->isEnabled());
    const QStringList region = {"_DelMI", "_move33MI", "_move34MI", "_merge33MI", "_merge34MI"};
    for (const char* name : ui::StatisticsCommands())
      QVERIFY2(w->Action(QString::fromLatin1(name))->isEnabled() != region.contains(QLatin1String(name)), name);
    ui::TChart* chart = w->Chart();
    chart->resize(800, 500);
    chart->replot();
    const QRect plot = chart->axisRect()->rect();
    chart->ZoomToPixels(QRect(plot.left() + plot.width() / 3, plot.top() + 5, plot.width() / 6, plot.height() - 10));
    QTest::qWait(250);
    QCOMPARE(w->StringGrid()->Text(2, 3), QString());

    Show(*w, 2);
    CheckStatisticsCommands(*w, true);
    CheckSeriesShows(*w, 1);
    const QCPRange shown = chart->xAxis->range();
    QVERIFY(shown.lower >= 0 && shown.upper <= w->StatsView().Scale() * 1.01);
    QVERIFY(w->StringGrid()->Text(2, 3) != QString());
    QVERIFY(fMessages.isEmpty());
  }

  // The commands that end in "Просмотр стат." show the selected row's graph even where
  // they changed nothing (a merge from an empty channel 34, "Очистить 33"); thinning the
  // tacho channel redraws the speed plot instead of a graph of the tacho channel; a
  // diameter changed while the speed plot is back gives histograms of the new
  // circumference (the kept one had the old bounds: values overran, marks went missing).
  void rowStatisticsAfterCommands() {
    auto w = Loaded();
    ui::Parameters p = w->Params();
    p.reDecimator = 2;
    w->State().SetParams(p);
    w->StringGrid()->SelectRow(1);
    w->Action("_DecimMI")->trigger();
    QVERIFY(!w->State().StatisticsMode());
    QVERIFY(w->Chart()->TachoSeries()->visible());
    QCOMPARE(w->Chart()->TachoSeries()->dataCount(), int(w->State().Speed().size()));
    QCOMPARE(w->Chart()->TachoSeries()->dataCount(), int(w->Rec().TachoCount()) - 2);  // thinned
    Show(*w, 2);
    w->StringGrid()->SelectRow(1);
    w->Action("_DecimMI")->trigger();
    QVERIFY(w->Chart()->TachoSeries()->visible());
    QCOMPARE(w->State().ShownHistogramCount(), 1);
    QVERIFY(!w->State().Shown().test(0));
    QVERIFY(w->Action("_TrancMI")->isEnabled());

    Show(*w, 2);
    QCOMPARE(w->Rec().ChannelCounts[33], 0u);
    w->StringGrid()->SelectRow(3);
    w->Action("_merge34MI")->trigger();
    QVERIFY(w->State().Shown().test(2));
    CheckSeriesShows(*w, 2);
    QVERIFY(w->Rec().ChannelCounts[32] > 0);  // the thinned tacho marks
    w->StringGrid()->SelectRow(4);
    w->Action("_Clear33MI")->trigger();
    QCOMPARE(w->Rec().ChannelCounts[32], 0u);
    QVERIFY(w->State().Shown().test(3));
    CheckSeriesShows(*w, 3);

    w->Action("_Tacho1MI")->trigger();
    QVERIFY(w->Chart()->TachoSeries()->visible());
    QVERIFY(w->ParamForm().FloatEdit1()->isEnabled());
    p = w->Params();
    p.reDiametr = 3000;
    w->State().SetParams(p);
    Show(*w, 2);
    CheckSeriesShows(*w, 1);
    QVERIFY(fMessages.isEmpty());
  }

  // The degree scale: axis title and a histogram over 360.
  void degreeScale() {
    auto w = Loaded();
    ui::Parameters p = w->Params();
    p.reXScale = true;
    w->State().SetParams(p);
    Show(*w, 3);
    QCOMPARE(w->Chart()->xAxis->label(), QString::fromUtf8(ui::TStatisticsView::kBottomTitleDegrees));
    QCOMPARE(w->State().Histograms()[2]->bounds().back(), 360.0);
    CheckSeriesShows(*w, 2);
    // The scale is locked while the view is up.
    QVERIFY(!w->ParamForm().XChBx()->isEnabled());
  }

  // Column "В ОКНЕ" after a zoom, for every shown channel, and after a burst of moves
  // the last window is the one described.
  void windowColumn() {
    auto w = Loaded();
    Show(*w, 2);
    Show(*w, 3);
    ui::TChart* chart = w->Chart();
    const float scale = w->StatsView().Scale();
    auto expected = [&](std::uint8_t code) {
      const QCPRange r = chart->xAxis->range();
      return QString::fromStdString(analysis::WindowStatisticsText(
          analysis::ComputeWindowStatistics(*w->State().Histograms()[code], r.lower, r.upper, scale)));
    };
    QCOMPARE(w->StringGrid()->Text(2, 3), expected(1));
    QCOMPARE(w->StringGrid()->Text(3, 3), expected(2));

    chart->resize(800, 500);
    chart->replot();
    const QRect plot = chart->axisRect()->rect();
    chart->ZoomToPixels(QRect(plot.left() + plot.width() / 3, plot.top() + 5, plot.width() / 6, plot.height() - 10));
    QTRY_COMPARE_WITH_TIMEOUT(w->StringGrid()->Text(2, 3), expected(1), 2000);
    QCOMPARE(w->StringGrid()->Text(3, 3), expected(2));
    const QString zoomed = w->StringGrid()->Text(2, 3);
    QVERIFY(zoomed != QString());

    // Moves within the throttle are gathered; the column ends at the final window.
    for (int i = 0; i < 5; ++i) {
      chart->PanByPixels(7);
      QCoreApplication::processEvents();
    }
    QTRY_COMPARE_WITH_TIMEOUT(w->StringGrid()->Text(2, 3), expected(1), 2000);
    QTRY_COMPARE_WITH_TIMEOUT(w->StringGrid()->Text(3, 3), expected(2), 2000);
    // Row 4 has no graph: empty.
    QCOMPARE(w->StringGrid()->Text(4, 3), QString());
  }

  void regionCommands_data() {
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("command");
    QTest::addColumn<QString>("question");
    QTest::newRow("Удалить отм.") << "_DelMI" << int(analysis::RegionCommand::Delete)
                                  << "Удалить отметки из канала2 в пределах выбранного участка";
    QTest::newRow("Перенести в 33") << "_move33MI" << int(analysis::RegionCommand::MoveTo33)
                                    << "Переместить эти отметки из канала2 в 33-й канал ";
    QTest::newRow("Перенести в 34") << "_move34MI" << int(analysis::RegionCommand::MoveTo34)
                                    << "Переместить эти отметки из канала2 в 34-й канал ";
  }
  // The window's recording equals the core's, the question is asked, the table and the
  // selected row's histogram follow; Cancel changes nothing.
  void regionCommands() {
    QFETCH(QString, action);
    QFETCH(int, command);
    QFETCH(QString, question);
    auto w = Loaded();
    Show(*w, 2);
    ui::TChart* chart = w->Chart();
    const QCPRange full = chart->xAxis->range();
    // The first third of the revolution.
    chart->xAxis->setRange(full.lower, full.lower + full.size() / 3);

    const QByteArray before = Bytes(w->Rec());
    fAnswers << false;
    w->Action(action)->trigger();
    QCOMPARE(fQuestions, QStringList{question});
    QCOMPARE(Bytes(w->Rec()), before);

    recording::Recording expected = w->Rec().Clone();
    analysis::RegionEdit edit;
    edit.command = analysis::RegionCommand(command);
    edit.code = 1;
    edit.min = chart->xAxis->range().lower;
    edit.max = chart->xAxis->range().upper;
    edit.scale = w->StatsView().Scale();
    const analysis::EditEffect effect = analysis::RunRegionEdit(expected, edit);
    QVERIFY(effect.marks > 0);

    w->Action(action)->trigger();
    QCOMPARE(fQuestions.size(), 2);
    QVERIFY(Bytes(w->Rec()) == Bytes(expected));
    QCOMPARE(w->StringGrid()->Text(2, 1), QString::number(expected.ChannelCounts[1]));
    QCOMPARE(w->StringGrid()->Text(33, 1), QString::number(expected.ChannelCounts[32]));
    CheckSeriesShows(*w, 1);
    // The region stays for the next command.
    QCOMPARE(chart->xAxis->range().lower, edit.min);
    QCOMPARE(chart->xAxis->range().upper, edit.max);
    QVERIFY(fMessages.isEmpty());
  }

  // "Перенести в 33" then "Слить с 33" over the same region restores the recording;
  // "Очистить 33" asks nothing and empties channel 33.
  void moveMergeAndClear() {
    auto w = Loaded();
    Show(*w, 3);
    ui::TChart* chart = w->Chart();
    const QCPRange full = chart->xAxis->range();
    chart->xAxis->setRange(full.lower + full.size() / 4, full.lower + full.size() / 2);
    const QByteArray before = Bytes(w->Rec());
    w->Action("_move33MI")->trigger();
    QVERIFY(w->Rec().ChannelCounts[32] > 0);
    QVERIFY(Bytes(w->Rec()) != before);
    w->Action("_merge33MI")->trigger();
    QCOMPARE(fQuestions.last(), QStringLiteral("Переместить эти отметки из канала 33 в канал 3"));
    QVERIFY(Bytes(w->Rec()) == before);
    QCOMPARE(w->Rec().ChannelCounts[32], 0u);

    w->Action("_move34MI")->trigger();
    w->Action("_merge34MI")->trigger();
    QCOMPARE(fQuestions.last(), QStringLiteral("Переместить эти отметки из канала 34 в канал 3"));
    QVERIFY(Bytes(w->Rec()) == before);

    w->Action("_move33MI")->trigger();
    const std::uint32_t moved = w->Rec().ChannelCounts[32];
    QVERIFY(moved > 0);
    const qsizetype asked = fQuestions.size();
    const std::size_t marks = w->Rec().MarkCount;
    w->Action("_Clear33MI")->trigger();
    QCOMPARE(fQuestions.size(), asked);
    QCOMPARE(w->Rec().ChannelCounts[32], 0u);
    QCOMPARE(w->Rec().MarkCount, marks - moved);
    QCOMPARE(w->StringGrid()->Text(33, 1), QStringLiteral("0"));
    CheckSeriesShows(*w, 2);
  }

  // A statistics-view edit on a row whose statistics were not on screen shows them after
  // the edit (as "Просмотр стат." would), beside the graphs already shown; the graphs of
  // the other channels it touched are drawn again.
  void regionEditShowsTheSelectedRowsStatistics() {
    auto w = Loaded();
    Show(*w, 2);
    ui::TChart* chart = w->Chart();
    const QCPRange full = chart->xAxis->range();
    chart->xAxis->setRange(full.lower, full.lower + full.size() / 3);
    w->StringGrid()->SelectRow(3);
    QVERIFY(!w->State().Histograms()[2]);
    w->Action("_move33MI")->trigger();
    QVERIFY(w->Rec().ChannelCounts[32] > 0);
    QVERIFY(w->State().Shown().test(2));
    CheckSeriesShows(*w, 2);
    CheckSeriesShows(*w, 1);
    QCOMPARE(w->State().ShownHistogramCount(), 2);
    QVERIFY(w->StringGrid()->Text(3, 3) != QString());
    QVERIFY(fMessages.isEmpty());
  }

  // "Удалить канал" takes the row's graph away whatever the answer (the runner asks the
  // session, the view answers); the last graph gone, the tacho plot is back.
  void deleteChannelTakesItsGraph() {
    auto w = Loaded();
    Show(*w, 2);
    Show(*w, 3);
    const QByteArray before = Bytes(w->Rec());
    fAnswer = false;
    w->Action("_DelChanMI")->trigger();
    QCOMPARE(fQuestions, QStringList{"Удалить отметки канала 3"});
    QCOMPARE(Bytes(w->Rec()), before);
    QVERIFY(!w->State().Shown().test(2));
    QVERIFY(!w->State().Histograms()[2]);
    QVERIFY(!w->StatsView().Series(2)->visible());
    QCOMPARE(w->StringGrid()->Text(3, 3), QString());
    CheckSeriesShows(*w, 1);
    CheckStatisticsCommands(*w, true);

    fAnswer = true;
    w->StringGrid()->SelectRow(2);
    w->Action("_DelChanMI")->trigger();
    QCOMPARE(w->Rec().ChannelCounts[1], 0u);
    QCOMPARE(w->State().ShownHistogramCount(), 0);
    CheckStatisticsCommands(*w, false);
    QVERIFY(w->Chart()->TachoSeries()->visible());
    QVERIFY(w->Chart()->TachoSeries()->dataCount() > 0);
    QVERIFY(fMessages.isEmpty());
  }

  // "Переставить" frees the histograms and leaves the statistics view even when no mark
  // moves (it redrew the speed plot under statistics commands still enabled).
  void rearrangeLeavesStatisticsWhateverItMoves() {
    auto w = Loaded();
    QCOMPARE(w->Rec().InversionCount, 0);
    Show(*w, 2);
    CheckStatisticsCommands(*w, true);
    const QByteArray before = Bytes(w->Rec());
    w->Action("_RearrMI")->trigger();
    QCOMPARE(Bytes(w->Rec()), before);
    CheckStatisticsCommands(*w, false);
    QCOMPARE(w->State().ShownHistogramCount(), 0);
    QVERIFY(w->Chart()->TachoSeries()->visible());
    QVERIFY(fMessages.isEmpty());
  }

  // Column "В ОКНЕ" holds a window count as large as the recording's largest channel,
  // with the widest spread, whatever its digits: the table widens with it.
  void windowColumnFitsTheLargestCount() {
    auto w = Loaded();
    ui::TChannelGrid* grid = w->StringGrid();
    const QFontMetrics fm(grid->horizontalHeader()->font());
    std::uint32_t largest = 0;
    for (int code = 0; code < 34; ++code) largest = std::max(largest, w->Rec().ChannelCounts[code]);
    const int small = grid->columnWidth(3);
    QVERIFY(small >= fm.horizontalAdvance(ui::TChannelGrid::WidestInWindow(largest)));
    // The audit's example: a channel of 3 599 880 marks and a spread of 1914.35 mm.
    QCOMPARE(ui::TChannelGrid::WidestInWindow(3'599'880), QStringLiteral("8888888/8888.8888"));
    QVERIFY(fm.horizontalAdvance(QStringLiteral("8888888/8888.8888")) >=
            fm.horizontalAdvance(QStringLiteral("3599880/1914.3500")));
    const int tableWidth = grid->width();
    // The same table over a recording whose largest channel has nine digits.
    recording::Recording big = w->Rec().Clone();
    big.ChannelCounts[1] = 123'456'789;
    QVERIFY(grid->Refresh(big));
    QVERIFY(grid->columnWidth(3) >= fm.horizontalAdvance(QStringLiteral("123456789/1914.3500")));
    QVERIFY(grid->columnWidth(3) > small);
    QCOMPARE(grid->width() - tableWidth, grid->columnWidth(3) - small);
  }

  // More than 1001 marks of the channel in one revolution: the error names the channel,
  // nothing is drawn, the speed plot stays; a channel that is fine still shows.
  void tooManyMarksInRevolution() {
    std::vector<Mark> marks = Revolutions(20, 0, 2'000'000, {{1, 3}, {2, 4}});
    for (std::uint32_t k = 0; k < 1002; ++k) marks.push_back({1, 1000 + 5 * 2'000'000 + 100 + k});
    std::stable_sort(marks.begin(), marks.end(), [](const Mark& a, const Mark& b) { return a.ticks < b.ticks; });
    const QString file = Path("dense.bld");
    WriteFile(file, PassportBytes() + MarkBytes(marks));
    ui::TIniF(Path("Tiprex.ini")).Write(ui::settings::AutoTacho, true);
    TMain w(ui::ResolveAppPaths({}, fDir->path()));
    auto dialogs = std::make_unique<ScriptedDialogs>();
    dialogs->answers.push_back({file, 1});
    w.SetDialogs(std::move(dialogs));
    w.SetForcedTacho(0);  // the census would take the dense channel for no tacho
    w.Action("_OpenBldMI")->trigger();
    QCOMPARE(int(w.Rec().TachoChannel), 0);

    Show(w, 2);
    QCOMPARE(fMessages.size(), 1);
    QVERIFY2(fMessages[0].contains(QStringLiteral("статистика канала 2")), qPrintable(fMessages[0]));
    QCOMPARE(w.State().ShownHistogramCount(), 0);
    CheckStatisticsCommands(w, false);
    QVERIFY(w.Chart()->TachoSeries()->visible());

    Show(w, 3);
    QCOMPARE(w.State().ShownHistogramCount(), 1);
    CheckSeriesShows(w, 2);
    // The failing channel again, now in the view: still refused, the view stays.
    Show(w, 2);
    QCOMPARE(fMessages.size(), 2);
    QCOMPARE(w.State().ShownHistogramCount(), 1);
    CheckStatisticsCommands(w, true);
  }

  // "Обработать" asks, then leaves the recording as the core's gate processing does with
  // the same list; the histograms shown follow. "Анализ ворот" only says it is not there.
  void gateCommands() {
    auto w = Loaded();
    Show(*w, 2);
    const QByteArray before = Bytes(w->Rec());
    fAnswers << false;
    w->Action("_ProcGateMI")->trigger();
    QCOMPARE(fQuestions, QStringList{"Переместить отметки,не попадающие в ворота в канал 33"});
    QCOMPARE(Bytes(w->Rec()), before);

    // One permitting gate on channel code 1 over the first third of the revolution.
    analysis::TAngleGates& gates = w->State().Gates();
    recording::TAngleGate g;
    g.Chan = 1;
    g.TachoChan = 0;
    g.demon = 1;
    g.lpillar = 0.0f;
    g.rpillar = 0.33f;
    gates.AddGt(g);
    recording::Recording expected = w->Rec().Clone();
    analysis::TAngleGates expectedGates = gates;
    const analysis::EditEffect effect = analysis::ProcessGates(expected, expectedGates);
    QVERIFY(effect.marks > 0);

    w->Action("_ProcGateMI")->trigger();
    QVERIFY(Bytes(w->Rec()) == Bytes(expected));
    QCOMPARE(w->StringGrid()->Text(33, 1), QString::number(expected.ChannelCounts[32]));
    CheckSeriesShows(*w, 1);

    w->Action("_DeepanalisMI")->trigger();
    QCOMPARE(fMessages.last(), QStringLiteral("еще не написано"));
    QCOMPARE(fCaptions.last(), QString());
  }

  // "Сохр.угл.ворот" then "Загр.угл.ворот": the gates, the recording's name and the comment
  // come back; a second load adds the file's gates again; Cancel changes nothing.
  void gateFiles() {
    auto w = Loaded(50);
    auto* files = w->findChild<ui::TGateFileCommands*>();
    QVERIFY(files);
    QVERIFY(w->Action("_SaveGateMI")->isEnabled());
    QVERIFY(w->Action("_LoadGateMI")->isEnabled());
    analysis::TAngleGates gates;
    for (std::uint8_t chan : {1, 2}) {
      recording::TAngleGate g;
      g.Chan = chan;
      g.demon = 1;
      g.lpillar = 0.1f * chan;
      g.rpillar = 0.1f * chan + 0.05f;
      gates.AddGt(g);
    }
    w->State().Gates() = gates;
    ui::TCorrForm& corr = w->Analysis().CorrForm();
    corr.Memo1()->setPlainText(QStringLiteral("ступень 1\nпроба"));
    auto dialogs = std::make_unique<ScriptedDialogs>();
    ScriptedDialogs* d = dialogs.get();
    w->SetDialogs(std::move(dialogs));
    d->answers.push_back({Path("gates.txt"), 1});
    w->Action("_SaveGateMI")->trigger();
    QVERIFY(fMessages.isEmpty());
    QVERIFY(QFile::exists(Path("gates.gts")));
    QCOMPARE(d->calls.back().request.Filters, QStringList{"Gate files (*.gts)"});

    w->State().Gates() = analysis::TAngleGates();
    corr.Memo1()->clear();
    w->Action("_LoadGateMI")->trigger();  // cancelled
    QCOMPARE(w->State().Gates().GetNGates(), 0);
    QCOMPARE(corr.TopLabel()->text(), QStringLiteral("файла нет"));
    for (int load = 1; load <= 2; ++load) {
      d->answers.push_back({Path("gates.gts"), 1});
      w->Action("_LoadGateMI")->trigger();
      QVERIFY2(fMessages.isEmpty(), qPrintable(fMessages.join('|')));
      QCOMPARE(w->State().Gates().GetNGates(), 2 * load);
      QCOMPARE(corr.GateListBox()->count(), 2 * load);  // the window's gate list follows
    }
    const std::vector<recording::TAngleGate> loaded = w->State().Gates().AllGates();
    const std::vector<recording::TAngleGate> saved = gates.AllGates();
    QCOMPARE(std::memcmp(loaded.data(), saved.data(), sizeof(recording::TAngleGate)), 0);
    QCOMPARE(corr.TopLabel()->text(), QString::fromStdString(w->Rec().FileName));
    // The comment of each load is appended to the memo.
    QCOMPARE(corr.Comment().count(QStringLiteral("ступень 1")), 2);
    QVERIFY2(corr.Comment().startsWith(QStringLiteral("ступень 1\nпроба")), qPrintable(corr.Comment()));
    QCOMPARE(QString::fromStdString(w->State().Gates().GateFileName()), Path("gates.gts"));
  }

  // "Сохр. сигнатуру": title, filter, proposed name of the row, extension forced; the
  // file is the core's. "Сохранить тики": the two questions choose the form.
  void exports() {
    auto w = Loaded(120);
    ui::TIniF(Path("Tiprex.ini")).Write(ui::settings::Path, Path("sim.bld"));
    auto dialogs = std::make_unique<ScriptedDialogs>();
    ScriptedDialogs* d = dialogs.get();
    w->SetDialogs(std::move(dialogs));
    QVERIFY(w->Action("_SaveSignMI")->isEnabled());
    QVERIFY(w->Action("_SaveTicksMI")->isEnabled());

    w->StringGrid()->SelectRow(3);
    d->answers.push_back({Path("sig.txt"), 1});
    w->Action("_SaveSignMI")->trigger();
    QCOMPARE(d->calls.size(), std::size_t(1));
    QVERIFY(d->calls[0].save);
    QCOMPARE(d->calls[0].request.Title, QStringLiteral("Сохранение файла"));
    QCOMPARE(d->calls[0].request.Filters, QStringList{"Shape files (*.shp)"});
    QCOMPARE(QFileInfo(d->calls[0].request.Directory).fileName(), QStringLiteral("signatureCh3"));
    QCOMPARE(QFileInfo(d->calls[0].request.Directory).absolutePath(), QFileInfo(Path("sim.bld")).absolutePath());
    QVERIFY(!QFile::exists(Path("sig.txt")));
    const QByteArray sig = ReadFile(Path("sig.shp"));
    const export_::Signature expected = export_::ComputeSignature(w->Rec(), 2);
    QCOMPARE(sig.size(), qsizetype(expected.values.size() * 4));
    QVERIFY(!expected.values.empty());
    QCOMPARE(std::memcmp(sig.constData(), expected.values.data(), std::size_t(sig.size())), 0);
    QVERIFY(fMessages.isEmpty());

    struct Case {
      QList<bool> answers;
      int questions;
      export_::TicksForm form;
    };
    const Case cases[] = {{{true}, 1, export_::TicksForm::Text},
                          {{false, true}, 2, export_::TicksForm::Real},
                          {{false, false}, 2, export_::TicksForm::Integer}};
    for (const Case& c : cases) {
      fQuestions.clear();
      fAnswers = c.answers;
      d->answers.push_back({Path("ticks"), 1});
      w->Action("_SaveTicksMI")->trigger();
      QCOMPARE(d->calls.back().request.Filters, QStringList{"Tickes files (*.tck)"});
      QCOMPARE(QFileInfo(d->calls.back().request.Directory).fileName(), QStringLiteral(".tck"));
      QCOMPARE(fQuestions.size(), c.questions);
      QCOMPARE(fQuestions[0], QStringLiteral("Преобразовать в текст?"));
      if (c.questions == 2) QCOMPARE(fQuestions[1], QStringLiteral("Преобразовать в вешественный?"));
      export_::SaveTicks(w->Rec(), c.form, Path("expected.tck").toStdString());
      QCOMPARE(ReadFile(Path("ticks.tck")), ReadFile(Path("expected.tck")));
    }
    // Cancel writes nothing.
    QFile::remove(Path("ticks.tck"));
    w->Action("_SaveTicksMI")->trigger();
    QVERIFY(!QFile::exists(Path("ticks.tck")));
  }
};

QTEST_MAIN(TestStatistics)
#include "test_statistics.moc"
