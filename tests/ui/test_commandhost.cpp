// The file commands and the editing runner made with the session and a CommandHost of
// the test's own, with no main window at all: what they need of the window is the
// host's named operations (header window, recent list, stoppable run, the end of the
// program, the file-name label), and what is the session's (the recording, the
// statistics graphs) they take from the session.
#include <QtTest>
#include <map>

#include "UiFixtures.h"
#include "WindowTest.h"
#include "analysis/LoadSequence.h"
#include "recording/Errors.h"
#include "recording/RecordingFormats.h"
#include "ui/CommandHost.h"
#include "ui/EditRunner.h"
#include "ui/FileCommands.h"
#include "ui/Session.h"
#include "ui/Settings.h"

using namespace tiprex;
using namespace tiprex::uitest;

namespace {

constexpr std::uint32_t kPeriod = 2'000'000;  // 1200 rpm at 40 MHz

// A host that records what a command asks of it. The long runs run at once on the UI
// thread; the stoppable one hands the work a sink that is cancelled while `stopPressed`;
// the load runs the after-load steps between the session's BeginChange and EndLoad, as
// the window's does (the tacho question answered by its first row).
class FakeHost : public ui::CommandHost {
 public:
  explicit FakeHost(const QString& iniFile) : ini(iniFile) {}

  ui::Session session;  // before `window`: the commands, children of the window, go first
  QWidget window;
  ScriptedDialogs dialogs;
  ui::TIniF ini;
  std::map<std::string, std::function<void()>> handlers;
  QStringList calls;  // "RunLong", "RunStoppable", "ShowHeader", "CloseProgram", "recent: ", "label: ", "error: "
  int row = 1;
  bool stopPressed = false;
  bool recentUnwritable = false;

  void Trigger(const char* name) { handlers.at(name)(); }

  ui::Session& State() override { return session; }
  QWidget* Window() override { return &window; }
  void Handle(const char* actionName, std::function<void()> handler) override {
    handlers[actionName] = std::move(handler);
  }
  bool RunLong(const Work& work) override {
    calls << QStringLiteral("RunLong");
    return Run(work, recording::NullProgress());
  }
  bool RunStoppable(const Work& work) override {
    calls << QStringLiteral("RunStoppable");
    StopSink stop(stopPressed);
    return Run(work, stop);
  }
  bool LoadAndProcess(const Loader& load) override {
    session.BeginChange();
    analysis::AfterLoadResult result;
    if (!Run([&](recording::ProgressSink& progress) {
          load(session.Rec(), progress);
          result = analysis::ProcessLoadedRecording(session.Rec(), {});
        }, recording::NullProgress())) {
      session.EndChange({});
      return false;
    }
    std::optional<recording::PassportInfo> passport;
    if (result.passport.passport) passport = *result.passport.passport;
    session.EndLoad(passport, std::move(result.speed), result.analogPresent);
    return true;
  }
  ui::FileDialogs& Dialogs() override { return dialogs; }
  ui::TIniF& Ini() override { return ini; }
  QString LastPathFolder() const override { return QString(); }
  int SelectedRow() const override { return row; }
  QCPRange VisibleRange() const override { return {0, 1}; }
  void SetFileLabel(const QString& text) override { calls << QStringLiteral("label: ") + text; }
  void ShowHeader() override { calls << QStringLiteral("ShowHeader"); }
  void AddRecent(const QString& name) override {
    if (recentUnwritable) throw recording::FileError("список последних файлов не записан");
    calls << QStringLiteral("recent: ") + name;
  }
  void CloseProgram() override { calls << QStringLiteral("CloseProgram"); }
  void ShowError(const QString& text) override { calls << QStringLiteral("error: ") + text; }

 private:
  class StopSink : public recording::ProgressSink {
   public:
    explicit StopSink(const bool& pressed) : fPressed(pressed) {}
    void Report(double) override {}
    bool Cancelled() const override { return fPressed; }

   private:
    const bool& fPressed;
  };

  bool Run(const Work& work, recording::ProgressSink& progress) {
    try {
      work(progress);
      return true;
    } catch (const std::exception& e) {
      ShowError(QString::fromUtf8(e.what()));
      return false;
    }
  }
};

}  // namespace

class TestCommandHost : public WindowTest {
  Q_OBJECT

  QString WriteRecording() {
    const QString file = Path("rec.bld");
    WriteFile(file, PassportBytes() + MarkBytes(Revolutions(40, 0, kPeriod, {{2, 4}, {5, 3}})));
    return file;
  }

 private slots:
  void init() { Begin(); }
  void cleanup() { End(); }

