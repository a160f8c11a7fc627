/*
 * Builds measurement-data sets in two layouts and writes them. An Orvo set is an ini-style
 * description whose channel sections each have a raw ".dat" file in the same folder; a USML file
 * is a fixed title, then fixed-size channel passports, then the channels' values. TDataF is the
 * entry point: CreateNew opens an existing .usm or .orvo for appending or starts a new Orvo set in
 * a folder. AddBuffer checks a channel's byte count and hands the bytes and their TPassp to
 * whichever writer is open. The writers keep changes in memory until Commit, and an existing
 * target is locked from the moment it is opened.
 */
#include "export/DataF.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>

#include "recording/ByteIO.h"
#include "recording/Codepage.h"
#include "recording/DecimalText.h"
#include "recording/Errors.h"
#include "recording/Passport.h"
#include "recording/RecordingFiles.h"

namespace tiprex::export_ {

namespace fs = std::filesystem;
using recording::CodePage;
using recording::FileError;

namespace {

// Errors of the generic and system categories are worded by ErrnoText from their number; other
// categories use their own message.
std::string ErrorText(const std::error_code& ec) {
  return ec.category() == std::generic_category() || ec.category() == std::system_category()
             ? recording::ErrnoText(ec.value())
             : ec.message();
}

// Reads a number written with a point or a comma; nullopt when it is not one.
std::optional<double> ReadDecimal(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return recording::ParseDecimal(*text);
}

// The whole text must be one integer: "12a", an empty text and "+5" all give nullopt, because
// from_chars accepts no leading plus.
std::optional<std::int64_t> ReadInteger(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::int64_t v = 0;
  const auto [p, ec] = std::from_chars(text->data(), text->data() + text->size(), v);
  if (text->empty() || ec != std::errc() || p != text->data() + text->size()) return std::nullopt;
  return v;
}

// Lowercase hexadecimal without padding: 2048 gives "0x800".
std::string Hex(std::uint32_t v) {
  char buf[16];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, 16);
  return "0x" + std::string(buf, r.ptr);
}

// Trailing separators are climbed over so that "out/run7/" still yields "run7"; a root has no name
// and yields an empty string.
std::string LastComponent(const std::string& folder) {
  fs::path p(folder);
  while (!p.empty() && p.filename().empty() && p.has_parent_path() && p.parent_path() != p) p = p.parent_path();
  return p.filename().string();
}

// Text trimmed of the zero bytes (and trailing blanks) that pad a fixed field.
std::string FixedText(std::span<const std::uint8_t> field) {
  std::size_t n = 0;
  while (n < field.size() && field[n] != 0) ++n;
  while (n > 0 && field[n - 1] == ' ') --n;
  return {reinterpret_cast<const char*>(field.data()), n};
}

// The field is converted to Cp866 and zero-filled first; a text that fills the width is cut with
// no terminating zero.
void PutFixed(std::uint8_t* dst, std::size_t width, std::string_view utf8) {
  const std::string oem = recording::FromUtf8(utf8, CodePage::Cp866);
  std::memset(dst, 0, width);
  std::memcpy(dst, oem.data(), std::min(width, oem.size()));
}

void PutFloat(std::uint8_t* dst, float v) {
  std::uint32_t bits;
  std::memcpy(&bits, &v, 4);
  recording::StoreU32(dst, bits);
}

void WriteBytes(const std::string& name, std::span<const std::uint8_t> bytes) {
  // One file alone; the Orvo set goes through AtomicFileSet as a whole.
  recording::WriteFileAtomically(name, [&](const recording::ChunkSink& sink) {
    if (!bytes.empty()) sink(bytes.data(), bytes.size());
  });
}

void RemoveIfExists(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);  // a stale companion that will not go is no reason to fail the export
}

std::uint16_t RandomHardId() {
  // Seeded once per process; each identifier is drawn from 0 to 9999.
  static std::mt19937 gen{std::random_device{}()};
  return static_cast<std::uint16_t>(std::uniform_int_distribution<int>(0, 9999)(gen));
}

// Only the value codes 1, 2, 4 and 8 have a width; 0 (uniform) and 128 (unknown) give 0, which
// callers treat as no data length.
std::size_t BytesPerValue(std::uint8_t code) { return code == 1 || code == 2 || code == 4 || code == 8 ? code : 0; }

}  // namespace

