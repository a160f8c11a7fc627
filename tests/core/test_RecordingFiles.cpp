/*
 * Exercises how recordings are read, opened, joined and saved on disk. Test files are assembled in
 * a temporary folder from PassportBytes and AppendMarks and opened with OpenPlainRecording. After
 * the marks are appended, JoinRecording, JoinWithCorrection or a save is applied. Most tests copy
 * the byte block before a failing call and then check that the bytes, mark count and FileName are
 * unchanged. Sizes follow passport length plus six bytes per mark. Error messages are matched in
 * full, including the file name.
 */
#include "recording/RecordingFiles.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ExpectThrow.h"
#include "PassportBytes.h"
#include "TestData.h"
#include "recording/BldArchiver.h"
#include "recording/Errors.h"
#include "recording/Passport.h"

using namespace tiprex::recording;
using tiprex::testing::AppendMarks;
using tiprex::testing::Match;
using tiprex::testing::Throws;
using tiprex::testing::PassportBytes;
using tiprex::testing::PassportFields;
using tiprex::testing::ReadBytes;
using tiprex::testing::TempDir;

namespace fs = std::filesystem;

namespace {

using tiprex::testing::DataPath;

// Copies the recording's whole current block, passport and marks, for before-and-after
// comparisons.
std::vector<std::uint8_t> Bytes(const Recording& r) { return {r.Data(), r.Data() + r.Size()}; }

// A parsed recording opened from `bytes`.
Recording OpenBytes(const TempDir& dir, const std::string& name, const std::vector<std::uint8_t>& bytes) {
  Recording rec;
  // Writes the bytes under name in dir and opens that file, so FileName becomes the written path.
  OpenPlainRecording(rec, dir.Write(name, bytes));
  return rec;
}

// A passport of exactly 42 bytes (as the join examples use).
std::vector<std::uint8_t> Passport42() {
  PassportFields s;
  s.comment = "0123456";  // 25 + 7 = 32, + 4 = 36 -> 6 fill characters -> 42
  auto b = PassportBytes(s);
  // This is EXPECT rather than ASSERT because the helper returns a value. A wrong size is
  // reported, but the caller still receives the bytes.
  EXPECT_EQ(b.size(), 42u);
  return b;
}

TEST(ReadWholeFile, MissingOrUnreadableNamesAreRefusedAndNeverCreated) {
  TempDir dir;
  const std::string missing = dir.File("missing.bld");
  // 77 is a sentinel value: a failed read must leave the size out-parameter untouched.
  std::size_t size = 77;
  EXPECT_TRUE(Throws<FileError>([&] { ReadWholeFile(missing, size); },
      "не удалось открыть файл «" + missing + "»: нет такого файла или каталога"));
  EXPECT_EQ(size, 77u);
  // Opening for reading must not create the missing file.
  EXPECT_FALSE(fs::exists(missing));
  EXPECT_TRUE(Throws<FileError>([&] { ReadWholeFile(dir.Path().string(), size); },
      "«" + dir.Path().string() + "» не является файлом: это папка"));
  // The system's error number and the name travel with the message (Python's OSError).
  for (const auto& [name, err] : {std::pair{missing, ENOENT}, std::pair{dir.Path().string(), EISDIR}}) {
    try {
      ReadWholeFile(name, size);
      // This line is reached only when no exception was thrown.
      ADD_FAILURE() << name;
    } catch (const FileError& e) {
      EXPECT_EQ(e.Errno(), err) << name;
      EXPECT_EQ(e.Path(), name);
    }
  }
}

TEST(ReadWholeFile, FilesAboveTheMarkLimitAreRefusedBeforeReading) {
  TempDir dir;
  const std::string big = dir.File("big.bld");
  // The file is only extended with ftruncate one byte past kMaxRecordingFileSize. The refusal must
  // therefore come from the reported size, before any byte is read.
  const int fd = ::open(big.c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kMaxRecordingFileSize + 1)), 0);  // sparse
  ::close(fd);
  std::size_t size = 0;
  EXPECT_TRUE(Throws<OverflowError>([&] { ReadWholeFile(big, size); },
      "файл «" + big + "» (" + std::to_string(kMaxRecordingFileSize + 1) + " байт) больше предельной записи в 268435456 отметок"));
}

