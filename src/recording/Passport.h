#pragma once
// The recording passport: the variable-length header a recorder writes in front of the
// marks (board, channel set-up, sensor names and types, start time, analog rate,
// comment). Layout, all little-endian:
//
//   0  "RecBld"                6 bytes
//   6  length                  u32, whole passport incl. trailer; first mark starts here
//  10  board code              u16: 1200 = TKR-500 (40 MHz), 1280 = TKR-500-80 (80 MHz)
//  12  channel count           u16, low byte is the count n
//  14  n channel entries       number u8 | threshold u8 | divider u8 | name short string | type u16
//      date-time               f64, days from 1899-12-30
//      analog sampling rate    u16, Hz
//      comment                 short string
//      fill                    'F' x p, p = 6 - (L mod 6) in 1..6 (L includes the trailer)
//      "DATA"                  4 bytes
//
// Short strings are a length byte and that many code-page-1251 characters; they are
// kept here as raw bytes (convert with recording/Codepage.h for display).

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "recording/Recording.h"

namespace tiprex::recording {

inline constexpr std::size_t kSignatureSize = 6;
// The length field: where the first mark starts, counted from the start of the file.
inline constexpr std::size_t kPassportLengthOffset = 6;
inline constexpr std::size_t kPassportLengthEnd = kPassportLengthOffset + 4;
// The four bytes "DATA" that end every passport, just before the first mark.
inline constexpr std::size_t kPassportTrailerSize = 4;
// The longest passport the layout allows: 255 channel entries with 255-character names,
// a 255-character comment, 6 fill bytes and the trailer.
inline constexpr std::size_t kMaxPassportLength = 14 + 255 * (6 + 255) + 8 + 2 + 1 + 255 + 6 + kPassportTrailerSize;

struct PassportChannel {
  std::uint8_t number = 0;     // user channel number 1..34 (code + 1)
  std::uint8_t threshold = 0;  // shown only
  std::uint8_t divider = 0;
  std::string name;            // code page 1251 bytes
  std::uint16_t type = 0;      // index into SensorTypeName, 0..8
};

struct PassportInfo {
  std::uint32_t length = 0;
  std::uint16_t board = 0;
  std::uint16_t channelCountWord = 0;  // as stored; the count is its low byte
  std::vector<PassportChannel> channels;
  double dateTime = 0;                 // days from 1899-12-30 00:00
  std::uint16_t analogRate = 0;
  std::string comment;                 // code page 1251 bytes
  // Set when the bytes between the comment and the marks are not 1..6 fill bytes and
  // "DATA": the marks are still read from `length` on, and the user is told.
  std::string warning;
};

// The counter rate a passport's board code names: 40 MHz for 1200 (TKR-500), 80 MHz for
// 1280 (TKR-500-80); none for any other code.
std::optional<std::int64_t> BoardTickFrequency(std::uint16_t board) noexcept;

// The counter rate the recording's own passport names: none for a recording without a
// passport (it keeps the board code and the rate of the recording loaded before it, so
// BoardCode alone does not say) or whose passport names no known board.
std::optional<std::int64_t> PassportTickFrequency(const Recording& rec) noexcept;

// "Корневой", "Периферийный", ... "IRIG-B" (UTF-8); type must be 0..8.
const char* SensorTypeName(std::uint16_t type);

// A block has a passport when its first six bytes are "RecBld", byte for byte.
inline bool HasPassport(const std::uint8_t* data, std::size_t size) noexcept {
  static constexpr std::uint8_t kSig[kSignatureSize] = {'R', 'e', 'c', 'B', 'l', 'd'};
  if (size < kSignatureSize || data == nullptr) return false;
  for (std::size_t i = 0; i < kSignatureSize; ++i)
    if (data[i] != kSig[i]) return false;
  return true;
}

// The length field of the passport at the start of `data`, read without any other check;
// none when the block has no passport or is too short to hold the field.
std::optional<std::uint32_t> PassportLengthField(const std::uint8_t* data, std::size_t size) noexcept;

// Parses the passport at the start of `data`. The length field must lie within the block
// and within the largest possible passport, and no field may run into the four bytes
// before it, the trailer's place (OverflowError naming the length field). The marks start
// where the length says: what lies between the comment and them is not checked but
// reported in `warning` when it is not 1..6 fill bytes and "DATA" (a length one byte off
// misaligns every mark; the user is told, the file still opens as written). Channel
// numbers must be 1..34 and sensor types 0..8 (RangeError). A damaged header never reads
// past what is there.
PassportInfo ParsePassport(const std::uint8_t* data, std::size_t size);

// The bytes of a passport for `info` (its length field and fill computed here;
// info.length is ignored). Used by the simulator and tests.
std::vector<std::uint8_t> BuildPassport(const PassportInfo& info);

// Result of the first after-load step.
struct PassportParseResult {
  std::optional<PassportInfo> passport;  // none: the block is all marks
  std::optional<bool> pld80MHz;          // set for boards 1200 (false) and 1280 (true)
  std::uint32_t strayTailBytes = 0;      // 1..5 bytes after the last whole mark, dropped
                                         // (Recording::StrayTailBytes)
};

// Parses the passport of `rec` (if any) and sets PassportLength, MarkCount, BoardCode,
// TickFrequency (boards 1200/1280 only), the dividers of the channels it names and
// AnalogSampleRate. Without a passport: PassportLength = 0, MarkCount = Size / 6,
// AnalogSampleRate = 0, the rest kept. Throws (and changes nothing) on a bad passport.
// The recording holds whole marks only: 1..5 stray bytes after the last whole mark are
// dropped from Size (a save writes whole marks, a join appends right after the last one)
// and counted in strayTailBytes for the warning.
PassportParseResult ApplyPassport(Recording& rec);

// The warning for a dropped partial mark: "неполная отметка в конце файла пропущена:
// 3 лишних байта".
std::string StrayTailWarning(std::uint32_t bytes);

// Formats the date and time of a passport for the header window: the regional short
// date, two spaces, the long time. The default gives "dd.MM.yyyy  hh:mm:ss"; a day count
// outside years 1..9999 (or not a number) gives "неверная дата (value)".
using DateTimeFormatter = std::function<std::string(double days)>;
std::string DefaultDateTimeText(double days);

// The day counts of years 1..9999 (1.1.0001 up to, not including, 1.1.10000): what a
// passport's date can name.
inline constexpr double kFirstPassportDay = -693593.0;
inline constexpr double kEndPassportDay = 2958466.0;

// The lines of the header window "Заголовок файла", UTF-8, exactly as shown.
std::vector<std::string> HeaderLines(const PassportInfo& info,
                                     const DateTimeFormatter& format = DefaultDateTimeText);

}  // namespace tiprex::recording
