/*
 * Checks the text protocol MetrologyProtocol builds from a MetrologyInput, with its line styles,
 * and the two number helpers it uses. Each test edits the base Input(); Texts() reduces the styled
 * lines to their text so that whole protocols compare as lists of strings. Every protocol ends
 * with the five lines of kTail, right after the dashed line.
 */
#include "analysis/Metrology.h"

#include <gtest/gtest.h>

namespace tiprex::analysis {
namespace {

using export_::TextAlign;

// Fifty speed points of 6000 rpm are 100 Hz (6000 / 60), so both frequency deviations read zero.
MetrologyInput Input() {
  MetrologyInput in;
  in.fileName = "/data/gen100.bld";
  in.boardCode = 1200;
  in.dividers[1] = 1;
  in.dividers[3] = 4;
  in.tachoChannel = 0;
  in.speedRpm = std::vector<double>(50, 6000.0);
  return in;
}

std::vector<std::string> Texts(const std::vector<export_::TextLine>& lines) {
  std::vector<std::string> t;
  for (const auto& l : lines) t.push_back(l.text);
  return t;
}

const std::string kTail[] = {"", "", "                    Проверку провел  ______________ /______________ /", "",
                             "                        Дата проверки \"_____\"_______________20____"};

TEST(Metrology, ProtocolOfAConstantSpeedAndOneChannel) {
  auto in = Input();
  // The first field reads one higher in the text and takes the divider at that number: 2 gives
  // channel 3 with dividers[3] = 4, and tacho 0 gives reference channel 1 with dividers[1]. The
  // entry with false is left out. Phase 181,5 less the reference 180 gives 1,50.
  in.channels = {{2, true, 181.5, 0.25}, {5, false, 1, 1}};
  const auto lines = MetrologyProtocol(in);
  std::vector<std::string> want{
      "Комплекс TKR-500  №5000318",
      "Файл:  /data/gen100.bld",
      "",
      " Э Т А Л О Н ",
      "Частота = 100 Гц          Разность фаз = 180 угл.гр.       Амплитуда = 1,0 В",
      "",
      "И З М Е Р Е Н О",
      "Опорный канал 1    Делитель = 1",
      "    ср.откл.частоты = 0,00 Гц (0,000%)    ср.кв.откл.частоты = 0,00 Гц (0,000%)",
      "",
      std::string(76, '-'),
      "Канал 3 Делитель = 4",
      "    ср.откл.разн.фаз = 1,50 угл.гр.   ср.кв.откл.разн.фаз = 0,25 угл.гр",
  };
  want.insert(want.end(), std::begin(kTail), std::end(kTail));
  EXPECT_EQ(Texts(lines), want);

  struct Style {
    std::size_t line;
    int size;
    bool boldItalic;
    TextAlign align;
  };
  // Bold and italic always go together here; the phase-figure line (12) and the signature and date
  // lines (15, 17) are right-aligned.
  for (const auto& s : {Style{0, 14, false, TextAlign::Center}, Style{1, 13, false, TextAlign::Left},
                        Style{3, 20, true, TextAlign::Center}, Style{6, 20, true, TextAlign::Center},
                        Style{8, 13, false, TextAlign::Left}, Style{11, 13, false, TextAlign::Left},
                        Style{12, 13, false, TextAlign::Right}, Style{15, 10, false, TextAlign::Right},
                        Style{16, 13, false, TextAlign::Left}, Style{17, 10, false, TextAlign::Right}}) {
    EXPECT_EQ(lines[s.line].sizePt, s.size) << s.line;
    EXPECT_EQ(lines[s.line].bold, s.boldItalic) << s.line;
    EXPECT_EQ(lines[s.line].italic, s.boldItalic) << s.line;
    EXPECT_EQ(lines[s.line].align, s.align) << s.line;
  }
}

TEST(Metrology, HeadingsFiguresAndMissingData) {
  {
    auto in = Input();
    in.boardCode = 1280;
    in.serial = "77";
    EXPECT_EQ(MetrologyProtocol(in)[0].text, "Прибор TKR-500-80  №77");
    in.boardCode = 0;  // no passport: no heading line
    EXPECT_EQ(MetrologyProtocol(in)[0].text, "Файл:  /data/gen100.bld");
  }
  {
    // No channel statistics: the dashed line, two empty lines and the signatures.
    const auto t = Texts(MetrologyProtocol(Input()));
    // Eleven protocol lines, 0 to 10 ending in the dashed line, then the five tail lines.
    ASSERT_EQ(t.size(), 16u);
    EXPECT_EQ(t[10], std::string(76, '-'));
    EXPECT_TRUE(std::equal(std::begin(kTail), std::end(kTail), t.begin() + 11));
  }
  {
    // No speed point: the frequency line without figures.
    auto in = Input();
    in.speedRpm.clear();
    EXPECT_EQ(MetrologyProtocol(in)[8].text,
              "    ср.откл.частоты = -- Гц (--%)    ср.кв.откл.частоты = -- Гц (--%)");
  }
  {
    // 5940 and 6060 rpm: 99 and 101 Hz, mean 100, spread 1 Hz; reference "99,5" read
    // with its comma, a phase that is not a number read as 1000; a point as separator.
    auto in = Input();
    // 100 − 99,5 = 0,50 Hz, which is 0,500% of the 100 Hz mean; 99 and 101 spread 1,00 Hz around
    // it. Phase 1003,25 − 1000 gives 3,25.
    in.speedRpm = {5940, 6060, 5940, 6060};
    in.referenceFrequency = "99,5";
    in.referencePhase = "abc";
    in.decimalSeparator = '.';
    in.channels = {{0, true, 1003.25, 0.126}};
    const auto t = Texts(MetrologyProtocol(in));
    EXPECT_EQ(t[8], "    ср.откл.частоты = 0.50 Гц (0.500%)    ср.кв.откл.частоты = 1.00 Гц (1.000%)");
    EXPECT_EQ(t[11], "Канал 1 Делитель = 1");
    EXPECT_EQ(t[12], "    ср.откл.разн.фаз = 3.25 угл.гр.   ср.кв.откл.разн.фаз = 0.13 угл.гр");
  }
}

TEST(Metrology, NumberFormats) {
  struct Case {
    double v;
    int decimals;
    const char* text;
  };
  // FixedFigure keeps at most six significant digits and pads with zeros past them (12345,678 →
  // 12345,70). It switches to an exponent once the integer part needs more than six (999999,7 →
  // 1E+006). A value that rounds to zero has no minus sign.
  const Case cases[] = {
      {0, 2, "0,00"},         {1.5, 2, "1,50"},           {-0.001, 2, "0,00"},       {-0.006, 2, "-0,01"},
      {0.0004, 3, "0,000"},   {12.3456789, 3, "12,346"},  {123.456789, 2, "123,46"}, {12345.678, 2, "12345,70"},
      {123456.789, 2, "123457,00"}, {999999.7, 2, "1E+006"}, {1234567, 2, "1,23457E+006"},
      // Rounded once, where the decimals or the six digits end: a first cut at six digits
      // would give 117,72 for 117,7252 (via 117,725) and 118,05 for 118,0449 (via 118,045).
      // These are the RMS and mean-minus-reference of channels of a recording.
      {117.72517126594322, 2, "117,73"}, {118.04491791644413, 2, "118,04"}, {469.8953757860108, 2, "469,90"},
      {99999.949, 2, "99999,90"},     {-0.0044999, 3, "-0,004"},
      // An exact tie goes away from zero.
      {0.125, 2, "0,13"},             {-1.0625, 3, "-1,063"},
  };
  for (const auto& c : cases) EXPECT_EQ(FixedFigure(c.v, c.decimals, ','), c.text) << c.v;
  // Spaces are trimmed and a comma or a point is a separator; empty text, a second separator or a
  // non-number gives 1000.
  for (const auto& [text, v] : std::initializer_list<std::pair<const char*, double>>{
           {"100", 100}, {" 180 ", 180}, {"1,0", 1}, {"2.5", 2.5}, {"-3", -3}, {"", 1000}, {"1,2,3", 1000}, {"x", 1000}})
    EXPECT_EQ(ReadReferenceNumber(text), v) << text;
}

}  // namespace
}  // namespace tiprex::analysis
