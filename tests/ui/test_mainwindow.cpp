// The main window driven as a user would: the command table at start, loads from the
// command line, the recent list and the menu, the tacho question, the enabling rules,
// joins and saves through the handlers the menu runs (file dialogs answered by script).
#include <QDir>
#include <QAction>
#include <QCheckBox>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QThread>
#include <QtTest>

#include "UiFixtures.h"
#include "WindowTest.h"
#include "recording/Errors.h"
#include "ui/ChannelTable.h"
#include "ui/CommandTable.h"
#include "ui/FileCommands.h"
#include "ui/HeadForm.h"
#include "ui/MainWindow.h"
#include "ui/Messages.h"
#include "ui/ParamDlg.h"
#include "ui/Settings.h"
#include "ui/RecentFiles.h"
#include "ui/Session.h"
#include "ui/SpeedChart.h"

using namespace tiprex;
using namespace tiprex::uitest;
using ui::TMain;

namespace {
constexpr std::uint32_t kPeriod = 2'000'000;  // 1200 rpm at 40 MHz

QStringList MenuTexts(QMenu* menu) {
  QStringList texts;
  for (QAction* a : menu->actions()) texts << (a->isSeparator() ? QStringLiteral("|") : a->text());
  return texts;
}
}  // namespace

class TestMainWindow : public WindowTest {
  Q_OBJECT

  // Tacho on code 0, 1000 marks; code 2 with 12 000 marks.
  QString WriteStandard(const QString& name, bool passport = true) {
    QByteArray bytes = passport ? PassportBytes() : QByteArray();
    bytes += MarkBytes(Revolutions(1000, 0, kPeriod, {{2, 12}}));
    const QString path = Path(name);
    WriteFile(path, bytes);
    return path;
  }

 private slots:
  void init() { Begin(); }
  void cleanup() { End(); }

  void startUpCommandTable() {
    auto w = MakeWindow();
    QStringList titles;
    for (QAction* a : w->menuBar()->actions()) titles << a->text();
    QCOMPARE(titles, (QStringList{"Файл", "Каналы", "Правка тахо", "Инверсия даты", "Аналоговый канал",
                                  "Статист.каналов", "Угловые ворота", "Колебания", "Настройки", "Помощь"}));
    // All ten menus fit the window's width: none hides behind the menu bar's "»".
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    for (QAction* a : w->menuBar()->actions()) {
      const QRect r = w->menuBar()->actionGeometry(a);
      QVERIFY2(r.isValid() && r.right() < w->width(), qPrintable(a->text() + QStringLiteral(" %1..%2 of %3").arg(r.left()).arg(r.right()).arg(w->width())));
    }
    // Every action of the program's command set, written out here rather than read back
    // from the table the window was built from: menu, help context, name and caption.
    struct MenuActions {
      const char* menu;
      int help;
      std::vector<std::pair<const char*, const char*>> actions;
    };
    const MenuActions expected[] = {
        {"Файл", 5001, {{"_OpenBldMI", "Открыть"}, {"_OpenSensSignal", "Открыть сигнал отметчика"},
                        {"_ConcwcorrMI", "Присоединить с корр..."}, {"_ConcatBldMI", "Присоединить"},
                        {"_SaveMI", "Сохранить несжатый"}, {"_SaveAsMI", "Сохранить как..."},
                        {"_SaveSignMI", "Сохр. сигнатуру"}, {"_SaveTicksMI", "Сохранить тики"},
                        {"_DelChanMI", "Удалить канал"}, {"_TrancMI", "Усечение"}, {"_HeadMI", "Заголовок"}}},
        {"Файл", 0, {{"_ExitMI", "Выход"}}},
        {"Каналы", 0, {{"Copyto34", "Копировать в 34"}, {"Movefrom34", "Переместить из 34"},
                       {"Shift", "Сдвинуть"}, {"Clear", "Очистить"}}},
        {"Правка тахо", 5003, {{"_Tacho1MI", "АлгТ1(лишние тахоотм)"}, {"_Tacho2MI", "АлгТ2"},
                               {"_Tacho3MI", "Алг.3(сдвоенные отм)"}, {"_N41", "Алг.4(сглаживание)"},
                               {"_FlushMI", "Удалить хвосты"}, {"_DecimMI", "Проредить канал"},
                               {"_ShiftMI", "Сдвинуть тахо"}}},
        {"Инверсия даты", 5002, {{"_RearrMI", "Переставить"}, {"_RespTachoMI", "ОтноситТахо"}}},
        {"Аналоговый канал", 5004, {{"_ViewMI", "Просмотр"}, {"_DeleteAnMI", "Удалить"},
                                    {"_SaveUSMLMI", "Сохранить как USML"}}},
        {"Статист.каналов", 5005, {{"_ShowStMI", "Просмотр стат."}, {"_DelGrMI", "Удалить граф."},
                                   {"_DelMI", "Удалить отм."}, {"_move33MI", "Перенести в 33"},
                                   {"_move34MI", "Перенести в 34"}, {"_merge33MI", "Слить с 33"},
                                   {"_merge34MI", "Слить с 34"}, {"_DeepanalisMI", "Анализ ворот"},
                                   {"_Clear33MI", "Очистить 33"}}},
        {"Статист.каналов", 0, {{"_MetrologyMI", "Метрология"}}},
        {"Угловые ворота", 5006, {{"_ListGateMI", "Список"}, {"_ProcGateMI", "Обработать"},
                                  {"_SaveGateMI", "Сохр.угл.ворот"}, {"_LoadGateMI", "Загр.угл.ворот"}}},
        {"Колебания", 5008, {{"_VibrationMI", "Колебания лопаток…"}}},
        {"", 5007, {{"_ParamMI", "Настройки"}}},
        {"Помощь", 0, {{"InternetBrowseURL1", "Содержание"}, {"InternetBrowseURL2", "Контакты"},
                       {"_AboutMI", "О программе"}}},
    };
    const QSet<QString> enabledAtStart{"_OpenBldMI", "_OpenSensSignal", "_SaveMI", "_SaveAsMI", "_ExitMI",
                                       "Copyto34", "Movefrom34", "Shift", "Clear", "_RespTachoMI",
                                       "_SaveGateMI", "_LoadGateMI", "_ParamMI", "InternetBrowseURL1",
                                       "InternetBrowseURL2", "_AboutMI"};
    std::size_t actions = 0;
    for (const MenuActions& m : expected) {
      for (const auto& [name, caption] : m.actions) {
        QAction* a = w->Action(name);
        QVERIFY2(a, name);
        QCOMPARE(a->iconText(), QString::fromUtf8(caption));
        QCOMPARE(a->property(ui::kCategoryProperty).toString(), QString::fromUtf8(m.menu));
        QCOMPARE(a->property(ui::kHelpContextProperty).toInt(), m.help);
        QCOMPARE(a->isEnabled(), enabledAtStart.contains(QString::fromLatin1(name)));
        ++actions;
      }
    }
    QCOMPARE(actions, std::size_t{47});
    QCOMPARE(ui::CommandRows().size(), actions);
    QCOMPARE(w->Action("Copyto34")->text(), QStringLiteral("Копировать в &34"));
    QCOMPARE(MenuTexts(w->Menu("Файл")).mid(0, 16),
             (QStringList{"Открыть", "Открыть сигнал отметчика", "Присоединить с корр...", "Присоединить",
                          "Сохранить несжатый", "Сохранить как...", "|", "Сохр. сигнатуру", "Сохранить тики", "|",
                          "Удалить канал", "Усечение", "|", "Заголовок", "Выход"})
                 .mid(0, 16));
    QCOMPARE(MenuTexts(w->Menu("Угловые ворота")),
             (QStringList{"Список", "Обработать", "|", "Сохр.угл.ворот", "Загр.угл.ворот"}));

    ui::TChannelGrid* grid = w->StringGrid();
    // The header is the table's own, fixed above 38 rows.
    QCOMPARE(grid->rowCount(), 38);
    QVERIFY(!grid->horizontalHeader()->isHidden());
    QCOMPARE(grid->Text(0, 0) + grid->Text(0, 1) + grid->Text(0, 2) + grid->Text(0, 3),
             QStringLiteral("КАНАЛОТМЕТКИОТНОСИТВ ОКНЕ"));
    QCOMPARE(grid->Text(1, 0), QStringLiteral("Канал 1"));
    QCOMPARE(grid->Text(34, 0), QStringLiteral("Канал 34"));
    QCOMPARE(w->InvLabel()->text(), QStringLiteral("Инверсии"));
    QVERIFY(w->windowTitle().startsWith(QStringLiteral("Фильтрация записей колебаний лопаточного аппарата  === ")));
    QCOMPARE(w->Rec().Size(), std::size_t{48});
    QCOMPARE(w->Rec().TickFrequency, 40'000'000);
  }

