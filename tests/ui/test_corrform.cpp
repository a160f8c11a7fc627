// The gate-list window on a simulated rotor: a gate drawn on the reference channel's
// peak, its bounds changed, a second gate deleted with the Delete key, a gate toggled,
// "Расчет" on the worker thread, the shifted gates added; the list the window built,
// processed, moves the same marks as the list built by the core directly.
#include <QComboBox>
#include <QListWidget>
#include <QProgressBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QLabel>
#include <QtTest>
#include <memory>
#include <qcustomplot.h>

#include "UiFixtures.h"
#include "analysis/ChannelStatistics.h"
#include "analysis/GateProcessing.h"
#include "analysis/LoadSequence.h"
#include "analysis/ShiftSearch.h"
#include "analysis/Simulator.h"
#include "controls/NumericEdits.h"
#include "ui/CorrForm.h"
#include "ui/Messages.h"
#include "ui/Session.h"

using namespace tiprex;
using namespace tiprex::ui;

namespace {

std::vector<std::uint8_t> MarkBytes(const recording::Recording& rec) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(rec.Marks());
  return {p, p + rec.MarkCount * sizeof(recording::TIndex)};
}

}  // namespace

class TestCorrForm : public QObject {
  Q_OBJECT

  recording::Recording fRec;
  std::array<std::shared_ptr<analysis::THistogramm>, kHistogramSlots> fHist;
  QStringList fMessages;

  // A session whose recording has the tacho on code 0 and whose histogram of code c is
  // the test's histogram source(c) (none for -1): by default each code its own.
  static void Fill(Session& session, const std::array<std::shared_ptr<analysis::THistogramm>, kHistogramSlots>& hist,
                   const std::function<int(int)>& source = [](int code) { return code; }) {
    session.Rec().TachoChannel = 0;
    for (int code = 0; code < kHistogramSlots; ++code) {
      const int from = source(code);
      session.Histograms()[static_cast<std::size_t>(code)] = from < 0 ? nullptr : hist[static_cast<std::size_t>(from)];
    }
  }

  // The bin of the reference histogram's highest count, as a position in degrees.
  double PeakPosition(int code) const {
    const auto counts = fHist[static_cast<std::size_t>(code)]->stick();
    const auto top = std::max_element(counts.begin(), counts.end()) - counts.begin();
    return fHist[static_cast<std::size_t>(code)]->bounds()[static_cast<std::size_t>(top)];
  }

 private slots:
  void initTestCase() {
    SetMessageHook([this](const QString& text) { fMessages << text; });
    analysis::SimulatorParams p;
    p.seed = 7;
    p.blades = 5;
    p.sensors = 3;
    p.revolutions = 400;
    p.rpmStart = 3000;
    p.rpmEnd = 3300;
    p.faults.spuriousBlade = 0.05;  // marks between the peaks, for the gates to throw out
    fRec = analysis::SimulateRecording(p);
    analysis::AfterLoadOptions options;
    options.forcedTacho = 0;
    analysis::ProcessLoadedRecording(fRec, options);
    QCOMPARE(int(fRec.TachoChannel), 0);
    // Statistics of the tacho channel and the three blade sensors (codes 1..3).
    for (int code = 0; code <= 3; ++code) {
      fHist[static_cast<std::size_t>(code)] =
          std::make_shared<analysis::THistogramm>(analysis::MakeStatisticsHistogram(360.0f));
      analysis::ComputeChannelStatistics(fRec, static_cast<std::uint8_t>(code), *fHist[static_cast<std::size_t>(code)],
                                         {});
    }
  }

  void init() { fMessages.clear(); }

