#pragma once
// Where the program finds its files.
//
// The program's folder is the folder of the executable. Tiprex.ini and recentfiles.log
// live there when that folder is writable (a program unpacked into a folder of its own);
// otherwise (an installed program) they live in the XDG configuration folder
// ($XDG_CONFIG_HOME/Tiprex, normally ~/.config/Tiprex). The help pages always come with
// the program: <program folder>/help.
//
// Pure functions of their arguments and the file system; thread-safe.

#include <QString>
#include <QStringList>

namespace tiprex::ui {

struct AppPaths {
  QString ProgramDir;    // folder of the executable, no trailing separator
  QString ConfigDir;     // folder of Tiprex.ini and recentfiles.log, no trailing separator
  QString SettingsPath;  // full name of the settings file in use
  QString RecordingToOpen;  // recording named on the command line, empty if none
};

// The settings file and command line rule. `arguments` are the program's arguments
// without the program name (QCoreApplication::arguments().mid(1) with options such as
// --no-splash already removed). If the first argument's extension is exactly ".ini"
// (case-sensitive: "site.INI" names a recording), it names the settings file, taken
// relative to ConfigDir unless it is an absolute path; otherwise a first argument names
// the recording to open at first activation.
AppPaths ResolveAppPaths(const QStringList& arguments, const QString& programDir);

// ResolveAppPaths with the running executable's folder.
AppPaths ResolveAppPaths(const QStringList& arguments);

// programDir itself when a file can be created in it, else the XDG configuration folder
// for Tiprex (created if needed).
QString ConfigDirFor(const QString& programDir);

// The default of the setting "Path": the user's home folder.
QString DefaultRecordingFolder();

// "Фильтрация записей колебаний лопаточного аппарата  === " followed by the settings path.
QString MainWindowCaption(const QString& settingsPath);

inline constexpr const char* kSettingsFileName = "Tiprex.ini";
inline constexpr const char* kRecentFileName = "recentfiles.log";

}  // namespace tiprex::ui
