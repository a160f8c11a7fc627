#include "ui/GateFileCommands.h"

#include "analysis/AngleGates.h"
#include "ui/CorrForm.h"
#include "ui/FileDialogs.h"
#include "ui/MainWindow.h"

namespace tiprex::ui {

TGateFileCommands::TGateFileCommands(TMain& main, TCorrForm& corr) : QObject(&main), fMain(main), fCorr(corr) {
  setObjectName(QStringLiteral("GateFileCommands"));
  main.Handle("_SaveGateMI", [this] { _SaveGateMIExecute(); });
  main.Handle("_LoadGateMI", [this] { _LoadGateMIExecute(); });
}

void TGateFileCommands::_SaveGateMIExecute() {
  const FileDialogAnswer answer = fMain.Dialogs().Save(
      &fMain, {QString(), fMain.LastPathFolder(), {QString::fromUtf8(kFilter)}, 1});
  if (answer.Cancelled()) return;
  // Gates2File puts the ".gts" extension on the name and keeps the old file until the
  // new one is complete; a comment that does not fit code page 1251 is refused first.
  fMain.State().Gates().Gates2File(answer.File.toStdString(), fMain.Rec().FileName,
                                   fCorr.Comment().toStdString());
}

void TGateFileCommands::_LoadGateMIExecute() {
  const FileDialogAnswer answer = fMain.Dialogs().Open(
      &fMain, {QString(), fMain.LastPathFolder(), {QString::fromUtf8(kFilter)}, 1});
  if (answer.Cancelled()) return;
  LoadGateFile(answer.File);
}

void TGateFileCommands::LoadGateFile(const QString& file) {
  analysis::TAngleGates& gates = fMain.State().Gates();
  const std::string previousName = gates.GateFileName();
  gates.SetGateFileName(file.toStdString());
  try {
    gates.File2Gates(recording::TGateMode::Add, std::string());
  } catch (...) {
    // A file that could not be read names nothing: the list keeps its old file name.
    // Records read before a damaged one stay in the list; the window shows them, but
    // takes neither name nor comment from a file that did not load.
    gates.SetGateFileName(previousName);
    fCorr.FillGateTabl();
    throw;
  }
  fCorr.GateFileLoaded();
}

}  // namespace tiprex::ui
