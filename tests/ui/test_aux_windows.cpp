// The small windows: context help and its message, the stop window's flag, the about
// box's caption and labels, the themes and the splash.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QThread>
#include <QFontMetricsF>
#include <QtTest>

#include "ui/AboutBox.h"
#include "ui/Help.h"
#include "ui/Messages.h"
#include "ui/Splash.h"
#include "ui/StopWindow.h"
#include "ui/Themes.h"
#include "ui/ZoomChart.h"

using namespace tiprex::ui;

namespace {

void WriteText(const QString& fileName, const QString& text) {
  QFile file(fileName);
  QVERIFY(file.open(QIODevice::WriteOnly));
  file.write(text.toUtf8());
}

QUrl ShownPage() {
  auto* browser = HelpWindow() ? HelpWindow()->findChild<QTextBrowser*>() : nullptr;
  return browser ? browser->source() : QUrl();
}

}  // namespace

class TestAuxWindows : public QObject {
  Q_OBJECT

  QTemporaryDir fProgram;  // a program folder with help/index.html and help/tacho.html
  QTemporaryDir fBare;     // a program folder without help
  QStringList fMessages;

 private slots:
  void initTestCase() {
    SetMessageHook([this](const QString& text) { fMessages << text; });
    QVERIFY(QDir(fProgram.path()).mkdir(QStringLiteral("help")));
    WriteText(MainHelpFile(fProgram.path()), QStringLiteral("<h1>Содержание</h1>"));
    WriteText(QDir(HelpDir(fProgram.path())).filePath(QStringLiteral("tacho.html")),
              QStringLiteral("<h1>Правка тахо</h1>"));
  }
  void init() {
    fMessages.clear();
    if (HelpWindow()) HelpWindow()->hide();
  }

  void missingHelpIsReported() {
    QVERIFY(!ShowHelp(help::MainWindow, fBare.path()));
    QCOMPARE(fMessages, QStringList{QStringLiteral("Помощь не найдена!")});
    QVERIFY(!OpenHelpFile(ContactFile(fBare.path())));
    QCOMPARE(fMessages.size(), 2);
    QVERIFY(!HelpWindow() || !HelpWindow()->isVisible());
  }

  // A context opens its subject's page, or the contents when the set has no such page;
  // context 0 opens nothing.
  void contextPages_data() {
    QTest::addColumn<int>("context");
    QTest::addColumn<QString>("page");
    QTest::newRow("tacho") << help::Tacho << "tacho.html";
    QTest::newRow("no page: contents") << help::Statistics << "index.html";
    QTest::newRow("main window") << help::MainWindow << "index.html";
  }
  void contextPages() {
    QFETCH(int, context);
    QFETCH(QString, page);
    QVERIFY(ShowHelp(context, fProgram.path()));
    QVERIFY(HelpWindow()->isVisible());
    QCOMPARE(ShownPage().fileName(), page);
    QVERIFY(fMessages.isEmpty());
  }

