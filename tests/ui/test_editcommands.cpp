// The editing commands driven through the main window's menu on loaded recordings: each
// asks its question (or shows the shift dialog), leaves the recording exactly as the core
// command does, and brings the channel table, the inversion label and the speed chart up
// to date as its menu handler does; Cancel changes nothing; "ОСТАНОВИТЬ" ends a channel
// deletion with the marks removed so far removed and the rest intact.
#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QProgressBar>
#include <QProcess>
#include <QPushButton>
#include <QtTest>
#include <cstring>

#include "UiFixtures.h"
#include "WindowTest.h"
#include "analysis/Census.h"
#include "analysis/ChannelOps.h"
#include "analysis/ChannelTable.h"
#include "analysis/EditCommandTable.h"
#include "analysis/Inversions.h"
#include "analysis/Simulator.h"
#include "analysis/TachoSpeed.h"
#include "controls/NumericEdits.h"
#include "ui/ChannelTable.h"
#include "ui/CommandTable.h"
#include "ui/EditTexts.h"
#include "ui/MainWindow.h"
#include "ui/Messages.h"
#include "ui/ParamDlg.h"
#include "ui/Settings.h"
#include "ui/Session.h"
#include "ui/ShiftDlg.h"
#include "ui/SpeedChart.h"
#include "ui/StopWindow.h"

using namespace tiprex;
using namespace tiprex::uitest;
using ui::TMain;

namespace tiprex::uitest {
inline bool operator==(const Mark& a, const Mark& b) { return a.ch == b.ch && a.ticks == b.ticks; }
}  // namespace tiprex::uitest

namespace {

constexpr std::uint32_t kPeriod = 2'000'000;  // 1200 rpm at 40 MHz

QByteArray Bytes(const recording::Recording& rec) {
  return QByteArray(reinterpret_cast<const char*>(rec.Data()), static_cast<qsizetype>(rec.Size()));
}

std::vector<Mark> MarksOf(const recording::Recording& rec) {
  std::vector<Mark> marks;
  for (const recording::TIndex& m : rec.MarkSpan()) marks.push_back({m.Ch, std::uint32_t(m.Ticks)});
  return marks;
}

// The settings each test knows it runs with: the 2111 mm stage of a fresh settings file,
// the scale and the axis it chose itself. Not read back from the dialog the runner reads.
struct Known {
  bool degrees = false;
  bool timeAxis = false;
};
constexpr double kStageDiameterMm = 2111.0;

// Answers the next showing of the shift dialog: types `text` and presses "Сдвинуть", or
// "Отменить" when `ok` is false. Keeps the unit and the text the dialog came up with.
class ShiftAnswer : public QObject {
 public:
  ShiftAnswer(ui::TShiftDlgFrm& dlg, QString text, bool ok = true) : fDlg(dlg), fText(std::move(text)), fOk(ok) {
    connect(&fTimer, &QTimer::timeout, this, [this] { Poll(); });
    fTimer.start(10);
  }
  QString unit, shownText;
  bool answered = false;

 private:
  void Poll() {
    if (answered || !fDlg.isVisible()) return;
    unit = fDlg.Label2()->text();
    shownText = fDlg.ShiftEd()->text();
    fDlg.ShiftEd()->setText(fText);
    (fOk ? fDlg.OkBtn() : fDlg.CancelBtn())->click();
    answered = true;
    fTimer.stop();
  }
  ui::TShiftDlgFrm& fDlg;
  QString fText;
  bool fOk;
  QTimer fTimer;
};

}  // namespace

class TestEditCommands : public WindowTest {
  Q_OBJECT

  // A window with `marks` loaded through "Открыть" (tacho chosen automatically; should
  // the counts be close enough for the tacho question, the rarest channel it is).
  std::unique_ptr<TMain> Loaded(const std::vector<Mark>& marks, const QString& name = "rec.bld") {
    const QString file = Path(name);
    WriteFile(file, PassportBytes() + MarkBytes(marks));
    return LoadedFile(file);
  }

  // A simulated recording with tacho faults of every kind and a few inversions.
  QString WriteFaulty(int revolutions = 400, double inversions = 0, double analogRate = 0) {
    analysis::SimulatorParams p;
    p.seed = 7;
    p.blades = 8;
    p.sensors = 2;
    p.revolutions = revolutions;
    p.rpmStart = 3000;
    p.rpmEnd = 3600;
    p.faults.extraTacho = 0.03;
    p.faults.doubledTacho = 0.03;
    p.faults.jitteredTacho = 0.1;
    p.faults.tachoJitterFraction = 0.05;
    p.faults.inversions = inversions;
    p.analogRate = analogRate;
    const QString file = Path("sim.bld");
    analysis::WriteSimulatedRecording(file.toStdString(), p);
    return file;
  }

  // What the core makes of the window's recording for the command-line step `text`.
  static recording::Recording Expected(TMain& w, const char* text, Known known = {}) {
    analysis::EditSettings s;
    s.diameterMm = kStageDiameterMm;
    s.degrees = known.degrees;
    s.timeAxis = known.timeAxis;
    recording::Recording rec = w.Rec().Clone();
    // The time axis counts from the second tacho mark of the recording as loaded.
    const double origin = analysis::ComputeTachoSpeed(rec, s.timeAxis).TimeOrigin;
    analysis::RunEditCommand(rec, analysis::ParseEditStep(text, s), s, origin);
    return rec;
  }

  // The table and the chart show the recording as it stands.
  static void CheckViewShows(TMain& w) {
    const recording::Recording& rec = w.Rec();
    ui::TChannelGrid* grid = w.StringGrid();
    for (int row = 1; row <= 34; ++row)
      QCOMPARE(grid->Text(row, 1), QString::number(rec.ChannelCounts[row - 1]));
    QCOMPARE(grid->Text(rec.TachoChannel + 1, 2), QStringLiteral("ТАХО"));
    QCOMPARE(w.InvLabel()->text(), QStringLiteral("Число инверсий=%1").arg(rec.InversionCount));
    const analysis::TachoSpeedPlot plot =
        analysis::ComputeTachoSpeed(rec, w.Params().TachoInTime, w.TimeOrigin());
    QCOMPARE(std::size_t(w.Chart()->TachoSeries()->dataCount()), plot.size());
  }

