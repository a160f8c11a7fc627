/*
 * Routes opening and saving a recording to the compressed or the plain loader and writer by the
 * caller's `compressed` flag; HasCompressedExtension is the name test a caller can use to set that
 * flag.
 */
#include "recording/RecordingFormats.h"

#include "recording/BldArchiver.h"
#include "recording/RecordingFiles.h"

namespace tiprex::recording {

bool HasCompressedExtension(std::string_view name) noexcept {
  constexpr std::string_view kExt = ".bldx";
  // The length test comes first, so substr never gets a start past the name's end.
  return name.size() >= kExt.size() && name.substr(name.size() - kExt.size()) == kExt;
}

void OpenRecordingFile(Recording& rec, const std::string& name, bool compressed, ProgressSink& progress,
                       const ArrivalOptions& arrival) {
  if (compressed) {
    OpenRecording(rec, name, LoadCompressedRecording, progress);
    return;
  }
  OpenPlainRecording(rec, name, progress, arrival);
}

void SaveRecordingFile(const Recording& rec, const std::string& name, bool compressed, ProgressSink& progress) {
  if (compressed)
    SaveCompressedRecording(rec, name, progress);
  else
    SavePlainRecording(rec, name, progress);
}

}  // namespace tiprex::recording
