// BuildPassport (declared in recording/Passport.h): the byte layout, the fill rule and
// the refusal of over-long short strings.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "recording/ByteIO.h"
#include "recording/Errors.h"
#include "recording/Passport.h"
#include "ExpectThrow.h"

using ::tiprex::testing::Throws;

using namespace tiprex::recording;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Builds expected byte vectors from int literals such as 0xE8 or 'R'. Each value is narrowed to
// uint8_t, so the lists only hold values from 0 to 255.
Bytes Of(std::initializer_list<int> v) {
  Bytes b;
  for (int x : v) b.push_back(static_cast<std::uint8_t>(x));
  return b;
}

// Copies n bytes starting at offset from. The iterators are not checked, so from + n must stay
// within b.size().
Bytes Slice(const Bytes& b, std::size_t from, std::size_t n) {
  return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from), b.begin() + static_cast<std::ptrdiff_t>(from + n));
}

// Gives the bytes of a C string without its terminating zero, so Text("DATA") is exactly the four
// trailer bytes.
Bytes Text(const char* s) { return Bytes(s, s + std::strlen(s)); }

// Multi-byte fields are little-endian. For example, board 1280 is 0x0500 and is stored as 0x00
// 0x05, and rate 1000 is 0x03E8 and is stored as 0xE8 0x03.
TEST(BuildPassport, EmptyPassportIsThirtyBytes) {
  PassportInfo info;
  info.board = 1280;
  info.dateTime = 100.0;
  info.analogRate = 1000;
  const Bytes p = BuildPassport(info);
  // 6 + 4 + 2 + 2 + 8 + 2 + 1 = 25, with the trailer 29: one fill character.
  const Bytes expected = Of({'R', 'e', 'c', 'B', 'l', 'd',
                             30, 0, 0, 0,                          // length
                             0x00, 0x05,                           // board 1280
                             0, 0,                                 // no channels
                             0, 0, 0, 0, 0, 0, 0x59, 0x40,         // 100.0
                             0xE8, 0x03,                           // 1000 Hz
                             0,                                    // empty comment
                             'F', 'D', 'A', 'T', 'A'});
  // The whole vectors are compared, so a missing, extra or misplaced byte anywhere in the passport
  // fails the test.
  EXPECT_EQ(p, expected);
}

// The fill brings the total up to the next multiple of six but is never zero. A total that is
// already divisible by six gets six characters. For a comment of 2: 25 + 2 + 4 = 31, and 36 − 31
// leaves 5 fill characters.
TEST(BuildPassport, FillIsOneToSixAndLengthAMultipleOfSix) {
  struct Case {
    std::size_t commentLength;
    std::size_t fill;
    std::uint32_t length;
  };
  const Case cases[] = {
      {0, 1, 30},
      {1, 6, 36},  // 30 bytes before the fill already: six characters, never none
      {2, 5, 36},
      {6, 1, 36},
      {7, 6, 42},  // parts and trailer add up to 36
  };
  for (const auto& c : cases) {
    PassportInfo info;
    info.comment.assign(c.commentLength, 'x');
    const Bytes p = BuildPassport(info);
    ASSERT_EQ(p.size(), c.length) << "comment of " << c.commentLength;
    // Offset 6 holds the 32-bit length field, which counts the whole passport including fill and
    // trailer.
    EXPECT_EQ(LoadU32(p.data() + 6), c.length);
    // The fill lies between the comment and the 4-byte trailer, so it starts at size − 4 − fill.
    const std::size_t fillAt = p.size() - 4 - c.fill;
    // The comment's length byte is found commentLength + 1 bytes before the fill. This shows the
    // comment is a length-prefixed string placed directly before the fill.
    EXPECT_EQ(p[fillAt - 1 - c.commentLength], c.commentLength) << "the comment ends right before the fill";
    EXPECT_EQ(Slice(p, fillAt, c.fill), Bytes(c.fill, 'F')) << "comment of " << c.commentLength;
    EXPECT_EQ(Slice(p, p.size() - 4, 4), Text("DATA"));
  }
}

