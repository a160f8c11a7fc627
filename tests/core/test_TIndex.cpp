/*
 * Checks the helpers around a mark record. It covers wrap-aware signed and forward tick
 * differences, writing a mark's channel code and flag bit, equality that ignores bits 6 and 7,
 * clamping doubles to the float range, and unpacking two 12-bit analog samples. The difference
 * rows run through both the free Diff and TIndex::Diff, so the two must agree.
 */
#include "recording/TIndex.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

using namespace tiprex::recording;

namespace {

struct DiffCase {
  std::uint32_t a, b;
  std::int64_t expected;
};

// Worked row: 16 - 4294967280 taken modulo 2^32 is 32, read as signed. 2^31 is where the reading
// turns negative: 2147483648 stays positive, but 2147483649 gives -2147483647.
TEST(TIndexDiff, WrapAwareSignedDifference) {
  const DiffCase cases[] = {
      {16, 4294967280u, 32},                 // the counter wrapped between the two
      {4294967280u, 16, -32},
      {2147483648u, 0, 2147483648LL},        // exactly 2^31 stays as computed
      {0, 2147483648u, -2147483648LL},
      {2147483649u, 0, -2147483647LL},       // beyond 2^31 reads as negative
      {100, 100, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Diff(c.a, c.b), c.expected) << c.a << " - " << c.b;
    EXPECT_EQ(TIndex::Diff(c.a, c.b), c.expected);
  }
  // The same wrapped pair goes through operator- on two marks, and on a mark mixed with a bare
  // tick count in both orders.
  TIndex x{0, 0, 16}, y{0, 0, 4294967280u};
  EXPECT_EQ(x - y, 32);
  EXPECT_EQ(x - 4294967280u, 32);
  EXPECT_EQ(4294967280u - x, -32);
}

struct ForwardCase {
  std::uint32_t later, earlier, expected;
  bool inverted;
};

// When later is below earlier, the wrapped difference is accepted only if it is below 2^31. So 0
// after 2147483649 gives 2147483647, while 5 after 10 or 0 after 2^31 is an inversion with result
// 0. When later is not below earlier, the plain difference comes back whole.
TEST(TIndexForwardDiff, AllowsOneWrapAndReportsInversions) {
  const ForwardCase cases[] = {
      {10, 4294967280u, 26, false},
      {5, 10, 0, true},
      {0, 2147483648u, 0, true},
      {0, 2147483649u, 2147483647u, false},
      {4294967295u, 0, 4294967295u, false},  // large spans are never folded
  };
  for (const auto& c : cases) {
    // inv starts opposite to the expected flag, so the check after the call proves ForwardDiff
    // wrote it in every row.
    bool inv = !c.inverted;
    EXPECT_EQ(ForwardDiff(c.later, c.earlier, inv), c.expected) << c.later << " after " << c.earlier;
    EXPECT_EQ(inv, c.inverted);
  }
}

TEST(TIndexChannel, CodeWritesKeepFlagBits) {
  // 0x80 is a flag bit above the code. WCh(0x41) replaces only the code, so 0x41's bit 6 is
  // dropped and 0x80 stays, giving 0x81. B1WCh sets and clears bit 7 alone.
  TIndex m{0x80, 0, 0};
  m.WCh(0x41);
  EXPECT_EQ(m.Ch, 0x81);
  EXPECT_EQ(m.RCh(), 1);
  EXPECT_TRUE(m.B1RCh());
  m.B1WCh(false);
  EXPECT_EQ(m.Ch, 0x01);
  m.B1WCh(true);
  EXPECT_EQ(m.Ch, 0x81);
}

TEST(TIndexEquality, IgnoresBits6And7ButNotMarker) {
  // 0x05 and 0xC5 differ only in bits 6 and 7 and compare equal; a different second field or a
  // different code does not.
  EXPECT_EQ((TIndex{0x05, 1, 77}), (TIndex{0xC5, 1, 77}));
  EXPECT_FALSE((TIndex{0x05, 1, 77}) == (TIndex{0x05, 2, 77}));
  EXPECT_FALSE((TIndex{0x05, 1, 77}) == (TIndex{0x06, 1, 77}));
}

TEST(TIndexClamp, LimitsToSingleRange) {
  // Values beyond float's range become its largest finite value of the same sign, not infinity.
  EXPECT_EQ(ClampToSingle(1e300), std::numeric_limits<float>::max());
  EXPECT_EQ(ClampToSingle(-1e39), -std::numeric_limits<float>::max());
  EXPECT_EQ(ClampToSingle(1.5), 1.5f);
}

TEST(TIndexAnalog, DecodesTwoTwelveBitSamples) {
  // bytes: 40, 0x34, 0xF2 | 41, 0xCD, 0xAB -> samples 0x234 and 0xBCD
  TIndex m{40, 0x34, 0xABCD29F2u};
  auto p = DecodeAnalog(m);
  EXPECT_EQ(p.code1, 40);
  EXPECT_EQ(p.sample1, 0x234);
  EXPECT_EQ(p.code2, 41);
  EXPECT_EQ(p.sample2, 0xBCD);
}

}  // namespace
