#pragma once
// "Настройки" and the menu "Помощь" ("Содержание", "Контакты", "О программе"), and the
// F1 context help of the whole program.
//
// Made with the CommandHost, the two dialogs it shows (the window makes them at start-up
// and keeps them) and the program folder, where the help files lie.
// Thread-safety: UI thread only.

#include <QObject>
#include <QString>

namespace tiprex::ui {

class CommandHost;
class ContextHelp;
class TAboutDlg;
class TParamForm;

class THelpCommands : public QObject {
  Q_OBJECT
 public:
  THelpCommands(CommandHost& host, TParamForm& params, TAboutDlg& about, QString programDir);
  ~THelpCommands() override;

  void _ParamMIExecute();
  void InternetBrowseURL1Execute();
  void InternetBrowseURL2Execute();
  void _AboutMIExecute();

 private:
  CommandHost& fHost;
  TParamForm& fParams;
  TAboutDlg& fAbout;
  QString fProgramDir;
  ContextHelp* fContextHelp;
};

}  // namespace tiprex::ui
