/*
 * Tests the compressed recording format from the channel coder up to files on disk. ReferenceLex,
 * ReferenceEncode and ReferenceDecode form a plain dictionary coder, and EncodeChannels and
 * DecodeChannels must match it byte for byte on fixed, random and simulated channel columns.
 * Simulated recordings are 6-byte marks (channel, marker, 32-bit ticks) behind an optional
 * passport. They are compressed, read back as blocks of four length-prefixed sections, damaged in
 * set ways and decompressed again. The BldFiles fixture gives each test its own temporary
 * directory for saving, loading, cancelling and refusing through real files.
 */
#include "recording/BldArchiver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "TestData.h"
#include "ExpectThrow.h"
#include "recording/ByteIO.h"
#include "recording/CBuff.h"
#include "recording/Errors.h"
#include "recording/RecordingFiles.h"

namespace tiprex::recording {
namespace {

using Bytes = std::vector<std::uint8_t>;
using tiprex::testing::Match;
using tiprex::testing::Throws;

// ---- the coder exactly as the format describes it: a 12-byte ring and plain scans ----

class ReferenceLex {
 public:
  // Byte i of the ring. Scan and both coders see the look-ahead only through this and Push.
  std::uint8_t R(std::size_t i) const { return ring.GetX(static_cast<std::uint32_t>(i)); }
  void Push(std::uint8_t b) { ring.Add(&b, 1); }
  // A code below 128 stands for itself, with length 1. A code of 128 or more takes its length from
  // len, which stays 0 until Expand fills that row, so length 0 marks an unassigned code, and
  // ReferenceDecode refuses it.
  std::uint8_t getlength(std::uint8_t cd) const { return cd < 128 ? 1 : len[cd - 128]; }
  // For a literal, i is ignored and the code itself is the symbol.
  std::uint8_t Getsymbol(std::uint8_t cd, std::size_t i) const { return cd < 128 ? cd : lex[cd - 128][i]; }

  // Finds the longest stored string the ring starts with. It tries lengths 11 down to shortest
  // and, within one length, codes 128..lastCode in ascending order, so the lowest code wins a tie.
  // A string of length L matches only if R(0..L-1) equal it and R(L) differs from lex[code][L].
  // That entry is always 0, because each row is written once and only up to its length, so the
  // byte after a match must be non-zero. With no match, R(0) is returned as a literal.
  std::uint8_t Scan(int lastCode, std::size_t shortest) const {
    for (std::size_t L = 11; L >= shortest; --L)
      for (int code = 128; code <= lastCode; ++code) {
        if (len[code - 128] != L) continue;
        bool match = true;
        for (std::size_t i = 0; i < L && match; ++i) match = R(i) == lex[code - 128][i];
        if (match && R(L) != lex[code - 128][L]) return static_cast<std::uint8_t>(code);
      }
    return R(0);
  }
  // For growing the dictionary, every assigned code may be chosen.
  std::uint8_t Longest() const { return Scan(freerow - 1, 2); }
  // For the emitted code, the 12 newest codes are left out. The encoder's expansions run 12
  // entries ahead of the position it codes, while the decoder expands only as it decodes. So up to
  // 12 codes here may not yet exist on the decoding side.
  std::uint8_t LongestCut() const { return Scan(freerow - 13, 1); }
  // Adds a row: the string of cod followed by the ring byte just after it, R(k), one longer than
  // cod's. Example: on a ring of all 7s, Expand(7) makes row 128 = {7, 7} with length 2. Nothing
  // is added once rows 128..255 are taken, or when k is 12 or more.
  void Expand(std::uint8_t cod) {
    const std::size_t k = getlength(cod);
    if (freerow > 255 || k >= 12) return;
    for (std::size_t i = 0; i < k; ++i) lex[freerow - 128][i] = Getsymbol(cod, i);
    lex[freerow - 128][k] = R(k);
    len[freerow - 128] = static_cast<std::uint8_t>(k + 1);
    ++freerow;
  }

