#pragma once
// The program's settings: a small ini file (Tiprex.ini) read and written key by key.
//
// Every write reaches the disk at once (the whole file is rewritten through
// recording::WriteFileAtomically, under a lock on the file for the read and the write),
// so there is never unsaved state, a crash cannot leave half a file and two programs
// writing at once lose no key. Every read parses the file afresh: it is a few hundred
// bytes, and two objects over the same file (the program and a test) then always agree.
// The file is read and written by the core's ini document (export/IniDocument.h).
//
// The file stays a plain ini file a user can edit: "[section]" lines, "key=value" lines,
// no quoting or escaping, the order of sections and keys kept as found, lines the program
// does not know (comments, foreign keys) left untouched. Section and key names match
// without regard to case, as the classic ini-file access does. Text is UTF-8.
//
// Only the keys declared below exist: a key is addressed by one of the descriptors in
// namespace `settings`, so the program cannot write a key that is not in the table.
//
// Thread-safety: none; use from the user-interface thread.

#include <QString>

namespace tiprex::ui {

namespace settings {

// A key of the settings file together with its type and default value.
template <typename T>
struct Key {
  const char* Section;
  const char* Name;
  T Default;
};

// The default of "Path" is the user's home folder, which is only known at run time;
// `TIniF::Read(Path)` substitutes it (see AppPaths.h, DefaultRecordingFolder).
inline constexpr Key<const char*> Path{"common", "Path", ""};
inline constexpr Key<double> Diametr{"Parameters", "Diametr", 2111.0};    // stage diameter, mm
inline constexpr Key<int> Decimator{"Parameters", "Decimator", 11113};    // thinning factor
inline constexpr Key<bool> TachoinTime{"Parameters", "TachoinTime", false};  // tacho against time
inline constexpr Key<bool> AutoTacho{"Parameters", "AutoTacho", false};  // automatic tacho channel
inline constexpr Key<bool> XScale{"Parameters", "XScale", false};        // X scale in degrees
inline constexpr Key<bool> PLDtakt{"Parameters", "PLDtakt", false};      // 80 MHz recorder clock
inline constexpr Key<int> Deep{"Parameters", "deep", 2};  // smoothing depth of tacho algorithm 4
inline constexpr Key<const char*> Style{"styles", "style", "windows"};  // user-interface theme

}  // namespace settings

class TIniF {
 public:
  // `fileName` need not exist: missing keys read as their defaults and the first write
  // creates the file (and its folder).
  explicit TIniF(QString fileName);

  const QString& FileName() const { return fFileName; }

  // Strings are returned trimmed of surrounding blanks, as written.
  QString Read(const settings::Key<const char*>& key) const;
  // Integers in decimal; a value that does not convert reads as the default.
  int Read(const settings::Key<int>& key) const;
  // Floats are written in the user's locale (QLocale()); reading accepts that form and
  // also a point or a comma as the separator, so a file survives a change of locale.
  // A value that does not convert reads as the default.
  double Read(const settings::Key<double>& key) const;
  // Booleans are written as 1 and 0; any integer other than 0 reads as true.
  bool Read(const settings::Key<bool>& key) const;

  // Each Write rewrites the file at once. A file that cannot be written raises
  // recording::FileError naming it.
  void Write(const settings::Key<const char*>& key, const QString& value);
  void Write(const settings::Key<int>& key, int value);
  void Write(const settings::Key<double>& key, double value);
  void Write(const settings::Key<bool>& key, bool value);

 private:
  QString ReadRaw(const char* section, const char* name, bool* found) const;
  void WriteRaw(const char* section, const char* name, const QString& value);

  QString fFileName;
};

}  // namespace tiprex::ui
