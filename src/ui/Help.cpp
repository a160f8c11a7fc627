/*
 * Keeps the program's single help browser window and maps help context numbers to HTML pages in
 * the help folder under the program directory. A context number is stored as a dynamic property on
 * widgets, menus and actions. FindHelpContext and ContextFor look it up from the object that
 * received F1 outward to its parents. ContextHelp filters key presses for the whole application
 * and turns an unmodified F1 into ShowHelp. ShowHelp falls back to index.html when a subject's
 * page is missing, and a missing file is reported through ShowMessage.
 */
#include "ui/Help.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

#include "ui/Messages.h"

namespace tiprex::ui {
namespace {

constexpr const char* kProperty = "helpContext";

// One help window for the whole program, created on first use and kept (hidden when
// closed) so that it remembers its place in the pages.
class THelpWindow : public QWidget {
 public:
  THelpWindow() {
    setWindowTitle(QStringLiteral("Справка Tiprex"));
    resize(760, 600);
    fBrowser = new QTextBrowser(this);
    fBrowser->setOpenExternalLinks(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(fBrowser);
  }
  QTextBrowser* Browser() const { return fBrowser; }

 private:
  QTextBrowser* fBrowser;
};

QPointer<THelpWindow>& Instance() {
  // The QPointer becomes null once the window is deleted, so OpenHelpFile creates a new window
  // instead of using a dangling one.
  static QPointer<THelpWindow> window;
  return window;
}

}  // namespace

void SetHelpContext(QObject* object, int context) { object->setProperty(kProperty, context); }

int HelpContext(const QObject* object) {
  // A missing property converts to 0, which every caller reads as no context; a null object also
  // gives 0.
  return object != nullptr ? object->property(kProperty).toInt() : 0;
}

int FindHelpContext(const QWidget* widget) {
  // The nearest widget with a nonzero context wins: a button without one, inside a dialog set to
  // Gates, gets Gates.
  for (; widget != nullptr; widget = widget->parentWidget()) {
    if (const int context = HelpContext(widget); context != 0) return context;
  }
  return 0;
}

QString HelpDir(const QString& programDir) { return QDir(programDir).filePath(QStringLiteral("help")); }

QString MainHelpFile(const QString& programDir) {
  return QDir(HelpDir(programDir)).filePath(QStringLiteral("index.html"));
}

QString ContactFile(const QString& programDir) {
  return QDir(HelpDir(programDir)).filePath(QStringLiteral("contact.html"));
}

QString HelpPageFor(int context) {
  switch (context) {
    case help::File: return QStringLiteral("file.html");
    case help::Inversion: return QStringLiteral("inversion.html");
    case help::Tacho: return QStringLiteral("tacho.html");
    case help::Analog: return QStringLiteral("analog.html");
    case help::Statistics: return QStringLiteral("statistics.html");
    case help::Gates: return QStringLiteral("gates.html");
    case help::Parameters: return QStringLiteral("settings.html");
    case help::Vibration: return QStringLiteral("vibration.html");
    default: return QStringLiteral("index.html");
  }
}

bool OpenHelpFile(const QString& file, const QString& anchor, QWidget* parent) {
  if (!QFileInfo(file).isFile()) {
    ShowMessage(parent, QString::fromUtf8(kHelpNotFound));
    return false;
  }
  // The window is created without a parent, so it is a top-level window of its own.
  if (Instance().isNull()) Instance() = new THelpWindow;
  THelpWindow* window = Instance().data();
  QUrl url = QUrl::fromLocalFile(QFileInfo(file).absoluteFilePath());
  // The anchor becomes the URL fragment, so the browser scrolls to that place in the page.
  if (!anchor.isEmpty()) url.setFragment(anchor);
  window->Browser()->setSource(url);
  window->show();
  window->raise();
  window->activateWindow();
  return true;
}

bool ShowHelp(int context, const QString& programDir, QWidget* parent) {
  // Context 0 means nothing was found: no window opens, yet the filter still consumes the F1
  // press.
  if (context == 0) return false;
  QString page = QDir(HelpDir(programDir)).filePath(HelpPageFor(context));
  // A help set without the subject's page still has its contents.
  if (!QFileInfo(page).isFile()) page = MainHelpFile(programDir);
  return OpenHelpFile(page, QString(), parent);
}

QWidget* HelpWindow() { return Instance().data(); }

ContextHelp::ContextHelp(QString programDir, QWidget* mainWindow)
    : QObject(mainWindow), fProgramDir(std::move(programDir)), fMainWindow(mainWindow) {
  qApp->installEventFilter(this);
}

int ContextHelp::ContextFor(QObject* receiver) {
  if (auto* menu = qobject_cast<QMenu*>(receiver)) {
    // An open menu answers for its highlighted item first, then for the menu as a whole.
    if (const int context = HelpContext(menu->activeAction()); context != 0) return context;
    return HelpContext(menu->menuAction());
  }
  if (auto* bar = qobject_cast<QMenuBar*>(receiver)) {
    if (QAction* active = bar->activeAction()) {
      if (const int context = HelpContext(active); context != 0) return context;
      // A highlighted bar entry without its own context takes the context of its drop-down menu's
      // action.
      if (active->menu() != nullptr) return HelpContext(active->menu()->menuAction());
    }
    return 0;
  }
  if (auto* widget = qobject_cast<QWidget*>(receiver)) return FindHelpContext(widget);
  return 0;
}

bool ContextHelp::eventFilter(QObject* watched, QEvent* event) {
  // Only key presses delivered to widgets are considered; every other event passes through
  // unchanged.
  if (event->type() != QEvent::KeyPress || !watched->isWidgetType()) return false;
  const auto* key = static_cast<QKeyEvent*>(event);
  // Shift+F1, Ctrl+F1 and other modified presses are not taken as help and reach the widget as
  // usual.
  if (key->key() != Qt::Key_F1 || key->modifiers() != Qt::NoModifier) return false;
  // The same press is offered again to each parent; answer it once, at its receiver.
  ShowHelp(ContextFor(watched), fProgramDir, fMainWindow);
  return true;
}

}  // namespace tiprex::ui
