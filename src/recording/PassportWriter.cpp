// Writing a passport: the recorder's header laid out byte for byte, so that files made
// here (by the simulator, by tests) open exactly like the recorder's own.

#include <string>

#include "recording/Errors.h"
#include "recording/Passport.h"
#include "recording/THeadel.h"

namespace tiprex::recording {

namespace {

constexpr char kSignature[] = "RecBld";
constexpr char kTrailer[] = "DATA";
constexpr char kFillChar = 'F';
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
// refuses out-of-range values, and tests build such passports on purpose. The fields go
// through THeadel, the recorder's own passport cursor, into a block of the exact length.
std::vector<std::uint8_t> BuildPassport(const PassportInfo& info) {
  if (info.channels.size() > kMaxChannels)
    throw RangeError("в паспорте не может быть больше " + std::to_string(kMaxChannels) + " каналов (" +
                     std::to_string(info.channels.size()) + ")");
  for (const auto& ch : info.channels)
    CheckShortString(ch.name, "имя датчика канала " + std::to_string(ch.number));
  CheckShortString(info.comment, "комментарий паспорта");

  // The fill keeps the marks on 6-byte boundaries from the start of the file; it is
  // never empty, so parts that already add up to a multiple of 6 get six characters.
  std::size_t fields = kPassportLengthEnd + 2 + 2 + 8 + 2 + 1 + info.comment.size();
  for (const auto& ch : info.channels) fields += 6 + ch.name.size();
  const std::size_t fill = kMarkSize - (fields + kPassportTrailerSize) % kMarkSize;
  const auto length = static_cast<std::uint32_t>(fields + fill + kPassportTrailerSize);

  THeadel h(length);
  for (std::size_t i = 0; i < kSignatureSize; ++i) h.PokeChar(kSignature[i]);
  h.PokeLongWord(length);
  h.PokeWord(info.board);
  // Only the low byte is the count; the high byte is carried as the caller set it.
  h.PokeWord(static_cast<std::uint16_t>((info.channelCountWord & 0xFF00) | info.channels.size()));
  for (const auto& ch : info.channels) {
    h.PokeByte(ch.number);
    h.PokeByte(ch.threshold);
    h.PokeByte(ch.divider);
    h.PokeString(ch.name);
    h.PokeWord(ch.type);
  }
  h.SetTimePointer();
  h.PokeDouble(info.dateTime);
  h.PokeWord(info.analogRate);
  h.PokeString(info.comment);
  for (std::size_t i = 0; i < fill; ++i) h.PokeChar(kFillChar);
  for (std::size_t i = 0; i < kPassportTrailerSize; ++i) h.PokeChar(kTrailer[i]);
  return std::vector<std::uint8_t>(h.fHead(), h.fHead() + length);
}

}  // namespace tiprex::recording
