#include "recording/RecordingFiles.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <fcntl.h>
#include <unistd.h>

#include "PassportBytes.h"
#include "recording/Errors.h"
#include "recording/Passport.h"

using namespace tiprex::recording;
using tiprex::testing::AppendMarks;
using tiprex::testing::PassportBytes;
using tiprex::testing::PassportSpec;
using tiprex::testing::ReadBytes;
using tiprex::testing::TempDir;

namespace fs = std::filesystem;

namespace {

std::string DataPath(const char* name) { return std::string(TIPREX_TEST_DATA) + "/" + name; }

std::vector<std::uint8_t> Bytes(const Recording& r) { return {r.Data(), r.Data() + r.Size()}; }

// A parsed recording opened from `bytes`.
Recording OpenBytes(const TempDir& dir, const std::string& name, const std::vector<std::uint8_t>& bytes) {
  Recording rec;
  OpenPlainRecording(rec, dir.Write(name, bytes));
  return rec;
}

// A passport of exactly 42 bytes (as the join examples use).
std::vector<std::uint8_t> Passport42() {
  PassportSpec s;
  s.comment = "0123456";  // 25 + 7 = 32, + 4 = 36 -> 6 fill characters -> 42
  auto b = PassportBytes(s);
  EXPECT_EQ(b.size(), 42u);
  return b;
}

TEST(ReadWholeFile, MissingOrUnreadableNamesAreRefusedAndNeverCreated) {
  TempDir dir;
  const std::string missing = dir.File("missing.bld");
  std::size_t size = 77;
  try {
    ReadWholeFile(missing, size);
    FAIL();
  } catch (const FileError& e) {
    EXPECT_EQ(std::string(e.what()), "не удалось открыть файл «" + missing + "»: No such file or directory");
  }
  EXPECT_EQ(size, 77u);
  EXPECT_FALSE(fs::exists(missing));
  try {
    ReadWholeFile(dir.Path().string(), size);
    FAIL();
  } catch (const FileError& e) {
    EXPECT_EQ(std::string(e.what()), "«" + dir.Path().string() + "» не является файлом: это папка");
  }
}

TEST(ReadWholeFile, FilesAboveTheMarkLimitAreRefusedBeforeReading) {
  TempDir dir;
  const std::string big = dir.File("big.bld");
  const int fd = ::open(big.c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kMaxRecordingFileSize + 1)), 0);  // sparse
  ::close(fd);
  std::size_t size = 0;
  try {
    ReadWholeFile(big, size);
    FAIL();
  } catch (const OverflowError& e) {
    EXPECT_EQ(std::string(e.what()), "файл «" + big + "» (" + std::to_string(kMaxRecordingFileSize + 1) +
                                         " байт) больше предельной записи в 268435456 отметок");
  }
}

TEST(OpenRecording, FailedOpensKeepThePreviousRecording) {
  TempDir dir;
  auto good = PassportBytes({});
  AppendMarks(good, {{0, 10}, {1, 20}, {0, 30}});
  Recording rec = OpenBytes(dir, "good.bld", good);
  rec.TachoChannel = 0;
  const auto before = Bytes(rec);

  PassportSpec s;
  s.channels = {{35, 0, 1, "", 0}};
  const std::string bad = dir.Write("bad.bld", PassportBytes(s));
  const std::string missing = dir.File("missing.bld");

  struct Case {
    std::string name;
    std::string message;
  };
  const Case cases[] = {
      {bad, "файл «" + bad + "»: паспорт повреждён: номер канала 35 в записи 1 из 1 вне диапазона 1..34"},
      {missing, "не удалось открыть файл «" + missing + "»: No such file or directory"},
      {"", "не задано имя файла"},
  };
  for (const auto& c : cases) {
    try {
      OpenPlainRecording(rec, c.name);
      ADD_FAILURE() << c.name;
    } catch (const Error& e) {
      EXPECT_EQ(e.what(), c.message);
    }
    EXPECT_EQ(Bytes(rec), before);
    EXPECT_EQ(rec.MarkCount, 3u);
    EXPECT_EQ(rec.PassportLength, 30u);
    EXPECT_EQ(rec.FileName, dir.File("good.bld"));
  }
  EXPECT_FALSE(fs::exists(missing));
}

TEST(OpenRecording, ANewFileWithoutPassportKeepsClockBoardAndDividers) {
  TempDir dir;
  PassportSpec s;
  s.board = 1280;
  s.channels = {{2, 0, 5, "", 0}};
  Recording rec = OpenBytes(dir, "a.bld", PassportBytes(s));
  ASSERT_EQ(rec.TickFrequency, 80'000'000);
  std::vector<std::uint8_t> plain;
  AppendMarks(plain, {{0, 1}, {0, 2}});
  OpenPlainRecording(rec, dir.Write("plain.bld", plain));
  EXPECT_EQ(rec.PassportLength, 0u);
  EXPECT_EQ(rec.MarkCount, 2u);
  EXPECT_EQ(rec.TickFrequency, 80'000'000);
  EXPECT_EQ(rec.BoardCode, 1280);
  EXPECT_EQ(rec.ChannelDividers[2], 5);
  EXPECT_EQ(rec.FileName, dir.File("plain.bld"));
}

