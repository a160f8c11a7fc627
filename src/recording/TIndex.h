#pragma once
// The mark record: one recorder event, six bytes, exactly as the recorder writes it.
//
// Thread-safety: plain value type.

#include <bit>
#include <cstdint>
#include <limits>
#include <span>

namespace tiprex::recording {

// Channel code space (the low six bits of Ch).
inline constexpr std::uint8_t kChannelMask = 0x3F;
inline constexpr int kSensorChannels = 32;      // codes 0..31: blade-tip and tacho sensors
inline constexpr int kStatChannelA = 32;        // shown as user channel 33
inline constexpr int kStatChannelB = 33;        // shown as user channel 34
inline constexpr int kFirstAnalogCode = 40;     // codes 40..43: two 12-bit samples, no time
inline constexpr int kLastAnalogCode = 43;
inline constexpr int kCountedCodes = 44;        // census counters, by code 0..43

// Largest mark index the recording's array view may hold (268 435 455).
inline constexpr std::uint32_t kMaxMarkCount = 268'435'456;

// Wrap-aware signed difference a - b of two 32-bit tick counts.
// The recorder's counter wraps every 2^32 ticks (107 s at 40 MHz), so a raw
// difference beyond half the range is taken to have crossed a wrap. The result lies
// in [-2^31, +2^31]; neither end is folded.
constexpr std::int64_t Diff(std::uint32_t a, std::uint32_t b) noexcept {
  std::int64_t d = static_cast<std::int64_t>(a) - static_cast<std::int64_t>(b);
  if (d < -2147483648LL)
    d += 4294967296LL;
  else if (d > 2147483648LL)
    d -= 4294967296LL;
  return d;
}

// Elapsed ticks from `earlier` to `later` allowing one counter wrap. A later time
// that lies less than 2^31 ticks before `earlier` is an inversion: the result is 0
// and `inverted` is set. Large positive spans are never folded.
constexpr std::uint32_t ForwardDiff(std::uint32_t later, std::uint32_t earlier, bool& inverted) noexcept {
  std::int64_t d = static_cast<std::int64_t>(later) - static_cast<std::int64_t>(earlier);
  if (d < -2147483648LL) d += 4294967296LL;
  if (d < 0) {
    inverted = true;
    return 0;
  }
  inverted = false;
  return static_cast<std::uint32_t>(d);
}

// Ticks from `earlier` to `later` modulo 2^32: a counter wrap is an ordinary interval,
// and a time dated before `earlier` reads as almost a whole wrap, so that a window of tacho
// marks holding an inversion never looks too short to the repairs' tests of "АлгТ1" and
// "Алг.3" (ForwardDiff would make it 0 and trigger a removal). The rule table is in
// analysis/Revolutions.h.
constexpr std::uint32_t ModularTicks(std::uint32_t later, std::uint32_t earlier) noexcept {
  return later - earlier;
}

// x limited to the single-precision range, otherwise rounded to single.
constexpr float ClampToSingle(double x) noexcept {
  constexpr double kMax = 3.4028235e38;
  if (x <= -kMax) return -std::numeric_limits<float>::max();
  if (x >= kMax) return std::numeric_limits<float>::max();
  return static_cast<float>(x);
}

#pragma pack(push, 1)
// Bits 0-5 of Ch: channel code; bit 6 is carried and never interpreted; bit 7 is a flag
// with its own accessors. Marker is carried and compared but never interpreted.
// For analog marks (codes 40..43) the six bytes hold two (code, 12-bit sample) pairs.
struct TIndex {
  std::uint8_t Ch = 0;
  std::uint8_t Marker = 0;
  std::uint32_t Ticks = 0;

  constexpr std::uint8_t RCh() const noexcept { return Ch & kChannelMask; }
  constexpr void WCh(std::uint8_t c) noexcept {
    Ch = static_cast<std::uint8_t>((Ch & 0xC0) + (c & kChannelMask));
  }
  constexpr bool B1RCh() const noexcept { return (Ch & 0x80) != 0; }
  constexpr void B1WCh(bool lo) noexcept {
    Ch = lo ? static_cast<std::uint8_t>(Ch | 0x80) : static_cast<std::uint8_t>(Ch & 0x7F);
  }
  // A timed mark's Ticks is a time stamp; codes 40 and above carry none.
  constexpr bool IsTimed() const noexcept { return RCh() < kFirstAnalogCode; }