  // Every command of the table has its handler: no menu item that does nothing.
  void everyCommandHasItsHandler() {
    auto w = MakeWindow();
    QCOMPARE(w->UnhandledCommands(), QStringList{});
  }

  void openFromCommandLine() {
    const QString file = WriteStandard("run1.bld");
    auto w = MakeWindow({file});
    w->show();
    QTRY_COMPARE(w->Rec().MarkCount, 1000u + 999u * 12u);
    QVERIFY(fMessages.isEmpty());
    ui::TChannelGrid* grid = w->StringGrid();
    QCOMPARE(grid->Text(1, 1), QStringLiteral("1000"));
    QCOMPARE(grid->Text(1, 2), QStringLiteral("ТАХО"));
    QCOMPARE(grid->Text(3, 1), QStringLiteral("11988"));
    QCOMPARE(grid->Text(3, 2), QStringLiteral("12"));
    QCOMPARE(grid->Text(35, 0), QStringLiteral("Канал 40"));
    QCOMPARE(w->InvLabel()->text(), QStringLiteral("Число инверсий=0"));
    QVERIFY(w->FilenameLbl()->text().startsWith(file + QStringLiteral(" от  ")));
    QCOMPARE(ui::TIniF(Path("Tiprex.ini")).Read(ui::settings::Path), file);
    for (const char* name : ui::CommandsEnabledByLoad()) QVERIFY2(w->Action(name)->isEnabled(), name);
    for (const char* name : ui::AnalogCommands()) QVERIFY2(!w->Action(name)->isEnabled(), name);
    // One speed point per revolution after the first: revolutions 2..999.
    QCOMPARE(w->Chart()->TachoSeries()->dataCount(), 998);
    QCOMPARE(w->Chart()->TachoSeries()->data()->at(0)->key, 2.0);
    QCOMPARE(w->Chart()->TachoSeries()->data()->at(0)->value, 1200.0);
    QCOMPARE(w->Chart()->xAxis->label(), QStringLiteral("порядковый номер оборота"));
    QCOMPARE(w->Chart()->yAxis->label(), QStringLiteral("об/мин"));
    // A command-line load is not a recent file.
    QVERIFY(!QFile::exists(Path("recentfiles.log")));
    QVERIFY(w->State().HeaderParsed());
    QVERIFY(w->HeadForm().Text().contains(QStringLiteral("Плата = Tkr-500")));
  }

  // A recording deep in long folders: the window keeps its width, and the label shows the
  // path's start and the file's name with its date, the middle elided; the whole text stays
  // the label's text and its tooltip.
  void longFileNameKeepsTheWindowAndItsEnds() {
    QDir().mkpath(Path(QString(120, QLatin1Char('d')) + QStringLiteral("/") + QString(120, QLatin1Char('e'))));
    const QString file =
        WriteStandard(QString(120, QLatin1Char('d')) + QStringLiteral("/") + QString(120, QLatin1Char('e')) +
                      QStringLiteral("/запись.bld"));
    auto w = MakeWindow({file});
    w->resize(800, 600);
    w->show();
    QTRY_COMPARE(w->Rec().MarkCount, 1000u + 999u * 12u);
    QCOMPARE(w->width(), 800);
    auto* label = static_cast<controls::TElidedLabel*>(w->FilenameLbl());
    QVERIFY(label->text().startsWith(file + QStringLiteral(" от  ")));
    const QString shown = label->ShownText(label->contentsRect().width());
    QVERIFY(shown.contains(QChar(0x2026)));
    QVERIFY(shown.startsWith(file.left(5)));
    QVERIFY(shown.contains(QStringLiteral(".bld от  ")));
    QCOMPARE(shown.right(8), label->text().right(8));  // the time of day
    QCOMPARE(label->toolTip(), label->text());
  }

