#pragma once
// Measurement-data sets that signal-analysis software reads: the Orvo layout (a folder
// with an ini-style ".orvo" description in code page 1251 and one raw little-endian
// ".dat" file per channel) and appending channels to a binary USML ".usm" file (a
// 32-byte title, one 58-byte passport per channel in code page 866, then each channel's
// values followed by FF FF).
//
// TDataF keeps the channel descriptions and hands the file work to TORVOFile or
// TUSMLFile. Nothing is written until Commit(): every file of the set is written whole
// beside its target first, then all are renamed into place, the description last
// (recording::AtomicFileSet); a failure on the way leaves the old set whole and no
// folder the export made.
//
// Cost: the channels' values are held until Commit (the export's are a few MB at most);
// appending to a .usm rewrites the file once. Thread-safety: none.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "export/IniDocument.h"
#include "recording/AtomicFile.h"

namespace tiprex::export_ {

enum class TFormType { ftUsm = 0, ftOrvo = 1 };

// Value format codes by name ("uniform" 0, "int"/"I2" 2, "double"/"R8" 8, "single"/"R4"
// 4, "byte" 1, anything else 128), names compared without regard to case. For 1, 2, 4, 8
// the code is the bytes per value.
std::uint8_t FormatCode(std::string_view name);
// "byte", "int", "single", "double" for 1, 2, 4, 8; empty for any other code.
std::string FormatName(std::uint8_t code);

struct T3D {
  std::uint32_t ZSize = 0, ZStart = 0, ZStep = 0;
  std::string ZFormat, ZUnits;
};

// One channel's description. Texts are UTF-8 here and converted to the file's code page
// when written.
struct TPassp {
  std::string ParName, CharName, YUnits, XUnits;
  std::uint32_t CharTp = 0;
  float Freq = 1, K0 = 0, K1 = 1;
  std::int32_t Length = 0;
  std::uint8_t FormatY = 2, FormatX = 0;
  float Tn = 0, Tk = 0;
  std::uint16_t HardChan = 0, HardId = 0;
  std::uint8_t Reserv = 0;
  T3D ZAxis;
  std::string UTSparam;
};

// How numbers and the start time appear in a description file: the user's decimal
// separator and regional short date and long time formats.
struct DescriptionLocale {
  char decimalSeparator = ',';
  // Day count from 30.12.1899 to text; the defaults give "30.12.1899" and "0:00:00".
  std::function<std::string(double)> date;
  std::function<std::string(double)> time;
};
DescriptionLocale RussianLocale();

// The shortest decimal form of a single that reads back to it, with `separator`:
// 500 -> "500", 0.5f -> "0,5".
std::string ShortestDecimal(float v, char separator);

// A channel as the Orvo reader sees it in an existing description file.
struct OrvoChannel {
  TPassp passp;
  std::string section;
};

// The channels of an existing description: its sections other than ORVO and audio for
// which `dataSize` finds a "<section>.dat" (returning its size in bytes), in file order.
// Unreadable numbers take their defaults.
std::vector<OrvoChannel> ReadOrvoChannels(const IniDocument& ini,
                                          const std::function<std::optional<std::uint64_t>(const std::string&)>& dataSize);

class TORVOFile {
 public:
  // A new data set in folder `folder` (reused when it exists; its description, if any,
  // is loaded so that sections not written now stay). Writes the ORVO keys.
  static TORVOFile CreateNew(const std::string& folder, std::string_view interpName, std::string_view testName,
                             double tm, std::string_view info, const DescriptionLocale& locale);
  // The existing description file `descriptionFile` (channels are added to it).
  static TORVOFile OpenExisting(const std::string& descriptionFile, const DescriptionLocale& locale);

  // The channel keys into section ParName; the values are written at Commit.
  void AddBuffer(std::span<const std::uint8_t> values, const TPassp& pssp);
  // Creates the folder if needed, writes every data file, then the description; removes
  // the stale ".wp" and ".pvw" companions. FileError naming the file on any failure;
  // RangeError, before anything is written, when one of those files is one of `keep` (the
  // recording the values came from, saved under a data file's name).
  void Commit(const std::vector<std::string>& keep = {});

