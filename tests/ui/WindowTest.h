#pragma once
// The base fixture of the tests that drive the main window: a program folder of the
// test function's own (a fresh temporary folder, so the settings and the recent list of
// one test never reach another), the messages the window would show (with their
// captions) and the questions it would ask, answered from a queue (fAnswer when the queue
// is empty), and the window made over that folder, loaded through "Открыть" with the file
// dialog and "Выбор тахоканала" answered.
//
// A test class derives from WindowTest and calls Begin() from its init() and End() from
// its cleanup() (QtTest would take slots of the base class for test functions).

#include <QAction>
#include <QLocale>
#include <QTemporaryDir>
#include <functional>
#include <memory>

#include "UiFixtures.h"
#include "ui/AppPaths.h"
#include "ui/MainWindow.h"
#include "ui/Messages.h"
#include "ui/Settings.h"

namespace tiprex::uitest {

class WindowTest : public QObject {
 protected:
  std::unique_ptr<QTemporaryDir> fDir;
  QStringList fMessages;
  QStringList fCaptions;
  QStringList fQuestions;
  QList<bool> fAnswers;  // answers in order
  bool fAnswer = true;   // the answer once the queue is empty

  void Begin() {
    fDir = std::make_unique<QTemporaryDir>();
    QVERIFY(fDir->isValid());
    fMessages.clear();
    fCaptions.clear();
    fQuestions.clear();
    fAnswers.clear();
    fAnswer = true;
    ui::SetCaptionedMessageHook([this](const QString& text, const QString& caption) {
      fMessages << text;
      fCaptions << caption;
    });
    ui::SetQuestionHook([this](const QString& text) {
      fQuestions << text;
      return fAnswers.isEmpty() ? fAnswer : fAnswers.takeFirst();
    });
    QLocale::setDefault(QLocale::c());
  }
  void End() {
    ui::SetMessageHook({});
    ui::SetQuestionHook({});
  }

  QString Path(const QString& name) const { return fDir->filePath(name); }

  // A window over the test's own program folder; `autoTacho` goes into the settings first.
  std::unique_ptr<ui::TMain> MakeWindow(const QStringList& args = {}, bool autoTacho = true) {
    ui::TIniF(Path("Tiprex.ini")).Write(ui::settings::AutoTacho, autoTacho);
    return std::make_unique<ui::TMain>(ui::ResolveAppPaths(args, fDir->path()));
  }
  // Scripted file dialogs put into `w`.
  static ScriptedDialogs& Script(ui::TMain& w) {
    auto d = std::make_unique<ScriptedDialogs>();
    ScriptedDialogs& ref = *d;
    w.SetDialogs(std::move(d));
    return ref;
  }
  // "Открыть" of `file` in `w`; a tacho question, if one comes, is answered with
  // `tachoRow`, and the rows it offered are returned.
  static QStringList Open(ui::TMain& w, const QString& file, int filter = 1, int tachoRow = 0) {
    Script(w).answers.push_back({file, filter});
    TachoAnswer answer(w.TachoDlg(), tachoRow);
    w.Action("_OpenBldMI")->trigger();
    return answer.rows;
  }
  // A new window with `file` opened.
  std::unique_ptr<ui::TMain> LoadedFile(const QString& file) {
    auto w = MakeWindow();
    Open(*w, file);
    if (w->Rec().MarkCount == 0) qWarning("nothing loaded from %s", qPrintable(file));
    return w;
  }
  // The parameters of "Настройки" changed as the dialog changes them: through the session.
  static void ChangeParams(ui::TMain& w, const std::function<void(ui::Parameters&)>& change) {
    ui::Parameters p = w.Params();
    change(p);
    w.State().SetParams(p);
  }
};

}  // namespace tiprex::uitest