TEST(OpenRecording, FailedOpensKeepThePreviousRecording) {
  TempDir dir;
  auto good = PassportBytes({});
  AppendMarks(good, {{0, 10}, {1, 20}, {0, 30}});
  Recording rec = OpenBytes(dir, "good.bld", good);
  rec.TachoChannel = 0;
  // This snapshot is compared after each failed open below.
  const auto before = Bytes(rec);

  PassportFields s;
  // Channel 35 is one past the 1..34 range that the parse accepts.
  s.channels = {{35, 0, 1, "", 0}};
  const std::string bad = dir.Write("bad.bld", PassportBytes(s));
  const std::string missing = dir.File("missing.bld");

  struct Case {
    std::string name;
    bool fileError;  // otherwise a RangeError
    std::string message;
  };
  const Case cases[] = {
      {bad, false, "файл «" + bad + "»: паспорт повреждён: номер канала 35 в записи 1 из 1 вне диапазона 1..34"},
      {missing, true, "не удалось открыть файл «" + missing + "»: нет такого файла или каталога"},
      {"", true, "не задано имя файла"},
  };
  for (const auto& c : cases) {
    const auto open = [&] { OpenPlainRecording(rec, c.name); };
    EXPECT_TRUE(c.fileError ? Throws<FileError>(open, c.message)
                            : Throws<RangeError>(open, c.message))
        << c.name;
    EXPECT_EQ(Bytes(rec), before);
    EXPECT_EQ(rec.MarkCount, 3u);
    // PassportBytes({}) gives the 30-byte empty passport, and the three marks follow it.
    EXPECT_EQ(rec.PassportLength, 30u);
    EXPECT_EQ(rec.FileName, dir.File("good.bld"));
  }
  EXPECT_FALSE(fs::exists(missing));
}

// Opening a file with no passport gives PassportLength 0. The tick frequency, board code and
// channel dividers stay as the previous recording left them instead of being reset.
TEST(OpenRecording, ANewFileWithoutPassportKeepsClockBoardAndDividers) {
  TempDir dir;
  PassportFields s;
  s.board = 1280;
  s.channels = {{2, 0, 5, "", 0}};
  Recording rec = OpenBytes(dir, "a.bld", PassportBytes(s));
  // Opening the passport with board 1280 gives an 80 MHz clock.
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
    // The size is exactly passport plus six bytes per mark, so these files have no stray tail.
    EXPECT_EQ(rec.Size(), rec.PassportLength + 6u * rec.MarkCount);
  }
}

// AppendFileTail skips offset bytes of the file and appends the rest after the block's first size
// bytes. With offset 42 past a 20-byte file, it throws and size stays 8. With offset 5 it adds 15
// bytes, giving 23: the old byte 7 stays at index 7 and the file's first byte 1 lands at index 8.
TEST(AppendFileTail, AFileShorterThanTheOffsetIsRefused) {
  TempDir dir;
  const std::string f = dir.Write("short.bld", std::vector<std::uint8_t>(20, 1));
  ByteBlock block(8);
  std::memset(block.data(), 7, 8);
  std::size_t size = 8;
  EXPECT_TRUE(Throws<OverflowError>([&] { AppendFileTail(f, block, size, 42); },
      "файл «" + f + "» (20 байт) короче пропускаемого паспорта (42 байт)"));
  EXPECT_EQ(size, 8u);
  AppendFileTail(f, block, size, 5);
  EXPECT_EQ(size, 23u);
  EXPECT_EQ(block.data()[7], 7);
  EXPECT_EQ(block.data()[8], 1);
}

// A .bldc here has no passport. The main file is 42 + 193 × 6 = 1200 bytes, and the 100 joined
// marks add 600 for 1800. The first joined mark is index 193 with ticks 1000, and FileName becomes
// the joined file.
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
    // Mark 3 is the second joined mark, on channel 4.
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
  EXPECT_TRUE(Throws<FileError>([&] { JoinRecording(rec, missing); },
      "не удалось открыть файл «" + missing + "»: нет такого файла или каталога"));
  // The length field claims 200 bytes in a 30-byte file.
  EXPECT_TRUE(Throws<OverflowError>([&] { JoinRecording(rec, lyingName); },
      "файл «" + lyingName + "»: паспорт повреждён: длина паспорта 200 байт больше размера файла 30 байт"));
  // Neither failure may leave part of the joined file appended.
  EXPECT_EQ(Bytes(rec), before);
  EXPECT_EQ(rec.FileName, dir.File("main.bld"));
  EXPECT_FALSE(fs::exists(missing));
}

