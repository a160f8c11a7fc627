// Writing a passport: the recorder's header laid out byte for byte, so that files made
// here (by the simulator, by tests) open exactly like the recorder's own.

#include <string>

#include "recording/ByteIO.h"
#include "recording/Errors.h"
#include "recording/Passport.h"

namespace tiprex::recording {

namespace {

constexpr char kSignature[] = "RecBld";
constexpr char kTrailer[] = "DATA";
constexpr std::size_t kTrailerSize = 4;
constexpr std::size_t kLengthOffset = 6;
constexpr std::uint8_t kFillChar = 'F';
constexpr std::size_t kMarkSize = 6;
constexpr std::size_t kMaxShortString = 255;
constexpr std::size_t kMaxChannels = 255;

// A short string's length must fit its length byte; checked before anything is built
// so that the message names the field at fault.
void CheckShortString(const std::string& s, const std::string& field) {
  if (s.size() > kMaxShortString)
    throw RangeError(field + " длиннее " + std::to_string(kMaxShortString) + " символов (" +
                     std::to_string(s.size()) + ")");
}

}  // namespace

// The channel numbers and sensor types are written as given: the parser is the one that
// refuses out-of-range values, and tests build such passports on purpose.
std::vector<std::uint8_t> BuildPassport(const PassportInfo& info) {
  if (info.channels.size() > kMaxChannels)
    throw RangeError("в паспорте не может быть больше " + std::to_string(kMaxChannels) + " каналов (" +
                     std::to_string(info.channels.size()) + ")");
  for (const auto& ch : info.channels)
    CheckShortString(ch.name, "имя датчика канала " + std::to_string(ch.number));
  CheckShortString(info.comment, "комментарий паспорта");

  std::size_t upperBound = 14 + 11 + info.comment.size() + kMarkSize + kTrailerSize;
  for (const auto& ch : info.channels) upperBound += 6 + ch.name.size();
  std::vector<std::uint8_t> out(kSignature, kSignature + kSignatureSize);
  out.reserve(upperBound);
  ByteWriter w(out);
  w.U32(0);  // length, known once the fill is chosen
  w.U16(info.board);
  // Only the low byte is the count; the high byte is carried as the caller set it.
  w.U16(static_cast<std::uint16_t>((info.channelCountWord & 0xFF00) | info.channels.size()));
  for (const auto& ch : info.channels) {
    w.U8(ch.number);
    w.U8(ch.threshold);
    w.U8(ch.divider);
    w.ShortString(ch.name);
    w.U16(ch.type);
  }
  w.F64(info.dateTime);
  w.U16(info.analogRate);
  w.ShortString(info.comment);

  // The fill keeps the marks on 6-byte boundaries from the start of the file; it is
  // never empty, so parts that already add up to a multiple of 6 get six characters.
  const std::size_t withTrailer = out.size() + kTrailerSize;
  const std::size_t fill = kMarkSize - withTrailer % kMarkSize;
  out.insert(out.end(), fill, kFillChar);
  w.Bytes(kTrailer, kTrailerSize);
  StoreU32(out.data() + kLengthOffset, static_cast<std::uint32_t>(out.size()));
  return out;
}

}  // namespace tiprex::recording
