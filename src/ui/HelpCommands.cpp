#include "ui/HelpCommands.h"

#include <QAction>
#include <QApplication>

#include "ui/AboutBox.h"
#include "ui/Help.h"
#include "ui/MainWindow.h"
#include "ui/ParamDlg.h"

namespace tiprex::ui {

THelpCommands::THelpCommands(TMain& main)
    : QObject(&main), fMain(main), fContextHelp(new ContextHelp(main.Paths().ProgramDir, &main)) {
  main.Handle("_ParamMI", [this] { _ParamMIExecute(); });
  main.Handle("InternetBrowseURL1", [this] { InternetBrowseURL1Execute(); });
  main.Handle("InternetBrowseURL2", [this] { InternetBrowseURL2Execute(); });
  main.Handle("_AboutMI", [this] { _AboutMIExecute(); });
  // F1 anywhere in the program (WMHelp).
  qApp->installEventFilter(fContextHelp);
}

THelpCommands::~THelpCommands() { qApp->removeEventFilter(fContextHelp); }

void THelpCommands::_ParamMIExecute() { RunParamDialog(fMain.ParamForm(), fMain.Ini()); }

void THelpCommands::InternetBrowseURL1Execute() { OpenHelpFile(MainHelpFile(fMain.Paths().ProgramDir), QString(), &fMain); }

void THelpCommands::InternetBrowseURL2Execute() { OpenHelpFile(ContactFile(fMain.Paths().ProgramDir), QString(), &fMain); }

void THelpCommands::_AboutMIExecute() {
  fMain.Action(QStringLiteral("_AboutMI"))->setChecked(false);
  fMain.AboutBox().Show();
}

}  // namespace tiprex::ui
