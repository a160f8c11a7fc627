/*
 * Builds RTF and plain-text documents from styled lines and checks them two ways: by looking for
 * specific control words in the output and by reading the RTF back with the external unrtf tool.
 * The unrtf round trip needs the tool's stock text configuration on disk, and an absent tool is
 * reported as a test failure rather than a skip. Collapse evens out the blanks that unrtf
 * squeezes, so the comparison is between text, not layout.
 */
#include "export/Rtf.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "PassportBytes.h"

namespace tiprex::export_ {
namespace {

// Runs the independent reader unrtf on `rtf` with a text configuration that prints
// Unicode characters as &#N; and returns its lines after the body marker, with the
// entities decoded to UTF-8 and runs of blanks collapsed (unrtf collapses them too).
std::vector<std::string> ReadBackWithUnrtf(const testing::TempDir& dir, const std::string& rtf) {
  const std::string conf = dir.File("utext.conf");
  {
    std::ifstream base("/usr/share/unrtf/text.conf");
    // The test goes on without the stock configuration, so a missing tool surfaces as an empty
    // read-back and a failed comparison as well as this message.
    if (!base) ADD_FAILURE() << "unrtf is not installed (scripts/install-deps.sh installs it)";
    std::ofstream out(conf);
    out << base.rdbuf() << "\nunisymbol_print\n\t&#%;\n";
  }
  const std::string file = dir.File("doc.rtf");
  std::ofstream(file, std::ios::binary) << rtf;
  // -P points unrtf at the temporary directory so that -t utext picks up the configuration written
  // above; stderr is dropped so only the document text reaches the pipe.
  const std::string cmd = "unrtf -P " + dir.Path().string() + " -t utext " + file + " 2>/dev/null";
  std::string out;
  // If popen fails, out stays empty and the test fails on the line comparison, not here.
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  std::vector<std::string> lines;
  std::istringstream in(out);
  std::string line;
  bool body = false;
  while (std::getline(in, line)) {
    if (!body) {
      // rfind at position 0 is a starts-with test; the dashed line ends unrtf's header, and the
      // marker itself is skipped by the continue.
      body = line.rfind("-----------------", 0) == 0;
      continue;
    }
    std::string decoded;
    for (std::size_t i = 0; i < line.size();) {
      if (line.compare(i, 2, "&#") == 0) {
        const std::size_t end = line.find(';', i);
        const unsigned long cp = std::stoul(line.substr(i + 2, end - i - 2));
        // Code points below 0x800 take two UTF-8 bytes, the rest three; for example &#1069; gives
        // 0xC0|16 and 0x80|45, the bytes D0 AD.
        if (cp < 0x800) {
          decoded += static_cast<char>(0xC0 | (cp >> 6));
          decoded += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
          decoded += static_cast<char>(0xE0 | (cp >> 12));
          decoded += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
          decoded += static_cast<char>(0x80 | (cp & 0x3F));
        }
        i = end + 1;
      } else {
        decoded += line[i++];
      }
    }
    lines.push_back(decoded);
  }
  return lines;
}

std::string Collapse(const std::string& s) {
  // Leading and trailing blanks are also removed, so a padded line such as the one with spaced
  // letters compares equal to unrtf's output.
  std::string c = std::regex_replace(s, std::regex(" +"), " ");
  while (!c.empty() && c.front() == ' ') c.erase(0, 1);
  while (!c.empty() && c.back() == ' ') c.pop_back();
  return c;
}

// Each line is text, point size, bold, italic and alignment; the backslashes, braces and runs of
// blanks in the text exercise escaping and spacing.
const std::vector<TextLine> kLines{
    {"Комплекс TKR-500  №5000318", 14, false, false, TextAlign::Center},
    {"Файл:  C:\\data\\{run}.bld", 13, false, false, TextAlign::Left},
    {" Э Т А Л О Н ", 20, true, true, TextAlign::Center},
    {"    ср.откл.разн.фаз = 1,50 угл.гр.   ср.кв.откл.разн.фаз = 0,25 угл.гр", 13, false, false, TextAlign::Right},
    {"                        Дата проверки \"_____\"_______________20____", 10, false, false, TextAlign::Right},
};

TEST(Rtf, AnIndependentReaderGetsTheLinesBack) {
  testing::TempDir dir;
  const std::string rtf = RtfDocument(kLines);
  // The file is plain ASCII: every Cyrillic letter travels as \uN with its 1251 byte.
  for (unsigned char c : rtf) ASSERT_LT(c, 0x80);
  EXPECT_EQ(rtf.rfind("{\\rtf1", 0), 0u);
  EXPECT_NE(rtf.find("{\\fonttbl{\\f0\\fswiss\\fcharset204 Tahoma;}}"), std::string::npos);
  // Size 20 appears as \fs40 because RTF counts half-points; bold and italic follow the plain
  // reset.
  EXPECT_NE(rtf.find("\\pard\\qc\\fi400\\ri400\\plain\\f0\\fs40\\b\\i  \\u1069\\'dd"), std::string::npos);
  EXPECT_NE(rtf.find("\\pard\\qr\\fi400\\ri400\\plain\\f0\\fs20 "), std::string::npos);
  EXPECT_NE(rtf.find("C:\\\\data\\\\\\{run\\}.bld"), std::string::npos);

  const auto back = ReadBackWithUnrtf(dir, rtf);
  std::vector<std::string> got, want;
  for (const auto& l : back)
    if (!Collapse(l).empty()) got.push_back(Collapse(l));
  for (const auto& l : kLines) want.push_back(Collapse(l.text));
  EXPECT_EQ(got, want);
}

TEST(Rtf, PlainTextIsUtf8WithCrLfAndEscapesCoverTheHardCases) {
  // Every line, including an empty one and the last, ends with CR LF.
  EXPECT_EQ(PlainTextDocument({{"а"}, {""}, {"b"}}), "а\r\n\r\nb\r\n");
  EXPECT_EQ(RtfEscape("яЁ\\{}"), "\\u1103\\'ff\\u1025\\'a8\\\\\\{\\}");
  EXPECT_EQ(RtfEscape("\xE2\x84\x96"), "\\u8470\\'b9");              // №
  EXPECT_EQ(RtfEscape("\xEF\xBF\xBF"), "\\u-1\\'3f");                // U+FFFF as a signed 16-bit number
  EXPECT_EQ(RtfEscape("\xF0\x9F\x98\x80"), "\\u-10179\\'3f\\u-8704\\'3f");  // a surrogate pair
  EXPECT_EQ(RtfEscape("a\xFFz"), "a\\u-3\\'3fz");                    // a stray byte: U+FFFD
}

}  // namespace
}  // namespace tiprex::export_
