// The settings file: defaults, the exact text written, foreign content kept, and where
// the program looks for it.
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <QtTest>

#include "recording/Errors.h"
#include "ui/AppPaths.h"
#include "ui/Settings.h"

using namespace tiprex::ui;

namespace {

QString ReadText(const QString& fileName) {
  QFile file(fileName);
  return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

void WriteText(const QString& fileName, const QString& text) {
  QFile file(fileName);
  QVERIFY(file.open(QIODevice::WriteOnly));
  file.write(text.toUtf8());
}

}  // namespace

class TestSettings : public QObject {
  Q_OBJECT

  QTemporaryDir fDir;
  QString IniPath() const { return fDir.filePath(QStringLiteral("Tiprex.ini")); }

 private slots:
  // Resetting the locale matters because exactTextAfterWrites switches to a comma locale, which
  // would change how later tests write and read floats.
  void init() {
    QFile::remove(IniPath());
    QLocale::setDefault(QLocale::c());
  }
  void cleanupTestCase() { QLocale::setDefault(QLocale::c()); }

  void missingFileGivesDefaults() {
    const TIniF ini(IniPath());
    // With no file, Path falls back to the user's home folder.
    QCOMPARE(ini.Read(settings::Path), QDir::homePath());
    QCOMPARE(ini.Read(settings::Diametr), 2111.0);
    QCOMPARE(ini.Read(settings::Decimator), 11113);
    QCOMPARE(ini.Read(settings::TachoinTime), false);
    QCOMPARE(ini.Read(settings::AutoTacho), false);
    QCOMPARE(ini.Read(settings::XScale), false);
    QCOMPARE(ini.Read(settings::PLDtakt), false);
    QCOMPARE(ini.Read(settings::Deep), 2);
    QCOMPARE(ini.Read(settings::Style), QStringLiteral("windows"));
    QVERIFY(!QFile::exists(IniPath()));  // reading never creates the file
  }

  // Every write lands at once, grouped by section in the order of first writing;
  // booleans as 1/0, floats in the user's decimal form.
  void exactTextAfterWrites_data() {
    QTest::addColumn<bool>("commaLocale");
    QTest::addColumn<QString>("diametr");
    // 2111.5 is written with the locale's decimal separator: a point under C, a comma under the
    // Russian locale.
    QTest::newRow("point locale") << false << "2111.5";
    QTest::newRow("comma locale") << true << "2111,5";
  }
  void exactTextAfterWrites() {
    QFETCH(bool, commaLocale);
    QFETCH(QString, diametr);
    if (commaLocale) QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    TIniF ini(IniPath());
    ini.Write(settings::Path, QStringLiteral("/data/запись 1.bld"));
    QCOMPARE(ReadText(IniPath()), QStringLiteral("[common]\nPath=/data/запись 1.bld\n"));
    ini.Write(settings::Diametr, 2111.5);
    ini.Write(settings::Decimator, 11113);
    ini.Write(settings::TachoinTime, true);
    ini.Write(settings::AutoTacho, false);
    ini.Write(settings::XScale, true);
    ini.Write(settings::PLDtakt, false);
    // Writing Path again replaces its line inside [common], which stays first; [Parameters]
    // follows after a blank line, its keys in the order they were first written.
    ini.Write(settings::Path, QStringLiteral("/data/b.bldx"));
    QCOMPARE(ReadText(IniPath()),
             QStringLiteral("[common]\nPath=/data/b.bldx\n\n[Parameters]\nDiametr=") + diametr +
                 QStringLiteral("\nDecimator=11113\nTachoinTime=1\nAutoTacho=0\nXScale=1\n"
                                "PLDtakt=0\n"));

    // A second TIniF reads the text back, and under the comma locale "2111,5" still reads as
    // 2111.5.
    const TIniF again(IniPath());
    QCOMPARE(again.Read(settings::Path), QStringLiteral("/data/b.bldx"));
    QCOMPARE(again.Read(settings::Diametr), 2111.5);
    QCOMPARE(again.Read(settings::Decimator), 11113);
    QCOMPARE(again.Read(settings::TachoinTime), true);
    QCOMPARE(again.Read(settings::XScale), true);
    QCOMPARE(again.Read(settings::PLDtakt), false);
  }

  // A file edited by hand keeps its comments, foreign keys, order and line layout; keys
  // match without regard to case and are replaced in place, in the file's spelling.
  void handEditedFileIsKept() {
    // The hand-made file has CRLF endings, spaces around '=', an upper-case section name, a
    // lower-case key, and a foreign section and key.
    WriteText(IniPath(),
              QStringLiteral("; site settings\r\n[styles]\r\nstyle = Luna\r\n\r\n[PARAMETERS]\r\n"
                             "DEEP=5\r\nOwnKey=x\r\ndiametr=1500\r\n"));
    TIniF ini(IniPath());
    // Spaces around '=' are dropped on read, and DEEP and diametr match their keys regardless of
    // case.
    QCOMPARE(ini.Read(settings::Style), QStringLiteral("Luna"));
    QCOMPARE(ini.Read(settings::Deep), 5);
    QCOMPARE(ini.Read(settings::Diametr), 1500.0);
    ini.Write(settings::Diametr, 1600.0);
    ini.Write(settings::Decimator, 7);
    // Once rewritten, the CRs are gone, diametr keeps its lower-case spelling and its place with
    // 1600 written without a fraction, and the new Decimator goes to the end of [PARAMETERS].
    QCOMPARE(ReadText(IniPath()),
             QStringLiteral("; site settings\n[styles]\nstyle = Luna\n\n[PARAMETERS]\nDEEP=5\n"
                            "OwnKey=x\ndiametr=1600\nDecimator=7\n"));
  }