TEST(OpenRecording, RealRecordings) {
  struct Case {
    const char* file;
    std::uint32_t marks;
  };
  const Case cases[] = {{"ch3_probe1.bld", 791 + 790}, {"ch6_3probes.bld", 2844 + 3 * 2843}};
  for (const auto& c : cases) {
    Recording rec;
    OpenPlainRecording(rec, DataPath(c.file));
    EXPECT_EQ(rec.BoardCode, 1200) << c.file;
    EXPECT_EQ(rec.TickFrequency, 40'000'000);
    EXPECT_EQ(rec.MarkCount, c.marks) << c.file;
    EXPECT_EQ(rec.Size(), rec.PassportLength + 6u * rec.MarkCount);
  }
}

TEST(AppendFileTail, AFileShorterThanTheOffsetIsRefused) {
  TempDir dir;
  const std::string f = dir.Write("short.bld", std::vector<std::uint8_t>(20, 1));
  ByteBlock block(8);
  std::memset(block.data(), 7, 8);
  std::size_t size = 8;
  try {
    AppendFileTail(f, block, size, 42);
    FAIL();
  } catch (const OverflowError& e) {
    EXPECT_EQ(std::string(e.what()), "файл «" + f + "» (20 байт) короче пропускаемого паспорта (42 байт)");
  }
  EXPECT_EQ(size, 8u);
  AppendFileTail(f, block, size, 5);
  EXPECT_EQ(size, 23u);
  EXPECT_EQ(block.data()[7], 7);
  EXPECT_EQ(block.data()[8], 1);
}

TEST(JoinRecording, ConjugateFileIsAppendedWhole) {
  TempDir dir;
  auto bytes = Passport42();
  for (int k = 0; k < 193; ++k) AppendMarks(bytes, {{0, static_cast<std::uint32_t>(k)}});
  Recording rec = OpenBytes(dir, "main.bld", bytes);
  ASSERT_EQ(rec.Size(), 1200u);
  std::vector<std::uint8_t> conj;
  for (int k = 0; k < 100; ++k) AppendMarks(conj, {{1, static_cast<std::uint32_t>(1000 + k)}});
  const std::string name = dir.Write("more.bldc", conj);
  JoinRecording(rec, name);
  EXPECT_EQ(rec.Size(), 1800u);
  EXPECT_EQ(rec.MarkCount, 293u);
  EXPECT_EQ(std::uint32_t{rec.Marks()[193].Ticks}, 1000u);
  EXPECT_EQ(rec.FileName, name);
}

// A joined ".bld" contributes exactly its marks, whatever passport it carries.
TEST(JoinRecording, RecordingFileContributesItsMarksOnly) {
  TempDir dir;
  auto main = Passport42();
  AppendMarks(main, {{0, 1}, {0, 2}});
  std::vector<std::uint8_t> marks;
  AppendMarks(marks, {{3, 100}, {4, 200}, {3, 300}});

  auto same = Passport42();
  same.insert(same.end(), marks.begin(), marks.end());
  auto other = PassportBytes({});  // 30 bytes
  other.insert(other.end(), marks.begin(), marks.end());
  const std::vector<std::pair<const char*, std::vector<std::uint8_t>>> joined = {
      {"same.bld", same}, {"other.bld", other}, {"plain.bld", marks}};
  for (const auto& [file, bytes] : joined) {
    Recording rec = OpenBytes(dir, "main.bld", main);
    JoinRecording(rec, dir.Write(file, bytes));
    ASSERT_EQ(rec.MarkCount, 5u) << file;
    EXPECT_EQ(std::uint32_t{rec.Marks()[2].Ticks}, 100u) << file;
    EXPECT_EQ(std::uint32_t{rec.Marks()[4].Ticks}, 300u) << file;
    EXPECT_EQ(rec.Marks()[3].RCh(), 4) << file;
  }
}

TEST(JoinRecording, FailuresLeaveTheRecordingUnchanged) {
  TempDir dir;
  auto main = Passport42();
  AppendMarks(main, {{0, 1}, {0, 2}});
  Recording rec = OpenBytes(dir, "main.bld", main);
  const auto before = Bytes(rec);
  auto lying = PassportBytes({});
  lying[6] = 200;  // length field beyond the file
  const std::string lyingName = dir.Write("lying.bld", lying);
  const std::string missing = dir.File("none.bldc");
  EXPECT_THROW(JoinRecording(rec, missing), FileError);
  try {
    JoinRecording(rec, lyingName);
    FAIL();
  } catch (const OverflowError& e) {
    EXPECT_EQ(std::string(e.what()), "файл «" + lyingName +
                                         "»: паспорт повреждён: длина паспорта 200 байт больше размера файла 30 байт");
  }
  EXPECT_EQ(Bytes(rec), before);
  EXPECT_EQ(rec.FileName, dir.File("main.bld"));
  EXPECT_FALSE(fs::exists(missing));
}

