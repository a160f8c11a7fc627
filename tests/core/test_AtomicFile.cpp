#include "recording/AtomicFile.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ExpectThrow.h"
#include "PassportBytes.h"
#include "recording/Errors.h"
#include "ExpectThrow.h"

using ::tiprex::testing::Throws;

using namespace tiprex::recording;
using tiprex::testing::ReadBytes;
using tiprex::testing::TempDir;

namespace fs = std::filesystem;

namespace {

const std::vector<std::uint8_t> kOld = {1, 2, 3};
const std::vector<std::uint8_t> kNew = {7, 7, 7, 7, 7};

void Save(const std::string& name, const std::vector<std::uint8_t>& bytes = kNew) {
  WriteFileAtomically(name, [&](const ChunkSink& sink) { sink(bytes.data(), bytes.size()); });
}

std::set<std::string> Entries(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

std::string SaveError(const std::string& name) {
  try {
    Save(name);
  } catch (const FileError& e) {
    return e.what();
  }
  return "(saved)";
}

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// Both ways of keeping a temporary file: unnamed (O_TMPFILE) and named with removal on
// the termination signals, as on file systems without O_TMPFILE.
class AtomicFile : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { UseNamedTemporaryFiles(GetParam()); }
  void TearDown() override { UseNamedTemporaryFiles(false); }
};

INSTANTIATE_TEST_SUITE_P(TempKinds, AtomicFile, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "named" : "unnamed"; });

TEST_P(AtomicFile, RefusedTargetsStayAsTheyWereAndNothingIsLeft) {
  TempDir dir;
  const std::string fifo = dir.File("pipe.bld");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const std::string folder = dir.File("folder.bld");
  fs::create_directory(folder);
  const std::string readOnly = dir.Write("ro.bld", kOld);
  ::chmod(readOnly.c_str(), 0444);
  struct Case {
    std::string name, message;
  };
  const std::vector<Case> cases = {
      {fifo, "файл «" + fifo + "» не сохранён: это канал (FIFO)"},
      {folder, "файл «" + folder + "» не сохранён: это папка"},
      {readOnly, "файл «" + readOnly + "» не сохранён: файл защищён от записи"},
  };
  const auto before = Entries(dir.Path());
  for (const auto& c : cases) EXPECT_EQ(SaveError(c.name), c.message);
  EXPECT_EQ(Entries(dir.Path()), before);
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(ReadBytes(readOnly), kOld);
  EXPECT_EQ(ModeOf(readOnly), 0444u);

  // A device node: the null device stays one.
  EXPECT_EQ(SaveError("/dev/null"), "файл «/dev/null» не сохранён: это устройство");
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  // A missing folder: the temporary file cannot be made.
  EXPECT_EQ(SaveError(dir.File("absent/x.bld")).rfind("не удалось создать файл «" + dir.File("absent/x.bld") + "»: ", 0),
            0u);
}

TEST_P(AtomicFile, SavesThroughSymbolicLinksToTheRealFile) {
  TempDir dir;
  fs::create_directory(dir.Path() / "data");
  const std::string real = dir.Write("data/real.bld", kOld);
  ::chmod(real.c_str(), 0640);
  // Absolute, relative (from the link's own folder) and a chain of two links.
  fs::create_symlink(real, dir.Path() / "abs.bld");
  fs::create_symlink("data/real.bld", dir.Path() / "rel.bld");
  fs::create_symlink("rel.bld", dir.Path() / "chain.bld");
  for (const char* link : {"abs.bld", "rel.bld", "chain.bld"}) {
    Save(dir.File(link), {static_cast<std::uint8_t>(link[0])});
    EXPECT_TRUE(fs::is_symlink(dir.Path() / link)) << link;
    EXPECT_EQ(ReadBytes(real), std::vector<std::uint8_t>{static_cast<std::uint8_t>(link[0])}) << link;
    EXPECT_EQ(ModeOf(real), 0640u) << link;
  }
  // A dangling link: the file it names is made.
  fs::create_symlink("data/new.bld", dir.Path() / "dangling.bld");
  Save(dir.File("dangling.bld"));
  EXPECT_TRUE(fs::is_symlink(dir.Path() / "dangling.bld"));
  EXPECT_EQ(ReadBytes(dir.File("data/new.bld")), kNew);
  // A link to a FIFO is refused like the FIFO.
  ASSERT_EQ(::mkfifo(dir.File("data/pipe").c_str(), 0644), 0);
  fs::create_symlink("data/pipe", dir.Path() / "topipe.bld");
  EXPECT_EQ(SaveError(dir.File("topipe.bld")), "файл «" + dir.File("topipe.bld") + "» не сохранён: это канал (FIFO)");
  EXPECT_EQ(Entries(dir.Path()), (std::set<std::string>{"data", "abs.bld", "rel.bld", "chain.bld", "dangling.bld",
                                                         "topipe.bld"}));
  EXPECT_EQ(Entries(dir.Path() / "data"), (std::set<std::string>{"real.bld", "new.bld", "pipe"}));
}

