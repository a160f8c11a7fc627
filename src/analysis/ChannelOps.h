#pragma once
// Whole-channel edits: deleting every mark of a channel (stoppable), copying a channel
// into statistics channel 34 and moving channel 34 back, deleting an analog input, and
// truncating the recording to the stretch shown on the chart.
//
// Channel codes here are codes (user channel number - 1 for 1..34, the code itself for
// analog inputs 40..43). The window asks its question first; Cancel changes nothing.
//
// Cost: each command is one pass over the marks (the copy: one removal pass and one
// backward pass that moves each mark once after growing the block). Thread-safety:
// none; works on the caller's Recording.

#include <cstdint>
#include <string>

#include "recording/Progress.h"
#include "recording/Recording.h"

namespace tiprex::analysis {

// Shown when the analog "Удалить" runs with a row that is no analog input.
inline constexpr const char* kNoAnalogRowMessage = "Выберите в таблице строку аналогового входа (40–43)";

struct ChannelDeletion {
  std::uint32_t removed = 0;
  bool stopped = false;  // the user stopped it: only the marks before that point went
};

// Removes every mark whose channel code (Ch and 0x3F) equals `code`, keeping the
// counters as DeleteMarks does. Polls progress.Cancelled() as it goes: when it answers
// true the marks removed so far stay removed and all others stay, in order.
ChannelDeletion DeleteChannelMarks(recording::Recording& rec, std::uint8_t code,
                                   recording::ProgressSink& progress = recording::NullProgress());

struct ChannelCopy {
  std::uint32_t removed = 0;  // former marks of the destination
  std::uint32_t copied = 0;
  bool stopped = false;       // stopped while clearing the destination: nothing copied
};

// Replaces the marks of `dst` by a copy of every mark of `src`: each copy (Ch = dst, no
// flags, Marker and Ticks of the source) lies directly before its source mark. The
// destination's count becomes the copies made (and TachoCount follows when dst is the
// tacho channel). Throws RangeError for untimed codes and OverflowError when the
// recording would exceed the mark limit (the destination is cleared by then, as the
// command clears it first).
ChannelCopy CopyChannelMarks(recording::Recording& rec, std::uint8_t src, std::uint8_t dst,
                             recording::ProgressSink& progress = recording::NullProgress());

// "Переместить из 34": every mark of `from` is re-coded to `to` (flags kept, places
// kept), moving the counts (and TachoCount when either is the tacho channel). Throws
// RangeError for untimed codes. Returns the marks re-coded.
std::uint32_t MoveChannelMarks(recording::Recording& rec, std::uint8_t from, std::uint8_t to);

// "Усечение": keeps the marks first .. last - 1 and then recounts (CountMarks,
// TachoCount := the tacho channel's count); the caller replots and refreshes.
struct Truncation {
  bool done = false;    // false: nothing changed, `message` says why
  std::uint32_t first = 0, last = 0;
  std::string message;
};

// Revolution axis: first and last are the tacho marks numbered trunc(min) and trunc(max)
// (counting from 1). When either does not exist or last does not lie after first (nothing
// would be kept), nothing changes.
Truncation TruncateToRevolutions(recording::Recording& rec, double min, double max,
                                 recording::ProgressSink& progress = recording::NullProgress());

// Time axis: a timed mark's time is (wraps * 2^32 + Ticks) / TickFrequency - timeOrigin
// seconds, wraps counted by the recorder's jitter rule (RecorderJitterWrap). first is the
// first timed mark at or after min, last the first timed mark after it at or after max (MarkCount when there is none). Untimed marks carry no time
// and decide nothing. When no timed mark lies at or after min, nothing changes.
Truncation TruncateToTime(recording::Recording& rec, double min, double max, double timeOrigin,
                          recording::ProgressSink& progress = recording::NullProgress());

}  // namespace tiprex::analysis
