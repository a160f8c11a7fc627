#include "ui/MainWindow.h"

#include "controls/ElidedLabel.h"

#include "recording/Errors.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDateTime>
#include <QFileInfo>
#include <QGridLayout>
#include <QHeaderView>
#include <QScrollBar>
#include <QLabel>
#include <QMenuBar>
#include <QProgressBar>
#include <QScopeGuard>
#include <QScreen>
#include <QStyle>
#include <QTimer>

#include "controls/NumericEdits.h"
#include "ui/AboutBox.h"
#include "ui/AnalysisCommands.h"
#include "ui/ChannelTable.h"
#include "ui/EditRunner.h"
#include "ui/FileCommands.h"
#include "ui/FileDialogs.h"
#include "ui/HeadForm.h"
#include "ui/Help.h"
#include "ui/HelpCommands.h"
#include "ui/LongOperation.h"
#include "ui/Messages.h"
#include "ui/NumberFormat.h"
#include "ui/ParamDlg.h"
#include "ui/RecentFiles.h"
#include "ui/Settings.h"
#include "ui/SpeedChart.h"
#include "ui/StatisticsCommands.h"
#include "ui/StatisticsView.h"
#include "ui/StopWindow.h"
#include "ui/TachoDlg.h"
#include "ui/Themes.h"

namespace tiprex::ui {

namespace {
constexpr int kClientWidth = 839;
constexpr int kClientHeight = 600;
constexpr int kProgressRange = 1000;
}  // namespace

TMain::TMain(AppPaths paths, QWidget* parent)
    : QMainWindow(parent),
      fPaths(std::move(paths)),
      fSession(new Session(this)),
      fDialogs(std::make_unique<FileDialogs>()) {
  setObjectName(QStringLiteral("Main"));
  fIni = std::make_unique<TIniF>(fPaths.SettingsPath);
  setWindowTitle(MainWindowCaption(fPaths.SettingsPath));
  SetHelpContext(this, help::MainWindow);

  QFont f = font();
  f.setPixelSize(11);
  f.setBold(true);
  setFont(f);

  fCommands = BuildCommands(this, menuBar());
  BuildWindow();

  // The small windows, in the order the program has always made them.
  fTachoDlg = new TTachoDlgForm(this);
  fParamForm = new TParamForm(*fIni, *fSession, this);
  fAboutDlg = new TAboutDlg(this);
  fStopForm = new TStopForm(this);
  fHeadForm = new THeadForm(this);

  fFileCommands = new TFileCommands(*this);
  fHelpCommands = new THelpCommands(*this, *fParamForm, *fAboutDlg, fPaths.ProgramDir);
  InstallEditCommands(*this);
  fStatsView = new TStatisticsView(*this, *fChart, *fGrid);
  new TStatisticsCommands(*this, *fStatsView);
  fAnalysis = new TAnalysisCommands(*this);  // the gate-list window, the analog view, the gate files
  fRecent = new TRecentList(fPaths.ConfigDir, Menu(QStringLiteral("Файл")),
                            [this](const QStringList& names) { fFileCommands->OpenRecent(names); }, this);

  // The views follow the session's changes themselves (the statistics view and the
  // analysis windows connect in their constructors); the menu follows its rules.
  fGrid->Follow(*fSession);
  fChart->Follow(*fSession);
  connect(fChart, &TChart::histogramsDrawn, fSession, &Session::SetHistogramsDrawn);
  connect(fGrid, &TChannelGrid::refreshed, this,
          [this] { fInvLabel->setText(QStringLiteral("Число инверсий=%1").arg(Rec().InversionCount)); });
  connect(fSession, &Session::changed, this, &TMain::UpdateCommandStates);
  connect(fSession, &Session::statisticsModeChanged, this, &TMain::UpdateCommandStates);
  connect(fSession, &Session::histogramsDrawnChanged, this, &TMain::UpdateCommandStates);
  // While a long operation owns the recording, no menu command may start.
  connect(fSession, &Session::busyChanged, this, [this](bool busy) { menuBar()->setEnabled(!busy); });
  UpdateCommandStates();

  fChart->SetPanelColor(ApplyTheme(fIni->Read(settings::Style)));
  // Ten menus share the 839-pixel window. The bar keeps the system's menu weight rather
  // than the window's bold type, and its items sit a little closer together, or the last
  // two ("Настройки", "Помощь") would hide behind its "»". Set after the theme's style.
  menuBar()->setStyleSheet(QStringLiteral("QMenuBar { font-weight: normal; } QMenuBar::item { padding: 2px 2px; }"));
  resize(kClientWidth, kClientHeight + menuBar()->sizeHint().height());
  CentreOnScreen();
}

void TMain::CentreOnScreen() {
  const QScreen* where = screen() ? screen() : QGuiApplication::primaryScreen();
  if (where == nullptr) return;
  setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size(), where->availableGeometry()));
}

