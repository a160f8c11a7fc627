// The analog view: the chart holds the core's points of the current window, "--->" and
// "<---" step by 512 marks and clamp at both ends, the window start survives closing,
// and a recording without an analog sampling frequency says so instead of plotting.
#include <QLabel>
#include <QPushButton>
#include <QtTest>
#include <qcustomplot.h>

#include "../core/RecordingBuilder.h"
#include "UiFixtures.h"
#include "analysis/AnalogView.h"
#include "ui/VideoForm.h"

using namespace tiprex;
using namespace tiprex::ui;

namespace {

// `n` marks: a tacho mark (code 0) every 40th, a blade mark (code 1) every 40th, the
// rest analog marks carrying a sine on input 40 and a ramp on input 41. At 1000 Hz the
// 38 analog marks between two tacho marks last 76 ms, the tacho period.
recording::Recording AnalogRecording(int n) {
  std::vector<testing::M> marks;
  std::uint32_t t = 1000;
  for (int i = 0; i < n; ++i) {
    if (i % 40 == 0) {
      marks.push_back({0, t += 1'520'000});
    } else if (i % 40 == 20) {
      marks.push_back({1, t += 1'520'000});
    } else {
      const auto s40 = static_cast<std::uint16_t>(2048 + 1500 * std::sin(i * 0.05));
      const auto s41 = static_cast<std::uint16_t>((i * 7) % 4096);
      marks.push_back(testing::AnalogMark(40, s40, 41, s41));
    }
  }
  recording::Recording rec = testing::MakeRecording(marks);
  rec.TachoChannel = 0;
  rec.AnalogSampleRate = 1000;
  return rec;
}

// The chart's points of series s against the core's window.
void CompareSeries(const TVideoForm& form, const analysis::AnalogWindow& expected) {
  for (int s = 0; s < analysis::kAnalogSeries; ++s) {
    const auto& want = expected.series[static_cast<std::size_t>(s)];
    const auto data = form.Chart1()->graph(s)->data();
    QCOMPARE(data->size(), static_cast<int>(want.size()));
    for (std::size_t i = 0; i < want.size(); ++i) {
      const auto it = data->at(static_cast<int>(i));
      QCOMPARE(it->key, want[i].x);
      QCOMPARE(it->value, want[i].y);
    }
  }
}

}  // namespace

class TestVideoForm : public QObject {
  Q_OBJECT

 private slots:
  void stepsAndClamps() {
    const recording::Recording rec = AnalogRecording(1200);
    TVideoForm form;
    form.SetRecording(&rec);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QCOMPARE(form.windowTitle(), QStringLiteral("Аналоговый сигнал"));
    QCOMPARE(form.Button1()->text(), QStringLiteral("--->"));
    QCOMPARE(form.Button2()->text(), QStringLiteral("<---"));
    QVERIFY(!form.MessageLabel()->isVisible());

    // Each step: (start, end) of the window shown, and the chart equal to the core's.
    struct Step {
      QPushButton* button;
      std::int32_t start, end;
    };
    const std::vector<Step> steps{
        {nullptr, 0, 512},
        {form.Button2(), 0, 512},     // "<---" at the first window replots it
        {form.Button1(), 512, 1024},  // the last mark of one window is the first of the next
        {form.Button1(), 1024, 1198}, // clamped to n - 2
        {form.Button1(), 1198, 1198}, // the single mark n - 2
        {form.Button1(), 1198, 1198}, // and it stays there
        {form.Button2(), 686, 1198},
        {form.Button2(), 174, 686},
        {form.Button2(), 0, 512},
    };
    for (const Step& s : steps) {
      if (s.button) QTest::mouseClick(s.button, Qt::LeftButton);
      QCOMPARE(form.WindowStart(), s.start);
      QCOMPARE(form.Window().windowEnd, s.end);
      CompareSeries(form, analysis::PlotAnalogWindow(rec, s.start));
    }
    QVERIFY(form.Chart1()->graph(0)->data()->size() > 400);
    QVERIFY(form.Chart1()->graph(4)->data()->size() > 0);
    form.Chart1()->replot();
    uitest::SavePictureIfAsked(form, QStringLiteral("videoform.png"));

    // Closing empties the chart; the window start is kept for the next showing.
    QTest::mouseClick(form.Button1(), Qt::LeftButton);
    QCOMPARE(form.WindowStart(), 512);
    form.close();
    QCOMPARE(form.result(), int(QDialog::Accepted));
    for (int s = 0; s < analysis::kAnalogSeries; ++s) QCOMPARE(form.Chart1()->graph(s)->data()->size(), 0);
    form.show();
    QCOMPARE(form.WindowStart(), 512);
    CompareSeries(form, analysis::PlotAnalogWindow(rec, 512));
  }

  void emptyAndShorterRecordings() {
    // A window start left beyond the end by a longer recording: nothing is plotted and
    // "<---" steps back towards the start.
    const recording::Recording shortRec = AnalogRecording(100);
    TVideoForm form;
    form.SetRecording(&shortRec);
    form.SetWindowStart(1100);
    form.show();
    for (int s = 0; s < analysis::kAnalogSeries; ++s) QCOMPARE(form.Chart1()->graph(s)->data()->size(), 0);
    QTest::mouseClick(form.Button1(), Qt::LeftButton);
    QCOMPARE(form.WindowStart(), 1100);
    QTest::mouseClick(form.Button2(), Qt::LeftButton);
    QCOMPARE(form.WindowStart(), 588);
    QTest::mouseClick(form.Button2(), Qt::LeftButton);
    QCOMPARE(form.WindowStart(), 76);
    QCOMPARE(form.Window().windowEnd, 98);
    CompareSeries(form, analysis::PlotAnalogWindow(shortRec, 76));

    // A single mark: an empty window, nothing read past it.
    const recording::Recording one = testing::MakeRecording({{0, 5}});
    form.SetRecording(&one);
    form.SetWindowStart(0);
    form.PlotWindow();
    QCOMPARE(form.Window().status, analysis::AnalogViewStatus::EmptyWindow);
    for (int s = 0; s < analysis::kAnalogSeries; ++s) QCOMPARE(form.Chart1()->graph(s)->data()->size(), 0);
  }

  void noSampleRateSaysSo() {
    recording::Recording rec = AnalogRecording(300);
    rec.AnalogSampleRate = 0;
    TVideoForm form;
    form.SetRecording(&rec);
    form.show();
    QVERIFY(form.MessageLabel()->isVisible());
    QCOMPARE(form.MessageLabel()->text(), QStringLiteral("Частота дискретизации аналоговых каналов не задана"));
    for (int s = 0; s < analysis::kAnalogSeries; ++s) QCOMPARE(form.Chart1()->graph(s)->data()->size(), 0);
    // The next recording with a rate plots again.
    rec.AnalogSampleRate = 500;
    form.PlotWindow();
    QVERIFY(!form.MessageLabel()->isVisible());
    QVERIFY(form.Chart1()->graph(0)->data()->size() > 0);
  }
};

QTEST_MAIN(TestVideoForm)
#include "test_videoform.moc"
