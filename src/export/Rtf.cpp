#include "export/Rtf.h"

#include <cstdint>

namespace tiprex::export_ {

namespace {

// Decodes one UTF-8 code point at s[i], advancing i; U+FFFD for a malformed sequence.
char32_t NextCodePoint(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  int len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || i + static_cast<std::size_t>(len) > s.size()) {
    ++i;
    return 0xFFFD;
  }
  char32_t c = len == 1 ? b0 : len == 2 ? (b0 & 0x1Fu) : len == 3 ? (b0 & 0x0Fu) : (b0 & 0x07u);
  for (int k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    c = (c << 6) | (b & 0x3Fu);
  }
  i += static_cast<std::size_t>(len);
  return c;
}

// The byte a reader without Unicode shows instead: the letter in code page 1251 (the
// document's \ansicpg), or '?' for anything else.
unsigned CodePage1251Fallback(char32_t c) {
  if (c >= 0x0410 && c <= 0x044F) return 0xC0 + (c - 0x0410);
  if (c == 0x0401) return 0xA8;  // Ё
  if (c == 0x0451) return 0xB8;  // ё
  if (c == 0x2116) return 0xB9;  // №
  return '?';
}

// \uN takes a signed 16-bit number; characters beyond the BMP go as a surrogate pair.
// The fallback follows as a hex escape (\'xx) rather than a bare character: some readers
// (unrtf among them) swallow the rest of a word after a bare fallback.
void AppendUnicode(std::string& out, char32_t c) {
  auto unit = [&](std::uint32_t u, unsigned fallback) {
    static const char* hex = "0123456789abcdef";
    out += "\\u" + std::to_string(static_cast<std::int16_t>(u)) + "\\'" + hex[fallback >> 4] + hex[fallback & 15];
  };
  if (c > 0xFFFF) {
    c -= 0x10000;
    unit(0xD800 + (c >> 10), '?');
    unit(0xDC00 + (c & 0x3FF), '?');
  } else {
    unit(c, CodePage1251Fallback(c));
  }
}

}  // namespace

std::string RtfEscape(std::string_view utf8) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size();) {
    const char32_t c = NextCodePoint(utf8, i);
    if (c == '\\' || c == '{' || c == '}') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\t') {
      out += "\\tab ";
    } else if (c >= 0x20 && c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      // Control characters have no place inside a paragraph.
    } else {
      AppendUnicode(out, c);
    }
  }
  return out;
}

std::string RtfDocument(const std::vector<TextLine>& lines, const RtfDocumentStyle& style) {
  std::string out = "{\\rtf1\\ansi\\ansicpg1251\\deff0\\uc1{\\fonttbl{\\f0\\fswiss\\fcharset204 " +
                    RtfEscape(style.font) + ";}}\r\n";
  const std::string indents =
      "\\fi" + std::to_string(style.firstIndentPt * 20) + "\\ri" + std::to_string(style.rightIndentPt * 20);
  for (const auto& l : lines) {
    out += "\\pard";
    out += l.align == TextAlign::Center ? "\\qc" : l.align == TextAlign::Right ? "\\qr" : "\\ql";
    out += indents + "\\plain\\f0\\fs" + std::to_string(l.sizePt * 2);
    if (l.bold) out += "\\b";
    if (l.italic) out += "\\i";
    out += " " + RtfEscape(l.text) + "\\par\r\n";
  }
  out += "}\r\n";
  return out;
}

std::string PlainTextDocument(const std::vector<TextLine>& lines) {
  std::string out;
  for (const auto& l : lines) out += l.text + "\r\n";
  return out;
}

}  // namespace tiprex::export_
