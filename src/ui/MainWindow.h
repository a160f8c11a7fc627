#pragma once
// TMain, the program's main window: the channel table, the speed chart, the file-name
// and inversion labels, the progress bar and the menu built from the command table.
//
// The window owns the Session (the recording and the state every window shares) and the
// objects made at start-up (settings, the small windows, the recent-file list). It is a
// shell: commands live in their own classes per menu (FileCommands, HelpCommands, the
// editing runner, ...), made with the session and the narrow CommandHost the window
// implements (never with the window itself), and register their handlers with Handle();
// a test holds every row of the command table to a handler. The accessors to the
// window's widgets and small windows below are for the program's start-up modes and the
// tests.
//
// Long operations run through RunLong on a worker thread; meanwhile the menu is disabled
// and nothing else touches the Recording.
//
// The window is the boundary of every command: an exception a command handler lets out
// (a settings or recent-list file that cannot be written, say) is shown in a message box
// and the window stays usable; none reaches the event loop.
//
// Thread-safety: UI thread only (except what RunLong's work does on its worker).

#include <QHash>
#include <QMainWindow>
#include <QSet>
#include <QStringList>
#include <qcustomplot.h>
#include <functional>
#include <cstdint>
#include <memory>
#include <optional>

#include "analysis/LoadSequence.h"
#include "recording/Progress.h"
#include "recording/Recording.h"
#include "ui/AppPaths.h"
#include "ui/CommandHost.h"
#include "ui/CommandTable.h"
#include "ui/Session.h"
#include "controls/ElidedLabel.h"

class QLabel;
class QProgressBar;

namespace tiprex::ui {

class FileDialogs;
class TAboutDlg;
class TAnalysisCommands;
class TChannelGrid;
class TChart;
class TFileCommands;
class THeadForm;
class THelpCommands;
class TIniF;
class TParamForm;
class TRecentList;
class TStatisticsView;
class TStopForm;
class TTachoDlgForm;

class TMain : public QMainWindow, public CommandHost {
  Q_OBJECT
 public:
  // FormCreate. `paths` comes from ResolveAppPaths (settings file, program folder and the
  // recording named on the command line, loaded at first activation).
  explicit TMain(AppPaths paths, QWidget* parent = nullptr);
  ~TMain() override;

  // --- what the commands work on ---------------------------------------------------
  Session& State() override { return *fSession; }
  QWidget* Window() override { return this; }
  recording::Recording& Rec() { return fSession->Rec(); }
  const AppPaths& Paths() const { return fPaths; }
  TIniF& Ini() override { return *fIni; }
  // The folder of the setting "Path" (the last recording opened, or a folder): where the
  // save and open dialogs of the exports and gate files start.
  QString LastPathFolder() const override;
  // The parameters of "Настройки" (the session's; the dialog writes them through
  // Session::SetParams).
  const Parameters& Params() const { return fSession->Params(); }
  TParamForm& ParamForm() { return *fParamForm; }
  TTachoDlgForm& TachoDlg() { return *fTachoDlg; }
  THeadForm& HeadForm() { return *fHeadForm; }
  TAboutDlg& AboutBox() { return *fAboutDlg; }
  TStopForm& StopForm() { return *fStopForm; }
  TRecentList* RecentList() { return fRecent; }
  TFileCommands& FileCommands() { return *fFileCommands; }
  // The gate-list window, the analog view and the commands that open the analysis windows.
  TAnalysisCommands& Analysis() { return *fAnalysis; }
  // The statistics view ("Просмотр стат.", "Удалить граф.", column "В ОКНЕ").
  TStatisticsView& StatsView() { return *fStatsView; }
  TChannelGrid* StringGrid() { return fGrid; }     // the channel table; its row is the channel acted on
  TChart* Chart() { return fChart; }                // the speed plot or the statistics view
  QProgressBar* ProgrBar() { return fProgrBar; }    // progress of long operations, 0..1000
  QLabel* InvLabel() { return fInvLabel; }          // "Инверсии", then "Число инверсий=" N
  QLabel* FilenameLbl() { return fFilenameLbl; }    // the file name with its date

  // --- what the commands read of the window --------------------------------------------
  // The selected row of the channel table (1 when none is).
  int SelectedRow() const override;
  // The chart's visible stretch of its horizontal axis (revolutions, seconds, or
  // positions on the statistics axis).
  QCPRange VisibleRange() const override;
  // The file-name label under the chart.
  void SetFileLabel(const QString& text) override;
  // The header window, shown without being modal and brought to the front.
  void ShowHeader() override;
  // The recent-file list, when it has been made, takes `name`.
  void AddRecent(const QString& name) override;
  // close(): refused by closeEvent while a long operation runs.
  void CloseProgram() override;
  QAction* Action(const QString& name) const { return fCommands.Actions.value(name); }
  QMenu* Menu(const QString& title) const { return fCommands.Menus.value(title); }

