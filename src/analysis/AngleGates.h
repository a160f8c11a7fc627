#pragma once
// The angular gate list: windows on the position of a blade mark within its revolution,
// per blade channel (codes 0..23) and tacho channel. Gate processing asks it, mark by
// mark, whether a blade passage is plausible:
//   - a mark inside a permitting gate (demon = 1) is kept, but each such gate keeps only
//     the first mark of a revolution;
//   - a mark inside a forbidding gate is rejected;
//   - a mark in no gate follows comdemon (true = rejected);
//   - a channel without gates, or a code of 24 and above, always passes.
// Bounds are strict: a mark exactly on lpillar or rpillar is in no gate.
//
// Gates are addressed by one flat number: the gates of channel code 0 in list order,
// then those of code 1, and so on; adding or deleting renumbers the later channels.
//
// The revolution state (tacho channel, opening tick, duration, the speed-change
// coefficient fk and which gates were hit) is set by SetTurn and carries over to the
// next revolution and to the next processing run, so the first revolution of a run is
// compared with the last one of the run before.
//
// Cost: InGates walks the gates of one channel; SetTurn resets every peek entry.
// Thread-safety: none; one list exists for the whole program run and the caller
// serialises access (processing runs on one worker thread while the window waits).

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "recording/GateFile.h"
#include "recording/TIndex.h"

namespace tiprex::analysis {

using recording::TAngleGate;
using recording::TGateMode;

inline constexpr int kGateChannels = 24;       // gate lists exist for codes 0..23
inline constexpr float kPeekNotHit = -10.0f;   // a gate not yet hit in this revolution

class TAngleGates {
 public:
  // An empty list: comdemon true, fk 0, durations 0. With a file name, that file is
  // loaded in mode New and becomes GateFileName.
  TAngleGates() = default;
  explicit TAngleGates(const std::string& fn);

  int GetNGates() const noexcept;
  // The gate with flat number i; false (and `gate` untouched) outside 0..GetNGates()-1.
  bool GetGate(int i, TAngleGate& gate) const noexcept;
  // Overwrites gate i in place, all 14 bytes, without moving it to another channel's
  // list even when value.Chan differs. Out of range changes nothing.
  void SetGate(int i, const TAngleGate& value) noexcept;
  // Appends to the list of gt.Chan with peek entry 0 (so it takes part only from the
  // next SetTurn on). RangeError for Chan 24 and above; nothing added.
  void AddGt(const TAngleGate& gt);
  // Removes gate number gt; later gates of its channel move up. Out of range: nothing.
  void Delete(int gt) noexcept;
  // Discards every gate (a load in mode New).
  void ClearGates() noexcept;

  // The revolution from tacho mark leftInd to rightInd. kom in [-1, 1] sets fk when the
  // duration changed; any other kom smooths fk towards the relative change of duration
  // (weight 0.1). Returns leftInd's channel code minus rightInd's.
  int SetTurn(const recording::TIndex& leftInd, const recording::TIndex& rightInd, double kom);
  // The same with the tacho code and ticks given; an out-of-range kom sets fk to the
  // relative change itself, unsmoothed. Returns 0.
  int SetTurn(int tch, std::uint32_t leftTicks, std::uint32_t rightTicks, double kom);
  // The gate test of one mark of the current revolution: true = keep it. Marks the
  // permitting gate that accepts it as used for this revolution.
  bool InGates(const recording::TIndex& ind);
  // SetTurn(left, right, 2.0) then InGates(ind); tch is not used.
  bool SetTurnAndInGates(int tch, const recording::TIndex& left, const recording::TIndex& right,
                         const recording::TIndex& ind);

  // Loads a gate file: fn when not empty (it then becomes GateFileName), otherwise
  // GateFileName. comdemon and the text block are replaced first; a file without
  // records leaves the gates as they were; New discards the gates in memory, Add keeps
  // them; each whole record is added as AddGt does and trailing bytes are ignored.
  // Errors: FileError when the file cannot be read (nothing changes); a header shorter
  // than 20 bytes or a file shorter than its header (nothing changes); a record section
  // of 1..13 bytes (OverflowError; New leaves the list empty, Add unchanged); a record
  // for channel code 24 or above (RangeError; the records before it stay added).
  void File2Gates(TGateMode m, const std::string& fn);
  // File2Gates on bytes already read; `name` names the file in messages.
  void LoadGateBytes(TGateMode m, std::span<const std::uint8_t> bytes, const std::string& name);
  // Writes every gate to fn with its extension replaced by ".gts", which becomes
  // GateFileName. bldFileName and text are UTF-8 and go into the header in code page
  // 1251 (text's line feeds as CR LF). RangeError when a text does not fit 1251 or the
  // header would exceed 65 535 bytes, before anything is written; the old file stays
  // until the new one is complete.
  void Gates2File(const std::string& fn, const std::string& bldFileName, const std::string& text);

  // --- properties ------------------------------------------------------------------
  const std::string& GateFileName() const noexcept { return fGateFileName_; }
  void SetGateFileName(const std::string& n) { fGateFileName_ = n; }
  bool comdemon() const noexcept { return fcomdemon_; }
  void Setcomdemon(bool v) noexcept { fcomdemon_ = v; }
  double komega() const noexcept { return fk_; }
  std::uint32_t LeftTachoTick() const noexcept { return fLeftTachoTick_; }
  std::uint32_t TurnDuration() const noexcept { return fTurnDuration_; }
  int Tachoch() const noexcept { return fTachoch_; }

  // The gates and peek entries of one channel code (0..23), in list order.
  std::span<const TAngleGate> ChannelGates(int code) const noexcept { return fGates_[code]; }
  std::span<const float> PeekInGate(int code) const noexcept { return fPeekInGate_[code]; }
  // All gates in flat-number order.
  std::vector<TAngleGate> AllGates() const;
  // The text block of the last loaded file (HeaderSize - 20 bytes, 1251), as read.
  const std::string& TextBlock() const noexcept { return fpText_; }
  std::uint32_t LText() const noexcept { return static_cast<std::uint32_t>(fpText_.size()); }

 private:
  // Channel code and index within it of flat number i; false when out of range.
  bool Locate(int i, int& code, int& index) const noexcept;

  std::string fGateFileName_;
  bool fcomdemon_ = true;
  int fTachoch_ = 0;
  std::uint32_t fLeftTachoTick_ = 0;
  std::uint32_t fTurnDuration_ = 0;
  double fk_ = 0.0;
  std::array<std::vector<TAngleGate>, kGateChannels> fGates_;
  std::array<std::vector<float>, kGateChannels> fPeekInGate_;
  std::string fpText_;
};

// One line of the gate list as the gate-list window shows it: "%3d" of number + 1,
// "  Кан.", Chan + 1, "/", TachoChan + 1, then "  %7.2f %7.2f" of the bounds times
// lPiD, with `decimalPoint` as the separator.
std::string GateListLine(int number, const TAngleGate& gate, double lPiD, char decimalPoint = '.');

}  // namespace tiprex::analysis
