#include "ui/GateFileCommands.h"

#include <QDir>
#include <QFileInfo>

#include "analysis/AngleGates.h"
#include "recording/GateFile.h"
#include "ui/FileDialogs.h"
#include "ui/MainWindow.h"
#include "ui/Settings.h"

namespace tiprex::ui {

TGateFileCommands::TGateFileCommands(TMain& main) : QObject(&main), fMain(main) {
  setObjectName(QStringLiteral("GateFileCommands"));
  main.Handle("_SaveGateMI", [this] { _SaveGateMIExecute(); });
  main.Handle("_LoadGateMI", [this] { _LoadGateMIExecute(); });
}

analysis::TAngleGates& TGateFileCommands::Gates() {
  Session& session = fMain.State();
  if (!session.Gates()) session.SetGates(std::make_shared<analysis::TAngleGates>());
  return *session.Gates();
}

QString TGateFileCommands::PathFolder() const {
  const QFileInfo last(fMain.Ini().Read(settings::Path));
  return last.isDir() ? last.absoluteFilePath() : last.absolutePath();
}

void TGateFileCommands::_SaveGateMIExecute() {
  const FileDialogAnswer answer = fMain.Dialogs().Save(
      &fMain, {QString(), PathFolder(), {QString::fromUtf8(kFilter)}, 1});
  if (answer.Cancelled()) return;
  // Gates2File puts the ".gts" extension on the name and keeps the old file until the
  // new one is complete; a comment that does not fit code page 1251 is refused first.
  Gates().Gates2File(answer.File.toStdString(), fMain.Rec().FileName, fComment.toStdString());
}

void TGateFileCommands::_LoadGateMIExecute() {
  const FileDialogAnswer answer = fMain.Dialogs().Open(
      &fMain, {QString(), PathFolder(), {QString::fromUtf8(kFilter)}, 1});
  if (answer.Cancelled()) return;
  analysis::TAngleGates& gates = Gates();
  const std::string previousName = gates.GateFileName();
  gates.SetGateFileName(answer.File.toStdString());
  try {
    gates.File2Gates(recording::TGateMode::Add, std::string());
  } catch (...) {
    // A file that could not be read names nothing: the list keeps its old file name.
    gates.SetGateFileName(previousName);
    throw;
  }
  const recording::GateFileText text = recording::SplitGateText(gates.TextBlock());
  fFileLabel = QString::fromStdString(text.name);
  if (!text.comment.empty()) {
    if (!fComment.isEmpty() && !fComment.endsWith(QLatin1Char('\n'))) fComment += QLatin1Char('\n');
    fComment += QString::fromStdString(text.comment);
  }
}

}  // namespace tiprex::ui