  // The open/save dialogs; tests put in their own.
  FileDialogs& Dialogs() override { return *fDialogs; }
  void SetDialogs(std::unique_ptr<FileDialogs> dialogs);

  // Connects `handler` to the action's trigger, through Guarded.
  void Handle(const char* actionName, std::function<void()> handler) override;
  // Actions of the command table that no Handle call connected (none, when every row of
  // the table has its handler; a test holds the two together).
  QStringList UnhandledCommands() const;
  // Runs `command`; an exception it lets out is shown in a message box (a damaged
  // compressed file under "файл поврежден") instead of ending the program. Returns
  // whether `command` ended normally.
  bool Guarded(const std::function<void()>& command);

  // --- the shared sequences ---------------------------------------------------------
  // Runs `work` off the UI thread with the progress bar (0..1000), the wait cursor and
  // the menu disabled. An exception from `work` is shown with its text; returns whether
  // `work` completed.
  bool RunLong(const Work& work) override;
  // RunLong with the stop window shown over this window until `work` has ended.
  bool RunStoppable(const Work& work) override;

  // A load or a join: `load` fills the Recording on the worker thread (keeping the
  // previous one when it throws), then the after-load steps run (ProcessLoadedRecording).
  // The file-name label and the setting "Path" follow the recording's file name; a
  // recording without one (a channel filled into the empty recording) leaves both.
  // Returns whether the load itself succeeded.
  bool LoadAndProcess(const Loader& load) override;

  // The channel table and the inversion label (nothing unless the recording has two
  // marks and two tacho marks).
  void RefreshView();
  // Every action enabled or disabled by its row's rule (CommandEnabled) for the session as
  // it is; runs after every change, statistics-mode switch and load.
  void UpdateCommandStates();
  bool StatisticsView() const { return fSession->StatisticsMode(); }
  // TimeOrigin of the last tacho plot: zero of the time axis.
  double TimeOrigin() const { return fSession->TimeOrigin(); }

  // A join in progress keeps the tacho channel (the session's flag).
  bool JoinInProgress() const { return fSession->JoinInProgress(); }

  // FormActivate: loads the recording named on the command line (once).
  void FormActivate();
  bool Busy() const { return fSession->Busy(); }

  // The file-name label text after a load: "<name> от  <date time>".
  static QString LoadedFileLabel(const QString& fileName);

  // The tacho question for the after-load sequence; null: the window "Выбор тахоканала".
  // The screenshot mode answers without a window.
  void SetTachoQuestion(analysis::TachoQuestion* question) { fQuestion = question; }
  // A tacho channel code fixed for every load (the screenshot mode's --tacho); none: the
  // census or the question chooses.
  void SetForcedTacho(std::optional<std::uint8_t> code) { fForcedTacho = code; }

  // Places the window in the middle of its screen's free area (done at creation).
  void CentreOnScreen();

  // Shows an error message (the text of a core exception).
  void ShowError(const QString& text) override;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildWindow();
  void ShowException(std::exception_ptr error);

  AppPaths fPaths;
  Session* fSession = nullptr;
  std::unique_ptr<TIniF> fIni;
  std::unique_ptr<FileDialogs> fDialogs;
  BuiltCommands fCommands;
  QSet<QString> fHandled;

  TChannelGrid* fGrid = nullptr;
  TChart* fChart = nullptr;
  QProgressBar* fProgrBar = nullptr;
  QLabel* fInvLabel = nullptr;
  controls::TElidedLabel* fFilenameLbl = nullptr;

  TTachoDlgForm* fTachoDlg = nullptr;
  TParamForm* fParamForm = nullptr;
  TAboutDlg* fAboutDlg = nullptr;
  TStopForm* fStopForm = nullptr;
  THeadForm* fHeadForm = nullptr;
  TRecentList* fRecent = nullptr;
  TFileCommands* fFileCommands = nullptr;
  THelpCommands* fHelpCommands = nullptr;
  TAnalysisCommands* fAnalysis = nullptr;
  TStatisticsView* fStatsView = nullptr;
  analysis::TachoQuestion* fQuestion = nullptr;
  std::optional<std::uint8_t> fForcedTacho;

  bool fActivated = false;
};

}  // namespace tiprex::ui
