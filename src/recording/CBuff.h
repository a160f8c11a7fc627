#pragma once
// Fixed-capacity ring buffers of numbers with running statistics: TCDBuff (doubles, with
// an exponentially smoothed value), TCCardBuff (unsigned 32-bit values), TCByteBuff (bytes,
// no statistics) and TCiCardBuff ((value, index) pairs, the extremes reported with their
// index).
//
// Who uses them: no command of the program today. The compressor (BldArchiver) keeps its
// look-ahead as positions in the stream it encodes, and the tacho repairs keep their few
// tacho marks in small fixed arrays. The family stays as the recorder tools' buffer type
// with its exact semantics (below, tested on its own); the tests also use TCByteBuff as the
// look-ahead of the reference encoder the compressor is checked against.
//
// A ring of capacity Size keeps the last Size values added; once full, each new value
// overwrites the oldest. Positions handed to GetX/SetX count from the oldest value
// (InnInd is the slot written next, which is the oldest slot once the ring is full).
// The statistics scan all Size slots, written or not, so a ring is normally filled
// before it is asked for them.
//
// Cost: Size elements of storage; Add, GetX and SetX are O(1), the statistics O(Size).
// Thread-safety: none; each ring belongs to the algorithm that created it.

#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

namespace tiprex::recording {

// Result of MinMaxMean. The extremes are kept in single precision, the mean in double.
struct TMMM {
  float Min = 0;
  float Max = 0;
  double Mean = 0;
  friend bool operator==(const TMMM&, const TMMM&) = default;
};

// A value and the index of the item it came from (the Ticks of a tacho mark and the
// mark's index).
struct TiCardinal {
  std::uint32_t Value = 0;
  std::int32_t Index = 0;
  friend bool operator==(const TiCardinal&, const TiCardinal&) = default;
};

// The ring and its fill counter; no statistics.
template <typename T>
class TRingBuff {
 public:
  explicit TRingBuff(std::uint32_t size) : Base(size), Size(size) {}

  std::uint32_t Capacity() const noexcept { return Size; }
  std::uint32_t NextSlot() const noexcept { return InnInd; }
  // How many values were added since the last Fill, counted while below Size (so it
  // can pass Size by up to one array Add's length less one).
  std::uint32_t completeness() const noexcept { return fcompleteness; }
  void set_completeness(std::uint32_t c) noexcept { fcompleteness = c; }

  void Add(const T* x, std::uint32_t n) {
    for (std::uint32_t i = 0; i < n; ++i) Push(x[i]);
    if (fcompleteness < Size) fcompleteness += n;
  }
  T GetX(std::uint32_t ind) const { return Base[Slot(ind)]; }
  void SetX(std::uint32_t ind, T x) { Base[Slot(ind)] = x; }
  // All Size slots, oldest first.
  void GetRow(T* row) const {
    for (std::uint32_t i = 0; i < Size; ++i) row[i] = GetX(i);
  }
  // Every slot := x; the fill counter restarts, the write position stays.
  void Fill(T x) {
    for (auto& v : Base) v = x;
    fcompleteness = 0;
  }
  // Raw slot access (storage order, not age order).
  T RawSlot(std::uint32_t slot) const { return Base[slot]; }

 protected:
  std::uint32_t Slot(std::uint32_t ind) const noexcept {
    return static_cast<std::uint32_t>((static_cast<std::uint64_t>(ind) + InnInd) % Size);
  }
  void Push(T x) {
    Base[InnInd] = x;
    InnInd = (InnInd + 1) % Size;
  }
  // Age position (0 = oldest) of raw slot i.
  std::uint32_t AgeOf(std::uint32_t slot) const noexcept {
    return static_cast<std::uint32_t>((static_cast<std::uint64_t>(slot) + Size - InnInd) % Size);
  }

  std::uint32_t fcompleteness = 0;
  std::vector<T> Base;
  std::uint32_t InnInd = 0;
  std::uint32_t Size;
};

// A ring of numbers with minimum, maximum, mean and spread. `Spread` is the type RMS
// returns (double for the double ring, single for the unsigned one).
template <typename T, typename Spread>
class TStatBuff : public TRingBuff<T> {
 public:
  using TRingBuff<T>::TRingBuff;

