// The analysis windows reached from the main window's menus: "Список" opens the gate-list
// window on the session's gate list and histograms, and "Обработать" then applies the
// gates it made exactly as the core does; the gate files fill that window; "Просмотр"
// shows the recording's analog window; "Сохранить как USML" writes what the core writes
// under the chosen name; "Открыть сигнал отметчика" merges the real sensor signal's
// passages exactly as the core does, into a loaded recording or into the empty one;
// "Метрология" shows the protocol of the shown channels.
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QtTest>
#include <functional>

#include <qcustomplot.h>

#include "UiFixtures.h"
#include "WindowTest.h"
#include "analysis/AnalogView.h"
#include "analysis/AngleGates.h"
#include "analysis/GateProcessing.h"
#include "analysis/Histogram.h"
#include "analysis/Metrology.h"
#include "analysis/SensorFill.h"
#include "analysis/ShiftSearch.h"
#include "analysis/Simulator.h"
#include "analysis/TachoSpeed.h"
#include "controls/NumericEdits.h"
#include "export/AnalogExport.h"
#include "recording/GateFile.h"
#include "ui/AnalysisCommands.h"
#include "ui/ChannelTable.h"
#include "ui/CorrForm.h"
#include "ui/GateFileCommands.h"
#include "ui/FillFromSignalForm.h"
#include "ui/MainWindow.h"
#include "ui/Messages.h"
#include "ui/MetrologyForm.h"
#include "ui/Settings.h"
#include "ui/VideoForm.h"

using namespace tiprex;
using namespace tiprex::uitest;
using ui::TMain;

namespace {

QByteArray Bytes(const recording::Recording& rec) {
  return QByteArray(reinterpret_cast<const char*>(rec.Data()), static_cast<qsizetype>(rec.Size()));
}

const QString kSignal = QStringLiteral(TIPREX_TEST_DATA "/sensor_ch2.f64");
constexpr std::int64_t kSignalRate = 500'000;

// Runs `act` on the first visible window of type T once it is shown (a modal window
// opened by a menu command), then closes it unless `act` did. `done` tells whether it ran.
template <class T>
class WhenShown : public QObject {
 public:
  explicit WhenShown(std::function<void(T&)> act) : fAct(std::move(act)) {
    connect(&fTimer, &QTimer::timeout, this, [this] { Poll(); });
    fTimer.start(10);
  }
  bool done = false;

 private:
  void Poll() {
    if (done) return;
    for (QWidget* w : QApplication::topLevelWidgets()) {
      T* window = qobject_cast<T*>(w);
      if (!window || !window->isVisible()) continue;
      done = true;
      fTimer.stop();
      fAct(*window);
      if (window->isVisible()) window->close();
      return;
    }
  }
  std::function<void(T&)> fAct;
  QTimer fTimer;
};

// The window's choices for the real sensor signal, then the fill button.
void FillWithSignal(ui::TFillFromSignalForm& f) {
  f.SetFileName(kSignal);
  f.ComboBox1()->setCurrentIndex(0);
  f.LabeledEdit2()->setText(QString::number(kSignalRate));
  QVERIFY(f.ButtonFillClick());
}

}  // namespace

class TestAnalysisCommands : public WindowTest {
  Q_OBJECT

  // The window's scripted dialogs (every window here gets them at once).
  std::unique_ptr<TMain> MakeWindow() {
    auto w = WindowTest::MakeWindow();
    WindowTest::Script(*w);
    return w;
  }
  static ScriptedDialogs& Script(TMain& w) { return static_cast<ScriptedDialogs&>(w.Dialogs()); }

