// The numeric fields: which characters survive, the beeps, and the text ↔ number rules
// under a point and a comma locale.
#include <QLocale>
#include <QSignalSpy>
#include <QtTest>

#include "controls/NumericEdits.h"

using tiprex::controls::ConversionError;
using tiprex::controls::TFloatEdit;
using tiprex::controls::TIntEdit;

class TestNumericEdits : public QObject {
  Q_OBJECT

  int fBeeps = 0;

 private slots:
  // Every test starts counting beeps from zero under the C locale. cleanup() removes the hook and
  // restores the locale, so a Russian default set by a data row does not leak into the next test.
  void init() {
    fBeeps = 0;
    tiprex::controls::SetBeepHook([this] { ++fBeeps; });
    QLocale::setDefault(QLocale::c());
  }
  void cleanup() {
    tiprex::controls::SetBeepHook({});
    QLocale::setDefault(QLocale::c());
  }

  void initialTexts() {
    QCOMPARE(TFloatEdit().text(), QStringLiteral("0.0"));
    QCOMPARE(TIntEdit().text(), QStringLiteral("000"));
    QCOMPARE(fBeeps, 0);
  }

  void floatFiltering_data() {
    QTest::addColumn<QString>("given");
    QTest::addColumn<QString>("kept");
    // The float field keeps signs, digits, both separators and an upper-case E.
    QTest::newRow("all accepted") << "+-0123456789.,E" << "+-0123456789.,E";
    QTest::newRow("lower-case e") << "1e3" << "13";
    QTest::newRow("letters and blanks") << "a1 b2" << "12";
    QTest::newRow("cyrillic") << "2,5мм" << "2,5";
  }
  void floatFiltering() {
    QFETCH(QString, given);
    QFETCH(QString, kept);
    TFloatEdit edit;
    // The counter is reset after construction, so only the beeps caused by setText are counted.
    fBeeps = 0;
    edit.setText(given);
    QCOMPARE(edit.text(), kept);
    // Each rejected character costs nine beeps. For example, "a1 b2" loses three characters and
    // gives 27 beeps.
    QCOMPARE(fBeeps, 9 * int(given.size() - kept.size()));
  }

  void intFiltering_data() {
    QTest::addColumn<QString>("given");
    QTest::addColumn<QString>("kept");
    QTest::newRow("pasted 12x3y") << "12x3y" << "123";
    // Signs are kept wherever they stand; a misplaced sign is rejected only on conversion, as
    // "1-2" shows below.
    QTest::newRow("signs kept") << "+-12" << "+-12";
    // Point, comma and E are dropped from the integer field: three characters removed, 27 beeps.
    QTest::newRow("separators removed") << "1.5,2E3" << "1523";
  }
  void intFiltering() {
    QFETCH(QString, given);
    QFETCH(QString, kept);
    TIntEdit edit;
    fBeeps = 0;
    edit.setText(given);
    QCOMPARE(edit.text(), kept);
    QCOMPARE(fBeeps, 9 * int(given.size() - kept.size()));
  }

  // A letter typed into either field leaves the text as it was, with nine beeps, and
  // the cursor where the letter would have gone.
  void typedLetterIsRemoved() {
    TFloatEdit floatEdit;
    TIntEdit intEdit;
    // Both field types are driven through their QLineEdit base by the same checks.
    for (QLineEdit* edit : std::initializer_list<QLineEdit*>{&floatEdit, &intEdit}) {
      edit->setText(QStringLiteral("12"));
      edit->setCursorPosition(1);
      fBeeps = 0;
      QTest::keyClicks(edit, QStringLiteral("x"));
      QCOMPARE(edit->text(), QStringLiteral("12"));
      QCOMPARE(fBeeps, 9);
      QCOMPARE(edit->cursorPosition(), 1);
    }
  }

  // OnChange reports each change once, after the filtering, with the filtered text.
  void onChangeAfterFiltering() {
    TIntEdit edit;
    QStringList seen;
    // The slot reads the field when the signal fires, so a single entry of "123" shows that the
    // unfiltered text was never reported.
    connect(&edit, &TIntEdit::OnChange, this, [&] { seen << edit.text(); });
    edit.setText(QStringLiteral("12x3y"));
    QCOMPARE(seen, QStringList{QStringLiteral("123")});
  }

  void getFloatNum_data() {
    QTest::addColumn<bool>("commaLocale");
    QTest::addColumn<QString>("text");
    QTest::addColumn<float>("value");
    QTest::newRow("point locale, point") << false << "2.5" << 2.5f;
    // Either separator is accepted whatever the locale.
    QTest::newRow("point locale, comma") << false << "2,5" << 2.5f;
    QTest::newRow("comma locale, point") << true << "2.5" << 2.5f;
    QTest::newRow("comma locale, comma") << true << "2,5" << 2.5f;
    QTest::newRow("exponent") << false << "1E3" << 1000.0f;
    QTest::newRow("exponent, comma locale") << true << "-1,5E-2" << -0.015f;
    QTest::newRow("plus sign") << false << "+7" << 7.0f;
    // The result is a float, so 0.1 is compared with 0.1f, not with the double 0.1.
    QTest::newRow("single precision") << false << "0.1" << 0.1f;
  }
  void getFloatNum() {
    QFETCH(bool, commaLocale);
    QFETCH(QString, text);
    QFETCH(float, value);
    // The locale is set before the field is built; cleanup() resets it.
    if (commaLocale) QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    TFloatEdit edit;
    edit.setText(text);
    QCOMPARE(edit.GetFloatNum(), value);
    // A successful read leaves the text as typed.
    QCOMPARE(edit.text(), text);
  }