TEST_P(AtomicFile, KeepsTheModeOfTheReplacedFileAndGivesNewFilesTheUmaskDefault) {
  TempDir dir;
  for (mode_t mode : {0600u, 0640u, 0664u, 0200u}) {
    const std::string f = dir.Write("m" + std::to_string(mode) + ".bld", kOld);
    ::chmod(f.c_str(), mode);
    Save(f);
    EXPECT_EQ(ModeOf(f), mode) << std::oct << mode;
    ::chmod(f.c_str(), 0600);
    EXPECT_EQ(ReadBytes(f), kNew);
  }
  const mode_t mask = ::umask(022);
  Save(dir.File("fresh.bld"));
  ::umask(mask);
  EXPECT_EQ(ModeOf(dir.File("fresh.bld")), 0644u);
}

TEST_P(AtomicFile, KeepsOwnerAndGroupWhereTheProcessMay) {
  if (::geteuid() != 0) GTEST_SKIP() << "only a privileged process may give a file to another owner";
  TempDir dir;
  const std::string f = dir.Write("owned.bld", kOld);
  ASSERT_EQ(::chown(f.c_str(), 4321, 8765), 0);
  ::chmod(f.c_str(), 02640);  // set-group bit: cleared by a change of owner, put back after
  Save(f);
  struct stat st {};
  ASSERT_EQ(::stat(f.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 4321u);
  EXPECT_EQ(st.st_gid, 8765u);
  EXPECT_EQ(st.st_mode & 07777, 02640u);
  EXPECT_EQ(ReadBytes(f), kNew);
}

TEST_P(AtomicFile, NamesUpToTheLongestAFolderAllows) {
  TempDir dir;
  for (std::size_t length : {245u, 250u, 255u}) {
    const std::string name = dir.File(std::string(length - 4, 'n') + ".bld");
    Save(name);
    EXPECT_EQ(ReadBytes(name), kNew) << length;
    Save(name, kOld);  // and replaced again
    EXPECT_EQ(ReadBytes(name), kOld) << length;
  }
  EXPECT_EQ(Entries(dir.Path()).size(), 3u);
}

// A save cut short by SIGINT, SIGTERM or SIGHUP (in a child process, which the signal
// ends) leaves the old file and nothing else.
TEST_P(AtomicFile, ATerminationSignalMidSaveLeavesTheOldFileAndNothingElse) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    TempDir dir;
    const std::string f = dir.Write("rec.bld", kOld);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      std::signal(sig, SIG_DFL);
      WriteFileAtomically(f, [&](const ChunkSink& sink) {
        const std::vector<std::uint8_t> chunk(1 << 16, 0x55);
        sink(chunk.data(), chunk.size());
        ::kill(::getpid(), sig);
        sink(chunk.data(), chunk.size());
      });
      ::_exit(0);  // not reached: the signal ends the child
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "signal " << sig << ", status " << status;
    EXPECT_EQ(Entries(dir.Path()), std::set<std::string>{"rec.bld"}) << "signal " << sig;
    EXPECT_EQ(ReadBytes(f), kOld) << "signal " << sig;
  }
}

TEST_P(AtomicFile, AWriterThatFailsLeavesTheOldFileAndNothingElse) {
  TempDir dir;
  const std::string f = dir.Write("rec.bld", kOld);
  EXPECT_TRUE(Throws<Cancelled>([&] { WriteFileAtomically(f,
                                   [](const ChunkSink& sink) {
                                     sink("abc", 3);
                                     throw Cancelled();
                                   }); }, "операция прервана"));
  EXPECT_EQ(ReadBytes(f), kOld);
  EXPECT_EQ(Entries(dir.Path()), std::set<std::string>{"rec.bld"});
}

