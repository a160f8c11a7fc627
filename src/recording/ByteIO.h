#pragma once
// Bounds-checked little-endian readers and writers for the binary layouts (passport,
// compressed blocks, export files). Every read checks its width against the end it was
// given and throws OverflowError naming the field instead of reading past it.

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <utility>

#include "recording/Errors.h"
#include "recording/TIndex.h"  // states the little-endian host the byte copies below rely on

namespace tiprex::recording {

inline std::uint16_t LoadU16(const std::uint8_t* p) noexcept {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t LoadU32(const std::uint8_t* p) noexcept {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline void StoreU16(std::uint8_t* p, std::uint16_t v) noexcept {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void StoreU32(std::uint8_t* p, std::uint32_t v) noexcept {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A cursor over [data, data + size). A field that does not fit throws OverflowError:
// "<prefix>поле «F» (байт P, ширина N) выходит за <limit>", where the limit defaults to
// "конец данных (S байт)"; a reader of a layout with a stricter end (the passport ends
// at its trailer) names that end instead. Cost: one comparison per field.
// Thread-safety: none; it only reads the bytes it is given.
class ByteReader {
 public:
  ByteReader(const std::uint8_t* data, std::size_t size, std::size_t pos = 0) noexcept
      : data_(data), size_(size), pos_(pos) {}
  ByteReader(const std::uint8_t* data, std::size_t size, std::size_t pos, std::string errorPrefix,
             std::string limit)
      : data_(data), size_(size), pos_(pos), prefix_(std::move(errorPrefix)), limit_(std::move(limit)) {}

  std::size_t Position() const noexcept { return pos_; }
  void Seek(std::size_t pos) { pos_ = pos; }

  std::uint8_t U8(std::string_view field) {
    Need(1, field);
    return data_[pos_++];
  }
  std::uint16_t U16(std::string_view field) {
    Need(2, field);
    auto v = LoadU16(data_ + pos_);
    pos_ += 2;
    return v;
  }
  std::uint32_t U32(std::string_view field) {
    Need(4, field);
    auto v = LoadU32(data_ + pos_);
    pos_ += 4;
    return v;
  }
  float F32(std::string_view field) {
    std::uint32_t bits = U32(field);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
  }
  double F64(std::string_view field) {
    Need(8, field);
    double d;
    std::memcpy(&d, data_ + pos_, 8);  // little-endian host (TIndex.h)
    pos_ += 8;
    return d;
  }
  // Length byte k, then k single-byte characters (kept in their code page).
  std::string ShortString(std::string_view field) {
    std::uint8_t k = U8(field);
    Need(k, field);
    std::string s(reinterpret_cast<const char*>(data_ + pos_), k);
    pos_ += k;
    return s;
  }
  void Skip(std::size_t n, std::string_view field) {
    Need(n, field);
    pos_ += n;
  }

 private:
  void Need(std::size_t n, std::string_view field) const {
    if (pos_ > size_ || size_ - pos_ < n)
      throw OverflowError(prefix_ + "поле «" + std::string(field) + "» (байт " + std::to_string(pos_) + ", ширина " +
                          std::to_string(n) + ") выходит за " +
                          (limit_.empty() ? "конец данных (" + std::to_string(size_) + " байт)" : limit_));
  }
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_;
  std::string prefix_;
  std::string limit_;
};

class ByteWriter {
 public:
  explicit ByteWriter(std::vector<std::uint8_t>& out) noexcept : out_(out) {}
  void U8(std::uint8_t v) { out_.push_back(v); }
  void U16(std::uint16_t v) {
    std::uint8_t b[2];
    StoreU16(b, v);
    out_.insert(out_.end(), b, b + 2);
  }
  void U32(std::uint32_t v) {
    std::uint8_t b[4];
    StoreU32(b, v);
    out_.insert(out_.end(), b, b + 4);
  }
  void F32(float v) {
    std::uint32_t bits;
    std::memcpy(&bits, &v, 4);
    U32(bits);
  }
  void F64(double v) {
    std::uint8_t b[8];
    std::memcpy(b, &v, 8);
    out_.insert(out_.end(), b, b + 8);
  }
  void Bytes(const void* p, std::size_t n) {
    auto* b = static_cast<const std::uint8_t*>(p);
    out_.insert(out_.end(), b, b + n);
  }
  // Refuses strings of 256 characters or more: the length must fit one byte.
  void ShortString(std::string_view s) {
    if (s.size() > 255)
      throw RangeError("строка длиннее 255 символов не помещается в короткую строку");
    U8(static_cast<std::uint8_t>(s.size()));
    Bytes(s.data(), s.size());
  }
  std::size_t Size() const noexcept { return out_.size(); }

 private:
  std::vector<std::uint8_t>& out_;
};

}  // namespace tiprex::recording
