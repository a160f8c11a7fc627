#pragma once
// What a command class may use of the main window besides the session: the window as the
// parent of its dialogs and messages, the registration of its menu handlers, the long
// operation with the progress bar (and, for a stoppable one, the stop window), the load
// with the after-load steps, the file dialogs, the settings file, the folder of the last
// recording, the selected table row, the chart's visible stretch, the file-name label,
// the header window, the recent-file list and the end of the program. Nothing else of
// the window's widgets: a command that needs more of the window says so here, in one
// place. What is the session's (the recording, the parameters, the statistics shown) a
// command takes from State(), never from the window.
//
// TMain implements it; a command class is made with the session and this interface (a
// test may make one with a host of its own and no main window at all).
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
  using Work = std::function<void(recording::ProgressSink&)>;

  virtual ~CommandHost() = default;

  virtual Session& State() = 0;
  // The parent of the command's dialogs and messages.
  virtual QWidget* Window() = 0;
  // Connects `handler` to the menu action `actionName` (an exception it lets out is shown).
  virtual void Handle(const char* actionName, std::function<void()> handler) = 0;
  // `work` off the UI thread with the progress bar and the menu disabled; whether it ended
  // normally (an error has been shown otherwise).
  virtual bool RunLong(const Work& work) = 0;
  // RunLong with the stop window over the main window meanwhile: the sink `work` gets
  // says Cancelled() once "ОСТАНОВИТЬ" is pressed, and each of its reports waits until
  // the bar shows it (the work never runs ahead of what the user sees).
  virtual bool RunStoppable(const Work& work) = 0;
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
  // The header window ("Заголовок файла") with the passport of the last load, shown
  // without being modal and brought to the front.
  virtual void ShowHeader() = 0;
  // Adds `name` to the recent-file list after an open or join; a list file that cannot
  // be written raises recording::FileError.
  virtual void AddRecent(const QString& name) = 0;
  // Closes the main window and with it the program (refused while a long operation runs).
  virtual void CloseProgram() = 0;
  virtual void ShowError(const QString& text) = 0;
};

}  // namespace tiprex::ui
