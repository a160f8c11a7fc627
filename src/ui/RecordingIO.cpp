#include "ui/RecordingIO.h"

#include <string_view>

#include "recording/Errors.h"
#include "recording/RecordingFiles.h"

// The compressed coder lives in the core; builds that do not carry it yet refuse .bldx
// files with a clear message instead of reading them as plain marks.
#if __has_include("recording/BldArchiver.h")
#include "recording/BldArchiver.h"
#define TIPREX_HAVE_BLDX 1
#else
#define TIPREX_HAVE_BLDX 0
#endif

namespace tiprex::ui {

FileKind KindOfName(const std::string& name) {
  constexpr std::string_view kExt = ".bldx";
  return name.size() >= kExt.size() && name.compare(name.size() - kExt.size(), kExt.size(), kExt) == 0
             ? FileKind::Compressed
             : FileKind::Plain;
}

bool CompressedFilesAvailable() { return TIPREX_HAVE_BLDX != 0; }

void LoadRecording(recording::Recording& rec, const std::string& name, FileKind kind,
                   recording::ProgressSink& progress) {
  if (kind == FileKind::Plain) {
    recording::OpenRecording(
        rec, name,
        [](const std::string& n, std::size_t& size, recording::ProgressSink& p) {
          return recording::ReadWholeFile(n, size, p);
        },
        progress);
    return;
  }
#if TIPREX_HAVE_BLDX
  recording::OpenRecording(
      rec, name,
      [](const std::string& n, std::size_t& size, recording::ProgressSink& p) {
        return recording::LoadCompressedRecording(n, size, p);
      },
      progress);
#else
  throw recording::UnsupportedError(kCompressedUnavailable);
#endif
}

void SaveCompressed(const recording::Recording& rec, const std::string& name,
                    recording::ProgressSink& progress) {
#if TIPREX_HAVE_BLDX
  recording::SaveCompressedRecording(rec, name, progress);
#else
  (void)rec;
  (void)name;
  (void)progress;
  throw recording::UnsupportedError(kCompressedUnavailable);
#endif
}

}  // namespace tiprex::ui
