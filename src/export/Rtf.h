#pragma once
// Formatted text documents as the protocols are saved: a small rich-text (RTF 1.x)
// writer with one font, and plain text. Each line is one paragraph with its own size,
// style and alignment. Text comes in as UTF-8; RTF carries every non-ASCII character as
// a \uN escape followed by its code page 1251 byte for readers without Unicode (\'xx,
// '?' when 1251 has no such letter), so the file itself is ASCII.
//
// Cost: linear in the text. Thread-safety: pure functions.

#include <string>
#include <string_view>
#include <vector>

namespace tiprex::export_ {

enum class TextAlign { Left, Center, Right };

struct TextLine {
  std::string text;  // UTF-8
  int sizePt = 13;
  bool bold = false;
  bool italic = false;
  TextAlign align = TextAlign::Left;
};

struct RtfDocumentStyle {
  std::string font = "Tahoma";
  int firstIndentPt = 20;  // paragraph first-line indent
  int rightIndentPt = 20;  // paragraph right indent
};

// The RTF document: header with the font table, then one \par per line.
std::string RtfDocument(const std::vector<TextLine>& lines, const RtfDocumentStyle& style = {});
// The lines' texts joined with CR LF (after every line), UTF-8.
std::string PlainTextDocument(const std::vector<TextLine>& lines);
// RTF escaping of one piece of UTF-8 text: \ { } escaped, non-ASCII as \uN\'xx. Malformed
// UTF-8 bytes become U+FFFD.
std::string RtfEscape(std::string_view utf8);

}  // namespace tiprex::export_
