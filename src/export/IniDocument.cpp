/*
 * Holds an ini file as sections of raw lines, with two hash indexes over case-folded names so that
 * lookups need no scan. Parse splits the text into trimmed lines and merges a repeated section
 * header into the first section of that name. Read and Write reach sections and keys through Find,
 * which folds names the same way Add and AddLine did when indexing, so Folded must fold exactly as
 * SameName compares. Each line's text is kept as it is, and a key line records only where its
 * value starts, so Text gives the line back unchanged. The indexes hold vector positions, which
 * stay valid because nothing is ever removed.
 */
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
// `len` gets the bytes taken.
char32_t NextFolded(std::string_view s, std::size_t& i, std::size_t& len) {
  const auto b = static_cast<unsigned char>(s[i]);
  char32_t c = b;
  len = 1;
  // Only two-byte sequences are decoded, which covers Cyrillic; a three- or four-byte lead, a
  // continuation byte or a lead byte at the end of the text comes back alone as a value above
  // 0x7F.
  if (b >= 0xC0 && b < 0xE0 && i + 1 < s.size()) {
    c = ((b & 0x1Fu) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3Fu);
    len = 2;
  }
  i += len;
  if (c >= U'A' && c <= U'Z') return c + 32;
  // А..Я (U+0410..U+042F) move 32 on to а..я, and Ѐ..Џ (U+0400..U+040F) move 80 on, so Ё U+0401
  // becomes ё U+0451.
  if (c >= U'А' && c <= U'Я') return c + 32;
  if (c >= U'Ѐ' && c <= U'Џ') return c + 80;
  return c;
}

// The name as SameName sees it, for the indexes: names that compare equal fold alike.
std::string Folded(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    const std::size_t at = i;
    std::size_t len = 0;
    const char32_t c = NextFolded(name, i, len);
    if (len == 1 && c >= 0x80) {
      out.push_back(name[at]);  // a byte that is no two-byte sequence, as it is
    } else if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      // A decoded value is at most 11 bits, so two bytes always suffice: я U+044F gives 0xC0|0x11
      // = D1 and 0x80|0x0F = 8F.
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

}  // namespace

bool SameName(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0, len = 0;
  while (i < a.size() && j < b.size())
    if (NextFolded(a, i, len) != NextFolded(b, j, len)) return false;
  // Both texts must run out together, so a name that is a prefix of the other compares unequal.
  return i == a.size() && j == b.size();
}

IniDocument::Section& IniDocument::Add(std::string_view name) {
  // Add is only called after Find failed, so the folded name is new here.
  index_.emplace(Folded(name), sections_.size());
  sections_.push_back({std::string(name), {}, {}});
  return sections_.back();
}

void IniDocument::AddLine(Section& s, std::string_view line) {
  Line l;
  l.text = std::string(line);
  const std::size_t eq = line.find('=');
  // Only a line with '=' that does not start with ';' or '#' counts as a key; value points just
  // past the first '=', so "A = 1" reads " 1".
  if (eq != std::string_view::npos && line.front() != ';' && line.front() != '#') {
    l.isKey = true;
    l.value = eq + 1;
    // emplace keeps an existing entry, so a key that appears twice resolves to its first line.
    s.keys.emplace(Folded(Trim(line.substr(0, eq))), s.lines.size());
  }
  s.lines.push_back(std::move(l));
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
    // CR directly followed by LF is one line end; CR CR or LF CR yields an empty line, which is
    // dropped below.
    if (end < text.size() && text[end] == '\r' && pos < text.size() && text[pos] == '\n') ++pos;

    const std::string_view line = Trim(raw);
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      const std::string_view name = Trim(line.substr(1, line.size() - 2));
      // A repeated header reopens the earlier section, so its lines join that section and Text
      // writes the section once.
      current = doc.Find(name);
      if (!current) current = &doc.Add(name);
      continue;
    }
    if (line.empty()) continue;  // blank lines are rewritten as the section separator
    if (current)
      AddLine(*current, line);
    else
      doc.preamble_.push_back(std::string(line));
  }
  return doc;
}

std::string IniDocument::Text(const IniLayout& layout) const {
  std::string out;
  for (const auto& p : preamble_) (out += p) += layout.lineEnd;
  for (std::size_t k = 0; k < sections_.size(); ++k) {
    const Section& s = sections_[k];
    // The blank separator goes before every section but the first; the preamble runs straight into
    // the first header.
    if (k > 0) out += layout.lineEnd;
    ((out += "[") += s.name) += "]";
    out += layout.lineEnd;
    for (const auto& l : s.lines) (out += l.text) += layout.lineEnd;
  }
  if (layout.blankAfterLastSection && !sections_.empty()) out += layout.lineEnd;
  return out;
}

IniDocument::Section* IniDocument::Find(std::string_view name) {
  const auto it = index_.find(Folded(name));
  return it == index_.end() ? nullptr : &sections_[it->second];
}

const IniDocument::Section* IniDocument::Find(std::string_view name) const {
  const auto it = index_.find(Folded(name));
  return it == index_.end() ? nullptr : &sections_[it->second];
}

std::optional<std::string> IniDocument::Read(std::string_view section, std::string_view key) const {
  const Section* s = Find(section);
  if (!s) return std::nullopt;
  const auto it = s->keys.find(Folded(key));
  if (it == s->keys.end()) return std::nullopt;
  const Line& l = s->lines[it->second];
  return l.text.substr(l.value);
}

std::string IniDocument::Read(std::string_view section, std::string_view key, std::string_view fallback) const {
  auto v = Read(section, key);
  return v ? *v : std::string(fallback);
}

void IniDocument::Write(std::string_view section, std::string_view key, std::string_view value) {
  Section* s = Find(section);
  if (!s) s = &Add(section);
  const auto it = s->keys.find(Folded(key));
  if (it != s->keys.end()) {
    // The key keeps the file's spelling; only its value changes.
    Line& l = s->lines[it->second];
    // l.value - 1 is the position of '=', so the name is the text before it, trimmed: "Freq = 5"
    // written with "3" becomes "Freq=3".
    const std::string name(Trim(std::string_view(l.text).substr(0, l.value - 1)));
    l.text = name + "=" + std::string(value);
    l.value = name.size() + 1;
    return;
  }
  AddLine(*s, std::string(key) + "=" + std::string(value));
}

bool IniDocument::HasSection(std::string_view section) const { return Find(section) != nullptr; }

std::vector<std::string> IniDocument::Sections() const {
  std::vector<std::string> names;
  names.reserve(sections_.size());
  for (const auto& s : sections_) names.push_back(s.name);
  return names;
}

}  // namespace tiprex::export_
