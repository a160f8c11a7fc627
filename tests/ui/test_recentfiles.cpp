// The recent-file list: the commands made at start-up, the order and limit of
// recentfiles.log, and reopening.
#include <QAction>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QTemporaryDir>
#include <QtTest>

#include "ui/RecentFiles.h"

using tiprex::ui::TRecentList;

namespace {

// A file that cannot be opened reads as an empty string, so a test can compare the log's text
// without first checking that the log exists.
QString ReadText(const QString& fileName) {
  QFile file(fileName);
  return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

void WriteText(const QString& fileName, const QString& text) {
  QFile file(fileName);
  QVERIFY(file.open(QIODevice::WriteOnly));
  file.write(text.toUtf8());
}

// The "Файл" menu's tail as written: captions, "-" for a separator.
QStringList Captions(const QMenu& menu) {
  // Separators become "-", so a comparison shows exactly where the list put its separator among
  // the fixed commands.
  QStringList captions;
  for (const QAction* action : menu.actions())
    captions << (action->isSeparator() ? QStringLiteral("-") : action->text());
  return captions;
}

}  // namespace

class TestRecentFiles : public QObject {
  Q_OBJECT

  QTemporaryDir fDir;
  QMenu fMenu;
  QString LogPath() const { return fDir.filePath(QStringLiteral("recentfiles.log")); }
  QString File(const QString& name) const { return fDir.filePath(name); }
  // Creates an empty file and returns its full path; it aborts with qFatal because QVERIFY only
  // returns, and so works only in void functions.
  QString Touch(const QString& name) const {
    QFile file(File(name));
    if (!file.open(QIODevice::WriteOnly)) qFatal("cannot create %s", qPrintable(name));
    return File(name);
  }

 private slots:
  // The three fixed commands let each test check that the recent names go right after "Выход" and
  // before whatever follows it.
  void init() {
    QFile::remove(LogPath());
    fMenu.clear();
    fMenu.addAction(QStringLiteral("Открыть"));
    fMenu.addAction(QStringLiteral("Выход"));
    fMenu.addAction(QStringLiteral("после"));
  }

  // Newest first, right after "Выход" and a separator.
  void commandsAfterExit() {
    // The log is oldest first: the menu reverses it, while Names() keeps the file's order.
    WriteText(LogPath(), QStringLiteral("/a/old.bld\n/a/mid.bld\n/a/new.bld\n"));
    const TRecentList list(fDir.path(), &fMenu, {});
    QCOMPARE(Captions(fMenu), (QStringList{"Открыть", "Выход", "-", "/a/new.bld", "/a/mid.bld",
                                           "/a/old.bld", "после"}));
    QCOMPARE(list.Names(), (QStringList{"/a/old.bld", "/a/mid.bld", "/a/new.bld"}));
    QCOMPARE(list.RecentActions().size(), 3);
  }

  void missingLogMeansNoCommands() {
    // No reopen handler is given, since nothing is triggered here.
    const TRecentList list(fDir.path(), &fMenu, {});
    QVERIFY(list.Names().isEmpty());
    // Without a log there is no separator either, and constructing the list does not create the
    // file.
    QCOMPARE(Captions(fMenu), (QStringList{"Открыть", "Выход", "после"}));
    QVERIFY(!QFile::exists(LogPath()));
  }

  // A longer, hand-made list keeps its newest four; blank lines and CRs do not count.
  void longLogKeepsNewestFour() {
    // Six names with CRLF endings and a blank line: the CRs are stripped, the blank line is
    // skipped, and the last four names, /3 to /6, are kept.
    WriteText(LogPath(), QStringLiteral("/1.bld\r\n/2.bld\r\n\r\n/3.bld\r\n/4.bld\r\n/5.bld\r\n/6.bld\r\n"));
    const TRecentList list(fDir.path(), &fMenu, {});
    QCOMPARE(list.Names(), (QStringList{"/3.bld", "/4.bld", "/5.bld", "/6.bld"}));
    QCOMPARE(list.RecentActions().size(), 4);
  }

