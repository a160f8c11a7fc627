// The metrology window: the protocol follows every keystroke of the four fields with
// each line's size, style and alignment; it prints to PDF, saves as RTF that an
// independent reader (unrtf) turns back into the same lines, and as plain text.
#include <QLineEdit>
#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextEdit>
#include <QtTest>

#include "UiFixtures.h"
#include "analysis/ChannelStatistics.h"
#include "ui/MetrologyForm.h"
#include "ui/Messages.h"

using namespace tiprex;
using namespace tiprex::ui;

namespace {

// A recording of board 1200 at a constant 6000 rpm with tacho on channel 1; statistics
// of channels 2 (mean 181.5, RMS 0.25) and 34.
struct Fixture {
  recording::Recording rec;
  std::vector<double> speed = std::vector<double>(50, 6000.0);
  analysis::THistogramm ch2 = analysis::MakeStatisticsHistogram(360.0f);
  analysis::THistogramm ch34 = analysis::MakeStatisticsHistogram(360.0f);

  Fixture() {
    rec.BoardCode = 1200;
    rec.TachoChannel = 0;
    for (int k = 1; k <= recording::kPassportChannels; ++k) rec.ChannelDividers[static_cast<std::size_t>(k)] = 30;
    ch2.Add(181.25);
    ch2.Add(181.75);
    ch34.Add(10.0);
  }
  analysis::MetrologyInput Input() const {
    return MakeMetrologyInput(
        rec, speed,
        [this](int code) -> const analysis::THistogramm* {
          return code == 1 ? &ch2 : code == 33 ? &ch34 : nullptr;
        },
        QStringLiteral("/data/run.bld"), QLatin1Char(','));
  }
};

// Collapses every run of spaces to one space and trims the ends. The expected lines and unrtf's
// output both go through it, so differences in spacing do not fail the comparison.
QString Collapse(QString s) { return s.replace(QRegularExpression(QStringLiteral(" +")), QStringLiteral(" ")).trimmed(); }

// The saved RTF read back by unrtf, Unicode letters decoded, blank runs collapsed, empty
// lines dropped.
QStringList ReadBackWithUnrtf(const QString& rtfFile, const QString& workDir) {
  // Starts from unrtf's stock text configuration. If it is missing, a warning is printed and the
  // empty list returned makes the comparison in savesRtfAndText fail.
  QFile base(QStringLiteral("/usr/share/unrtf/text.conf"));
  if (!base.open(QIODevice::ReadOnly)) {
    qWarning("unrtf is not installed (scripts/install-deps.sh installs it)");
    return {};
  }
  QFile conf(workDir + QStringLiteral("/utext.conf"));
  if (!conf.open(QIODevice::WriteOnly)) return {};
  // The appended unisymbol_print rule makes unrtf write each Unicode character as a decimal "&#N;"
  // entity. The loop below turns these entities back into characters.
  conf.write(base.readAll() + "\nunisymbol_print\n\t&#%;\n");
  conf.close();
  QProcess unrtf;
  // "-P workDir" points unrtf at the folder holding utext.conf, and "-t utext" selects that
  // configuration.
  unrtf.start(QStringLiteral("unrtf"), {QStringLiteral("-P"), workDir, QStringLiteral("-t"), QStringLiteral("utext"), rtfFile});
  // A run that takes longer than 30 seconds yields an empty list, which fails the comparison.
  if (!unrtf.waitForFinished(30000)) return {};
  const QString out = QString::fromUtf8(unrtf.readAllStandardOutput());
  QStringList lines;
  // Everything up to and including the first dashed separator line is unrtf's header and is
  // skipped. Only what follows counts as the document body.
  bool body = false;
  static const QRegularExpression entity(QStringLiteral("&#(\\d+);"));
  for (QString line : out.split(QLatin1Char('\n'))) {
    if (!body) {
      body = line.startsWith(QStringLiteral("-----------------"));
      continue;
    }
    QString decoded;
    qsizetype pos = 0;
    // Copies the text between matches unchanged and replaces each "&#N;" with the single UTF-16
    // unit whose code is N.
    for (auto it = entity.globalMatch(line); it.hasNext();) {
      const auto m = it.next();
      decoded += line.mid(pos, m.capturedStart() - pos);
      decoded += QChar(m.captured(1).toInt());
      pos = m.capturedEnd();
    }
    decoded += line.mid(pos);
    // Drops lines that are empty after collapsing, the same rule used when the expected list is
    // built from form.Lines().
    if (!Collapse(decoded).isEmpty()) lines << Collapse(decoded);
  }
  return lines;
}

}  // namespace

