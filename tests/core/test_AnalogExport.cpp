#include "export/AnalogExport.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "ExpectThrow.h"
#include "PassportBytes.h"
#include "RecordingBuilder.h"
#include "recording/Codepage.h"
#include "recording/Errors.h"
#include "ExpectThrow.h"

using ::tiprex::testing::Throws;

namespace tiprex::export_ {
namespace {

using testing::M;
constexpr auto Analog = testing::AnalogMark;
using testing::TempDir;
namespace fs = std::filesystem;


std::vector<std::uint8_t> ReadBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}
std::string ReadText1251(const fs::path& p) {
  const auto b = ReadBytes(p);
  return recording::ToUtf8({reinterpret_cast<const char*>(b.data()), b.size()});
}
std::vector<std::uint8_t> Words(std::initializer_list<std::uint16_t> w) {
  std::vector<std::uint8_t> b;
  for (auto v : w) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
  }
  return b;
}
std::function<std::uint16_t()> Ids(std::vector<std::uint16_t> ids) {
  auto k = std::make_shared<std::size_t>(0);
  return [ids, k] { return ids.at((*k)++); };
}

// Tacho on code 0; the samples of input 40 are 100, 101 (followed by a tacho mark), 200.
recording::Recording Sampled() {
  auto rec = testing::MakeRecording({Analog(40, 0xF000 | 100, 40, 101),  // top bits ignored
                                     {0, 1000},
                                     Analog(40, 200, 41, 7),
                                     Analog(41, 5, 40, 300),  // byte 0 names input 41: not collected
                                     {3, 2000},
                                     Analog(40, 400, 40, 401)});  // the last mark: never examined
  rec.TachoChannel = 0;
  rec.AnalogSampleRate = 2500;
  rec.ChannelCounts[40] = 6;
  return rec;
}

const char* const kDescription =
    "[ORVO]\r\nProd=BladeRecord\r\nTest=BladeTest\r\nInfo=Tiprex\r\nDate=30.12.1899\r\nTime=0:00:00\r\n\r\n"
    "[Аналоговый вход]\r\nFreq=2500\r\nXUnits=сек\r\nYUnits=В\r\nCharTP=0x800\r\nk0=1\r\nk1=1\r\nYFormat=int\r\n"
    "ChanID=1234\r\nChanNo=2\r\n\r\n"
    "[Тахоканал]\r\nFreq=2500\r\nXUnits=сек\r\nYUnits=безр\r\nCharTP=0x0\r\nk0=0\r\nk1=1\r\nYFormat=int\r\n"
    "ChanID=5678\r\nChanNo=3\r\n\r\n";

TEST(AnalogExport, CollectsInput40WithTheTachoIndicator) {
  const auto c = CollectAnalogInput40(Sampled());
  EXPECT_EQ(c.values, (std::vector<std::int16_t>{100, 101, 200}));
  EXPECT_EQ(c.indicator, (std::vector<std::int16_t>{1, 1, 0}));

  // Second samples beyond the census' count are kept: the buffer is never overrun.
  std::vector<M> marks;
  for (int i = 0; i < 300; ++i) marks.push_back(Analog(40, static_cast<std::uint16_t>(i), 40, 4095));
  marks.push_back({0, 0});
  auto rec = testing::MakeRecording(marks);
  rec.ChannelCounts[40] = 300;
  const auto many = CollectAnalogInput40(rec);
  EXPECT_EQ(many.values.size(), 600u);
  EXPECT_EQ(many.values[598], 299);
  EXPECT_EQ(many.indicator[599], 1);
  EXPECT_EQ(many.indicator[597], 0);
}