  // Every context of the program has its own page in the help set that ships with it, and
  // every page links back to the contents.
  void everyContextHasItsShippedPage() {
    const QDir shipped(QStringLiteral(TIPREX_TEST_DATA "/../../docs/help"));
    for (const int context : {help::File, help::Inversion, help::Tacho, help::Analog, help::Statistics, help::Gates,
                              help::Parameters, help::Vibration}) {
      const QString page = HelpPageFor(context);
      QVERIFY2(page != QStringLiteral("index.html"), qPrintable(QString::number(context)));
      QFile file(shipped.filePath(page));
      QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(page));
      QVERIFY2(file.readAll().contains("href=\"index.html\""), qPrintable(page));
    }
  }

  void zeroContextOpensNothing() {
    QVERIFY(!ShowHelp(0, fProgram.path()));
    QVERIFY(!HelpWindow() || !HelpWindow()->isVisible());
    QVERIFY(fMessages.isEmpty());
  }

  void findContextThroughParents() {
    QWidget top;
    auto* middle = new QWidget(&top);
    auto* leaf = new QLineEdit(middle);
    QCOMPARE(FindHelpContext(leaf), 0);
    SetHelpContext(&top, help::MainWindow);
    QCOMPARE(FindHelpContext(leaf), help::MainWindow);
    SetHelpContext(middle, help::Parameters);
    QCOMPARE(FindHelpContext(leaf), help::Parameters);
  }

  // A menu item's own context first, then its menu's.
  void menuContext() {
    QMenu menu;
    SetHelpContext(menu.menuAction(), help::File);
    QAction* own = menu.addAction(QStringLiteral("Заголовок"));
    QAction* bare = menu.addAction(QStringLiteral("Выход"));
    SetHelpContext(own, help::Tacho);
    menu.setActiveAction(own);
    QCOMPARE(ContextHelp::ContextFor(&menu), help::Tacho);
    menu.setActiveAction(bare);
    QCOMPARE(ContextHelp::ContextFor(&menu), help::File);
  }

  // F1 on a control: its chain's context decides whether help opens.
  void f1OpensHelp() {
    QWidget window;
    auto* edit = new QLineEdit(&window);
    ContextHelp contextHelp(fProgram.path(), &window);
    window.show();
    QTest::keyClick(edit, Qt::Key_F1);
    QVERIFY(!HelpWindow() || !HelpWindow()->isVisible());
    SetHelpContext(&window, help::Tacho);
    QTest::keyClick(edit, Qt::Key_F1);
    QVERIFY(HelpWindow()->isVisible());
    QCOMPARE(ShownPage().fileName(), QStringLiteral("tacho.html"));
    QVERIFY(fMessages.isEmpty());
  }

  void stopWindowFlag() {
    QWidget main;
    main.resize(800, 600);
    TStopForm stop(&main);
    QCOMPARE(stop.size(), QSize(137, 24));
    QCOMPARE(stop.Button1()->text(), QStringLiteral("ОСТАНОВИТЬ"));
    StopWindowProgress progress(stop);
    stop.SetContinueFlag(false);
    stop.ShowOver(&main);
    QVERIFY(stop.ContinueFlag());
    QVERIFY(!progress.Cancelled());
    QTest::mouseClick(stop.Button1(), Qt::LeftButton);
    QVERIFY(!stop.ContinueFlag());
    QVERIFY(progress.Cancelled());
    QVERIFY(!stop.isVisible());
    stop.ShowOver(&main);
    stop.hide();  // the end of an operation does not reset the flag
    QVERIFY(stop.ContinueFlag());
    // Each stop window has its own flag: stopping one stops nothing else.
    TStopForm other;
    QTest::mouseClick(stop.Button1(), Qt::LeftButton);
    QVERIFY(!stop.ContinueFlag());
    QVERIFY(other.ContinueFlag());
  }

  // A stoppable loop that lets input through after each step ends at the step after
  // the press; the steps done remain done.
  void stopEndsLoopAtNextStep() {
    TStopForm stop;
    stop.ShowOver(nullptr);
    int done = 0;
    for (int step = 0; step < 1000; ++step) {
      if (!stop.ContinueFlag()) break;
      ++done;
      if (step == 10) QMetaObject::invokeMethod(stop.Button1(), &QPushButton::click, Qt::QueuedConnection);
      QCoreApplication::processEvents();
    }
    QCOMPARE(done, 11);
    QVERIFY(!stop.isVisible());
  }

  // Progress from a worker thread reaches the bar through the event loop, and the worker
  // goes on only once the bar shows it.
  void progressFromWorker() {
    QProgressBar bar;
    bar.setRange(0, 1000);
    TStopForm stop;
    StopWindowProgress progress(stop, &bar);
    bool cancelled = true;
    int shownAfterReport = -1;
    QThread* worker = QThread::create([&] {
      progress.Report(0.25);
      shownAfterReport = bar.value();
      cancelled = progress.Cancelled();
    });
    worker->start();
    QTRY_VERIFY_WITH_TIMEOUT(worker->isFinished(), 5000);
    worker->wait();
    delete worker;
    QVERIFY(!cancelled);
    QCOMPARE(shownAfterReport, 250);
    QCOMPARE(bar.value(), 250);
  }

  void aboutBoxCaptionAndLabels() {
    VersionInfo info;
    info.BuildDate = QStringLiteral("2024-03-07");
    info.Strings = {{QStringLiteral("ProductName"), QStringLiteral("Tiprex")},
                    {QStringLiteral("FileVersion"), QStringLiteral("0.1.0.0")},
                    {QStringLiteral("Comments"), QStringLiteral("замечание")}};
    TAboutDlg box(info, nullptr);
    const QString dashes = box.Label(3)->text();
    QVERIFY(dashes.startsWith(QStringLiteral("-----")));
    box.Prepare();
    box.Prepare(QStringLiteral("первое"));
    QCOMPARE(box.windowTitle(), QStringLiteral("Программа от 07.03.2024"));
    QCOMPARE(box.Label(2)->text(), QStringLiteral("ProductName: Tiprex"));
    QCOMPARE(box.Label(6)->text(), QStringLiteral("FileVersion :  0.1.0.0"));
    QCOMPARE(box.Label(8)->text(), QStringLiteral("замечание"));
    QCOMPARE(box.Label(3)->text(), dashes);  // no PrivateBuild
    QCOMPARE(box.Label(7)->text(), dashes);  // no SpecialBuild
    QVERIFY(!box.Edit1()->isHidden());
    QCOMPARE(box.Edit1()->text(), QStringLiteral("первое"));
    QVERIFY(box.Edit2()->isHidden());
  }

  // Nothing in the box is cut: every label has the room its text needs, and the
  // program's name fits its column of the picture at both sizes the program draws it.
  void aboutBoxCutsNothing() {
    TAboutDlg box;
    box.Prepare(QStringLiteral("первое"));
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    for (int i = 1; i <= 8; ++i)
      QVERIFY2(box.Label(i)->width() >= box.Label(i)->sizeHint().width(), qPrintable(box.Label(i)->text()));
    for (const QSize size : {QSize(160, 160), QSize(482, 331)}) {
      const QFontMetricsF metrics(ProgramNameFont(size));
      QVERIFY(metrics.horizontalAdvance(QString::fromLatin1(kProgramName)) <= ProgramNameColumn(size).width());
    }
  }

  // Hooks put in for a scope go with it: the ones before take the messages again.
  void scopedMessageHooksRestore() {
    QStringList inner;
    {
      ScopedMessageHooks scope({[&](const QString& text, const QString& caption) { inner << caption + ": " + text; },
                                [](const QString&) { return false; }});
      ShowMessage(nullptr, QStringLiteral("внутри"), QStringLiteral("файл поврежден"));
      QVERIFY(!AskQuestion(nullptr, QStringLiteral("Удалить?")));
    }
    ShowMessage(nullptr, QStringLiteral("снаружи"));
    QCOMPARE(inner, QStringList{QStringLiteral("файл поврежден: внутри")});
    QCOMPARE(fMessages.last(), QStringLiteral("снаружи"));
  }

  void programVersionInfo() {
    TAboutDlg box;
    box.Prepare();
    QVERIFY(box.windowTitle().startsWith(QStringLiteral("Программа от ")));
    QVERIFY(box.Label(4)->text().startsWith(QStringLiteral("ProductVersion: ")));
    QVERIFY(box.Label(3)->text().startsWith(QStringLiteral("PrivateBuild: ревизия ")));
  }

  // Without version information the box does not open (Show returns at once).
  void aboutBoxWithoutVersionInfo() {
    TAboutDlg box(VersionInfo{}, nullptr);
    box.Show();
    QVERIFY(!box.isVisible());
  }

  void themes() {
    const QString platform = QApplication::style()->name();
    const QColor luna = ApplyTheme(QStringLiteral("Luna"));
    QCOMPARE(luna, QColor(0xec, 0xe9, 0xd8));
    QCOMPARE(QApplication::style()->name().toLower(), QStringLiteral("fusion"));
    const QColor night = ApplyTheme(QStringLiteral("Cyan Night"));
    QVERIFY(night.lightness() < 80);
    QCOMPARE(ApplyTheme(QStringLiteral("Aqua")), night);
    QCOMPARE(fMessages, QStringList{QStringLiteral("Тема оформления не найдена: Aqua")});
    ApplyTheme(QStringLiteral("windows"));
    QCOMPARE(QApplication::style()->name(), platform);
  }

  // On the dark "Cyan Night" panel the chart's axis texts are drawn light: the margin
  // left of the plot, where the tick labels and the axis title sit, holds pixels far
  // lighter than the panel, not black ones lost in it.
  void darkPanelChartTextsStayReadable() {
    for (const char* theme : {"Cyan Night", "Luna"}) {
      const QColor panel = ApplyTheme(QString::fromLatin1(theme));
      TZoomChart chart;
      chart.resize(400, 300);
      chart.SetPanelColor(panel);
      chart.xAxis->setLabel(QStringLiteral("порядковый номер оборота"));
      chart.yAxis->setLabel(QStringLiteral("об/мин"));
      chart.yAxis->setRange(200, 1500);
      chart.replot();
      const QImage image = chart.toPixmap(400, 300).toImage();
      const int left = chart.axisRect()->left();
      int contrasting = 0;
      for (int x = 0; x < left - 2; ++x)
        for (int y = 0; y < image.height(); ++y)
          if (std::abs(QColor(image.pixel(x, y)).lightness() - panel.lightness()) > 100) ++contrasting;
      QVERIFY2(contrasting > 50, theme);
    }
    ApplyTheme(QStringLiteral("windows"));
  }

  void splash() {
    QElapsedTimer timer;
    timer.start();
    ShowSplash(60);
    QVERIFY(timer.elapsed() >= 60);
    for (QWidget* w : QApplication::topLevelWidgets()) QVERIFY(!qobject_cast<TGreetPicture*>(w));
    TGreetPicture picture;
    QCOMPARE(picture.size(), QSize(482, 331));
    QVERIFY(picture.windowFlags() & Qt::WindowStaysOnTopHint);
  }
};

QTEST_MAIN(TestAuxWindows)
#include "test_aux_windows.moc"