  // A simulated recording (tacho code 0, blade sensors codes 1..3), loaded by "Открыть".
  std::unique_ptr<TMain> Loaded(double analogRate = 0, int revolutions = 200) {
    analysis::SimulatorParams p;
    p.seed = 7;
    p.blades = 12;
    p.sensors = 3;
    p.revolutions = revolutions;
    p.analogRate = analogRate;
    const QString file = Path("sim.bld");
    analysis::WriteSimulatedRecording(file.toStdString(), p);
    auto w = MakeWindow();
    Script(*w).answers.push_back({file, 1});
    TachoAnswer tacho(w->TachoDlg(), 0);  // a short recording may leave the choice open
    w->Action("_OpenBldMI")->trigger();
    if (w->Rec().MarkCount == 0) qWarning("nothing loaded");
    return w;
  }

  static void Show(TMain& w, int row) {
    w.StringGrid()->SelectRow(row);
    w.Action("_ShowStMI")->trigger();
  }

 private slots:
  void init() { Begin(); }
  void cleanup() { End(); }

  // "Список" in statistics mode: the window gets the tacho channel and the histograms;
  // a shift calculation, a gate on the reference channel and its shifted copies made
  // there are the session's gates, and "Обработать" applies them as the core does.
  void gateListThenProcess() {
    auto w = Loaded();
    QVERIFY(!w->Action("_ListGateMI")->isEnabled());
    for (int row : {2, 3, 4}) Show(*w, row);
    QVERIFY(w->Action("_ListGateMI")->isEnabled());
    ui::TCorrForm& corr = w->Analysis().CorrForm();

    analysis::ShiftTable expectedShifts;
    {
      std::array<analysis::ShiftHistogram, analysis::kShiftChannels> hs{};
      for (int c = 0; c < analysis::kShiftChannels; ++c)
        if (const auto* h = w->State().Histograms()[std::size_t(c)].get()) hs[std::size_t(c)] = {h->stick(), h->bounds().back()};
      analysis::CalculateShifts(expectedShifts, 1, w->Rec().TachoChannel, hs, analysis::ShiftMethod::Fast);
    }

    WhenShown<ui::TCorrForm> act([&](ui::TCorrForm& f) {
      QCOMPARE(&f, &corr);
      QCOMPARE(f.TachoChannel(), int(w->Rec().TachoChannel));
      f.RefChannelEdit()->SetIntNum(2);
      f.IntEdit1Change();
      f.ActCalkulateExecute();
      QCOMPARE(f.ShiftList()->count(), analysis::kShiftChannels);
      for (int c = 0; c < analysis::kShiftChannels; ++c) {
        QCOMPARE(f.Shifts().ChannelShift[std::size_t(c)], expectedShifts.ChannelShift[std::size_t(c)]);
        QCOMPARE(f.ShiftList()->item(c)->text(), QString::fromStdString(expectedShifts.items[std::size_t(c)].item));
      }
      // A gate over the first tenth of the revolution, carried to channels 3 and 4.
      f.Chart1()->xAxis->setRange(0.0, f.lPiD() / 10);
      f.Button1Click();
      const auto bounds = w->State().Histograms()[1]->bounds();
      QCOMPARE(f.lPiD(), double(bounds.back() - bounds.front()));  // the reference histogram's length
      f.ShiftList()->item(2)->setCheckState(Qt::Checked);
      f.ShiftList()->item(3)->setCheckState(Qt::Checked);
      QVERIFY(f.AddShiftedButton()->isEnabled());
      f.Button3Click();
      f.GateListBox()->item(0)->setCheckState(Qt::Checked);  // the reference gate permits
      f.accept();
    });
    w->Action("_ListGateMI")->trigger();
    QVERIFY(act.done);
    QVERIFY(fMessages.isEmpty());
    const analysis::TAngleGates& gates = w->State().Gates();
    QVERIFY2(gates.GetNGates() >= 3, qPrintable(QString::number(gates.GetNGates())));
    recording::TAngleGate first;
    QVERIFY(gates.GetGate(0, first));
    QCOMPARE(int(first.Chan), 1);
    QCOMPARE(int(first.TachoChan), int(w->Rec().TachoChannel));
    QCOMPARE(int(first.demon), 1);

    recording::Recording expected = w->Rec().Clone();
    analysis::TAngleGates expectedGates = gates;
    const analysis::EditEffect effect = analysis::ProcessGates(expected, expectedGates);
    QVERIFY(effect.marks > 0);
    w->Action("_ProcGateMI")->trigger();
    QVERIFY(Bytes(w->Rec()) == Bytes(expected));
    QVERIFY(w->Rec().ChannelCounts == expected.ChannelCounts);
  }

