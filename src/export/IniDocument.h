#pragma once
// An ini file held in memory the way the data-set description files are kept: sections
// and keys in file order, names compared without regard to case, a written key replacing
// its value in place and a new key or section appended at the end. Lines the reader does
// not understand (comments, blank lines inside a section) are kept with their section.
//
// Text is UTF-8 inside; the file's code page is the caller's business.
// Cost: linear lookups; description files hold a few dozen keys.
// Thread-safety: plain value type.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tiprex::export_ {

class IniDocument {
 public:
  // Parses text with CR LF, LF or CR line ends. Never fails: anything before the first
  // section header is kept as the preamble.
  static IniDocument Parse(std::string_view text);
  // The file text: each section as "[name]", its lines, then an empty line; CR LF ends.
  std::string Text() const;

  std::optional<std::string> Read(std::string_view section, std::string_view key) const;
  std::string Read(std::string_view section, std::string_view key, std::string_view fallback) const;
  void Write(std::string_view section, std::string_view key, std::string_view value);
  bool HasSection(std::string_view section) const;
  bool HasKey(std::string_view section, std::string_view key) const { return Read(section, key).has_value(); }
  std::vector<std::string> Sections() const;

 private:
  struct Line {
    std::string key;    // empty: a line kept verbatim in `value`
    std::string value;
    bool isKey = false;
  };
  struct Section {
    std::string name;
    std::vector<Line> lines;
  };
  Section* Find(std::string_view name);
  const Section* Find(std::string_view name) const;

  std::vector<std::string> preamble_;
  std::vector<Section> sections_;
};

// Case-insensitive equality for ASCII letters and the Cyrillic letters of UTF-8 text.
bool SameName(std::string_view a, std::string_view b);

}  // namespace tiprex::export_
