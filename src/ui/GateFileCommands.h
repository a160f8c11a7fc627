#pragma once
// "Сохр.угл.ворот" and "Загр.угл.ворот" of the menu "Угловые ворота": the one gate list
// of the run written to a gate file (.gts) with the recording's name and the gate
// comment, or a gate file's gates added to it.
//
// The gate comment and the caption of the gate-list window's file label ("файла нет"
// until a file is loaded) are kept here, where the gate-list window reads and edits
// them: a load appends the file's comment as new lines and shows the recording name the
// file was made for.
//
// Thread-safety: UI thread only; gate files are small and written at once.

#include <QObject>
#include <QString>

namespace tiprex::analysis {
class TAngleGates;
}

namespace tiprex::ui {

class TMain;

class TGateFileCommands : public QObject {
  Q_OBJECT
 public:
  explicit TGateFileCommands(TMain& main);

  void _SaveGateMIExecute();
  void _LoadGateMIExecute();

  // The memo "Комментарий к воротам" and the file label of the gate-list window.
  const QString& GateComment() const { return fComment; }
  void SetGateComment(const QString& text) { fComment = text; }
  const QString& GateFileLabel() const { return fFileLabel; }

  static constexpr const char* kFilter = "Gate files (*.gts)";
  static constexpr const char* kNoFileLabel = "файла нет";

 private:
  analysis::TAngleGates& Gates();
  QString PathFolder() const;

  TMain& fMain;
  QString fComment;
  QString fFileLabel = QString::fromUtf8(kNoFileLabel);
};

}  // namespace tiprex::ui