// The main recording is cut after its last tacho mark, at 1000, so 1200 and 1300 are dropped. New
// ticks become tick − first new tacho + 1000, modulo 2^32. 4294967100 − 4294967000 gives 100, so
// the tick becomes 1100. 50 − 4294967000 wraps to 346, giving 1346, and 60 gives 1356.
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

// Each case throws UnsupportedError before anything is cut: the joined file lacks tacho marks, the
// loaded recording lacks them, or the loaded recording has no marks at all. TachoChannel 0 appears
// as channel 1 in the message.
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
    EXPECT_TRUE(Throws<UnsupportedError>([&] { JoinWithCorrection(rec, c.joined); }, c.message)) << c.message;
    EXPECT_EQ(Bytes(rec), before);
    EXPECT_EQ(rec.MarkCount, marks);
    EXPECT_EQ(rec.FileName, dir.File("loaded.bld"));
  }
}

// Any extension is replaced by lowercase .bld, and .bld is added when there is none. A dot in a
// folder name is not taken as the extension, as /d.x/rec.BLD shows.
TEST(PlainSave, TargetReplacesTheExtensionAndRefusesAnEmptyName) {
  struct Case {
    const char* name;
    const char* target;
  };
  const Case cases[] = {{"/d/rec.bldx", "/d/rec.bld"}, {"/d/rec", "/d/rec.bld"}, {"/d.x/rec.BLD", "/d.x/rec.bld"}};
  for (const auto& c : cases) EXPECT_EQ(PlainSaveTarget(c.name), c.target);
  EXPECT_TRUE(Throws<FileError>([&] { PlainSaveTarget(""); },
      "у записи нет имени файла: сохраните её командой «Сохранить как...»"));
}

TEST(PlainSave, WritesTheBlockAndAFailedWriteKeepsTheOldFile) {
  TempDir dir;
  auto bytes = Passport42();
  AppendMarks(bytes, {{0, 1}, {1, 2}});
  Recording rec = OpenBytes(dir, "in.bld", bytes);
  const std::string out = dir.Write("out.bld", {9, 9, 9});
  // out.bld already holds three bytes, and the save replaces them with the recording's bytes.
  SavePlainRecording(rec, out);
  EXPECT_EQ(ReadBytes(out), bytes);

  // A write that fails halfway leaves the previous file and no temporary behind.
  EXPECT_TRUE(Throws<FileError>([&] { WriteFileAtomically(out,
                                   [](const ChunkSink& sink) {
                                     sink("abc", 3);
                                     throw FileError("диск заполнен");
                                   }); }, "диск заполнен"));
  EXPECT_EQ(ReadBytes(out), bytes);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 2);

  // The path lies in a folder that does not exist, so creating the file fails.
  const std::string noDir = dir.File("absent/out.bld");
  EXPECT_TRUE(Throws<FileError>([&] { SavePlainRecording(rec, noDir); },
      "не удалось создать файл «" + noDir + "»: нет такого файла или каталога"));
}

// The plain save reports the fraction written up to its end; a stop asked for before the
// rename (Ctrl-C in Python) leaves the old file and no temporary behind.
TEST(PlainSave, ReportsToTheEndAndAStopKeepsTheOldFile) {
  struct Sink : ProgressSink {
    bool stop = false;
    std::vector<double> reports;
    void Report(double fraction) override { reports.push_back(fraction); }
    bool Cancelled() const override { return stop; }
  };
  TempDir dir;
  auto bytes = Passport42();
  AppendMarks(bytes, {{0, 1}, {1, 2}});
  Recording rec = OpenBytes(dir, "in.bld", bytes);
  const std::string out = dir.Write("out.bld", {9, 9, 9});
  Sink stopped;
  stopped.stop = true;
  // Cancelled() is true from the start, so the save throws Cancelled and the target keeps its old
  // three bytes.
  EXPECT_THROW(SavePlainRecording(rec, out, stopped), Cancelled);
  EXPECT_EQ(ReadBytes(out), (std::vector<std::uint8_t>{9, 9, 9}));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 2);
  Sink sink;
  SavePlainRecording(rec, out, sink);
  // This small file gets exactly one report, the final fraction 1.0.
  EXPECT_EQ(sink.reports, std::vector<double>{1.0});
  EXPECT_EQ(ReadBytes(out), bytes);
}