  void marksPerRevolutionUseNineDigits() {
    // 1000 tacho marks and 12 000 marks of code 2: 12000 / 999 to nine digits.
    std::vector<Mark> marks = Revolutions(1000, 0, kPeriod, {{2, 12}});
    for (int k = 0; k < 12; ++k) marks.push_back({2, 1000 + 999 * kPeriod + 100 + k});
    const QString file = Path("r.bld");
    WriteFile(file, MarkBytes(marks));
    auto w = MakeWindow({file});
    w->show();
    QTRY_COMPARE(w->Rec().ChannelCounts[2], 12000u);
    QCOMPARE(w->StringGrid()->Text(3, 2), QStringLiteral("12.012012"));
    // The user's decimal separator.
    QLocale::setDefault(QLocale(QLocale::Russian));
    w->RefreshView();
    QCOMPARE(w->StringGrid()->Text(3, 2), QStringLiteral("12,012012"));
  }

  void settingsFileOnCommandLineLoadsNothing() {
    auto w = MakeWindow({"site.ini"});
    QCOMPARE(w->Paths().SettingsPath, Path("site.ini"));
    w->show();
    QTest::qWait(50);
    QCOMPARE(w->Rec().Size(), std::size_t{48});
    QVERIFY(fMessages.isEmpty());
  }

  void openFromRecentList() {
    const QString file = WriteStandard("recent.bld");
    WriteFile(Path("recentfiles.log"), (file + "\n").toUtf8());
    auto w = MakeWindow();
    QList<QAction*> items = w->Menu("Файл")->actions();
    const qsizetype exit = items.indexOf(w->Action("_ExitMI"));
    QVERIFY(items.value(exit + 1)->isSeparator());
    QAction* recent = items.value(exit + 2);
    QVERIFY(recent);
    recent->trigger();
    QTRY_COMPARE(w->Rec().MarkCount, 1000u + 999u * 12u);
    QCOMPARE(w->Rec().FileName, file.toStdString());
  }

  void openMissingFileKeepsRecording() {
    const QString file = WriteStandard("a.bld");
    auto w = MakeWindow();
    Open(*w, file);
    const std::uint32_t marks = w->Rec().MarkCount;
    QVERIFY(marks > 0);
    Open(*w, Path("missing.bld"));
    QCOMPARE(fMessages.size(), 1);
    QVERIFY2(fMessages[0].contains("missing.bld"), qPrintable(fMessages[0]));
    QCOMPARE(w->Rec().MarkCount, marks);
    QCOMPARE(w->Rec().FileName, file.toStdString());
    QVERIFY(w->menuBar()->isEnabled());
  }

  void openAddsToRecentListAndPath() {
    const QString file = WriteStandard("b.bld");
    auto w = MakeWindow();
    Open(*w, file);
    QCOMPARE(QString::fromUtf8(ReadFile(Path("recentfiles.log"))).trimmed(), file);
    QCOMPARE(w->FileCommands().OpenFilterIndex(), 1);
  }

  void damagedCompressedFileKeepsPreviousRecording() {
    const QString good = WriteStandard("kept.bld");
    auto w = MakeWindow();
    Open(*w, good);
    const std::uint32_t marks = w->Rec().MarkCount;
    QVERIFY(marks > 0);
    QFile bad(Path("broken.bldx"));
    QVERIFY(bad.open(QIODevice::WriteOnly));
    bad.write(QByteArray("RecBld\x1e\0\0\0garbage that is no compressed block", 45));
    bad.close();
    QStringList captions;
    ui::SetCaptionedMessageHook([&](const QString& text, const QString& caption) {
      fMessages << text;
      captions << caption;
    });
    Open(*w, Path("broken.bldx"), 2);
    // The one text, then where the damage lies and what it is.
    QCOMPARE(fMessages, QStringList{QStringLiteral("распаковка не состоялась: файл «") + Path("broken.bldx") +
                                    QStringLiteral("», блок 1 (байт 30): раздел 1 длиной 1919970671 байт выходит за "
                                                   "конец файла")});
    QCOMPARE(captions, QStringList{QStringLiteral("файл поврежден")});
    QCOMPARE(w->Rec().MarkCount, marks);
    QCOMPARE(w->Rec().FileName, good.toStdString());
  }