  // The smallest value of all slots (the first one when it repeats); IndOfMin is its
  // age position.
  T Min() {
    Minv = std::numeric_limits<T>::max();
    for (std::uint32_t i = 0; i < this->Size; ++i)
      if (this->Base[i] < Minv) {
        Minv = this->Base[i];
        IndOfMin = this->AgeOf(i);
      }
    return Minv;
  }
  T Max() {
    Maxv = std::numeric_limits<T>::lowest();
    for (std::uint32_t i = 0; i < this->Size; ++i)
      if (this->Base[i] > Maxv) {
        Maxv = this->Base[i];
        IndOfMax = this->AgeOf(i);
      }
    return Maxv;
  }
  // The mean is summed about the mid-range so that large tick values keep their
  // precision; Meanv then holds the true mean (no longer the smoothed value).
  TMMM MinMaxMean() {
    Min();
    Max();
    const double mid = (static_cast<double>(Minv) + static_cast<double>(Maxv)) / 2;
    double sum = 0;
    for (const T& v : this->Base) sum += static_cast<double>(v) - mid;
    Meanv = mid + sum / this->Size;
    return {static_cast<float>(Minv), static_cast<float>(Maxv), Meanv};
  }
  // Sample spread about whatever Meanv holds (the true mean only after MinMaxMean).
  Spread RMS() {
    double sum = 0;
    for (const T& v : this->Base) {
      const double d = static_cast<double>(v) - Meanv;
      sum += d * d;
    }
    RMSv = std::sqrt(sum / (this->Size - 1.0));
    return static_cast<Spread>(RMSv);
  }

  std::uint32_t IndOfMin = 0;
  std::uint32_t IndOfMax = 0;
  T Minv = std::numeric_limits<T>::max();
  T Maxv = std::numeric_limits<T>::lowest();
  double Meanv = 0;
  double RMSv = 0;
};

// Ring of doubles whose Meanv doubles as an exponentially smoothed value of everything
// added (factor alfa), read through Smooth until MinMaxMean overwrites it.
class TCDBuff : public TStatBuff<double, double> {
 public:
  using TStatBuff::TStatBuff;

  void Add(double x) {
    Push(x);
    Meanv = (1 - alfa) * Meanv + alfa * x;
    if (fcompleteness < Size) ++fcompleteness;
  }
  void Add(const double* x, std::uint32_t n) {
    for (std::uint32_t i = 0; i < n; ++i) {
      Push(x[i]);
      Meanv = (1 - alfa) * Meanv + alfa * x[i];
    }
    if (fcompleteness < Size) fcompleteness += n;
  }
  double Smooth() const noexcept { return Meanv; }

  double alfa = 0.1;
};

using TCCardBuff = TStatBuff<std::uint32_t, float>;
using TCByteBuff = TRingBuff<std::uint8_t>;

// Ring of (value, index) pairs. The statistics look at the values; Min and Max also
// report the index stored beside the extreme.
class TCiCardBuff : public TCCardBuff {
 public:
  explicit TCiCardBuff(std::uint32_t size) : TCCardBuff(size), BaseI(size) {}

  // Adds n pairs; the fill counter grows by one per call, whatever n is.
  void Add(const TiCardinal* x, std::uint32_t n) {
    for (std::uint32_t i = 0; i < n; ++i) {
      BaseI[InnInd] = x[i].Index;
      Push(x[i].Value);
    }
    if (fcompleteness < Size) ++fcompleteness;
  }
  TiCardinal GetX(std::uint32_t ind) const { return {Base[Slot(ind)], BaseI[Slot(ind)]}; }
  void SetX(std::uint32_t ind, TiCardinal x) {
    Base[Slot(ind)] = x.Value;
    BaseI[Slot(ind)] = x.Index;
  }
  void Fill(TiCardinal x) {
    TCCardBuff::Fill(x.Value);
    for (auto& i : BaseI) i = x.Index;
  }
  TiCardinal Min() {
    TCCardBuff::Min();
    MinvI = BaseI[Slot(IndOfMin)];
    return {Minv, MinvI};
  }
  TiCardinal Max() {
    TCCardBuff::Max();
    MaxvI = BaseI[Slot(IndOfMax)];
    return {Maxv, MaxvI};
  }
  // Reorders the raw slots (not the age order) so that the indexes ascend, each value
  // moving with its index. Quadratic; the windows it is used on are small.
  void SortByIndex() {
    for (std::uint32_t i = 1; i < Size; ++i)
      for (std::uint32_t j = 0; j < i; ++j)
        if (BaseI[i] < BaseI[j]) {
          std::swap(BaseI[i], BaseI[j]);
          std::swap(Base[i], Base[j]);
        }
  }
  std::int32_t RawIndex(std::uint32_t slot) const { return BaseI[slot]; }

  std::int32_t MinvI = 0;
  std::int32_t MaxvI = 0;

 private:
  std::vector<std::int32_t> BaseI;
};

// A growable list of double rings owned elsewhere.
using TArrofDbBuf = std::vector<TCDBuff*>;

}  // namespace tiprex::recording
