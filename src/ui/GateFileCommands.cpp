#include "ui/GateFileCommands.h"

#include "analysis/AngleGates.h"
#include "ui/CorrForm.h"
#include "ui/FileDialogs.h"
#include "ui/CommandHost.h"
#include "ui/Session.h"
#include "ui/Messages.h"
#include "recording/Codepage.h"

namespace tiprex::ui {

TGateFileCommands::TGateFileCommands(CommandHost& host, TCorrForm& corr)
    : QObject(host.Window()), fMain(host), fCorr(corr) {
  setObjectName(QStringLiteral("GateFileCommands"));
  host.Handle("_SaveGateMI", [this] { _SaveGateMIExecute(); });
  host.Handle("_LoadGateMI", [this] { _LoadGateMIExecute(); });
}

void TGateFileCommands::_SaveGateMIExecute() {
  const FileDialogAnswer answer = fMain.Dialogs().Save(
      fMain.Window(), {QString(), fMain.LastPathFolder(), {QString::fromUtf8(kFilter)}, 1});
  if (answer.Cancelled()) return;
  // The file keeps its texts in code page 1251: a character it cannot hold (a recording
  // path or a comment typed in another script) is written as "?", and the user told so.
  const recording::FittedText name = recording::FitToCodePage(fMain.State().Rec().FileName);
  const recording::FittedText comment = recording::FitToCodePage(fCorr.Comment().toStdString());
  // Gates2File puts the ".gts" extension on the name and keeps the old file until the
  // new one is complete.
  fMain.State().Gates().Gates2File(answer.File.toStdString(), name.text, comment.text);
  if (name.replaced + comment.replaced > 0)
    ShowMessage(fMain.Window(), ReplacedCharactersMessage(name.replaced, comment.replaced));
}

QString TGateFileCommands::ReplacedCharactersMessage(std::size_t inName, std::size_t inComment) {
  return QStringLiteral("Символы, которых нет в кодовой странице 1251, записаны в файл ворот как «?»: "
                        "%1 в имени записи, %2 в комментарии")
      .arg(inName)
      .arg(inComment);
}

void TGateFileCommands::_LoadGateMIExecute() {
  const FileDialogAnswer answer = fMain.Dialogs().Open(
      fMain.Window(), {QString(), fMain.LastPathFolder(), {QString::fromUtf8(kFilter)}, 1});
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
