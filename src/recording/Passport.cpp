#include "recording/Passport.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "recording/ByteIO.h"
#include "recording/Codepage.h"
#include "recording/Errors.h"

namespace tiprex::recording {

namespace {

// Fixed part of the layout; everything after the channel count follows the entries.
constexpr std::size_t kLengthOffset = 6;
constexpr std::size_t kBoardOffset = 10;
constexpr std::size_t kChannelCountOffset = 12;
constexpr std::size_t kFirstEntryOffset = 14;

constexpr std::uint16_t kBoardTkr500 = 1200;
constexpr std::uint16_t kBoardTkr500_80 = 1280;
constexpr std::int64_t kTkr500Frequency = 40'000'000;
constexpr std::int64_t kTkr500_80Frequency = 80'000'000;

constexpr std::uint16_t kMaxSensorType = 8;

const std::string kDamaged = "паспорт повреждён: ";

// Reads the passport field by field and never past `end` (the length field, itself
// already checked against the block). A field that does not fit is named in the error.
class PassportReader {
 public:
  PassportReader(const std::uint8_t* data, std::size_t end, std::size_t pos) noexcept
      : data_(data), end_(end), pos_(pos) {}

  std::uint8_t U8(std::string_view field) {
    Need(1, field);
    return data_[pos_++];
  }
  std::uint16_t U16(std::string_view field) {
    Need(2, field);
    const std::uint16_t v = LoadU16(data_ + pos_);
    pos_ += 2;
    return v;
  }
  double F64(std::string_view field) {
    Need(8, field);
    double d;
    std::memcpy(&d, data_ + pos_, 8);
    pos_ += 8;
    return d;
  }
  std::string ShortString(std::string_view field) {
    const std::uint8_t k = U8(field);
    Need(k, field);
    std::string s(reinterpret_cast<const char*>(data_ + pos_), k);
    pos_ += k;
    return s;
  }

 private:
  void Need(std::size_t n, std::string_view field) const {
    if (pos_ > end_ || end_ - pos_ < n)
      throw OverflowError(kDamaged + "поле «" + std::string(field) + "» (байт " + std::to_string(pos_) +
                          ", ширина " + std::to_string(n) + ") выходит за длину паспорта " +
                          std::to_string(end_) + " байт");
  }