TEST(AnalogExport, NewOrvoDataSet) {
  TempDir dir;
  const std::string x = dir.File("run7");
  const auto r = ExportAnalogInput(Sampled(), x, RussianLocale(), Ids({1234, 5678}));
  EXPECT_EQ(r.layout, TFormType::ftOrvo);
  EXPECT_EQ(r.description, (fs::path(x) / "run7.orvo").string());
  EXPECT_EQ(r.values, 3u);
  const auto raw = ReadBytes(r.description);
  EXPECT_EQ(ReadText1251(r.description), kDescription);
  // Code page 1251 on disk: "[Аналоговый" starts 5B C0 ED.
  const std::string needle = "\x5B\xC0\xED";
  EXPECT_NE(std::string(raw.begin(), raw.end()).find(needle), std::string::npos);
  EXPECT_EQ(ReadBytes(fs::path(x) / "Аналоговый вход.dat"), Words({100, 101, 200}));
  EXPECT_EQ(ReadBytes(fs::path(x) / "Тахоканал.dat"), Words({1, 1, 0}));
  // Nothing but the three files: no temporaries left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(x), fs::directory_iterator()), 3);
}

TEST(AnalogExport, OnlyInput41GivesTwoEmptyChannels) {
  TempDir dir;
  auto rec = testing::MakeRecording({Analog(41, 1, 41, 2), {0, 10}, Analog(41, 3, 41, 4), {0, 20}});
  rec.AnalogSampleRate = 100;
  const auto r = ExportAnalogInput(rec, dir.File("e"), RussianLocale(), Ids({1, 2}));
  EXPECT_EQ(r.values, 0u);
  EXPECT_TRUE(fs::exists(dir.Path() / "e" / "Аналоговый вход.dat"));
  EXPECT_EQ(fs::file_size(dir.Path() / "e" / "Тахоканал.dat"), 0u);
}

TEST(AnalogExport, ReExportIntoTheSameFolderOverwritesOurSectionsAndKeepsOthers) {
  TempDir dir;
  const std::string x = dir.File("set");
  ExportAnalogInput(Sampled(), x, RussianLocale(), Ids({1, 2}));
  // Someone added a section and a key of their own to the description.
  const fs::path desc = fs::path(x) / "set.orvo";
  std::string text = ReadText1251(desc);
  text.replace(text.find("ChanNo=2\r\n"), 10, "ChanNo=2\r\nNote=калибр\r\n");
  text += "[Notes]\r\nwho=me\r\n\r\n";
  const std::string bytes = recording::FromUtf8(text);
  std::ofstream(desc, std::ios::binary) << bytes;

  auto rec = Sampled();
  rec.AnalogSampleRate = 500;
  ExportAnalogInput(rec, x, RussianLocale(), Ids({3, 4}));
  std::string want = kDescription;
  want.replace(want.find("ChanID=1234\r\nChanNo=2\r\n"), 23, "ChanID=3\r\nChanNo=2\r\nNote=калибр\r\n");
  want.replace(want.find("ChanID=5678"), 11, "ChanID=4");
  for (auto at = want.find("Freq=2500"); at != std::string::npos; at = want.find("Freq=2500"))
    want.replace(at, 9, "Freq=500");
  want += "[Notes]\r\nwho=me\r\n\r\n";
  EXPECT_EQ(ReadText1251(desc), want);
}