TMain::~TMain() {
  // The windows of their own (the vibration window's worker reads the recording while it
  // computes) go before the session: it is a child made before them, and Qt deletes
  // children in the order they were made.
  const QList<QWidget*> windows = findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
  for (QWidget* w : windows)
    if (w->isWindow()) delete w;
}

void TMain::BuildWindow() {
  auto* central = new QWidget(this);
  auto* layout = new QGridLayout(central);
  layout->setContentsMargins(4, 4, 4, 4);

  fGrid = new TChannelGrid(central);
  fChart = new TChart(central);
  fChart->setMinimumSize(300, 200);
  fFilenameLbl = new controls::TElidedLabel(central);
  fFilenameLbl->setObjectName(QStringLiteral("FilenameLbl"));
  fFilenameLbl->setTextInteractionFlags(Qt::TextSelectableByMouse);
  fInvLabel = new QLabel(QStringLiteral("Инверсии"), central);
  fInvLabel->setObjectName(QStringLiteral("InvLabel"));
  fProgrBar = new QProgressBar(central);
  fProgrBar->setObjectName(QStringLiteral("ProgrBar"));
  fProgrBar->setRange(0, kProgressRange);
  fProgrBar->setValue(0);
  fProgrBar->setTextVisible(false);
  fProgrBar->setMaximumHeight(14);

  layout->addWidget(fGrid, 0, 0);
  layout->addWidget(fChart, 0, 1);
  layout->addWidget(fInvLabel, 1, 0);
  layout->addWidget(fFilenameLbl, 1, 1);
  layout->addWidget(fProgrBar, 2, 0, 1, 2);
  layout->setColumnStretch(1, 1);
  layout->setRowStretch(0, 1);
  setCentralWidget(central);
}

int TMain::SelectedRow() const { return fGrid->SelectedRow(); }

QCPRange TMain::VisibleRange() const { return fChart->xAxis->range(); }

void TMain::SetFileLabel(const QString& text) { fFilenameLbl->SetText(text); }

void TMain::ShowHeader() {
  fHeadForm->show();
  fHeadForm->raise();
  fHeadForm->activateWindow();
}

void TMain::AddRecent(const QString& name) {
  if (fRecent) fRecent->UpdateProc({name});
}

void TMain::CloseProgram() { close(); }

void TMain::UpdateCommandStates() {
  for (const CommandRow& row : CommandRows())
    if (QAction* action = Action(QString::fromLatin1(row.Name))) action->setEnabled(CommandEnabled(row, *fSession));
}

void TMain::SetDialogs(std::unique_ptr<FileDialogs> dialogs) { fDialogs = std::move(dialogs); }

void TMain::Handle(const char* actionName, std::function<void()> handler) {
  QAction* action = Action(QString::fromLatin1(actionName));
  Q_ASSERT(action);
  fHandled.insert(action->objectName());
  connect(action, &QAction::triggered, this, [this, handler = std::move(handler)] { Guarded(handler); });
}

bool TMain::Guarded(const std::function<void()>& command) {
  try {
    command();
    return true;
  } catch (...) {
    ShowException(std::current_exception());
    return false;
  }
}

void TMain::ShowException(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::bad_alloc&) {
    ShowError(QStringLiteral("Недостаточно памяти для этой записи"));
  } catch (const recording::CorruptFileError& e) {
    // A compressed recording that does not decode: the previous recording stays.
    ShowMessage(this, QString::fromUtf8(e.what()), QStringLiteral("файл поврежден"));
  } catch (const std::exception& e) {
    ShowError(QString::fromUtf8(e.what()));
  } catch (...) {
    ShowError(QStringLiteral("Неизвестная ошибка"));
  }
}

QString TMain::LastPathFolder() const {
  const QFileInfo last(fIni->Read(settings::Path));
  return last.isDir() ? last.absoluteFilePath() : last.absolutePath();
}

