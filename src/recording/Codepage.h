#pragma once
// Single-byte Cyrillic code pages <-> UTF-8. Recording and gate files keep their texts in
// the Windows Cyrillic code page 1251; some exports use the DOS code page 866. Inside the
// program every text is UTF-8.
//
// Cost: one iconv conversion per call (a few microseconds for passport-sized strings).
// Thread-safety: every call uses its own converter; safe from any thread.

#include <cstddef>
#include <string>
#include <string_view>

namespace tiprex::recording {

enum class CodePage { Cp1251, Cp866 };

// Bytes of `cp` to UTF-8. Never fails: a byte the code page leaves undefined (0x98 in
// 1251) becomes U+FFFD, so a damaged file still shows.
std::string ToUtf8(std::string_view bytes, CodePage cp = CodePage::Cp1251);

// UTF-8 to bytes of `cp`. Throws RangeError naming the character when the code page
// cannot represent it, or when `text` is not valid UTF-8.
std::string FromUtf8(std::string_view text, CodePage cp = CodePage::Cp1251);

// `text` (UTF-8) with every character `cp` cannot represent, and every byte that is not
// UTF-8, replaced by "?": a text FromUtf8 then takes. `replaced` counts the replacements.
struct FittedText {
  std::string text;
  std::size_t replaced = 0;
};
FittedText FitToCodePage(std::string_view text, CodePage cp = CodePage::Cp1251);

}  // namespace tiprex::recording