  void buildsGateListLikeTheCore() {
    Session session;
    Fill(session, fHist);
    analysis::TAngleGates& gates = session.Gates();
    TCorrForm form(session);
    form.SetDecimalSeparator(QLatin1Char(','));
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QCOMPARE(form.windowTitle(), QStringLiteral("Генерация списка угловых ворот"));
    QCOMPARE(form.TopLabel()->text(), QStringLiteral("файла нет"));
    QVERIFY(!form.AddShiftedButton()->isEnabled());

    // Reference channel 2 (code 1): the chart shows its 131 072 bins.
    form.RefChannelEdit()->SetIntNum(2);
    QCOMPARE(form.RefChan(), 1);
    QCOMPARE(form.Chart1()->graph(0)->data()->size(), analysis::HistogramBinCount);
    form.FormShow();
    QCOMPARE(form.lPiD(), 360.0);
    QCOMPARE(form.Chart1()->xAxis->label(), QStringLiteral("Дуговой размер, угл.гр."));

    // "Добавить": the visible stretch becomes a gate of the reference channel.
    const double peak = PeakPosition(1);
    form.Chart1()->xAxis->setRange(peak - 10, peak + 10);
    form.Button1Click();
    QCOMPARE(gates.GetNGates(), 1);
    analysis::TAngleGate g;
    QVERIFY(gates.GetGate(0, g));
    QCOMPARE(int(g.Chan), 1);
    QCOMPARE(int(g.TachoChan), 0);
    QCOMPARE(g.lpillar, float((peak - 10) / 360.0));
    QCOMPARE(g.demon, std::uint8_t(0));
    QCOMPARE(form.GateListBox()->count(), 1);
    QCOMPARE(form.GateListBox()->item(0)->text(),
             QString::fromStdString(analysis::GateListLine(0, g, 360.0, ',')));

    // "Изменить границы": the selected gate takes the chart's new stretch.
    form.GateListBox()->setCurrentRow(0);
    QCOMPARE(form.Chart1()->xAxis->range().lower, double(g.lpillar) * 360.0);  // selecting shows the gate
    form.Chart1()->xAxis->setRange(peak - 4, peak + 4);
    form.Button4Click();
    QVERIFY(gates.GetGate(0, g));
    QCOMPARE(g.lpillar, float((peak - 4) / 360.0));
    QCOMPARE(g.rpillar, float((peak + 4) / 360.0));
    QCOMPARE(gates.GetNGates(), 1);

    // A second gate, deleted with the Delete key in the list.
    form.Chart1()->xAxis->setRange(0.5, 1.5);
    QTest::mouseClick(form.Button1(), Qt::LeftButton);
    QCOMPARE(gates.GetNGates(), 2);
    form.GateListBox()->setFocus();
    form.GateListBox()->setCurrentRow(1);
    QTest::keyClick(form.GateListBox(), Qt::Key_Delete);
    QCOMPARE(gates.GetNGates(), 1);
    QCOMPARE(form.GateListBox()->count(), 1);

    // The check box makes the gate permitting; "другие отметки" sets comdemon.
    form.GateListBox()->item(0)->setCheckState(Qt::Checked);
    QVERIFY(gates.GetGate(0, g));
    QCOMPARE(int(g.demon), 1);
    form.GateListBox()->item(0)->setCheckState(Qt::Unchecked);
    QVERIFY(gates.GetGate(0, g));
    QCOMPARE(int(g.demon), 0);
    form.GateListBox()->item(0)->setCheckState(Qt::Checked);
    form.ComboBox1()->setCurrentIndex(1);
    emit form.ComboBox1()->activated(1);
    QVERIFY(!gates.comdemon());
    form.ComboBox1()->setCurrentIndex(0);
    emit form.ComboBox1()->activated(0);
    QVERIFY(gates.comdemon());

    // "Расчет" on the worker thread: the shifts the direct search finds.
    QTest::mouseClick(form.CalcButton(), Qt::LeftButton);
    QVERIFY(!form.Calculating());
    QVERIFY(fMessages.isEmpty());
    QCOMPARE(form.TopLabel()->text(), QStringLiteral("Сдвиг относительно канала 2"));
    QCOMPARE(form.ShiftList()->count(), analysis::kShiftChannels);
    QVERIFY(form.AddShiftedButton()->isEnabled());
    QCOMPARE(form.ProgressBar1()->value(), 1000);
    for (int c = 0; c < analysis::kShiftChannels; ++c) {
      const QString text = form.ShiftList()->item(c)->text();
      if (c >= 1 && c <= 3) {
        const auto direct = analysis::FindShiftDirect(fHist[1]->stick(), fHist[static_cast<std::size_t>(c)]->stick());
        QVERIFY(direct.has_value());
        QCOMPARE(form.Shifts().ChannelShift[static_cast<std::size_t>(c)], double(*direct));
        QCOMPARE(text, QStringLiteral("Кан. %1   ").arg(c + 1) +
                           QString::fromStdString(analysis::FormatShiftValue(*direct * 360.0 / 131072.0, ',')));
      } else {
        // The tacho channel and the channels without statistics.
        QCOMPARE(text, QStringLiteral("Кан. %1  не опред.").arg(c + 1));
        QCOMPARE(form.Shifts().ChannelShift[static_cast<std::size_t>(c)], analysis::kShiftUndetermined);
      }
    }
    QCOMPARE(form.Shifts().ChannelShift[1], 0.0);

    // "Добавить сдвинутые" for the checked channels 3 and 4.
    form.ShiftList()->item(2)->setCheckState(Qt::Checked);
    form.ShiftList()->item(3)->setCheckState(Qt::Checked);
    form.Button3Click();
    QVERIFY(fMessages.isEmpty());

    // The same list built by the core alone.
    analysis::TAngleGates expected;
    analysis::TAngleGate ref;
    QVERIFY(gates.GetGate(0, ref));
    analysis::TAngleGate first{};
    first.Chan = 1;
    first.TachoChan = 0;
    first.demon = 1;
    first.lpillar = float((peak - 4) / 360.0);
    first.rpillar = float((peak + 4) / 360.0);
    expected.AddGt(first);
    std::array<double, analysis::kShiftChannels> shifts;
    shifts.fill(analysis::kShiftUndetermined);
    std::array<bool, analysis::kShiftChannels> checked{};
    for (int c = 2; c <= 3; ++c) {
      shifts[static_cast<std::size_t>(c)] =
          *analysis::FindShiftDirect(fHist[1]->stick(), fHist[static_cast<std::size_t>(c)]->stick());
      checked[static_cast<std::size_t>(c)] = true;
    }
    analysis::AddShiftedGates(expected, 1, 0, shifts, checked);
    QCOMPARE(gates.GetNGates(), expected.GetNGates());
    QVERIFY(gates.GetNGates() >= 3);
    const auto a = gates.AllGates();
    const auto b = expected.AllGates();
    QVERIFY(std::memcmp(a.data(), b.data(), a.size() * sizeof(analysis::TAngleGate)) == 0);
    QCOMPARE(form.GateListBox()->count(), gates.GetNGates());

    // "Обработать" with the window's list and with the core's: the same marks move.
    recording::Recording viaWindow = fRec.Clone();
    recording::Recording viaCore = fRec.Clone();
    const auto movedWindow = analysis::ProcessGates(viaWindow, gates);
    const auto movedCore = analysis::ProcessGates(viaCore, expected);
    QVERIFY(movedWindow.marks > 0);
    QCOMPARE(movedWindow.marks, movedCore.marks);
    QVERIFY(MarkBytes(viaWindow) == MarkBytes(viaCore));

    form.Chart1()->rescaleAxes();
    form.Chart1()->replot();
    uitest::SavePictureIfAsked(form, QStringLiteral("corrform.png"));
  }

