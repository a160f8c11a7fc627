/*
 * Connects the "Настройки" action and the "Помощь" menu to their handlers through the command
 * host, and installs one ContextHelp filter on the whole application so F1 works in every window.
 * The handlers show the parameter dialog with the host's settings, open the main or contact help
 * page in the help window, or show the about box.
 */
#include "ui/HelpCommands.h"

#include <QApplication>

#include "ui/AboutBox.h"
#include "ui/CommandHost.h"
#include "ui/Help.h"
#include "ui/ParamDlg.h"

namespace tiprex::ui {

// fContextHelp is built from the member fProgramDir, not the moved-from parameter; this is safe
// because fProgramDir is declared, and so initialised, before it.
THelpCommands::THelpCommands(CommandHost& host, TParamForm& params, TAboutDlg& about, QString programDir)
    : QObject(host.Window()),
      fHost(host),
      fParams(params),
      fAbout(about),
      fProgramDir(std::move(programDir)),
      fContextHelp(new ContextHelp(fProgramDir, host.Window())) {
  host.Handle("_ParamMI", [this] { _ParamMIExecute(); });
  host.Handle("InternetBrowseURL1", [this] { InternetBrowseURL1Execute(); });
  host.Handle("InternetBrowseURL2", [this] { InternetBrowseURL2Execute(); });
  host.Handle("_AboutMI", [this] { _AboutMIExecute(); });
  // F1 anywhere in the program (WMHelp).
  qApp->installEventFilter(fContextHelp);
}

// Removing the filter stops F1 from being routed through ContextHelp once these commands are
// destroyed.
THelpCommands::~THelpCommands() { qApp->removeEventFilter(fContextHelp); }

void THelpCommands::_ParamMIExecute() { RunParamDialog(fParams, fHost.Ini()); }

void THelpCommands::InternetBrowseURL1Execute() { OpenHelpFile(MainHelpFile(fProgramDir), QString(), fHost.Window()); }

void THelpCommands::InternetBrowseURL2Execute() { OpenHelpFile(ContactFile(fProgramDir), QString(), fHost.Window()); }

void THelpCommands::_AboutMIExecute() { fAbout.Show(); }

}  // namespace tiprex::ui
