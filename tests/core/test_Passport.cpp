/*
 * Checks how a recording's passport is found, checked and applied. ApplyPassport reads the
 * signature, the length field at byte 6 and the fields after it. It then sets PassportLength,
 * MarkCount (whole 6-byte marks after the passport), clock, board, dividers and analog rate.
 * ParsePassport gives the fields and a warning, which HeaderLines turns into text. A damaged
 * passport throws RangeError or OverflowError with an exact message and leaves the recording as it
 * was, as Snapshot and Take show.
 */
#include "recording/Passport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "PassportBytes.h"
#include "TestData.h"
#include "recording/Errors.h"
#include "ExpectThrow.h"

using ::tiprex::testing::Throws;

using namespace tiprex;
using namespace tiprex::recording;
using tiprex::testing::AppendMarks;
using tiprex::testing::ChannelEntry;
using tiprex::testing::Loaded;
using tiprex::testing::PassportBytes;
using tiprex::testing::PassportFields;

namespace {

const std::string kOborotny1251 = "\xCE\xE1\xEE\xF0\xEE\xF2\xED\xFB\xE9";  // "Оборотный"

using tiprex::testing::DataPath;

// Everything ApplyPassport may change, to show that a refused passport changes nothing.
struct Snapshot {
  // The defaulted == compares every field, all dividers included, before and after a refused
  // passport.
  std::uint32_t passportLength, markCount;
  std::int64_t tick;
  std::uint16_t board;
  std::array<std::uint16_t, kPassportChannels + 1> dividers;
  double analogRate;
  bool operator==(const Snapshot&) const = default;
};
Snapshot Take(const Recording& r) {
  return {r.PassportLength, r.MarkCount, r.TickFrequency, r.BoardCode, r.ChannelDividers, r.AnalogSampleRate};
}

TEST(ApplyPassport, AnySignatureByteOffMeansNoPassport) {
  auto bytes = PassportBytes({});
  AppendMarks(bytes, {{0, 1}, {0, 2}});
  bytes.push_back(0xAA);  // a trailing fragment is not a mark
  // Each of the six signature bytes is flipped in turn. Without a passport the marks count from
  // byte 0: 30 + 12 + 1 = 43 bytes give 7 whole marks, the last byte left over. Only the analog
  // rate is cleared.
  for (int i = 0; i < 6; ++i) {
    auto damaged = bytes;
    damaged[i] ^= 0x20;
    auto rec = Loaded(damaged);
    rec.TickFrequency = 80'000'000;
    rec.BoardCode = 1280;
    rec.ChannelDividers[3] = 9;
    rec.AnalogSampleRate = 500;
    const auto result = ApplyPassport(rec);
    EXPECT_FALSE(result.passport) << "byte " << i;
    EXPECT_FALSE(result.pld80MHz);
    EXPECT_EQ(rec.PassportLength, 0u);
    EXPECT_EQ(rec.MarkCount, damaged.size() / 6);
    EXPECT_EQ(rec.AnalogSampleRate, 0);
    // The clock, board and dividers stay as the previous recording left them.
    EXPECT_EQ(rec.TickFrequency, 80'000'000);
    EXPECT_EQ(rec.BoardCode, 1280);
    EXPECT_EQ(rec.ChannelDividers[3], 9);
  }
}

TEST(ApplyPassport, MarksStartAtTheLengthFieldAndTrailingBytesAreNoMark) {
  // 0 channels, empty comment: 25 bytes + 4 trailer = 29, one fill byte, length 30.
  auto bytes = PassportBytes({});
  ASSERT_EQ(bytes.size(), 30u);
  // Ten marks follow the 30-byte passport, then four bytes too few for an eleventh; ticks 9000 in
  // the last mark show the marks start at byte 30.
  for (std::uint32_t k = 0; k < 10; ++k) AppendMarks(bytes, {{1, 1000 * k}});
  bytes.insert(bytes.end(), {1, 2, 3, 4});
  auto rec = Loaded(bytes);
  ApplyPassport(rec);
  EXPECT_EQ(rec.PassportLength, 30u);
  EXPECT_EQ(rec.MarkCount, 10u);
  EXPECT_EQ(std::uint32_t{rec.Marks()[9].Ticks}, 9000u);
}

TEST(ApplyPassport, BoardCodeSetsTheClock) {
  struct Case {
    std::uint16_t board;
    std::int64_t tick;
    std::optional<bool> pld80;
    const char* line;
  };
  // 1200 and 1280 set 40 and 80 MHz. An unknown code keeps the preset 12345, leaves pld80MHz empty
  // and is shown by its number.
  const Case cases[] = {
      {1200, 40'000'000, false, "Плата = Tkr-500"},
      {1280, 80'000'000, true, "Плата = Tkr-500-80"},
      {666, 12'345, std::nullopt, "Плата = T666"},
  };
  for (const auto& c : cases) {
    PassportFields s;
    s.board = c.board;
    auto rec = Loaded(PassportBytes(s));
    rec.TickFrequency = 12'345;
    const auto result = ApplyPassport(rec);
    EXPECT_EQ(rec.TickFrequency, c.tick) << c.board;
    EXPECT_EQ(rec.BoardCode, c.board);
    EXPECT_EQ(result.pld80MHz, c.pld80) << c.board;
    EXPECT_EQ(HeaderLines(*result.passport)[2], c.line);
  }
}

TEST(ApplyPassport, EntriesSetOnlyTheirOwnDividers) {
  PassportFields s;
  // Entry fields are number, threshold, divider, name and sensor type, as the header texts show.
  // Only channel 5's divider is written, so the preset dividers of 1 and 34 stay.
  s.channels = {{5, 30, 2, "A", 0}};
  s.analogRate = 2500;
  auto rec = Loaded(PassportBytes(s));
  rec.ChannelDividers[1] = 7;
  rec.ChannelDividers[34] = 8;
  ApplyPassport(rec);
  EXPECT_EQ(rec.ChannelDividers[5], 2);
  EXPECT_EQ(rec.ChannelDividers[1], 7);
  EXPECT_EQ(rec.ChannelDividers[34], 8);
  EXPECT_EQ(rec.AnalogSampleRate, 2500);
}

TEST(ParsePassport, ChannelCountIsTheLowByte) {
  PassportFields s;
  // Of the count word 0x0102 only the low byte, 2, sets how many entries are read and shown.
  s.channels = {{1, 0, 1, "", 4}, {2, 0, 1, "", 0}};
  s.countHigh = 1;  // count word 0x0102
  const auto bytes = PassportBytes(s);
  const auto info = ParsePassport(bytes.data(), bytes.size());
  EXPECT_EQ(info.channelCountWord, 0x0102);
  ASSERT_EQ(info.channels.size(), 2u);
  EXPECT_EQ(info.channels[1].number, 2);
  EXPECT_EQ(HeaderLines(info)[3], "Число каналов = 2");
}

TEST(HeaderLines, ExactTexts) {
  PassportFields s;
  s.board = 1200;
  s.channels = {{5, 30, 2, kOborotny1251, 4}, {34, 255, 0, "", 8}};
  // Day 45000.5 gives noon, and sensor type 8 reads IRIG-B.
  s.dateTime = 45000.5;
  s.analogRate = 1000;
  s.comment = "\xCF\xF0\xEE\xE1\xE0 1";  // "Проба 1"
  const auto bytes = PassportBytes(s);
  const auto lines = HeaderLines(ParsePassport(bytes.data(), bytes.size()));
  const std::vector<std::string> expected = {
      "RecBld",
      "Длина паспорта = " + std::to_string(bytes.size()),
      "Плата = Tkr-500",
      "Число каналов = 2",
      "Канал 5  Делитель = 2  Порог = 30  Имя отм. Оборотный  Тип Оборотный",
      "Канал 34  Делитель = 0  Порог = 255  Имя отм.   Тип IRIG-B",
      "Датирование = 15.03.2023  12:00:00",
      "част.дискр.аналог.кан. = 1000",
      "комментарий: Проба 1",
  };
  EXPECT_EQ(lines, expected);
}

TEST(HeaderLines, UsesTheGivenDateFormatter) {
  const auto bytes = PassportBytes({});
  // The formatter gets the passport's day count, and its text follows the date label.
  const auto lines = HeaderLines(ParsePassport(bytes.data(), bytes.size()),
                                 [](double d) { return "day " + std::to_string(static_cast<int>(d)); });
  EXPECT_EQ(lines[4], "Датирование = day 45000");
}

TEST(DefaultDateTimeText, DayCountsFrom1899_12_30) {
  struct Case {
    double days;
    const char* text;
  };
  // The integer part names the day and the fraction the time: −1.25 is day −1 (29.12) at 06:00.
  // Day 61 follows day 60 as 01.03.1900, with no 29 February. NaN and values too large for a date
  // give an error text with the value.
  const Case cases[] = {
      {100.0, "09.04.1900  00:00:00"},  // the default passport
      {0.0, "30.12.1899  00:00:00"},
      {45000.75, "15.03.2023  18:00:00"},
      {-1.25, "29.12.1899  06:00:00"},  // before day 0 the fraction still reads forward
      {60.0, "28.02.1900  00:00:00"},
      {61.0, "01.03.1900  00:00:00"},   // 1900 is no leap year
      {std::numeric_limits<double>::quiet_NaN(), "неверная дата (nan)"},
      {1e300, "неверная дата (1e+300)"},
  };
  for (const auto& c : cases) EXPECT_EQ(DefaultDateTimeText(c.days), c.text) << c.days;
}

TEST(SensorTypeName, AllNineAndOutOfRange) {
  EXPECT_STREQ(SensorTypeName(0), "Корневой");
  EXPECT_STREQ(SensorTypeName(5), "Корневой емкостный");
  EXPECT_STREQ(SensorTypeName(7), "единое время");
  EXPECT_STREQ(SensorTypeName(8), "IRIG-B");
  // Throws checks both the type and the exact message.
  EXPECT_TRUE(Throws<RangeError>([&] { SensorTypeName(9); }, "тип датчика 9 вне диапазона 0..8"));
}

// Damaged passports: each is refused with an error naming the field or value, and the
// recording keeps every value it had.
TEST(ApplyPassport, DamagedPassportsAreRefusedAndChangeNothing) {
  PassportFields good;
  good.channels = {{3, 10, 4, "abc", 2}};
  good.comment = "comment";
  const auto base = PassportBytes(good);  // 14 + 9 entry + 8 + 2 + 8 comment = 41, +4, fill 3 -> 48
  ASSERT_EQ(base.size(), 48u);

  // The length field at byte 6 is rewritten, then nine marks follow: 48 + 54 = 102 bytes, the size
  // the beyond-the-file message names.
  auto withLength = [&](std::uint32_t length) {
    auto b = base;
    StoreU32(b.data() + 6, length);
    AppendMarks(b, {{0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 5}, {0, 6}, {0, 7}, {0, 8}, {0, 9}});
    return b;
  };
  // In the base layout the entry count is at byte 12. The entry's number is at 14 and its divider
  // at 16. Its two-byte sensor type is at 21..22 (stored 2, so a high byte 1 reads 258). The date
  // starts at 23, and the comment's length byte is at 33.
  auto patched = [&](std::size_t offset, std::uint8_t value) {
    auto b = base;
    b[offset] = value;
    return b;
  };
  // truncated(8) cuts the file inside the four-byte length field at bytes 6..9.
  auto truncated = [&](std::size_t n) { return std::vector<std::uint8_t>(base.begin(), base.begin() + n); };
  // A length that leaves a field where the trailer or the marks should be: the field named.
  auto overrun = [](const char* field, int at, int width, std::uint32_t length) {
    return "паспорт повреждён: поле «" + std::string(field) + "» (байт " + std::to_string(at) + ", ширина " +
           std::to_string(width) + ") выходит за окончание «DATA» (байт " + std::to_string(length - 4) +
           ", поле «длина паспорта» " + std::to_string(length) + ")";
  };

  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    bool range;  // RangeError, else OverflowError
    std::string message;
  };
  // A comment length byte of 11 runs the comment from byte 34 to 45, past the trailer at 44 = 48 −
  // 4.
  const std::vector<Case> cases = {
      {"length field past the block", truncated(8), false,
       "паспорт повреждён: поле «длина паспорта» выходит за конец файла (8 байт)"},
      {"length beyond the file", withLength(1000), false,
       "паспорт повреждён: длина паспорта 1000 байт больше размера файла 102 байт"},
      // A length inside the passport's own fields: the marks would begin among them.
      {"length stops inside the board code", withLength(11), false, overrun("код платы", 10, 2, 11)},
      {"length stops inside the entry", withLength(20), false, overrun("делитель", 16, 1, 20)},
      {"length stops before the date", withLength(30), false, overrun("датирование", 23, 8, 30)},
      {"length beyond any passport", [&] {
         // The file is grown to hold the length, so the only fault left is a length above
         // kMaxPassportLength.
         auto b = withLength(static_cast<std::uint32_t>(kMaxPassportLength + 6));
         b.resize(kMaxPassportLength + 12, 0);
         return b;
       }(), false,
       "паспорт повреждён: длина паспорта " + std::to_string(kMaxPassportLength + 6) +
           " байт больше наибольшей возможной " + std::to_string(kMaxPassportLength) + " байт"},
      // The trailer in its place, but a field runs into it.
      {"comment runs into the trailer", patched(33, 11), false,
       "паспорт повреждён: поле «комментарий» (байт 34, ширина 11) выходит за окончание «DATA» (байт 44, "
       "поле «длина паспорта» 48)"},
      {"channel number 0", patched(14, 0), true,
       "паспорт повреждён: номер канала 0 в записи 1 из 1 вне диапазона 1..34"},
      {"channel number 35", patched(14, 35), true,
       "паспорт повреждён: номер канала 35 в записи 1 из 1 вне диапазона 1..34"},
      {"sensor type 9", patched(21, 9), true, "паспорт повреждён: тип датчика 9 канала 3 вне диапазона 0..8"},
      {"sensor type high byte", patched(22, 1), true,
       "паспорт повреждён: тип датчика 258 канала 3 вне диапазона 0..8"},
      // The second of 200 entries would start on the date field, whose bytes are no
      // channel number; had they been, the entries would have run past the length.
      {"more entries than there are", patched(12, 200), true,
       "паспорт повреждён: номер канала 0 в записи 2 из 200 вне диапазона 1..34"},
      {"entries run past the length", [] {
         // Three entries declared, two present, and the trailer right after them.
         std::vector<std::uint8_t> b;
         // Two six-byte entries with empty names end at byte 26, where the trailer starts. The
         // third entry's number field would therefore lie on the trailer, which gives an
         // OverflowError.
         ByteWriter w(b);
         w.Bytes("RecBld", 6);
         w.U32(30);
         w.U16(1200);
         w.U16(3);
         for (int e = 1; e <= 2; ++e) {
           w.U8(static_cast<std::uint8_t>(e));
           w.U8(0);
           w.U8(1);
           w.ShortString("");
           w.U16(0);
         }
         w.Bytes("DATA", 4);
         return b;
       }(), false,
       "паспорт повреждён: поле «номер канала» (байт 26, ширина 2) выходит за окончание «DATA» (байт 26, "
       "поле «длина паспорта» 30)"},
  };
  for (const auto& c : cases) {
    auto rec = Loaded(c.bytes);
    // These values would be replaced by a successful apply, so any change made before the throw
    // shows in the snapshot.
    rec.PassportLength = 48;
    rec.MarkCount = 3;
    rec.TickFrequency = 80'000'000;
    rec.ChannelDividers[3] = 11;
    rec.AnalogSampleRate = 77;
    const Snapshot before = Take(rec);
    const auto apply = [&] { ApplyPassport(rec); };
    EXPECT_TRUE(c.range ? Throws<RangeError>(apply, c.message) : Throws<OverflowError>(apply, c.message)) << c.name;
    EXPECT_TRUE(Take(rec) == before) << c.name;
  }
}

// The marks start where the length field says, whatever lies between the comment and them:
// other fill or another trailer than a recorder writes is read past, with a warning that
// says what is odd (a length one byte off reads every mark out of step, and the user sees
// why). A sound passport has no warning.
TEST(ApplyPassport, OddFillOrTrailerIsReadByTheLengthWithAWarning) {
  PassportFields fields;
  fields.comment = "comment";
  const auto base = PassportBytes(fields);  // 14 + 8 + 2 + 8 comment = 32, +4, fill 6 -> 42
  ASSERT_EQ(base.size(), 42u);
  // Three six-byte marks: code 1, a zero byte and a little-endian four-byte tick count of 10, 20
  // and 30.
  const std::vector<std::uint8_t> marks = {1, 0, 10, 0, 0, 0, 1, 0, 20, 0, 0, 0, 1, 0, 30, 0, 0, 0};
  // The passport with its length field set, then `between` (after the comment, instead of
  // the fill and the trailer), then the marks.
  auto make = [&](const std::string& between) {
    // Bytes 0..31 end with the comment; the length field then covers `between` exactly, so the
    // marks follow it.
    std::vector<std::uint8_t> b(base.begin(), base.begin() + 32);
    b.insert(b.end(), between.begin(), between.end());
    StoreU32(b.data() + 6, static_cast<std::uint32_t>(b.size()));
    b.insert(b.end(), marks.begin(), marks.end());
    return b;
  };
  const std::string trailer = "перед первой отметкой нет окончания «DATA»";
  auto fill = [](int n) { return "после комментария " + std::to_string(n) + " байт заполнения вместо 1..6"; };
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::string odd;  // empty: no warning
  };
  // A recorder writes one to six fill bytes, then DATA. A missing trailer, fill outside 1..6, or
  // both give a warning. Without a trailer, all 20 bytes but the last four count as fill (16).
  const std::vector<Case> cases = {
      {"as a recorder writes it", make("FFFFFFDATA"), ""},
      {"one fill byte", make("FDATA"), ""},
      {"the trailer overwritten", make("FFFFFFXXXX"), trailer},
      {"seven fill bytes", make("FFFFFFFDATA"), fill(7)},
      {"no fill", make("DATA"), fill(0)},
      {"neither", make("FFFFFFFFFFFFFFFFFFFF"), trailer + ", " + fill(16)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto rec = Loaded(c.bytes);
    ApplyPassport(rec);
    const std::uint32_t length = static_cast<std::uint32_t>(c.bytes.size() - marks.size());
    EXPECT_EQ(rec.PassportLength, length);
    ASSERT_EQ(rec.MarkCount, 3u);
    EXPECT_EQ(rec.Marks()[2].Ticks, 30u);
    const PassportInfo info = ParsePassport(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(info.comment, "comment");
    EXPECT_EQ(info.warning, c.odd.empty() ? std::string()
                                          : "паспорт: " + c.odd + "; отметки читаются с байта " +
                                                std::to_string(length) + ", как указывает поле «длина паспорта»");
  }
}

TEST(ApplyPassport, DefaultPassportParses) {
  Recording rec;  // holds the 48-byte default passport
  const auto result = ApplyPassport(rec);
  ASSERT_TRUE(result.passport);
  EXPECT_EQ(rec.PassportLength, 48u);
  EXPECT_EQ(rec.MarkCount, 0u);
  EXPECT_EQ(rec.TickFrequency, 40'000'000);
  const auto lines = HeaderLines(*result.passport);
  // Board 666 is unknown, so, as in the board-code test, the clock stays as it was; the date line
  // is day 100.
  EXPECT_EQ(lines[2], "Плата = T666");
  EXPECT_EQ(lines[4], "Датирование = 09.04.1900  00:00:00");
  EXPECT_EQ(lines.back(), "комментарий: \"Default header\" ");
}

TEST(ApplyPassport, RealRecordingCh3) {
  std::ifstream f(DataPath("ch3_probe1.bld"), std::ios::binary);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
  auto rec = Loaded(bytes);
  // Preset to 80 MHz so that board 1200 visibly resets it to 40 MHz; the marks are the whole
  // 6-byte steps after the passport.
  rec.TickFrequency = 80'000'000;
  const auto result = ApplyPassport(rec);
  ASSERT_TRUE(result.passport);
  EXPECT_EQ(rec.BoardCode, 1200);
  EXPECT_EQ(rec.TickFrequency, 40'000'000);
  EXPECT_EQ(rec.PassportLength % 6, 0u);
  EXPECT_EQ(rec.MarkCount, (bytes.size() - rec.PassportLength) / 6);
  const auto lines = HeaderLines(*result.passport);
  ASSERT_GE(lines.size(), 6u);
  EXPECT_EQ(lines[4], "Канал 1  Делитель = 1  Порог = 50  Имя отм. Оборотный  Тип Оборотный");
}

}  // namespace
