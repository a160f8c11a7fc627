#include "ui/MainWindow.h"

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
#include <QTimer>

#include "controls/NumericEdits.h"
#include "ui/AboutBox.h"
#include "ui/ChannelTable.h"
#include "ui/EditRunner.h"
#include "ui/FileCommands.h"
#include "ui/FileDialogs.h"
#include "ui/HeadForm.h"
#include "ui/Help.h"
#include "ui/HelpCommands.h"
#include "ui/LongOperation.h"
#include "ui/Messages.h"
#include "ui/ParamDlg.h"
#include "ui/RecentFiles.h"
#include "ui/Settings.h"
#include "ui/SpeedChart.h"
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
    : QMainWindow(parent), fPaths(std::move(paths)), fDialogs(std::make_unique<FileDialogs>()) {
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
  fParamForm = new TParamForm(*fIni, this);
  fAboutDlg = new TAboutDlg(this);
  fStopForm = new TStopForm(this);
  fHeadForm = new THeadForm(this);

  fFileCommands = new TFileCommands(*this);
  fHelpCommands = new THelpCommands(*this);
  InstallEditCommands(*this);
  fRecent = new TRecentList(fPaths.ConfigDir, Menu(QStringLiteral("Файл")),
                            [this](const QStringList& names) { fFileCommands->OpenRecent(names); }, this);
  ConnectPendingCommands();

  fChart->SetPanelColor(ApplyTheme(fIni->Read(settings::Style)));
  resize(kClientWidth, kClientHeight + menuBar()->sizeHint().height());
}

TMain::~TMain() = default;

void TMain::BuildWindow() {
  auto* central = new QWidget(this);
  auto* layout = new QGridLayout(central);
  layout->setContentsMargins(4, 4, 4, 4);

  fGrid = new TChannelGrid(central);
  fChart = new TChart(central);
  fChart->setMinimumSize(300, 200);
  fFilenameLbl = new QLabel(central);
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
  fGrid->setFixedWidth(fGrid->horizontalHeader()->length() + 2 * fGrid->frameWidth() +
                       fGrid->verticalScrollBar()->sizeHint().width());
}

void TMain::SetDialogs(std::unique_ptr<FileDialogs> dialogs) { fDialogs = std::move(dialogs); }

void TMain::Handle(const char* actionName, std::function<void()> handler) {
  QAction* action = Action(QString::fromLatin1(actionName));
  Q_ASSERT(action);
  fHandled.insert(action->objectName());
  connect(action, &QAction::triggered, this, [handler = std::move(handler)] { handler(); });
}

void TMain::ConnectPendingCommands() {
  for (QAction* action : std::as_const(fCommands.Actions)) {
    if (fHandled.contains(action->objectName())) continue;
    connect(action, &QAction::triggered, this, [this, action] {
      ShowMessage(this, QStringLiteral("«%1»: команда ещё не реализована").arg(action->iconText()));
    });
  }
}

void TMain::ShowError(const QString& text) { ShowMessage(this, text); }

bool TMain::RunLong(const std::function<void(recording::ProgressSink&)>& work) {
  fBusy = true;
  menuBar()->setEnabled(false);
  QApplication::setOverrideCursor(Qt::WaitCursor);
  fProgrBar->setRange(0, kProgressRange);
  fProgrBar->setValue(0);

  const std::exception_ptr error = RunOffUiThread(work, fProgrBar);

  QApplication::restoreOverrideCursor();
  menuBar()->setEnabled(true);
  fBusy = false;
  if (!error) return true;
  try {
    std::rethrow_exception(error);
  } catch (const std::bad_alloc&) {
    ShowError(QStringLiteral("Недостаточно памяти для этой записи"));
  } catch (const recording::CorruptFileError& e) {
    // A compressed recording that does not decode: the previous recording stays.
    ShowMessage(this, QString::fromUtf8(e.what()), QStringLiteral("файл поврежден"));
  } catch (const std::exception& e) {
    ShowError(QString::fromUtf8(e.what()));
  }
  return false;
}

