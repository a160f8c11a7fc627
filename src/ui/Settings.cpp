/*
 * Reads and writes single keys of the settings file. Each read loads and parses the whole file
 * again, and a file that cannot be opened reads as empty, so every key gives its default. The
 * typed Read overloads convert the trimmed text and fall back to key.Default when the key is
 * missing or unparsable. The typed Write overloads format the value into text that their Read
 * counterparts accept, then go through WriteRaw. WriteRaw locks, reloads, changes one key and
 * replaces the file atomically.
 */
#include "ui/Settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QStringList>

#include "export/IniDocument.h"
#include "recording/AtomicFile.h"
#include "recording/Errors.h"
#include "ui/AppPaths.h"

namespace tiprex::ui {
namespace {

// The settings file's layout: line feeds, sections apart by one blank line, none after
// the last, as the file has always been written.
constexpr export_::IniLayout kLayout{"\n", false};

std::string Local(const QString& fileName) { return QFile::encodeName(fileName).toStdString(); }

export_::IniDocument Load(const QString& fileName) {
  QFile file(fileName);
  if (!file.open(QIODevice::ReadOnly)) return {};
  const QByteArray bytes = file.readAll();
  return export_::IniDocument::Parse(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

// Names compare without regard to case, in the manner of INI keys.
bool SameName(const QString& a, const char* b) {
  return a.compare(QLatin1String(b), Qt::CaseInsensitive) == 0;
}

}  // namespace

TIniF::TIniF(QString fileName) : fFileName(std::move(fileName)) {}

// `found` tells an absent key from one that is present but empty.
QString TIniF::ReadRaw(const char* section, const char* name, bool* found) const {
  const auto value = Load(fFileName).Read(section, name);
  *found = value.has_value();
  return value ? QString::fromStdString(*value).trimmed() : QString();
}

void TIniF::WriteRaw(const char* section, const char* name, const QString& value) {
  const std::string local = Local(fFileName);
  try {
    // The folder is made first, so that a first start can create the file.
    QDir().mkpath(QFileInfo(fFileName).absolutePath());
    // Read, change, write back: another program writing the file meanwhile waits, so
    // neither loses the other's key.
    const recording::FileLock lock(local);
    export_::IniDocument doc = Load(fFileName);
    doc.Write(section, name, value.toStdString());
    const std::string text = doc.Text(kLayout);
    recording::WriteFileAtomically(local, [&](const recording::ChunkSink& sink) { sink(text.data(), text.size()); });
  } catch (const recording::FileError& e) {
    // Only FileError is rewrapped, with the file's name added. Other exceptions pass on unchanged.
    throw recording::FileError("не удалось записать файл настроек " + local + ": " + e.what());
  }
}

QString TIniF::Read(const settings::Key<const char*>& key) const {
  bool found = false;
  const QString value = ReadRaw(key.Section, key.Name, &found);
  if (found) return value;
  // A missing Path key falls back to the computed recording folder rather than to a fixed default.
  if (SameName(QLatin1String(key.Name), settings::Path.Name) &&
      SameName(QLatin1String(key.Section), settings::Path.Section))
    return DefaultRecordingFolder();
  return QString::fromUtf8(key.Default);
}

int TIniF::Read(const settings::Key<int>& key) const {
  bool found = false;
  const QString text = ReadRaw(key.Section, key.Name, &found);
  bool ok = false;
  // Base 10 only: text such as "12abc", or empty text from a missing key, fails and yields the
  // default.
  const int value = text.toInt(&ok, 10);
  return found && ok ? value : key.Default;
}

double TIniF::Read(const settings::Key<double>& key) const {
  bool found = false;
  QString text = ReadRaw(key.Section, key.Name, &found);
  if (!found) return key.Default;
  QLocale locale;
  // Rejecting group separators keeps "1,234" from being read as 1234 under a dot-decimal locale.
  // The text then fails here and is retried below as 1.234.
  locale.setNumberOptions(QLocale::RejectGroupSeparator);
  bool ok = false;
  double value = locale.toDouble(text, &ok);
  if (!ok) {
    // Written under another locale: accept either separator.
    text.replace(QLatin1Char(','), QLatin1Char('.'));
    // For example, "3,5" written under a comma locale and read under a dot locale fails the first
    // parse, becomes "3.5", and reads as 3.5.
    value = QLocale::c().toDouble(text, &ok);
  }
  return ok ? value : key.Default;
}

bool TIniF::Read(const settings::Key<bool>& key) const {
  bool found = false;
  const QString text = ReadRaw(key.Section, key.Name, &found);
  bool ok = false;
  const int value = text.toInt(&ok, 10);
  // Any nonzero integer reads as true. Words such as "true" do not parse and give the default.
  return found && ok ? value != 0 : key.Default;
}

void TIniF::Write(const settings::Key<const char*>& key, const QString& value) {
  WriteRaw(key.Section, key.Name, value);
}

void TIniF::Write(const settings::Key<int>& key, int value) {
  WriteRaw(key.Section, key.Name, QString::number(value));
}

void TIniF::Write(const settings::Key<double>& key, double value) {
  QLocale locale;
  locale.setNumberOptions(QLocale::OmitGroupSeparator);
  // Fifteen significant digits in the current locale, without group separators, so the double
  // reader can parse the text back.
  WriteRaw(key.Section, key.Name, locale.toString(value, 'g', 15));
}

void TIniF::Write(const settings::Key<bool>& key, bool value) {
  WriteRaw(key.Section, key.Name, value ? QStringLiteral("1") : QStringLiteral("0"));
}

}  // namespace tiprex::ui