  void referenceWithoutStatistics() {
    Session session;
    Fill(session, fHist);
    analysis::TAngleGates& gates = session.Gates();
    TCorrForm form(session);
    form.show();
    // Reference channel 30 has no histogram: "Добавить" does nothing, every channel is
    // undetermined.
    form.RefChannelEdit()->SetIntNum(30);
    form.Button1Click();
    QCOMPARE(gates.GetNGates(), 0);
    form.ActCalkulateExecute();
    QCOMPARE(form.ShiftList()->count(), analysis::kShiftChannels);
    for (int c = 0; c < analysis::kShiftChannels; ++c)
      QCOMPARE(form.ShiftList()->item(c)->text(), QStringLiteral("Кан. %1  не опред.").arg(c + 1));
    // "Удалить" and "Изменить границы" without a selection change nothing.
    form.Button2Click();
    form.Button4Click();
    QCOMPARE(gates.GetNGates(), 0);
    QVERIFY(fMessages.isEmpty());
  }

  // "Опорный канал" is taken as typed: a number outside the channels is no reference
  // (the label names it, every channel is undetermined) instead of channel 1 or 32 in
  // silence; statistics channel 34 with a histogram is a reference; a text that is no
  // whole number (99999999999 was taken for channel 1) is reported and the calculation
  // does not start.
  void typedReferenceChannel() {
    Session session;
    Fill(session, fHist, [](int code) { return code == 33 ? 1 : (code <= 3 ? code : -1); });
    TCorrForm form(session);
    form.show();
    const struct {
      const char* typed;
      const char* label;
      int determined;  // channels given a shift
    } cases[] = {{"0", "0", 0}, {"-1", "-1", 0}, {"33", "33", 0}, {"99999", "99999", 0}, {"34", "34", 3}, {"2", "2", 3}};
    for (const auto& c : cases) {
      form.RefChannelEdit()->setText(QString::fromLatin1(c.typed));
      form.ActCalkulateExecute();
      QCOMPARE(form.TopLabel()->text(), QStringLiteral("Сдвиг относительно канала %1").arg(QLatin1String(c.label)));
      int determined = 0;
      for (int i = 0; i < form.ShiftList()->count(); ++i)
        determined += !form.ShiftList()->item(i)->text().endsWith(QStringLiteral("не опред."));
      QCOMPARE(determined, c.determined);
    }
    QVERIFY(fMessages.isEmpty());
    // The field takes digits and signs only; these still are no 32-bit whole number.
    for (const char* typed : {"1-2", "99999999999"}) {
      form.RefChannelEdit()->setText(QString::fromLatin1(typed));
      form.ActCalkulateExecute();
      QCOMPARE(form.TopLabel()->text(), QStringLiteral("Сдвиг относительно канала 2"));
    }
    QCOMPARE(fMessages.size(), 2);
  }