QStringList TMain::UnhandledCommands() const {
  QStringList unhandled;
  for (const QAction* action : std::as_const(fCommands.Actions))
    if (!fHandled.contains(action->objectName())) unhandled << action->objectName();
  return unhandled;
}

void TMain::ShowError(const QString& text) { ShowMessage(this, text); }

bool TMain::RunLong(const Work& work) {
  fSession->SetBusy(true);
  QApplication::setOverrideCursor(Qt::WaitCursor);
  fProgrBar->setRange(0, kProgressRange);
  fProgrBar->setValue(0);

  const std::exception_ptr error = RunOffUiThread(work, fProgrBar);

  // The bar shows work in progress only: a full bar after a load would claim another.
  fProgrBar->setValue(0);
  QApplication::restoreOverrideCursor();
  fSession->SetBusy(false);
  if (!error) return true;
  ShowException(error);
  return false;
}

bool TMain::RunStoppable(const Work& work) {
  fStopForm->ShowOver(this);
  const auto hide = qScopeGuard([this] { fStopForm->hide(); });
  return RunLong([&](recording::ProgressSink&) {
    StopWindowProgress stop(*fStopForm, fProgrBar);
    work(stop);
  });
}

QString TMain::LoadedFileLabel(const QString& fileName) {
  const QDateTime modified = QFileInfo(fileName).lastModified();
  return fileName + QStringLiteral(" от  ") +
         RegionalDateTime(modified.date(), modified.time(), QLocale(), QStringLiteral(" "));
}

bool TMain::LoadAndProcess(const Loader& load) {
  analysis::AfterLoadOptions options;
  options.autoTacho = Params().AutoTacho;
  options.keepTacho = JoinInProgress();
  options.question = fQuestion ? fQuestion : fTachoDlg;
  options.forcedTacho = fForcedTacho;
  options.timeAxis = Params().TachoInTime;
  options.previousTimeOrigin = fSession->TimeOrigin();

  bool loaded = false;
  analysis::AfterLoadResult result;
  recording::Recording& rec = fSession->Rec();
  fSession->BeginChange();
  const bool processed = RunLong([&](recording::ProgressSink& progress) {
    load(rec, progress);
    loaded = true;
    result = analysis::ProcessLoadedRecording(rec, options);
  });
  if (!loaded) {
    fSession->EndChange({});  // the previous recording stays as it was
    return false;
  }

  // The name and "Path" follow the file even when its after-load steps fail: the data
  // are loaded, only the census and the view are not brought up to date.
  const QString name = QString::fromStdString(rec.FileName);
  if (!name.isEmpty()) {
    fFilenameLbl->SetText(LoadedFileLabel(name));
    try {
      fIni->Write(settings::Path, name);
    } catch (const std::exception& e) {
      ShowError(QString::fromUtf8(e.what()));
    }
  }
  if (!processed) {
    // Other marks are in the recording: what was computed from the old ones goes, the
    // counts and the speed plot stay as they were.
    analysis::EditEffect effect;
    effect.marksChanged = true;
    effect.orderChanged = true;
    fSession->EndChange(effect);
    return true;
  }
  if (result.passport.pld80MHz) {
    Parameters p = Params();
    p.PLD80MHz = *result.passport.pld80MHz;
    fSession->SetParams(p);
  }
  std::optional<recording::PassportInfo> passport;
  if (result.passport.passport) passport = *result.passport.passport;
  if (passport) fHeadForm->SetPassport(*passport);
  fSession->EndLoad(passport, std::move(result.speed), result.analogPresent);
  return true;
}

void TMain::RefreshView() {
  fGrid->Refresh(Rec());  // the inversion label follows the table's refreshed()
  UpdateCommandStates();
}

void TMain::FormActivate() {
  if (fActivated) return;
  fActivated = true;
  fProgrBar->setRange(0, kProgressRange);
  repaint();
  if (!fPaths.RecordingToOpen.isEmpty()) fFileCommands->OpenNamed(fPaths.RecordingToOpen);
}

void TMain::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // The command-line load runs once the window is on screen, so that it paints first.
  if (!fActivated) QTimer::singleShot(0, this, &TMain::FormActivate);
}

void TMain::closeEvent(QCloseEvent* event) {
  // A running load or save owns the recording until it ends.
  if (fSession->Busy()) {
    event->ignore();
    return;
  }
  Rec().Release();
  QMainWindow::closeEvent(event);
}

}  // namespace tiprex::ui