  // "Загр.угл.ворот" of a file with a damaged record after a good one: the good gate
  // stays and the window lists it, the error is shown, and the window's file label and
  // memo take nothing from the failed file.
  void failedGateLoadKeepsWindowTexts() {
    auto w = Loaded(0, 50);
    ui::TCorrForm& corr = w->Analysis().CorrForm();
    analysis::TAngleGates good;
    recording::TAngleGate g;
    g.Chan = 1;
    g.lpillar = 0.1f;
    g.rpillar = 0.2f;
    good.AddGt(g);
    good.Gates2File(Path("bad.gts").toStdString(), "rec.bld", "комментарий");
    QByteArray bytes = ReadFile(Path("bad.gts"));
    QVERIFY(!bytes.isEmpty());
    QByteArray record = bytes.right(14);
    record[0] = char(30);  // channel code 30: no gate list for it
    WriteFile(Path("bad.gts"), bytes + record);

    Script(*w).answers.push_back({Path("bad.gts"), 1});
    w->Action("_LoadGateMI")->trigger();
    QCOMPARE(fMessages.size(), 1);
    QCOMPARE(w->State().Gates().GetNGates(), 1);
    QCOMPARE(corr.GateListBox()->count(), 1);
    QCOMPARE(corr.TopLabel()->text(), QStringLiteral("файла нет"));
    QCOMPARE(corr.Comment(), QString());

    // Saved again with the window's comment, which now goes into the file.
    corr.Memo1()->setPlainText(QStringLiteral("ступень 2"));
    Script(*w).answers.push_back({Path("again.gts"), 1});
    w->Action("_SaveGateMI")->trigger();
    QCOMPARE(fMessages.size(), 1);
    analysis::TAngleGates back;
    back.File2Gates(recording::TGateMode::New, Path("again.gts").toStdString());
    const recording::GateFileText text = recording::SplitGateText(back.TextBlock());
    QCOMPARE(QString::fromStdString(text.name), QString::fromStdString(w->Rec().FileName));
    QVERIFY2(QString::fromStdString(text.comment).startsWith(QStringLiteral("ступень 2")),
             text.comment.c_str());
  }

  // Analog samples enable "Просмотр", which shows the core's window of the recording and
  // steps on with "--->".
  void analogViewFromMenu() {
    auto w = Loaded(2000, 50);
    QVERIFY(w->Action("_ViewMI")->isEnabled());
    QVERIFY(w->Action("_SaveUSMLMI")->isEnabled());
    const analysis::AnalogWindow first = analysis::PlotAnalogWindow(w->Rec(), 0);
    const analysis::AnalogWindow second = analysis::PlotAnalogWindow(w->Rec(), first.windowEnd);
    QVERIFY(!first.series[0].empty());
    WhenShown<ui::TVideoForm> act([&](ui::TVideoForm& v) {
      QCOMPARE(v.Window().windowEnd, first.windowEnd);
      QCOMPARE(v.Chart1()->graph(0)->dataCount(), int(first.series[0].size()));
      QCOMPARE(v.Chart1()->graph(0)->data()->at(0)->value, first.series[0][0].y);
      QCOMPARE(v.Chart1()->graph(4)->dataCount(), int(first.series[4].size()));
      v.Button1Click();
      QCOMPARE(v.WindowStart(), first.windowEnd);
      QCOMPARE(v.Window().windowEnd, second.windowEnd);
    });
    w->Action("_ViewMI")->trigger();
    QVERIFY(act.done);
    QCOMPARE(w->Analysis().VideoForm().WindowStart(), first.windowEnd);  // kept for the next showing
  }