TEST(JoinWithCorrection, ShiftsTheNewFileOntoTheCut) {
  TempDir dir;
  auto main = Passport42();
  AppendMarks(main, {{0, 500}, {2, 700}, {0, 1000}, {2, 1200}, {5, 1300}});
  Recording rec = OpenBytes(dir, "main.bld", main);
  rec.TachoChannel = 0;
  auto next = Passport42();
  // Marks before the first tacho mark, and the tacho mark itself, are not taken over.
  // The analog mark (code 40) carries samples, not time, and keeps its bytes.
  AppendMarks(next, {{2, 4294966900u}, {0, 4294967000u}, {2, 4294967100u}, {40, 0x29ABCDu}, {0, 50}, {2, 60}});
  const std::string name = dir.Write("next.bld", next);
  JoinWithCorrection(rec, name);
  struct Expect {
    std::uint8_t ch;
    std::uint32_t ticks;
  };
  const Expect expected[] = {{0, 500}, {2, 700}, {0, 1000}, {2, 1100}, {40, 0x29ABCDu}, {0, 1346}, {2, 1356}};
  ASSERT_EQ(rec.MarkCount, std::size(expected));
  EXPECT_EQ(rec.Size(), 42u + 6 * std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(rec.Marks()[i].RCh(), expected[i].ch) << i;
    EXPECT_EQ(std::uint32_t{rec.Marks()[i].Ticks}, expected[i].ticks) << i;
  }
  EXPECT_EQ(rec.FileName, name);
}

TEST(JoinWithCorrection, BothRecordingsMustHoldATachoMarkBeforeAnythingIsCut) {
  TempDir dir;
  auto withTacho = Passport42();
  AppendMarks(withTacho, {{0, 500}, {2, 700}, {0, 1000}, {2, 1200}});
  auto noTacho = Passport42();
  AppendMarks(noTacho, {{2, 700}, {3, 1200}});
  const std::string tachoFile = dir.Write("tacho.bld", withTacho);
  const std::string noTachoFile = dir.Write("notacho.bld", noTacho);

  struct Case {
    std::vector<std::uint8_t> loaded;
    std::string joined;
    std::string message;
  };
  const Case cases[] = {
      {withTacho, noTachoFile, "в файле «" + noTachoFile + "» нет отметок тахоканала 1: присоединить с коррекцией нельзя"},
      {noTacho, tachoFile, "в загруженной записи нет отметок тахоканала 1: присоединить с коррекцией нельзя"},
      {Passport42(), tachoFile, "в загруженной записи нет отметок тахоканала 1: присоединить с коррекцией нельзя"},
  };
  for (const auto& c : cases) {
    Recording rec = OpenBytes(dir, "loaded.bld", c.loaded);
    rec.TachoChannel = 0;
    const auto before = Bytes(rec);
    const auto marks = rec.MarkCount;
    try {
      JoinWithCorrection(rec, c.joined);
      ADD_FAILURE() << c.message;
    } catch (const UnsupportedError& e) {
      EXPECT_EQ(e.what(), c.message);
    }
    EXPECT_EQ(Bytes(rec), before);
    EXPECT_EQ(rec.MarkCount, marks);
    EXPECT_EQ(rec.FileName, dir.File("loaded.bld"));
  }
}

TEST(PlainSave, TargetReplacesTheExtensionAndRefusesAnEmptyName) {
  struct Case {
    const char* name;
    const char* target;
  };
  const Case cases[] = {{"/d/rec.bldx", "/d/rec.bld"}, {"/d/rec", "/d/rec.bld"}, {"/d.x/rec.BLD", "/d.x/rec.bld"}};
  for (const auto& c : cases) EXPECT_EQ(PlainSaveTarget(c.name), c.target);
  try {
    PlainSaveTarget("");
    FAIL();
  } catch (const FileError& e) {
    EXPECT_STREQ(e.what(), "у записи нет имени файла: сохраните её командой «Сохранить как...»");
  }
}

TEST(PlainSave, WritesTheBlockAndAFailedWriteKeepsTheOldFile) {
  TempDir dir;
  auto bytes = Passport42();
  AppendMarks(bytes, {{0, 1}, {1, 2}});
  Recording rec = OpenBytes(dir, "in.bld", bytes);
  const std::string out = dir.Write("out.bld", {9, 9, 9});
  SavePlainRecording(rec, out);
  EXPECT_EQ(ReadBytes(out), bytes);

  // A write that fails halfway leaves the previous file and no temporary behind.
  EXPECT_THROW(WriteFileAtomically(out,
                                   [](const ChunkSink& sink) {
                                     sink("abc", 3);
                                     throw FileError("диск заполнен");
                                   }),
               FileError);
  EXPECT_EQ(ReadBytes(out), bytes);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 2);

  const std::string noDir = dir.File("absent/out.bld");
  EXPECT_THROW(SavePlainRecording(rec, noDir), FileError);
}

}  // namespace
