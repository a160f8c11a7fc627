// Axis-label masks under a point and a comma locale.
#include <QtTest>

#include "ui/NumberFormat.h"

using tiprex::ui::FormatByMask;

class TestNumberFormat : public QObject {
  Q_OBJECT
 private slots:
  void masks_data() {
    QTest::addColumn<QString>("mask");
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("c");
    QTest::addColumn<QString>("german");
    QTest::newRow("grouped") << "#,##0.####" << 1234567.5 << "1,234,567.5" << "1.234.567,5";
    // The single mandatory "0" before the point still prints a zero digit for 0.0.
    QTest::newRow("grouped zero") << "#,##0.####" << 0.0 << "0" << "0";
    QTest::newRow("grouped 4 decimals") << "#,##0.####" << 0.123456 << "0.1235" << "0,1235";
    // Mandatory zeros pad the whole part to three digits: 5 becomes "005".
    QTest::newRow("rpm padded") << "000.##" << 5.0 << "005" << "005";
    // 1199.996 rounds to 1200.00 at two decimals, and the optional "##" decimals drop the zeros.
    QTest::newRow("rpm decimals") << "000.##" << 1199.996 << "1200" << "1200";
    QTest::newRow("rpm fraction") << "000.##" << 956.25 << "956.25" << "956,25";
    QTest::newRow("time") << "#######.00#" << 12.5 << "12.50" << "12,50";
    // With only "#" before the point, 0.5 prints no leading zero, giving ".50".
    QTest::newRow("time below one") << "#######.00#" << 0.5 << ".50" << ",50";
    // The optional third decimal is used, and the tie at 1.0625 rounds up to 1.063.
    QTest::newRow("time three decimals") << "#######.00#" << 1.0625 << "1.063" << "1,063";
    QTest::newRow("revolution") << "#########" << 250.0 << "250" << "250";
    QTest::newRow("negative") << "#,##0.####" << -1500.25 << "-1,500.25" << "-1.500,25";
    // -0.2 rounds to 0, which the all-optional mask prints as nothing, with no minus sign left
    // over.
    QTest::newRow("negative rounding to zero") << "#########" << -0.2 << "" << "";
  }
  void masks() {
    QFETCH(QString, mask);
    QFETCH(double, value);
    QFETCH(QString, c);
    QFETCH(QString, german);
    QCOMPARE(FormatByMask(value, mask, QLocale::c()), c);
    // The same mask follows the locale's group and decimal separators.
    QCOMPARE(FormatByMask(value, mask, QLocale(QLocale::German)), german);
  }
};

QTEST_MAIN(TestNumberFormat)
#include "test_numberformat.moc"