 private slots:
  void init() { Begin(); }
  void cleanup() { End(); }

  void tachoAlgorithms_data() {
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("step");
    QTest::addColumn<int>("deep");
    QTest::newRow("АлгТ1") << "_Tacho1MI" << "tacho1" << 2;
    QTest::newRow("АлгТ2") << "_Tacho2MI" << "tacho2" << 2;
    QTest::newRow("Алг.3") << "_Tacho3MI" << "tacho3" << 2;
    QTest::newRow("Алг.4 deep 3") << "_N41" << "tacho4:3" << 3;
    QTest::newRow("Алг.4 deep below 0") << "_N41" << "tacho4:-4" << -4;
  }
  // No question; the recording as the core leaves it; recount, replot, refresh.
  void tachoAlgorithms() {
    QFETCH(QString, action);
    QFETCH(QString, step);
    QFETCH(int, deep);
    auto w = LoadedFile(WriteFaulty());
    QCOMPARE(w->Rec().TachoChannel, 0);
    // "deep" is read at every run, straight from the settings file.
    ui::TIniF(Path("Tiprex.ini")).Write(ui::settings::Deep, deep);
    const recording::Recording expected = Expected(*w, qPrintable(step));
    const QByteArray before = Bytes(w->Rec());

    w->Action(action)->trigger();
    QVERIFY(fQuestions.isEmpty());
    QVERIFY2(fMessages.isEmpty(), qPrintable(fMessages.join('\n')));
    QCOMPARE(Bytes(w->Rec()), Bytes(expected));
    if (deep >= 0) QVERIFY2(Bytes(w->Rec()) != before, "the faults are repaired");
    QCOMPARE(w->Rec().ChannelCounts, expected.ChannelCounts);
    QCOMPARE(w->Rec().TachoCount(), expected.ChannelCounts[0]);
    CheckViewShows(*w);
    QVERIFY(w->menuBar()->isEnabled());
    QCOMPARE(QApplication::overrideCursor(), nullptr);
  }