  // The view is made once for the run: after a recording without an analog sampling
  // frequency it shows the message, and its axes keep nothing of the recording before.
  void analogViewWithoutRateForgetsPreviousAxes() {
    auto w = Loaded(2000, 50);
    QCPRange plottedX;
    WhenShown<ui::TVideoForm> first([&](ui::TVideoForm& v) { plottedX = v.Chart1()->xAxis->range(); });
    w->Action("_ViewMI")->trigger();
    QVERIFY(first.done);
    analysis::SimulatorParams p;
    p.seed = 8;
    p.blades = 4;
    p.sensors = 1;
    p.revolutions = 30;
    const QString file = Path("norate.bld");
    analysis::WriteSimulatedRecording(file.toStdString(), p);
    Open(*w, file);
    QCOMPARE(w->Rec().AnalogSampleRate, 0.0);
    QVERIFY(w->Action("_ViewMI")->isEnabled());  // the analog commands stay enabled
    WhenShown<ui::TVideoForm> second([&](ui::TVideoForm& v) {
      QVERIFY(v.MessageLabel()->isVisibleTo(&v));
      QVERIFY(v.Chart1()->xAxis->range() != plottedX);
      QCOMPARE(v.Chart1()->xAxis->range(), QCPRange(0, 5));
      QCOMPARE(v.Chart1()->graph(0)->dataCount(), 0);
    });
    w->Action("_ViewMI")->trigger();
    QVERIFY(second.done);
  }

  // A recording path and a comment with characters code page 1251 cannot hold: the gate
  // file is written with "?" for each, and the user is told how many.
  void gateSaveReplacesCharactersOutside1251() {
    QVERIFY(QDir(fDir->path()).mkpath(QStringLiteral("测试")));
    analysis::SimulatorParams p;
    p.seed = 7;
    p.blades = 4;
    p.sensors = 1;
    p.revolutions = 30;
    const QString file = Path(QStringLiteral("测试/ротор.bld"));
    analysis::WriteSimulatedRecording(QFile::encodeName(file).toStdString(), p);
    auto w = MakeWindow();
    Open(*w, file);
    QVERIFY(w->Rec().MarkCount > 0);
    w->Analysis().CorrForm().Memo1()->setPlainText(QStringLiteral("Grüße, ступень 2"));
    Script(*w).answers.push_back({Path("gates.gts"), 1});
    w->Action("_SaveGateMI")->trigger();
    QCOMPARE(fMessages, QStringList{ui::TGateFileCommands::ReplacedCharactersMessage(2, 2)});
    analysis::TAngleGates back;
    back.File2Gates(recording::TGateMode::New, Path("gates.gts").toStdString());
    const recording::GateFileText text = recording::SplitGateText(back.TextBlock());
    QCOMPARE(QString::fromStdString(text.name), QString(file).replace(QStringLiteral("测试"), QStringLiteral("??")));
    QVERIFY2(QString::fromStdString(text.comment).startsWith(QStringLiteral("Gr??e, ступень 2")), text.comment.c_str());
  }