TEST(AnalogExport, AppendingToAnExistingOrvoDescription) {
  TempDir dir;
  const std::string d = dir.File("old.orvo");
  const std::string text =
      "[ORVO]\r\nProd=Other\r\nTest=T1\r\nDate=01.02.2020\r\n\r\n"
      "[Vib]\r\nFreq=1000\r\nYFormat=single\r\n\r\n"
      "[audio]\r\nFreq=44100\r\n\r\n"
      "[NoData]\r\nFreq=1\r\n\r\n"
      "[Тахоканал]\r\nFreq=1\r\nOld=1\r\n\r\n"
      "[Strain]\r\nStep=0,0005\r\nFreq=3\r\nk0=0,5\r\nk1=x\r\nChanNo=9\r\n\r\n";
  std::ofstream(d, std::ios::binary) << recording::FromUtf8(text);
  dir.Write("Vib.dat", std::vector<std::uint8_t>(14));  // 3 singles and 2 stray bytes
  dir.Write("audio.dat", std::vector<std::uint8_t>(4));
  dir.Write("Тахоканал.dat", std::vector<std::uint8_t>(8));
  dir.Write("Strain.dat", {});

  {
    // Bound to the description, the data set holds its lock until it goes: released before
    // the export below takes it.
    const auto existing = TDataF::CreateNew(d, "x", "y", TFormType::ftOrvo, 1, 0, "z");
    ASSERT_EQ(existing.Nchan, 3);  // Vib, Тахоканал, Strain; audio and a section without data are no channels
    EXPECT_EQ(existing.Passp[0].ParName, "Vib");
    EXPECT_EQ(existing.Passp[0].Length, 3);
    EXPECT_EQ(existing.Passp[0].FormatY, 4);
    EXPECT_EQ(existing.Passp[1].Length, 4);
    // A Step key wins over Freq; numbers take a comma; what is not a number keeps its default.
    EXPECT_FLOAT_EQ(existing.Passp[2].Freq, 2000.0f);
    EXPECT_FLOAT_EQ(existing.Passp[2].K0, 0.5f);
    EXPECT_FLOAT_EQ(existing.Passp[2].K1, 1.0f);
    EXPECT_EQ(existing.Passp[2].HardChan, 9);
    EXPECT_EQ(existing.Passp[2].Length, 0);
    EXPECT_EQ(existing.ProdName, "Other");
  }

  const auto r = ExportAnalogInput(Sampled(), d, RussianLocale(), Ids({7, 8}));
  EXPECT_EQ(r.description, d);
  const std::string got = ReadText1251(d);
  // The ORVO keys stay; the existing "Тахоканал" section is overwritten in place with
  // the numbering continuing after the three channels found.
  EXPECT_EQ(got,
            "[ORVO]\r\nProd=Other\r\nTest=T1\r\nDate=01.02.2020\r\n\r\n"
            "[Vib]\r\nFreq=1000\r\nYFormat=single\r\n\r\n"
            "[audio]\r\nFreq=44100\r\n\r\n"
            "[NoData]\r\nFreq=1\r\n\r\n"
            "[Тахоканал]\r\nFreq=2500\r\nOld=1\r\nXUnits=сек\r\nYUnits=безр\r\nCharTP=0x0\r\nk0=0\r\nk1=1\r\n"
            "YFormat=int\r\nChanID=8\r\nChanNo=5\r\n\r\n"
            "[Strain]\r\nStep=0,0005\r\nFreq=3\r\nk0=0,5\r\nk1=x\r\nChanNo=9\r\n\r\n"
            "[Аналоговый вход]\r\nFreq=2500\r\nXUnits=сек\r\nYUnits=В\r\nCharTP=0x800\r\nk0=1\r\nk1=1\r\n"
            "YFormat=int\r\nChanID=7\r\nChanNo=4\r\n\r\n");
  EXPECT_EQ(ReadBytes(dir.Path() / "Тахоканал.dat"), Words({1, 1, 0}));
}

std::vector<std::uint8_t> UsmlFile() {
  std::vector<std::uint8_t> b(32, 0);
  std::memcpy(&b[0], "USML", 4);
  std::memcpy(&b[4], "Prod", 4);
  std::memcpy(&b[12], "Test", 4);
  std::memcpy(&b[20], "01.02.20", 8);
  b[28] = 1;
  std::vector<std::uint8_t> p(58, 0);
  std::memcpy(&p[0], "Vib", 3);
  p[44] = 3;  // Length
  p[48] = 2;  // Format
  b.insert(b.end(), p.begin(), p.end());
  for (std::uint8_t v : {1, 0, 2, 0, 3, 0, 0xFF, 0xFF}) b.push_back(v);
  return b;
}

