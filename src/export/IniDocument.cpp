#include "export/IniDocument.h"

#include <cstdint>

namespace tiprex::export_ {

namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Next code point of UTF-8 text folded to lower case (ASCII and basic Cyrillic, the
// letters section and key names of these files use); malformed bytes pass as they are.
char32_t NextFolded(std::string_view s, std::size_t& i) {
  const auto b = static_cast<unsigned char>(s[i]);
  char32_t c = b;
  std::size_t len = 1;
  if (b >= 0xC0 && b < 0xE0 && i + 1 < s.size()) {
    c = ((b & 0x1Fu) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3Fu);
    len = 2;
  }
  i += len;
  if (c >= U'A' && c <= U'Z') return c + 32;
  if (c >= U'А' && c <= U'Я') return c + 32;
  if (c >= U'Ѐ' && c <= U'Џ') return c + 80;
  return c;
}

}  // namespace

bool SameName(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size())
    if (NextFolded(a, i) != NextFolded(b, j)) return false;
  return i == a.size() && j == b.size();
}

IniDocument IniDocument::Parse(std::string_view text) {
  IniDocument doc;
  Section* current = nullptr;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view raw = text.substr(pos, end - pos);
    pos = end + 1;
    if (end < text.size() && text[end] == '\r' && pos < text.size() && text[pos] == '\n') ++pos;

    const std::string_view line = Trim(raw);
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      const std::string name(Trim(line.substr(1, line.size() - 2)));
      current = doc.Find(name);
      if (!current) {
        doc.sections_.push_back({name, {}});
        current = &doc.sections_.back();
      }
      continue;
    }
    if (line.empty()) continue;  // blank lines are rewritten as the section separator
    Line l;
    const std::size_t eq = line.find('=');
    if (eq != std::string_view::npos && line.front() != ';') {
      l.isKey = true;
      l.key = std::string(Trim(line.substr(0, eq)));
      l.value = std::string(line.substr(eq + 1));
    } else {
      l.value = std::string(line);
    }
    if (current)
      current->lines.push_back(std::move(l));
    else
      doc.preamble_.push_back(std::string(line));
  }
  return doc;
}

std::string IniDocument::Text() const {
  std::string out;
  for (const auto& p : preamble_) out += p + "\r\n";
  for (const auto& s : sections_) {
    out += "[" + s.name + "]\r\n";
    for (const auto& l : s.lines) out += (l.isKey ? l.key + "=" + l.value : l.value) + "\r\n";
    out += "\r\n";
  }
  return out;
}

IniDocument::Section* IniDocument::Find(std::string_view name) {
  for (auto& s : sections_)
    if (SameName(s.name, name)) return &s;
  return nullptr;
}

const IniDocument::Section* IniDocument::Find(std::string_view name) const {
  for (const auto& s : sections_)
    if (SameName(s.name, name)) return &s;
  return nullptr;
}

std::optional<std::string> IniDocument::Read(std::string_view section, std::string_view key) const {
  const Section* s = Find(section);
  if (!s) return std::nullopt;
  for (const auto& l : s->lines)
    if (l.isKey && SameName(l.key, key)) return l.value;
  return std::nullopt;
}

std::string IniDocument::Read(std::string_view section, std::string_view key, std::string_view fallback) const {
  auto v = Read(section, key);
  return v ? *v : std::string(fallback);
}

void IniDocument::Write(std::string_view section, std::string_view key, std::string_view value) {
  Section* s = Find(section);
  if (!s) {
    sections_.push_back({std::string(section), {}});
    s = &sections_.back();
  }
  for (auto& l : s->lines)
    if (l.isKey && SameName(l.key, key)) {
      l.value = std::string(value);
      return;
    }
  s->lines.push_back({std::string(key), std::string(value), true});
}

bool IniDocument::HasSection(std::string_view section) const { return Find(section) != nullptr; }

std::vector<std::string> IniDocument::Sections() const {
  std::vector<std::string> names;
  for (const auto& s : sections_) names.push_back(s.name);
  return names;
}

}  // namespace tiprex::export_
