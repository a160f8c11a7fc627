#pragma once
// Compressed recordings (.bldx): the passport as it is, then the marks cut into blocks,
// each stored column by column:
//
//   section 1  u32 2N, then N u16   bits 0-15 of Ticks, raw
//   section 2  u32 m,  then m bytes Marker, run-length coded as (value, 1..255) pairs
//   section 3  u32 s,  then s bytes Ch, dictionary coded (TLzwLex)
//   section 4  u32 2h, then h u16   bits 16-31 of Ticks, run-length coded as (value,
//                                   1..65535) pairs of words
//
// The block count is not stored: blocks follow one another to the end of the file. The
// dictionary coder is deterministic and the reader rebuilds the writer's dictionary
// step by step, so every rule of the coder, quirks included, is part of the format that
// recordings already on disk and other tools rely on.
//
// Cost: blocks are independent (each starts with a fresh dictionary) and are coded on
// all cores; the file reader holds the decoded recording and a few encoded blocks. Thread-safety: the free functions share no state; TLzwLex is not shared.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "recording/Passport.h"
#include "recording/Progress.h"
#include "recording/Recording.h"

namespace tiprex::recording {

// The coder fills its 12-byte look-ahead twice before it emits its first code, so a
// block needs at least 24 marks.
inline constexpr std::size_t kLookAhead = 12;
inline constexpr std::size_t kMinBlockMarks = 2 * kLookAhead;

// The message every damaged compressed file is refused with.
inline constexpr const char* kDecompressionFailed = "распаковка не состоялась";

// The dictionary of the Ch column: codes 0..127 stand for themselves, codes 128..255
// for strings of 2..12 bytes, assigned in order and never reset. The look-ahead R is
// the 12 column bytes starting at the current position (R[0] is the current byte).
//
// Matching a string of length L needs R[L] to differ from the byte after the string in
// its 13-byte slot, which is always 0 for L <= 11: the longest match is therefore the
// deepest node of a trie walk along R whose next ring byte is nonzero. Every string's
// prefix is itself a code (or a literal) assigned earlier, so the walk finds exactly
// what a scan of all codes by length and then by code would, in at most 10 steps.
//
// Cost: about 4 KB; a lookup is at most ten hash probes. Thread-safety: none.
class TLzwLex {
 public:
  TLzwLex();

  std::uint8_t getlength(std::uint8_t cd) const noexcept {
    return cd < 128 ? 1 : flexstrlngth[cd - 128];
  }
  std::uint8_t Getsymbol(std::uint8_t cd, std::size_t ind) const noexcept {
    return cd < 128 ? cd : fLex[cd - 128][ind];
  }
  // The longest string matching at R among all assigned codes (lengths 11..2), or R[0].
  std::uint8_t LongestStringCode(const std::uint8_t* R) const noexcept { return Longest(R, freerow - 1); }
  // The same among codes up to freerow - 13 only: the reader, one look-ahead behind the
  // writer, has not yet rebuilt the twelve most recent codes. Only the writer asks for
  // it, and its look-ahead never holds bytes of 128 or more, so the one-byte strings
  // such bytes create (lengths down to 1 are allowed here) never exist when it does.
  std::uint8_t LongestStringCode_cut(const std::uint8_t* R) const noexcept { return Longest(R, freerow - 13); }
  // Adds the string of cod followed by R[length of cod], unless the dictionary is full
  // or the string would exceed 12 bytes.
  void Expand(std::uint8_t cod, const std::uint8_t* R) noexcept;
  // Once all 128 codes are assigned, Expand changes nothing, so the lookup before it
  // can be skipped.
  bool Full() const noexcept { return freerow > 255; }

  std::uint8_t fLex[128][13];
  std::uint8_t flexstrlngth[128];
  std::uint16_t freerow = 128;

 private:
  static constexpr std::uint32_t kNone = 0xFFFFFFFF;
  static constexpr std::size_t kHashSlots = 512;
  // Trie node of a string: a one-byte string's node is its byte, a longer string's node
  // is 256 + (the first code given that string - 128); later duplicates share it.
  std::uint8_t Longest(const std::uint8_t* R, int lastCode) const noexcept;
  int Child(int node, std::uint8_t byte) const noexcept;
  void AddChild(int node, std::uint8_t byte, std::uint8_t code) noexcept;