// ---- hostile input ------------------------------------------------------------------------

// A FIFO, a device or a folder given as a recording is refused by every reader before
// it is opened (a FIFO with no writer would block the open forever), and the recording
// stays as it was.
TEST(HostileInput, NonRegularFilesAreRefusedBeforeOpening) {
  TempDir dir;
  const std::string fifo = dir.File("pipe.bld");
  // With no writer attached, opening this FIFO for reading would block, so the refusal must come
  // first.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string fifoX = dir.File("pipe.bldx");
  ASSERT_EQ(::mkfifo(fifoX.c_str(), 0600), 0);
  const std::string folder = dir.File("folder.bld");
  fs::create_directory(folder);
  struct Input {
    std::string name, kind;
  };
  const Input inputs[] = {
      {fifo, "это канал (FIFO)"}, {fifoX, "это канал (FIFO)"}, {"/dev/zero", "это устройство"}, {folder, "это папка"}};
  auto good = PassportBytes({});
  AppendMarks(good, {{0, 10}, {1, 20}, {0, 30}});
  const std::string goodName = dir.Write("good.bld", good);
  // Each entry reads the named file into the given recording, covering every way a file enters a
  // recording.
  const std::pair<const char*, std::function<void(Recording&, const std::string&)>> readers[] = {
      {"open", [](Recording& r, const std::string& n) { OpenPlainRecording(r, n); }},
      {"open compressed", [](Recording& r, const std::string& n) { OpenRecording(r, n, LoadCompressedRecording); }},
      {"join", [](Recording& r, const std::string& n) { JoinRecording(r, n); }},
      {"join with correction", [](Recording& r, const std::string& n) { JoinWithCorrection(r, n); }},
  };
  for (const auto& [what, read] : readers) {
    for (const auto& in : inputs) {
      SCOPED_TRACE(std::string(what) + " " + in.name);
      Recording rec;
      // A good recording is loaded first so that each refusal can be checked for leaving it
      // intact.
      OpenPlainRecording(rec, goodName);
      const auto before = Bytes(rec);
      EXPECT_TRUE(Throws<FileError>([&] { read(rec, in.name); }, "«" + in.name + "» не является файлом: " + in.kind));
      EXPECT_EQ(Bytes(rec), before);
      EXPECT_EQ(rec.FileName, goodName);
    }
  }
}