// A channel entry is number, threshold, divider, a name-length byte, the name bytes, then a 16-bit
// little-endian type. That makes 6 + name length bytes: 8 for the two-byte name and 6 for the
// empty one.
TEST(BuildPassport, ChannelEntriesAreLaidOutByteForByte) {
  PassportInfo info;
  info.board = 1200;
  info.channelCountWord = 0x0100;  // the high byte is carried, the low byte is the count
  info.channels.push_back({5, 30, 2, "\xC4\x31", 8});  // "Д1" in code page 1251, IRIG-B
  info.channels.push_back({34, 255, 0, "", 0x0102});
  info.dateTime = 0.5;
  info.comment = "ok";
  const Bytes p = BuildPassport(info);

  EXPECT_EQ(Slice(p, 10, 2), Of({0xB0, 0x04}));  // board 1200
  EXPECT_EQ(Slice(p, 12, 2), Of({2, 1}));        // count word 0x0102
  EXPECT_EQ(Slice(p, 14, 8), Of({5, 30, 2, 2, 0xC4, '1', 8, 0}));
  EXPECT_EQ(Slice(p, 22, 6), Of({34, 255, 0, 0, 0x02, 0x01}));
  EXPECT_EQ(Slice(p, 28, 8), Of({0, 0, 0, 0, 0, 0, 0xE0, 0x3F}));  // 0.5
  // analogRate is not set here, and its two bytes come out as zero.
  EXPECT_EQ(Slice(p, 36, 2), Of({0, 0}));
  EXPECT_EQ(Slice(p, 38, 3), Of({2, 'o', 'k'}));
  // 41 bytes, 45 with the trailer: three fill characters, length 48.
  EXPECT_EQ(p.size(), 48u);
  // The fill starts right after the comment's last byte, which is at offset 40.
  EXPECT_EQ(Slice(p, 41, 3), Text("FFF"));
}

// A one-byte length prefix holds at most 255. Longer channel names or comments throw RangeError,
// and the message gives the channel number and the actual length.
TEST(BuildPassport, RefusesShortStringsOf256CharactersOrMore) {
  struct Case {
    std::string name;
    std::string comment;
    const char* message;  // empty: accepted
  };
  const Case cases[] = {
      {std::string(255, 'a'), std::string(255, 'b'), ""},
      {std::string(256, 'a'), "", "имя датчика канала 3 длиннее 255 символов (256)"},
      {"", std::string(300, 'b'), "комментарий паспорта длиннее 255 символов (300)"},
  };
  for (const auto& c : cases) {
    PassportInfo info;
    info.channels.push_back({3, 0, 1, c.name, 1});
    info.comment = c.comment;
    // An empty message marks the accepted case.
    if (*c.message == '\0') {
      const Bytes p = BuildPassport(info);
      // Offset 17 is the first channel's name-length byte: 6 + 4 + 2 + 2 header bytes, then the
      // number, threshold and divider bytes.
      EXPECT_EQ(p[17], 255) << "name length byte";
      EXPECT_EQ(p.size() % 6, 0u);
      continue;
    }
    EXPECT_TRUE(Throws<RangeError>([&] { BuildPassport(info); }, c.message)) << c.message;
  }
}

TEST(BuildPassport, ParsesBackToTheSameFields) {
  PassportInfo info;
  info.board = 1280;
  info.channelCountWord = 0x0700;
  info.channels = {{1, 40, 1, "\xD2\xE0\xF5\xEE", 4}, {7, 30, 3, std::string(255, 'n'), 8}};
  info.dateTime = 45366.4375;
  info.analogRate = 65535;
  info.comment = std::string(200, 'c');
  const Bytes p = BuildPassport(info);
  // ParsePassport fills length from the length field, so it must equal the size BuildPassport
  // produced.
  const PassportInfo back = ParsePassport(p.data(), p.size());
  EXPECT_EQ(back.length, p.size());
  EXPECT_EQ(back.board, info.board);
  // The high byte 0x07 is carried over and the low byte becomes the two channels, so 0x0702 comes
  // back rather than the 0x0700 that was set.
  EXPECT_EQ(back.channelCountWord, 0x0702);
  ASSERT_EQ(back.channels.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(back.channels[i].number, info.channels[i].number);
    EXPECT_EQ(back.channels[i].threshold, info.channels[i].threshold);
    EXPECT_EQ(back.channels[i].divider, info.channels[i].divider);
    EXPECT_EQ(back.channels[i].name, info.channels[i].name);
    EXPECT_EQ(back.channels[i].type, info.channels[i].type);
  }
  // Exact equality on a double: the round trip must return the same eight bytes.
  EXPECT_EQ(back.dateTime, info.dateTime);
  EXPECT_EQ(back.analogRate, info.analogRate);
  EXPECT_EQ(back.comment, info.comment);
}

// 256 does not fit the count's low byte, and BuildPassport refuses it with the count in the
// message.
TEST(BuildPassport, RefusesMoreThan255Channels) {
  PassportInfo info;
  info.channels.resize(256, PassportChannel{1, 0, 0, "", 0});
  EXPECT_TRUE(Throws<RangeError>([&] { BuildPassport(info); }, "в паспорте не может быть больше 255 каналов (256)"));
}

}  // namespace
