#pragma once
// Hand-built passports for tests, written field by field from the layout (an oracle
// independent of the code under test), and a temporary directory.

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "recording/ByteIO.h"
#include "recording/Recording.h"

namespace tiprex::testing {

struct ChannelEntry {
  std::uint8_t number, threshold, divider;
  std::string name;  // code page 1251 bytes
  std::uint16_t type;
};

struct PassportFields {
  std::uint16_t board = 1200;
  std::vector<ChannelEntry> channels;
  std::uint16_t countHigh = 0;  // high byte of the channel count word (ignored by readers)
  double dateTime = 45000.5;
  std::uint16_t analogRate = 0;
  std::string comment;
};

// The passport bytes: length field and fill computed so the length is a multiple of 6.
inline std::vector<std::uint8_t> PassportBytes(const PassportFields& s) {
  std::vector<std::uint8_t> b;
  recording::ByteWriter w(b);
  w.Bytes("RecBld", 6);
  w.U32(0);
  w.U16(s.board);
  w.U16(static_cast<std::uint16_t>((s.countHigh << 8) | s.channels.size()));
  for (const auto& c : s.channels) {
    w.U8(c.number);
    w.U8(c.threshold);
    w.U8(c.divider);
    w.ShortString(c.name);
    w.U16(c.type);
  }
  w.F64(s.dateTime);
  w.U16(s.analogRate);
  w.ShortString(s.comment);
  const std::size_t fill = 6 - (b.size() + 4) % 6;
  b.insert(b.end(), fill, 'F');
  w.Bytes("DATA", 4);
  recording::StoreU32(b.data() + 6, static_cast<std::uint32_t>(b.size()));
  return b;
}

// Appends marks {ch, ticks} as they lie in a file.
inline void AppendMarks(std::vector<std::uint8_t>& b, const std::vector<std::pair<std::uint8_t, std::uint32_t>>& marks) {
  for (const auto& [ch, ticks] : marks) {
    recording::TIndex t{ch, 0, ticks};
    const auto* p = reinterpret_cast<const std::uint8_t*>(&t);
    b.insert(b.end(), p, p + 6);
  }
}

// A recording whose block holds `bytes`, not yet parsed (as a loader leaves it).
inline recording::Recording Loaded(const std::vector<std::uint8_t>& bytes) {
  recording::Recording rec;
  recording::ByteBlock block(bytes.size());
  if (!bytes.empty()) std::memcpy(block.data(), bytes.data(), bytes.size());
  rec.AssignBlock(std::move(block), bytes.size());
  return rec;
}

// A fresh directory under the system's temporary folder, removed with its content.
class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() / ("tiprex-test-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string File(const std::string& name) const { return (path_ / name).string(); }
  std::string Write(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
    const std::string p = File(name);
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                             static_cast<std::streamsize>(bytes.size()));
    return p;
  }
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline std::vector<std::uint8_t> ReadBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

}  // namespace tiprex::testing
