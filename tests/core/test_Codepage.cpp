/*
 * Tests conversion between UTF-8 and the single-byte code pages 1251 and 866. ToUtf8 and FromUtf8
 * must invert each other on every defined byte, and a byte with no character decodes to U+FFFD.
 * FromUtf8 throws RangeError naming the character it cannot encode or the invalid byte.
 * FitToCodePage puts "?" in place instead of throwing. Calls without a code page behave as 1251,
 * as the messages show.
 */
#include "recording/Codepage.h"

#include <gtest/gtest.h>

#include "recording/Errors.h"
#include "ExpectThrow.h"

using ::tiprex::testing::Throws;

using namespace tiprex::recording;

namespace {

TEST(Codepage, ConvertsBothWays) {
  struct Case {
    CodePage cp;
    std::string bytes;
    std::string utf8;
  };
  // Each case is checked in both directions, so its bytes must be exactly what FromUtf8 writes
  // back.
  const Case cases[] = {
      {CodePage::Cp1251, "\xCE\xE1\xEE\xF0\xEE\xF2\xED\xFB\xE9", "Оборотный"},
      {CodePage::Cp1251, "\xB8\xA8 \x88 \xB9", "ёЁ € №"},
      {CodePage::Cp1251, "Tkr-500", "Tkr-500"},
      {CodePage::Cp1251, "", ""},
      {CodePage::Cp866, "\x80\xAF\xE0\xEF", "Апря"},
      {CodePage::Cp866, "\xF1", "ё"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ToUtf8(c.bytes, c.cp), c.utf8);
    EXPECT_EQ(FromUtf8(c.utf8, c.cp), c.bytes);
  }
}

TEST(Codepage, EveryDefined1251ByteRoundTrips) {
  // Starting at 1 leaves the NUL byte out of the round trip.
  for (int b = 1; b < 256; ++b) {
    if (b == 0x98) continue;  // no character in 1251
    const std::string s(1, static_cast<char>(b));
    EXPECT_EQ(FromUtf8(ToUtf8(s)), s) << b;
  }
}

TEST(Codepage, UndefinedByteShowsAsReplacement) {
  // One undefined input byte becomes three output bytes, the UTF-8 form of the replacement
  // character.
  EXPECT_EQ(ToUtf8("a\x98z"), "a\xEF\xBF\xBDz");
}

TEST(Codepage, UnrepresentableTextIsRefusedNamingTheCharacter) {
  EXPECT_TRUE(Throws<RangeError>([&] { FromUtf8("Grüße"); }, "символ «ü» не представим в кодовой странице 1251"));
  // A byte that cannot be UTF-8 is reported by its hex value, not as a character.
  EXPECT_TRUE(Throws<RangeError>([&] { FromUtf8("ab\xFF"); }, "текст не в кодировке UTF-8 (байт 0xFF)"));
  EXPECT_TRUE(Throws<RangeError>([&] { FromUtf8("€", CodePage::Cp866); },
      "символ «€» не представим в кодовой странице 866"));
}

// What cannot be written in the code page becomes "?", one per character (or stray byte),
// and the result is a text the code page takes; representable text passes unchanged.
TEST(Codepage, FitReplacesWhatTheCodePageCannotHold) {
  const struct {
    const char* text;
    const char* fitted;
    std::size_t replaced;
  } cases[] = {
      {"ротор №5.bld", "ротор №5.bld", 0},
      {"Grüße", "Gr??e", 2},
      {"/data/测试/run.bld", "/data/?\?/run.bld", 2},
      {"ab\xFF" "cd", "ab?cd", 1},  // two literals: \xFFcd would be one escape
      {"", "", 0},
      {"😀", "?", 1},
  };
  // The emoji, four UTF-8 bytes, still yields a single "?", and every fitted result must then
  // encode without throwing.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const FittedText f = FitToCodePage(c.text);
    EXPECT_EQ(f.text, c.fitted);
    EXPECT_EQ(f.replaced, c.replaced);
    EXPECT_NO_THROW(FromUtf8(f.text));
  }
  // The replacement depends on the code page: "€" encodes in 1251 but not in 866.
  EXPECT_EQ(FitToCodePage("€", CodePage::Cp866).text, "?");
}

}  // namespace
