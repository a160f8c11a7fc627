// The parameters dialog: what it shows, what "Принять", "Исходные" and closing change,
// and the six keys "Настройки" writes.
#include <QCheckBox>
#include <QFile>
#include <QLocale>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include "controls/NumericEdits.h"
#include "ui/Help.h"
#include "ui/Messages.h"
#include "ui/ParamDlg.h"
#include "ui/Session.h"
#include "ui/Settings.h"

using namespace tiprex::ui;

namespace {

QString ReadText(const QString& fileName) {
  QFile file(fileName);
  return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Runs `action` on the dialog once its modal loop runs.
template <typename F>
void WhileModal(TParamForm& form, F action) {
  QTimer::singleShot(0, &form, [&form, action] {
    QVERIFY(form.isVisible());
    action();
  });
}

}  // namespace

class TestParamDlg : public QObject {
  Q_OBJECT

  QTemporaryDir fDir;
  QStringList fMessages;
  QString IniPath() const { return fDir.filePath(QStringLiteral("Tiprex.ini")); }

 private slots:
  void initTestCase() {
    QLocale::setDefault(QLocale::c());
    SetMessageHook([this](const QString& text) { fMessages << text; });
  }
  void init() {
    QFile::remove(IniPath());
    fMessages.clear();
  }

  void controls() {
    TIniF ini(IniPath());
    Session session;
    TParamForm form(ini, session);
    QCOMPARE(form.windowTitle(), QStringLiteral("Установка параметров"));
    QCOMPARE(form.TimeCB()->text(), QStringLiteral("Отображать тахо от времени"));
    QCOMPARE(form.AutoTachoCB()->text(), QStringLiteral("Автоопределение тахо"));
    QCOMPARE(form.XChBx()->text(), QStringLiteral("Шкала Х в градусах"));
    QCOMPARE(form.Checkbox80MHz()->text(), QStringLiteral("80MHz"));
    QCOMPARE(form.OKBtn()->text(), QStringLiteral("Принять"));
    QCOMPARE(form.CancelBtn()->text(), QStringLiteral("Исходные"));
    QCOMPARE(form.SpinEdit1()->minimum(), 1);
    QCOMPARE(form.SpinEdit1()->maximum(), 200);
    QCOMPARE(form.FloatEdit1()->text(), QStringLiteral("1000.0"));
    QCOMPARE(HelpContext(&form), 5007);
  }

  // First start: 2111 and 200 (11113 clamped) shown, reDecimator still 11113;
  // "Исходные" puts back the 1000 of the field's initial text.
  void firstStart() {
    TIniF ini(IniPath());
    Session session;
    TParamForm form(ini, session);
    form.show();
    QCOMPARE(form.FloatEdit1()->text(), QStringLiteral("2111"));
    QCOMPARE(form.SpinEdit1()->value(), 200);
    QCOMPARE(session.Params().reDecimator, 11113);
    QCOMPARE(session.Params().reDiametr, 2111.0f);
    QCOMPARE(form.prDiametr, 1000.0f);
    QTest::mouseClick(form.CancelBtn(), Qt::LeftButton);
    QVERIFY(form.isVisible());
    QCOMPARE(form.FloatEdit1()->text(), QStringLiteral("1000"));
    QCOMPARE(session.Params().reDecimator, 200);
    QVERIFY(!QFile::exists(IniPath()));
  }

  void createReadsSettings() {
    QFile file(IniPath());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[Parameters]\nDiametr=812.5\nDecimator=17\nTachoinTime=1\nAutoTacho=1\n"
               "XScale=1\nPLDtakt=1\n");
    file.close();
    TIniF ini(IniPath());
    Session session;
    TParamForm form(ini, session);
    QCOMPARE(session.Params().reDiametr, 812.5f);
    QCOMPARE(session.Params().reDecimator, 17);
    QVERIFY(form.TimeCB()->isChecked());
    QVERIFY(form.AutoTachoCB()->isChecked());
    QVERIFY(session.Params().reXScale);
    QVERIFY(session.Params().PLD80MHz);
    form.show();
    QVERIFY(form.XChBx()->isChecked());
    QVERIFY(form.Checkbox80MHz()->isChecked());
    QCOMPARE(form.SpinEdit1()->value(), 17);
  }

  // "Принять" takes the fields over; "Настройки" then writes the six keys in order.
  void acceptWritesSixKeysInOrder() {
    TIniF ini(IniPath());
    Session session;
    TParamForm form(ini, session);
    WhileModal(form, [&form] {
      form.FloatEdit1()->setText(QStringLiteral("1520,5"));
      form.SpinEdit1()->setValue(12);
      form.AutoTachoCB()->setChecked(true);
      form.XChBx()->setChecked(true);
      QTest::mouseClick(form.OKBtn(), Qt::LeftButton);
    });
    RunParamDialog(form, ini);
    QVERIFY(!form.isVisible());
    QCOMPARE(session.Params().reDiametr, 1520.5f);
    QCOMPARE(session.Params().reDecimator, 12);
    QVERIFY(session.Params().reXScale);
    QVERIFY(!session.Params().PLD80MHz);
    QCOMPARE(ReadText(IniPath()),
             QStringLiteral("[Parameters]\nDiametr=1520.5\nDecimator=12\nTachoinTime=0\n"
                            "AutoTacho=1\nXScale=1\nPLDtakt=0\n"));
  }