  // "Открыть", "Заголовок", "Сохранить как..." and "Выход" through the host alone.
  void fileCommandsNeedOnlyTheHost() {
    FakeHost host(Path("Tiprex.ini"));
    new ui::TFileCommands(host);
    const QString file = WriteRecording();

    host.Trigger("_HeadMI");  // nothing parsed yet: no header window
    QVERIFY(host.calls.isEmpty());

    host.dialogs.answers.push_back({file, 1});
    host.Trigger("_OpenBldMI");
    QCOMPARE(host.session.Rec().ChannelCounts[2], 156u);
    QCOMPARE(host.calls, QStringList{QStringLiteral("recent: ") + file});
    host.Trigger("_HeadMI");
    QCOMPARE(host.calls.last(), QStringLiteral("ShowHeader"));

    // A recent list that cannot be written is told; the recording is loaded all the same.
    host.recentUnwritable = true;
    host.dialogs.answers.push_back({file, 1});
    host.Trigger("_OpenBldMI");
    QCOMPARE(host.calls.last(), QStringLiteral("error: список последних файлов не записан"));
    QCOMPARE(host.session.Rec().ChannelCounts[2], 156u);

    // The label claims the new file once it is written, and the recording takes its name.
    const QString copy = Path("copy.bldx");
    host.dialogs.answers.push_back({Path("copy"), 2});
    host.calls.clear();
    host.Trigger("_SaveAsMI");
    QCOMPARE(host.calls, (QStringList{QStringLiteral("RunLong"), QStringLiteral("label: ") + copy +
                                                                     QStringLiteral(" вновь создан")}));
    QVERIFY(QFileInfo::exists(copy));
    QCOMPARE(QString::fromStdString(host.session.Rec().FileName), copy);
    recording::Recording reread;
    recording::OpenRecordingFile(reread, copy.toStdString(), true, recording::NullProgress());
    QCOMPARE(reread.MarkCount, host.session.Rec().MarkCount);

    host.Trigger("_ExitMI");
    QCOMPARE(host.calls.last(), QStringLiteral("CloseProgram"));
  }

  // The editing runner: a stoppable command runs through RunStoppable and "ОСТАНОВИТЬ"
  // reaches the core; every run is a change of the session; the graphs of "Удалить
  // канал" and of a thinning are asked of the session, there being no view to call.
  void editRunnerNeedsOnlyTheHost() {
    FakeHost host(Path("Tiprex.ini"));
    ui::InstallEditCommands(host);
    const std::string file = WriteRecording().toStdString();
    QVERIFY(host.LoadAndProcess([&](recording::Recording& rec, recording::ProgressSink& progress) {
      recording::OpenRecordingFile(rec, file, false, progress);
    }));
    ui::Parameters p = host.session.Params();
    p.reDecimator = 2;
    host.session.SetParams(p);
    int before = 0;
    QList<analysis::EditEffect> effects;
    QList<QPair<int, bool>> requests;
    connect(&host.session, &ui::Session::aboutToChange, this, [&] { ++before; });
    connect(&host.session, &ui::Session::changed, this, [&](const analysis::EditEffect& e) { effects << e; });
    connect(&host.session, &ui::Session::statisticsRequested, this,
            [&](int code, bool shown) { requests << qMakePair(code, shown); });

    host.row = 3;
    host.stopPressed = true;
    host.Trigger("Clear");
    QCOMPARE(fQuestions, QStringList{"Удалить все отметки из канала 3"});
    QCOMPARE(host.calls, QStringList{"RunStoppable"});
    QCOMPARE(host.session.Rec().ChannelCounts[2], 156u);  // stopped before its first mark
    QCOMPARE(before, 1);
    QCOMPARE(effects.size(), 1);
    QVERIFY(effects[0].stopped);

    host.stopPressed = false;
    host.Trigger("Clear");
    QCOMPARE(host.session.Rec().ChannelCounts[2], 0u);
    QCOMPARE(effects.size(), 2);
    QVERIFY(!effects[1].stopped && effects[1].channels.test(2));
    QVERIFY(requests.isEmpty());  // "Очистить" leaves the graphs alone

    // "Удалить канал" answered No: the row's graph is asked away all the same, the
    // recording is not touched and no change is announced.
    host.row = 6;
    fAnswer = false;
    host.Trigger("_DelChanMI");
    QCOMPARE(fQuestions.last(), QStringLiteral("Удалить отметки канала 6"));
    QCOMPARE(requests, (QList<QPair<int, bool>>{{5, false}}));
    QCOMPARE(host.session.Rec().ChannelCounts[5], 117u);
    QCOMPARE(before, 2);

    // A thinning touches the row's channel whose graph is not on screen: it is asked for.
    fAnswer = true;
    host.calls.clear();
    host.Trigger("_DecimMI");
    QCOMPARE(host.calls, QStringList{"RunLong"});
    QCOMPARE(host.session.Rec().ChannelCounts[5], 59u);  // every second mark of 117 kept
    QCOMPARE(requests.last(), qMakePair(5, true));
    QVERIFY(fMessages.isEmpty());
  }
};

QTEST_MAIN(TestCommandHost)
#include "test_commandhost.moc"
