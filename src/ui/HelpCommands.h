#pragma once
// "Настройки" and the menu "Помощь" ("Содержание", "Контакты", "О программе"), and the
// F1 context help of the whole program.
//
// Thread-safety: UI thread only.

#include <QObject>

namespace tiprex::ui {

class ContextHelp;
class TMain;

class THelpCommands : public QObject {
  Q_OBJECT
 public:
  explicit THelpCommands(TMain& main);
  ~THelpCommands() override;

  void _ParamMIExecute();
  void InternetBrowseURL1Execute();
  void InternetBrowseURL2Execute();
  void _AboutMIExecute();

 private:
  TMain& fMain;
  ContextHelp* fContextHelp;
};

}  // namespace tiprex::ui
