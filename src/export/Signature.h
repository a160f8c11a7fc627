#pragma once
// Blade signature (.shp) and tick list (.tck) exports of the menu "Файл".
//
// The signature of a channel is its average blade-spacing pattern: for each gap between
// consecutive marks of the channel in a revolution, the fraction of the revolution it
// takes, averaged over the revolutions with exactly K marks of the channel, minus 1/K.
// K is the channel's marks per revolution, rounded (halves to even). Gap 0 runs from the
// last mark across the tacho mark to the first. The file is K little-endian singles.
//
// The tick list holds every mark's Ticks in array order, whatever its channel (analog
// marks included, their bytes 2-5 read as Ticks): as text lines "<decimal>" CR LF, as
// unsigned 32-bit numbers, or as doubles.
//
// Both files are written through a temporary file renamed over the target; a file that
// cannot be written throws FileError and leaves any old file as it was.
//
// Cost: the signature is one pass with K + 1 working values; the tick list is streamed
// in blocks of a few megabytes. Thread-safety: none; reads the caller's Recording.

#include <cstdint>
#include <string>
#include <vector>

#include "recording/Recording.h"

namespace tiprex::export_ {

// The save dialog of both commands.
inline constexpr const char* kSaveDialogTitle = "Сохранение файла";
inline constexpr const char* kSignatureFilter = "Shape files (*.shp)|*.shp";
inline constexpr const char* kTicksFilter = "Tickes files (*.tck)|*.tck";
inline constexpr const char* kTicksProposedName = ".tck";
// The proposed signature file name for channel-table row `row`: "signatureCh" + row.
std::string SignatureProposedName(int row);
// `name` with its extension replaced by (or given) `extension` (".shp", ".tck"); a name
// that is `extension` alone (".tck", in any case) stays as it is.
std::string WithExtension(const std::string& name, const std::string& extension);

// The two questions of "Сохранить тики" (caption kTicksQuestionCaption, Yes and No).
inline constexpr const char* kTicksQuestionCaption = "Формат тиков";
inline constexpr const char* kTicksTextQuestion = "Преобразовать в текст?";
inline constexpr const char* kTicksRealQuestion = "Преобразовать в вешественный?";

struct Signature {
  std::vector<float> values;       // K values
  std::uint32_t revolutions = 0;   // revolutions averaged (R)
};

// Throws UnsupportedError when TachoCount < 2 (no signature: nothing is written).
// Revolutions whose period is 0 or negative, or with other than K marks of the
// channel, are skipped.
Signature ComputeSignature(const recording::Recording& rec, std::uint8_t code);
// Computes and writes the signature; returns it.
Signature SaveSignature(const recording::Recording& rec, std::uint8_t code, const std::string& fileName);

enum class TicksForm { Text, Integer, Real };
// The form the two answers choose: text on the first Yes, real on the second Yes.
constexpr TicksForm TicksFormOfAnswers(bool text, bool real) noexcept {
  return text ? TicksForm::Text : (real ? TicksForm::Real : TicksForm::Integer);
}
void SaveTicks(const recording::Recording& rec, TicksForm form, const std::string& fileName);

}  // namespace tiprex::export_
