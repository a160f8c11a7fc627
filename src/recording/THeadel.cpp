/*
 * Implements the passport cursor. Every Peek and Poke goes through Take, which checks the field
 * against the current block, advances Offset_ and returns the field's address, so a field that
 * fails leaves the cursor where it was. The block is own_, or the one viewed after SetHead.
 * SetTimePointer marks a slot that HWriteFile fills with Time, or with the current local
 * date-time, just before it writes fSize_ bytes.
 */
#include "recording/THeadel.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <system_error>

#include "recording/ByteIO.h"
#include "recording/Errors.h"

namespace tiprex::recording {

namespace {
// Room the own block keeps beyond the passport, as the recorder software allocates it.
constexpr std::size_t kSpareBytes = 100;
constexpr std::uint32_t kDefaultLength = 48;
constexpr double kUnixEpochDay = 25569.0;  // 1970-01-01 as a passport day count
}  // namespace

double CurrentDateTimeDays() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  // tm_gmtoff is the local zone's offset in seconds, so localSeconds counts local time from
  // 1970-01-01; for example, now = 86400 with an offset of 3600 gives 25569 + 90000/86400 ≈
  // 25570.042.
  const double localSeconds = static_cast<double>(now) + static_cast<double>(local.tm_gmtoff);
  return kUnixEpochDay + localSeconds / 86400.0;
}

// own_ is declared before head_ and capacity_, so it is already sized when they take its address
// and size; the 100 spare bytes let Pokes run past fSize_ without throwing.
THeadel::THeadel(std::uint32_t vSize)
    : own_(static_cast<std::size_t>(vSize) + kSpareBytes), head_(own_.data()), capacity_(own_.size()), fSize_(vSize) {}

// The fields add up to exactly 48 bytes (6+4+2+2+8+2+18+2+4), leaving the cursor at 48; the
// date-time slot at offset 14 holds 100.0 until HWriteFile stamps it.
THeadel::THeadel(DefaultTag) : THeadel(kDefaultLength) {
  for (char c : std::string_view("RecBld")) PokeChar(c);
  PokeLongWord(kDefaultLength);
  PokeWord(666);  // no known board
  PokeWord(0);    // no channel entries
  SetTimePointer();
  PokeDouble(100.0);
  PokeWord(0);  // analog sampling rate
  PokeString("\"Default header\" ");
  PokeWord(0xFF0F);  // the recorder software's two fill bytes
  for (char c : std::string_view("DATA")) PokeChar(c);
}

void THeadel::SetHead(std::uint8_t* vHead, std::size_t size) {
  if (vHead == nullptr) return;
  // Swapping with an empty vector frees the own memory, which clear() would keep; the time slot is
  // dropped because its offset belonged to the old block.
  std::vector<std::uint8_t>().swap(own_);
  head_ = vHead;
  capacity_ = size;
  Offset_ = 0;
  timeOffset_.reset();
}

void THeadel::Seek(std::uint32_t offset) {
  if (offset > capacity_)
    throw OverflowError("курсор паспорта: позиция " + std::to_string(offset) + " за концом блока (" +
                        std::to_string(capacity_) + " байт)");
  Offset_ = offset;
}

std::uint8_t* THeadel::Take(std::size_t n, const char* what) {
  // The first test keeps capacity_ - Offset_ from wrapping; both are checked before Offset_ moves,
  // so a throw leaves the cursor unchanged.
  if (Offset_ > capacity_ || capacity_ - Offset_ < n)
    throw OverflowError(std::string("курсор паспорта: ") + what + " шириной " + std::to_string(n) +
                        " байт на позиции " + std::to_string(Offset_) + " выходит за блок (" +
                        std::to_string(capacity_) + " байт)");
  std::uint8_t* p = head_ + Offset_;
  Offset_ += static_cast<std::uint32_t>(n);
  return p;
}