  void progressBarMoves() {
    auto w = Loaded(Revolutions(20'000, 0, kPeriod, {{2, 9}}));
    QVERIFY(w->Rec().MarkCount > 150'000);
    QList<int> values;
    connect(w->ProgrBar(), &QProgressBar::valueChanged, this, [&](int v) { values << v; });
    w->Chart()->xAxis->setRange(2, 19'000);
    w->Action("_TrancMI")->trigger();
    QCOMPARE(w->Rec().TachoCount(), 18'998u);
    QVERIFY2(std::any_of(values.begin(), values.end(), [](int v) { return v > 0 && v < 1000; }),
             qPrintable(QStringLiteral("bar values: %1").arg(values.size())));
  }

  void removeTails() {
    std::vector<Mark> marks = Revolutions(50, 0, kPeriod, {{2, 3}});
    for (std::uint32_t k = 0; k < 3; ++k) marks.insert(marks.begin(), {2, 900 - 100 * k});
    const std::uint32_t end = marks.back().ticks;
    marks.push_back({2, end + 10});
    marks.push_back({2, end + 20});
    auto w = Loaded(marks);
    const std::uint32_t n = w->Rec().MarkCount;
    w->Action("_FlushMI")->trigger();
    QVERIFY(fQuestions.isEmpty());
    QVERIFY(fMessages.isEmpty());
    QCOMPARE(w->Rec().MarkCount, n - 5);
    QCOMPARE(w->Rec().Marks()[0].RCh(), 0);
    QCOMPARE(w->Rec().Marks()[w->Rec().MarkCount - 1].RCh(), 0);
    QCOMPARE(w->StringGrid()->Text(3, 1), QString::number(49 * 3));

    // With the tacho channel cleared there is no revolution to cut to: nothing changes.
    w->StringGrid()->SelectRow(1);
    w->Action("Clear")->trigger();
    const QByteArray cleared = Bytes(w->Rec());
    w->Action("_FlushMI")->trigger();
    QCOMPARE(Bytes(w->Rec()), cleared);
    QCOMPARE(fMessages, QStringList{QString::fromStdString(analysis::NoTachoMarksMessage(0))});
  }

  void thinAsksAndCancelChangesNothing() {
    auto w = Loaded(Revolutions(40, 0, kPeriod, {{2, 10}}));
    ChangeParams(*w, [](ui::Parameters& p) { p.reDecimator = 3; });
    w->StringGrid()->SelectRow(3);
    const QByteArray before = Bytes(w->Rec());
    fAnswer = false;
    w->Action("_DecimMI")->trigger();
    QCOMPARE(fQuestions, QStringList{"Проредить канал 3 в 3 раз с удалением в 33-й канал"});
    QCOMPARE(Bytes(w->Rec()), before);

    fAnswer = true;
    const recording::Recording expected = Expected(*w, "thin:3:3");
    w->Action("_DecimMI")->trigger();
    QCOMPARE(Bytes(w->Rec()), Bytes(expected));
    // 390 marks: 130 kept, 260 moved to channel 33.
    QCOMPARE(w->StringGrid()->Text(3, 1), QStringLiteral("130"));
    QCOMPARE(w->StringGrid()->Text(33, 1), QStringLiteral("260"));
    CheckViewShows(*w);
  }

  void thinTachoReplots() {
    auto w = Loaded(Revolutions(40, 0, kPeriod, {{2, 10}}));
    ChangeParams(*w, [](ui::Parameters& p) { p.reDecimator = 2; });
    w->StringGrid()->SelectRow(1);
    QCOMPARE(w->Chart()->TachoSeries()->dataCount(), 38);
    w->Action("_DecimMI")->trigger();
    QCOMPARE(w->Rec().TachoCount(), 20u);
    QCOMPARE(w->StringGrid()->Text(1, 1), QStringLiteral("20"));
    QCOMPARE(w->StringGrid()->Text(33, 1), QStringLiteral("20"));
    // Every other tacho mark is gone: half as many revolutions, each twice as long.
    QCOMPARE(w->Chart()->TachoSeries()->dataCount(), 18);
    QCOMPARE(w->Chart()->TachoSeries()->data()->at(0)->value, 600.0);
  }

  void shiftTachoThroughDialog() {
    auto w = Loaded(Revolutions(40, 0, kPeriod, {{2, 4}}));
    ui::TShiftDlgFrm* dlg = w->findChild<ui::TShiftDlgFrm*>();
    QVERIFY(dlg);
    QCOMPARE(dlg->windowTitle(), QStringLiteral("Выбор сдвига сигнала"));
    ChangeParams(*w, [](ui::Parameters& p) { p.reXScale = true; });
    const QByteArray before = Bytes(w->Rec());
    {
      ShiftAnswer cancel(*dlg, "90", false);
      w->Action("_ShiftMI")->trigger();
      QVERIFY(cancel.answered);
      QCOMPARE(cancel.unit, QStringLiteral("гр"));
      QCOMPARE(cancel.shownText, QStringLiteral("0.0"));
    }
    QCOMPARE(Bytes(w->Rec()), before);

    const recording::Recording expected = Expected(*w, "shift-tacho:180", {.degrees = true});
    ShiftAnswer half(*dlg, "180");
    w->Action("_ShiftMI")->trigger();
    QVERIFY(half.answered);
    QCOMPARE(Bytes(w->Rec()), Bytes(expected));
    // Half a revolution later: every tacho mark but the first moves by P / 2.
    QCOMPARE(std::uint32_t(w->Rec().Marks()[0].Ticks), 1000 + kPeriod / 2);
    CheckViewShows(*w);
    QVERIFY(fQuestions.isEmpty());

    // The dialog keeps the last value; millimetres when the scale is not in degrees.
    ChangeParams(*w, [](ui::Parameters& p) { p.reXScale = false; });
    ShiftAnswer again(*dlg, "0", false);
    w->Action("_ShiftMI")->trigger();
    QCOMPARE(again.shownText, QStringLiteral("180"));
    QCOMPARE(again.unit, QStringLiteral("мм"));
  }

  void shiftChannelRefreshesNothing() {
    auto w = Loaded(Revolutions(40, 0, kPeriod, {{2, 4}}));
    ui::TShiftDlgFrm* dlg = w->findChild<ui::TShiftDlgFrm*>();
    ChangeParams(*w, [](ui::Parameters& p) { p.reXScale = true; });
    w->StringGrid()->SelectRow(3);
    const recording::Recording expected = Expected(*w, "shift:3:-360", {.degrees = true});
    ShiftAnswer back(*dlg, "-360");
    w->Action("Shift")->trigger();
    QVERIFY(back.answered);
    QCOMPARE(Bytes(w->Rec()), Bytes(expected));
    // A whole revolution back: the census would now find inversions, but the label and
    // the table keep what they showed before the shift.
    recording::Recording recounted = w->Rec().Clone();
    analysis::CountMarks(recounted);
    QVERIFY(recounted.InversionCount > 0);
    QCOMPARE(w->InvLabel()->text(), QStringLiteral("Число инверсий=0"));

    // A dialog field that holds no number is reported and nothing moves.
    const QByteArray now = Bytes(w->Rec());
    ShiftAnswer bad(*dlg, "1E");
    w->Action("Shift")->trigger();
    QCOMPARE(fMessages.size(), 1);
    QCOMPARE(Bytes(w->Rec()), now);
  }

  void rearrangeEnablesRelativeTacho() {
    // Tacho marks dated far from 0, so that a blade mark's offset in its revolution is
    // always below its tacho mark's time stamp (what marks the tacho-relative form).
    std::vector<Mark> marks = Revolutions(60, 0, kPeriod, {{2, 4}}, 1'000'000'000);
    std::swap(marks[7].ticks, marks[8].ticks);
    std::swap(marks[30].ticks, marks[31].ticks);
    auto w = Loaded(marks);
    QCOMPARE(w->Rec().InversionCount, 2);
    QVERIFY(!w->Action("_RespTachoMI")->isEnabled());

    const recording::Recording expected = Expected(*w, "rearrange");
    w->Action("_RearrMI")->trigger();
    QVERIFY(fQuestions.isEmpty());
    QCOMPARE(Bytes(w->Rec()), Bytes(expected));
    QCOMPARE(w->Rec().InversionCount, 0);
    QCOMPARE(w->InvLabel()->text(), QStringLiteral("Число инверсий=0"));
    QVERIFY(w->Action("_RespTachoMI")->isEnabled());
    CheckViewShows(*w);

    const recording::Recording relative = Expected(*w, "relative");
    w->Action("_RespTachoMI")->trigger();
    QCOMPARE(Bytes(w->Rec()), Bytes(relative));
    QVERIFY(analysis::IsRelativeToTacho(w->Rec()));
    // The first blade mark after a tacho mark now holds its offset in the revolution.
    QCOMPARE(std::uint32_t(w->Rec().Marks()[1].Ticks), std::uint32_t(marks[1].ticks - marks[0].ticks));
    // A second run finds the recording relative already.
    w->Action("_RespTachoMI")->trigger();
    QCOMPARE(Bytes(w->Rec()), Bytes(relative));
    QVERIFY(fMessages.isEmpty());
  }

  void deleteAndClearChannel_data() {
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("question");
    QTest::newRow("Удалить канал") << "_DelChanMI" << "Удалить отметки канала 3";
    QTest::newRow("Очистить") << "Clear" << "Удалить все отметки из канала 3";
  }
  void deleteAndClearChannel() {
    QFETCH(QString, action);
    QFETCH(QString, question);
    auto w = Loaded(Revolutions(40, 0, kPeriod, {{2, 4}, {5, 3}}));
    w->StringGrid()->SelectRow(3);
    const QByteArray before = Bytes(w->Rec());
    fAnswer = false;
    w->Action(action)->trigger();
    QCOMPARE(fQuestions, QStringList{question});
    QCOMPARE(Bytes(w->Rec()), before);
    QCOMPARE(w->StringGrid()->Text(3, 1), QStringLiteral("156"));

    fAnswer = true;
    const recording::Recording expected = Expected(*w, "clear:3");
    w->Action(action)->trigger();
    QCOMPARE(Bytes(w->Rec()), Bytes(expected));
    QCOMPARE(w->Rec().ChannelCounts[2], 0u);
    QCOMPARE(w->StringGrid()->Text(3, 1), QStringLiteral("0"));
    QCOMPARE(w->StringGrid()->Text(6, 1), QStringLiteral("117"));
    QVERIFY(!w->StopForm().isVisible());
    CheckViewShows(*w);
  }

  // Deleting the tacho channel changes tacho marks: the speed plot is redrawn from what is
  // left (nothing), instead of still showing the speed of the removed marks.
  void deleteTachoChannelReplots() {
    auto w = Loaded(Revolutions(40, 0, kPeriod, {{2, 4}}));
    QCOMPARE(w->Chart()->TachoSeries()->dataCount(), 38);
    w->StringGrid()->SelectRow(1);
    w->Action("_DelChanMI")->trigger();
    QCOMPARE(fQuestions, QStringList{"Удалить отметки канала 1"});
    QCOMPARE(w->Rec().ChannelCounts[0], 0u);
    QCOMPARE(w->Rec().TachoCount(), 0u);
    QCOMPARE(w->Chart()->TachoSeries()->dataCount(), 0);
    QVERIFY(fMessages.isEmpty());
  }

  // An analog row names the input it shows: its marks go, not those of hidden code 34.
  void deleteChannelOnAnalogRow() {
    std::vector<Mark> marks = Revolutions(40, 0, kPeriod, {{2, 4}});
    marks.insert(marks.begin() + 10, {40, 41u << 8});
    marks.insert(marks.begin() + 20, {40, 40u << 8});
    marks.insert(marks.begin() + 30, {34, marks[29].ticks});
    auto w = Loaded(marks);
    w->StringGrid()->SelectRow(35);
    w->Action("_DelChanMI")->trigger();
    QCOMPARE(fQuestions, QStringList{"Удалить отметки канала 40"});
    QCOMPARE(w->Rec().ChannelCounts[40], 0u);
    QCOMPARE(w->Rec().ChannelCounts[34], 1u);
    QCOMPARE(w->StringGrid()->Text(35, 1), QStringLiteral("0"));
  }

  void deleteAnalogInput() {
    std::vector<Mark> marks = Revolutions(40, 0, kPeriod, {{2, 4}});
    marks.insert(marks.begin() + 10, {41, 40u << 8});  // input 41, then 40
    marks.insert(marks.begin() + 20, {40, 41u << 8});  // input 40, then 41: stays
    marks.insert(marks.begin() + 30, {41, 41u << 8});
    auto w = Loaded(marks);
    QVERIFY(w->Action("_DeleteAnMI")->isEnabled());
    const std::uint32_t n = w->Rec().MarkCount;

    // A row that is no analog input is refused before any question.
    w->StringGrid()->SelectRow(3);
    w->Action("_DeleteAnMI")->trigger();
    QVERIFY(fQuestions.isEmpty());
    QCOMPARE(fMessages, QStringList{QString::fromUtf8(analysis::kNoAnalogRowMessage)});
    QCOMPARE(w->Rec().MarkCount, n);

    w->StringGrid()->SelectRow(36);
    const recording::Recording expected = Expected(*w, "delete-analog:41");
    w->Action("_DeleteAnMI")->trigger();
    QCOMPARE(fQuestions, QStringList{"Удалить аналоговый канал 41"});
    QCOMPARE(Bytes(w->Rec()), Bytes(expected));
    QCOMPARE(w->Rec().MarkCount, n - 2);
    QCOMPARE(w->StringGrid()->Text(36, 1), QStringLiteral("1"));  // the mark that has 41 second
  }

  void copyTo34AndMoveBack() {
    auto w = Loaded(Revolutions(40, 0, kPeriod, {{2, 4}}));
    w->StringGrid()->SelectRow(3);
    const std::uint32_t n = w->Rec().MarkCount;
    const recording::Recording copied = Expected(*w, "copy-to-34:3");
    w->Action("Copyto34")->trigger();
    QCOMPARE(fQuestions, QStringList{"Копировать все отметки из канала 3 в 34-й канал "});
    QCOMPARE(Bytes(w->Rec()), Bytes(copied));
    QCOMPARE(w->Rec().MarkCount, n + 156);
    QCOMPARE(w->StringGrid()->Text(34, 1), QStringLiteral("156"));
    QVERIFY(!w->StopForm().isVisible());

    w->StringGrid()->SelectRow(5);
    const recording::Recording moved = Expected(*w, "move-from-34:5");
    w->Action("Movefrom34")->trigger();
    QCOMPARE(fQuestions.last(), QStringLiteral("Переместить все отметки из канала 34 в канал 5"));
    QCOMPARE(Bytes(w->Rec()), Bytes(moved));
    QCOMPARE(w->StringGrid()->Text(34, 1), QStringLiteral("0"));
    QCOMPARE(w->StringGrid()->Text(5, 1), QStringLiteral("156"));
    CheckViewShows(*w);

    // Cancel changes nothing; an analog row is refused before the question.
    fAnswer = false;
    const QByteArray now = Bytes(w->Rec());
    w->Action("Copyto34")->trigger();
    QCOMPARE(Bytes(w->Rec()), now);
    const qsizetype asked = fQuestions.size();
    w->StringGrid()->SelectRow(37);
    w->Action("Copyto34")->trigger();
    QCOMPARE(fQuestions.size(), asked);
    QCOMPARE(fMessages.size(), 1);
    QVERIFY(fMessages[0].contains(QStringLiteral("1–34")));
  }

  // "ОСТАНОВИТЬ" pressed while the removal runs: the channel's first marks are gone, all
  // others are where they were, and the table shows what is left.
  void stopWindowStopsDeletion() {
    const std::vector<Mark> original = Revolutions(30'000, 0, kPeriod, {{2, 6}, {3, 3}});
    auto w = Loaded(original);
    QCOMPARE(w->Rec().MarkCount, std::uint32_t(original.size()));
    bool stopShown = false;
    connect(w->ProgrBar(), &QProgressBar::valueChanged, this, [&](int v) {
      if (stopShown || v <= 0 || !w->StopForm().isVisible()) return;
      stopShown = true;
      w->StopForm().Button1()->click();
    });
    w->StringGrid()->SelectRow(3);
    w->Action("Clear")->trigger();
    QVERIFY(stopShown);
    QVERIFY(!w->StopForm().isVisible());

    const std::uint32_t all = std::count_if(original.begin(), original.end(), [](const Mark& m) { return m.ch == 2; });
    const std::uint32_t left = w->Rec().ChannelCounts[2];
    QVERIFY2(left > 0 && left < all, qPrintable(QStringLiteral("%1 of %2 left").arg(left).arg(all)));
    std::vector<Mark> expected;
    std::uint32_t removed = 0;
    for (const Mark& m : original) {
      if (m.ch == 2 && removed < all - left) {
        ++removed;
        continue;
      }
      expected.push_back(m);
    }
    QVERIFY(MarksOf(w->Rec()) == expected);
    QCOMPARE(w->StringGrid()->Text(3, 1), QString::number(left));
    recording::Recording recounted = w->Rec().Clone();
    analysis::CountMarks(recounted);
    QCOMPARE(recounted.ChannelCounts, w->Rec().ChannelCounts);

    // A new run arms the window again and, unstopped, clears the rest.
    w->Action("Clear")->trigger();
    QCOMPARE(w->Rec().ChannelCounts[2], 0u);
  }

  void truncateToZoomedRevolutions() {
    auto w = Loaded(Revolutions(100, 0, kPeriod, {{2, 3}}));
    w->Chart()->xAxis->setRange(10.4, 20.7);
    w->Action("_TrancMI")->trigger();
    QVERIFY(fQuestions.isEmpty());
    QVERIFY(fMessages.isEmpty());
    // Tacho marks 10 .. 19 and the blade marks of their revolutions.
    QCOMPARE(w->Rec().MarkCount, 40u);
    QCOMPARE(std::uint32_t(w->Rec().Marks()[0].Ticks), 1000 + 9 * kPeriod);
    QCOMPARE(w->Rec().TachoCount(), 10u);
    CheckViewShows(*w);
    // The chart shows the kept revolutions, no longer the old zoom.
    const QCPRange shown = w->Chart()->xAxis->range();
    QVERIFY(shown.contains(w->Chart()->TachoSeries()->data()->at(0)->key));
    QVERIFY(shown.contains((w->Chart()->TachoSeries()->data()->constEnd() - 1)->key));
    QVERIFY(shown.upper < 10.4);

    // A range no tacho mark numbers changes nothing and says so.
    const QByteArray before = Bytes(w->Rec());
    w->Chart()->xAxis->setRange(500, 600);
    w->Action("_TrancMI")->trigger();
    QCOMPARE(Bytes(w->Rec()), before);
    QCOMPARE(fMessages.size(), 1);
    QVERIFY(fMessages[0].startsWith(QStringLiteral("Усечение не выполнено")));
  }

  void truncateToZoomedTime() {
    const QString file = Path("time.bld");
    WriteFile(file, MarkBytes(Revolutions(100, 0, kPeriod, {{2, 3}})));
    ui::TIniF(Path("Tiprex.ini")).Write(ui::settings::TachoinTime, true);
    auto w = LoadedFile(file);
    QVERIFY(w->Params().TachoInTime);
    const std::uint32_t n = w->Rec().MarkCount;
    // The whole recording visible: every mark stays.
    w->Chart()->xAxis->setRange(-1, 100);
    w->Action("_TrancMI")->trigger();
    QCOMPARE(w->Rec().MarkCount, n);

    w->Chart()->xAxis->setRange(0.5, 1.0);
    const recording::Recording expected = Expected(*w, "truncate:0.5:1", {.timeAxis = true});
    w->Action("_TrancMI")->trigger();
    QCOMPARE(Bytes(w->Rec()), Bytes(expected));
    QVERIFY(w->Rec().MarkCount < n / 2);
    CheckViewShows(*w);
  }

  // The window's commands, saved by "Сохранить как..." and by "Сохранить несжатый", give
  // the very bytes `tiprex-cli edit` writes for the same steps on the same file: the same
  // tacho channel chosen, the same settings read, the same time origin, the same saving.
  void sameBytesAsTheCommandLine_data() {
    QTest::addColumn<QString>("file");  // "sim", "sim-inv" (with inversions) or a test data file
    // The menu actions in turn; "action@MIN:MAX" zooms the chart to MIN..MAX first.
    QTest::addColumn<QStringList>("actions");
    QTest::addColumn<QStringList>("steps");    // the command line's steps for the same edits
    QTest::addColumn<QStringList>("options");  // the command line's settings options
    QTest::addColumn<int>("row");              // the selected row of the channel table
    QTest::addColumn<QString>("shift");        // typed into the shift dialog
    const QStringList none;
    const QString rig = QStringLiteral(TIPREX_TEST_DATA "/ch6_3probes.bld");
    QTest::newRow("tacho repairs in turn") << "sim" << QStringList{"_Tacho1MI", "_Tacho2MI", "_Tacho3MI", "_N41"}
                                           << QStringList{"tacho1", "tacho2", "tacho3", "tacho4"} << none << 1 << "";
    QTest::newRow("tails, thinning, shifts") << "sim" << QStringList{"_FlushMI", "_DecimMI", "_ShiftMI", "Shift"}
                                             << QStringList{"flush", "thin:2:3", "shift-tacho:12.5", "shift:2:12.5"}
                                             << none << 2 << "12.5";
    // The dialog's field holds single precision: 3000.3 is 3000.300048828125 in both.
    QTest::newRow("shifts not exact in binary") << "sim" << QStringList{"_ShiftMI", "Shift"}
                                                << QStringList{"shift-tacho:3000.3", "shift:2:3000,3"} << none << 2
                                                << "3000.3";
    QTest::newRow("shifts in degrees") << "sim" << QStringList{"_ShiftMI", "Shift"}
                                       << QStringList{"shift-tacho:-7,25", "shift:3:-7,25"}
                                       << QStringList{"--degrees"} << 3 << "-7,25";
    QTest::newRow("inversions rearranged, then relative")
        << "sim-inv" << QStringList{"_RearrMI", "_RespTachoMI"} << QStringList{"rearrange", "relative"} << none << 1
        << "";
    QTest::newRow("channel operations") << "sim" << QStringList{"Copyto34", "Clear", "Movefrom34", "_DelChanMI"}
                                        << QStringList{"copy-to-34:2", "clear:2", "move-from-34:2", "delete-channel:2"}
                                        << none << 2 << "";
    QTest::newRow("repair, then truncate") << "sim" << QStringList{"_Tacho3MI", "_TrancMI@50.5:120.25"}
                                           << QStringList{"tacho3", "truncate:50.5:120.25"} << none << 1 << "";
    // Seconds counted from the second tacho mark as the repair left them.
    QTest::newRow("time axis: repair, then truncate")
        << "sim" << QStringList{"_Tacho1MI", "_Tacho3MI", "_TrancMI@1.5:4.25"}
        << QStringList{"tacho1", "tacho3", "truncate:1.5:4.25"} << QStringList{"--time-axis"} << 1 << "";
    // Thinning the tacho channel redraws the speed plot: "Усечение" is at hand at once.
    QTest::newRow("time axis: thin the tacho, shift it, truncate")
        << "sim" << QStringList{"_DecimMI", "_ShiftMI", "_TrancMI@0.5:3"}
        << QStringList{"thin:1:3", "shift-tacho:200", "truncate:0.5:3"} << QStringList{"--time-axis"} << 1 << "200";
    QTest::newRow("analog inputs: delete one, channel ops")
        << "sim-analog" << QStringList{"_FlushMI", "_DeleteAnMI", "_Tacho3MI"}
        << QStringList{"flush", "delete-analog:41", "tacho3"} << none << 36 << "";
    // Thinning a blade channel shows the row's statistics: "Удалить граф." brings the speed
    // plot back.
    QTest::newRow("rig: thin, truncate")
        << rig << QStringList{"_DecimMI", "_DelGrMI", "_TrancMI@10:100"} << QStringList{"thin:1:3", "truncate:10:100"}
        << none << 1 << "";
    QTest::newRow("rig: tails, copy, shift") << rig << QStringList{"_FlushMI", "Copyto34", "Shift"}
                                            << QStringList{"flush", "copy-to-34:3", "shift:3:100"} << none << 3 << "100";
    QTest::newRow("rig: statistics edits in degrees")
        << rig
        << QStringList{"_ShowStMI", "_DelMI@9.9:10.05", "_move33MI@10.1:10.2", "_merge33MI@10.15:10.17",
                       "_move34MI@10.25:10.4", "_merge34MI@10.3:10.35", "_Clear33MI"}
        << QStringList{"region-delete:3:9.9:10.05", "region-move33:3:10.1:10.2", "region-merge33:3:10.15:10.17",
                       "region-move34:3:10.25:10.4", "region-merge34:3:10.3:10.35", "clear33"}
        << QStringList{"--degrees"} << 3 << "";
    QTest::newRow("rig: statistics edits in millimetres")
        << rig << QStringList{"_ShowStMI", "_DelMI@180:187", "_move33MI@187.5:189"}
        << QStringList{"region-delete:3:180:187", "region-move33:3:187.5:189"} << none << 3 << "";
    QTest::newRow("rig: another stage diameter")
        << rig << QStringList{"Shift", "_ShowStMI", "_DelMI@86.5:87.5"}
        << QStringList{"shift:3:-1.5", "region-delete:3:86.5:87.5"} << QStringList{"--diameter", "1000"} << 3 << "-1.5";
    // The diameter field holds single precision too.
    QTest::newRow("rig: a diameter not exact in binary")
        << rig << QStringList{"Shift"} << QStringList{"shift:3:3000"} << QStringList{"--diameter", "1000.3"} << 3
        << "3000";
  }
  void sameBytesAsTheCommandLine() {
    QFETCH(QString, file);
    QFETCH(QStringList, actions);
    QFETCH(QStringList, steps);
    QFETCH(QStringList, options);
    QFETCH(int, row);
    QFETCH(QString, shift);
    const QString input = Path("in.bld");
    if (file.startsWith("sim"))
      QVERIFY(QFile::rename(
          WriteFaulty(400, file == "sim-inv" ? 0.01 : 0, file == "sim-analog" ? 2000 : 0), input));
    else
      QVERIFY(QFile::copy(file, input));
    const QByteArray original = ReadFile(input);
    ui::TIniF(Path("Tiprex.ini")).Write(ui::settings::TachoinTime, options.contains("--time-axis"));

    QProcess cli;
    cli.start(QStringLiteral(TIPREX_CLI_PATH), QStringList{"edit", input, "-o", Path("cli.bld")} + options + steps);
    QVERIFY(cli.waitForFinished(60'000));
    QVERIFY2(cli.exitCode() == 0, cli.readAllStandardError().constData());
    const QByteArray expected = ReadFile(Path("cli.bld"));
    QVERIFY(!expected.isEmpty());
    QVERIFY2(expected != original, "the steps change the recording");

    auto w = LoadedFile(input);
    ChangeParams(*w, [&](ui::Parameters& p) {
      p.reDecimator = 3;
      p.reXScale = options.contains("--degrees");
      if (const qsizetype at = options.indexOf("--diameter"); at >= 0) p.reDiametr = options[at + 1].toDouble();
    });
    ui::TShiftDlgFrm* dlg = w->findChild<ui::TShiftDlgFrm*>();
    for (const QString& item : actions) {
      const QStringList parts = item.split('@');
      w->StringGrid()->SelectRow(row);
      if (parts.size() == 2) {
        const QStringList range = parts[1].split(':');
        w->Chart()->xAxis->setRange(range[0].toDouble(), range[1].toDouble());
      }
      QAction* action = w->Action(parts[0]);
      QVERIFY2(action->isEnabled(), qPrintable(parts[0]));
      ShiftAnswer answer(*dlg, shift);
      action->trigger();
      QVERIFY2(fMessages.isEmpty(), qPrintable(item + ": " + fMessages.join('\n')));
    }
    Script(*w).answers.push_back({Path("window.bld"), 1});
    w->Action("_SaveAsMI")->trigger();
    QVERIFY(ReadFile(Path("window.bld")) == expected);
    // "Сохранить несжатый" writes the same (over the file the window now names).
    QVERIFY(QFile::remove(Path("window.bld")));
    w->Action("_SaveMI")->trigger();
    QVERIFY(ReadFile(Path("window.bld")) == expected);
    // Compressed, through the second filter of "Сохранить как..." and a ".bldx" output.
    cli.start(QStringLiteral(TIPREX_CLI_PATH), QStringList{"edit", input, "-o", Path("cli.bldx")} + options + steps);
    QVERIFY(cli.waitForFinished(60'000));
    QCOMPARE(cli.exitCode(), 0);
    Script(*w).answers.push_back({Path("window.bldx"), 2});
    w->Action("_SaveAsMI")->trigger();
    QVERIFY(ReadFile(Path("window.bldx")) == ReadFile(Path("cli.bldx")));
    QVERIFY(fMessages.isEmpty());
  }

  // What the window refuses, the command line refuses with the same words, and the
  // other way round: the last action either is disabled or says why it did nothing, and
  // `tiprex-cli edit` with the same steps fails with that reason and writes nothing.
  void refusedAsTheCommandLineRefuses_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QStringList>("actions");  // the last one is refused
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<int>("row");
    QTest::addColumn<bool>("enabled");  // whether the window offers the refused command
    const QStringList tachoCleared{"Clear"}, cleared{"clear:1"}, relative{"_RespTachoMI"}, rel{"relative"};
    for (const auto& [action, step] : {std::pair{"_Tacho1MI", "tacho1"}, {"_Tacho2MI", "tacho2"},
                                       {"_Tacho3MI", "tacho3"}, {"_N41", "tacho4"}, {"_FlushMI", "flush"}})
      QTest::addRow("no tacho marks: %s", step) << "sim" << tachoCleared + QStringList{action}
                                                << cleared + QStringList{step} << 1 << true;
    for (const auto& [action, step] : {std::pair{"_Tacho1MI", "tacho1"}, {"_Tacho3MI", "tacho3"},
                                       {"_N41", "tacho4"}, {"_RearrMI", "rearrange"}, {"_ShiftMI", "shift-tacho:10"}})
      QTest::addRow("tacho-relative: %s", step) << "clean" << relative + QStringList{action} << rel + QStringList{step}
                                                << 2 << true;
    QTest::newRow("inversions: relative") << "sim-inv" << relative << rel << 1 << false;
    // "action@MIN:MAX": the chart zoomed to MIN..MAX first.
    QTest::newRow("stretch past the end: truncate")
        << "sim" << QStringList{"_TrancMI@500:600"} << QStringList{"truncate:500:600"} << 1 << true;
    QTest::newRow("stretch before the start: truncate")
        << "clean" << QStringList{"_TrancMI@-20:-10"} << QStringList{"truncate:-20:-10"} << 1 << true;
    // "action#TEXT": TEXT typed into the shift dialog (10 otherwise; its field takes no
    // exponent). 2^70 and 2^44 mm are more revolutions than a counter holds.
    QTest::newRow("shift beyond any counter: tacho") << "clean" << QStringList{"_ShiftMI#1180591620717411303424"}
                                                     << QStringList{"shift-tacho:1180591620717411303424"} << 1 << true;
    QTest::newRow("shift beyond any counter: channel")
        << "clean" << QStringList{"Shift#-17592186044416"} << QStringList{"shift:3:-17592186044416"} << 3 << true;
  }
  void refusedAsTheCommandLineRefuses() {
    QFETCH(QString, file);
    QFETCH(QStringList, actions);
    QFETCH(QStringList, steps);
    QFETCH(int, row);
    QFETCH(bool, enabled);
    const QString input = Path("in.bld");
    // "clean": no tacho faults, which would leave a doubled tacho mark dated before the
    // offset after it (the tacho-relative form is told from the marks).
    if (file == "clean")
      WriteFile(input, PassportBytes() + MarkBytes(Revolutions(60, 0, kPeriod, {{2, 4}}, 1'000'000'000)));
    else
      QVERIFY(QFile::rename(WriteFaulty(300, file == "sim-inv" ? 0.01 : 0), input));
    QProcess cli;
    cli.start(QStringLiteral(TIPREX_CLI_PATH), QStringList{"edit", input, "-o", Path("cli.bld")} + steps);
    QVERIFY(cli.waitForFinished(60'000));
    const QString refusal = QString::fromUtf8(cli.readAllStandardError());
    QVERIFY2(cli.exitCode() != 0, qPrintable(refusal));
    QVERIFY(!QFile::exists(Path("cli.bld")));

    auto w = LoadedFile(input);
    ui::TShiftDlgFrm* dlg = w->findChild<ui::TShiftDlgFrm*>();
    for (const QString& name : actions.mid(0, actions.size() - 1)) {
      w->StringGrid()->SelectRow(row);
      w->Action(name)->trigger();
    }
    QVERIFY2(fMessages.isEmpty(), qPrintable(fMessages.join('\n')));
    const QByteArray before = Bytes(w->Rec());
    QAction* last = w->Action(actions.last().section('@', 0, 0).section('#', 0, 0));
    QCOMPARE(last->isEnabled(), enabled);
    if (!enabled) return;
    if (const QStringList zoom = actions.last().section('@', 1).split(':'); zoom.size() == 2)
      w->Chart()->xAxis->setRange(zoom[0].toDouble(), zoom[1].toDouble());
    const QString typed = actions.last().section('#', 1);
    ShiftAnswer answer(*dlg, typed.isEmpty() ? QStringLiteral("10") : typed);
    last->trigger();
    QCOMPARE(Bytes(w->Rec()), before);
    QCOMPARE(fMessages.size(), 1);
    QVERIFY2(refusal.contains(fMessages[0]), qPrintable(fMessages[0] + " / " + refusal));
  }

  // Every command of the core's table is in a menu: a row naming its step, whose action
  // carries the core row's caption (the window writes no caption of its own), and which
  // starts disabled unless its rule allows it without a recording.
  void menuRowsRunTheCoreCommands() {
    auto w = MakeWindow();
    QStringList inMenus;
    for (const ui::CommandRow& row : ui::CommandRows()) {
      if (!row.EditStep) continue;
      const analysis::EditCommandInfo* command = analysis::FindEditCommand(row.EditStep);
      QVERIFY2(command, row.EditStep);
      QVERIFY2(!row.Caption, row.Name);
      QCOMPARE(w->Action(row.Name)->iconText(),
               QString::fromUtf8(command->caption.data(), qsizetype(command->caption.size())));
      inMenus << QString::fromLatin1(row.EditStep);
    }
    for (const analysis::EditCommandInfo& command : analysis::EditCommandTable())
      QVERIFY2(inMenus.contains(QString::fromLatin1(command.name.data(), qsizetype(command.name.size()))),
               std::string(command.name).c_str());
  }

  // A view made after the window hears every change of the recording through the
  // session: one aboutToChange and one changed per load, join and edit (none for a
  // command cancelled at its question), the session's speed points already matching the
  // recording when changed arrives, and an effect that says what changed.
  void aNewViewHearsEveryChange() {
    auto w = MakeWindow();
    QStringList heard;
    std::vector<analysis::EditEffect> effects;
    connect(&w->State(), &ui::Session::aboutToChange, this, [&] { heard << "about"; });
    connect(&w->State(), &ui::Session::changed, this, [&](const analysis::EditEffect& e) {
      heard << "changed";
      effects.push_back(e);
      const analysis::TachoSpeedPlot now = analysis::ComputeTachoSpeed(w->Rec(), w->Params().TachoInTime);
      QCOMPARE(w->State().Speed().size(), now.size());
    });
    const QString file = Path("rec.bld");
    WriteFile(file, PassportBytes() + MarkBytes(Revolutions(200, 0, kPeriod, {{2, 4}, {5, 2}})));
    Open(*w, file);
    QCOMPARE(heard, (QStringList{"about", "changed"}));
    QVERIFY(effects.back().orderChanged && effects.back().recounted && effects.back().tachoChanged);
    QCOMPARE(effects.back().channels.count(), std::size_t(recording::kCountedCodes));

    // A join is a load.
    const QString more = Path("more.bld");
    WriteFile(more, MarkBytes(Revolutions(50, 0, kPeriod, {{2, 4}}, 1000 + 200 * kPeriod)));
    Script(*w).answers.push_back({more, 2});
    w->Action("_ConcatBldMI")->trigger();
    QCOMPARE(heard.size(), 4);
    QVERIFY(effects.back().recounted);

    // A tacho repair, a channel edit asked and refused, the same edit done.
    w->Action("_Tacho1MI")->trigger();
    QCOMPARE(heard.size(), 6);
    w->StringGrid()->SelectRow(6);
    fAnswers << false;
    w->Action("Clear")->trigger();
    QCOMPARE(heard.size(), 6);
    w->Action("Clear")->trigger();
    QCOMPARE(heard.size(), 8);
    QVERIFY(effects.back().channels.test(5));
    QVERIFY(!effects.back().tachoChanged);
    QCOMPARE(w->Rec().ChannelCounts[5], 0u);

    // "Удалить канал" of the tacho channel: the speed plot goes with its marks.
    w->StringGrid()->SelectRow(1);
    w->Action("_DelChanMI")->trigger();
    QCOMPARE(heard.size(), 10);
    QVERIFY(effects.back().tachoChanged);
    QCOMPARE(w->Chart()->TachoSeries()->dataCount(), 0);
    for (int k = 0; k < heard.size(); k += 2) QCOMPARE(heard.mid(k, 2), (QStringList{"about", "changed"}));
    QVERIFY(fMessages.isEmpty());
  }

  // The questions name the channel the selected row shows; rows 35..38 show inputs 40..43.
  void questionTexts() {
    QCOMPARE(ui::DeleteChannelQuestion(5), std::string("Удалить отметки канала 5"));
    QCOMPARE(ui::ClearChannelQuestion(34), std::string("Удалить все отметки из канала 34"));
    QCOMPARE(ui::DeleteAnalogQuestion(analysis::CodeOfTableRow(36)), std::string("Удалить аналоговый канал 41"));
    QCOMPARE(ui::CopyTo34Question(4), std::string("Копировать все отметки из канала 4 в 34-й канал "));
    QCOMPARE(ui::MoveFrom34Question(4), std::string("Переместить все отметки из канала 34 в канал 4"));
    QCOMPARE(ui::ThinQuestion(3, 11113), std::string("Проредить канал 3 в 11113 раз с удалением в 33-й канал"));
    QCOMPARE(ui::RegionDeleteQuestion(5), std::string("Удалить отметки из канала5 в пределах выбранного участка"));
    QCOMPARE(ui::RegionMoveQuestion(5, 33), std::string("Переместить эти отметки из канала5 в 33-й канал "));
    QCOMPARE(ui::RegionMoveQuestion(12, 34), std::string("Переместить эти отметки из канала12 в 34-й канал "));
    QCOMPARE(ui::RegionMergeQuestion(5, 33), std::string("Переместить эти отметки из канала 33 в канал 5"));
    QCOMPARE(ui::RegionMergeQuestion(7, 34), std::string("Переместить эти отметки из канала 34 в канал 7"));
  }

  // The window after a thinning and a copy into channel 34; with TIPREX_EDIT_SCREENSHOT
  // set, saved there as a picture to look at, the shift dialog beside it.
  void windowAfterEdits() {
    auto w = LoadedFile(WriteFaulty(300));
    w->resize(839, 600);
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    w->Action("_Tacho1MI")->trigger();
    w->Action("_Tacho3MI")->trigger();
    ChangeParams(*w, [](ui::Parameters& p) { p.reDecimator = 4; });
    w->StringGrid()->SelectRow(2);
    w->Action("_DecimMI")->trigger();
    w->StringGrid()->SelectRow(3);
    w->Action("Copyto34")->trigger();
    CheckViewShows(*w);
    QCOMPARE(w->StringGrid()->Text(34, 1), QString::number(w->Rec().ChannelCounts[2]));
    const QString shot = qEnvironmentVariable("TIPREX_EDIT_SCREENSHOT");
    if (shot.isEmpty()) return;
    QVERIFY(w->grab().save(shot));
    ui::TShiftDlgFrm* dlg = w->findChild<ui::TShiftDlgFrm*>();
    dlg->adjustSize();
    QVERIFY(dlg->grab().save(QFileInfo(shot).dir().filePath("shift_" + QFileInfo(shot).fileName())));
  }
};

QTEST_MAIN(TestEditCommands)
#include "test_editcommands.moc"
