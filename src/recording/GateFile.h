#pragma once
// The gate file (.gts): a header naming the recording the gates were drawn for, a free
// comment and the "other marks" flag, then the gate records, 14 bytes each, grouped by
// channel code 0..23.
//
//   0   1        15, length of the signature
//   1   15       "Orvo RVK Gates " (not checked on reading)
//   16  2        HeaderSize, the whole header up to and including "tttt"
//   18  1        comdemon: 1 = marks in no gate are rejected, 0 = accepted
//   19  1        reserved (written 0, never read)
//   20  a+1      recording name, 1251 text, zero byte
//   21+a b       comment, 1251 text, lines separated by CR LF, no terminator
//   ..  0/1      one blank when 25 + a + b is odd
//   HeaderSize-4 "tttt"
//   HeaderSize   n TAngleGate records
//
// This file knows the bytes only; TAngleGates (analysis/AngleGates.h) decides what a
// load does to the gate list in memory.
//
// Cost: one read or one write of the whole file. Thread-safety: free functions on
// their own data.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tiprex::recording {

#pragma pack(push, 1)
// One angular gate, exactly as stored in the file. Bounds are fractions of a revolution
// (0 = the opening tacho mark, 1 = the closing one). Blade, Reserved and Marker4 are
// carried and stored but never interpreted.
struct TAngleGate {
  std::uint8_t Chan = 0;       // channel code of the blade channel, 0..23
  std::uint8_t TachoChan = 0;  // channel code of the tacho channel the bounds refer to
  std::uint8_t Blade = 0;
  std::uint8_t Reserved = 0;
  std::uint8_t demon = 0;      // 1 = permitting gate, anything else = forbidding
  std::uint8_t Marker4 = 0;
  float lpillar = 0.0f;
  float rpillar = 0.0f;
};
#pragma pack(pop)
static_assert(sizeof(TAngleGate) == 14, "a gate record is 14 packed bytes");

// How a loaded file meets the gates already in memory.
enum class TGateMode : std::uint8_t { New = 0, Add = 1 };

inline constexpr std::size_t kGateRecordSize = 14;
inline constexpr std::size_t kGateFixedHeader = 20;  // signature, HeaderSize, comdemon, reserved
inline constexpr std::size_t kMaxGateHeaderSize = 65535;
inline constexpr char kGateEndMarker[] = "tttt";
// A gate list is a few dozen gates per channel; a million is far past any real one. A
// larger file is refused before it is read, so a wrong or hostile file cannot take the
// memory of the gate list and of everything built from it.
inline constexpr std::size_t kMaxGateRecords = std::size_t{1} << 20;
inline constexpr std::size_t kMaxGateFileSize = kMaxGateHeaderSize + kGateRecordSize * kMaxGateRecords;

// The bytes of a gate file. `bldName` and `comment` are 1251 bytes already (the
// comment's lines separated by CR LF). Throws RangeError when the header would exceed
// 65 535 bytes.
std::vector<std::uint8_t> EncodeGateFile(bool comdemon, std::string_view bldName, std::string_view comment,
                                         std::span<const TAngleGate> gates);

// A gate file taken apart, without judging its records.
struct GateFileImage {
  std::uint16_t headerSize = 0;
  bool comdemon = false;
  std::string textBlock;              // the HeaderSize - 20 bytes after the fixed start ("tttt" included)
  std::size_t gateBytes = 0;          // file size - HeaderSize
  std::vector<TAngleGate> records;    // every whole record, in file order
};

// Parses a gate file's bytes. Throws RangeError (naming `fileName`) when HeaderSize is
// below 20 and OverflowError when the file is shorter than its fixed start or than its
// HeaderSize.
GateFileImage DecodeGateFile(std::span<const std::uint8_t> bytes, const std::string& fileName);

// The bytes of gate file `fileName`. FileError when it cannot be read (or is not a
// regular file), RangeError naming it when it is larger than kMaxGateFileSize, before
// anything is read.
std::vector<std::uint8_t> ReadGateFile(const std::string& fileName);

// Writes the bytes through a temporary file renamed over `fileName`.
void WriteGateFile(const std::string& fileName, std::span<const std::uint8_t> bytes);

// The text block split as the load command shows it: the end marker cut off (a block
// shorter than it gives an empty name and comment), the recording name up to the first
// zero byte, the comment after it (with any padding blank). Both converted from 1251 to
// UTF-8, the comment's CR LF turned into line feeds.
struct GateFileText {
  std::string name;
  std::string comment;
};
GateFileText SplitGateText(std::string_view textBlock);

// `name` with its extension (the part after the last dot of the last path component)
// replaced by ".gts", or ".gts" appended when it has none.
std::string GateFileTarget(const std::string& name);

}  // namespace tiprex::recording