// 1..5 bytes after the last whole mark are a partial mark: dropped at load with a warning
// naming how many, so that a save writes whole marks only and a join appends right after
// the last whole mark.
TEST(HostileInput, APartialTailIsDroppedAndNeverSavedOrJoinedAfter) {
  TempDir dir;
  std::vector<std::uint8_t> joined;
  AppendMarks(joined, {{1, 900}, {2, 950}});
  const std::string joinedName = dir.Write("b.bldc", joined);
  // The entries are indexed by stray byte count. The wording changes between 1, 2 to 4, and 5.
  const char* const warnings[] = {"", "1 лишний байт", "2 лишних байта", "3 лишних байта", "4 лишних байта",
                                  "5 лишних байт"};
  for (const bool passport : {true, false}) {
    for (std::uint32_t stray = 1; stray <= 5; ++stray) {
      SCOPED_TRACE((passport ? "passport, " : "no passport, ") + std::to_string(stray));
      std::vector<std::uint8_t> bytes = passport ? Passport42() : std::vector<std::uint8_t>{};
      AppendMarks(bytes, {{0, 10}, {1, 20}, {0, 30}});
      const std::size_t whole = bytes.size();
      bytes.insert(bytes.end(), stray, 0x5A);
      Recording rec;
      // The recording is built straight from the bytes, without a file open, so that ApplyPassport
      // alone finds and drops the tail.
      rec.AssignBlock(ByteBlock(bytes.size()), 0);
      std::memcpy(rec.Data(), bytes.data(), bytes.size());
      rec.SetSize(bytes.size());
      const PassportParseResult parsed = ApplyPassport(rec);
      EXPECT_EQ(parsed.strayTailBytes, stray);
      EXPECT_EQ(StrayTailWarning(stray), std::string("неполная отметка в конце файла пропущена: ") + warnings[stray]);
      EXPECT_EQ(rec.MarkCount, 3u);
      EXPECT_EQ(rec.Size(), whole);
      EXPECT_EQ(ApplyPassport(rec).strayTailBytes, stray);  // the after-load steps parse again

      // A file opened from disk reports the same.
      Recording opened;
      OpenPlainRecording(opened, dir.Write("tail.bld", bytes));
      EXPECT_EQ(opened.StrayTailBytes, stray);
      EXPECT_EQ(opened.Size(), whole);

      const std::string saved = dir.File("saved.bld");
      SavePlainRecording(rec, saved);
      // The save writes only the whole marks.
      EXPECT_EQ(ReadBytes(saved), std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(whole)));

      // The join appends right after the last whole mark. Mark 3 is the first joined mark, on
      // channel 1 with ticks 900, and StrayTailBytes resets to 0.
      JoinRecording(rec, joinedName);
      EXPECT_EQ(rec.StrayTailBytes, 0u);
      ASSERT_EQ(rec.MarkCount, 5u);
      EXPECT_EQ(rec.Marks()[3].RCh(), 1);
      EXPECT_EQ(std::uint32_t{rec.Marks()[3].Ticks}, 900u);
      EXPECT_EQ(rec.Size(), whole + joined.size());
    }
  }
}

// The joined file has a passport when its content begins with "RecBld", whatever its
// name; the passport is parsed with the open's checks and skipped by its own length. A
// ".bldx" is decoded first.
TEST(HostileInput, JoinDecidesThePassportByContent) {
  TempDir dir;
  auto main = Passport42();
  AppendMarks(main, {{0, 1}, {0, 2}});
  std::vector<std::uint8_t> marks;
  // This makes 30 marks alternating between channels 3 and 4, with ticks 100, 200, up to 3000.
  for (std::uint32_t k = 0; k < 30; ++k) AppendMarks(marks, {{static_cast<std::uint8_t>(3 + k % 2), 100 * (k + 1)}});
  auto withPassport = PassportBytes({});
  withPassport.insert(withPassport.end(), marks.begin(), marks.end());
  Recording compressed = tiprex::testing::Loaded(withPassport);
  ApplyPassport(compressed);
  const std::string bldx = dir.File("c.bldx");
  // A compressed copy of the passport-bearing file is written for the .bldx case.
  SaveCompressedRecording(compressed, bldx, NullProgress());

  const std::pair<std::string, std::string> files[] = {
      {"upper case name", dir.Write("B.BLD", withPassport)},
      {"conjugate name with a passport", dir.Write("b.bldc", withPassport)},
      {"no passport", dir.Write("plain.bld", marks)},
      {"compressed", bldx},
  };
  for (const auto& [what, name] : files) {
    SCOPED_TRACE(what);
    Recording rec = OpenBytes(dir, "main.bld", main);
    JoinRecording(rec, name);
    ASSERT_EQ(rec.MarkCount, 32u);
    // The joined marks begin at 42 + 2 × 6 = 54 and must equal marks exactly in every case.
    EXPECT_EQ(std::vector<std::uint8_t>(rec.Data() + 42 + 12, rec.Data() + rec.Size()), marks);
    EXPECT_EQ(rec.FileName, name);
  }

  // A length six bytes too far (the trailer is no longer there) is followed as an open
  // follows it: the marks from byte 36 on, the first of them lost.
  auto shifted = withPassport;
  StoreU32(shifted.data() + 6, 36);
  {
    Recording rec = OpenBytes(dir, "main.bld", main);
    JoinRecording(rec, dir.Write("shifted.bldc", shifted));
    // The 2 main marks plus the 29 marks left after the first is lost give 31.
    ASSERT_EQ(rec.MarkCount, 31u);
    EXPECT_EQ(std::vector<std::uint8_t>(rec.Data() + 42 + 12, rec.Data() + rec.Size()),
              std::vector<std::uint8_t>(marks.begin() + 6, marks.end()));
  }

  // A damaged passport is refused as an open refuses it; nothing is joined.
  auto bigLength = withPassport;
  // The length is six past kMaxPassportLength, and the file is padded to six bytes beyond that.
  // The field therefore fits within the file, and the refusal comes from the maximum.
  StoreU32(bigLength.data() + 6, static_cast<std::uint32_t>(kMaxPassportLength + 6));
  bigLength.resize(kMaxPassportLength + 12, 0);
  const std::pair<std::string, std::string> damaged[] = {
      {dir.Write("big.bld", bigLength), "паспорт повреждён: длина паспорта " + std::to_string(kMaxPassportLength + 6) +
                                            " байт больше наибольшей возможной " +
                                            std::to_string(kMaxPassportLength) + " байт"},
  };
  for (const auto& [name, message] : damaged) {
    Recording rec = OpenBytes(dir, "main.bld", main);
    const auto before = Bytes(rec);
    EXPECT_TRUE(Throws<OverflowError>([&] { JoinRecording(rec, name); }, "файл «" + name + "»: " + message));
    EXPECT_TRUE(Throws<OverflowError>([&] { JoinWithCorrection(rec, name); }, "файл «" + name + "»: " + message));
    EXPECT_EQ(Bytes(rec), before);
    EXPECT_EQ(rec.FileName, dir.File("main.bld"));
  }
}

