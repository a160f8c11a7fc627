#pragma once
// An ini file held in memory, the one ini reader and writer of the program (the
// data-set description files and the settings file): sections and keys in file order,
// names compared without regard to case, a written key replacing its value in place
// (the file's spelling of the key kept) and a new key or section appended at the end.
// Lines the reader does not understand (comments, foreign lines) and keys not written
// are kept exactly as they were; blank lines become the one blank line between
// sections.
//
// Text is UTF-8 inside; the file's code page is the caller's business.
// Cost: sections and keys are looked up by index (hash of the folded name), so writing
// k keys into a file of n sections costs O(n + k), not O(n * k).
// Thread-safety: plain value type.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tiprex::export_ {

// How Text() lays the file out: the line end, and whether the last section is followed
// by a blank line too (the description files) or not (the settings file).
struct IniLayout {
  std::string_view lineEnd = "\r\n";
  bool blankAfterLastSection = true;
};

class IniDocument {
 public:
  // Parses text with CR LF, LF or CR line ends. Never fails: anything before the first
  // section header is kept as the preamble. Lines starting with ';' or '#' are comments.
  static IniDocument Parse(std::string_view text);
  // The file text: each section as "[name]", its lines, a blank line between sections.
  std::string Text(const IniLayout& layout = {}) const;

  // The value as written after the first '=' (blanks kept).
  std::optional<std::string> Read(std::string_view section, std::string_view key) const;
  std::string Read(std::string_view section, std::string_view key, std::string_view fallback) const;
  void Write(std::string_view section, std::string_view key, std::string_view value);
  bool HasSection(std::string_view section) const;
  bool HasKey(std::string_view section, std::string_view key) const { return Read(section, key).has_value(); }
  std::vector<std::string> Sections() const;

 private:
  struct Line {
    std::string text;        // the line as it stands in the file
    std::size_t value = 0;   // a key line: where its value starts in `text`
    bool isKey = false;
  };
  struct Section {
    std::string name;
    std::vector<Line> lines;
    std::unordered_map<std::string, std::size_t> keys;  // folded key -> its first line
  };
  Section* Find(std::string_view name);
  const Section* Find(std::string_view name) const;
  Section& Add(std::string_view name);
  static void AddLine(Section& s, std::string_view line);

  std::vector<std::string> preamble_;
  std::vector<Section> sections_;
  std::unordered_map<std::string, std::size_t> index_;  // folded section name -> section
};

// Case-insensitive equality for ASCII letters and the Cyrillic letters of UTF-8 text.
bool SameName(std::string_view a, std::string_view b);

}  // namespace tiprex::export_
