/*
 * Passes the window's FileKind to the recording reader as its compressed flag. KindOfName derives
 * the kind from the name's extension, and SaveCompressed always writes compressed.
 */
#include "ui/RecordingIO.h"

#include "recording/RecordingFormats.h"

namespace tiprex::ui {

FileKind KindOfName(const std::string& name) {
  return recording::HasCompressedExtension(name) ? FileKind::Compressed : FileKind::Plain;
}

void LoadRecording(recording::Recording& rec, const std::string& name, FileKind kind,
                   recording::ProgressSink& progress) {
  recording::OpenRecordingFile(rec, name, kind == FileKind::Compressed, progress);
}

void SaveCompressed(const recording::Recording& rec, const std::string& name,
                    recording::ProgressSink& progress) {
  recording::SaveRecordingFile(rec, name, true, progress);
}

}  // namespace tiprex::ui