  const std::uint8_t* data_;
  std::size_t end_;
  std::size_t pos_;
};

const char* const kSensorTypeNames[kMaxSensorType + 1] = {
    "Корневой",           "Периферийный",           "Вх. кромка",
    "Вых. кромка",        "Оборотный",              "Корневой емкостный",
    "Периферийный емкостный", "единое время",       "IRIG-B",
};

std::string BoardLine(std::uint16_t board) {
  if (board == kBoardTkr500) return "Плата = Tkr-500";
  if (board == kBoardTkr500_80) return "Плата = Tkr-500-80";
  return "Плата = T" + std::to_string(board);
}

// Decimal text of a double as the program shows a count or a rate: no exponent for
// ordinary values, no trailing zeros.
std::string NumberText(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.15g", v);
  return buf;
}

}  // namespace

const char* SensorTypeName(std::uint16_t type) {
  if (type > kMaxSensorType)
    throw RangeError("тип датчика " + std::to_string(type) + " вне диапазона 0.." +
                     std::to_string(kMaxSensorType));
  return kSensorTypeNames[type];
}

PassportInfo ParsePassport(const std::uint8_t* data, std::size_t size) {
  if (!HasPassport(data, size)) throw RangeError("данные не начинаются с подписи паспорта «RecBld»");
  if (size < kBoardOffset)
    throw OverflowError(kDamaged + "поле «длина паспорта» выходит за конец файла (" + std::to_string(size) +
                        " байт)");
  PassportInfo info;
  info.length = LoadU32(data + kLengthOffset);
  if (info.length > size)
    throw OverflowError(kDamaged + "длина паспорта " + std::to_string(info.length) +
                        " байт больше размера файла " + std::to_string(size) + " байт");

  PassportReader r(data, info.length, kBoardOffset);
  info.board = r.U16("код платы");
  static_assert(kChannelCountOffset == kBoardOffset + 2 && kFirstEntryOffset == kChannelCountOffset + 2);
  info.channelCountWord = r.U16("число каналов");
  const unsigned n = info.channelCountWord & 0xFFu;
  info.channels.reserve(n);
  for (unsigned e = 0; e < n; ++e) {
    PassportChannel ch;
    const std::uint16_t first = r.U16("номер канала");
    ch.number = static_cast<std::uint8_t>(first & 0xFF);
    ch.threshold = static_cast<std::uint8_t>(first >> 8);
    ch.divider = r.U8("делитель");
    ch.name = r.ShortString("имя отметчика");
    ch.type = r.U16("тип датчика");
    if (ch.number < 1 || ch.number > kPassportChannels)
      throw RangeError(kDamaged + "номер канала " + std::to_string(ch.number) + " в записи " +
                       std::to_string(e + 1) + " из " + std::to_string(n) + " вне диапазона 1.." +
                       std::to_string(kPassportChannels));
    if (ch.type > kMaxSensorType)
      throw RangeError(kDamaged + "тип датчика " + std::to_string(ch.type) + " канала " +
                       std::to_string(ch.number) + " вне диапазона 0.." + std::to_string(kMaxSensorType));
    info.channels.push_back(std::move(ch));
  }
  info.dateTime = r.F64("датирование");
  info.analogRate = r.U16("частота дискретизации аналоговых каналов");
  info.comment = r.ShortString("комментарий");
  return info;
}

PassportParseResult ApplyPassport(Recording& rec) {
  PassportParseResult result;
  const std::size_t size = rec.Size();
  if (!HasPassport(rec.Data(), size)) {
    const std::size_t marks = size / sizeof(TIndex);
    if (marks > kMaxMarkCount)
      throw OverflowError("запись из " + std::to_string(marks) + " отметок больше предела " +
                          std::to_string(kMaxMarkCount));
    rec.PassportLength = 0;
    rec.MarkCount = static_cast<std::uint32_t>(marks);
    rec.AnalogSampleRate = 0;
    return result;
  }
  PassportInfo info = ParsePassport(rec.Data(), size);
  const std::size_t marks = (size - info.length) / sizeof(TIndex);
  if (marks > kMaxMarkCount)
    throw OverflowError("запись из " + std::to_string(marks) + " отметок больше предела " +
                        std::to_string(kMaxMarkCount));

  // Nothing above changed the recording; from here on nothing can fail.
  rec.PassportLength = info.length;
  rec.MarkCount = static_cast<std::uint32_t>(marks);
  rec.BoardCode = info.board;
  if (info.board == kBoardTkr500) {
    rec.TickFrequency = kTkr500Frequency;
    result.pld80MHz = false;
  } else if (info.board == kBoardTkr500_80) {
    rec.TickFrequency = kTkr500_80Frequency;
    result.pld80MHz = true;
  }
  for (const auto& ch : info.channels) rec.ChannelDividers[ch.number] = ch.divider;
  rec.AnalogSampleRate = info.analogRate;
  result.passport = std::move(info);
  return result;
}

std::string DefaultDateTimeText(double days) {
  // Day 0 is 1899-12-30; the range is that of years 1..9999. Before day 0 the integer
  // part still counts days and the fraction, taken as positive, is the time of day.
  constexpr double kFirstDay = -693593.0;
  constexpr double kLastDay = 2958466.0;
  if (!std::isfinite(days) || days < kFirstDay || days >= kLastDay) return "неверная дата (" + NumberText(days) + ")";
  const double whole = std::trunc(days);
  long long ms = std::llround(std::fabs(days - whole) * 86'400'000.0);
  if (ms > 86'399'999) ms = 86'399'999;

  // Civil date from a day count relative to 1970-01-01 (H. Hinnant's algorithm).
  long long z = static_cast<long long>(whole) - 25569 + 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const long long doe = z - era * 146097;
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long long mp = (5 * doy + 2) / 153;
  const long long d = doy - (153 * mp + 2) / 5 + 1;
  const long long m = mp < 10 ? mp + 3 : mp - 9;
  const long long y = yoe + era * 400 + (m <= 2 ? 1 : 0);

  const long long secs = ms / 1000;
  char buf[160];
  std::snprintf(buf, sizeof buf, "%02lld.%02lld.%04lld  %02lld:%02lld:%02lld", d, m, y, secs / 3600, secs / 60 % 60,
                secs % 60);
  return buf;
}

std::vector<std::string> HeaderLines(const PassportInfo& info, const DateTimeFormatter& format) {
  std::vector<std::string> lines;
  lines.reserve(7 + info.channels.size());
  lines.emplace_back("RecBld");
  lines.push_back("Длина паспорта = " + std::to_string(info.length));
  lines.push_back(BoardLine(info.board));
  lines.push_back("Число каналов = " + std::to_string(info.channelCountWord & 0xFF));
  for (const auto& ch : info.channels)
    lines.push_back("Канал " + std::to_string(ch.number) + "  Делитель = " + std::to_string(ch.divider) +
                    "  Порог = " + std::to_string(ch.threshold) + "  Имя отм. " + ToUtf8(ch.name) + "  Тип " +
                    SensorTypeName(ch.type));
  lines.push_back("Датирование = " + format(info.dateTime));
  lines.push_back("част.дискр.аналог.кан. = " + std::to_string(info.analogRate));
  lines.push_back("комментарий: " + ToUtf8(info.comment));
  return lines;
}

}  // namespace tiprex::recording
