#pragma once
// The about box "Программа от <date>": the program's version information, a picture and
// two optional read-only text fields.
//
// The version information comes from the build (generated/tiprex_version.h: version,
// build date, git revision), laid out under the classic version-information keys. The box
// keeps the label texts of its last showing.
//
// Thread-safety: a widget; user-interface thread only.

#include <QDialog>
#include <QMap>
#include <QString>

class QLabel;
class QLineEdit;

namespace tiprex::ui {

// Version-information key → value. Keys used: "CompanyName", "ProductName",
// "PrivateBuild", "ProductVersion", "FileDescription", "FileVersion", "SpecialBuild",
// "Comments". A missing key leaves its label as it is.
struct VersionInfo {
  QMap<QString, QString> Strings;
  QString BuildDate;  // "YYYY-MM-DD"
};

// The running program's version information, from the build.
VersionInfo ProgramVersionInfo();

class TAboutDlg : public QDialog {
  Q_OBJECT

 public:
  explicit TAboutDlg(QWidget* parent = nullptr);
  TAboutDlg(VersionInfo info, QWidget* parent);

  // Fills the box (Prepare) and shows it modally; "OK" closes it.
  void Show(const QString& s1 = QString(), const QString& s2 = QString());

  // Fills the box without showing it: s1/s2 into Edit1/Edit2 (hidden when empty), the
  // caption "Программа от DD.MM.YYYY" (build date), the labels from the version info.
  void Prepare(const QString& s1 = QString(), const QString& s2 = QString());

  // Label1..Label8 (index 1..8) and the two fields, for the tests.
  QLabel* Label(int index) const { return fLabels[index - 1]; }
  QLineEdit* Edit1() const { return fEdit1; }  // Show's first free line (hidden when empty)
  QLineEdit* Edit2() const { return fEdit2; }  // Show's second free line

 private:
  void Build();

  VersionInfo fInfo;
  QLabel* fLabels[8] = {};
  QLineEdit* fEdit1 = nullptr;
  QLineEdit* fEdit2 = nullptr;
};

}  // namespace tiprex::ui