  void getFloatNumFails_data() {
    QTest::addColumn<bool>("commaLocale");
    QTest::addColumn<QString>("text");
    QTest::newRow("two points") << false << "1.2.3";
    QTest::newRow("lone minus") << false << "-";
    QTest::newRow("lone E") << false << "E";
    // In a comma locale, a text that mixes a comma and a point is rejected.
    QTest::newRow("1,5.5 with a comma locale") << true << "1,5.5";
    // 1E39 is larger than the largest single-precision value.
    QTest::newRow("beyond single precision") << false << "1E39";
  }
  void getFloatNumFails() {
    QFETCH(bool, commaLocale);
    QFETCH(QString, text);
    if (commaLocale) QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    TFloatEdit edit;
    edit.setText(text);
    try {
      edit.GetFloatNum();
      QFAIL("no conversion error");
    } catch (const ConversionError& e) {
      // The message wraps the field's text in «» before the Russian phrase.
      QCOMPARE(QString::fromStdString(e.what()), "«" + text + "» не является допустимым числом");
    }
    // A failed conversion does not touch the text.
    QCOMPARE(edit.text(), text);
  }

  void emptyFieldsReadAsZero() {
    TFloatEdit floatEdit;
    floatEdit.clear();
    QCOMPARE(floatEdit.GetFloatNum(), 0.0f);
    // An empty field reads as zero, and "0" is written back into it.
    QCOMPARE(floatEdit.text(), QStringLiteral("0"));
    TIntEdit intEdit;
    intEdit.clear();
    QCOMPARE(intEdit.GetIntNum(), 0);
    QCOMPARE(intEdit.text(), QStringLiteral("0"));
  }

  void setFloatNum_data() {
    QTest::addColumn<float>("value");
    QTest::addColumn<QString>("point");
    QTest::addColumn<QString>("comma");
    QTest::newRow("whole") << 1000.0f << "1000" << "1000";
    // Five significant digits: 3.14159 becomes 3.1416.
    QTest::newRow("rounded to 5 digits") << 3.14159f << "3.1416" << "3,1416";
    // Six or more integer digits switch to exponent form, with a five-digit mantissa, a sign and a
    // three-digit exponent.
    QTest::newRow("six integer digits") << 123456.0f << "1.2346E+005" << "1,2346E+005";
    QTest::newRow("five integer digits") << 99999.0f << "99999" << "99999";
    // 99999.7 rounds to 100000 at five digits, which needs six integer digits; in exponent form
    // the mantissa's trailing zeros are dropped.
    QTest::newRow("rounds up into six") << 99999.7f << "1E+005" << "1E+005";
    QTest::newRow("smallest fixed") << 0.00001f << "0.00001" << "0,00001";
    // 0.00001 still prints in fixed form, but 0.0000012 is small enough to switch to exponent
    // form.
    QTest::newRow("below fixed") << 0.0000012f << "1.2E-006" << "1,2E-006";
    QTest::newRow("negative") << -2.5f << "-2.5" << "-2,5";
    QTest::newRow("zero") << 0.0f << "0" << "0";
    QTest::newRow("diameter") << 2111.0f << "2111" << "2111";
  }
  void setFloatNum() {
    QFETCH(float, value);
    QFETCH(QString, point);
    QFETCH(QString, comma);
    TFloatEdit edit;
    fBeeps = 0;
    edit.SetFloatNum(value);
    QCOMPARE(edit.text(), point);
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    edit.SetFloatNum(value);
    QCOMPARE(edit.text(), comma);
    // Neither locale's output contains a character the filter rejects, so setting a value never
    // beeps.
    QCOMPARE(fBeeps, 0);
  }

  void intConversions_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("value");
    QTest::newRow("plain") << "000" << true << 0;
    QTest::newRow("plus") << "+15" << true << 15;
    QTest::newRow("minus") << "-200" << true << -200;
    QTest::newRow("lone sign") << "-" << false << 0;
    QTest::newRow("1-2") << "1-2" << false << 0;
    // 2147483648 is one past the largest 32-bit int.
    QTest::newRow("beyond 32 bits") << "2147483648" << false << 0;
  }
  void intConversions() {
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(int, value);
    TIntEdit edit;
    edit.setText(text);
    if (ok) {
      QCOMPARE(edit.GetIntNum(), value);
    } else {
      QVERIFY_THROWS_EXCEPTION(ConversionError, edit.GetIntNum());
    }
    // SetIntNum replaces any text, including one that just failed to convert, and reads back the
    // same value.
    edit.SetIntNum(-42);
    QCOMPARE(edit.text(), QStringLiteral("-42"));
    QCOMPARE(edit.GetIntNum(), -42);
  }
};

QTEST_MAIN(TestNumericEdits)
#include "test_numericedits.moc"