TEST(AnalogExport, AppendingToAnExistingUsmlFileIsByteExact) {
  TempDir dir;
  const auto before = UsmlFile();
  const std::string name = dir.Write("data.usm", before);
  const auto r = ExportAnalogInput(Sampled(), name, RussianLocale(), Ids({1, 2}));
  EXPECT_EQ(r.layout, TFormType::ftUsm);

  std::vector<std::uint8_t> want(before.begin(), before.begin() + 32 + 58);
  want[28] = 3;
  auto passport = [](const char* name866, std::size_t nameLen, const char* char866, std::size_t charLen,
                     const char* units866, std::size_t unitsLen, float k0) {
    std::vector<std::uint8_t> p(58, 0);
    std::memcpy(&p[0], name866, nameLen);
    std::memcpy(&p[12], char866, charLen);
    std::memcpy(&p[24], units866, unitsLen);
    const float step = 1.0f / 2500.0f, k1 = 1.0f;
    std::memcpy(&p[32], &step, 4);
    std::memcpy(&p[36], &k0, 4);
    std::memcpy(&p[40], &k1, 4);
    p[44] = 3;
    p[48] = 2;
    return p;
  };
  // "Аналоговый в" (cut to 12), "Амплитуда", "В"; "Тахоканал", "метки", "безр" in code page 866.
  const auto p1 = passport("\x80\xAD\xA0\xAB\xAE\xA3\xAE\xA2\xEB\xA9\x20\xA2", 12, "\x80\xAC\xAF\xAB\xA8\xE2\xE3\xA4\xA0", 9,
                           "\x82", 1, 1.0f);
  const auto p2 = passport("\x92\xA0\xE5\xAE\xAA\xA0\xAD\xA0\xAB", 9, "\xAC\xA5\xE2\xAA\xA8", 5, "\xA1\xA5\xA7\xE0", 4, 0.0f);
  want.insert(want.end(), p1.begin(), p1.end());
  want.insert(want.end(), p2.begin(), p2.end());
  want.insert(want.end(), before.begin() + 90, before.end());
  for (std::uint8_t v : {100, 0, 101, 0, 200, 0, 0xFF, 0xFF, 1, 0, 1, 0, 0, 0, 0xFF, 0xFF}) want.push_back(v);
  EXPECT_EQ(ReadBytes(name), want);

  const auto h = ParseUsmlHeader(want);
  EXPECT_EQ(h.nchan, 3);
  EXPECT_EQ(h.passports[1].ParName, "Аналоговый в");
  EXPECT_EQ(h.passports[2].YUnits, "безр");
}

TEST(AnalogExport, FailuresWriteNothing) {
  TempDir dir;
  {
    // A .usm whose title promises more passports than it holds.
    auto bad = UsmlFile();
    bad[28] = 5;
    const std::string name = dir.Write("bad.usm", bad);
    EXPECT_TRUE(Throws<recording::OverflowError>([&] { ExportAnalogInput(Sampled(), name); },
        "поле «ParName» (байт 90, ширина 12) выходит за конец данных (98 байт)"));
    EXPECT_EQ(ReadBytes(name), bad);
  }
  {
    // An existing file that is neither a description nor a USML file is left alone.
    const std::vector<std::uint8_t> rec{1, 2, 3};
    const std::string name = dir.Write("run.bld", rec);
    EXPECT_TRUE(Throws<recording::UnsupportedError>([&] { ExportAnalogInput(Sampled(), name); },
        "файл «" + name + "» уже существует и не является описанием .orvo или файлом .usm"));
    EXPECT_EQ(ReadBytes(name), rec);
  }
  {
    // The recording saved in the set's folder under a data file's name: it is the input,
    // and the set is not written (a new set or one added to its description alike).
    const std::string x = dir.File("set2");
    ExportAnalogInput(Sampled(), x, RussianLocale(), Ids({1, 2}));
    const std::vector<std::uint8_t> rec{4, 5, 6};
    const std::string input = dir.Write("set2/Тахоканал.dat", rec);
    for (const std::string& name : {x, x + "/set2.orvo"}) {
      const std::string before = ReadText1251(fs::path(x) / "set2.orvo");
      EXPECT_TRUE(Throws<recording::RangeError>(
          [&] { ExportAnalogInput(Sampled(), name, RussianLocale(), Ids({3, 4}), {input}); },
          "выходной файл «" + input + "» — это входной файл «" + input + "»: выберите другое имя"))
          << name;
      EXPECT_EQ(ReadBytes(input), rec);
      EXPECT_EQ(ReadText1251(fs::path(x) / "set2.orvo"), before);
    }
  }
  {
    const std::string x = dir.File("no/such/folder/set");
    EXPECT_TRUE(Throws<recording::FileError>([&] { ExportAnalogInput(Sampled(), x); },
        "не удалось создать папку «" + x + "»",
                                                 ::tiprex::testing::Match::Beginning));
    EXPECT_FALSE(fs::exists(dir.Path() / "no"));
  }
}