std::uint8_t FormatCode(std::string_view name) {
  if (SameName(name, "uniform")) return 0;
  if (SameName(name, "int") || SameName(name, "I2")) return 2;
  if (SameName(name, "double") || SameName(name, "R8")) return 8;
  if (SameName(name, "single") || SameName(name, "R4")) return 4;
  if (SameName(name, "byte")) return 1;
  // 128 marks a name that matches none of the formats; TORVOFile::AddBuffer lets it through as an
  // abscissa format because only 1 to 127 are refused.
  return 128;
}

// Codes without a name return empty, so AddBuffer writes no format key for them.
std::string FormatName(std::uint8_t code) {
  switch (code) {
    case 1: return "byte";
    case 2: return "int";
    case 4: return "single";
    case 8: return "double";
    default: return "";
  }
}

DescriptionLocale RussianLocale() {
  DescriptionLocale l;
  l.decimalSeparator = ',';
  l.date = [](double days) {
    const std::string t = recording::DefaultDateTimeText(days);  // "dd.MM.yyyy  hh:mm:ss"
    // The date is everything before the double blank that DefaultDateTimeText puts between date
    // and time.
    return t.substr(0, t.find("  "));
  };
  l.time = [](double days) {
    const std::string t = recording::DefaultDateTimeText(days);
    const auto sep = t.find("  ");
    if (sep == std::string::npos) return t;
    std::string time = t.substr(sep + 2);
    // "09:05:03" becomes "9:05:03".
    if (time.size() == 8 && time[0] == '0') time.erase(0, 1);  // the long time format "H:mm:ss"
    return time;
  };
  return l;
}

std::string ShortestDecimal(float v, char separator) {
  char buf[64];
  // fixed with no precision gives the shortest text that reads back to the same float: 0.001f
  // gives "0.001", written "0,001" with a comma separator.
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  std::string s(buf, r.ptr);
  for (char& c : s)
    if (c == '.') c = separator;
  return s;
}

std::vector<OrvoChannel> ReadOrvoChannels(
    const IniDocument& ini, const std::function<std::optional<std::uint64_t>(const std::string&)>& dataSize) {
  std::vector<OrvoChannel> channels;
  for (const auto& section : ini.Sections()) {
    // ORVO and audio hold no channel; any other section becomes a channel only when dataSize finds
    // its data.
    if (SameName(section, "ORVO") || SameName(section, "audio")) continue;
    const auto size = dataSize(section);
    if (!size) continue;
    OrvoChannel ch;
    ch.section = section;
    TPassp& p = ch.passp;
    p.ParName = section;
    p.CharName = ini.Read(section, "Char", "");
    p.YUnits = ini.Read(section, "YUnits", "");
    p.XUnits = ini.Read(section, "XUnits", "");
    const auto step = ReadDecimal(ini.Read(section, "Step"));
    // A nonzero Step wins over Freq: Step 0.001 gives Freq 1000. Without either key, Freq defaults
    // to 1000.
    if (step && *step != 0)
      p.Freq = static_cast<float>(1.0 / *step);
    else
      p.Freq = static_cast<float>(ReadDecimal(ini.Read(section, "Freq")).value_or(1000.0));
    p.K0 = static_cast<float>(ReadDecimal(ini.Read(section, "k0")).value_or(0.0));
    p.K1 = static_cast<float>(ReadDecimal(ini.Read(section, "k1")).value_or(1.0));
    p.HardChan = static_cast<std::uint16_t>(ReadInteger(ini.Read(section, "ChanNo")).value_or(0));
    p.HardId = static_cast<std::uint16_t>(ReadInteger(ini.Read(section, "ChanID")).value_or(0));
    p.FormatY = FormatCode(ini.Read(section, "YFormat", "int"));
    p.FormatX = FormatCode(ini.Read(section, "XFormat", "uniform"));
    const std::size_t width = BytesPerValue(p.FormatY);
    // Length counts whole values in the data file: a 4000-byte file with YFormat int holds 2000
    // values. The count is capped at INT32_MAX, and a YFormat without a width gives 0.
    p.Length = width ? static_cast<std::int32_t>(std::min<std::uint64_t>(*size / width, INT32_MAX)) : 0;
    channels.push_back(std::move(ch));
  }
  return channels;
}

// ---- Orvo ------------------------------------------------------------------------------