  void calculationKeepsTheWindowResponsive() {
    // Channels 2..31 with statistics: while "Расчет" runs the window keeps processing
    // events and refuses to close; the progress bar ends full.
    Session session;
    Fill(session, fHist, [](int code) { return code >= 1 && code <= 30 ? (code <= 3 ? code : 1) : -1; });
    TCorrForm form(session);
    form.show();
    form.RefChannelEdit()->SetIntNum(2);
    bool ticked = false, busyWhenTicked = false, visibleAfterClose = false;
    QTimer::singleShot(0, &form, [&] {
      ticked = true;
      busyWhenTicked = form.Calculating();
      form.close();
      visibleAfterClose = form.isVisible();
    });
    form.ActCalkulateExecute();
    QVERIFY(ticked);
    QVERIFY(busyWhenTicked);
    QVERIFY(visibleAfterClose);
    QCOMPARE(form.ProgressBar1()->value(), 1000);
    QCOMPARE(form.CalcChannelEdit()->GetIntNum(), 31);  // the last channel computed (code 30)
    QCOMPARE(form.ShiftList()->item(29)->text(), form.ShiftList()->item(1)->text().replace(QStringLiteral("Кан. 2 "), QStringLiteral("Кан. 30 ")));
  }

  void loadedGateFileShowsNameAndComment() {
    QTemporaryDir dir;
    const std::string file = dir.filePath(QStringLiteral("rig.gts")).toStdString();
    analysis::TAngleGates saved;
    analysis::TAngleGate g{};
    g.Chan = 1;
    g.lpillar = 0.1f;
    g.rpillar = 0.2f;
    saved.AddGt(g);
    saved.Gates2File(file, "ротор.bld", "лопатка 1\nвторая строка");

    Session session;
    Fill(session, fHist);
    analysis::TAngleGates& gates = session.Gates();
    TCorrForm form(session);
    form.Memo1()->setPlainText(QStringLiteral("прежний"));
    gates.File2Gates(analysis::TGateMode::Add, file);
    form.GateFileLoaded();
    QCOMPARE(form.TopLabel()->text(), QStringLiteral("ротор.bld"));
    QVERIFY(form.Comment().startsWith(QStringLiteral("прежний\nлопатка 1\nвторая строка")));
    QCOMPARE(form.GateListBox()->count(), 1);
  }

  void gateForChannel26IsRefusedWithMessage() {
    // Gates exist for codes 0..23 only: a reference channel 26 with statistics gets the
    // core's range error in a message and no gate.
    Session session;
    Fill(session, fHist, [](int code) { return code == 25 ? 1 : -1; });
    analysis::TAngleGates& gates = session.Gates();
    TCorrForm form(session);
    form.show();
    form.RefChannelEdit()->SetIntNum(26);
    form.Button1Click();
    QCOMPARE(gates.GetNGates(), 0);
    QCOMPARE(fMessages.size(), 1);
  }
};

QTEST_MAIN(TestCorrForm)
#include "test_corrform.moc"