// A length field that does not point just past "DATA" is followed at open, as the file
// says (the parse's warning tells the user); one that leaves the passport's fields where
// the trailer should be is refused, naming the field, and the recording open before stays.
TEST(HostileInput, ALengthFieldOffTheTrailerIsFollowedOrRefused) {
  TempDir dir;
  auto good = PassportBytes({});
  AppendMarks(good, {{0, 10}, {1, 20}, {0, 30}});
  ASSERT_EQ(good.size(), 48u);
  // The marks are counted from the given length as (48 − length) / 6 rounded down: 31 gives 2, 29
  // gives 3 and 48 gives 0. Each case carries a parse warning.
  for (const std::uint32_t length : {31u, 29u, 48u}) {
    SCOPED_TRACE(length);
    auto odd = good;
    StoreU32(odd.data() + 6, length);
    Recording rec = OpenBytes(dir, "odd.bld", odd);
    EXPECT_EQ(rec.PassportLength, length);
    EXPECT_EQ(rec.MarkCount, (48u - length) / 6);
    EXPECT_FALSE(ParsePassport(odd.data(), odd.size()).warning.empty());
  }
  Recording rec = OpenBytes(dir, "good.bld", good);
  const auto before = Bytes(rec);
  auto bad = good;
  // With a length of 20 the trailer would be at bytes 16 to 19, inside the date field at bytes 14
  // to 21, so the open refuses the file.
  StoreU32(bad.data() + 6, 20);
  const std::string name = dir.Write("bad.bld", bad);
  EXPECT_TRUE(Throws<OverflowError>([&] { OpenPlainRecording(rec, name); },
                                    "файл «" + name + "»: паспорт повреждён: поле «датирование» (байт 14, ширина 8) "
                                    "выходит за окончание «DATA» (байт 16, поле «длина паспорта» 20)"));
  EXPECT_EQ(Bytes(rec), before);
  EXPECT_EQ(rec.PassportLength, 30u);
}

// A .bldx larger than any recording within the mark limit could compress to is refused
// before a byte of it is read (the file here is sparse).
TEST(HostileInput, OversizedCompressedFileIsRefusedBeforeReading) {
  TempDir dir;
  const std::string big = dir.File("big.bldx");
  const int fd = ::open(big.c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  // The file is made sparse, one byte over kMaxCompressedFileSize, so the refusal has to come
  // before any byte is read.
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kMaxCompressedFileSize + 1)), 0);
  ::close(fd);
  std::size_t size = 0;
  EXPECT_TRUE(Throws<OverflowError>([&] { LoadCompressedRecording(big, size, NullProgress()); },
                                    "файл «" + big + "» (" + std::to_string(kMaxCompressedFileSize + 1) +
                                        " байт) больше предельной сжатой записи в 268435456 отметок"));
}

}  // namespace