TORVOFile TORVOFile::CreateNew(const std::string& folder, std::string_view interpName, std::string_view testName,
                               double tm, std::string_view info, const DescriptionLocale& locale) {
  TORVOFile f;
  f.locale_ = locale;
  f.folder_ = folder;
  f.createFolder_ = true;
  // The description is named after the folder itself: folder "out/run7" gives
  // "out/run7/run7.orvo".
  f.description_ = (fs::path(folder) / (LastComponent(folder) + ".orvo")).string();
  std::error_code ec;
  if (fs::is_regular_file(f.description_, ec)) {
    // Exported before under this name: keep what the description holds besides our keys,
    // and let no other export change it until this one is written.
    f.lock_ = recording::FileLock(f.description_);
    std::size_t size = 0;
    const auto block = recording::ReadWholeFile(f.description_, size);
    f.ini_ = IniDocument::Parse(recording::ToUtf8({reinterpret_cast<const char*>(block.data()), size}));
  }
  // These keys overwrite their earlier values in a reused description; other keys are kept.
  f.ini_.Write("ORVO", "Prod", interpName);
  f.ini_.Write("ORVO", "Test", testName);
  f.ini_.Write("ORVO", "Info", info);
  f.ini_.Write("ORVO", "Date", locale.date(tm));
  f.ini_.Write("ORVO", "Time", locale.time(tm));
  f.Prod = std::string(interpName);
  f.Test = std::string(testName);
  f.Date = locale.date(tm);
  return f;
}

TORVOFile TORVOFile::OpenExisting(const std::string& descriptionFile, const DescriptionLocale& locale) {
  TORVOFile f;
  f.locale_ = locale;
  f.description_ = descriptionFile;
  f.folder_ = fs::path(descriptionFile).parent_path().string();
  f.lock_ = recording::FileLock(descriptionFile);
  std::size_t size = 0;
  const auto block = recording::ReadWholeFile(descriptionFile, size);
  f.ini_ = IniDocument::Parse(recording::ToUtf8({reinterpret_cast<const char*>(block.data()), size}));
  f.Prod = f.ini_.Read("ORVO", "Prod", "");
  f.Test = f.ini_.Read("ORVO", "Test", "");
  f.Date = f.ini_.Read("ORVO", "Date", "");
  // An empty folder means the description's directory is the current one.
  const fs::path dir = f.folder_.empty() ? fs::path(".") : fs::path(f.folder_);
  f.existing_ = ReadOrvoChannels(f.ini_, [&](const std::string& section) -> std::optional<std::uint64_t> {
    std::error_code ec;
    const fs::path data = dir / (section + ".dat");
    if (!fs::is_regular_file(data, ec)) return std::nullopt;
    const auto n = fs::file_size(data, ec);
    if (ec) return std::nullopt;
    return n;
  });
  return f;
}

void TORVOFile::AddBuffer(std::span<const std::uint8_t> values, const TPassp& p) {
  // Channels with an abscissa data file (codes 1 to 127) cannot be written.
  if (p.FormatX >= 1 && p.FormatX <= 127)
    throw recording::UnsupportedError("канал «" + p.ParName + "»: файл абсцисс не поддерживается");
  const std::string& s = p.ParName;
  const char sep = locale_.decimalSeparator;
  ini_.Write(s, "Freq", ShortestDecimal(p.Freq, sep));
  ini_.Write(s, "XUnits", p.XUnits);
  ini_.Write(s, "YUnits", p.YUnits);
  ini_.Write(s, "CharTP", Hex(p.CharTp));
  if (!p.UTSparam.empty()) ini_.Write(s, "UTS_Channel", p.UTSparam);
  ini_.Write(s, "k0", ShortestDecimal(p.K0, sep));
  ini_.Write(s, "k1", ShortestDecimal(p.K1, sep));
  if (p.ZAxis.ZSize != 0) {
    ini_.Write(s, "ZSize", std::to_string(p.ZAxis.ZSize));
    ini_.Write(s, "ZStep", std::to_string(p.ZAxis.ZStep));
    ini_.Write(s, "ZStart", std::to_string(p.ZAxis.ZStart));
    ini_.Write(s, "ZUnits", p.ZAxis.ZUnits);
    ini_.Write(s, "ZFormat", p.ZAxis.ZFormat);
  }
  if (!FormatName(p.FormatY).empty()) ini_.Write(s, "YFormat", FormatName(p.FormatY));
  if (p.FormatX != 0 && !FormatName(p.FormatX).empty()) ini_.Write(s, "XFormat", FormatName(p.FormatX));
  ini_.Write(s, "ChanID", std::to_string(p.HardId));
  ini_.Write(s, "ChanNo", std::to_string(p.HardChan));
  const fs::path dir = folder_.empty() ? fs::path(".") : fs::path(folder_);
  // The bytes are copied now, so the caller's span need not outlive this call; the file is named
  // after the section, which is the channel's ParName.
  data_.push_back({(dir / (s + ".dat")).string(), {values.begin(), values.end()}});
}

