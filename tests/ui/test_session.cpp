// The session: its change signals around an edit (also one that fails), the statistics
// mode as the one switch its followers obey, parameters written by the dialog only.
#include <QSignalSpy>
#include <QtTest>
#include <stdexcept>

#include "recording/Errors.h"
#include "../core/RecordingBuilder.h"
#include "analysis/Census.h"
#include "analysis/TachoSpeed.h"
#include "ui/Session.h"

using namespace tiprex;
using ui::Session;

Q_DECLARE_METATYPE(tiprex::analysis::EditEffect)

class TestSession : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { qRegisterMetaType<analysis::EditEffect>(); }

  void changeIsFramedBySignals() {
    Session session;
    QStringList order;
    analysis::EditEffect seen;
    connect(&session, &Session::aboutToChange, this, [&] { order << "about"; });
    connect(&session, &Session::changed, this, [&](const analysis::EditEffect& e) {
      order << "changed";
      seen = e;
    });
    const analysis::EditEffect result = session.Change([&](recording::Recording&) {
      order << "edit";
      analysis::EditEffect e;
      e.Touch(5);
      e.tachoChanged = false;
      return e;
    });
    QCOMPARE(order, (QStringList{"about", "edit", "changed"}));
    QVERIFY(seen.marksChanged);
    QVERIFY(seen.channels.test(5));
    QCOMPARE(seen.channels.count(), std::size_t{1});
    QCOMPARE(result.channels, seen.channels);
  }

  // An edit that throws half way may have changed marks: the views still hear changed()
  // with marksChanged, and the error goes on to the window.
  void failedChangeStillNotifies() {
    Session session;
    QSignalSpy about(&session, &Session::aboutToChange);
    QSignalSpy changed(&session, &Session::changed);
    bool thrown = false;
    try {
      session.Change([](recording::Recording&) -> analysis::EditEffect {
        throw recording::RangeError("неверный номер канала 35");
      });
    } catch (const recording::RangeError& e) {
      thrown = std::string(e.what()) == "неверный номер канала 35";
    }
    QVERIFY(thrown);
    QCOMPARE(about.count(), 1);
    QCOMPARE(changed.count(), 1);
    QVERIFY(changed.at(0).at(0).value<analysis::EditEffect>().marksChanged);
  }

  void statisticsModeNotifiesOnRealChangeOnly() {
    Session session;
    QSignalSpy spy(&session, &Session::statisticsModeChanged);
    session.SetStatisticsMode(false);  // already off
    QCOMPARE(spy.count(), 0);
    session.SetStatisticsMode(true);
    session.SetStatisticsMode(true);
    session.SetStatisticsMode(false);
    QCOMPARE(spy.count(), 2);
    QCOMPARE(spy.at(0).at(0).toBool(), true);
    QCOMPARE(spy.at(1).at(0).toBool(), false);
  }

  void statisticsClearedTogether() {
    Session session;
    QCOMPARE(int(session.Histograms().size()), 34);
    session.SetShown(1, true);
    session.SetShown(5, true);
    QCOMPARE(session.ShownHistogramCount(), 2);
    session.ClearStatistics();
    QCOMPARE(session.ShownHistogramCount(), 0);
    for (const auto& slot : session.Histograms()) QVERIFY(!slot);
  }

  void parametersStartAsFirstStartAndNotifyChanges() {
    Session session;
    QCOMPARE(session.Params().reDiametr, 2111.0f);
    QCOMPARE(session.Params().reDecimator, 11113);
    QSignalSpy spy(&session, &Session::parametersChanged);
    ui::Parameters p = session.Params();
    session.SetParams(p);
    QCOMPARE(spy.count(), 0);
    p.reXScale = true;
    session.SetParams(p);
    QCOMPARE(spy.count(), 1);
    QVERIFY(session.Params().reXScale);
  }

  // The session brings its speed points up to date before any listener hears of a change
  // that moved the tacho marks or rebuilt the census, and only then; a load hands over
  // the points its worker computed, with what it enables from then on.
  void derivedStateIsCurrentWhenListenersHear() {
    Session session;
    recording::Recording& rec = session.Rec();
    rec = testing::MakeRecording({{0, 1000}, {1, 1500}, {0, 41000}, {1, 41500}, {0, 81000}});
    rec.TachoChannel = 0;
    analysis::CountMarks(rec);
    std::size_t pointsHeard = 99;
    connect(&session, &Session::changed, this, [&] { pointsHeard = session.Speed().size(); });

    analysis::EditEffect marksOnly;
    marksOnly.Touch(1);
    session.BeginChange();
    session.EndChange(marksOnly);
    QCOMPARE(pointsHeard, std::size_t{0});  // not recomputed: the tacho marks did not move

    analysis::EditEffect tacho;
    tacho.tachoChanged = true;
    session.BeginChange();
    session.EndChange(tacho);
    QCOMPARE(pointsHeard, analysis::ComputeTachoSpeed(rec, false).size());
    QVERIFY(pointsHeard > 0);

    QVERIFY(!session.Loaded() && !session.AnalogSeen() && !session.HeaderParsed());
    analysis::TachoSpeedPlot given;
    given.x = {2, 3, 4, 5, 6, 7, 8};
    given.rpm = given.x;
    recording::PassportInfo passport;
    passport.board = 1280;
    session.EndLoad(passport, given, true);
    QCOMPARE(pointsHeard, std::size_t{7});  // the load's points, not a pass of its own
    QVERIFY(session.Loaded() && session.AnalogSeen() && session.HeaderParsed());
    QCOMPARE(int(session.Passport()->board), 1280);
    session.EndLoad(std::nullopt, given, false);
    QVERIFY(session.AnalogSeen());      // stays once seen
    QVERIFY(session.HeaderParsed());    // the last passport parsed stays shown
  }

  void busyNotifies() {
    Session session;
    QSignalSpy spy(&session, &Session::busyChanged);
    session.SetBusy(true);
    session.SetBusy(true);
    session.SetBusy(false);
    QCOMPARE(spy.count(), 2);
    QVERIFY(!session.Busy());
  }
};

QTEST_MAIN(TestSession)
#include "test_session.moc"