  void updateOrderLimitAndDuplicates_data() {
    QTest::addColumn<QString>("before");
    QTest::addColumn<QStringList>("added");
    QTest::addColumn<QString>("after");
    QTest::newRow("first entry") << "" << QStringList{"/r/a.bld"} << "/r/a.bld\n";
    // UpdateProc leaves an already listed name where it is, so the file comes back unchanged.
    QTest::newRow("listed name keeps its place")
        << "/r/a.bld\n/r/b.bld\n/r/c.bld\n" << QStringList{"/r/a.bld"}
        << "/r/a.bld\n/r/b.bld\n/r/c.bld\n";
    QTest::newRow("fifth drops the oldest")
        << "/r/a.bld\n/r/b.bld\n/r/c.bld\n/r/d.bld\n" << QStringList{"/r/e.bld"}
        << "/r/b.bld\n/r/c.bld\n/r/d.bld\n/r/e.bld\n";
    QTest::newRow("case matters") << "/r/a.bld\n" << QStringList{"/r/A.bld"}
                                  << "/r/a.bld\n/r/A.bld\n";
    // Traced: b is already listed and stays, x and y are appended to give a,b,c,x,y, and the limit
    // of four drops a.
    QTest::newRow("several names in order")
        << "/r/a.bld\n/r/b.bld\n/r/c.bld\n" << QStringList{"/r/x.bld", "/r/b.bld", "/r/y.bld"}
        << "/r/b.bld\n/r/c.bld\n/r/x.bld\n/r/y.bld\n";
    // A name without an extension is written as the .orvo file inside that folder, named after the
    // folder.
    QTest::newRow("no extension names an Orvo folder")
        << "" << QStringList{"/m/set1"} << "/m/set1/set1.orvo\n";
  }
  void updateOrderLimitAndDuplicates() {
    QFETCH(QString, before);
    QFETCH(QStringList, added);
    QFETCH(QString, after);
    if (!before.isEmpty()) WriteText(LogPath(), before);
    TRecentList list(fDir.path(), &fMenu, {});
    const QStringList captions = Captions(fMenu);
    list.UpdateProc(added);
    QCOMPARE(ReadText(LogPath()), after);
    QCOMPARE(Captions(fMenu), captions);  // the commands are made once
  }

  void reopenExistingFile() {
    // The ampersand checks that captions double it, since a single & in an action's text marks a
    // shortcut letter instead of showing.
    const QString name = Touch(QStringLiteral("a&b.bld"));
    const QString other = Touch(QStringLiteral("other.bld"));
    WriteText(LogPath(), name + "\n" + other + "\n");
    QList<QStringList> opened;
    TRecentList list(fDir.path(), &fMenu, [&](const QStringList& names) { opened << names; });
    // front() is the action for the log's first line, the file named here, as its caption check
    // confirms.
    QAction* command = list.RecentActions().front();
    QCOMPARE(command->text(), QString(name).replace("&", "&&"));
    command->trigger();
    QCOMPARE(opened, QList<QStringList>{{name}});
    QCOMPARE(ReadText(LogPath()), name + "\n" + other + "\n");  // order unchanged
  }

  void missingFileDoesNothing() {
    const QString gone = File(QStringLiteral("gone.bld"));
    WriteText(LogPath(), gone + "\n");
    bool called = false;
    TRecentList list(fDir.path(), &fMenu, [&](const QStringList&) { called = true; });
    list.RecentActions().front()->trigger();
    // The callback is not called, and the missing name stays in both the list and the menu.
    QVERIFY(!called);
    QCOMPARE(list.Names(), QStringList{gone});
    QCOMPARE(Captions(fMenu), (QStringList{"Открыть", "Выход", "-", gone, "после"}));
  }
};

QTEST_MAIN(TestRecentFiles)
#include "test_recentfiles.moc"
