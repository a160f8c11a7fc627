/*
 * Tests the gate file format that TAngleGates writes with Gates2File and reads back with
 * File2Gates, along with the SplitGateText and GateFileTarget helpers. Each fixture test works in
 * its own temporary directory and either inspects the raw bytes or reloads the file into a second
 * list. The header is checked byte by byte: a length byte and signature, a little-endian 16-bit
 * header size at offset 16, the comdemon flag at 18, then text from offset 20 padded to an even
 * length and ending in "tttt", followed by 14-byte records. Further tests cover the New and Add
 * load modes, what each load error leaves in the list, and the refusal of oversized or unencodable
 * headers before anything is written.
 */
#include "recording/GateFile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include "GateFixtures.h"
#include "analysis/AngleGates.h"
#include "recording/Errors.h"
#include "ExpectThrow.h"

using ::tiprex::testing::Throws;

namespace tiprex::recording {
namespace {

using testing::MakeGate;

using analysis::TAngleGates;
namespace fs = std::filesystem;


std::vector<std::uint8_t> ReadBytes(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}
// Truncation matters because the error loop rewrites the same case file with shorter contents, and
// no bytes from an earlier case may remain.
void WriteBytes(const fs::path& p, const std::vector<std::uint8_t>& b) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

class GateFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep concurrent runs and separate tests apart, and
    // remove_all clears anything left over from an aborted run.
    dir_ = fs::temp_directory_path() / ("tiprex-gates-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  fs::path dir_;
};

TEST_F(GateFileTest, HeaderSizeIsEvenWithPaddingBlank) {
  struct Case {
    const char* name;
    std::size_t size;
    bool blank;
  };
  // Worked sizes: 20 fixed bytes plus 3 name bytes, a zero and "tttt" give 28, which is already
  // even. With "abcd" the total is 29, so one blank pads it to 30.
  for (const Case c : {Case{"abc", 28, false}, Case{"abcd", 30, true}}) {
    SCOPED_TRACE(c.name);
    TAngleGates g;
    g.Gates2File(Path("out.gts"), c.name, "");
    const auto b = ReadBytes(Path("out.gts"));
    ASSERT_EQ(b.size(), c.size);  // an empty list: exactly HeaderSize bytes
    EXPECT_EQ(b[0], 15);
    EXPECT_EQ(std::string(b.begin() + 1, b.begin() + 16), "Orvo RVK Gates ");
    // With no records the stored header size equals the whole file size.
    EXPECT_EQ(b[16] | (b[17] << 8), static_cast<int>(c.size));
    EXPECT_EQ(b[18], 1);  // comdemon true after creation
    const std::size_t a = std::strlen(c.name);
    EXPECT_EQ(std::string(b.begin() + 20, b.begin() + 20 + static_cast<long>(a)), c.name);
    EXPECT_EQ(b[20 + a], 0);
    if (c.blank) {
      EXPECT_EQ(b[21 + a], ' ');
    }
    EXPECT_EQ(std::string(b.end() - 4, b.end()), "tttt");
  }
}

TEST_F(GateFileTest, RecordsByChannelRoundTrip) {
  TAngleGates g;
  // Clearing comdemon lets the test see the false value survive both writing (byte 18) and
  // reading.
  g.Setcomdemon(false);
  g.AddGt(MakeGate(5, 0, 1, 0.5f, 0.625f, 7, 8, 9));
  g.AddGt(MakeGate(2, 31, 0, 0.25f, 0.375f));
  g.AddGt(MakeGate(5, 0, 3, -0.25f, 1.5f));
  // Saved under the name with its extension replaced.
  g.Gates2File(Path("list.txt"), "запись №1.bld", "первая строка\nвторая");
  // GateFileName reports the path actually written, with .gts in place of .txt.
  EXPECT_EQ(g.GateFileName(), Path("list.gts"));
  ASSERT_TRUE(fs::exists(Path("list.gts")));
  EXPECT_FALSE(fs::exists(Path("list.txt")));
  const auto b = ReadBytes(Path("list.gts"));
  // Records start at the stored header size, and each is 14 bytes, so three gates make header + 42
  // bytes.
  const std::size_t header = b[16] | (b[17] << 8);
  ASSERT_EQ(b.size(), header + 3 * 14);
  EXPECT_EQ(b[18], 0);
  // name "запись №1.bld" is 13 bytes in 1251, the comment with CR LF 21: 25 + 34 = 59 -> 60.
  EXPECT_EQ(header, 60u);
  // The gate added second, whose first byte is 2, is stored first, so records follow that byte
  // rather than insertion order.
  const std::uint8_t firstRecord[14] = {2, 31, 0, 0, 0, 0, 0x00, 0x00, 0x80, 0x3E, 0x00, 0x00, 0xC0, 0x3E};
  EXPECT_EQ(std::memcmp(b.data() + header, firstRecord, 14), 0);
  // Offsets 2, 3 and 5 of the second record hold the extra MakeGate arguments 7, 8 and 9.
  EXPECT_EQ(b[header + 14 + 2], 7);  // Blade, Reserved, Marker4 carried
  EXPECT_EQ(b[header + 14 + 3], 8);
  EXPECT_EQ(b[header + 14 + 5], 9);

  TAngleGates h;
  h.File2Gates(TGateMode::New, Path("list.gts"));
  EXPECT_FALSE(h.comdemon());
  ASSERT_EQ(h.GetNGates(), 3);
  for (int i = 0; i < 3; ++i) {
    TAngleGate x, y;
    ASSERT_TRUE(g.GetGate(i, x));
    ASSERT_TRUE(h.GetGate(i, y));
    // Only the first 14 bytes are compared, the same span a record occupies on disk.
    EXPECT_EQ(std::memcmp(&x, &y, 14), 0) << i;
  }
  // LText is the header minus its 20 fixed bytes, here 60 - 20 = 40.
  EXPECT_EQ(h.LText(), header - 20);
  const auto text = SplitGateText(h.TextBlock());
  EXPECT_EQ(text.name, "запись №1.bld");
  EXPECT_EQ(text.comment, "первая строка\nвторая ");  // the padding blank belongs to the comment
}

TEST_F(GateFileTest, ModesNewAndAdd) {
  TAngleGates src;
  src.AddGt(MakeGate(1, 0, 1, 0.1f, 0.2f));
  src.Gates2File(Path("one.gts"), "r.bld", "");
  TAngleGates g;
  g.AddGt(MakeGate(4, 0, 1, 0.3f, 0.4f));
  // Add keeps the existing gate and appends the loaded one, so 1 + 1 = 2.
  g.File2Gates(TGateMode::Add, Path("one.gts"));
  EXPECT_EQ(g.GetNGates(), 2);
  // An empty name reloads the file loaded last (one.gts), and New replaces the list, leaving 1
  // gate.
  g.File2Gates(TGateMode::New, "");  // the name loaded last
  EXPECT_EQ(g.GetNGates(), 1);
  EXPECT_EQ(g.ChannelGates(1).size(), 1u);
  EXPECT_EQ(g.PeekInGate(1)[0], 0.0f);

  // A file without records leaves the gates, but replaces comdemon and the text.
  TAngleGates empty;
  empty.Setcomdemon(false);
  empty.Gates2File(Path("empty.gts"), "other.bld", "x");
  // A file with zero records replaces comdemon and the text but leaves the gate list untouched.
  g.File2Gates(TGateMode::New, Path("empty.gts"));
  EXPECT_EQ(g.GetNGates(), 1);
  EXPECT_FALSE(g.comdemon());
  EXPECT_EQ(SplitGateText(g.TextBlock()).name, "other.bld");

  // Construction with a name loads it in mode New.
  TAngleGates c(Path("one.gts"));
  EXPECT_EQ(c.GetNGates(), 1);
  EXPECT_EQ(c.GateFileName(), Path("one.gts"));
}

TEST_F(GateFileTest, TextBlockSplit) {
  struct Case {
    std::string block, name, comment;
  };
  // The block is split at its first zero byte into name and comment, the trailing "tttt" is
  // dropped and CR LF becomes LF. A block with no zero byte is all name, and one shorter than the
  // marker gives two empty strings.
  const std::vector<Case> cases = {
      {"", "", ""},
      {"tt", "", ""},                                         // shorter than the end marker
      {std::string("r.bld\0tttt", 10), "r.bld", ""},
      {std::string("r.bld\0a\r\nb tttt", 15), "r.bld", "a\nb "},
      {"no-zero-bytetttt", "no-zero-byte", ""},
      {std::string("\xE8\xEC\xFF\0\xEA\xEE\xEC tttt", 12), "имя", "ком "},
  };
  for (const auto& c : cases) {
    const auto t = SplitGateText(c.block);
    EXPECT_EQ(t.name, c.name) << c.name;
    EXPECT_EQ(t.comment, c.comment) << c.name;
  }
}

TEST_F(GateFileTest, LoadErrorsLeaveTheListAsDescribed) {
  TAngleGates base;
  base.AddGt(MakeGate(1, 0, 1, 0.1f, 0.2f));
  base.AddGt(MakeGate(2, 0, 1, 0.1f, 0.2f));
  base.Setcomdemon(false);
  base.Gates2File(Path("good.gts"), "abc", "");  // HeaderSize 28, records at 28 and 42
  const auto good = ReadBytes(Path("good.gts"));
  ASSERT_EQ(good.size(), 56u);

  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* error;           // exception type
    const char* message;         // expected what(), with FILE for the path
    int gatesAfterNew, gatesAfterAdd;
    bool comdemonReplaced;
  };
  // Copies the valid 56-byte file and applies a single edit to the copy.
  auto with = [&](auto edit) {
    auto b = good;
    edit(b);
    return b;
  };
  // Every load starts from one gate. Header errors leave it alone in both modes and keep comdemon.
  // A bad second record leaves 1 gate under New but 2 under Add, because the first record is
  // appended before the failure. Trailing bytes are ignored, giving 2 and 3.
  const std::vector<Case> cases = {
      {"header below 20", with([](auto& b) { b[16] = 18; }), "range",
       "файл ворот «FILE»: длина заголовка 18 меньше 20 байт", 1, 1, false},
      {"file shorter than its header", with([](auto& b) { b[16] = 200; }), "overflow",
       "файл ворот «FILE» (56 байт) короче своего заголовка в 200 байт", 1, 1, false},
      {"shorter than the fixed start", std::vector<std::uint8_t>(good.begin(), good.begin() + 19), "overflow",
       "файл ворот «FILE» (19 байт) короче заголовка в 20 байт", 1, 1, false},
      {"partial record", std::vector<std::uint8_t>(good.begin(), good.begin() + 28 + 13), "overflow",
       "файл ворот «FILE»: раздел ворот из 13 байт короче одной записи (14 байт)", 1, 1, false},
      {"channel 24 in the second record", with([](auto& b) { b[42] = 24; }), "range",
       "файл ворот «FILE», запись 2: ворота для канала 25: угловые ворота задаются только для каналов 1..24", 1, 2,
       true},
      {"bytes after the last record are ignored", with([](auto& b) { b.push_back(0xFF); }), nullptr, "", 2, 3, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(Path("case.gts"), c.bytes);
    for (TGateMode mode : {TGateMode::New, TGateMode::Add}) {
      TAngleGates g;
      g.AddGt(MakeGate(7, 0, 1, 0.5f, 0.6f));
      const auto load = [&] { g.File2Gates(mode, Path("case.gts")); };
      if (c.error == nullptr) {
        load();
      } else {
        std::string want = c.message;
        // The FILE placeholder is swapped for the real path so the whole what() text can be
        // compared.
        want.replace(want.find("FILE"), 4, Path("case.gts"));
        EXPECT_TRUE(std::string_view(c.error) == "range" ? Throws<RangeError>(load, want)
                                                          : Throws<OverflowError>(load, want));
      }
      EXPECT_EQ(g.GetNGates(), mode == TGateMode::New ? c.gatesAfterNew : c.gatesAfterAdd);
      // A fresh list has comdemon true, while the file stores false, so a replaced flag reads
      // false.
      EXPECT_EQ(g.comdemon(), !c.comdemonReplaced);
    }
  }
}

TEST_F(GateFileTest, MissingFileLoadsNothing) {
  TAngleGates g;
  g.AddGt(MakeGate(7, 0, 1, 0.5f, 0.6f));
  g.Setcomdemon(false);
  // An unopenable file raises FileError carrying the system reason, and both the gate and comdemon
  // stay as they were.
  EXPECT_TRUE(Throws<FileError>([&] { g.File2Gates(TGateMode::New, Path("absent.gts")); },
      "не удалось открыть файл «" + Path("absent.gts") + "»: нет такого файла или каталога"));
  EXPECT_EQ(g.GetNGates(), 1);
  EXPECT_FALSE(g.comdemon());
}

TEST_F(GateFileTest, OverlongHeaderIsRefusedBeforeWriting) {
  TAngleGates g;
  g.AddGt(MakeGate(1, 0, 1, 0.1f, 0.2f));
  g.Gates2File(Path("keep.gts"), "abc", "");
  const auto before = ReadBytes(Path("keep.gts"));
  // 25 + 3 + 65508 = 65536 > 65535; 65507 gives 65535, padded to 65536; 65506 gives
  // 65534, the largest header there is.
  EXPECT_TRUE(Throws<RangeError>([&] { g.Gates2File(Path("keep.gts"), "abc", std::string(65508, 'x')); },
      "заголовок файла ворот (65536 байт) длиннее 65535 байт: сократите имя записи или комментарий"));
  // A refused write leaves the existing file byte-identical and GateFileName unchanged.
  EXPECT_EQ(ReadBytes(Path("keep.gts")), before);
  EXPECT_EQ(g.GateFileName(), Path("keep.gts"));
  EXPECT_TRUE(Throws<RangeError>([&] { g.Gates2File(Path("keep.gts"), "abc", std::string(65507, 'x')); },
      "заголовок файла ворот (65536 байт) длиннее 65535 байт: сократите имя записи или комментарий"));  // 65535 -> 65536
  g.Gates2File(Path("big.gts"), "abc", std::string(65506, 'x'));
  // The largest allowed header, 65534 bytes, plus one 14-byte record.
  EXPECT_EQ(ReadBytes(Path("big.gts")).size(), 65534u + 14u);
  // A text outside code page 1251 is refused too, before anything is written.
  EXPECT_TRUE(Throws<RangeError>([&] { g.Gates2File(Path("cjk.gts"), "abc", "漢字"); },
      "символ «漢» не представим в кодовой странице 1251"));
  // The encoding is checked before the file is created, so no file exists afterwards.
  EXPECT_FALSE(fs::exists(Path("cjk.gts")));
}

TEST(GateFileTarget, ReplacesTheExtension) {
  // Only the last path component's extension is replaced, so the dot in "b.c" is kept, and a name
  // with no extension gains ".gts".
  EXPECT_EQ(GateFileTarget("/a/b.c/list.txt"), "/a/b.c/list.gts");
  EXPECT_EQ(GateFileTarget("/a/b.c/list"), "/a/b.c/list.gts");
  EXPECT_EQ(GateFileTarget("list.gts"), "list.gts");
}

}  // namespace
}  // namespace tiprex::recording
