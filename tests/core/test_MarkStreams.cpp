#include "analysis/vibration/MarkStreams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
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

// A recording described by its true time line: marks of the given channel pattern (cycled)
// with steps of 1000..2999 ticks from `start`, and changes at chosen marks: a step of its
// own (back or far forward), an analog record put before it, or the pattern switched.
struct Change {
  std::size_t at;
  std::optional<std::int64_t> step = {};  // the step to mark `at` instead of the usual one
  bool analogBefore = false;
  std::vector<std::uint8_t> pattern = {};  // from mark `at` on (empty: unchanged)
};

struct Truth {
  std::vector<TIndex> marks;
  Streams streams;
};

Truth Recording(std::int64_t start, std::size_t count, std::vector<std::uint8_t> pattern,
                const std::vector<Change>& changes, const std::vector<std::uint8_t>& probes) {
  std::mt19937 random(7);
  Truth truth;
  truth.streams.probes.resize(probes.size());
  std::int64_t t = start, latest = start;
  for (std::size_t i = 0; i < count; ++i) {
    const auto change = std::find_if(changes.begin(), changes.end(), [&](const Change& c) { return c.at == i; });
    std::int64_t step = 1000 + random() % 2000;
    if (change != changes.end()) {
      if (change->step) step = *change->step;
      if (change->analogBefore) truth.marks.push_back(TIndex{42, 0, static_cast<std::uint32_t>(random())});
      if (!change->pattern.empty()) pattern = change->pattern;
    }
    if (i > 0) {
      if (step < 0) ++truth.streams.backward;
      t += step;
      latest = std::max(latest, t);
    }
    const std::uint8_t code = pattern[i % pattern.size()];
    truth.marks.push_back(TIndex{code, 0, static_cast<std::uint32_t>(t)});
    if (code == 0) truth.streams.tacho.push_back(t);
    for (std::size_t p = 0; p < probes.size(); ++p)
      if (code == probes[p]) truth.streams.probes[p].push_back(t);
  }
  // The counter wrapped as often as the turns of the latest time reached.
  truth.streams.wraps = static_cast<std::uint64_t>((latest >> 32) - (start >> 32));
  std::sort(truth.streams.tacho.begin(), truth.streams.tacho.end());
  for (auto& column : truth.streams.probes) std::sort(column.begin(), column.end());
  return truth;
}

// The streams hold the true time line whatever the marks hold and however they are cut
// into pieces: backward steps next to each other, a step of exactly half the counter
// (forward) and one tick more (backward), equal ticks, analog records first and anywhere,
// a wrap while a probe has no mark (its next time in the new turn of the counter), a
// probe's storage filling its first block.
TEST(MarkStreams, PiecesOfAnyKindGiveTheTrueTimes) {
  constexpr std::int64_t kTop = std::int64_t{1} << 32;
  const std::vector<std::uint8_t> rotor = {0, 1, 2, 5, 1, 2, 1, 2};
  struct Case {
    const char* what;
    std::int64_t start;
    std::size_t count;
    std::vector<std::uint8_t> pattern;
    std::vector<Change> changes;
  };
  std::vector<Case> cases = {
      {"plain", 5, 1000, rotor, {}},
      {"wrap inside runs", kTop - 70'000, 1000, rotor, {}},
      {"step of exactly half the counter is forward", 5, 300, rotor, {{64, kTop / 2}, {130, kTop / 2}}},
      {"one tick more reads backwards", 5, 300, rotor, {{64, kTop / 2}, {100, -(kTop / 2 - 1)}}},
      {"backward steps at the edges of runs", 1'000'000, 400, rotor, {{64, -5}, {65, -700}, {128, -1}, {129, 0}, {200, 0}}},
      {"back across the wrap and forward again is one wrap", kTop - 50'000, 400, rotor,
       {{100, -300'000}, {101, 150'000}}},
      {"equal ticks are in order", 9, 200, rotor, {{70, 0}, {71, 0}}},
      {"analog records at the edges of runs", 5, 400, rotor,
       {{0, {}, true}, {63, {}, true}, {64, {}, true}, {127, {}, true}, {250, {}, true}}},
      {"probe silent across a wrap", kTop - 500'000, 2000, rotor, {{100, {}, false, {0, 1, 1, 5}}, {1500, {}, false, rotor}}},
      {"a probe's storage fills inside a run", 5, (std::size_t{1} << 20) * 13 / 10, {1, 1, 1, 1, 1, 1, 1, 0, 1, 1, 2}, {}},
  };
  for (const auto& c : cases) {
    const Truth truth = Recording(c.start, c.count, c.pattern, c.changes, {1, 2});
    for (const std::size_t piece : {std::size_t{0}, std::size_t{1}, std::size_t{63}, std::size_t{65}, std::size_t{1000}}) {
      if (piece == 1 && c.count > 100'000) continue;
      SCOPED_TRACE(std::string(c.what) + ", pieces of " + std::to_string(piece) + " marks");
      MarkStreams s(0, {1, 2});
      const std::size_t step = piece == 0 ? truth.marks.size() : piece;
      for (std::size_t i = 0; i < truth.marks.size(); i += step)
        s.Feed(truth.marks.data() + i, std::min(step, truth.marks.size() - i));
      s.Finish();
      const Streams got = Take(s);
      ASSERT_EQ(got.wraps, truth.streams.wraps);
      ASSERT_EQ(got.backward, truth.streams.backward);
      ASSERT_EQ(got.tacho, truth.streams.tacho);
      ASSERT_EQ(got.probes, truth.streams.probes);
    }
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