  // A float written under another locale still reads; a value that is not a number
  // reads as the default.
  void unreadableValuesGiveDefaults() {
    // Decimator=abc and an empty deep fall back to 11113 and 2; XScale=yes reads as false and
    // PLDtakt=2 as true.
    WriteText(IniPath(),
              QStringLiteral("[Parameters]\nDiametr=1234,5\nDecimator=abc\nXScale=yes\n"
                             "PLDtakt=2\ndeep=\n"));
    const TIniF ini(IniPath());
    QCOMPARE(ini.Read(settings::Diametr), 1234.5);
    QCOMPARE(ini.Read(settings::Decimator), 11113);
    QCOMPARE(ini.Read(settings::XScale), false);
    QCOMPARE(ini.Read(settings::PLDtakt), true);
    QCOMPARE(ini.Read(settings::Deep), 2);
  }

  void unwritableFileIsAnError() {
    // A plain file takes the place that the next path needs as a folder, so the write below cannot
    // create its file.
    WriteText(IniPath(), QString());  // a file where the folder should be
    // Constructing the TIniF does not throw; only Write reports the failure, as a FileError.
    TIniF blocked(IniPath() + QStringLiteral("/Tiprex.ini"));
    try {
      blocked.Write(settings::Deep, 3);
      QFAIL("no error");
    } catch (const tiprex::recording::FileError& e) {
      QVERIFY(QString::fromStdString(e.what()).startsWith(
          QStringLiteral("не удалось записать файл настроек ")));
    }
  }

  void commandLine_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("settings");   // relative to the config folder
    QTest::addColumn<QString>("recording");  // relative to the current folder
    // Only a first argument ending in lower-case .ini names the settings file; anything else is
    // the recording to open, and the second argument "x" has no effect.
    QTest::newRow("nothing") << QStringList{} << "Tiprex.ini" << "";
    QTest::newRow("settings file") << QStringList{"site.ini"} << "site.ini" << "";
    // The extension check is case-sensitive: site.INI is taken as a recording.
    QTest::newRow("capital extension") << QStringList{"site.INI"} << "Tiprex.ini" << "site.INI";
    QTest::newRow("recording") << QStringList{"run.bld", "x"} << "Tiprex.ini" << "run.bld";
  }
  void commandLine() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, settings);
    QFETCH(QString, recording);
    // The temporary folder is writable, so it serves as both the program folder and the config
    // folder.
    const AppPaths paths = ResolveAppPaths(arguments, fDir.path());
    QCOMPARE(paths.ProgramDir, QDir::cleanPath(fDir.path()));
    QCOMPARE(paths.ConfigDir, paths.ProgramDir);
    QCOMPARE(paths.SettingsPath, paths.ConfigDir + "/" + settings);
    // A recording name is resolved against the current folder, not the program folder.
    QCOMPARE(paths.RecordingToOpen,
             recording.isEmpty() ? QString() : QDir::current().absoluteFilePath(recording));
  }

  void absoluteSettingsPath() {
    // An absolute settings path is used as given instead of being joined to the config folder.
    const AppPaths paths = ResolveAppPaths({QStringLiteral("/etc/tiprex/site.ini")}, fDir.path());
    QCOMPARE(paths.SettingsPath, QStringLiteral("/etc/tiprex/site.ini"));
  }

  // An installed program (its folder not writable) keeps its files in the XDG folder.
  void unwritableProgramFolderUsesXdg() {
    QTemporaryDir xdg;
    // XDG_CONFIG_HOME points at a temporary folder for the call only and is put back before the
    // checks.
    const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", xdg.path().toUtf8());
    // The program folder does not exist, which counts as not writable.
    const AppPaths paths = ResolveAppPaths({}, fDir.filePath(QStringLiteral("missing/bin")));
    qputenv("XDG_CONFIG_HOME", saved);
    QCOMPARE(paths.ConfigDir, QDir::cleanPath(xdg.path()) + QStringLiteral("/Tiprex"));
    QVERIFY(QFileInfo(paths.ConfigDir).isDir());
    QCOMPARE(paths.SettingsPath, paths.ConfigDir + QStringLiteral("/Tiprex.ini"));
  }

  void caption() {
    // The caption is a fixed title, two spaces, "===" and the settings path.
    QCOMPARE(MainWindowCaption(QStringLiteral("/opt/tiprex/Tiprex.ini")),
             QStringLiteral("Фильтрация записей колебаний лопаточного аппарата  === "
                            "/opt/tiprex/Tiprex.ini"));
  }
};

QTEST_MAIN(TestSettings)
#include "test_settings.moc"