// Only a file named ".usm" (any case) that starts with a USML title is appended to: a
// recording whose name merely contains ".usm" is refused like any other existing file,
// and so is a ".usm" of other content. Nothing is changed either way.
TEST(AnalogExport, AppendsOnlyToAUsmlFileByExtensionAndTitle) {
  TempDir dir;
  fs::create_directories(dir.Path() / "p.usm.d");
  const std::vector<std::uint8_t> recording{'R', 'e', 'c', 'B', 'l', 'd', 0, 0};
  const struct {
    std::string name;
    std::vector<std::uint8_t> bytes;
    std::string message;
  } cases[] = {
      {"run.usml.bld", recording, "» уже существует и не является описанием .orvo или файлом .usm"},
      {"p.usm.d/rec.bld", recording, "» уже существует и не является описанием .orvo или файлом .usm"},
      {"rec.USM", recording, "» не является файлом USML: он не начинается с заголовка «USML»"},
  };
  for (const auto& c : cases) {
    const std::string name = dir.Write(c.name, c.bytes);
    EXPECT_TRUE(testing::Throws<recording::UnsupportedError>([&] { ExportAnalogInput(Sampled(), name); },
                                                             "файл «" + name + c.message))
        << c.name;
    EXPECT_EQ(ReadBytes(name), c.bytes) << c.name;
  }
  // Upper case is a USML file like lower case.
  const std::string upper = dir.Write("DATA.USM", UsmlFile());
  EXPECT_EQ(ExportAnalogInput(Sampled(), upper).layout, TFormType::ftUsm);
}

// A set whose description cannot be replaced (write-protected) leaves the old set whole:
// its data files are not replaced before the description is known to go through.
TEST(AnalogExport, ASetThatFailsLeavesTheOldSetWhole) {
  TempDir dir;
  const std::string x = dir.File("set");
  ExportAnalogInput(Sampled(), x, RussianLocale(), Ids({1, 2}));
  const fs::path desc = fs::path(x) / "set.orvo";
  const auto oldDesc = ReadBytes(desc);
  const auto oldData = ReadBytes(fs::path(x) / "Аналоговый вход.dat");
  fs::permissions(desc, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  auto rec = Sampled();
  rec.AnalogSampleRate = 500;
  EXPECT_TRUE(testing::Throws<recording::FileError>([&] { ExportAnalogInput(rec, x, RussianLocale(), Ids({3, 4})); },
                                                    "файл «" + desc.string() + "» не сохранён: файл защищён от записи"));
  EXPECT_EQ(ReadBytes(desc), oldDesc);
  EXPECT_EQ(ReadBytes(fs::path(x) / "Аналоговый вход.dat"), oldData);
  EXPECT_EQ(std::distance(fs::directory_iterator(x), fs::directory_iterator()), 3);
}

TEST(AnalogExport, FormatsAndNumbers) {
  const std::pair<const char*, int> codes[] = {{"uniform", 0}, {"INT", 2}, {"i2", 2}, {"Double", 8}, {"R8", 8},
                                               {"single", 4},  {"r4", 4},  {"byte", 1}, {"word", 128}, {"", 128}};
  for (const auto& [name, code] : codes) EXPECT_EQ(FormatCode(name), code) << name;
  EXPECT_EQ(ShortestDecimal(2500.0f, ','), "2500");
  EXPECT_EQ(ShortestDecimal(0.5f, ','), "0,5");
  EXPECT_EQ(ShortestDecimal(0.1f, '.'), "0.1");
  EXPECT_EQ(ShortestDecimal(1e6f, ','), "1000000");
}

}  // namespace
}  // namespace tiprex::export_
