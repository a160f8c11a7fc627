#pragma once
// "Сохранить как USML": analog input 40 and a tacho indicator as the two channels of a
// measurement-data set (a new Orvo data set, or appended to an existing ".orvo"
// description or ".usm" file).
//
// Cost: one pass over the marks; the values are held twice as 16-bit words.
// Thread-safety: none; reads the caller's recording.

#include <cstdint>
#include <string>
#include <vector>

#include "export/DataF.h"
#include "recording/Recording.h"

namespace tiprex::export_ {

// The samples of input 40 in recording order, and for each a tacho indicator: 1 when
// the sample's mark is immediately followed by a tacho mark, else 0. The last mark is
// never examined (it has no follower). Every collected sample is kept, also when second
// samples of input 40 outnumber the census' count.
struct AnalogExportValues {
  std::vector<std::int16_t> values;
  std::vector<std::int16_t> indicator;
};
AnalogExportValues CollectAnalogInput40(const recording::Recording& rec);

struct AnalogExportResult {
  TFormType layout = TFormType::ftOrvo;
  std::string description;  // the .orvo description or the .usm file written
  std::size_t values = 0;   // values per channel
};

// Writes the two channels ("Аналоговый вход" and "Тахоканал", 16-bit, at
// AnalogSampleRate) under `name`. Nothing is written when anything fails before the
// files (a name the code pages cannot hold, a damaged .usm); files already written are
// complete ones, replaced through temporaries. `hardId` picks the channel identifiers
// (random by default). A file of the set that is one of `keep` (the recording file, saved
// in the data set's folder under a data file's name) is refused before anything is
// written (RangeError).
AnalogExportResult ExportAnalogInput(const recording::Recording& rec, const std::string& name,
                                     const DescriptionLocale& locale = RussianLocale(),
                                     std::function<std::uint16_t()> hardId = {},
                                     const std::vector<std::string>& keep = {});

}  // namespace tiprex::export_