  // Closing without "Принять" still writes the fields, but the parameters keep their
  // values.
  void closeWritesButKeepsParameters() {
    TIniF ini(IniPath());
    Session session;
    TParamForm form(ini, session);
    WhileModal(form, [&form] {
      form.FloatEdit1()->setText(QStringLiteral("3.14159"));
      form.Checkbox80MHz()->setChecked(true);
      form.reject();
    });
    RunParamDialog(form, ini);
    QCOMPARE(session.Params().reDiametr, 2111.0f);
    QVERIFY(!session.Params().PLD80MHz);
    QCOMPARE(ini.Read(settings::Diametr), 3.14159);
    QCOMPARE(ini.Read(settings::Decimator), 200);
    QCOMPARE(ini.Read(settings::PLDtakt), true);
    QVERIFY(fMessages.isEmpty());
  }

  // Entering the diameter or the spin field takes its value at once.
  void enteringFieldsTakesValues() {
    TIniF ini(IniPath());
    Session session;
    TParamForm form(ini, session);
    form.show();
    QApplication::setActiveWindow(&form);
    form.FloatEdit1()->setText(QStringLiteral("900"));
    form.SpinEdit1()->setValue(5);
    form.FloatEdit1()->setFocus();
    QTRY_COMPARE(session.Params().reDiametr, 900.0f);
    form.SpinEdit1()->setFocus();
    QTRY_COMPARE(session.Params().reDecimator, 5);
  }

  // What is typed into the decimation field is clamped to 1..200 when "Принять" takes it,
  // an empty field is 1, and the field shows the value taken.
  void typedDecimationIsClamped_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("taken");
    QTest::newRow("in range") << "17" << 17;
    QTest::newRow("above") << "500" << 200;
    QTest::newRow("four digits at most") << "12345" << 200;
    QTest::newRow("zero") << "0" << 1;
    QTest::newRow("negative") << "-5" << 1;
    QTest::newRow("empty") << "" << 1;
  }
  void typedDecimationIsClamped() {
    QFETCH(QString, typed);
    QFETCH(int, taken);
    TIniF ini(IniPath());
    Session session;
    TParamForm form(ini, session);
    form.show();
    QApplication::setActiveWindow(&form);
    form.SpinEdit1()->setValue(5);
    form.SpinEdit1()->setFocus();
    QTRY_VERIFY(form.SpinEdit1()->hasFocus());
    form.SpinEdit1()->selectAll();
    QTest::keyClick(form.SpinEdit1(), Qt::Key_Delete);
    QTest::keyClicks(form.SpinEdit1(), typed);
    QTest::mouseClick(form.OKBtn(), Qt::LeftButton);
    QCOMPARE(session.Params().reDecimator, taken);
    QCOMPARE(form.SpinEdit1()->text(), QString::number(taken));
  }

  // A diameter that is not a number, or out of range, keeps the dialog open on "Принять"
  // and is not written; the other keys are. Such a diameter in the file reads as the
  // default.
  void badDiameter_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("message");
    QTest::newRow("not a number") << "1.2.3" << "«1.2.3» не является допустимым числом";
    QTest::newRow("zero") << "0" << "Диаметр ступени,мм: значение 0 вне пределов 0.001..1000000";
    QTest::newRow("negative") << "-100" << "Диаметр ступени,мм: значение -100 вне пределов 0.001..1000000";
  }
  void badDiameter() {
    QFETCH(QString, typed);
    QFETCH(QString, message);
    TIniF ini(IniPath());
    Session session;
    TParamForm form(ini, session);
    WhileModal(form, [&form, typed] {
      form.FloatEdit1()->setText(typed);
      QTest::mouseClick(form.OKBtn(), Qt::LeftButton);
      QVERIFY(form.isVisible());
      form.reject();
    });
    RunParamDialog(form, ini);
    QCOMPARE(session.Params().reDiametr, 2111.0f);
    QCOMPARE(fMessages, QStringList(2, message));
    QCOMPARE(ReadText(IniPath()),
             QStringLiteral("[Parameters]\nDecimator=200\nTachoinTime=0\nAutoTacho=0\n"
                            "XScale=0\nPLDtakt=0\n"));
  }

  void diameterOutOfRangeInTheFileReadsAsDefault_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<float>("taken");
    QTest::newRow("in range") << "1500.5" << 1500.5f;
    QTest::newRow("zero") << "0" << 2111.0f;
    QTest::newRow("negative") << "-3" << 2111.0f;
    QTest::newRow("beyond a kilometre") << "1e9" << 2111.0f;
  }
  void diameterOutOfRangeInTheFileReadsAsDefault() {
    QFETCH(QString, stored);
    QFETCH(float, taken);
    QFile file(IniPath());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(("[Parameters]\nDiametr=" + stored + "\n").toUtf8());
    file.close();
    TIniF ini(IniPath());
    Session session;
    TParamForm form(ini, session);
    QCOMPARE(session.Params().reDiametr, taken);
  }

  // The degree box follows the statistics mode, the diameter field the histograms on the
  // chart (a tacho command in the statistics mode draws the speed plot again), through
  // the session's notifications.
  void statisticsMode() {
    TIniF ini(IniPath());
    Session session;
    TParamForm form(ini, session);
    session.SetStatisticsMode(true);
    session.SetHistogramsDrawn(true);
    QVERIFY(!form.XChBx()->isEnabled());
    QVERIFY(!form.FloatEdit1()->isEnabled());
    QVERIFY(form.TimeCB()->isEnabled());
    session.SetHistogramsDrawn(false);
    QVERIFY(!form.XChBx()->isEnabled());
    QVERIFY(form.FloatEdit1()->isEnabled());
    session.SetStatisticsMode(false);
    QVERIFY(form.XChBx()->isEnabled());
    QVERIFY(form.FloatEdit1()->isEnabled());
  }
};

QTEST_MAIN(TestParamDlg)
#include "test_paramdlg.moc"
