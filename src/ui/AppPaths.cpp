/*
 * Resolves the program folder, the configuration folder, the settings file and an optional
 * recording from the command line. ConfigDirFor comes first: it picks the program folder when a
 * file can actually be created there, else GenericConfigLocation/Tiprex. ResolveAppPaths derives
 * the default settings path from that folder. The first argument may then replace the settings
 * path or name a recording.
 */
#include "ui/AppPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryFile>

namespace tiprex::ui {
namespace {

// Whether a file can be created in `dir`: the plain permission bits say too little
// (read-only mounts, ACLs), so try it.
bool CanCreateFileIn(const QString& dir) {
  if (!QFileInfo(dir).isDir()) return false;
  // QTemporaryFile replaces the trailing XXXXXX with a unique name and removes the file when the
  // probe is destroyed.
  QTemporaryFile probe(dir + QStringLiteral("/.tiprex-write-test-XXXXXX"));
  return probe.open();
}

}  // namespace

QString ConfigDirFor(const QString& programDir) {
  if (CanCreateFileIn(programDir)) return QDir::cleanPath(programDir);
  const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
  const QString dir = QDir::cleanPath(base + QStringLiteral("/Tiprex"));
  // The result of mkpath is ignored, so the folder name is returned even if it could not be
  // created.
  QDir().mkpath(dir);
  return dir;
}

AppPaths ResolveAppPaths(const QStringList& arguments, const QString& programDir) {
  AppPaths paths;
  paths.ProgramDir = QDir::cleanPath(programDir);
  paths.ConfigDir = ConfigDirFor(paths.ProgramDir);
  paths.SettingsPath = paths.ConfigDir + QLatin1Char('/') + QLatin1String(kSettingsFileName);
  if (arguments.isEmpty()) return paths;

  const QString& first = arguments.front();
  // Only the first argument is examined; any further arguments are ignored.
  if (first.endsWith(QLatin1String(".ini"), Qt::CaseSensitive)) {
    // A relative name is taken under ConfigDir, so "a/b.ini" becomes ConfigDir/a/b.ini.
    paths.SettingsPath = QDir::isAbsolutePath(first)
                             ? QDir::cleanPath(first)
                             : QDir::cleanPath(paths.ConfigDir + QLatin1Char('/') + first);
  } else {
    // A relative recording name is resolved against the current working directory.
    paths.RecordingToOpen = QFileInfo(first).absoluteFilePath();
  }
  return paths;
}

AppPaths ResolveAppPaths(const QStringList& arguments) {
  return ResolveAppPaths(arguments, QCoreApplication::applicationDirPath());
}

QString DefaultRecordingFolder() { return QDir::homePath(); }

QString MainWindowCaption(const QString& settingsPath) {
  return QStringLiteral("Фильтрация записей колебаний лопаточного аппарата  === ") +
         QDir::toNativeSeparators(settingsPath);
}

}  // namespace tiprex::ui