  const std::string& DescriptionFile() const noexcept { return description_; }
  const IniDocument& Ini() const noexcept { return ini_; }
  const std::vector<OrvoChannel>& ExistingChannels() const noexcept { return existing_; }
  std::string Prod, Test, Date;

 private:
  std::string folder_, description_;
  bool createFolder_ = false;
  recording::FileLock lock_;  // on an existing description, until Commit
  IniDocument ini_;
  DescriptionLocale locale_;
  std::vector<OrvoChannel> existing_;
  struct Pending {
    std::string file;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<Pending> data_;
};

// The USML title and passports as read from an existing file.
struct UsmlHeader {
  std::string tag, prodName, testName, date;  // texts as stored (OEM bytes, zeros trimmed)
  std::uint16_t nchan = 0;
  std::vector<TPassp> passports;              // names converted from code page 866
};
inline constexpr std::size_t kUsmlTitleSize = 32;
inline constexpr std::size_t kUsmlPassportSize = 58;
// Whether the bytes start with a USML title: 32 bytes at least, tag "USML".
bool IsUsmlTitle(std::span<const std::uint8_t> bytes) noexcept;
// Reads the title and its Nchan passports; OverflowError when the bytes end first.
UsmlHeader ParseUsmlHeader(std::span<const std::uint8_t> bytes);
// The 58 bytes of a passport: names in code page 866 cut to 12, 12 and 8 characters and
// padded with zero bytes, Step = 1 / Freq, Tk 0.
std::vector<std::uint8_t> UsmlPassportBytes(const TPassp& p);

class TUSMLFile {
 public:
  static TUSMLFile OpenExisting(const std::string& name);
  // Inserts the passport after the existing ones (the data moves 58 bytes on), counts it
  // in the title and appends the values and FF FF. Written at Commit.
  void AddBuffer(std::span<const std::uint8_t> values, const TPassp& pssp);
  void Commit(const std::vector<std::string>& keep = {});  // as TORVOFile::Commit
  const UsmlHeader& Header() const noexcept { return header_; }
  const std::string& Name() const noexcept { return name_; }

 private:
  std::string name_;
  recording::FileLock lock_;  // on the file, from the read to the rewrite
  std::vector<std::uint8_t> bytes_;
  UsmlHeader header_;
};

class TDataF {
 public:
  // Bound to a new Orvo data set in folder `fileName`, or, when `fileName` names an
  // existing file, to that file: a USML file when its extension is ".usm" (any case) and
  // it starts with a USML title, an Orvo description when it ends in ".orvo" (any case);
  // any other existing file is refused (UnsupportedError) rather than overwritten. An
  // existing file is locked (FileLock) from here until it is rewritten, so two appends
  // cannot lose one. `nch` default channels count in HardChan but are never written.
  static TDataF CreateNew(const std::string& fileName, std::string_view prName, std::string_view tstName,
                          TFormType fType, int nch, double tm, std::string_view info,
                          const DescriptionLocale& locale = RussianLocale());

  // Adds one channel of `n` values (`values` holds n * bytes-per-value bytes).
  void AddBuffer(std::int32_t n, std::string_view frstrY, std::string_view frstrX, std::span<const std::uint8_t> values,
                 std::string_view parnm, std::string_view charNm, std::string_view yUnts, std::string_view xUnts,
                 float frqw, std::uint32_t chTP, float k00, float k01, const std::optional<T3D>& treeD = std::nullopt);
  void Commit(const std::vector<std::string>& keep = {});  // as TORVOFile::Commit

  TFormType FormType = TFormType::ftOrvo;
  std::string Tag;  // "ORVO" or "USML"
  std::string ProdName, TestName, Date, DaName;
  int Nchan = 0;
  std::vector<TPassp> Passp;
  // HardId of each added channel: a pseudo-random number 0..9999 (tests fix it).
  std::function<std::uint16_t()> HardIdSource;

 private:
  std::optional<TORVOFile> orvo_;
  std::optional<TUSMLFile> usml_;
};

}  // namespace tiprex::export_