void TORVOFile::Commit(const std::vector<std::string>& keep) {
  // Converted first: a name the code page cannot hold stops the export before any file.
  const std::string text = recording::FromUtf8(ini_.Text(), CodePage::Cp1251);
  for (const auto& d : data_) {
    recording::RefuseOutputOverInput(d.file, keep);
    // The .pvw and .wp companions are removed after a successful write, so one that is among the
    // kept files must also be refused here.
    recording::RefuseOutputOverInput(fs::path(d.file).replace_extension(".pvw").string(), keep);
  }
  recording::RefuseOutputOverInput(description_, keep);
  recording::RefuseOutputOverInput(fs::path(description_).replace_extension(".wp").string(), keep);
  // The folder is made only for this set: a set that is not written removes it again.
  bool madeFolder = false;
  if (createFolder_) {
    std::error_code ec;
    // create_directory returns false without an error when the folder already exists, so
    // madeFolder is true only for a folder made by this call.
    madeFolder = fs::create_directory(folder_, ec);
    if (ec || !fs::is_directory(folder_))
      throw FileError("не удалось создать папку «" + folder_ + "»: " + (ec ? ErrorText(ec) : "это не папка"));
  }
  try {
    // Every file is written whole beside its target first; the renames come last, the
    // description after the data, and a failure on the way leaves the old set whole.
    recording::AtomicFileSet set;
    for (const auto& d : data_)
      set.Stage(d.file, [&](const recording::ChunkSink& sink) {
        if (!d.bytes.empty()) sink(d.bytes.data(), d.bytes.size());
      });
    set.Stage(description_, [&](const recording::ChunkSink& sink) { sink(text.data(), text.size()); });
    set.Commit();
  } catch (...) {
    if (madeFolder) {
      std::error_code ec;
      // fs::remove deletes a directory only when it is empty.
      fs::remove(folder_, ec);  // only when empty: nothing of ours is left in it
    }
    throw;
  }
  for (const auto& d : data_) RemoveIfExists(fs::path(d.file).replace_extension(".pvw"));
  RemoveIfExists(fs::path(description_).replace_extension(".wp"));
  // Clearing data_ makes a later Commit rewrite only the description.
  data_.clear();
}

// ---- USML ------------------------------------------------------------------------------

bool IsUsmlTitle(std::span<const std::uint8_t> bytes) noexcept {
  // At least a whole title must be present, beginning with the four bytes "USML".
  return bytes.size() >= kUsmlTitleSize && std::memcmp(bytes.data(), "USML", 4) == 0;
}

UsmlHeader ParseUsmlHeader(std::span<const std::uint8_t> bytes) {
  recording::ByteReader r(bytes.data(), bytes.size());
  UsmlHeader h;
  // Each fixed field is skipped through the reader, which names the field, and its bytes are then
  // read from the span at the position it had.
  auto fixed = [&](std::size_t n, std::string_view field) {
    const std::size_t at = r.Position();
    r.Skip(n, field);
    return FixedText(bytes.subspan(at, n));
  };
  h.tag = fixed(4, "USMLRec");
  h.prodName = fixed(8, "ProdName");
  h.testName = fixed(8, "TestName");
  h.date = fixed(8, "Date");
  // The 16-bit channel count sits at byte 28, after the 4 + 8 + 8 + 8 bytes of text fields.
  h.nchan = r.U16("Nchan");
  r.Skip(2, "Reserv");
  for (int k = 0; k < h.nchan; ++k) {
    TPassp p;
    // Passport texts are converted from Cp866; the title's texts are kept as raw bytes here and
    // converted by TDataF::CreateNew.
    p.ParName = recording::ToUtf8(fixed(12, "ParName"), CodePage::Cp866);
    p.CharName = recording::ToUtf8(fixed(12, "CharName"), CodePage::Cp866);
    p.YUnits = recording::ToUtf8(fixed(8, "Units"), CodePage::Cp866);
    const float step = r.F32("Step");
    p.Freq = step != 0 ? 1.0f / step : 0.0f;
    p.K0 = r.F32("K0");
    p.K1 = r.F32("K1");
    p.Length = static_cast<std::int32_t>(r.U32("Length"));
    p.FormatY = r.U8("Format");
    p.Tn = r.F32("Tn");
    p.Tk = r.F32("Tk");
    p.Reserv = r.U8("Reserv");
    // USML keeps no channel number, so channels are numbered 1, 2, … by position.
    p.HardChan = static_cast<std::uint16_t>(k + 1);
    h.passports.push_back(std::move(p));
  }
  return h;
}

