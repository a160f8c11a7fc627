#include "ui/Settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSaveFile>
#include <QStringList>

#include "recording/Errors.h"
#include "ui/AppPaths.h"

namespace tiprex::ui {
namespace {

QStringList ReadLines(const QString& fileName) {
  QFile file(fileName);
  if (!file.open(QIODevice::ReadOnly)) return {};
  QString text = QString::fromUtf8(file.readAll());
  text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  QStringList lines = text.split(QLatin1Char('\n'));
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  return lines;
}

// "[name]" with blanks allowed around; returns the name or a null string.
QString SectionOf(const QString& line) {
  const QString t = line.trimmed();
  if (t.size() >= 2 && t.front() == QLatin1Char('[') && t.back() == QLatin1Char(']'))
    return t.mid(1, t.size() - 2).trimmed();
  return QString();
}

bool IsComment(const QString& line) {
  const QString t = line.trimmed();
  return t.startsWith(QLatin1Char(';')) || t.startsWith(QLatin1Char('#'));
}

// Whether `line` is "name=..." for `name`, case-insensitive; sets `value`.
bool KeyLine(const QString& line, const QString& name, QString* value) {
  if (IsComment(line)) return false;
  const qsizetype eq = line.indexOf(QLatin1Char('='));
  if (eq < 0) return false;
  if (line.left(eq).trimmed().compare(name, Qt::CaseInsensitive) != 0) return false;
  if (value != nullptr) *value = line.mid(eq + 1).trimmed();
  return true;
}

bool SameName(const QString& a, const char* b) {
  return a.compare(QLatin1String(b), Qt::CaseInsensitive) == 0;
}

}  // namespace

TIniF::TIniF(QString fileName) : fFileName(std::move(fileName)) {}

QString TIniF::ReadRaw(const char* section, const char* name, bool* found) const {
  bool inSection = false;
  for (const QString& line : ReadLines(fFileName)) {
    const QString s = SectionOf(line);
    if (!s.isNull()) {
      inSection = SameName(s, section);
      continue;
    }
    QString value;
    if (inSection && KeyLine(line, QLatin1String(name), &value)) {
      *found = true;
      return value;
    }
  }
  *found = false;
  return QString();
}

void TIniF::WriteRaw(const char* section, const char* name, const QString& value) {
  QStringList lines = ReadLines(fFileName);
  const QString entry = QLatin1String(name) + QLatin1Char('=') + value;
  qsizetype sectionEnd = -1;  // index after the last key line of the section
  bool inSection = false;
  bool done = false;
  for (qsizetype i = 0; i < lines.size() && !done; ++i) {
    const QString s = SectionOf(lines[i]);
    if (!s.isNull()) {
      if (inSection) break;
      inSection = SameName(s, section);
      if (inSection) sectionEnd = i + 1;
      continue;
    }
    if (!inSection) continue;
    if (KeyLine(lines[i], QLatin1String(name), nullptr)) {
      lines[i] = entry;
      done = true;
    } else if (!lines[i].trimmed().isEmpty()) {
      sectionEnd = i + 1;
    }
  }
  if (!done) {
    if (sectionEnd >= 0) {
      lines.insert(sectionEnd, entry);
    } else {
      if (!lines.isEmpty() && !lines.last().trimmed().isEmpty()) lines.append(QString());
      lines.append(QLatin1Char('[') + QLatin1String(section) + QLatin1Char(']'));
      lines.append(entry);
    }
  }

  QDir().mkpath(QFileInfo(fFileName).absolutePath());
  QSaveFile file(fFileName);
  QByteArray bytes = lines.join(QLatin1Char('\n')).toUtf8();
  bytes.append('\n');
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
    throw recording::FileError("не удалось записать файл настроек " + fFileName.toStdString());
}

QString TIniF::Read(const settings::Key<const char*>& key) const {
  bool found = false;
  const QString value = ReadRaw(key.Section, key.Name, &found);
  if (found) return value;
  if (SameName(QLatin1String(key.Name), settings::Path.Name) &&
      SameName(QLatin1String(key.Section), settings::Path.Section))
    return DefaultRecordingFolder();
  return QString::fromUtf8(key.Default);
}

int TIniF::Read(const settings::Key<int>& key) const {
  bool found = false;
  const QString text = ReadRaw(key.Section, key.Name, &found);
  bool ok = false;
  const int value = text.toInt(&ok, 10);
  return found && ok ? value : key.Default;
}

double TIniF::Read(const settings::Key<double>& key) const {
  bool found = false;
  QString text = ReadRaw(key.Section, key.Name, &found);
  if (!found) return key.Default;
  QLocale locale;
  locale.setNumberOptions(QLocale::RejectGroupSeparator);
  bool ok = false;
  double value = locale.toDouble(text, &ok);
  if (!ok) {
    // Written under another locale: accept either separator.
    text.replace(QLatin1Char(','), QLatin1Char('.'));
    value = QLocale::c().toDouble(text, &ok);
  }
  return ok ? value : key.Default;
}

bool TIniF::Read(const settings::Key<bool>& key) const {
  bool found = false;
  const QString text = ReadRaw(key.Section, key.Name, &found);
  bool ok = false;
  const int value = text.toInt(&ok, 10);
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
  WriteRaw(key.Section, key.Name, locale.toString(value, 'g', 15));
}

void TIniF::Write(const settings::Key<bool>& key, bool value) {
  WriteRaw(key.Section, key.Name, value ? QStringLiteral("1") : QStringLiteral("0"));
}

}  // namespace tiprex::ui
