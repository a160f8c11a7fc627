/*
 * Converts text between the single-byte Cyrillic code pages and UTF-8 through iconv, with a fresh
 * Converter opened for each call and closed when the call returns. Converter::Run pushes the input
 * through a small stack buffer and stops at the first sequence it cannot convert, leaving the view
 * positioned there. ToUtf8, FromUtf8 and FitToCodePage differ only in what they do at that stop.
 * ToUtf8 writes U+FFFD and skips one byte. FromUtf8 throws a RangeError. FitToCodePage writes "?",
 * skips the sequence and keeps the original UTF-8 text.
 */
#include "recording/Codepage.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstddef>

#include <iconv.h>

#include "recording/Errors.h"

namespace tiprex::recording {

namespace {

// Any value other than Cp1251 maps to the 866 names.
const char* IconvName(CodePage cp) noexcept { return cp == CodePage::Cp1251 ? "CP1251" : "CP866"; }
const char* DisplayName(CodePage cp) noexcept { return cp == CodePage::Cp1251 ? "1251" : "866"; }

class Converter {
 public:
  // iconv_open signals an unavailable pair with (iconv_t)-1, so throwing here means every
  // constructed Converter holds a real descriptor that the destructor can close without a check.
  Converter(const char* to, const char* from) : cd_(::iconv_open(to, from)) {
    if (cd_ == reinterpret_cast<iconv_t>(-1))
      throw UnsupportedError(std::string("преобразование кодировки ") + from + " -> " + to +
                             " недоступно в этой системе");
  }
  ~Converter() { ::iconv_close(cd_); }
  // Copying is deleted so the descriptor is closed exactly once.
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  // Converts as much as possible. Returns false at a sequence that cannot be converted,
  // with `in` left at it; `out` holds everything converted before it.
  bool Run(std::string_view& in, std::string& out) {
    // E2BIG only means this buffer filled. The loop flushes it and calls iconv again, so input of
    // any length passes through 256 bytes at a time.
    char buf[256];
    while (!in.empty()) {
      char* src = const_cast<char*>(in.data());
      std::size_t srcLeft = in.size();
      char* dst = buf;
      std::size_t dstLeft = sizeof buf;
      const std::size_t rc = ::iconv(cd_, &src, &srcLeft, &dst, &dstLeft);
      // errno is saved before out.append, which may allocate and change it.
      const int err = errno;
      out.append(buf, static_cast<std::size_t>(dst - buf));
      // iconv lowers srcLeft by the bytes it consumed. Removing them leaves `in` at the first
      // unconverted byte, for example 128 Cyrillic 1251 bytes that filled the 256-byte buffer as
      // 2-byte UTF-8.
      in.remove_prefix(in.size() - srcLeft);
      // Any error other than E2BIG stops the conversion. This covers an invalid sequence and an
      // incomplete one at the end of the input.
      if (rc == static_cast<std::size_t>(-1) && err != E2BIG) return false;
    }
    return true;
  }

 private:
  iconv_t cd_;
};

// Length of the UTF-8 sequence starting with `lead` (1 for a stray byte).
std::size_t Utf8SequenceLength(unsigned char lead) noexcept {
  // Continuation bytes 0x80..0xBF fall through to 1, like ASCII. For example, lead 0xD0 gives 2.
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

// Checks only that the n-1 following bytes have the form 10xxxxxx. A sequence cut off by the end
// of s is rejected.
bool IsUtf8Sequence(std::string_view s, std::size_t n) noexcept {
  if (n > s.size()) return false;
  if (n == 1) return static_cast<unsigned char>(s[0]) < 0x80;
  return std::all_of(s.begin() + 1, s.begin() + static_cast<std::ptrdiff_t>(n),
                     [](char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; });
}

}  // namespace

std::string ToUtf8(std::string_view bytes, CodePage cp) {
  Converter conv("UTF-8", IconvName(cp));
  std::string out;
  // The capacity is only a hint. Characters that need more UTF-8 bytes make the string grow.
  out.reserve(bytes.size() * 2);
  // Each failure replaces exactly one byte and resumes with the same converter. For example, 1251
  // "A\x98B" becomes "A", U+FFFD, "B".
  while (!conv.Run(bytes, out)) {
    out += "\xEF\xBF\xBD";  // U+FFFD for a byte without a character
    bytes.remove_prefix(1);
  }
  return out;
}

std::string FromUtf8(std::string_view text, CodePage cp) {
  Converter conv(IconvName(cp), "UTF-8");
  std::string out;
  out.reserve(text.size());
  // After a failure, `text` starts at the offending sequence, so text[0] exists.
  if (!conv.Run(text, out)) {
    const std::size_t n = Utf8SequenceLength(static_cast<unsigned char>(text[0]));
    // A malformed sequence is reported by its lead byte in hex, and a well-formed one by the
    // character itself.
    if (!IsUtf8Sequence(text, n)) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "0x%02X", static_cast<unsigned char>(text[0]));
      throw RangeError(std::string("текст не в кодировке UTF-8 (байт ") + hex + ")");
    }
    throw RangeError("символ «" + std::string(text.substr(0, n)) + "» не представим в кодовой странице " +
                     DisplayName(cp));
  }
  return out;
}

// The converter is used only to find where conversion stops. Its output collects in `ignored` and
// is discarded, and the result copies the input's own UTF-8 bytes.
FittedText FitToCodePage(std::string_view text, CodePage cp) {
  Converter conv(IconvName(cp), "UTF-8");
  FittedText fitted;
  std::string_view rest = text;
  std::string ignored;
  while (!rest.empty()) {
    std::string_view before = rest;
    if (conv.Run(rest, ignored)) {
      fitted.text.append(before.data(), before.size());
      break;
    }
    // Everything before the sequence converted; the sequence itself becomes "?".
    fitted.text.append(before.data(), before.size() - rest.size());
    const std::size_t n = Utf8SequenceLength(static_cast<unsigned char>(rest[0]));
    // A malformed lead skips one byte only, so the byte after it is examined again. For example,
    // "\xD0A" gives "?" and then "A".
    const std::size_t skip = IsUtf8Sequence(rest, n) ? n : 1;
    fitted.text += '?';
    ++fitted.replaced;
    rest.remove_prefix(skip);
  }
  return fitted;
}

}  // namespace tiprex::recording