  static constexpr std::int64_t Diff(std::uint32_t a, std::uint32_t b) noexcept {
    return recording::Diff(a, b);
  }

  // Bits 6 and 7 of Ch do not take part in equality; Marker does.
  friend constexpr bool operator==(const TIndex& a, const TIndex& b) noexcept {
    return a.RCh() == b.RCh() && a.Ticks == b.Ticks && a.Marker == b.Marker;
  }
  friend constexpr std::int64_t operator-(const TIndex& a, const TIndex& b) noexcept {
    return recording::Diff(a.Ticks, b.Ticks);
  }
  friend constexpr std::int64_t operator-(const TIndex& a, std::uint32_t b) noexcept {
    return recording::Diff(a.Ticks, b);
  }
  friend constexpr std::int64_t operator-(std::uint32_t a, const TIndex& b) noexcept {
    return recording::Diff(a, b.Ticks);
  }
};
#pragma pack(pop)

static_assert(sizeof(TIndex) == 6, "a mark is six packed bytes");
// The mark array is the file's bytes viewed in place (Ticks read straight from them), and
// doubles are copied byte for byte from passports: the host must be little-endian, as the
// recorder that wrote the files was.
static_assert(std::endian::native == std::endian::little, "recordings are read in place: little-endian hosts only");

// Analog mark accessors: byte 0 and byte 3 are the input codes, bytes 1-2 and 4-5
// little-endian words whose low 12 bits are the samples.
struct AnalogPair {
  std::uint8_t code1, code2;
  std::uint16_t sample1, sample2;
};
inline AnalogPair DecodeAnalog(const TIndex& m) noexcept {
  const std::uint32_t t = m.Ticks;
  AnalogPair p;
  p.code1 = m.Ch;
  p.sample1 = static_cast<std::uint16_t>((m.Marker | ((t & 0xFF) << 8)) & 0x0FFF);
  p.code2 = static_cast<std::uint8_t>((t >> 8) & 0xFF);
  p.sample2 = static_cast<std::uint16_t>((t >> 16) & 0x0FFF);
  return p;
}

// Index of the first / last mark of channel `code` in `marks`, or marks.size() when it has
// none. The plain scans behind the tacho walk (analysis/Revolutions.h), kept here so that
// the file layer's join with correction finds its cut with the same code.
inline std::uint32_t FirstMarkOf(std::span<const TIndex> marks, std::uint8_t code) noexcept {
  for (std::size_t i = 0; i < marks.size(); ++i)
    if (marks[i].RCh() == code) return static_cast<std::uint32_t>(i);
  return static_cast<std::uint32_t>(marks.size());
}
inline std::uint32_t LastMarkOf(std::span<const TIndex> marks, std::uint8_t code) noexcept {
  for (std::size_t i = marks.size(); i-- > 0;)
    if (marks[i].RCh() == code) return static_cast<std::uint32_t>(i);
  return static_cast<std::uint32_t>(marks.size());
}

// User channel number as the channel table shows it: code + 1 for codes 0..33, the
// code itself for the analog inputs 40..43.
constexpr int UserChannelOfCode(int code) noexcept { return code >= kFirstAnalogCode ? code : code + 1; }
constexpr int CodeOfUserChannel(int user) noexcept { return user >= kFirstAnalogCode ? user : user - 1; }

// The timed channels a user names by number: 1..34 (codes 0..33), the sensor channels and
// the two statistics channels, as the channel table lists them. Codes 34..39 carry time
// stamps too, but no table row shows them and no user names them.
inline constexpr int kLastTimedUserChannel = kStatChannelB + 1;
constexpr bool IsTimedUserChannel(int user) noexcept { return user >= 1 && user <= kLastTimedUserChannel; }
// A tacho channel a user may name: a sensor channel 1..32. The statistics channels 33 and
// 34 hold marks moved out of others, never the once-per-revolution signal; the load
// refuses them as tacho.
constexpr bool IsTachoUserChannel(int user) noexcept { return user >= 1 && user <= kSensorChannels; }

}  // namespace tiprex::recording