// A set is replaced whole or not at all. Here the last target becomes a folder after it
// was staged, so its rename fails when the first two are already in place: they get
// their old files back, a target that did not exist before goes again, and no temporary
// file or second name is left.
TEST_P(AtomicFile, ASetWhoseLastRenameFailsIsPutBackWhole) {
  TempDir dir;
  const std::string a = dir.Write("a.dat", kOld);
  const std::string fresh = dir.File("fresh.dat");
  const std::string desc = dir.File("set.orvo");
  {
    AtomicFileSet set;
    for (const auto& name : {a, fresh, desc}) set.Stage(name, [](const ChunkSink& sink) { sink(kNew.data(), kNew.size()); });
    fs::create_directories(desc + "/inside");  // a folder that is not empty takes no rename
    EXPECT_TRUE(tiprex::testing::Throws<FileError>([&] { set.Commit(); }, "не удалось заменить файл «" + desc + "»: ",
                                                   tiprex::testing::Match::Beginning));
  }
  EXPECT_EQ(ReadBytes(a), kOld);
  EXPECT_FALSE(fs::exists(fresh));
  EXPECT_EQ(Entries(dir.Path()), (std::set<std::string>{"a.dat", "set.orvo"}));
}

TEST_P(AtomicFile, ASetIsWrittenWholeAndAStageThatFailsReplacesNothing) {
  TempDir dir;
  const std::string a = dir.Write("a.dat", kOld);
  const std::string b = dir.File("b.dat");
  {
    AtomicFileSet set;
    set.Stage(a, [](const ChunkSink& sink) { sink(kNew.data(), kNew.size()); });
    set.Stage(b, [](const ChunkSink& sink) { sink(kNew.data(), kNew.size()); });
    set.Commit();
  }
  EXPECT_EQ(ReadBytes(a), kNew);
  EXPECT_EQ(ReadBytes(b), kNew);

  // A refused target (a FIFO) stops the set at its stage; the file staged before stays
  // unwritten and nothing is left behind when the set goes.
  const std::string fifo = dir.File("c.dat");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  {
    AtomicFileSet set;
    set.Stage(a, [](const ChunkSink& sink) { sink(kOld.data(), kOld.size()); });
    EXPECT_TRUE(tiprex::testing::Throws<FileError>(
        [&] { set.Stage(fifo, [](const ChunkSink&) {}); }, "файл «" + fifo + "» не сохранён: это канал (FIFO)"));
  }
  EXPECT_EQ(ReadBytes(a), kNew);
  EXPECT_EQ(Entries(dir.Path()), (std::set<std::string>{"a.dat", "b.dat", "c.dat"}));
}

// A read-modify-write holds the file: a second one waits for it, and gives up with a
// message when the first holds on longer than it waits. The lock follows the name to
// the file a holder renamed over it.
TEST(RefuseOutputOverInput, TheSameFileByAnyNameIsRefusedAnotherOrANewOneIsNot) {
  TempDir dir;
  const std::string in = dir.Write("in.bld", kOld);
  const std::string other = dir.Write("other.bld", kOld);  // same bytes, another file
  fs::create_symlink("in.bld", dir.Path() / "link.bld");
  fs::create_hard_link(in, dir.Path() / "hard.bld");
  const std::string dotted = (dir.Path() / "." / "in.bld").string();
  const struct {
    std::string output;
    bool refused;
  } cases[] = {
      {in, true},         {dotted, true},          {dir.File("link.bld"), true}, {dir.File("hard.bld"), true},
      {other, false},     {dir.File("new.csv"), false}, {"", false},
  };
  for (const auto& c : cases) {
    const auto call = [&] { RefuseOutputOverInput(c.output, {"", dir.File("missing.gts"), in}); };
    if (c.refused)
      EXPECT_TRUE(Throws<RangeError>(call, "выходной файл «" + c.output + "» — это входной файл «" + in +
                                               "»: выберите другое имя"))
          << c.output;
    else
      EXPECT_NO_THROW(call()) << c.output;
  }
  EXPECT_EQ(ReadBytes(in), kOld);
}

TEST(FileLock, ASecondLockWaitsThenRefusesAndFollowsTheReplacedFile) {
  TempDir dir;
  const std::string f = dir.Write("d.usm", kOld);
  {
    FileLock first(f);
    ASSERT_TRUE(first.Held());
    EXPECT_TRUE(tiprex::testing::Throws<FileError>(
        [&] { FileLock second(f, std::chrono::milliseconds(100)); },
        "файл «" + f + "» не изменён: его изменяет другая программа (ожидание 0.1 с истекло)"));
    Save(f);  // the holder replaces the file
  }
  FileLock again(f, std::chrono::milliseconds(100));
  EXPECT_TRUE(again.Held());
  // Nothing to lock where there is no file.
  EXPECT_FALSE(FileLock(dir.File("none.usm")).Held());
}

}  // namespace
