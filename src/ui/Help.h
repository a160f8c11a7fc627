#pragma once
// Context help. The help pages are HTML files in <program folder>/help (index.html, the
// stand-in for TiprexHelp.chm; contact.html for Contact.chm), shown in the program's own
// help window (a QTextBrowser, one instance, works on any platform plugin).
//
// Help contexts are numbers attached to widgets and actions (SetHelpContext). F1 finds
// the context of the focused control (walking up through its parents to the first
// non-zero one) or of the highlighted menu item; with no context nothing opens. A context
// selects the page of its subject; when the help file is missing, "Помощь не найдена!".
//
// Thread-safety: user-interface thread only.

#include <QObject>
#include <QString>

class QAction;
class QWidget;

namespace tiprex::ui {

namespace help {
inline constexpr int MainWindow = 1001;
inline constexpr int File = 5001;        // "Файл"
inline constexpr int Inversion = 5002;   // "Инверсия даты"
inline constexpr int Tacho = 5003;       // "Правка тахо"
inline constexpr int Analog = 5004;      // "Аналоговый канал"
inline constexpr int Statistics = 5005;  // "Статист.каналов"
inline constexpr int Gates = 5006;       // "Угловые ворота"
inline constexpr int Parameters = 5007;  // "Настройки" and the parameters dialog
inline constexpr int Vibration = 5008;   // "Колебания" and the blade vibration window
}  // namespace help

inline constexpr const char* kHelpNotFound = "Помощь не найдена!";

// Stored as the dynamic property "helpContext" of a widget or an action.
void SetHelpContext(QObject* object, int context);
int HelpContext(const QObject* object);

// The first non-zero context from `widget` up through its parents; 0 if none.
int FindHelpContext(const QWidget* widget);

// <helpDir>/index.html and <helpDir>/contact.html; helpDir is <program folder>/help.
QString HelpDir(const QString& programDir);
QString MainHelpFile(const QString& programDir);
QString ContactFile(const QString& programDir);

// The page (file name with an optional #anchor, relative to the help folder) of a context.
QString HelpPageFor(int context);

// Opens `file` (optionally "#anchor") in the help window. Returns false after showing
// "Помощь не найдена!" when the file does not exist.
bool OpenHelpFile(const QString& file, const QString& anchor = QString(),
                  QWidget* parent = nullptr);

// Opens the page of `context` in the help set of `programDir`; 0 opens nothing and
// returns false.
bool ShowHelp(int context, const QString& programDir, QWidget* parent = nullptr);

// The help window, created on first use; for the tests (null before).
QWidget* HelpWindow();

// Installed on the application by the main window (WMHelp): F1 in any window of the
// program looks up the context (highlighted menu item: its own, else its menu's; a
// control: FindHelpContext) and calls ShowHelp.
class ContextHelp : public QObject {
  Q_OBJECT

 public:
  ContextHelp(QString programDir, QWidget* mainWindow);
  // The context F1 would use now for `receiver` (a QMenu or a widget).
  static int ContextFor(QObject* receiver);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QString fProgramDir;
  QWidget* fMainWindow;
};

}  // namespace tiprex::ui
