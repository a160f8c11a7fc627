#pragma once
// Moving recordings between files and the Recording: whole-file reads, tail appends,
// loads that keep the previous recording on any failure, saves that never destroy the
// old file (temporary file renamed over the target), and the two joins.
//
// Cost: a load reads the file once into the block it keeps; nothing is copied again. A
// plain load also takes the census while reading (a second thread counts each piece just
// read, while it is still in the cache), so the after-load steps need no other pass. A
// mapped load (MapWholeFileCounting: tiprex-cli, the Python module) copies nothing at all
// and takes the census over the mapped pages.
// Thread-safety: none; the caller owns the Recording. Anything that is not a regular file
// (FIFO, device, folder) is refused before it is opened (recording/InputFile.h).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "recording/AtomicFile.h"
#include "recording/Passport.h"
#include "recording/PieceConsumer.h"
#include "recording/Progress.h"
#include "recording/Recording.h"

namespace tiprex::recording {

// No recording file is larger: a passport and the most marks the array view may index.
inline constexpr std::size_t kMaxRecordingFileSize = kMaxPassportLength + std::size_t{6} * kMaxMarkCount;

// Reads the whole file into a new block, once, with no second copy. Throws FileError
// when the file does not exist or cannot be read (a missing file is never created) and
// OverflowError for a file larger than kMaxRecordingFileSize. The progress overload
// reports the fraction read and throws Cancelled when asked to stop.
ByteBlock ReadWholeFile(const std::string& name, std::size_t& size);
ByteBlock ReadWholeFile(const std::string& name, std::size_t& size, ProgressSink& progress);
// ReadWholeFile that also fills `tally` (a fresh one) with the census of the file's marks,
// piece by piece on a second thread while the next piece is read. The tally's MarkStart
// is where the file's own passport says the marks begin (0 without one); it covers the
// whole marks from there. When the counting fails (no memory for a tick list) `tally` is
// reset and the read still succeeds. `piece`: the bytes read before each hand-over (tests
// cut marks and passports across pieces with small ones). The read runs at most two
// pieces ahead of the counting, so that on one core the two take turns while the marks
// are in the cache; with a free core it never waits.
inline constexpr std::size_t kCountingPiece = std::size_t{4} << 20;
ByteBlock ReadWholeFileCounting(const std::string& name, std::size_t& size, ProgressSink& progress,
                                std::unique_ptr<MarkTally>& tally, std::size_t piece = kCountingPiece);

// What a counting read does beside the census.
struct ArrivalOptions {
  // Sensor channels whose time stamps the census keeps (bit c: code c), under its budget:
  // every channel while the tacho channel is still to be chosen; a command that names its
  // tacho channel keeps that one's (for the speed points), one that needs no speed points
  // none, which spares the census the list upkeep.
  std::uint32_t tickLists = 0xFFFFFFFFu;
  // Fed each piece after the census, on the counting thread (recording/PieceConsumer.h);
  // a mapped load feeds it on a thread of its own beside the census. It must outlive the
  // load.
  PieceConsumer* consumer = nullptr;
  // The bytes read before each hand-over (a mapped load: the bytes counted between two
  // looks at the progress, and a file of more than one piece is counted on two threads).
  std::size_t piece = kCountingPiece;
  // Map the file instead of reading it (MapWholeFileCounting); the load that takes these
  // options decides, since a mapped block carries the hazard ByteBlock describes.
  bool mapFile = false;
};
ByteBlock ReadWholeFileCounting(const std::string& name, std::size_t& size, ProgressSink& progress,
                                std::unique_ptr<MarkTally>& tally, const ArrivalOptions& arrival);

// ReadWholeFileCounting without the copy: the file mapped privately (ByteBlock::MapPrivate,
// copy-on-write: edits never reach the file) and the census taken over the mapped pages,
// the first half of the marks on this thread, the second on another one, the two tallies
// then joined (MarkTally::Append); the same tally, the same checks and messages. With a
// consumer, the census counts every mark on this thread while another one feeds the
// consumer all of them in file order, over the same pages at the same time. The file is
// read instead (ReadWholeFileCounting) where a mapping does not fit: an empty file, a file
// that cannot be mapped.
// Cost: no copy and no fresh pages (a read into memory of its own clears and fills as
// many pages as the file has); the page faults of the first touch and one pass of
// counting (and of the consumer), halved in wall time with a free core.
ByteBlock MapWholeFileCounting(const std::string& name, std::size_t& size, ProgressSink& progress,
                               std::unique_ptr<MarkTally>& tally, const ArrivalOptions& arrival);

// Appends the file's bytes from `offset` to its end to `block` at `size`; size grows by
// the bytes read. A file shorter than offset throws OverflowError; block unchanged.
void AppendFileTail(const std::string& name, ByteBlock& block, std::size_t& size, std::size_t offset);

// Reads a recording into a candidate that carries over the values a new file keeps
// from the previous one (TickFrequency, dividers, board), parses its passport and only
// then replaces `rec`. On any error `rec` is exactly as before.
// `loader` fills the block: ReadWholeFile for plain files, the compressed loader for
// .bldx.
using BlockLoader = std::function<ByteBlock(const std::string& name, std::size_t& size, ProgressSink&)>;
void OpenRecording(Recording& rec, const std::string& name, const BlockLoader& loader,
                   ProgressSink& progress = NullProgress());
// OpenRecording with ReadWholeFileCounting (MapWholeFileCounting when arrival.mapFile):
// the recording keeps the tally in ArrivalTally.
void OpenPlainRecording(Recording& rec, const std::string& name, ProgressSink& progress = NullProgress(),
                        const ArrivalOptions& arrival = {});

// The plain save's target: FileName with its extension replaced by ".bld". Throws
// FileError when FileName is empty (the caller asks for a name instead).
std::string PlainSaveTarget(const std::string& fileName);

// Writes Size bytes of Data to `name` atomically.
// Written in pieces of 16 MB; before each `progress` is asked whether to stop (a stop,
// Cancelled, leaves the old file as it was), after each the fraction written is reported.
void SavePlainRecording(const Recording& rec, const std::string& name, ProgressSink& progress = NullProgress());

// "Присоединить": appends the file's whole marks right after the recording's last whole
// mark and sets FileName to it. A ".bldx" name (the one name rule, RecordingFormats.h) is
// decoded first. Whether the file has a passport is decided by its content: one that
// begins with "RecBld" is parsed with the same checks as an open (a damaged one is
// refused and nothing is joined) and skipped by its own length; any other file (".bldc",
// conjugate marks) is taken whole. The caller then runs the after-load steps with the
// tacho channel kept. On any error the recording is unchanged. Returns the bytes of a
// partial mark at the end of the file, dropped (0..5), for the same warning a load gives.
std::uint32_t JoinRecording(Recording& rec, const std::string& name);

// "Присоединить с корр...": cuts the recording after its last tacho mark, attaches the
// new file's marks (read as JoinRecording reads them) that follow its first tacho mark,
// shifted so that tacho mark falls on the cut. Both must hold a tacho mark: checked
// before anything is cut (UnsupportedError; FileError when the file cannot be read).
// Only timed marks are shifted; analog samples stay. Returns the dropped bytes of a
// partial last mark of the file, as JoinRecording does.
std::uint32_t JoinWithCorrection(Recording& rec, const std::string& name);

}  // namespace tiprex::recording