std::vector<std::uint8_t> UsmlPassportBytes(const TPassp& p) {
  std::vector<std::uint8_t> b(kUsmlPassportSize, 0);
  PutFixed(&b[0], 12, p.ParName);
  PutFixed(&b[12], 12, p.CharName);
  PutFixed(&b[24], 8, p.YUnits);
  // No frequency, no interval: 0 rather than an infinite step.
  PutFloat(&b[32], p.Freq != 0 ? static_cast<float>(1.0 / static_cast<double>(p.Freq)) : 0.0f);
  PutFloat(&b[36], p.K0);
  PutFloat(&b[40], p.K1);
  recording::StoreU32(&b[44], static_cast<std::uint32_t>(p.Length));
  b[48] = p.FormatY;
  PutFloat(&b[49], p.Tn);
  // The passport layout is name at 0, characteristic at 12, units at 24, step at 32, K0 at 36, K1
  // at 40, length at 44, format at 48, Tn at 49, Tk at 53 (written as 0 here) and one reserve byte
  // at 57.
  PutFloat(&b[53], 0.0f);
  b[57] = 0;
  return b;
}

TUSMLFile TUSMLFile::OpenExisting(const std::string& name) {
  TUSMLFile f;
  f.name_ = name;
  // Held until the file is rewritten: a second append meanwhile would be lost.
  f.lock_ = recording::FileLock(name);
  std::size_t size = 0;
  const auto block = recording::ReadWholeFile(name, size);
  f.bytes_.assign(block.data(), block.data() + size);
  if (!IsUsmlTitle(f.bytes_))
    throw recording::UnsupportedError("файл «" + name + "» не является файлом USML: он не начинается с заголовка «USML»");
  f.header_ = ParseUsmlHeader(f.bytes_);
  return f;
}

void TUSMLFile::AddBuffer(std::span<const std::uint8_t> values, const TPassp& p) {
  // The count is a 16-bit field, so 65535 channels is the limit.
  if (header_.nchan == 0xFFFF) throw recording::OverflowError("в файле USML уже 65535 каналов");
  const auto passport = UsmlPassportBytes(p);
  // The new passport goes right after the last existing one, which shifts the data region back by
  // one passport.
  const std::size_t at = kUsmlTitleSize + kUsmlPassportSize * header_.nchan;
  bytes_.insert(bytes_.begin() + static_cast<std::ptrdiff_t>(at), passport.begin(), passport.end());
  ++header_.nchan;
  // The stored count at byte 28 is updated together with the in-memory header so the two agree.
  recording::StoreU16(&bytes_[28], header_.nchan);
  bytes_.insert(bytes_.end(), values.begin(), values.end());
  // Each channel's values are followed by two 0xFF bytes.
  bytes_.push_back(0xFF);
  bytes_.push_back(0xFF);
  header_.passports.push_back(p);
}

void TUSMLFile::Commit(const std::vector<std::string>& keep) {
  recording::RefuseOutputOverInput(name_, keep);
  // The whole file is rewritten from the edited copy in memory.
  WriteBytes(name_, bytes_);
}

// ---- TDataF ----------------------------------------------------------------------------

