#include "analysis/AngleGates.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "recording/Codepage.h"
#include "recording/Errors.h"
#include "recording/RecordingFiles.h"

namespace tiprex::analysis {

using recording::TIndex;

TAngleGates::TAngleGates(const std::string& fn) {
  if (!fn.empty()) {
    fGateFileName_ = fn;
    File2Gates(TGateMode::New, fn);
  }
}

int TAngleGates::GetNGates() const noexcept {
  std::size_t n = 0;
  for (const auto& g : fGates_) n += g.size();
  return static_cast<int>(n);
}

bool TAngleGates::Locate(int i, int& code, int& index) const noexcept {
  if (i < 0) return false;
  std::size_t left = static_cast<std::size_t>(i);
  for (int c = 0; c < kGateChannels; ++c) {
    if (left < fGates_[c].size()) {
      code = c;
      index = static_cast<int>(left);
      return true;
    }
    left -= fGates_[c].size();
  }
  return false;
}

bool TAngleGates::GetGate(int i, TAngleGate& gate) const noexcept {
  int c, k;
  if (!Locate(i, c, k)) return false;
  gate = fGates_[c][k];
  return true;
}

void TAngleGates::SetGate(int i, const TAngleGate& value) noexcept {
  int c, k;
  if (!Locate(i, c, k)) return;
  fGates_[c][k] = value;
  fIndexValid_ = false;
}

void TAngleGates::AddGt(const TAngleGate& gt) {
  if (gt.Chan >= kGateChannels)
    throw recording::RangeError("ворота для канала " + std::to_string(gt.Chan + 1) +
                                ": угловые ворота задаются только для каналов 1..24");
  fGates_[gt.Chan].push_back(gt);
  fPeekInGate_[gt.Chan].push_back(0.0f);
  fPeekTurn_[gt.Chan].push_back(fTurn_);
  fIndexValid_ = false;
}

void TAngleGates::Delete(int gt) noexcept {
  int c, k;
  if (!Locate(gt, c, k)) return;
  fGates_[c].erase(fGates_[c].begin() + k);
  fPeekInGate_[c].erase(fPeekInGate_[c].begin() + k);
  fPeekTurn_[c].erase(fPeekTurn_[c].begin() + k);
  fIndexValid_ = false;
}

void TAngleGates::ClearGates() noexcept {
  for (auto& g : fGates_) g.clear();
  for (auto& p : fPeekInGate_) p.clear();
  for (auto& t : fPeekTurn_) t.clear();
  fIndexValid_ = false;
}

std::vector<float> TAngleGates::PeekInGate(int code) const {
  std::vector<float> peek(fPeekInGate_[code].size());
  for (std::size_t k = 0; k < peek.size(); ++k)
    peek[k] = fPeekTurn_[code][k] == fTurn_ ? fPeekInGate_[code][k] : kPeekNotHit;
  return peek;
}

// ---- the index of the gates ------------------------------------------------------------

namespace {

// Below this many gates per tacho channel a walk costs less than the slices.
constexpr std::size_t kSlicedGroup = 16;
constexpr std::uint32_t kMaxSlices = 1u << 16;

// The slice of [0, 1) that holds x, for x in any range: monotonic in x, so a gate (l, r)
// holds a phase only in slices SliceOf(l) .. SliceOf(r).
std::uint32_t SliceOf(double x, std::uint32_t slices) {
  const double s = std::floor(x * slices);
  if (!(s > 0)) return 0;
  if (s >= slices - 1) return slices - 1;
  return static_cast<std::uint32_t>(s);
}

// Whether gate (l, r) can hold a phase within [0, 1) at all (NaN bounds hold nothing).
bool ReachesRevolution(const TAngleGate& g) {
  const float l = g.lpillar, r = g.rpillar;
  return l < r && r > 0.0f && l < 1.0f;
}

}  // namespace

void TAngleGates::SliceGroup(GateGroup& group, const std::vector<TAngleGate>& gates) {
  group.slices = 0;
  group.sliceStart.clear();
  group.sliceItems.clear();
  if (group.members.size() <= kSlicedGroup) return;
  std::uint32_t slices = 1;
  while (slices < group.members.size() && slices < kMaxSlices) slices <<= 1;
  // Wide gates reach many slices: fewer slices until the lists stay a small multiple of
  // the gates (down to one slice, a walk of the gates that reach the revolution).
  for (;;) {
    std::size_t entries = 0;
    for (const std::uint32_t k : group.members)
      if (ReachesRevolution(gates[k]))
        entries += SliceOf(gates[k].rpillar, slices) - SliceOf(gates[k].lpillar, slices) + 1;
    if (slices == 1 || entries <= 8 * group.members.size() + slices) break;
    slices >>= 1;
  }
  group.slices = slices;
  group.sliceStart.assign(slices + 1, 0);
  for (const std::uint32_t k : group.members) {
    if (!ReachesRevolution(gates[k])) continue;
    for (std::uint32_t q = SliceOf(gates[k].lpillar, slices); q <= SliceOf(gates[k].rpillar, slices); ++q)
      ++group.sliceStart[q + 1];
  }
  for (std::uint32_t q = 0; q < slices; ++q) group.sliceStart[q + 1] += group.sliceStart[q];
  group.sliceItems.resize(group.sliceStart[slices]);
  std::vector<std::uint32_t> fill(group.sliceStart.begin(), group.sliceStart.end() - 1);
  for (const std::uint32_t k : group.members) {  // in list order: each slice keeps it
    if (!ReachesRevolution(gates[k])) continue;
    for (std::uint32_t q = SliceOf(gates[k].lpillar, slices); q <= SliceOf(gates[k].rpillar, slices); ++q)
      group.sliceItems[fill[q]++] = k;
  }
}

void TAngleGates::BuildIndex() {
  for (int c = 0; c < kGateChannels; ++c) {
    ChannelIndex& ci = fIndex_[c];
    ci.groups.clear();
    ci.groupOf.fill(-1);
    const auto& gates = fGates_[c];
    for (std::uint32_t k = 0; k < gates.size(); ++k) {
      std::int32_t& g = ci.groupOf[gates[k].TachoChan];
      if (g < 0) {
        g = static_cast<std::int32_t>(ci.groups.size());
        ci.groups.emplace_back();
      }
      ci.groups[static_cast<std::size_t>(g)].members.push_back(k);
    }
    for (auto& group : ci.groups) SliceGroup(group, gates);
  }
  fIndexValid_ = true;
}

std::span<const std::uint32_t> TAngleGates::CandidateGates(int code, float phase) {
  if (code < 0 || code >= kGateChannels || fTachoch_ < 0 || fTachoch_ > 255) return {};
  if (!fIndexValid_) BuildIndex();
  const ChannelIndex& ci = fIndex_[code];
  const std::int32_t g = ci.groupOf[static_cast<std::size_t>(fTachoch_)];
  if (g < 0) return {};
  const GateGroup& group = ci.groups[static_cast<std::size_t>(g)];
  if (group.slices == 0 || !(phase >= 0.0f && phase < 1.0f)) return group.members;
  const std::uint32_t q = SliceOf(phase, group.slices);
  return std::span<const std::uint32_t>(group.sliceItems).subspan(group.sliceStart[q],
                                                                   group.sliceStart[q + 1] - group.sliceStart[q]);
}

std::vector<TAngleGate> TAngleGates::AllGates() const {
  std::vector<TAngleGate> all;
  all.reserve(static_cast<std::size_t>(GetNGates()));
  for (const auto& g : fGates_) all.insert(all.end(), g.begin(), g.end());
  return all;
}

namespace {

// Relative change of the revolution duration, from the exact integers.
double DurationChange(std::uint32_t d0, std::uint32_t d1) {
  const double a = static_cast<double>(d0), b = static_cast<double>(d1);
  return ((a - b) / 2.0) / (a + b);
}

}  // namespace

int TAngleGates::SetTurn(const TIndex& leftInd, const TIndex& rightInd, double kom) {
  const std::uint32_t d0 = fTurnDuration_;
  fTachoch_ = leftInd.RCh();
  fLeftTachoTick_ = leftInd.Ticks;
  bool inverted = false;
  fTurnDuration_ = recording::ForwardDiff(rightInd.Ticks, fLeftTachoTick_, inverted);
  if (fTurnDuration_ != d0) {
    if (kom >= -1.0 && kom <= 1.0)
      fk_ = kom;
    else
      fk_ = 0.9 * fk_ + 0.1 * DurationChange(d0, fTurnDuration_);
  }
  ++fTurn_;  // every peek entry now reads "not hit"
  return static_cast<int>(leftInd.RCh()) - static_cast<int>(rightInd.RCh());
}

int TAngleGates::SetTurn(int tch, std::uint32_t leftTicks, std::uint32_t rightTicks, double kom) {
  const std::uint32_t d0 = fTurnDuration_;
  fTachoch_ = tch;
  fLeftTachoTick_ = leftTicks;
  bool inverted = false;
  fTurnDuration_ = recording::ForwardDiff(rightTicks, fLeftTachoTick_, inverted);
  if (fTurnDuration_ != d0) {
    if (kom >= -1.0 && kom <= 1.0)
      fk_ = kom;
    else
      fk_ = DurationChange(d0, fTurnDuration_);
  }
  ++fTurn_;
  return 0;
}

bool TAngleGates::InGates(const TIndex& ind) {
  const int c = ind.RCh();
  if (c >= kGateChannels) return true;
  auto& gates = fGates_[c];
  if (gates.empty()) return true;
  // Two tacho marks with one tick value: there is no position within such a
  // revolution, so nothing in it can be judged.
  if (fTurnDuration_ == 0) return true;
  const double x = static_cast<double>(recording::Diff(ind.Ticks, fLeftTachoTick_)) /
                   static_cast<double>(fTurnDuration_);
  // The speed-change correction leaves 0 and 1 where they are; the phase is single
  // precision like the stored bounds it is compared with.
  float phase = static_cast<float>(x * ((x - 1.0) * fk_ + 1.0));
  if (phase > 1.0f) phase = phase - 1.0f;
  auto& peek = fPeekInGate_[c];
  auto& turn = fPeekTurn_[c];
  // The first gate in list order that holds the phase and was not hit in this revolution
  // decides; the index leaves out only gates that cannot hold it.
  for (const std::uint32_t k : CandidateGates(c, phase)) {
    const TAngleGate& g = gates[k];
    if (turn[k] == fTurn_ && peek[k] != kPeekNotHit) continue;
    if (g.lpillar < phase && phase < g.rpillar) {
      if (g.demon == 1) {
        peek[k] = phase;
        turn[k] = fTurn_;
        return true;
      }
      return false;
    }
  }
  return !fcomdemon_;
}

bool TAngleGates::SetTurnAndInGates(int /*tch*/, const TIndex& left, const TIndex& right, const TIndex& ind) {
  SetTurn(left, right, 2.0);
  return InGates(ind);
}

void TAngleGates::File2Gates(TGateMode m, const std::string& fn) {
  if (!fn.empty()) fGateFileName_ = fn;
  const auto bytes = recording::ReadGateFile(fGateFileName_);
  LoadGateBytes(m, bytes, fGateFileName_);
}

void TAngleGates::LoadGateBytes(TGateMode m, std::span<const std::uint8_t> bytes, const std::string& name) {
  const recording::GateFileImage image = recording::DecodeGateFile(bytes, name);
  // A gate section too short for one record is a damaged file: refused before anything
  // changes (the list kept whole, "другие отметки" and the text as they were).
  if (image.gateBytes > 0 && image.records.empty())
    throw recording::OverflowError("файл ворот «" + name + "»: раздел ворот из " +
                                   std::to_string(image.gateBytes) + " байт короче одной записи (14 байт)");
  fcomdemon_ = image.comdemon;
  fpText_ = image.textBlock;
  if (image.gateBytes == 0) return;
  if (m == TGateMode::New) ClearGates();
  for (std::size_t i = 0; i < image.records.size(); ++i) {
    try {
      AddGt(image.records[i]);
    } catch (const recording::RangeError& e) {
      throw recording::RangeError("файл ворот «" + name + "», запись " + std::to_string(i + 1) + ": " +
                                  e.what());
    }
  }
}

void TAngleGates::Gates2File(const std::string& fn, const std::string& bldFileName, const std::string& text) {
  const std::string target = recording::GateFileTarget(fn);
  std::string crlf;
  crlf.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) crlf.push_back('\r');
    crlf.push_back(text[i]);
  }
  const std::vector<TAngleGate> all = AllGates();
  const auto bytes = recording::EncodeGateFile(fcomdemon_, recording::FromUtf8(bldFileName),
                                               recording::FromUtf8(crlf), all);
  recording::WriteGateFile(target, bytes);
  fGateFileName_ = target;
}

namespace {

// printf's "%7.2f" without the C locale's say in the separator.
std::string Fixed72(double v, char decimalPoint) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 2);
  std::string s = ec == std::errc() ? std::string(buf, end) : std::string("?");
  for (char& ch : s)
    if (ch == '.') ch = decimalPoint;
  if (s.size() < 7) s.insert(0, 7 - s.size(), ' ');
  return s;
}

}  // namespace

std::string GateListLine(int number, const TAngleGate& gate, double lPiD, char decimalPoint) {
  char head[32];
  std::snprintf(head, sizeof head, "%3d", number + 1);
  return std::string(head) + "  Кан." + std::to_string(gate.Chan + 1) + "/" + std::to_string(gate.TachoChan + 1) +
         "  " + Fixed72(static_cast<double>(gate.lpillar) * lPiD, decimalPoint) + " " +
         Fixed72(static_cast<double>(gate.rpillar) * lPiD, decimalPoint);
}

}  // namespace tiprex::analysis
