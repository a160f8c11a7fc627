/*
 * Registers the "Файл" menu handlers with the CommandHost and carries them out. Each open or join
 * asks for a file through the host's dialogs and runs the core reader inside LoadAndProcess; the
 * name goes to the recent list when that call returns true. Saves run the core writer through
 * RunLong. The chosen filter indexes are kept between calls so that the next dialog opens on them.
 * A join also holds the session's join flag until its handler returns.
 */
#include "ui/FileCommands.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>

#include "recording/RecordingFiles.h"
#include "recording/RecordingFormats.h"
#include "ui/CommandHost.h"
#include "ui/FileDialogs.h"
#include "ui/Session.h"
#include "ui/Settings.h"

namespace tiprex::ui {

namespace {

// Both OpenFilters and SaveAsFilters list the compressed entry second, and filter indexes here
// count from 1.
constexpr int kCompressedFilter = 2;

// The name with its last extension replaced by `extension` (".bld"), or `extension`
// appended when it has none.
QString WithExtension(const QString& name, const QString& extension) {
  const QFileInfo info(name);
  const QString file = info.fileName();
  // With dot > 0, "run.old.bld" becomes "run.old" + ".bldx". A leading-dot name such as ".hidden"
  // keeps its whole name as the base and becomes ".hidden.bld".
  const qsizetype dot = file.lastIndexOf(QLatin1Char('.'));
  const QString base = dot > 0 ? file.left(dot) : file;
  return info.dir().filePath(base + extension);
}

// The core file functions receive names as the UTF-8 bytes that QString::toStdString gives.
std::string Local(const QString& name) { return name.toStdString(); }

// Marks a join in progress in the session for the lifetime of the guard, so that the
// after-load steps keep the tacho channel; cleared on every way out.
auto JoinFlag(Session& session) {
  // The guard captures the session by reference, so the caller must hold the returned guard; the
  // handlers keep it as a local until they return, cancel included.
  session.SetJoinInProgress(true);
  return qScopeGuard([&session] { session.SetJoinInProgress(false); });
}

}  // namespace

// The lambdas capture this; the object's parent is the host window, and the host calls these
// handlers by their action names.
TFileCommands::TFileCommands(CommandHost& host) : QObject(host.Window()), fHost(host) {
  host.Handle("_OpenBldMI", [this] { _OpenBldMIExecute(); });
  host.Handle("_ConcatBldMI", [this] { _ConcatBldMIExecute(); });
  host.Handle("_ConcwcorrMI", [this] { _ConcwcorrMIExecute(); });
  host.Handle("_SaveMI", [this] { _SaveMIExecute(); });
  host.Handle("_SaveAsMI", [this] { _SaveAsMIExecute(); });
  host.Handle("_HeadMI", [this] { _HeadMIExecute(); });
  host.Handle("_ExitMI", [this] { _ExitMIExecute(); });
}

// Each list is built once on first use and returned by reference.
const QStringList& TFileCommands::OpenFilters() {
  static const QStringList filters{QStringLiteral("Blade files (*.bld *.BLD)"),
                                   QStringLiteral("Blade compressed files (*.bldx *.BLDX)"),
                                   QStringLiteral("Conjugate files (*.bldc)")};
  return filters;
}

const QStringList& TFileCommands::JoinFilters() {
  static const QStringList filters{QStringLiteral("Conjugate files (*.bldc)"),
                                   QStringLiteral("Blade vibration files (*.bld)")};
  return filters;
}

const QStringList& TFileCommands::JoinWithCorrectionFilters() {
  static const QStringList filters{QStringLiteral("Blade vibration files (*.bld)")};
  return filters;
}

const QStringList& TFileCommands::SaveAsFilters() {
  static const QStringList filters{QStringLiteral("Bld files (*.bld)"),
                                   QStringLiteral("Bld compressed files (*.bldx)")};
  return filters;
}

// The Path setting may name a folder or a file. When it is not an existing folder, the folder part
// of its absolute path is used instead.
QString TFileCommands::OpenDialogFolder() const {
  const QString path = fHost.Ini().Read(settings::Path);
  const QFileInfo info(path);
  return info.isDir() ? path : info.absolutePath();
}

// A failure to record the name is only shown; the recording that was just loaded stays.
void TFileCommands::AddToRecent(const QString& name) {
  try {
    fHost.AddRecent(name);
  } catch (const std::exception& e) {
    fHost.ShowError(QString::fromUtf8(e.what()));
  }
}

// The filter index is stored before the cancel check, so a cancelled dialog still remembers the
// entry the user last picked.
void TFileCommands::_OpenBldMIExecute() {
  const FileDialogAnswer answer =
      fHost.Dialogs().Open(fHost.Window(), {QString(), OpenDialogFolder(), OpenFilters(), fOpenFilterIndex});
  fOpenFilterIndex = answer.FilterIndex;
  if (answer.Cancelled()) return;
  // The reader follows the filter chosen, not the name's extension.
  const bool compressed = answer.FilterIndex == kCompressedFilter;
  const std::string name = Local(answer.File);
  // The lambda captures name and compressed by reference; it is only used inside this call.
  if (fHost.LoadAndProcess([&](recording::Recording& rec, recording::ProgressSink& progress) {
        recording::OpenRecordingFile(rec, name, compressed, progress);
      }))
    AddToRecent(answer.File);
}

bool TFileCommands::OpenNamed(const QString& name) {
  // Start-up and recent-list loads go by the name: ".bldx" exactly (case-sensitive) is
  // compressed, every other name (".BLDX" included) is read as a plain recording.
  const std::string local = Local(name);
  const bool compressed = recording::HasCompressedExtension(local);
  return fHost.LoadAndProcess([&](recording::Recording& rec, recording::ProgressSink& progress) {
    recording::OpenRecordingFile(rec, local, compressed, progress);
  });
}

// Only the first name is opened; an empty list does nothing.
void TFileCommands::OpenRecent(const QStringList& names) {
  if (!names.isEmpty()) OpenNamed(names.first());
}

void TFileCommands::_ConcatBldMIExecute() {
  const auto flag = JoinFlag(fHost.State());
  // The index offered this time is kept before the toggle. The toggle maps 1 to 2 and 2 to 1, and
  // any other start value, such as 0, becomes 1.
  const int offered = fJoinFilterIndex;
  // The dialog offers conjugate files and plain recordings first in turn, whether or not
  // it is confirmed.
  fJoinFilterIndex = fJoinFilterIndex % 2 + 1;
  const FileDialogAnswer answer =
      fHost.Dialogs().Open(fHost.Window(), {QString(), OpenDialogFolder(), JoinFilters(), offered});
  fOpenFilterIndex = answer.FilterIndex;
  if (answer.Cancelled()) return;
  const std::string name = Local(answer.File);
  // The join's core call receives no progress sink.
  if (fHost.LoadAndProcess([&](recording::Recording& rec, recording::ProgressSink&) {
        recording::JoinRecording(rec, name);
      }))
    AddToRecent(answer.File);
}

void TFileCommands::_ConcwcorrMIExecute() {
  const auto flag = JoinFlag(fHost.State());
  // Only plain recordings are offered, on the first and only filter.
  const FileDialogAnswer answer =
      fHost.Dialogs().Open(fHost.Window(), {QString(), OpenDialogFolder(), JoinWithCorrectionFilters(), 1});
  fOpenFilterIndex = answer.FilterIndex;
  if (answer.Cancelled()) return;
  const std::string name = Local(answer.File);
  if (fHost.LoadAndProcess([&](recording::Recording& rec, recording::ProgressSink&) {
        recording::JoinWithCorrection(rec, name);
      }))
    AddToRecent(answer.File);
}

void TFileCommands::_SaveMIExecute() {
  recording::Recording& rec = fHost.State().Rec();
  QString target;
  if (rec.FileName.empty()) {
    // Nothing loaded or named yet: ask for a name rather than writing a file called
    // ".bld" into the current folder.
    const FileDialogAnswer answer = fHost.Dialogs().Save(
        fHost.Window(), {QStringLiteral("Сохранение файла"), fHost.Ini().Read(settings::Path),
                 {SaveAsFilters().first()}, 1});
    if (answer.Cancelled()) return;
    target = WithExtension(answer.File, QStringLiteral(".bld"));
  } else {
    // The target is derived from the loaded file's name. If deriving it throws, the error is shown
    // and nothing is written.
    try {
      target = QString::fromStdString(recording::PlainSaveTarget(rec.FileName));
    } catch (const std::exception& e) {
      fHost.ShowError(QString::fromUtf8(e.what()));
      return;
    }
  }
  const std::string name = Local(target);
  // The beep is the only sign of success. Save leaves FileName and the file label as they are.
  if (fHost.RunLong([&](recording::ProgressSink&) { recording::SavePlainRecording(rec, name); }))
    QApplication::beep();
}

void TFileCommands::_SaveAsMIExecute() {
  const FileDialogAnswer answer = fHost.Dialogs().Save(
      fHost.Window(), {QStringLiteral("Сохранение файла"), fHost.Ini().Read(settings::Path), SaveAsFilters(), 1});
  if (answer.Cancelled()) return;
  const bool compressed = answer.FilterIndex == kCompressedFilter;
  // The chosen filter decides the extension whatever was typed: "data.txt" with the compressed
  // filter becomes "data.bldx".
  const QString target = WithExtension(answer.File, compressed ? QStringLiteral(".bldx") : QStringLiteral(".bld"));
  const std::string name = Local(target);
  recording::Recording& rec = fHost.State().Rec();
  const bool written = fHost.RunLong([&](recording::ProgressSink& progress) {
    recording::SaveRecordingFile(rec, name, compressed, progress);
  });
  // The label claims a new file only when it was written.
  if (!written) return;
  // Set only after the write succeeded; later plain saves derive their target from this name.
  rec.FileName = name;
  fHost.SetFileLabel(target + QStringLiteral(" вновь создан"));
}

void TFileCommands::_HeadMIExecute() {
  // Without a parsed header the command does nothing.
  if (!fHost.State().HeaderParsed()) return;
  fHost.ShowHeader();
}

void TFileCommands::_ExitMIExecute() {
  QApplication::beep();
  fHost.CloseProgram();
}

}  // namespace tiprex::ui
