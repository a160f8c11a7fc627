#pragma once
// The commands of the menu "Файл" that move recordings between files and the window:
// "Открыть", "Присоединить", "Присоединить с корр...", "Сохранить несжатый",
// "Сохранить как...", "Заголовок", "Выход", the start-up load and the recent-file opener.
//
// Made with the CommandHost (and through it the session); the header window, the recent
// list and the end of the program are the host's operations.
// Thread-safety: UI thread only; the file work runs through CommandHost::RunLong.

#include <QObject>
#include <QString>
#include <QStringList>

namespace tiprex::ui {

class CommandHost;

class TFileCommands : public QObject {
  Q_OBJECT
 public:
  explicit TFileCommands(CommandHost& host);

  void _OpenBldMIExecute();
  void _ConcatBldMIExecute();
  void _ConcwcorrMIExecute();
  void _SaveMIExecute();
  void _SaveAsMIExecute();
  void _HeadMIExecute();
  void _ExitMIExecute();

  // The start-up load and the recent-file opener: the reader follows the name (".bldx"
  // exactly: compressed). The recent list is not updated here.
  bool OpenNamed(const QString& name);
  // The recent list's callback: opens the first name.
  void OpenRecent(const QStringList& names);

  // The filter the "Присоединить" dialog offers first (1: conjugate, 2: plain); it
  // alternates at every use of the command.
  int JoinFilterIndex() const { return fJoinFilterIndex; }
  // The filter index the shared open dialog was last left at.
  int OpenFilterIndex() const { return fOpenFilterIndex; }

  static const QStringList& OpenFilters();
  static const QStringList& JoinFilters();
  static const QStringList& JoinWithCorrectionFilters();
  static const QStringList& SaveAsFilters();

 private:
  QString OpenDialogFolder() const;
  void AddToRecent(const QString& name);

  CommandHost& fHost;
  int fJoinFilterIndex = 1;
  int fOpenFilterIndex = 1;
};

}  // namespace tiprex::ui
