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
  for (int b = 1; b < 256; ++b) {
    if (b == 0x98) continue;  // no character in 1251
    const std::string s(1, static_cast<char>(b));
    EXPECT_EQ(FromUtf8(ToUtf8(s)), s) << b;
  }
}

TEST(Codepage, UndefinedByteShowsAsReplacement) {
  EXPECT_EQ(ToUtf8("a\x98z"), "a\xEF\xBF\xBDz");
}

TEST(Codepage, UnrepresentableTextIsRefusedNamingTheCharacter) {
  EXPECT_TRUE(Throws<RangeError>([&] { FromUtf8("Grüße"); }, "символ «ü» не представим в кодовой странице 1251"));
  EXPECT_TRUE(Throws<RangeError>([&] { FromUtf8("ab\xFF"); }, "текст не в кодировке UTF-8 (байт 0xFF)"));
  EXPECT_TRUE(Throws<RangeError>([&] { FromUtf8("€", CodePage::Cp866); },
      "символ «€» не представим в кодовой странице 866"));
}

}  // namespace