bool TMain::JoinInProgress() const {
  return Action(QStringLiteral("_ConcatBldMI"))->property("Tag").toInt() != 0 ||
         Action(QStringLiteral("_ConcwcorrMI"))->property("Tag").toInt() != 0;
}

QString TMain::LoadedFileLabel(const QString& fileName) {
  const QDateTime modified = QFileInfo(fileName).lastModified();
  const QLocale locale;
  QString timeFormat = locale.timeFormat(QLocale::LongFormat);
  timeFormat.remove(QLatin1Char('t'));
  return fileName + QStringLiteral(" от  ") + locale.toString(modified.date(), QLocale::ShortFormat) +
         QLatin1Char(' ') + locale.toString(modified.time(), timeFormat.trimmed());
}

bool TMain::LoadAndProcess(const Loader& load) {
  analysis::AfterLoadOptions options;
  options.autoTacho = fParamForm->AutoTachoCB()->isChecked();
  options.keepTacho = JoinInProgress();
  options.question = fQuestion ? fQuestion : fTachoDlg;
  options.timeAxis = fParamForm->TimeCB()->isChecked();
  options.previousTimeOrigin = fTimeOrigin;

  bool loaded = false;
  analysis::AfterLoadResult result;
  const bool processed = RunLong([&](recording::ProgressSink& progress) {
    load(fRecording, progress);
    loaded = true;
    result = analysis::ProcessLoadedRecording(fRecording, options);
  });
  if (!loaded) return false;

  // The name and "Path" follow the file even when its after-load steps fail: the data
  // are loaded, only the census and the view are not brought up to date.
  const QString name = QString::fromStdString(fRecording.FileName);
  fFilenameLbl->setText(LoadedFileLabel(name));
  try {
    fIni->Write(settings::Path, name);
  } catch (const std::exception& e) {
    ShowError(QString::fromUtf8(e.what()));
  }
  if (processed) ApplyAfterLoad(result);
  return true;
}

void TMain::ApplyAfterLoad(const analysis::AfterLoadResult& result) {
  if (result.passport.passport) {
    fHeadForm->SetPassport(*result.passport.passport);
    fHeaderParsed = true;
  }
  if (result.passport.pld80MHz) fParamForm->PLD80MHz = *result.passport.pld80MHz;
  if (result.analogPresent)
    for (const char* name : AnalogCommands()) Action(QString::fromLatin1(name))->setEnabled(true);

  fTimeOrigin = result.speed.TimeOrigin;
  fChart->ShowTachoSpeed(result.speed);
  Action(QStringLiteral("_TrancMI"))->setEnabled(true);
  fParamForm->FloatEdit1()->setEnabled(true);

  RefreshView();
  for (const char* name : CommandsEnabledByLoad()) Action(QString::fromLatin1(name))->setEnabled(true);
  LeaveStatisticsView();
}

void TMain::PlotTachoSpeed() {
  const analysis::TachoSpeedPlot plot =
      analysis::ComputeTachoSpeed(fRecording, fParamForm->TimeCB()->isChecked(), fTimeOrigin);
  fTimeOrigin = plot.TimeOrigin;
  fChart->ShowTachoSpeed(plot);
  Action(QStringLiteral("_TrancMI"))->setEnabled(true);
  fParamForm->FloatEdit1()->setEnabled(true);
}

void TMain::RefreshView() {
  if (!fGrid->Refresh(fRecording)) return;
  fInvLabel->setText(QStringLiteral("Число инверсий=%1").arg(fRecording.InversionCount));
  Action(QStringLiteral("_RespTachoMI"))->setEnabled(fRecording.InversionCount == 0);
}

void TMain::LeaveStatisticsView() {
  for (const char* name : StatisticsCommands()) Action(QString::fromLatin1(name))->setEnabled(false);
  fParamForm->XChBx()->setEnabled(true);
  fStatisticsView = false;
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
  if (fBusy) {
    event->ignore();
    return;
  }
  fRecording.Release();
  QMainWindow::closeEvent(event);
}

}  // namespace tiprex::ui
