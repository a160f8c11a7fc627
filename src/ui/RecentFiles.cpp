#include "ui/RecentFiles.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QWidget>

#include "recording/AtomicFile.h"
#include "recording/Errors.h"
#include "ui/AppPaths.h"
#include "ui/Messages.h"

namespace tiprex::ui {
namespace {

QStringList LoadNames(const QString& fileName) {
  QFile file(fileName);
  if (!file.open(QIODevice::ReadOnly)) return {};
  QStringList names;
  for (const QByteArray& line : file.readAll().split('\n')) {
    const QString name = QString::fromUtf8(line).trimmed();
    if (!name.isEmpty()) names.append(name);
  }
  // The program writes at most four; of a longer, hand-made file keep the newest.
  while (names.size() > kMaxRecentFiles) names.removeFirst();
  return names;
}

QAction* FindExit(QMenu& menu) {
  for (QAction* action : menu.actions()) {
    if (QString(action->text()).remove(QLatin1Char('&')) == QStringLiteral("Выход"))
      return action;
  }
  return nullptr;
}

// A menu caption shows "&&" as "&".
QString Caption(const QString& fileName) {
  return QString(fileName).replace(QLatin1Char('&'), QLatin1String("&&"));
}

// A name without extension names a folder holding a same-named Orvo file.
QString Normalised(const QString& name) {
  const QFileInfo info(name);
  if (!info.suffix().isEmpty()) return name;
  return name + QLatin1Char('/') + info.fileName() + QStringLiteral(".orvo");
}

}  // namespace

TRecentList::TRecentList(const QString& ApplDir, QMenu* fileMenu, TOpenAction OpenAction,
                         QObject* parent)
    : QObject(parent),
      fRFName(QDir(ApplDir).filePath(QLatin1String(kRecentFileName))),
      fOpenFileAction(std::move(OpenAction)),
      fNames(LoadNames(fRFName)) {
  if (fileMenu == nullptr) return;
  // Each command goes directly after "Выход", so the newest (last line) ends up first.
  QAction* exit = FindExit(*fileMenu);
  const qsizetype anchor =
      exit != nullptr ? fileMenu->actions().indexOf(exit) + 1 : fileMenu->actions().size();
  auto insertAfterExit = [&](QAction* action) {
    const QList<QAction*> actions = fileMenu->actions();
    fileMenu->insertAction(anchor < actions.size() ? actions[anchor] : nullptr, action);
  };
  for (const QString& name : fNames) {
    auto* action = new QAction(Caption(name), fileMenu);
    action->setData(name);
    connect(action, &QAction::triggered, this, [this, action] {
      // A menu command is where errors end: a list that cannot be written is reported
      // and the program goes on.
      try {
        ExecFileProc(action);
      } catch (const std::exception& e) {
        ShowMessage(qobject_cast<QWidget*>(this->parent()), QString::fromUtf8(e.what()));
      }
    });
    insertAfterExit(action);
    fRecentActions.append(action);
  }
  if (!fNames.isEmpty()) {
    auto* separator = new QAction(fileMenu);
    separator->setSeparator(true);
    insertAfterExit(separator);
  }
}

void TRecentList::UpdateProc(const QStringList& FNme) {
  for (const QString& given : FNme) {
    const QString name = Normalised(given);
    if (!fNames.contains(name, Qt::CaseSensitive)) fNames.append(name);
    if (fNames.size() > kMaxRecentFiles) fNames.removeFirst();
  }
  Save();
}

void TRecentList::ExecFileProc(QAction* itm) {
  const QString name = itm->data().isValid()
                           ? itm->data().toString()
                           : QString(itm->text()).remove(QLatin1Char('&'));
  if (!QFileInfo::exists(name)) return;
  // A list that cannot be rewritten does not keep the file from opening; the failure is
  // passed on once the open is done.
  std::exception_ptr listError;
  try {
    UpdateProc({name});
  } catch (const recording::FileError&) {
    listError = std::current_exception();
  }
  if (fOpenFileAction) fOpenFileAction({name});
  if (listError) std::rethrow_exception(listError);
}

void TRecentList::Save() const {
  QByteArray bytes;
  for (const QString& name : fNames) bytes += name.toUtf8() + '\n';
  QDir().mkpath(QFileInfo(fRFName).absolutePath());
  const std::string local = QFile::encodeName(fRFName).toStdString();
  try {
    recording::WriteFileAtomically(local, [&](const recording::ChunkSink& sink) {
      sink(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    });
  } catch (const recording::FileError& e) {
    throw recording::FileError("не удалось записать список файлов " + local + ": " + e.what());
  }
}

}  // namespace tiprex::ui