std::int32_t THeadel::PeekByte(std::uint8_t& v) {
  v = *Take(1, "байт");
  return Advanced();
}
std::int32_t THeadel::PeekChar(char& v) {
  v = static_cast<char>(*Take(1, "символ"));
  return Advanced();
}
std::int32_t THeadel::PeekWord(std::uint16_t& v) {
  v = LoadU16(Take(2, "слово"));
  return Advanced();
}
std::int32_t THeadel::PeekLongWord(std::uint32_t& v) {
  v = LoadU32(Take(4, "двойное слово"));
  return Advanced();
}
std::int32_t THeadel::PeekDouble(double& v) {
  std::memcpy(&v, Take(8, "число double"), 8);
  return Advanced();
}
std::int32_t THeadel::PeekString(std::string& v) {
  // The length byte and the characters are checked together: a string that does not fit
  // leaves the cursor where it was.
  if (Offset_ >= capacity_) Take(1, "строка");
  const std::size_t k = head_[Offset_];
  const std::uint8_t* p = Take(1 + k, "строка");
  v.assign(reinterpret_cast<const char*>(p + 1), k);
  return Advanced();
}

std::int32_t THeadel::PokeByte(std::uint8_t v) {
  *Take(1, "байт") = v;
  return Advanced();
}
std::int32_t THeadel::PokeChar(char v) {
  *Take(1, "символ") = static_cast<std::uint8_t>(v);
  return Advanced();
}
std::int32_t THeadel::PokeWord(std::uint16_t v) {
  StoreU16(Take(2, "слово"), v);
  return Advanced();
}
std::int32_t THeadel::PokeLongWord(std::uint32_t v) {
  StoreU32(Take(4, "двойное слово"), v);
  return Advanced();
}
std::int32_t THeadel::PokeSingle(float v) {
  std::memcpy(Take(4, "число single"), &v, 4);
  return Advanced();
}
std::int32_t THeadel::PokeDouble(double v) {
  std::memcpy(Take(8, "число double"), &v, 8);
  return Advanced();
}
std::int32_t THeadel::PokeString(std::string_view v) {
  if (v.size() > 255)
    throw RangeError("строка из " + std::to_string(v.size()) +
                     " символов не помещается в короткую строку паспорта (не более 255)");
  std::uint8_t* p = Take(1 + v.size(), "строка");
  p[0] = static_cast<std::uint8_t>(v.size());
  std::memcpy(p + 1, v.data(), v.size());
  return Advanced();
}

void THeadel::ReadFile(std::FILE* F) {
  // A block given to SetHead may be smaller than fSize_, so the length is checked against it
  // before fread.
  if (fSize_ > capacity_)
    throw OverflowError("паспорт длиной " + std::to_string(fSize_) + " байт не помещается в блок (" +
                        std::to_string(capacity_) + " байт)");
  const std::size_t n = std::fread(head_, 1, fSize_, F);
  if (n != fSize_)
    throw FileError("файл обрывается внутри паспорта: прочитано " + std::to_string(n) + " из " +
                    std::to_string(fSize_) + " байт");
}

void THeadel::HWriteFile(std::FILE* F, double /*time*/) {
  if (fSize_ > capacity_)
    throw OverflowError("паспорт длиной " + std::to_string(fSize_) + " байт не помещается в блок (" +
                        std::to_string(capacity_) + " байт)");
  // The stamp is skipped when the slot would not fit in the current block; it is written into the
  // block itself, so the passport in memory keeps it after the write.
  if (timeOffset_ && *timeOffset_ + 8 <= capacity_) {
    const double stamp = Time == 0 ? CurrentDateTimeDays() : Time;
    std::memcpy(head_ + *timeOffset_, &stamp, 8);
  }
  if (std::fwrite(head_, 1, fSize_, F) != fSize_) {
    // errno is saved at once, so building the message cannot change it.
    const int err = errno;
    throw FileError("ошибка записи паспорта: " + ErrnoText(err));
  }
}

}  // namespace tiprex::recording
