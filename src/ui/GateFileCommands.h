#pragma once
// "Сохр.угл.ворот" and "Загр.угл.ворот" of the menu "Угловые ворота": the one gate list
// of the run written to a gate file (.gts) with the recording's name and the comment of
// the gate-list window, or a gate file's gates added to it.
//
// A load shows, in the gate-list window, the recording name the file was made for and
// appends the file's comment to the window's memo. A load that fails part way (a damaged
// record after good ones) keeps the gates added before the failure, as the list says,
// and the window's gate list shows them; its file label and memo stay as they were.
//
// The file holds its texts in code page 1251: a recording name or comment with characters
// outside it is written with each such character as "?", and a message says how many.
//
// Thread-safety: UI thread only; gate files are small and written at once.

#include <QObject>
#include <QString>
#include <cstddef>

namespace tiprex::ui {

class CommandHost;
class TCorrForm;

class TGateFileCommands : public QObject {
  Q_OBJECT
 public:
  TGateFileCommands(CommandHost& host, TCorrForm& corr);

  void _SaveGateMIExecute();
  void _LoadGateMIExecute();

  // The load without the dialog: `file`'s gates added to the list (its comdemon and text
  // block replace the list's). Throws what the gate file reader throws, after the
  // gate-list window has been brought up to date.
  void LoadGateFile(const QString& file);

  static constexpr const char* kFilter = "Gate files (*.gts)";
  // The message after a save that replaced characters by "?".
  static QString ReplacedCharactersMessage(std::size_t inName, std::size_t inComment);

 private:
  CommandHost& fMain;
  TCorrForm& fCorr;
};

}  // namespace tiprex::ui
