#include "analysis/vibration/MarkStreams.h"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <vector>

using namespace tiprex;
using analysis::vibration::MarkStreams;
using recording::TIndex;

namespace {

struct Streams {
  std::vector<std::int64_t> tacho;
  std::vector<std::vector<std::int64_t>> probes;
  std::uint64_t wraps = 0, backward = 0;
};

Streams Take(MarkStreams& s) {
  Streams out{s.tacho, {}, s.counterWraps, s.backwardSteps};
  for (auto& column : s.probes) {
    out.probes.emplace_back();
    column.ForEachTime([&](std::int64_t t) { out.probes.back().push_back(t); });
  }
  return out;
}

// Marks that begin with analog records (a first part may hold no timed mark), then the
// tacho (code 0), two probes (1, 2), a channel nobody asked for (5) and analog records
// (40, 41) in a random order, with steps that wrap the counter every few marks and now
// and then go backwards.
std::vector<TIndex> Marks() {
  std::mt19937 random(11);
  std::vector<TIndex> marks(3, TIndex{40, 0, 123});
  std::uint32_t ticks = 4'000'000'000u;
  const std::uint8_t codes[] = {0, 1, 1, 2, 2, 5, 40, 41};
  for (int i = 0; i < 60; ++i) {
    const std::uint8_t code = codes[random() % 8];
    if (code < 40) {
      const std::uint32_t r = random() % 10;
      ticks += r == 0 ? -static_cast<std::uint32_t>(random() % 100000)  // backwards
               : r < 4 ? 1'500'000'000u + random() % 100              // a long forward step
                       : random() % 50000;
    }
    marks.push_back(TIndex{code, 0, code < 40 ? ticks : static_cast<std::uint32_t>(random())});
  }
  return marks;
}

// A pass split in two anywhere (the second part begun after the first part's last timed
// mark, then appended) gives the streams of one pass: wraps and backward steps at the cut,
// analog records there, a first part without a timed mark.
TEST(MarkStreams, APassSplitInTwoIsOnePass) {
  const std::vector<TIndex> marks = Marks();
  MarkStreams whole(0, {1, 2});
  whole.Feed(marks.data(), marks.size());
  ASSERT_GT(whole.counterWraps, 3u);
  ASSERT_GT(whole.backwardSteps, 1u);
  const Streams expected = Take(whole);

  for (std::size_t cut = 0; cut <= marks.size(); ++cut) {
    SCOPED_TRACE("cut before mark " + std::to_string(cut));
    MarkStreams first(0, {1, 2});
    MarkStreams later = first.EmptyLike();
    for (std::size_t i = cut; i > 0; --i)
      if (marks[i - 1].IsTimed()) {
        later.ContinueAfter(marks[i - 1].Ticks);
        break;
      }
    first.Feed(marks.data(), cut);
    later.Feed(marks.data() + cut, marks.size() - cut);
    first.Append(std::move(later));
    const Streams got = Take(first);
    ASSERT_EQ(got.tacho, expected.tacho);
    ASSERT_EQ(got.probes, expected.probes);
    ASSERT_EQ(got.wraps, expected.wraps);
    ASSERT_EQ(got.backward, expected.backward);
  }
}

// Appending streams that did not begin where these end is a fault of the caller, never a
// silently shifted time line.
TEST(MarkStreams, AppendRefusesStreamsThatDoNotFollow) {
  const std::vector<TIndex> marks = Marks();
  MarkStreams first(0, {1, 2});
  first.Feed(marks.data(), 100);
  MarkStreams unrelated = first.EmptyLike();
  unrelated.ContinueAfter(marks[100].Ticks + 1);
  unrelated.Feed(marks.data() + 100, 10);
  EXPECT_THROW(first.Append(std::move(unrelated)), std::logic_error);
  MarkStreams fresh = first.EmptyLike();  // begun plainly, not after these
  fresh.Feed(marks.data() + 100, 10);
  EXPECT_THROW(first.Append(std::move(fresh)), std::logic_error);
}

}  // namespace
