/*
 * Collects the samples of analog input 40 with a tacho indicator for each, and writes them as two
 * 16-bit channels through TDataF. The data set is created or opened, both buffers are added, and
 * then everything is committed.
 */
#include "export/AnalogExport.h"

#include <cstring>

namespace tiprex::export_ {

AnalogExportValues CollectAnalogInput40(const recording::Recording& rec) {
  AnalogExportValues out;
  const recording::TIndex* marks = rec.Marks();
  const std::uint32_t n = rec.MarkCount;
  out.values.reserve(rec.ChannelCounts[40]);
  out.indicator.reserve(rec.ChannelCounts[40]);
  // i + 1 < n stops one mark early, so marks[i + 1] is always in range; with zero or one mark the
  // loop does not run.
  for (std::uint32_t i = 0; i + 1 < n; ++i) {
    if (marks[i].RCh() != 40) continue;
    const auto pair = recording::DecodeAnalog(marks[i]);
    const std::int16_t tacho = marks[i + 1].RCh() == rec.TachoChannel ? 1 : 0;
    out.values.push_back(static_cast<std::int16_t>(pair.sample1));
    out.indicator.push_back(tacho);
    // A mark whose second code is also 40 carries two samples of the input, and both share the
    // indicator taken from this mark's follower.
    if (pair.code2 == 40) {
      out.values.push_back(static_cast<std::int16_t>(pair.sample2));
      out.indicator.push_back(tacho);
    }
  }
  return out;
}

namespace {

std::vector<std::uint8_t> LittleEndianWords(const std::vector<std::int16_t>& v) {
  std::vector<std::uint8_t> bytes(v.size() * 2);
  for (std::size_t k = 0; k < v.size(); ++k) {
    // The cast to uint16 keeps the two's-complement bits: -2 becomes 0xFFFE, stored as FE then FF.
    const auto u = static_cast<std::uint16_t>(v[k]);
    bytes[2 * k] = static_cast<std::uint8_t>(u);
    bytes[2 * k + 1] = static_cast<std::uint8_t>(u >> 8);
  }
  return bytes;
}

}  // namespace

AnalogExportResult ExportAnalogInput(const recording::Recording& rec, const std::string& name,
                                     const DescriptionLocale& locale, std::function<std::uint16_t()> hardId,
                                     const std::vector<std::string>& keep) {
  TDataF data = TDataF::CreateNew(name, "BladeRecord", "BladeTest", TFormType::ftOrvo, 1, 0.0, "Tiprex", locale);
  if (hardId) data.HardIdSource = std::move(hardId);
  const auto collected = CollectAnalogInput40(rec);
  // Both channels have the same n, and each buffer is n words of 2 bytes, which matches the width
  // TDataF::AddBuffer checks for "int".
  const auto n = static_cast<std::int32_t>(collected.values.size());
  const auto freq = static_cast<float>(rec.AnalogSampleRate);
  data.AddBuffer(n, "int", "uniform", LittleEndianWords(collected.values), "Аналоговый вход", "Амплитуда", "В", "сек",
                 freq, 2048, 1.0f, 1.0f);
  data.AddBuffer(n, "int", "uniform", LittleEndianWords(collected.indicator), "Тахоканал", "метки", "безр", "сек",
                 freq, 0, 0.0f, 1.0f);
  data.Commit(keep);
  return {data.FormType, data.DaName, collected.values.size()};
}

}  // namespace tiprex::export_