 private:
  TCByteBuff ring{12};
  // Row code-128 holds that code's string, zero past its length.
  std::uint8_t lex[128][13] = {};
  std::uint8_t len[128] = {};
  // The next code to assign. It rises from 128 by one per added row, to at most 256.
  int freerow = 128;
};

// Plain encoder. It reads c[0..23] unchecked, so the column needs at least 24 entries. The first
// 12 entries go out as literals while the first 12 expansions are made. After that, each emitted
// LongestCut code is followed by one expansion and one push per entry it covers. The tail still in
// the ring goes out as literals.
Bytes ReferenceEncode(const Bytes& c) {
  const std::size_t n = c.size();
  ReferenceLex lex;
  Bytes out;
  // Fills the look-ahead with c[0..11].
  for (std::size_t i = 0; i < 12; ++i) lex.Push(c[i]);
  // These 12 rounds send c[0..11] unchanged, which ReferenceDecode copies straight to its output,
  // while the dictionary grows 12 steps ahead.
  for (std::size_t j = 0; j < 12; ++j) {
    lex.Expand(lex.Longest());
    out.push_back(lex.R(0));
    lex.Push(c[12 + j]);
  }
  // j counts entries pushed. The ring holds c[j-12..j-1], and the next code starts at c[j-12].
  std::size_t j = 24;
  while (j < n) {
    const std::uint8_t cd = lex.LongestCut();
    out.push_back(cd);
    // Advances by the code's length. Each covered entry costs one expansion and one push, with
    // zeros pushed past the end so the ring stays full.
    for (std::size_t k = lex.getlength(cd); k > 0; --k, ++j) {
      lex.Expand(lex.Longest());
      lex.Push(j < n ? c[j] : 0);
    }
  }
  // Sends R(0)..R(n+11-j), the n+12-j entries from c[j-12] to c[n-1] that no code covered.
  // Example: for n = 24, j is 24, the cut loop never runs, and all 12 ring entries go out, so the
  // stream equals the column.
  for (std::size_t i = 0; i + j <= n + 11; ++i) out.push_back(lex.R(i));
  return out;
}

// Everything the stream decodes to; none when it uses a code not assigned yet.
std::optional<Bytes> ReferenceDecode(const Bytes& s) {
  // Fewer than 12 bytes cannot hold the literal prefix.
  if (s.size() < 12) return std::nullopt;
  ReferenceLex lex;
  // The first 12 stream bytes are copied as they are, even when 128 or above.
  Bytes out(s.begin(), s.begin() + 12);
  for (std::size_t i = 0; i < 12; ++i) lex.Push(s[i]);
  for (std::size_t i = 12; i < s.size(); ++i) {
    const std::uint8_t cd = s[i];
    const std::size_t length = lex.getlength(cd);
    if (length == 0) return std::nullopt;
    // Per symbol, it expands from the ring first and then pushes the decoded symbol, the same
    // order the encoder uses. Both sides therefore grow the same rows from the same ring contents.
    for (std::size_t ind = 0; ind < length; ++ind) {
      lex.Expand(lex.Longest());
      const std::uint8_t t = lex.Getsymbol(cd, ind);
      out.push_back(t);
      lex.Push(t);
    }
  }
  return out;
}

// Gives the output the input's size and trims it to the length EncodeChannels returns.
Bytes FastEncode(const Bytes& c) {
  Bytes out(c.size());
  out.resize(EncodeChannels(c.data(), c.size(), out.data()));
  return out;
}

// ---- recordings ------------------------------------------------------------------

struct Mark {
  std::uint8_t ch;
  // Any value is carried. Analog marks put the low 8 bits of a sample here.
  std::uint8_t marker;
  std::uint32_t ticks;
};

// Appends one mark as 6 bytes: channel, marker, then ticks in StoreU32's byte order.
void PutMark(Bytes& b, const Mark& m) {
  b.push_back(m.ch);
  b.push_back(m.marker);
  std::uint8_t t[4];
  StoreU32(t, m.ticks);
  b.insert(b.end(), t, t + 4);
}

// A rig as it records: a tacho on channel 0 once per revolution, `blades` blades passing
// `sensors` sensors (channels 1..), some marks lost, now and then a pair of analog
// samples on inputs 40/41; the clock starts near its wrap.
Bytes SimulatedMarks(std::size_t count, std::uint32_t seed, int blades = 24, int sensors = 4) {
  std::mt19937 rng(seed);
  Bytes b;
  b.reserve(6 * count);
  // This start is 967 296 ticks below 2^32, so the counter passes 2^32 during the second
  // revolution.
  std::uint32_t t = 4'294'000'000u;
  const std::uint32_t period = 800'000;  // 3000 rpm at 40 MHz
  std::size_t emitted = 0;
  // Stops at count marks, so the last revolution is cut wherever count runs out.
  auto put = [&](const Mark& m) {
    if (emitted++ < count) PutMark(b, m);
  };
  while (emitted < count) {
    put({0, 0, t});
    for (int blade = 0; blade < blades; ++blade)
      for (int s = 0; s < sensors; ++s) {
        // Drops about one blade passage in 200.
        if (rng() % 200 == 0) continue;
        // Passages are period/blades apart, and sensors 3000 ticks apart, plus 0..39 ticks of
        // jitter. The sum wraps like the counter.
        const std::uint32_t at = t + period / static_cast<std::uint32_t>(blades) * blade + 3000 * s + rng() % 40;
        // Sensor s is channel 1+s. About one mark in 500 gets marker 1.
        put({static_cast<std::uint8_t>(1 + s), static_cast<std::uint8_t>(rng() % 500 == 0 ? 1 : 0), at});
      }
    if (rng() % 8 == 0) {  // samples of inputs 40 and 41: 12 bits each, no time stamp
      const std::uint32_t a = rng() & 0x0FFF, b = rng() & 0x0FFF;
      // Packs both samples into one channel-40 mark: a's low 8 bits in the marker, its top 4 bits
      // in ticks bits 0..7, 41 in bits 8..15, and b in bits 16..27.
      put({40, static_cast<std::uint8_t>(a), (a >> 8) | (41u << 8) | (b << 16)});
    }
    // The next revolution starts one period plus up to 999 ticks later.
    t += period + rng() % 1000;
  }
  return b;
}

Bytes ChannelColumn(const Bytes& marks) {
  Bytes c;
  // Takes the Ch byte of each 6-byte mark, the column the channel coder sees.
  for (std::size_t i = 0; i < marks.size(); i += 6) c.push_back(marks[i]);
  return c;
}

Bytes RandomColumn(std::mt19937& rng, std::size_t n) {
  // Gives 1 to 6 distinct values, each a multiple of 21 no higher than 105, so no entry is ever
  // read as a code.
  const int alphabet = 1 + static_cast<int>(rng() % 6);
  const int zeroShare = static_cast<int>(rng() % 3);  // zeros matter: a match needs R[L] != 0
  // zeroShare/4 of the entries (0, 1/4 or 1/2) are forced to zero, on top of 0 being one of the
  // alphabet's values.
  Bytes c(n);
  for (auto& v : c)
    v = (static_cast<int>(rng() % 4) < zeroShare) ? 0 : static_cast<std::uint8_t>(rng() % alphabet * 21 % 128);
  // Runs and repeats are what the dictionary feeds on.
  for (std::size_t i = 1; i < n; ++i)
    if (rng() % 3 == 0) c[i] = c[i - 1];
  return c;
}

// Puts a passport in front of marks. Length 48 uses the default passport and 0 adds nothing. Other
// lengths get an 'F'-filled passport starting with the signature, with its own length at bytes
// 6..9, where the measured test also reads it.
Bytes WithPassport(const Bytes& marks, std::size_t passportLength = 48) {
  Bytes b;
  if (passportLength == 48) {
    const auto def = DefaultPassportBytes();
    b.assign(def.begin(), def.end());
  } else if (passportLength > 0) {
    b.assign(passportLength, 'F');
    const char sig[] = "RecBld";
    std::memcpy(b.data(), sig, 6);
    StoreU32(b.data() + 6, static_cast<std::uint32_t>(passportLength));
  }
  b.insert(b.end(), marks.begin(), marks.end());
  return b;
}

Bytes Compress(const Bytes& rec, std::uint32_t passportLength) {
  return CompressRecordingBytes(rec.data(), rec.size(), passportLength);
}
Bytes Decompress(const Bytes& file) { return DecompressRecordingBytes(file.data(), file.size()); }

// The four sections of the encoded block at `p`.
std::vector<Bytes> Sections(const std::uint8_t* p) {
  // Reads a 4-byte length, then that many bytes, four times. There are no bounds checks, so it is
  // fit only for blocks the compressor wrote.
  std::vector<Bytes> s;
  for (int i = 0; i < 4; ++i) {
    const std::uint32_t len = LoadU32(p);
    s.emplace_back(p + 4, p + 4 + len);
    p += 4 + len;
  }
  return s;
}

// Damage keeps the one text and says after it where and what.
const std::string kDamagedPrefix = std::string(kDecompressionFailed) + ": ";

void ExpectDamaged(const Bytes& file) {
  // Only the prefix is compared. The rest of the text names the place and kind of damage.
  EXPECT_TRUE(Throws<CorruptFileError>([&] { Decompress(file); }, kDamagedPrefix, Match::Beginning));
}

// ---- the coder examples ----------------------------------------------------------------

struct ChannelCase {
  const char* name;
  Bytes column;
  Bytes stream;
};

// Cycles the pattern until n entries, cutting the last cycle short.
Bytes Repeat(std::initializer_list<std::uint8_t> pattern, std::size_t n) {
  Bytes c;
  while (c.size() < n)
    for (auto v : pattern)
      if (c.size() < n) c.push_back(v);
  return c;
}

// Both encoders must give the fixed streams, and DecodeChannels must restore the column. In the
// zero case every R(L) is 0, so Scan never matches and each entry goes out as a literal.
TEST(ChannelCoder, FormatExamples) {
  const ChannelCase cases[] = {
      {"40 x code 7", Bytes(40, 7), {7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 128, 130, 134, 137, 7, 7}},
      {"40 x code 0: no string ever matches before a zero", Bytes(40, 0), Bytes(40, 0)},
      {"4,0,1,2,3 over 30", Repeat({4, 0, 1, 2, 3}, 30),
       {4, 0, 1, 2, 3, 4, 0, 1, 2, 3, 4, 0, 1, 2, 3, 128, 130, 3, 4, 0, 1, 2, 3, 4, 0, 1, 2, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FastEncode(c.column), c.stream);
    EXPECT_EQ(ReferenceEncode(c.column), c.stream);
    // The decoder is told the exact length it must produce.
    Bytes back(c.column.size());
    DecodeChannels(c.stream.data(), c.stream.size(), back.data(), back.size());
    EXPECT_EQ(back, c.column);
  }
}

// The indexed lookup must choose exactly what the plain scan chooses, on every kind of
// column: random ones rich in zeros and repeats, and recorded channel sequences.
TEST(ChannelCoder, IndexedLookupMatchesPlainScan) {
  std::mt19937 rng(20240601);
  std::vector<Bytes> columns;
  // Makes 300 random columns of 24..723 entries.
  for (int i = 0; i < 300; ++i) columns.push_back(RandomColumn(rng, 24 + rng() % 700));
  for (std::uint32_t seed = 0; seed < 30; ++seed)
    columns.push_back(ChannelColumn(SimulatedMarks(24 + seed * 97, seed, 3 + seed % 40, 1 + seed % 6)));
  for (std::size_t i = 0; i < columns.size(); ++i) {
    SCOPED_TRACE("column " + std::to_string(i));
    const Bytes stream = ReferenceEncode(columns[i]);
    ASSERT_EQ(FastEncode(columns[i]), stream);
    // The plain decoder must invert the plain encoder before the fast decoder is compared against
    // either.
    ASSERT_EQ(ReferenceDecode(stream), columns[i]);
    Bytes back(columns[i].size());
    DecodeChannels(stream.data(), stream.size(), back.data(), back.size());
    ASSERT_EQ(back, columns[i]);
  }
}

// Arbitrary streams: the fast decoder gives exactly what the plain one decodes and
// refuses any other length, and a code not yet assigned.
TEST(ChannelCoder, DecoderAgreesWithPlainScanOnArbitraryStreams) {
  std::mt19937 rng(7);
  // True when DecodeChannels yields exactly n entries. Any refusal must be a CorruptFileError
  // whose text starts with the damage prefix and the channel-stream tag.
  auto decodes = [](const Bytes& s, std::size_t n, Bytes* out = nullptr) {
    Bytes b(n);
    try {
      DecodeChannels(s.data(), s.size(), b.data(), n);
    } catch (const CorruptFileError& e) {
      EXPECT_EQ(std::string(e.what()).rfind(kDamagedPrefix + "поток каналов", 0), 0u) << e.what();
      return false;
    }
    if (out) *out = b;
    return true;
  };
  int decodable = 0;
  for (int i = 0; i < 2000; ++i) {
    // Each stream is 12..91 bytes, enough for the literal prefix.
    Bytes s = RandomColumn(rng, 12 + rng() % 80);
    // About one byte in ten becomes a code 128..143, assigned or not.
    for (auto& v : s)
      if (rng() % 10 == 0) v = static_cast<std::uint8_t>(128 + rng() % 16);
    // Raw look-ahead bytes of 128 or more (a foreign or damaged file) are taken as codes
    // by the dictionary's Expand, assigned or not.
    if (i % 2 == 0)
      for (std::size_t k = 0; k < 12; ++k) s[k] = static_cast<std::uint8_t>(rng() % 2 ? 128 + rng() % 3 : rng() % 3);
    // The plain decoder fixes the length the stream decodes to, or finds it undecodable.
    const auto expected = ReferenceDecode(s);
    if (!expected) {
      // An undecodable stream must be refused whatever length is asked for.
      EXPECT_FALSE(decodes(s, 12 + rng() % 300));
      continue;
    }
    ++decodable;
    Bytes out;
    EXPECT_TRUE(decodes(s, expected->size(), &out));
    EXPECT_EQ(out, *expected);
    // Lengths one off either way must be refused, so the stream has to end exactly at n entries.
    EXPECT_FALSE(decodes(s, expected->size() + 1));
    EXPECT_FALSE(decodes(s, expected->size() - 1));
  }
  // Makes sure the comparison ran on enough decodable streams.
  EXPECT_GT(decodable, 300) << "too few decodable streams to compare";
}

TEST(BldBlock, RunLengthSections) {
  // Markers: 300 zeros; then 1, 1, 2 ... ; high halves: 70 000 equal words.
  Bytes marks;
  // All 300 marks have channel 1, marker 0 and high half 5. With passport length 0, the block
  // starts at byte 0.
  for (int i = 0; i < 300; ++i) PutMark(marks, {1, 0, 0x00050000u + static_cast<std::uint32_t>(i)});
  // Section index 1 holds marker runs as (value, count) byte pairs, with counts of at most 255.
  // 300 zeros become (0, 255) and (0, 45).
  EXPECT_EQ(Sections(Compress(marks, 0).data())[1], (Bytes{0, 255, 0, 45}));

  Bytes mixed;
  for (int i = 0; i < 24; ++i) PutMark(mixed, {1, static_cast<std::uint8_t>(i < 2 ? 1 : 2), 0});
  // Markers 1, 1 and then 22 twos give (1, 2) and (2, 22).
  EXPECT_EQ(Sections(Compress(mixed, 0).data())[1], (Bytes{1, 2, 2, 22}));

  // 70 001 marks with one high half: a prime count, one block, runs cut at 65 535.
  Bytes longRun;
  for (int i = 0; i < 70'001; ++i) PutMark(longRun, {2, 0, 0xABCD0000u | static_cast<std::uint32_t>(i & 0xFFFF)});
  ASSERT_EQ(BlockCount(70'001), 1u);
  const Bytes file = Compress(longRun, 0);
  // Section index 3 holds high-half runs as 16-bit (value, count) pairs: 65 535 + 4 466 = 70 001
  // marks.
  Bytes words(8);
  StoreU16(words.data(), 0xABCD);
  StoreU16(words.data() + 2, 65'535);
  StoreU16(words.data() + 4, 0xABCD);
  StoreU16(words.data() + 6, 4'466);
  EXPECT_EQ(Sections(file.data())[3], words);
  EXPECT_EQ(Decompress(file), longRun);
}

// Marker and high half changing on every mark, Ch never matching: 9N + 16 bytes, more
// than the 6N of the marks themselves.
TEST(BldBlock, WorstCaseFitsItsBuffer) {
  const std::size_t n = 1000;
  Bytes marks;
  for (std::size_t i = 0; i < n; ++i)
    PutMark(marks, {0, static_cast<std::uint8_t>(i), static_cast<std::uint32_t>(i) << 16});
  // The 0xEE filler past the bound shows any write beyond the returned length.
  Bytes out(MaxEncodedBlockSize(n) + 64, 0xEE);
  const std::size_t length = CompressBlock(marks.data(), n, out.data());
  // Per mark, this counts 1 byte of channel stream (channel 0 everywhere, an all-zero column that
  // never matches), 2 for a new marker run, 4 for a new high-half run, and 2 for the first
  // section. Adding the four 4-byte length fields gives N + 2N + 4N + 2N + 16.
  EXPECT_EQ(length, 9 * n + 16);
  EXPECT_EQ(out[length], 0xEE);
  Bytes back(6 * n);
  DecompressBlock(out.data(), length, back.data());
  EXPECT_EQ(back, marks);
}

TEST(BldBlock, BlockCountRule) {
  const struct {
    std::uint64_t m;
    std::uint32_t blocks;
  } cases[] = {
      {12'282, 3},  // n = 4; 12 282 = 2 x 3 x 23 x 89
      {12'281, 1},  // n = 3, no divisor 2..3
      {6'140, 1},   // n = 1
      {6'141, 1},   // n = 2, odd
      {6'142, 2},   // n = 2
      {100'003, 1}, // prime
      {24, 1},
      {0, 1},
      {100'000'000, 32'000},
  };
  for (const auto& c : cases) EXPECT_EQ(BlockCount(c.m), c.blocks) << c.m;
}

TEST(BldFile, TwelveThousandMarksMakeThreeBlocks) {
  // 12 282 marks make 3 blocks of 4 094 marks, per BlockCountRule.
  const Bytes rec = WithPassport(SimulatedMarks(12'282, 1));
  const Bytes file = Compress(rec, 48);
  // The passport is copied to the file unchanged.
  ASSERT_TRUE(std::equal(rec.begin(), rec.begin() + 48, file.begin()));
  std::size_t pos = 48;
  int blocks = 0;
  while (pos < file.size()) {
    std::uint32_t n = 0;
    // EncodedBlockLength returns the block's byte length and sets n to its mark count.
    pos += EncodedBlockLength(file.data() + pos, file.size() - pos, n);
    EXPECT_EQ(n, 4094u);
    ++blocks;
  }
  EXPECT_EQ(blocks, 3);
  EXPECT_EQ(Decompress(file), rec);
}

// ---- round trips -----------------------------------------------------------------------

struct RoundTrip {
  const char* name;
  Bytes rec;
  std::uint32_t passportLength;
};

TEST(BldFile, RoundTripsEveryKindOfRecording) {
  std::mt19937 rng(99);
  Bytes flags;  // bit 6 of Ch is carried; Marker takes any value
  for (int i = 0; i < 500; ++i)
    PutMark(flags, {static_cast<std::uint8_t>((i % 7) | (i % 3 == 0 ? 0x40 : 0)), static_cast<std::uint8_t>(rng()),
                    static_cast<std::uint32_t>(rng())});
  Bytes analog;
  for (int i = 0; i < 240; ++i)
    PutMark(analog, {static_cast<std::uint8_t>(40 + i % 4), static_cast<std::uint8_t>(rng()),
                     (static_cast<std::uint32_t>(rng()) & 0xFF0FFFFF) | (static_cast<std::uint32_t>(40 + (i + 1) % 4) << 8)});
  Bytes wraps;
  // Starts 296 ticks below 2^32 and steps by 7, so the counter wraps at mark index 43.
  for (std::uint32_t i = 0; i < 3000; ++i) PutMark(wraps, {3, 0, 4'294'967'000u + i * 7});
  Bytes allZero(6 * 100, 0);
  // 24 marks is the least the compressor accepts. 6142 marks make two blocks, and 100 003 is
  // prime, giving one block.
  const RoundTrip cases[] = {
      {"24 marks, default passport", WithPassport(SimulatedMarks(24, 2)), 48},
      {"25 marks, no passport", SimulatedMarks(25, 3), 0},
      {"odd passport length", WithPassport(SimulatedMarks(1000, 4), 61), 61},
      {"flags and random markers", WithPassport(flags), 48},
      {"analog marks", analog, 0},
      {"counter wraps", WithPassport(wraps), 48},
      {"all zero bytes", allZero, 0},
      {"two blocks, no passport", SimulatedMarks(6142, 5), 0},
      {"many blocks", WithPassport(SimulatedMarks(200'000, 6, 31, 5)), 48},
      {"prime count, one long block", WithPassport(SimulatedMarks(100'003, 7)), 48},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes file = Compress(c.rec, c.passportLength);
    EXPECT_EQ(Decompress(file), c.rec);
  }
}

Bytes ReadFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  // Reads the whole file as bytes.
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Measured recordings: sparse marks, so a new high half on nearly every mark.
TEST(BldFile, RoundTripsMeasuredRecordings) {
  for (const char* name : {"ch3_probe1.bld", "ch6_3probes.bld"}) {
    SCOPED_TRACE(name);
    const Bytes rec = ReadFile(tiprex::testing::DataPath(name));
    ASSERT_GT(rec.size(), 96u);
    // The passport length sits at bytes 6..9 of the recording.
    const std::uint32_t passport = LoadU32(rec.data() + 6);
    EXPECT_EQ(Decompress(Compress(rec, passport)), rec);
  }
}

// Blocks are coded on several threads; the file must be the blocks coded one after
// another, and decoding in parallel must give what block-by-block decoding gives.
TEST(BldFile, ParallelCodingMatchesSequential) {
  const Bytes rec = WithPassport(SimulatedMarks(200'000, 8));
  const std::size_t m = 200'000;
  const std::size_t blocks = BlockCount(m);
  ASSERT_GT(blocks, 2u);
  // The expected file is the passport followed by each run of per marks compressed alone, in
  // order.
  const std::size_t per = m / blocks;
  Bytes expected(rec.begin(), rec.begin() + 48);
  Bytes buffer(MaxEncodedBlockSize(per));
  for (std::size_t b = 0; b < blocks; ++b) {
    // Block b starts after the 48-byte passport, at 6 bytes per mark.
    const std::size_t length = CompressBlock(rec.data() + 48 + 6 * per * b, per, buffer.data());
    expected.insert(expected.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(length));
  }
  const Bytes file = Compress(rec, 48);
  EXPECT_EQ(file, expected);
  EXPECT_EQ(Decompress(file), rec);
}

// ---- damaged files ----------------------------------------------------------------------

TEST(BldFile, EveryCutInsideABlockIsDamage) {
  // 6142 marks make two blocks of 3071.
  const Bytes file = Compress(WithPassport(SimulatedMarks(6142, 9)), 48);
  // Holds the block starts and the file end: 48, the start of block 2, and the file size.
  std::vector<std::size_t> boundaries{48};
  for (std::size_t pos = 48; pos < file.size();) {
    std::uint32_t n = 0;
    pos += EncodedBlockLength(file.data() + pos, file.size() - pos, n);
    boundaries.push_back(pos);
  }
  ASSERT_EQ(boundaries.size(), 3u);
  // Cuts at every byte within 200 bytes of either end and at every 37th byte between. Cuts inside
  // the passport count as damage too.
  for (std::size_t cut = 0; cut < file.size(); cut += (cut < 200 || file.size() - cut < 200) ? 1 : 37) {
    if (cut == boundaries[1]) {
      // A file cut exactly between blocks still holds whole blocks: it loads shorter.
      EXPECT_EQ(Decompress(Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(cut))).size(),
                48 + 6 * 3071u);
      continue;
    }
    SCOPED_TRACE("cut at " + std::to_string(cut));
    ExpectDamaged(Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(cut)));
  }
}

TEST(BldFile, DamagedFilesAreRefusedWithOneMessage) {
  const Bytes good = Compress(WithPassport(SimulatedMarks(100, 10)), 48);
  // s1..s4 are the offsets of the four section length fields. Each section's bytes start 4 after
  // its field.
  const std::size_t s1 = 48;                                   // section 1 length field
  const std::size_t s2 = s1 + 4 + LoadU32(good.data() + s1);    // section 2 length field
  const std::size_t s3 = s2 + 4 + LoadU32(good.data() + s2);
  const std::size_t s4 = s3 + 4 + LoadU32(good.data() + s3);
  struct Damage {
    const char* name;
    std::function<void(Bytes&)> apply;
    std::string reason;  // after "распаковка не состоялась: "
  };
  // s2 + 5 is the count byte of the first marker run, and s4 + 6 the 16-bit count of the first
  // high-half run. s3 + 4 + 12 is the first code after the channel stream's 12 literals. The
  // trailing-byte case shows this file holds one block.
  const Damage cases[] = {
      {"passport longer than the file", [](Bytes& f) { StoreU32(f.data() + 6, static_cast<std::uint32_t>(f.size() + 1)); },
       "паспорт: длина " + std::to_string(good.size() + 1) + " байт вне 10.." + std::to_string(good.size())},
      {"passport length field inside itself", [](Bytes& f) { StoreU32(f.data() + 6, 8); },
       "паспорт: длина 8 байт вне 10.." + std::to_string(good.size())},
      {"passport cut inside its length field", [](Bytes& f) { f.resize(8); }, "паспорт: поле длины за концом файла"},
      {"nothing after the passport", [](Bytes& f) { f.resize(48); }, "после паспорта нет ни одного блока"},
      {"empty file", [](Bytes& f) { f.clear(); }, "после паспорта нет ни одного блока"},
      {"section 1 runs past the end", [&](Bytes& f) { StoreU32(f.data() + s1, 0x7FFFFFF0); },
       "блок 1 (байт 48): раздел 1 длиной 2147483632 байт выходит за конец файла"},
      {"section 3 runs past the end", [&](Bytes& f) { StoreU32(f.data() + s3, 0xFFFFFFFF); },
       "блок 1 (байт 48): раздел 3 длиной 4294967295 байт выходит за конец файла"},
      {"odd section 1", [&](Bytes& f) { StoreU32(f.data() + s1, LoadU32(f.data() + s1) + 1); },
       "блок 1 (байт 48): раздел 1: длина " + std::to_string(LoadU32(good.data() + s1) + 1) + " не кратна 2"},
      {"marker runs one short", [&](Bytes& f) { --f[s2 + 5]; },
       "блок 1 (байт 48): серии раздела 2 покрывают 99 отметок вместо 100"},
      {"marker runs one over", [&](Bytes& f) { ++f[s2 + 5]; },
       "блок 1 (байт 48): серии раздела 2 покрывают 101 отметок вместо 100"},
      {"high-half runs one short", [&](Bytes& f) { StoreU16(f.data() + s4 + 6, LoadU16(f.data() + s4 + 6) - 1); },
       "блок 1 (байт 48): серии раздела 4 покрывают 99 отметок вместо 100"},
      {"code not yet in the dictionary", [&](Bytes& f) { f[s3 + 4 + 12] = 200; },
       "блок 1 (байт 48): поток каналов: код 200 ещё не в словаре (байт 12)"},
      {"channel stream one byte short", [&](Bytes& f) {
         // Shortens the channel stream by one byte and removes its first code. The later bytes
         // shift, and the decoder meets a code it has not assigned.
         StoreU32(f.data() + s3, LoadU32(f.data() + s3) - 1);
         f.erase(f.begin() + static_cast<std::ptrdiff_t>(s3 + 4 + 12));
       }, "блок 1 (байт 48): поток каналов: код 148 ещё не в словаре (байт 22)"},
      {"trailing bytes after the last block", [](Bytes& f) { f.push_back(0); },
       "блок 2 (байт " + std::to_string(good.size()) + "): раздел 1: поле длины за концом файла"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes f = good;
    c.apply(f);
    // The whole message is compared here, not just its prefix.
    EXPECT_TRUE(Throws<CorruptFileError>([&] { Decompress(f); }, kDamagedPrefix + c.reason));
  }
  // An empty input without any buffer (a null pointer) is still bytes in memory, never a file.
  EXPECT_TRUE(Throws<CorruptFileError>([] { DecompressRecordingBytes(nullptr, 0); },
                                       kDamagedPrefix + "после паспорта нет ни одного блока"));
}

// Blocks are decoded on several threads; a file damaged in many blocks is reported at its
// first damaged block every time, not at whichever a thread found first (block 4 in 19
// runs of 20 and block 5 in one, so a campaign's messages changed from run to run).
TEST(BldFile, DamageInSeveralBlocksIsReportedAtTheFirstEveryTime) {
  // Same recording as the parallel coding test, more than 8 blocks.
  Bytes file = Compress(WithPassport(SimulatedMarks(200'000, 8)), 48);
  std::vector<std::size_t> starts;
  for (std::size_t pos = 48; pos < file.size();) {
    starts.push_back(pos);
    std::uint32_t n = 0;
    pos += EncodedBlockLength(file.data() + pos, file.size() - pos, n);
  }
  ASSERT_GT(starts.size(), 8u);
  // Every block from the third on (the length fields stay whole, so the damage is found
  // by the decoding): the third's in its last section, found when the block is all but
  // decoded; the later ones' early in their channel streams, found at once. A thread
  // that begins the fourth block while another decodes the third fails first.
  for (std::size_t b = 2; b < starts.size(); ++b) {
    const std::size_t s1 = starts[b], s2 = s1 + 4 + LoadU32(file.data() + s1), s3 = s2 + 4 + LoadU32(file.data() + s2);
    const std::size_t s4 = s3 + 4 + LoadU32(file.data() + s3);
    // The third block loses one from its first high-half run count. Every later block gets code
    // 200 as its first channel code.
    if (b == 2)
      StoreU16(file.data() + s4 + 6, static_cast<std::uint16_t>(LoadU16(file.data() + s4 + 6) - 1));
    else
      file[s3 + 4 + 12] = 200;
  }
  // Which thread fails first varies between runs, so the check is repeated 30 times.
  for (int run = 0; run < 30; ++run) {
    try {
      Decompress(file);
      ADD_FAILURE() << "loaded";
    } catch (const CorruptFileError& e) {
      // Every run must name the third block at its own start offset.
      ASSERT_EQ(std::string(e.what()).rfind(kDamagedPrefix + "блок 3 (байт " + std::to_string(starts[2]) + "): ", 0), 0u)
          << "run " << run << ": " << e.what();
    }
  }
}

// Random damage anywhere: the load either gives some recording or refuses with the
// message; it never reads outside the file (checked under the sanitizers by the fuzzer).
TEST(BldFile, RandomByteDamageNeverEscapesTheMessage) {
  const Bytes good = Compress(WithPassport(SimulatedMarks(7000, 11)), 48);
  std::mt19937 rng(5);
  for (int i = 0; i < 300; ++i) {
    Bytes f = good;
    // Overwrites 1 to 4 random bytes.
    for (int k = 1 + static_cast<int>(rng() % 4); k > 0; --k) f[rng() % f.size()] = static_cast<std::uint8_t>(rng());
    // A load that succeeds is accepted. Only CorruptFileError is caught, so any other exception
    // fails the test.
    try {
      Decompress(f);
    } catch (const CorruptFileError& e) {
      EXPECT_EQ(std::string(e.what()).rfind(kDamagedPrefix, 0), 0u) << e.what();
    }
  }
}

// ---- refusals and files ----------------------------------------------------------------

class BldFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // One directory per run seed and test name. It is cleared first so leftovers cannot change
    // FileCount.
    dir_ = std::filesystem::temp_directory_path() /
           ("tiprex-bldx-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Path(const char* name) const { return (dir_ / name).string(); }
  std::size_t FileCount() const {
    // Counts the entries directly in the directory.
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir_), {}));
  }
  // Copies the bytes into a block one byte larger than them. MarkCount is the number of whole
  // 6-byte marks after the passport.
  static Recording MakeRecording(const Bytes& bytes, std::uint32_t passportLength) {
    Recording rec;
    ByteBlock block(bytes.size() + 1);
    std::memcpy(block.data(), bytes.data(), bytes.size());
    rec.AssignBlock(std::move(block), bytes.size());
    rec.PassportLength = passportLength;
    rec.MarkCount = static_cast<std::uint32_t>((bytes.size() - passportLength) / 6);
    return rec;
  }
  std::filesystem::path dir_;
};

TEST_F(BldFiles, RefusesWhatTheFormatCannotHoldBeforeWriting) {
  Bytes highBit = SimulatedMarks(100, 12);
  // Sets bit 7 of mark 17's Ch byte. There is no passport, so mark 17 starts at byte 102.
  highBit[6 * 17] |= 0x80;
  Bytes badPassport = WithPassport(SimulatedMarks(100, 13));
  // The length field now says 50, while the recording is saved with 48.
  StoreU32(badPassport.data() + 6, 50);
  const struct {
    const char* name;
    Bytes rec;
    std::uint32_t passportLength;
    std::string message;
  } cases[] = {
      {"23 marks", WithPassport(SimulatedMarks(23, 14)), 48,
       "нельзя сохранить сжатой запись из 23 меток: нужно не менее 24"},
      {"passport only", WithPassport({}), 48, "нельзя сохранить сжатой запись из 0 меток: нужно не менее 24"},
      {"flag bit 7 in Ch", highBit, 0,
       "нельзя сохранить сжатой запись с флагом в старшем бите канала (метка 17, байт канала 129)"},
      {"passport the reader would not find", badPassport, 48,
       "паспорт записи (48 байт) не опознаётся по «RecBld» и полю длины: сжатая запись его потеряла бы"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = Path("out.bldx");
    EXPECT_TRUE(Throws<UnsupportedError>(
        [&] { SaveCompressedRecording(MakeRecording(c.rec, c.passportLength), name, NullProgress()); },
        "файл «" + name + "» не сохранён: " + c.message));
    EXPECT_EQ(FileCount(), 0u);  // not even a temporary file
    // Compress refuses with the same text, without the file-name part.
    EXPECT_TRUE(Throws<UnsupportedError>([&] { Compress(c.rec, c.passportLength); }, c.message));
  }
}

struct RecordingProgress : ProgressSink {
  void Report(double f) override { reports.push_back(f); }
  std::vector<double> reports;
};

struct CancelAfter : ProgressSink {
  explicit CancelAfter(int polls) : left(polls) {}
  // Cancelled is const, so the countdown is mutable. With polls = 0 the first poll already
  // cancels.
  bool Cancelled() const override { return left-- <= 0; }
  mutable int left;
};

TEST_F(BldFiles, SavesAndLoadsThroughFilesWithProgress) {
  const Bytes rec = WithPassport(SimulatedMarks(300'000, 15));
  const std::string name = Path("r.bldx");
  RecordingProgress saving;
  SaveCompressedRecording(MakeRecording(rec, 48), name, saving);
  ASSERT_FALSE(saving.reports.empty());
  EXPECT_DOUBLE_EQ(saving.reports.back(), 1.0);
  // Only the saved file remains, with no temporary file beside it.
  EXPECT_EQ(FileCount(), 1u);

  RecordingProgress loading;
  std::size_t size = 0;
  ByteBlock block = LoadCompressedRecording(name, size, loading);
  ASSERT_EQ(size, rec.size());
  EXPECT_EQ(Bytes(block.data(), block.data() + size), rec);
  ASSERT_GE(loading.reports.size(), 2u);
  // Load progress never goes backwards and ends at 1.0.
  EXPECT_TRUE(std::is_sorted(loading.reports.begin(), loading.reports.end()));
  EXPECT_GE(loading.reports.front(), 0.0);
  EXPECT_DOUBLE_EQ(loading.reports.back(), 1.0);
}

TEST_F(BldFiles, CancelledSaveKeepsTheOldFileAndCancelledLoadStops) {
  const std::string name = Path("r.bldx");
  const Bytes rec = WithPassport(SimulatedMarks(300'000, 16));
  SaveCompressedRecording(MakeRecording(rec, 48), name, NullProgress());
  const auto before = std::filesystem::file_size(name);

  CancelAfter stop(0);
  // A larger recording is saved over the same name and cancelled at the first poll.
  EXPECT_TRUE(Throws<Cancelled>([&] { SaveCompressedRecording(MakeRecording(WithPassport(SimulatedMarks(400'000, 17)), 48), name, stop); },
      "операция прервана"));
  // The old file keeps its size and stays the only entry.
  EXPECT_EQ(std::filesystem::file_size(name), before);
  EXPECT_EQ(FileCount(), 1u);

  CancelAfter stopLoad(0);
  std::size_t size = 0;
  EXPECT_TRUE(Throws<Cancelled>([&] { LoadCompressedRecording(name, size, stopLoad); }, "операция прервана"));
}

// A damaged file abandons the load: the recording open before stays as it was.
TEST_F(BldFiles, DamagedFileLeavesThePreviousRecording) {
  const std::string good = Path("good.bldx"), bad = Path("bad.bldx");
  const Bytes rec = WithPassport(SimulatedMarks(5000, 18));
  SaveCompressedRecording(MakeRecording(rec, 48), good, NullProgress());
  Bytes damaged = ReadFile(good);
  // Cutting 3 bytes off the end damages the last block.
  damaged.resize(damaged.size() - 3);
  std::ofstream(bad, std::ios::binary).write(reinterpret_cast<const char*>(damaged.data()),
                                             static_cast<std::streamsize>(damaged.size()));

  Recording loaded;
  OpenRecording(loaded, good, LoadCompressedRecording);
  ASSERT_EQ(loaded.MarkCount, 5000u);
  EXPECT_TRUE(Throws<CorruptFileError>([&] { OpenRecording(loaded, bad, LoadCompressedRecording); },
                                       kDamagedPrefix + "файл «" + bad + "», блок 1 (байт 48): ", Match::Beginning));
  // Name, count and bytes all still belong to the good recording.
  EXPECT_EQ(loaded.FileName, good);
  EXPECT_EQ(loaded.MarkCount, 5000u);
  EXPECT_EQ(Bytes(loaded.Data(), loaded.Data() + loaded.Size()), rec);
}

TEST_F(BldFiles, MissingFileIsAFileError) {
  std::size_t size = 0;
  EXPECT_TRUE(Throws<FileError>([&] { LoadCompressedRecording(Path("none.bldx"), size, NullProgress()); },
                              "не удалось открыть файл «" + Path("none.bldx") + "»: нет такого файла или каталога"));
}

}  // namespace
}  // namespace tiprex::recording