class TestMetrologyForm : public QObject {
  Q_OBJECT
  QStringList fMessages;

 private slots:
  // The hook is installed once for the whole test case, and init() empties the collected messages
  // before each test.
  void initTestCase() { SetMessageHook([this](const QString& text) { fMessages << text; }); }
  void init() { fMessages.clear(); }

  void protocolFollowsEveryKeystroke() {
    Fixture fx;
    uitest::ScriptedDialogs dialogs;
    TMetrologyForm form(fx.Input(), dialogs);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QCOMPARE(form.windowTitle(), QStringLiteral("Metrology Card"));
    // The initial fields come from the fixture. The first value appears after "№" in the heading,
    // and "1,0" uses the comma passed to MakeMetrologyInput.
    QCOMPARE(form.Edit1()->text(), QStringLiteral("5000318"));
    QCOMPARE(form.Edit2()->text(), QStringLiteral("100"));
    QCOMPARE(form.Edit3()->text(), QStringLiteral("180"));
    QCOMPARE(form.Edit4()->text(), QStringLiteral("1,0"));

    // The box holds the core's lines, one paragraph each, with their formats.
    auto checkBox = [&] {
      const auto& lines = form.Lines();
      QTextBlock block = form.Memo1()->document()->begin();
      for (const export_::TextLine& line : lines) {
        QVERIFY(block.isValid());
        QCOMPARE(block.text(), QString::fromStdString(line.text));
        const Qt::Alignment want = line.align == export_::TextAlign::Center  ? Qt::AlignHCenter
                                   : line.align == export_::TextAlign::Right ? Qt::AlignRight
                                                                             : Qt::AlignLeft;
        QCOMPARE(block.blockFormat().alignment() & Qt::AlignHorizontal_Mask, want);
        const QFont font = block.charFormat().font();
        QCOMPARE(font.pointSize(), line.sizePt);
        QCOMPARE(font.bold(), line.bold);
        QCOMPARE(font.italic(), line.italic);
        block = block.next();
      }
      QVERIFY(!block.isValid());
    };
    checkBox();
    const QString text = form.Memo1()->toPlainText();
    QVERIFY(text.startsWith(QStringLiteral("Комплекс TKR-500  №5000318\nФайл:  /data/run.bld\n")));
    // 6000 rpm against 100 Hz; channel 2 against 180 degrees: 1,50 and 0,25.
    QVERIFY(text.contains(QStringLiteral("    ср.откл.частоты = 0,00 Гц (0,000%)    ср.кв.откл.частоты = 0,00 Гц (0,000%)")));
    // Channel 2's samples 181.25 and 181.75 have a mean of 181.5, which is 1.50 above 180, and an
    // RMS of 0.25 about that mean.
    QVERIFY(text.contains(QStringLiteral("Канал 2 Делитель = 30\n    ср.откл.разн.фаз = 1,50 угл.гр.   "
                                         "ср.кв.откл.разн.фаз = 0,25 угл.гр\n")));
    QVERIFY(text.contains(QStringLiteral("Канал 34 Делитель = 30")));
    // Channel 1 carries the tacho (TachoChannel 0), and the protocol has no line for it.
    QVERIFY(!text.contains(QStringLiteral("Канал 1 ")));

    // Every keystroke rebuilds it.
    form.Edit2()->clear();
    // With the field cleared, the frequency slot is left empty, hence the two spaces before "Гц".
    QVERIFY(form.Memo1()->toPlainText().contains(QStringLiteral("Частота =  Гц")));
    QTest::keyClick(form.Edit2(), Qt::Key_9);
    QVERIFY(form.Memo1()->toPlainText().contains(QStringLiteral("Частота = 9 Гц")));
    QTest::keyClick(form.Edit2(), Qt::Key_9);
    QVERIFY(form.Memo1()->toPlainText().contains(QStringLiteral("Частота = 99 Гц")));
    // 99 Hz against the measured 100 Hz differs by 1 Hz, which is 1.000% of 100.
    QVERIFY(form.Memo1()->toPlainText().contains(QStringLiteral("ср.откл.частоты = 1,00 Гц (1,000%)")));
    // ",5" is appended, so the reference becomes 180,5, and 181.5 − 180.5 gives 1.00.
    QTest::keyClicks(form.Edit3(), QStringLiteral(",5"));
    QVERIFY(form.Memo1()->toPlainText().contains(QStringLiteral("ср.откл.разн.фаз = 1,00 угл.гр.")));
    QTest::keyClick(form.Edit1(), Qt::Key_7);
    QVERIFY(form.Memo1()->toPlainText().startsWith(QStringLiteral("Комплекс TKR-500  №50003187\n")));
    QTest::keyClicks(form.Edit4(), QStringLiteral("5"));
    // "5" is appended to "1,0", giving 1,05.
    QVERIFY(form.Memo1()->toPlainText().contains(QStringLiteral("Амплитуда = 1,05 В")));
    checkBox();
    uitest::SavePictureIfAsked(form, QStringLiteral("metrologyform.png"));

    // "OK" closes the window.
    QTest::mouseClick(form.OKBtn(), Qt::LeftButton);
    QVERIFY(!form.isVisible());
    QCOMPARE(form.result(), int(QDialog::Accepted));
  }

