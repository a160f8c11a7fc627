#pragma once
// What a command class may use of the main window besides the session: the window as the
// parent of its dialogs and messages, the registration of its menu handlers, the long
// operation with the progress bar, the load with the after-load steps, the file dialogs,
// the settings file, the folder of the last recording, the selected table row, the
// chart's visible stretch and the file-name label. Nothing else of the window's widgets:
// a command that needs more of the window says so here, in one place.
//
// TMain implements it; a command class is made with the session and this interface.
// Thread-safety: UI thread only.

#include <QString>
#include <functional>

#include <qcustomplot.h>

#include "recording/Progress.h"
#include "recording/Recording.h"

class QWidget;

namespace tiprex::ui {

class FileDialogs;
class Session;
class TIniF;

class CommandHost {
 public:
  using Loader = std::function<void(recording::Recording&, recording::ProgressSink&)>;

  virtual ~CommandHost() = default;

  virtual Session& State() = 0;
  // The parent of the command's dialogs and messages.
  virtual QWidget* Window() = 0;
  // Connects `handler` to the menu action `actionName` (an exception it lets out is shown).
  virtual void Handle(const char* actionName, std::function<void()> handler) = 0;
  // `work` off the UI thread with the progress bar and the menu disabled; whether it ended
  // normally (an error has been shown otherwise).
  virtual bool RunLong(const std::function<void(recording::ProgressSink&)>& work) = 0;
  // A load or join as a change of the session, with the after-load steps.
  virtual bool LoadAndProcess(const Loader& load) = 0;
  virtual FileDialogs& Dialogs() = 0;
  virtual TIniF& Ini() = 0;
  // The folder of the setting "Path", where the save and open dialogs start.
  virtual QString LastPathFolder() const = 0;
  // The selected row of the channel table (1 when none is).
  virtual int SelectedRow() const = 0;
  // The chart's visible stretch of its horizontal axis.
  virtual QCPRange VisibleRange() const = 0;
  // The file-name label under the chart.
  virtual void SetFileLabel(const QString& text) = 0;
  virtual void ShowError(const QString& text) = 0;
};

}  // namespace tiprex::ui
