#pragma once
// THeadel: a cursor that reads and writes the typed fields of a passport held in memory.
// Every Peek and Poke works at the cursor, advances it by the field's width and returns
// the new offset. The cursor is checked against the block it works on: a field that
// would run past it throws OverflowError and nothing is read or written.
//
// The object owns the block Create/CreateDefault allocate; a block given to SetHead is
// only viewed. Cost: the block itself (passport length + 100 bytes when owned).
// Thread-safety: none; one owner at a time.

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tiprex::recording {

// The current local date and time as a passport date-time (days from 1899-12-30).
double CurrentDateTimeDays();

class THeadel {
 public:
  // Create: an own block of vSize + 100 bytes for a passport of vSize bytes, cursor at 0.
  explicit THeadel(std::uint32_t vSize);
  // The 48-byte default passport in an own block of 148 bytes; TimePointer at its
  // date-time field, the cursor after the trailer.
  static THeadel CreateDefault() { return THeadel(DefaultTag{}); }

  THeadel(const THeadel&) = delete;
  THeadel& operator=(const THeadel&) = delete;

  // Views `vHead` (`size` readable and writable bytes) instead of the own block, which is
  // released; cursor to 0, TimePointer cleared. A null vHead changes nothing.
  void SetHead(std::uint8_t* vHead, std::size_t size);

  std::int32_t PeekByte(std::uint8_t& v);
  std::int32_t PeekChar(char& v);
  std::int32_t PeekWord(std::uint16_t& v);
  std::int32_t PeekLongWord(std::uint32_t& v);
  std::int32_t PeekDouble(double& v);
  // Length byte k, then k single-byte characters (kept in their code page).
  std::int32_t PeekString(std::string& v);

  std::int32_t PokeByte(std::uint8_t v);
  std::int32_t PokeChar(char v);
  std::int32_t PokeWord(std::uint16_t v);
  std::int32_t PokeLongWord(std::uint32_t v);
  std::int32_t PokeSingle(float v);
  std::int32_t PokeDouble(double v);
  // Refuses (RangeError, nothing written) a string of 256 characters or more.
  std::int32_t PokeString(std::string_view v);

  // Reads fSize bytes from F into the block; FileError when F ends first.
  void ReadFile(std::FILE* F);
  // Stamps the date-time field (when TimePointer is set) with Time, or with the current
  // date and time when Time is 0, then writes fSize bytes of the block to F. The `time`
  // argument is not used: Time decides. FileError when the write fails.
  void HWriteFile(std::FILE* F, double time);

  // Marks the cursor position as the date-time field HWriteFile stamps.
  void SetTimePointer() { timeOffset_ = Offset_; }

  std::uint8_t* fHead() noexcept { return head_; }
  std::uint8_t* CurPointer() noexcept { return head_ + Offset_; }
  std::uint8_t* TimePointer() noexcept { return timeOffset_ ? head_ + *timeOffset_ : nullptr; }
  std::uint32_t Offset() const noexcept { return Offset_; }
  // Moves the cursor; OverflowError past the end of the block.
  void Seek(std::uint32_t offset);
  std::uint32_t fSize() const noexcept { return fSize_; }
  // Bytes the cursor may cover: the own block, or the viewed one.
  std::size_t Capacity() const noexcept { return capacity_; }

  // Date-time to stamp when writing; 0 stands for the current date and time.
  double Time = 0;

 private:
  struct DefaultTag {};
  explicit THeadel(DefaultTag);

  // Checks that n bytes fit at the cursor; returns the position and advances past them.
  std::uint8_t* Take(std::size_t n, const char* what);
  std::int32_t Advanced() const noexcept { return static_cast<std::int32_t>(Offset_); }

  std::vector<std::uint8_t> own_;
  std::uint8_t* head_ = nullptr;
  std::size_t capacity_ = 0;
  std::uint32_t Offset_ = 0;
  std::uint32_t fSize_ = 0;
  std::optional<std::uint32_t> timeOffset_;
};

}  // namespace tiprex::recording