  // "Сохранить как USML": the dialog's title and filter, no overwrite question (an
  // existing file is appended to); the data files are the core's; Cancel writes nothing.
  void usmlExportFromMenu() {
    auto w = Loaded(2000, 50);
    ScriptedDialogs& d = Script(*w);
    const std::size_t opened = d.calls.size();  // the load's own dialog
    w->Action("_SaveUSMLMI")->trigger();        // cancelled
    QCOMPARE(d.calls.size(), opened + 1);
    const ui::FileDialogRequest& r = d.calls.back().request;
    QVERIFY(d.calls.back().save);
    QCOMPARE(r.Title, QStringLiteral("Сохранение аналогового сигнала"));
    QCOMPARE(r.Filters, QStringList{"Orvo files (*.orvo)"});
    QVERIFY(!r.ConfirmOverwrite);
    QCOMPARE(r.Directory, QFileInfo(Path("sim.bld")).absolutePath());
    QCOMPARE(QDir(fDir->path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList{});

    d.answers.push_back({Path("set"), 1});
    w->Action("_SaveUSMLMI")->trigger();
    QVERIFY2(fMessages.isEmpty(), qPrintable(fMessages.join('|')));
    export_::ExportAnalogInput(w->Rec(), Path("core").toStdString(), ui::TAnalysisCommands::UserDescriptionLocale());
    QVERIFY(QFile::exists(Path("set/set.orvo")));
    for (const QString& channel : {QStringLiteral("Аналоговый вход.dat"), QStringLiteral("Тахоканал.dat")}) {
      const QByteArray ours = ReadFile(Path("set/") + channel);
      QVERIFY(!ours.isEmpty());
      QCOMPARE(ours, ReadFile(Path("core/") + channel));
    }
    const QByteArray description = ReadFile(Path("set/set.orvo"));
    QVERIFY(description.contains("Freq=2000"));
    // The start time 0 in the user's short date form.
    QVERIFY(description.contains("Date=" + QLocale().toString(QDate(1899, 12, 30), QLocale::ShortFormat).toUtf8()));

    // The data set's description file chosen: the channels go into it again, their
    // sections overwritten in place (three sections still), their data files replaced.
    d.answers.push_back({Path("set/set.orvo"), 1});
    w->Action("_SaveUSMLMI")->trigger();
    QVERIFY2(fMessages.isEmpty(), qPrintable(fMessages.join('|')));
    const QByteArray again = ReadFile(Path("set/set.orvo"));
    QCOMPARE(again.count("\n[") + (again.startsWith('[') ? 1 : 0), 3);
    QCOMPARE(ReadFile(Path("set/Тахоканал.dat")), ReadFile(Path("core/Тахоканал.dat")));
  }

  // "Открыть сигнал отметчика" into the loaded recording: the real sensor signal's
  // passages merged into channel 3 exactly as the core merges them, then the after-load
  // steps (the channel table shows the new count).
  void fillIntoLoadedRecording() {
    auto w = Loaded(0, 50);
    const std::vector<recording::TIndex> produced = analysis::DetectSensorPassages(
        analysis::ReadSensorSignal(kSignal.toStdString(), analysis::SensorSampleKind::Double),
        analysis::TicksPerSample(kSignalRate), 2);
    QCOMPARE(produced.size(), std::size_t{5});  // five arrivals in the signal
    recording::Recording expected = w->Rec().Clone();
    analysis::AfterLoadOptions o;
    o.autoTacho = true;
    analysis::FillChannelFromSignal(expected, produced, 2, o);
    const QString label = w->FilenameLbl()->text();

    w->StringGrid()->SelectRow(3);
    WhenShown<ui::TFillFromSignalForm> act([&](ui::TFillFromSignalForm& f) {
      QCOMPARE(f.windowTitle(), QStringLiteral("Выбор сигнала для заполнения канала 3"));
      FillWithSignal(f);
    });
    w->Action("_OpenSensSignal")->trigger();
    QVERIFY(act.done);
    QVERIFY2(fMessages.isEmpty(), qPrintable(fMessages.join('|')));
    QVERIFY(Bytes(w->Rec()) == Bytes(expected));
    QCOMPARE(w->Rec().ChannelCounts[2], expected.ChannelCounts[2]);
    QCOMPARE(w->StringGrid()->Text(3, 1), QString::number(expected.ChannelCounts[2]));
    QCOMPARE(w->FilenameLbl()->text(), label);

    // Closed without filling: nothing changes.
    const QByteArray before = Bytes(w->Rec());
    WhenShown<ui::TFillFromSignalForm> cancel([](ui::TFillFromSignalForm& f) { f.reject(); });
    w->Action("_OpenSensSignal")->trigger();
    QVERIFY(cancel.done);
    QVERIFY(Bytes(w->Rec()) == before);
  }

  // Without a loaded recording the result is the default passport and the produced
  // marks; the settings' last path and the file label stay. An analog row is refused.
  void fillIntoEmptyRecordingAndRefusedRow() {
    auto w = MakeWindow();
    w->Ini().Write(ui::settings::Path, Path("earlier.bld"));
    recording::Recording expected = w->Rec().Clone();
    const std::vector<recording::TIndex> produced = analysis::DetectSensorPassages(
        analysis::ReadSensorSignal(kSignal.toStdString(), analysis::SensorSampleKind::Double),
        analysis::TicksPerSample(kSignalRate), 1);
    analysis::MergeProducedMarks(expected, produced, 1);

    w->StringGrid()->SelectRow(2);
    WhenShown<ui::TFillFromSignalForm> act(FillWithSignal);
    TachoAnswer tacho(w->TachoDlg(), 0);  // should the census not settle the tacho channel
    w->Action("_OpenSensSignal")->trigger();
    QVERIFY(act.done);
    QVERIFY(Bytes(w->Rec()) == Bytes(expected));
    QCOMPARE(w->Rec().PassportLength, std::size_t{48});
    QCOMPARE(w->Rec().ChannelCounts[1], std::uint32_t(produced.size()));
    QCOMPARE(w->Ini().Read(ui::settings::Path), Path("earlier.bld"));
    QCOMPARE(w->FilenameLbl()->text(), QString());

    w->StringGrid()->SelectRow(35);  // analog input 40
    WhenShown<ui::TFillFromSignalForm> never([](ui::TFillFromSignalForm&) {});
    w->Action("_OpenSensSignal")->trigger();
    QCOMPARE(fMessages, QStringList{ui::TAnalysisCommands::kNoChannelRow});
    QVERIFY(!never.done);
  }

  // "Метрология" in statistics mode: the protocol of the shown channels against the
  // tacho plot's speed points, as the core writes it.
  void metrologyFromMenu() {
    auto w = Loaded(0, 100);
    QVERIFY(!w->Action("_MetrologyMI")->isEnabled());
    Show(*w, 3);
    QVERIFY(w->Action("_MetrologyMI")->isEnabled());
    const analysis::TachoSpeedPlot speed =
        analysis::ComputeTachoSpeed(w->Rec(), w->Params().TachoInTime, 0);
    analysis::MetrologyInput in;
    analysis::FillMetrologyFromRecording(in, w->Rec(), speed.rpm);
    in.fileName = w->Rec().FileName;
    in.decimalSeparator = '.';  // the C locale of the test
    analysis::ChannelStatistics s;
    s.code = 2;
    s.present = true;
    s.mean = w->State().Histograms()[2]->GetMV();
    s.rms = w->State().Histograms()[2]->GetRMSV();
    in.channels.push_back(s);
    const std::vector<export_::TextLine> expected = analysis::MetrologyProtocol(in);

    WhenShown<ui::TMetrologyForm> act([&](ui::TMetrologyForm& m) {
      QCOMPARE(m.Lines().size(), expected.size());
      for (std::size_t i = 0; i < expected.size(); ++i) QCOMPARE(m.Lines()[i].text, expected[i].text);
      QVERIFY(std::any_of(m.Lines().begin(), m.Lines().end(),
                          [](const export_::TextLine& l) { return l.text.rfind("Канал 3 ", 0) == 0; }));
      m.OKBtn()->click();
    });
    w->Action("_MetrologyMI")->trigger();
    QVERIFY(act.done);
    QVERIFY(fMessages.isEmpty());
  }
};

QTEST_MAIN(TestAnalysisCommands)
#include "test_analysiscommands.moc"