  std::uint16_t node_[128];            // by code - 128: the trie node of the code's string
  std::uint32_t edges_[kHashSlots];    // (node << 8 | byte) << 8 | code, or kNone
};

// Section 3: the Ch column c[0..n-1] (n >= 24, bytes below 128) into out, which needs
// n bytes. Returns the stream length (at most n).
std::size_t EncodeChannels(const std::uint8_t* c, std::size_t n, std::uint8_t* out);
// Decodes a section 3 stream into exactly n bytes; throws CorruptFileError when the
// stream uses a code not yet assigned or does not give exactly n bytes.
void DecodeChannels(const std::uint8_t* s, std::size_t length, std::uint8_t* out, std::size_t n);

// Worst-case encoded length of a block of n marks: every Marker and high half
// changing from mark to mark costs 2 + 4 bytes per mark besides the 2 + 1 of the raw
// low half and the Ch stream, plus four length fields.
constexpr std::size_t MaxEncodedBlockSize(std::size_t n) noexcept { return 9 * n + 16; }

// Encodes n marks (6n bytes, n >= 24, Ch below 128) into out, which must hold
// MaxEncodedBlockSize(n) bytes. Returns the encoded length.
std::size_t CompressBlock(const std::uint8_t* marks, std::size_t n, std::uint8_t* out);

// Length of the encoded block at p (its four sections), checked against the `avail`
// bytes there; sets `marks` to its mark count. Throws CorruptFileError.
std::size_t EncodedBlockLength(const std::uint8_t* p, std::size_t avail, std::uint32_t& marks);
// Decodes the encoded block of `length` bytes at `block` into out, which must hold 6N
// bytes (N from EncodedBlockLength). Returns 6N; throws CorruptFileError.
std::size_t DecompressBlock(const std::uint8_t* block, std::size_t length, std::uint8_t* out);

// The number of blocks a recording of m marks is cut into: the largest divisor of m
// from 2 to 2m/6141, or 1 when there is none, so blocks hold m/B marks each.
std::uint32_t BlockCount(std::uint64_t m);

// Throws UnsupportedError when the recording cannot be written compressed: a block of
// fewer than 24 marks, a Ch byte of 128 or more, or a passport the reader would not
// recognise (not starting with "RecBld" or with a length field other than its length).
void CheckCompressible(const std::uint8_t* data, std::size_t size, std::uint32_t passportLength);

// The .bldx bytes of a recording block (passport of passportLength bytes, then marks).
std::vector<std::uint8_t> CompressRecordingBytes(const std::uint8_t* data, std::size_t size,
                                                 std::uint32_t passportLength,
                                                 ProgressSink& progress = NullProgress());
// The recording block held by .bldx bytes. A passport is taken only when the bytes
// start with "RecBld"; otherwise the blocks start at byte 0. Throws CorruptFileError
// (kDecompressionFailed, then the block, its offset and what is wrong) on any damage,
// Cancelled when the user stops it.
ByteBlock DecompressRecording(const std::uint8_t* file, std::size_t fileSize, std::size_t& size,
                              ProgressSink& progress = NullProgress());
std::vector<std::uint8_t> DecompressRecordingBytes(const std::uint8_t* file, std::size_t fileSize,
                                                   ProgressSink& progress = NullProgress());

// The largest .bldx a recording within kMaxMarkCount marks can give: the longest passport
// and every block at its worst case (9 bytes a mark, 16 a block of at least 12 marks).
inline constexpr std::size_t kMaxCompressedFileSize = kMaxPassportLength + std::size_t{11} * kMaxMarkCount;

// Reads a .bldx file (a BlockLoader for OpenRecording), block by block: the size limit is
// checked before anything is read, the blocks' places are found from their length fields,
// and each block is read and decoded on its own, so that only the decoded recording and
// a few blocks are ever in memory. Progress runs 0..1 over decoding. Throws FileError when
// the file cannot be read (or is not a regular file), OverflowError when it is larger than
// kMaxCompressedFileSize, CorruptFileError ("распаковка не состоялась: файл «NAME», блок
// K (байт O): what is wrong") when it does not decode, Cancelled when stopped.
ByteBlock LoadCompressedRecording(const std::string& name, std::size_t& size, ProgressSink& progress);

// Writes the recording compressed, through a temporary file renamed over `name`.
// Refuses (UnsupportedError, nothing written) what the format cannot hold.
void SaveCompressedRecording(const Recording& rec, const std::string& name, ProgressSink& progress);

}  // namespace tiprex::recording