  void printsToPdf() {
    Fixture fx;
    uitest::ScriptedDialogs dialogs;
    TMetrologyForm form(fx.Input(), dialogs);
    QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("protocol.pdf"));
    // Renders to a real PDF file, so the output can be checked without a printer.
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(pdf);
    form.PrintTo(printer);
    QCOMPARE(printer.docName(), QStringLiteral("Протокол"));
    const QByteArray bytes = uitest::ReadFile(pdf);
    QVERIFY(bytes.startsWith("%PDF-"));
    // A size floor on the file; only the header and this size are checked, not the content.
    QVERIFY(bytes.size() > 2000);
  }

  void savesRtfAndText() {
    Fixture fx;
    // Changing the board code from 1200 to 1280 switches the heading from "Комплекс TKR-500" to
    // "Прибор TKR-500-80".
    fx.rec.BoardCode = 1280;  // the 80 MHz board's heading
    uitest::ScriptedDialogs dialogs;
    TMetrologyForm form(fx.Input(), dialogs);
    QTemporaryDir dir;

    // RTF: the request as the save dialog gets it, then the file read back by unrtf.
    const QString rtf = dir.filePath(QStringLiteral("protocol.rtf"));
    // The scripted dialog returns this path with filter index 1, the RTF filter.
    dialogs.answers.push_back({rtf, 1});
    QTest::mouseClick(form.SaveBtn(), Qt::LeftButton);
    QCOMPARE(dialogs.calls.size(), std::size_t(1));
    const FileDialogRequest& r = dialogs.calls[0].request;
    QVERIFY(dialogs.calls[0].save);
    QCOMPARE(r.Title, QStringLiteral("Сохранение протокола"));
    // The request's Directory already holds the proposed file name, placed in the recording's
    // folder "/data".
    QCOMPARE(r.Directory, QStringLiteral("/data/Протокол.rtf"));
    QCOMPARE(r.Filters.size(), 2);
    QCOMPARE(r.FilterIndex, 1);
    // A successful save shows no message.
    QVERIFY(fMessages.isEmpty());
    QStringList want;
    for (const auto& line : form.Lines())
      if (!Collapse(QString::fromStdString(line.text)).isEmpty()) want << Collapse(QString::fromStdString(line.text));
    // The core's text has two spaces before "№"; after collapsing, one remains, while the
    // plain-text file below keeps both.
    QVERIFY(want.first().startsWith(QStringLiteral("Прибор TKR-500-80 №5000318")));
    QCOMPARE(ReadBackWithUnrtf(rtf, dir.path()), want);

    // Text by the second filter; a name without extension gets ".txt".
    dialogs.answers.push_back({dir.filePath(QStringLiteral("protocol")), 2});
    QVERIFY(form.MemoSave());
    const QByteArray txt = uitest::ReadFile(dir.filePath(QStringLiteral("protocol.txt")));
    // The file must match export_::PlainTextDocument byte for byte, including its CRLF line ends.
    QCOMPARE(txt, QByteArray::fromStdString(export_::PlainTextDocument(form.Lines())));
    QVERIFY(txt.contains("\r\n"));
    QVERIFY(txt.startsWith(QStringLiteral("Прибор TKR-500-80  №5000318\r\n").toUtf8()));

    // Cancelled: nothing written; a folder that cannot be written: the error is shown.
    QVERIFY(!form.MemoSave());
    dialogs.answers.push_back({dir.filePath(QStringLiteral("no/such/folder/p.rtf")), 1});
    QVERIFY(!form.MemoSave());
    // Only the failed write produced a message; the cancelled save added none.
    QCOMPARE(fMessages.size(), 1);
  }
};

QTEST_MAIN(TestMetrologyForm)
#include "test_metrologyform.moc"