  void compressedRoundTrip() {
    const QString file = WriteStandard("orig.bld");
    auto w = MakeWindow();
    Open(*w, file);
    const std::uint32_t marks = w->Rec().MarkCount;
    ScriptedDialogs& dialogs = Script(*w);
    dialogs.answers.push_back({Path("packed.bld"), 2});
    w->Action("_SaveAsMI")->trigger();
    QVERIFY2(fMessages.isEmpty(), qPrintable(fMessages.join('\n')));
    QVERIFY(QFile::exists(Path("packed.bldx")));
    QVERIFY(ReadFile(Path("packed.bldx")) != ReadFile(file));
    // Opened through the compressed filter, and by name (".bldx" exactly) at start-up.
    auto w2 = MakeWindow();
    Open(*w2, Path("packed.bldx"), 2);
    QCOMPARE(w2->Rec().MarkCount, marks);
    auto w3 = MakeWindow({Path("packed.bldx")});
    w3->show();
    QTRY_COMPARE(w3->Rec().MarkCount, marks);
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(w3->Rec().Data()), int(w3->Rec().Size())), ReadFile(file));
    QVERIFY(fMessages.isEmpty());
  }

  void automaticTachoAsksBetweenCloseCounts() {
    // 500 marks on code 4, 900 on code 7: 900 / 500 < 2, the user decides.
    std::vector<Mark> marks = Revolutions(500, 4, kPeriod, {});
    for (int k = 0; k < 900; ++k) marks.push_back({7, 1000 + 500 + static_cast<std::uint32_t>(k) * (kPeriod / 2)});
    std::stable_sort(marks.begin(), marks.end(), [](auto& a, auto& b) { return a.ticks < b.ticks; });
    const QString file = Path("close.bld");
    WriteFile(file, MarkBytes(marks));
    auto w = MakeWindow({}, true);
    QCOMPARE(Open(*w, file, 1, 1), (QStringList{"Канал 5", "Канал 8"}));
    QCOMPARE(w->Rec().TachoChannel, 7);
    QCOMPARE(w->StringGrid()->Text(8, 2), QStringLiteral("ТАХО"));
  }

  void manualTachoListsChannelsByCount() {
    // Codes 0, 1, 2 with 60, 60 and 30 marks: the list reads 3, 1, 2.
    std::vector<Mark> marks;
    for (std::uint32_t k = 0; k < 60; ++k) {
      marks.push_back({0, 1000 + k * kPeriod});
      marks.push_back({1, 1000 + k * kPeriod + 10});
      if (k % 2 == 0) marks.push_back({2, 1000 + k * kPeriod + 20});
    }
    const QString file = Path("manual.bld");
    WriteFile(file, MarkBytes(marks));
    auto w = MakeWindow({}, false);
    QCOMPARE(Open(*w, file, 1, 2), (QStringList{"Канал 3 (30)", "Канал 1 (60)", "Канал 2 (60)"}));
    QCOMPARE(w->Rec().TachoChannel, 1);
    QCOMPARE(w->Rec().TachoCount(), 60u);
    // The window keeps its selected row for the next question.
    QCOMPARE(w->TachoDlg().StringGrid1()->currentRow(), 2);
  }

  void inversionsDisableRelativeTacho() {
    std::vector<Mark> marks = Revolutions(100, 0, kPeriod, {{1, 3}});
    std::swap(marks[5].ticks, marks[6].ticks);  // one mark dated before its predecessor
    const QString file = Path("inv.bld");
    WriteFile(file, MarkBytes(marks));
    auto w = MakeWindow();
    Open(*w, file);
    QVERIFY(w->Rec().InversionCount > 0);
    QVERIFY(!w->Action("_RespTachoMI")->isEnabled());
    QCOMPARE(w->InvLabel()->text(), QStringLiteral("Число инверсий=%1").arg(w->Rec().InversionCount));
    // A clean recording enables it again.
    Open(*w, WriteStandard("clean.bld"));
    QVERIFY(w->Action("_RespTachoMI")->isEnabled());
  }

  void analogCommandsStayEnabled() {
    std::vector<Mark> marks = Revolutions(100, 0, kPeriod, {{1, 3}});
    // An analog mark of inputs 40 and 41: byte 3 (the low byte of Ticks' second byte) is 41.
    marks.push_back({40, 41u << 8});
    const QString withAnalog = Path("analog.bld");
    WriteFile(withAnalog, MarkBytes(marks));
    auto w = MakeWindow();
    Open(*w, withAnalog);
    for (const char* name : ui::AnalogCommands()) QVERIFY2(w->Action(name)->isEnabled(), name);
    QCOMPARE(w->StringGrid()->Text(35, 1), QStringLiteral("1"));
    QCOMPARE(w->StringGrid()->Text(36, 1), QStringLiteral("1"));
    Open(*w, WriteStandard("plain.bld"));
    for (const char* name : ui::AnalogCommands()) QVERIFY2(w->Action(name)->isEnabled(), name);
  }

  void singleTachoMarkLeavesTable() {
    const QString file = WriteStandard("std.bld");
    auto w = MakeWindow();
    Open(*w, file);
    const QString before = w->StringGrid()->Text(3, 1);
    // One tacho mark only (code 0), many of code 1: no division by zero, table kept.
    // Code 1 has too few marks to be a tacho candidate, so the list is shown.
    std::vector<Mark> marks{{0, 1000}};
    for (std::uint32_t k = 0; k < 20; ++k) marks.push_back({1, 2000 + k * 1000});
    const QString one = Path("one.bld");
    WriteFile(one, MarkBytes(marks));
    auto w2 = MakeWindow();
    QCOMPARE(Open(*w2, one), (QStringList{"Канал 1 (1)", "Канал 2 (20)"}));
    QCOMPARE(w2->StringGrid()->Text(2, 1), QString());
    QCOMPARE(w2->InvLabel()->text(), QStringLiteral("Инверсии"));
    QCOMPARE(w->StringGrid()->Text(3, 1), before);
  }

  void joinConjugateKeepsTachoAndAlternatesFilter() {
    const QString main = WriteStandard("main.bld");
    // A conjugate file whose counts alone would make code 5 the tacho channel.
    const QString conj = Path("more.bldc");
    WriteFile(conj, MarkBytes(Revolutions(100, 5, kPeriod, {}, 1000 + 1000 * kPeriod)));
    auto w = MakeWindow();
    ScriptedDialogs& dialogs = Script(*w);
    dialogs.answers.push_back({main, 1});
    w->Action("_OpenBldMI")->trigger();
    const std::size_t size = w->Rec().Size();

    dialogs.answers.push_back({conj, 1});
    w->Action("_ConcatBldMI")->trigger();
    QVERIFY(fMessages.isEmpty());
    QCOMPARE(w->Rec().Size(), size + 100 * 6);
    QCOMPARE(w->Rec().TachoChannel, 0);
    QCOMPARE(w->Rec().FileName, conj.toStdString());
    QVERIFY(!w->JoinInProgress());
    QCOMPARE(dialogs.calls.back().request.Filters, ui::TFileCommands::JoinFilters());
    QCOMPARE(dialogs.calls.back().request.FilterIndex, 1);

    // Cancelled joins still alternate the offered filter.
    w->Action("_ConcatBldMI")->trigger();
    QCOMPARE(dialogs.calls.back().request.FilterIndex, 2);
    w->Action("_ConcatBldMI")->trigger();
    QCOMPARE(dialogs.calls.back().request.FilterIndex, 1);
    QCOMPARE(w->Rec().Size(), size + 100 * 6);
    QVERIFY(!w->JoinInProgress());
    const QStringList recent = QString::fromUtf8(ReadFile(Path("recentfiles.log"))).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(recent, (QStringList{main, conj}));
  }

  void failedJoinClearsFlagAndKeepsRecording() {
    const QString main = WriteStandard("main.bld");
    const QString tiny = Path("gone.bld");  // removed between choosing and reading
    auto w = MakeWindow();
    Open(*w, main);
    const std::size_t size = w->Rec().Size();
    Script(*w).answers.push_back({tiny, 2});
    w->Action("_ConcatBldMI")->trigger();
    QCOMPARE(fMessages.size(), 1);
    QCOMPARE(w->Rec().Size(), size);
    QVERIFY(!w->JoinInProgress());
    QVERIFY(!w->JoinInProgress());
  }

  void joinWithCorrectionSplicesAtTacho() {
    const QString main = WriteStandard("main.bld");
    const QString next = WriteStandard("next.bld");
    auto w = MakeWindow();
    Open(*w, main);
    const std::uint32_t before = w->Rec().MarkCount;
    ScriptedDialogs& dialogs = Script(*w);
    dialogs.answers.push_back({next, 1});
    w->Action("_ConcwcorrMI")->trigger();
    QVERIFY2(fMessages.isEmpty(), qPrintable(fMessages.join('\n')));
    QCOMPARE(dialogs.calls.back().request.Filters, ui::TFileCommands::JoinWithCorrectionFilters());
    // The loaded recording ends at its last tacho mark; the new one follows its first.
    QCOMPARE(w->Rec().MarkCount, before + before - 1);
    QCOMPARE(w->Rec().ChannelCounts[0], 1999u);
    QVERIFY(!w->JoinInProgress());
    // Speeds stay continuous over the splice: no slow or fast point appears.
    auto* data = w->Chart()->TachoSeries()->data().data();
    for (int i = 0; i < data->size(); ++i) QCOMPARE(data->at(i)->value, 1200.0);
  }

  void plainSaveWritesBesideTheFile() {
    const QString conj = Path("part.bldc");
    const QByteArray bytes = MarkBytes(Revolutions(50, 0, kPeriod, {{1, 2}}));
    WriteFile(conj, bytes);
    auto w = MakeWindow();
    Open(*w, conj, 3);
    w->Action("_SaveMI")->trigger();
    QVERIFY2(fMessages.isEmpty(), qPrintable(fMessages.join('\n')));
    QCOMPARE(ReadFile(Path("part.bld")), bytes);
    QCOMPARE(w->Rec().FileName, conj.toStdString());
  }

  void plainSaveWithoutNameAsks() {
    auto w = MakeWindow();
    ScriptedDialogs& dialogs = Script(*w);
    dialogs.answers.push_back({Path("fresh"), 1});
    w->Action("_SaveMI")->trigger();
    QCOMPARE(dialogs.calls.size(), std::size_t{1});
    QVERIFY(dialogs.calls[0].save);
    const QByteArray written = ReadFile(Path("fresh.bld"));
    QCOMPARE(written.size(), 48);
    QVERIFY(written.startsWith("RecBld"));
    QVERIFY(!QFile::exists(QDir::current().filePath(".bld")));
  }

  void saveAsForcesExtensionAndSaysCreated() {
    const QString file = WriteStandard("src.bld");
    auto w = MakeWindow();
    Open(*w, file);
    ScriptedDialogs& dialogs = Script(*w);
    dialogs.answers.push_back({Path("copy.dat"), 1});
    w->Action("_SaveAsMI")->trigger();
    QCOMPARE(dialogs.calls[0].request.Title, QStringLiteral("Сохранение файла"));
    QCOMPARE(dialogs.calls[0].request.Filters, ui::TFileCommands::SaveAsFilters());
    QCOMPARE(ReadFile(Path("copy.bld")), ReadFile(file));
    QCOMPARE(w->FilenameLbl()->text(), Path("copy.bld") + QStringLiteral(" вновь создан"));
    QCOMPARE(w->Rec().FileName, Path("copy.bld").toStdString());
    // "Path" and the recent list stay with the loaded file.
    QCOMPARE(ui::TIniF(Path("Tiprex.ini")).Read(ui::settings::Path), file);
  }

  void headerCommandShowsLastPassport() {
    auto w = MakeWindow();
    w->Action("_HeadMI")->setEnabled(true);
    w->Action("_HeadMI")->trigger();
    QVERIFY(!w->HeadForm().isVisible());  // nothing parsed yet
    Open(*w, WriteStandard("h.bld"));
    w->Action("_HeadMI")->trigger();
    QVERIFY(w->HeadForm().isVisible());
    QCOMPARE(w->HeadForm().windowTitle(), QStringLiteral("Заголовок файла"));
    // A recording without a passport leaves the header of the last one.
    Open(*w, WriteStandard("nopass.bld", false));
    QVERIFY(w->HeadForm().Text().contains(QStringLiteral("Длина паспорта = ")));
  }

  void headerDateFollowsRegionalFormat() {
    // Day 45000.5 from 1899-12-30 is 15 March 2023, noon.
    QCOMPARE(ui::PassportDateTimeText(45000.5, QLocale(QLocale::Russian)), QStringLiteral("15.03.2023  12:00:00"));
    QCOMPARE(ui::PassportDateTimeText(45000.5, QLocale(QLocale::English, QLocale::UnitedStates)),
             QStringLiteral("3/15/23  12:00:00 PM"));
    // Before day 0 the whole part counts days and the fraction is the time of day; a count
    // outside years 1..9999 or no number is named as the command line's header names it.
    const QLocale ru(QLocale::Russian);
    QCOMPARE(ui::PassportDateTimeText(-0.5, ru), QStringLiteral("30.12.1899  12:00:00"));
    QCOMPARE(ui::PassportDateTimeText(-1.25, ru), QStringLiteral("29.12.1899  06:00:00"));
    for (const double days : {2958466.5, std::nan(""), 1e7, -1e6})
      QCOMPARE(ui::PassportDateTimeText(days, ru), QString::fromStdString(recording::DefaultDateTimeText(days)));
    QCOMPARE(ui::PassportDateTimeText(1e7, ru), QStringLiteral("неверная дата (10000000)"));
  }

  void progressBarReachesEndAndMenuReturns() {
    const QString file = WriteStandard("p.bld");
    auto w = MakeWindow();
    int highest = 0;
    connect(w->ProgrBar(), &QProgressBar::valueChanged, this, [&](int v) { highest = std::max(highest, v); });
    Open(*w, file);
    QCOMPARE(w->ProgrBar()->maximum(), 1000);
    QCOMPARE(highest, 1000);
    // Once the work has ended the bar is empty again, also after a failed load.
    QCOMPARE(w->ProgrBar()->value(), 0);
    QVERIFY(!w->RunLong([](recording::ProgressSink& p) {
      p.Report(0.7);
      throw recording::FileError("ошибка чтения");
    }));
    QCOMPARE(w->ProgrBar()->value(), 0);
    QVERIFY(w->menuBar()->isEnabled());
    QVERIFY(!w->Busy());
  }

  // A load is one change of the session: aboutToChange before, changed after with
  // everything marked; a load that fails announces that nothing changed.
  void loadIsOneSessionChange() {
    const QString file = WriteStandard("s.bld");
    auto w = MakeWindow();
    QStringList order;
    QList<analysis::EditEffect> effects;
    connect(&w->State(), &ui::Session::aboutToChange, this, [&] { order << "about"; });
    connect(&w->State(), &ui::Session::changed, this, [&](const analysis::EditEffect& e) {
      order << QStringLiteral("changed %1").arg(w->Rec().MarkCount);
      effects << e;
    });
    Open(*w, file);
    QCOMPARE(order, (QStringList{"about", "changed 12988"}));
    QVERIFY(effects[0].marksChanged && effects[0].tachoChanged && effects[0].recounted);
    Open(*w, Path("missing.bld"));
    QCOMPARE(order.size(), 4);
    QVERIFY(!effects[1].marksChanged);
    QCOMPARE(w->Rec().MarkCount, 12988u);
  }

  // Settings that cannot be written (their folder is a file) are reported by "Настройки"
  // and the program goes on: the window still opens recordings.
  void unwritableSettingsAreReported() {
    WriteFile(Path("locked"), "not a folder");
    auto w = std::make_unique<TMain>(ui::ResolveAppPaths({"locked/Tiprex.ini"}, fDir->path()));
    QCOMPARE(w->Ini().FileName(), Path("locked/Tiprex.ini"));
    QTimer::singleShot(0, &w->ParamForm(), [&] { w->ParamForm().reject(); });
    w->Action("_ParamMI")->trigger();
    QCOMPARE(fMessages.size(), 1);
    // The reason follows the name ("не удалось создать файл «…»: …").
    QVERIFY2(fMessages[0].startsWith("не удалось записать файл настроек " + Path("locked/Tiprex.ini") + ": "),
             qPrintable(fMessages[0]));
    QVERIFY(w->menuBar()->isEnabled());
    // The load itself succeeds; "Path" cannot be kept and says so.
    fMessages.clear();
    Open(*w, WriteStandard("after.bld"));
    QCOMPARE(w->Rec().MarkCount, 12988u);
    QCOMPARE(fMessages.size(), 1);
    QVERIFY(fMessages[0].startsWith("не удалось записать файл настроек"));
  }

  // A recent-file command whose list cannot be rewritten still opens the file and
  // reports the list.
  void unwritableRecentListIsReported() {
    const QString file = WriteStandard("recent.bld");
    WriteFile(Path("recentfiles.log"), (file + "\n").toUtf8());
    auto w = MakeWindow();
    QVERIFY(QFile::remove(Path("recentfiles.log")));
    QVERIFY(QDir(fDir->path()).mkdir("recentfiles.log"));  // a folder where the list goes
    QAction* recent = w->RecentList()->RecentActions().value(0);
    QVERIFY(recent);
    recent->trigger();
    QCOMPARE(w->Rec().MarkCount, 12988u);
    QCOMPARE(fMessages, QStringList{"не удалось записать список файлов " + Path("recentfiles.log") + ": файл «" +
                                    Path("recentfiles.log") + "» не сохранён: это папка"});
    QVERIFY(w->menuBar()->isEnabled());
  }

  void headerRowStaysAndColumnsResize() {
    auto w = MakeWindow();
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    ui::TChannelGrid* grid = w->StringGrid();
    QHeaderView* header = grid->horizontalHeader();
    QVERIFY(header->isVisible());
    for (int c = 0; c < 4; ++c) QCOMPARE(header->sectionResizeMode(c), QHeaderView::Interactive);
    // Scrolled to the last row the header is still on top of the rows.
    grid->scrollToBottom();
    QVERIFY(grid->verticalScrollBar()->value() > 0);
    QVERIFY(header->isVisible());
    QVERIFY(header->geometry().bottom() <= grid->viewport()->geometry().top());
    QVERIFY(grid->rowAt(0) > 0);  // the first channel rows have scrolled away beneath it
    // The handle between the first two columns widens the first.
    const int before = header->sectionSize(0);
    const int handle = header->sectionViewportPosition(1);
    const QPoint from(handle - 1, header->height() / 2);
    QTest::mousePress(header->viewport(), Qt::LeftButton, {}, from);
    QTest::mouseMove(header->viewport(), from + QPoint(15, 0));
    QTest::mouseMove(header->viewport(), from + QPoint(30, 0));
    QTest::mouseRelease(header->viewport(), Qt::LeftButton, {}, from + QPoint(30, 0));
    QCOMPARE(header->sectionSize(0), before + 30);
    // Row numbers are those of the table as the user sees it: row 3 is user channel 3.
    grid->SelectRow(3);
    QCOMPARE(grid->SelectedRow(), 3);
    QCOMPARE(grid->Text(3, 0), QStringLiteral("Канал 3"));
  }

  void windowStartsCentred() {
    auto w = MakeWindow();
    const QRect screen = w->screen()->availableGeometry();
    QVERIFY(qAbs(w->geometry().center().x() - screen.center().x()) <= 1);
    QVERIFY(qAbs(w->geometry().center().y() - screen.center().y()) <= 1);
  }

  // The start window, before any recording: the empty legend does not narrow the plot,
  // which takes the chart's width less its axis labels.
  void emptyStartWindowPlotsFullWidth() {
    auto w = MakeWindow();
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    ui::TChart* chart = w->Chart();
    chart->replot();
    QCOMPARE(chart->legend->itemCount(), 0);
    QVERIFY2(chart->axisRect()->width() > chart->width() / 2,
             qPrintable(QStringLiteral("%1 of %2").arg(chart->axisRect()->width()).arg(chart->width())));
  }

  // Tick labels never run into each other, in the Russian locale's long groups
  // ("1 000,0 2 000,0 …") as in any other, and a short run of revolutions has one label
  // per whole revolution, never two of the same number.
  void tickLabelsKeepApart_data() {
    QTest::addColumn<QString>("locale");
    QTest::addColumn<bool>("statistics");
    QTest::addColumn<double>("lower");
    QTest::addColumn<double>("upper");
    QTest::newRow("ru statistics mm") << "ru_RU" << true << 0.0 << 6631.9;
    QTest::newRow("C statistics mm") << "C" << true << 0.0 << 6631.9;
    QTest::newRow("ru revolutions") << "ru_RU" << false << 1.0 << 250000.0;
    QTest::newRow("five revolutions") << "C" << false << 1.5 << 5.5;
    QTest::newRow("two revolutions") << "C" << false << 1.9 << 3.1;
  }
  void tickLabelsKeepApart() {
    QFETCH(QString, locale);
    QFETCH(bool, statistics);
    QFETCH(double, lower);
    QFETCH(double, upper);
    ui::TChart chart;
    chart.setLocale(QLocale(locale));
    chart.resize(560, 400);
    if (statistics) {
      chart.ShowStatisticsAxes(QStringLiteral("мм"), QStringLiteral("кол-во"));
    } else {
      analysis::TachoSpeedPlot plot;
      plot.x = {lower, upper};
      plot.rpm = {1200, 1300};
      chart.ShowTachoSpeed(plot);
    }
    chart.xAxis->setRange(lower, upper);
    chart.replot();
    const QVector<double> ticks = chart.xAxis->tickVector();
    const QVector<QString> labels = chart.xAxis->tickVectorLabels();
    QVERIFY(ticks.size() >= 2);
    const QFontMetrics fm(chart.xAxis->tickLabelFont());
    for (qsizetype i = 1; i < ticks.size(); ++i) {
      const double apart = chart.xAxis->coordToPixel(ticks[i]) - chart.xAxis->coordToPixel(ticks[i - 1]);
      const double needed = (fm.horizontalAdvance(labels[i]) + fm.horizontalAdvance(labels[i - 1])) / 2.0;
      QVERIFY2(apart > needed, qPrintable(labels[i - 1] + QStringLiteral(" | ") + labels[i]));
      QVERIFY2(labels[i] != labels[i - 1], qPrintable(labels[i]));
    }
  }

  // Speed points whose times go back (a joined recording whose second part started at an
  // earlier counter) are all within the axes after "Отменить увеличение".
  void speedPointsGoingBackInTimeAreAllShown() {
    ui::TChart chart;
    chart.resize(560, 400);
    analysis::TachoSpeedPlot plot;
    plot.timeAxis = true;
    plot.x = {2.0, 2.1, 2.2, 2.3, -10.0, -9.9, -9.8};
    plot.rpm = {1200, 1210, 1220, 1230, 1300, 1310, 1320};
    chart.ShowTachoSpeed(plot);
    QCOMPARE(chart.TachoSeries()->dataCount(), 7);
    QVERIFY2(chart.xAxis->range().lower <= -10.0 && chart.xAxis->range().upper >= 2.3,
             qPrintable(QStringLiteral("%1..%2").arg(chart.xAxis->range().lower).arg(chart.xAxis->range().upper)));
    QVERIFY(chart.yAxis->range().lower <= 1200 && chart.yAxis->range().upper >= 1320);
  }

  void tachoLegendAppearsWithFirstPlot() {
    auto w = MakeWindow();
    QCOMPARE(w->Chart()->legend->itemCount(), 0);
    Open(*w, WriteStandard("l.bld"));
    QCOMPARE(w->Chart()->legend->itemCount(), 1);
    QVERIFY(w->Chart()->legend->itemWithPlottable(w->Chart()->TachoSeries()));
    Open(*w, WriteStandard("l2.bld"));
    QCOMPARE(w->Chart()->legend->itemCount(), 1);
  }

  // A forced tacho channel (the screenshot's --tacho) wins over the census: the rig
  // recording's three probe channels count one mark fewer than the tacho, so the census
  // alone cannot tell them apart.
  void forcedTachoChannel() {
    auto w = MakeWindow({}, false);
    w->SetForcedTacho(std::uint8_t{2});
    Script(*w).answers.push_back({QStringLiteral(TIPREX_TEST_DATA "/ch6_3probes.bld"), 1});
    w->Action("_OpenBldMI")->trigger();
    QVERIFY2(fMessages.isEmpty(), qPrintable(fMessages.join('\n')));
    QCOMPARE(w->Rec().TachoChannel, 2);
    QCOMPARE(w->StringGrid()->Text(3, 2), QStringLiteral("ТАХО"));
    QCOMPARE(w->StringGrid()->Text(1, 1), QStringLiteral("2844"));
  }

  // Many pans before the next frame: the axes move at once, the views hear one
  // viewChanged when the frame is drawn.
  void panningNotifiesOncePerFrame() {
    auto w = MakeWindow();
    Open(*w, WriteStandard("f.bld"));
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    ui::TChart* chart = w->Chart();
    chart->replot();
    QSignalSpy spy(chart, &ui::TChart::viewChanged);
    const double lower = chart->xAxis->range().lower;
    for (int i = 0; i < 20; ++i) chart->PanByPixels(3);
    QVERIFY(chart->xAxis->range().lower < lower);
    QCOMPARE(spy.count(), 0);
    QTRY_COMPARE(spy.count(), 1);
    QTest::qWait(20);
    QCOMPARE(spy.count(), 1);
  }

  void longOperationRunsOffTheUiThread() {
    auto w = MakeWindow();
    bool menuEnabled = true;
    int bar = -1;
    bool otherThread = false;
    const bool ok = w->RunLong([&](recording::ProgressSink& progress) {
      otherThread = QThread::currentThread() != w->thread();
      progress.Report(0.5);
      // The UI thread keeps running meanwhile: it answers, and the queued report has
      // reached the bar before this question does.
      QMetaObject::invokeMethod(w.get(), [&] {
        menuEnabled = w->menuBar()->isEnabled();
        bar = w->ProgrBar()->value();
      }, Qt::BlockingQueuedConnection);
    });
    QVERIFY(ok);
    QVERIFY(otherThread);
    QVERIFY(!menuEnabled);
    QCOMPARE(bar, 500);
    QVERIFY(w->menuBar()->isEnabled());
    // An exception becomes a message with its text.
    QVERIFY(!w->RunLong([](recording::ProgressSink&) { throw recording::RangeError("неверный номер канала 35"); }));
    QCOMPARE(fMessages, QStringList{"неверный номер канала 35"});
  }

  void chartMouseZoomPanAndLegend() {
    auto w = MakeWindow();
    Open(*w, WriteStandard("m.bld"));
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    ui::TChart* chart = w->Chart();
    chart->replot();
    const QCPRange full = chart->xAxis->range();
    const QRect area = chart->axisRect()->rect();
    const QPoint a = area.topLeft() + QPoint(area.width() / 3, 10);
    const QPoint b = area.topLeft() + QPoint(area.width() / 2, area.height() - 10);
    // Drag towards the lower right: zoom.
    QTest::mousePress(chart, Qt::LeftButton, {}, a);
    QTest::mouseMove(chart, (a + b) / 2);
    QTest::mouseMove(chart, b);
    QTest::mouseRelease(chart, Qt::LeftButton, {}, b);
    QVERIFY2(chart->xAxis->range().size() < full.size() / 4, "zoomed");
    // Right-button drag: horizontal pan of the zoomed range.
    const QCPRange zoomed = chart->xAxis->range();
    QTest::mousePress(chart, Qt::RightButton, {}, b);
    QTest::mouseMove(chart, b + QPoint(40, 0));
    QTest::mouseRelease(chart, Qt::RightButton, {}, b + QPoint(40, 0));
    QVERIFY(chart->xAxis->range().lower < zoomed.lower);
    QCOMPARE(chart->xAxis->range().size(), zoomed.size());
    // Drag towards the upper left: back to all points.
    QTest::mousePress(chart, Qt::LeftButton, {}, b);
    QTest::mouseMove(chart, (a + b) / 2);
    QTest::mouseMove(chart, a);
    QTest::mouseRelease(chart, Qt::LeftButton, {}, a);
    QCOMPARE(chart->xAxis->range().lower, full.lower);
    QCOMPARE(chart->xAxis->range().upper, full.upper);
    // A click on the legend entry hides the series, a second shows it.
    const QPoint entry = chart->legend->item(0)->outerRect().center();
    QTest::mouseClick(chart, Qt::LeftButton, {}, entry);
    QVERIFY(!chart->TachoSeries()->visible());
    QTest::mouseClick(chart, Qt::LeftButton, {}, entry);
    QVERIFY(chart->TachoSeries()->visible());
  }

  void timeAxisFromParameters() {
    const QString file = WriteStandard("t.bld");
    auto w = MakeWindow();
    ChangeParams(*w, [](ui::Parameters& p) { p.TachoInTime = true; });
    Open(*w, file);
    QCOMPARE(w->Chart()->xAxis->label(), QStringLiteral("время в секундах"));
    QCOMPARE(w->Chart()->TachoSeries()->data()->at(0)->key, 0.05);
    // Tick labels are written in the locale the chart is given, whatever the default.
    ui::TChart* chart = w->Chart();
    chart->xAxis->setRange(0.05, 0.35);
    for (const QLocale& locale : {QLocale(QLocale::Russian), QLocale::c()}) {
      chart->setLocale(locale);
      chart->replot();
      const QString labels = chart->xAxis->tickVectorLabels().join(' ');
      QVERIFY2(labels.contains(locale.decimalPoint()), qPrintable(labels));
      QVERIFY2(!labels.contains(locale.decimalPoint() == "," ? "." : ","), qPrintable(labels));
    }
  }

  void chartZoomAndUndo() {
    auto w = MakeWindow();
    Open(*w, WriteStandard("z.bld"));
    w->resize(839, 600);
    w->show();
    ui::TChart* chart = w->Chart();
    chart->replot();
    const QCPRange full = chart->xAxis->range();
    const QRect area = chart->axisRect()->rect();
    chart->ZoomToPixels(QRect(area.left() + area.width() / 4, area.top() + 10, area.width() / 4, area.height() - 20));
    QVERIFY(chart->xAxis->range().size() < full.size() / 2);
    chart->PanByPixels(20);
    chart->UndoZoom();
    QCOMPARE(chart->xAxis->range().lower, full.lower);
    QCOMPARE(chart->xAxis->range().upper, full.upper);
    // The legend entry hides and shows the series.
    ui::TChart::SetSeriesShown(chart->TachoSeries(), false);
    QVERIFY(!chart->TachoSeries()->visible());
  }
};

QTEST_MAIN(TestMainWindow)
#include "test_mainwindow.moc"
