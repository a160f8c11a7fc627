#include "export/Signature.h"

#include <algorithm>
#include <cctype>

#include <cmath>
#include <cstring>
#include <filesystem>

#include "analysis/Revolutions.h"
#include "recording/ByteIO.h"
#include "recording/Errors.h"
#include "recording/RecordingFiles.h"

namespace tiprex::export_ {

using recording::TIndex;

std::string SignatureProposedName(int row) { return "signatureCh" + std::to_string(row); }

std::string WithExtension(const std::string& name, const std::string& extension) {
  std::filesystem::path p(name);
  // A name that is the extension alone (the proposed ".tck" accepted as it is) is a name
  // with that extension already, not a hidden file to give another.
  const std::string file = p.filename().string();
  const auto same = [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b)); };
  if (std::equal(file.begin(), file.end(), extension.begin(), extension.end(), same)) return name;
  p.replace_extension(extension);
  return p.string();
}

Signature ComputeSignature(const recording::Recording& rec, std::uint8_t code) {
  if (rec.TachoCount() < 2)
    throw recording::UnsupportedError("сигнатура канала " + std::to_string(recording::UserChannelOfCode(code)) +
                                      ": меньше двух тахоотметок, файл не записан");
  const std::uint32_t revolutions = rec.TachoCount() - 1;
  const std::uint32_t channelCount = code < recording::kCountedCodes ? rec.ChannelCounts[code] : 0;
  // Marks per revolution, halves to even.
  const auto K = static_cast<std::size_t>(
      std::nearbyint(static_cast<double>(channelCount) / static_cast<double>(revolutions)));
  Signature out;
  std::vector<float> sums(K, 0.0f);
  std::vector<std::int64_t> t(K);
  const TIndex* m = rec.Marks();
  // Every revolution between two tacho marks; the marks of the channel strictly between.
  analysis::ForEachRevolution(rec.MarkSpan(), rec.TachoChannel, [&](const analysis::Revolution& r) {
    std::size_t got = 0;
    for (std::uint32_t i = r.open + 1; i < r.close; ++i) {
      if (m[i].RCh() != code) continue;
      if (got == K) {  // more than K: not used
        got = K + 1;
        break;
      }
      t[got++] = recording::Diff(m[i].Ticks, r.openTicks);
    }
    const std::int64_t P = recording::Diff(r.closeTicks, r.openTicks);
    // A period of 0 or less (coincident or inverted tacho marks) has no fractions.
    if (got != K || P <= 0) return;
    const auto P80 = static_cast<long double>(P);
    for (std::size_t l = 0; l < K; ++l) {
      // The gap across the tacho mark is taken modulo 2^32 like the others: in the
      // tacho-relative form the offsets are measured from an absolute tacho time, so one
      // of them may lie on the far side of half the counter's range, and only the whole
      // sum, wrapped, is the gap again.
      const std::int64_t g =
          l == 0 ? recording::Diff(static_cast<std::uint32_t>(t[0] + (P - t[K - 1])), 0)
                 : recording::Diff(static_cast<std::uint32_t>(t[l]), static_cast<std::uint32_t>(t[l - 1]));
      sums[l] = sums[l] + recording::ClampToSingle(static_cast<double>(static_cast<long double>(g) / P80));
    }
    ++out.revolutions;
  });
  if (out.revolutions >= 1)
    for (auto& s : sums) s = static_cast<float>(static_cast<long double>(s) / out.revolutions);
  if (K > 0) {
    const float even = recording::ClampToSingle(static_cast<double>(1.0L / static_cast<long double>(K)));
    for (auto& s : sums) s = s - even;
  }
  out.values = std::move(sums);
  return out;
}

Signature SaveSignature(const recording::Recording& rec, std::uint8_t code, const std::string& fileName) {
  Signature s = ComputeSignature(rec, code);
  std::vector<std::uint8_t> bytes;
  bytes.reserve(s.values.size() * 4);
  recording::ByteWriter w(bytes);
  for (float v : s.values) w.F32(v);
  recording::WriteFileAtomically(fileName, [&](const recording::ChunkSink& sink) {
    if (!bytes.empty()) sink(bytes.data(), bytes.size());
  });
  return s;
}

void SaveTicks(const recording::Recording& rec, TicksForm form, const std::string& fileName) {
  const TIndex* m = rec.Marks();
  const std::uint32_t n = rec.MarkCount;
  recording::WriteFileAtomically(fileName, [&](const recording::ChunkSink& sink) {
    constexpr std::size_t kBlock = 1u << 22;
    std::vector<std::uint8_t> buf;
    buf.reserve(kBlock + 32);
    recording::ByteWriter w(buf);
    auto flush = [&] {
      if (!buf.empty()) sink(buf.data(), buf.size());
      buf.clear();
    };
    for (std::uint32_t i = 0; i < n; ++i) {
      const std::uint32_t ticks = m[i].Ticks;
      switch (form) {
        case TicksForm::Text: {
          char line[16];
          char* p = line + sizeof line;
          *--p = '\n';
          *--p = '\r';
          std::uint32_t v = ticks;
          do {
            *--p = static_cast<char>('0' + v % 10);
            v /= 10;
          } while (v != 0);
          buf.insert(buf.end(), p, line + sizeof line);
          break;
        }
        case TicksForm::Integer:
          w.U32(ticks);
          break;
        case TicksForm::Real:
          w.F64(static_cast<double>(ticks));  // exact: 32 bits fit a double
          break;
      }
      if (buf.size() >= kBlock) flush();
    }
    flush();
  });
}

}  // namespace tiprex::export_
