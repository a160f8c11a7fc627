/*
 * Checks ChannelTableRows, which turns a recording's per-channel mark counts into text rows with a
 * label, the count and a per-revolution figure. The tacho row shows a marker instead of a figure.
 * Counted sets the counts directly, so with 1000 tacho marks the divisor is 999 revolutions.
 */
#include "analysis/ChannelTable.h"

#include <gtest/gtest.h>

#include "RecordingBuilder.h"

using namespace tiprex;
using namespace tiprex::analysis;

namespace {

// The counts are overwritten after the marks are built, so they need not match the three marks.
// Code 41 gets 7 so a later row has a figure: 7 / 999 gives 0.00700700701.
recording::Recording Counted(std::uint32_t tacho, std::uint32_t code2) {
  auto rec = tiprex::testing::MakeRecording({{0, 1}, {2, 2}, {0, 3}});
  rec.ChannelCounts.fill(0);
  rec.ChannelCounts[0] = tacho;
  rec.ChannelCounts[2] = code2;
  rec.ChannelCounts[41] = 7;
  rec.TachoChannel = 0;
  return rec;
}

TEST(ChannelTableRows, CountsPerRevolutionAndTheTachoRow) {
  const auto rows = ChannelTableRows(Counted(1000, 12000));
  ASSERT_EQ(rows.size(), 38u);
  EXPECT_EQ(rows[0].label, "Канал 1");
  EXPECT_EQ(rows[0].count, "1000");
  EXPECT_EQ(rows[0].perRevolution, "ТАХО");
  EXPECT_EQ(rows[2].label, "Канал 3");
  EXPECT_EQ(rows[2].count, "12000");
  EXPECT_EQ(rows[2].perRevolution, "12.012012");  // 12 000 / 999 to nine significant digits
  EXPECT_EQ(rows[33].label, "Канал 34");
  // After row 33 ("Канал 34") the rows jump to the label "Канал 40".
  EXPECT_EQ(rows[34].label, "Канал 40");
  EXPECT_EQ(rows[35].code, 41);
  EXPECT_EQ(rows[35].perRevolution, "0.00700700701");
  // The optional second argument is the decimal separator written into the figure.
  EXPECT_EQ(ChannelTableRows(Counted(1000, 12000), ',')[2].perRevolution, "12,012012");
}

TEST(ChannelTableRows, NothingWithoutTwoTachoMarks) {
  EXPECT_TRUE(ChannelTableRows(Counted(1, 500)).empty());  // no division by zero
  auto one = tiprex::testing::MakeRecording({{0, 1}});
  one.ChannelCounts[0] = 5;
  // A single tacho mark is no revolution either, so no rows come back.
  EXPECT_TRUE(ChannelTableRows(one).empty());
}

}  // namespace
