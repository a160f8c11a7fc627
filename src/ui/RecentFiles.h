#pragma once
// The recent-file list: recentfiles.log (one full file name per line, oldest first, at
// most four) and the commands made from it in the "Файл" menu.
//
// The commands are made once, at creation, after the item "Выход" (newest first, after a
// separator); they do not change while the program runs, although the file does. A
// command carries its file name in QAction::data(), and its caption shows "&" as a
// literal character, so any name can be reopened.
//
// Thread-safety: user-interface thread only.

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

class QAction;
class QMenu;

namespace tiprex::ui {

// Opens the first of the given names (the recent-file opener of the file commands).
using TOpenAction = std::function<void(const QStringList&)>;

inline constexpr int kMaxRecentFiles = 4;

class TRecentList : public QObject {
  Q_OBJECT

 public:
  // Loads <ApplDir>/recentfiles.log (a missing file is an empty list; of a longer file
  // the newest four names are kept; blank lines are skipped) and inserts its commands
  // into `fileMenu` after "Выход" (at the end when there is no such item). `fileMenu` may
  // be null (no commands). `ApplDir` is the folder of the settings (AppPaths::ConfigDir).
  TRecentList(const QString& ApplDir, QMenu* fileMenu, TOpenAction OpenAction,
              QObject* parent = nullptr);

  // Adds the names after a successful open or join: a name without extension becomes
  // <name>/<last component>.orvo; a name already listed (exact, case-sensitive) keeps its
  // place; a new one is appended and the oldest dropped beyond four. Then the file is
  // rewritten. A file that cannot be written raises recording::FileError.
  void UpdateProc(const QStringList& FNme);

  // Handler of a recent-file command: if its file exists, UpdateProc with it and then the
  // open callback; otherwise nothing (the command stays). A list that cannot be written
  // raises its recording::FileError after the open callback has run; the command itself
  // shows it in a message box.
  void ExecFileProc(QAction* itm);

  const QStringList& Names() const { return fNames; }
  const QString& FileName() const { return fRFName; }
  const QList<QAction*>& RecentActions() const { return fRecentActions; }

 private:
  void Save() const;

  QString fRFName;
  TOpenAction fOpenFileAction;
  QList<QAction*> fRecentActions;
  QStringList fNames;
};

}  // namespace tiprex::ui
