/*
 * Tests THeadel, a cursor over a passport block that is either its own buffer or one set with
 * SetHead. Each Peek or Poke reads or writes one field at the offset and returns the new offset,
 * and bounds checks refuse a whole field. CreateDefault builds the default 48-byte passport,
 * HWriteFile writes the block while stamping the date field at byte 14, and ReadFile fills an
 * owned block from a file.
 */
#include "recording/THeadel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "PassportBytes.h"
#include "recording/ByteIO.h"
#include "recording/Errors.h"
#include "recording/Recording.h"
#include "ExpectThrow.h"

using ::tiprex::testing::Throws;

using namespace tiprex::recording;
using tiprex::testing::TempDir;

namespace {

TEST(THeadel, CreateDefaultBuildsTheDefaultPassport) {
  auto h = THeadel::CreateDefault();
  const auto expected = DefaultPassportBytes();
  // The default block fills 48 bytes with room for 100 more, the same spare as THeadel(4) owning
  // 104, and the cursor sits at its end. The date is at 14: six leading bytes, a uint32 length,
  // then two uint16 fields.
  EXPECT_EQ(h.fSize(), 48u);
  EXPECT_EQ(h.Capacity(), 148u);
  EXPECT_EQ(h.Offset(), 48u);
  EXPECT_EQ(std::memcmp(h.fHead(), expected.data(), 48), 0);
  EXPECT_EQ(h.TimePointer(), h.fHead() + 14);
}

TEST(THeadel, PeeksWalkTheFieldsAndReturnTheNewOffset) {
  Recording rec;  // holds the default passport
  THeadel h(0);
  h.SetHead(rec.Data(), rec.Size());
  char c;
  std::uint32_t length;
  std::uint16_t board, count, rate;
  double date;
  std::string comment;
  // Six single bytes, then uint32 to 10, uint16 to 12 and 14, double to 22, uint16 to 24, and a
  // short string of one length byte plus 17 characters to 42.
  for (int i = 0; i < 6; ++i) h.PeekChar(c);
  EXPECT_EQ(h.PeekLongWord(length), 10);
  EXPECT_EQ(h.PeekWord(board), 12);
  EXPECT_EQ(h.PeekWord(count), 14);
  EXPECT_EQ(h.PeekDouble(date), 22);
  EXPECT_EQ(h.PeekWord(rate), 24);
  EXPECT_EQ(h.PeekString(comment), 42);
  EXPECT_EQ(h.CurPointer(), rec.Data() + 42);
  EXPECT_EQ(length, 48u);
  EXPECT_EQ(board, 666);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(date, 100.0);
  EXPECT_EQ(comment, "\"Default header\" ");
}

TEST(THeadel, PokesWriteLittleEndianAndSetHeadNullChangesNothing) {
  THeadel h(20);
  // Offsets grow by 1, 2, 4, 4, and then 1 + 2 for the length-prefixed "ab", ending at 14.
  EXPECT_EQ(h.PokeByte(0xAB), 1);
  EXPECT_EQ(h.PokeWord(0x1234), 3);
  EXPECT_EQ(h.PokeLongWord(0x89ABCDEF), 7);
  EXPECT_EQ(h.PokeSingle(1.5f), 11);
  EXPECT_EQ(h.PokeString("ab"), 14);
  // A null head is ignored, so the owned buffer and the offset stay as written.
  h.SetHead(nullptr, 0);
  EXPECT_EQ(h.Offset(), 14u);
  const std::uint8_t* p = h.fHead();
  EXPECT_EQ(p[0], 0xAB);
  EXPECT_EQ(LoadU16(p + 1), 0x1234);
  EXPECT_EQ(LoadU32(p + 3), 0x89ABCDEFu);
  float f;
  std::memcpy(&f, p + 7, 4);
  EXPECT_EQ(f, 1.5f);
  EXPECT_EQ(p[11], 2);
  EXPECT_EQ(p[12], 'a');
}

TEST(THeadel, PokeStringRefuses256CharactersAndWritesNothing) {
  THeadel h(600);
  // 255 characters plus the length byte end at 256. The refused 256-character string leaves the
  // offset and byte 256 untouched.
  EXPECT_EQ(h.PokeString(std::string(255, 'x')), 256);
  EXPECT_TRUE(Throws<RangeError>([&] { h.PokeString(std::string(256, 'y')); },
      "строка из 256 символов не помещается в короткую строку паспорта (не более 255)"));
  EXPECT_EQ(h.Offset(), 256u);
  EXPECT_EQ(h.fHead()[256], 0);
}

// The cursor never leaves its block: a field that does not fit is refused whole.
TEST(THeadel, FieldsPastTheBlockAreRefused) {
  std::uint8_t view[10] = {3, 'a', 'b'};  // a string claiming 3 characters with 2 present
  THeadel h(0);
  h.SetHead(view, 3);
  std::string s;
  // The width counts the length byte and the three claimed characters, 4 against the 3 available.
  // A refusal leaves the offset where it was.
  EXPECT_TRUE(Throws<OverflowError>([&] { h.PeekString(s); },
      "курсор паспорта: строка шириной 4 байт на позиции 0 выходит за блок (3 байт)"));
  EXPECT_EQ(h.Offset(), 0u);
  h.Seek(2);
  EXPECT_TRUE(Throws<OverflowError>([&] { h.PokeWord(0xFFFF); },
      "курсор паспорта: слово шириной 2 байт на позиции 2 выходит за блок (3 байт)"));
  // The word at 2 would need bytes 2 and 3, so nothing is written, not even the byte that would
  // fit.
  EXPECT_EQ(view[2], 'b');
  EXPECT_EQ(view[3], 0);
  EXPECT_TRUE(Throws<OverflowError>([&] { h.Seek(4); }, "курсор паспорта: позиция 4 за концом блока (3 байт)"));

  THeadel own(4);  // 104 bytes of its own
  own.Seek(100);
  // Writing up to the last byte is allowed: 100 + 4 ends exactly at 104.
  EXPECT_EQ(own.PokeLongWord(1), 104);
  double d;
  EXPECT_TRUE(Throws<OverflowError>([&] { own.PeekDouble(d); },
      "курсор паспорта: число double шириной 8 байт на позиции 104 выходит за блок (104 байт)"));
}

TEST(THeadel, WriteStampsTimeAndReadGetsItBack) {
  TempDir dir;
  const std::string path = dir.File("head.bin");
  {
    auto h = THeadel::CreateDefault();
    h.Time = 45000.25;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    h.HWriteFile(f, 1.0);  // the argument is not used; Time decides
    std::fclose(f);
  }
  auto bytes = tiprex::testing::ReadBytes(path);
  ASSERT_EQ(bytes.size(), 48u);
  double stamped;
  std::memcpy(&stamped, bytes.data() + 14, 8);
  EXPECT_EQ(stamped, 45000.25);

  // ReadFile reads exactly the block size; 48 matches the file, and the bytes come back unchanged.
  THeadel r(48);
  std::FILE* f = std::fopen(path.c_str(), "rb");
  r.ReadFile(f);
  std::fclose(f);
  EXPECT_EQ(std::memcmp(r.fHead(), bytes.data(), 48), 0);

  // A block longer than the file fails with a FileError that reports how many bytes were read.
  THeadel tooLong(60);
  f = std::fopen(path.c_str(), "rb");
  EXPECT_TRUE(Throws<FileError>([&] { tooLong.ReadFile(f); },
      "файл обрывается внутри паспорта: прочитано 48 из 60 байт"));
  std::fclose(f);
}

TEST(THeadel, ZeroTimeStampsTheCurrentDate) {
  TempDir dir;
  const std::string path = dir.File("now.bin");
  auto h = THeadel::CreateDefault();
  std::FILE* f = std::fopen(path.c_str(), "wb");
  // Time keeps its default of zero, so the current date in days is stamped; the tolerance is one
  // hour.
  h.HWriteFile(f, 0);
  std::fclose(f);
  const auto bytes = tiprex::testing::ReadBytes(path);
  double stamped;
  std::memcpy(&stamped, bytes.data() + 14, 8);
  EXPECT_NEAR(stamped, CurrentDateTimeDays(), 1.0 / 24);
  EXPECT_GT(stamped, 45000.0);  // after 2023
}

}  // namespace
