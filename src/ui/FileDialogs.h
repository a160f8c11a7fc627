#pragma once
// The open and save dialogs of the file commands, behind an interface so that window
// tests can answer them without a modal dialog. Filters are given as full Qt filter
// strings ("Blade files (*.bld *.BLD)"); filter indices count from 1 as the commands
// remember them.
//
// Thread-safety: UI thread only.

#include <QString>
#include <QStringList>

class QWidget;

namespace tiprex::ui {

struct FileDialogRequest {
  QString Title;         // empty: the platform's default title
  QString Directory;     // initial folder, or a full file name to preselect
  QStringList Filters;
  int FilterIndex = 1;   // 1-based
  // Save dialogs: ask before an existing file is chosen. Off where choosing an existing
  // file means adding to it.
  bool ConfirmOverwrite = true;
};

struct FileDialogAnswer {
  QString File;          // empty: cancelled
  int FilterIndex = 1;   // the filter selected when the dialog closed (1-based)
  bool Cancelled() const { return File.isEmpty(); }
};

class FileDialogs {
 public:
  virtual ~FileDialogs() = default;
  virtual FileDialogAnswer Open(QWidget* parent, const FileDialogRequest& request);
  // Asks before replacing an existing file, unless the request says otherwise.
  virtual FileDialogAnswer Save(QWidget* parent, const FileDialogRequest& request);
};

}  // namespace tiprex::ui
