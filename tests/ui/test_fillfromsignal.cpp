// The sensor fill window: the fill button waits for a file, a sample type and a valid
// frequency; the real sensor signal gives the core's marks; a detection that fails shows
// its error and produces nothing.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include "UiFixtures.h"
#include "analysis/SensorFill.h"
#include "ui/FillFromSignalForm.h"
#include "ui/Session.h"
#include "ui/Messages.h"

using namespace tiprex;
using namespace tiprex::ui;

namespace {

const QString kSignal = QStringLiteral(TIPREX_TEST_DATA "/sensor_ch2.f64");

}  // namespace

class TestFillFromSignal : public QObject {
  Q_OBJECT
  QStringList fMessages;

 private slots:
  void initTestCase() {
    SetMessageHook([this](const QString& text) { fMessages << text; });
  }
  void init() { fMessages.clear(); }

  void fillButtonEnabling() {
    uitest::ScriptedDialogs dialogs;
    ui::Session session;
    TFillFromSignalForm form(3, session, dialogs);
    form.show();
    QCOMPARE(form.windowTitle(), QStringLiteral("Выбор сигнала для заполнения канала 3"));
    QCOMPARE(int(form.Code()), 2);
    QCOMPARE(form.LabeledEdit2()->text(), QStringLiteral("100000"));
    QCOMPARE(form.ComboBox1()->currentIndex(), -1);
    QVERIFY(!form.ButtonFill()->isEnabled());

    // ". . ." cancelled leaves no file; answered, the name is shown.
    QTest::mouseClick(form.OpenButton(), Qt::LeftButton);
    QVERIFY(form.FileName().isEmpty());
    dialogs.answers.push_back({kSignal, 1});
    QTest::mouseClick(form.OpenButton(), Qt::LeftButton);
    QCOMPARE(form.FileName(), kSignal);
    QCOMPARE(form.LabeledEdit1()->text(), kSignal);
    QVERIFY(!form.ButtonFill()->isEnabled());  // no sample type yet

    form.ComboBox1()->setCurrentIndex(0);
    QVERIFY(form.ButtonFill()->isEnabled());

    // Frequencies that would give a wrong time base keep the button disabled.
    const struct {
      const char* text;
      bool valid;
    } cases[] = {{"500000", true}, {"1", true},   {"40000000", true}, {"40000001", false}, {"0", false},
                 {"-5", false},    {"1,5", false}, {"2.5", false},     {"abc", false},     {"", false}};
    for (const auto& c : cases) {
      form.LabeledEdit2()->setText(QString::fromLatin1(c.text));
      QVERIFY2(form.ButtonFill()->isEnabled() == c.valid, c.text);
      // A refused frequency says why beside its field; an accepted one clears it.
      const QString why = QStringLiteral("частота дискретизации «%1» должна быть целым числом герц от 1 до 40000000")
                              .arg(QString::fromLatin1(c.text));
      QCOMPARE(form.FrequencyHint()->text(), c.valid ? QString() : why);
    }
    // The frequency the audit found greyed out without a word.
    form.LabeledEdit2()->setText(QStringLiteral("500000.5"));
    QVERIFY(!form.ButtonFill()->isEnabled());
    QVERIFY(form.FrequencyHint()->text().contains(QStringLiteral("500000.5")));
    // A press while disabled does nothing.
    QVERIFY(!form.ButtonFillClick());
    QVERIFY(form.isVisible());
    QVERIFY(form.Produced().empty());
  }

  void fillsTheRealSignalLikeTheCore() {
    uitest::ScriptedDialogs dialogs;
    ui::Session session;
    TFillFromSignalForm form(2, session, dialogs);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.SetFileName(kSignal);
    form.ComboBox1()->setCurrentIndex(0);  // "double"
    form.LabeledEdit2()->setText(QStringLiteral("500000"));
    uitest::SavePictureIfAsked(form, QStringLiteral("fillfromsignal.png"));
    QTest::mouseClick(form.ButtonFill(), Qt::LeftButton);
    QVERIFY(fMessages.isEmpty());
    QCOMPARE(form.result(), int(QDialog::Accepted));
    QVERIFY(!form.isVisible());

    const auto expected = analysis::DetectSensorPassages(
        analysis::ReadSensorSignal(kSignal.toStdString(), analysis::SensorSampleKind::Double), 80, 1);
    QCOMPARE(expected.size(), std::size_t(5));
    QCOMPARE(form.Produced().size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      QCOMPARE(form.Produced()[i].Ch, expected[i].Ch);
      QCOMPARE(form.Produced()[i].Ticks, expected[i].Ticks);
    }
  }

  void failedDetectionProducesNothing() {
    // More than 1 000 001 singles: the read stops with an error, shown; no mark, the
    // window stays open and closing it answers Cancel.
    QTemporaryDir dir;
    const QString name = dir.filePath(QStringLiteral("long.f32"));
    uitest::WriteFile(name, QByteArray(4 * 1'000'002, '\0'));
    uitest::ScriptedDialogs dialogs;
    ui::Session session;
    TFillFromSignalForm form(1, session, dialogs);
    form.show();
    form.SetFileName(name);
    form.ComboBox1()->setCurrentIndex(1);  // "single"
    QVERIFY(!form.ButtonFillClick());
    QCOMPARE(fMessages.size(), 1);
    QVERIFY(form.Produced().empty());
    QVERIFY(form.isVisible());
    QVERIFY(form.ButtonFill()->isEnabled());

    // A file that cannot be read: the same.
    form.SetFileName(dir.filePath(QStringLiteral("missing.f64")));
    QVERIFY(!form.ButtonFillClick());
    QCOMPARE(fMessages.size(), 2);
    form.reject();
    QCOMPARE(form.result(), int(QDialog::Rejected));
    QVERIFY(form.Produced().empty());
  }
};

QTEST_MAIN(TestFillFromSignal)
#include "test_fillfromsignal.moc"
