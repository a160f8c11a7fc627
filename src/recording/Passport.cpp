#include "recording/Passport.h"

#include <algorithm>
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
constexpr std::size_t kBoardOffset = kPassportLengthEnd;
constexpr std::size_t kChannelCountOffset = kBoardOffset + 2;
constexpr std::size_t kFirstEntryOffset = kChannelCountOffset + 2;
constexpr std::uint8_t kTrailer[kPassportTrailerSize] = {'D', 'A', 'T', 'A'};
// The fill between the comment and the trailer pads the passport to a multiple of 6.
constexpr std::size_t kMinPassportFill = 1;
constexpr std::size_t kMaxPassportFill = 6;

constexpr std::uint16_t kBoardTkr500 = 1200;
constexpr std::uint16_t kBoardTkr500_80 = 1280;
constexpr std::int64_t kTkr500Frequency = 40'000'000;
constexpr std::int64_t kTkr500_80Frequency = 80'000'000;

constexpr std::uint16_t kMaxSensorType = 8;

const std::string kDamaged = "паспорт повреждён: ";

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

std::optional<std::int64_t> BoardTickFrequency(std::uint16_t board) noexcept {
  if (board == kBoardTkr500) return kTkr500Frequency;
  if (board == kBoardTkr500_80) return kTkr500_80Frequency;
  return std::nullopt;
}

std::optional<std::int64_t> PassportTickFrequency(const Recording& rec) noexcept {
  if (rec.PassportLength == 0 || !HasPassport(rec.Data(), rec.Size())) return std::nullopt;
  return BoardTickFrequency(rec.BoardCode);
}

const char* SensorTypeName(std::uint16_t type) {
  if (type > kMaxSensorType)
    throw RangeError("тип датчика " + std::to_string(type) + " вне диапазона 0.." +
                     std::to_string(kMaxSensorType));
  return kSensorTypeNames[type];
}

std::optional<std::uint32_t> PassportLengthField(const std::uint8_t* data, std::size_t size) noexcept {
  if (!HasPassport(data, size) || size < kPassportLengthEnd) return std::nullopt;
  return LoadU32(data + kPassportLengthOffset);
}

PassportInfo ParsePassport(const std::uint8_t* data, std::size_t size) {
  if (!HasPassport(data, size)) throw RangeError("данные не начинаются с подписи паспорта «RecBld»");
  if (size < kPassportLengthEnd)
    throw OverflowError(kDamaged + "поле «длина паспорта» выходит за конец файла (" + std::to_string(size) +
                        " байт)");
  PassportInfo info;
  info.length = LoadU32(data + kPassportLengthOffset);
  if (info.length > size)
    throw OverflowError(kDamaged + "длина паспорта " + std::to_string(info.length) +
                        " байт больше размера файла " + std::to_string(size) + " байт");
  // No passport is longer than its largest possible content: a length beyond that is no
  // passport's (and readers that look at the file's head only could not follow it).
  if (info.length > kMaxPassportLength)
    throw OverflowError(kDamaged + "длина паспорта " + std::to_string(info.length) + " байт больше наибольшей возможной " +
                        std::to_string(kMaxPassportLength) + " байт");
  // The marks start where the length field says, whatever lies before them: the fields
  // must end before the trailer's place, the fill and the trailer are only looked at for
  // the warning below.
  const std::size_t trailer = info.length - std::min<std::size_t>(info.length, kPassportTrailerSize);

  ByteReader r(data, trailer, kBoardOffset, kDamaged,
               "окончание «DATA» (байт " + std::to_string(trailer) + ", поле «длина паспорта» " +
                   std::to_string(info.length) + ")");
  info.board = r.U16("код платы");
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
  // A recorder writes 1 to 6 fill bytes and "DATA" right before the marks. Anything else
  // there is read past as the length field says, but said: a length one byte off (or
  // pointing at a "DATA" among the marks) would read every mark out of step.
  const std::size_t fill = trailer - r.Position();
  const bool trailerThere = std::equal(kTrailer, kTrailer + kPassportTrailerSize, data + trailer);
  std::string odd;
  if (!trailerThere) odd = "перед первой отметкой нет окончания «DATA»";
  if (fill < kMinPassportFill || fill > kMaxPassportFill)
    odd += std::string(odd.empty() ? "" : ", ") + "после комментария " + std::to_string(fill) +
           " байт заполнения вместо 1..6";
  if (!odd.empty())
    info.warning = "паспорт: " + odd + "; отметки читаются с байта " + std::to_string(info.length) +
                   ", как указывает поле «длина паспорта»";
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
    const auto stray = static_cast<std::uint32_t>(size % sizeof(TIndex));
    rec.SetSize(size - stray);
    if (stray > 0) rec.StrayTailBytes = stray;  // a second parse of the same block sees none
    result.strayTailBytes = rec.StrayTailBytes;
    return result;
  }
  PassportInfo info = ParsePassport(rec.Data(), size);
  const std::size_t marks = (size - info.length) / sizeof(TIndex);
  const auto stray = static_cast<std::uint32_t>((size - info.length) % sizeof(TIndex));
  if (marks > kMaxMarkCount)
    throw OverflowError("запись из " + std::to_string(marks) + " отметок больше предела " +
                        std::to_string(kMaxMarkCount));

  // Nothing above changed the recording; from here on nothing can fail.
  rec.PassportLength = info.length;
  rec.MarkCount = static_cast<std::uint32_t>(marks);
  rec.SetSize(size - stray);  // shrinking never reallocates
  if (stray > 0) rec.StrayTailBytes = stray;  // a second parse of the same block sees none
  result.strayTailBytes = rec.StrayTailBytes;
  rec.BoardCode = info.board;
  if (const auto rate = BoardTickFrequency(info.board)) {
    rec.TickFrequency = *rate;
    result.pld80MHz = info.board == kBoardTkr500_80;
  }
  for (const auto& ch : info.channels) rec.ChannelDividers[ch.number] = ch.divider;
  rec.AnalogSampleRate = info.analogRate;
  result.passport = std::move(info);
  return result;
}

std::string StrayTailWarning(std::uint32_t bytes) {
  const char* unit = bytes == 1 ? " лишний байт" : bytes < 5 ? " лишних байта" : " лишних байт";
  return "неполная отметка в конце файла пропущена: " + std::to_string(bytes) + unit;
}

std::string DefaultDateTimeText(double days) {
  // Day 0 is 1899-12-30; the range is that of years 1..9999. Before day 0 the integer
  // part still counts days and the fraction, taken as positive, is the time of day.
  if (!std::isfinite(days) || days < kFirstPassportDay || days >= kEndPassportDay)
    return "неверная дата (" + NumberText(days) + ")";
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
