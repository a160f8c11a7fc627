#include "recording/Recording.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "RecordingBuilder.h"

namespace tiprex::recording {
namespace {

using testing::M;
using testing::MakeRecording;

// A clone carries every value of the original (compared as a whole, so a value added to
// RecordingValues is checked with the rest) and its own copy of the bytes; the arrival
// census belongs to the original's block and does not travel.
TEST(RecordingClone, CopiesEveryValueAndTheBytesButNotTheArrivalCensus) {
  Recording original = MakeRecording({{0, 100}, {1, 150}, {0, 200}});
  original.TickFrequency = 80'000'000;
  original.FileName = "run7.bld";
  original.BoardCode = 1200;
  original.ChannelDividers[3] = 4;
  original.AnalogSampleRate = 5000.5;
  original.ChannelCounts[0] = 2;
  original.ChannelCounts[1] = 1;
  original.InversionCount = 1;
  original.TachoChannel = 1;
  original.StrayTailBytes = 3;
  original.ArrivalTally = std::make_unique<MarkTally>();

  Recording copy = original.Clone();
  EXPECT_TRUE(static_cast<const RecordingValues&>(copy) == static_cast<const RecordingValues&>(original));
  EXPECT_EQ(copy.ArrivalTally, nullptr);
  ASSERT_EQ(copy.Size(), original.Size());
  EXPECT_EQ(std::memcmp(copy.Data(), original.Data(), original.Size()), 0);

  // Independent: an edit of the copy leaves the original as it was.
  ASSERT_NE(copy.Data(), original.Data());
  copy.Marks()[0].Ticks = 999;
  copy.FileName = "other.bld";
  EXPECT_EQ(original.Marks()[0].Ticks, 100u);
  EXPECT_EQ(original.FileName, "run7.bld");
}

}  // namespace
}  // namespace tiprex::recording