TDataF TDataF::CreateNew(const std::string& fileName, std::string_view prName, std::string_view tstName,
                         TFormType fType, int nch, double tm, std::string_view info, const DescriptionLocale& locale) {
  TDataF d;
  d.HardIdSource = RandomHardId;
  std::error_code ec;
  if (fs::is_regular_file(fileName, ec)) {
    d.DaName = fileName;
    // An existing .usm is opened for appending; the format requested by the caller does not matter
    // then.
    if (SameName(fs::path(fileName).extension().string(), ".usm")) {
      d.FormType = TFormType::ftUsm;
      d.usml_ = TUSMLFile::OpenExisting(fileName);
      const auto& h = d.usml_->Header();
      d.Tag = h.tag;
      d.ProdName = recording::ToUtf8(h.prodName, CodePage::Cp866);
      d.TestName = recording::ToUtf8(h.testName, CodePage::Cp866);
      d.Date = h.date;
      d.Nchan = h.nchan;
      d.Passp = h.passports;
    } else {
      // Only a description is rewritten as one: any other existing file (a recording
      // typed by mistake) would be replaced by ini text.
      if (!SameName(fs::path(fileName).extension().string(), ".orvo"))
        throw recording::UnsupportedError("файл «" + fileName +
                                          "» уже существует и не является описанием .orvo или файлом .usm");
      d.FormType = TFormType::ftOrvo;
      d.Tag = "ORVO";
      d.orvo_ = TORVOFile::OpenExisting(fileName, locale);
      d.ProdName = d.orvo_->Prod;
      d.TestName = d.orvo_->Test;
      d.Date = d.orvo_->Date;
      for (const auto& ch : d.orvo_->ExistingChannels()) d.Passp.push_back(ch.passp);
      d.Nchan = static_cast<int>(d.Passp.size());
    }
    return d;
  }
  // Only an Orvo set can be started from scratch.
  if (fType != TFormType::ftOrvo)
    throw recording::UnsupportedError("новый файл USML не создаётся: дописывать можно только в существующий");
  d.FormType = fType;
  d.Tag = "ORVO";
  d.ProdName = std::string(prName);
  d.TestName = std::string(tstName);
  d.Nchan = nch;
  // A new set gets nch placeholder passports, so channels added later are numbered from nch + 1.
  for (int k = 0; k < nch; ++k) {
    TPassp p;
    p.ParName = "Parameter " + std::to_string(k);
    p.YUnits = p.XUnits = "codes";
    p.HardChan = static_cast<std::uint16_t>(k + 1);
    d.Passp.push_back(p);
  }
  // Here fileName names the folder of the new set, and DaName becomes the description inside it.
  d.orvo_ = TORVOFile::CreateNew(fileName, prName, tstName, tm, info, locale);
  d.Date = d.orvo_->Date;
  d.DaName = d.orvo_->DescriptionFile();
  return d;
}

void TDataF::AddBuffer(std::int32_t n, std::string_view frstrY, std::string_view frstrX,
                       std::span<const std::uint8_t> values, std::string_view parnm, std::string_view charNm,
                       std::string_view yUnts, std::string_view xUnts, float frqw, std::uint32_t chTP, float k00,
                       float k01, const std::optional<T3D>& treeD) {
  TPassp p;
  p.ParName = std::string(parnm);
  p.CharName = std::string(charNm);
  p.YUnits = std::string(yUnts);
  p.XUnits = std::string(xUnts);
  p.CharTp = chTP;
  p.Freq = frqw;
  p.K0 = k00;
  p.K1 = k01;
  p.Length = n;
  p.FormatY = FormatCode(frstrY);
  p.FormatX = FormatCode(frstrX);
  p.Tn = 0;
  p.Tk = static_cast<float>(n);
  p.HardChan = static_cast<std::uint16_t>(Nchan + 1);
  p.HardId = HardIdSource ? HardIdSource() : 0;
  if (treeD) p.ZAxis = *treeD;
  const std::size_t width = BytesPerValue(p.FormatY);
  // The byte count must equal n values of the Y format's width: n = 1000 with "int" needs exactly
  // 2000 bytes. A negative n or a format without a width is refused.
  if (n < 0 || width == 0 || values.size() != static_cast<std::size_t>(n) * width)
    throw recording::RangeError("канал «" + p.ParName + "»: " + std::to_string(values.size()) +
                                " байт не составляют " + std::to_string(n) + " значений формата «" +
                                std::string(frstrY) + "»");
  // CreateNew always opens exactly one of the two writers, so one of these is set.
  if (orvo_)
    orvo_->AddBuffer(values, p);
  else
    usml_->AddBuffer(values, p);
  ++Nchan;
  Passp.push_back(std::move(p));
}

void TDataF::Commit(const std::vector<std::string>& keep) {
  // Only the writer that CreateNew opened is set, so only it writes.
  if (orvo_) orvo_->Commit(keep);
  if (usml_) usml_->Commit(keep);
}

}  // namespace tiprex::export_
