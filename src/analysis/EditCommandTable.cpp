#include "analysis/EditCommandTable.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>
#include <stdexcept>

#include "analysis/AngleGates.h"
#include "analysis/Census.h"
#include "analysis/ChannelOps.h"
#include "analysis/ChannelStatistics.h"
#include "analysis/GateProcessing.h"
#include "analysis/Inversions.h"
#include "analysis/RegionEdits.h"
#include "analysis/TachoSpeed.h"
#include "recording/DecimalText.h"
#include "recording/Errors.h"
#include "recording/NumberRange.h"

namespace tiprex::analysis {

using recording::RangeError;
using recording::Recording;

namespace {

// --- effects shared by several rows ---------------------------------------------------------

using Counts = std::array<std::uint32_t, recording::kCountedCodes>;

// The tacho repairs, "Сдвинуть тахо", "Переставить": the handler recounts and replots.
// `before` is the census before the command (the doubled-mark repair also drops the last
// mark, whatever its channel).
EditEffect Recounted(Recording& rec, const Counts& before, std::uint32_t marks) {
  CountMarks(rec);
  EditEffect e;
  e.marks = marks;
  e.recounted = true;
  e.TouchCounts(before, rec.ChannelCounts);
  if (marks > 0) {
    e.Touch(rec.TachoChannel);
    e.tachoChanged = true;
  }
  return e;
}

// A command that removed or re-coded marks: the codes whose counters moved.
EditEffect Counted(const Recording& rec, const Counts& before, std::uint32_t marks) {
  EditEffect e;
  e.marks = marks;
  e.TouchCounts(before, rec.ChannelCounts);
  if (marks > 0 && e.channels.test(rec.TachoChannel)) e.tachoChanged = true;
  return e;
}

EditEffect Refused(std::string message) {
  EditEffect e;
  e.refused = true;
  e.message = std::move(message);
  return e;
}

template <class P>
const P& As(const EditParams& p) {
  return std::get<P>(p);
}

std::string Number(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.10g", v);
  return buf;
}

void RequireAnalog(std::uint8_t code) {
  if (code < recording::kFirstAnalogCode || code > recording::kLastAnalogCode)
    throw RangeError(kNoAnalogRowMessage);
}

// --- the rows ------------------------------------------------------------------------------

// The tacho algorithms and the statistics-view edits work on revolutions: without two
// tacho marks there is none, and the step is refused as the tails are, before anything
// changes, rather than reported done with nothing changed.
std::optional<EditEffect> WithoutRevolutions(const Recording& rec) {
  if (rec.TachoCount() >= 2) return std::nullopt;
  return Refused("в канале тахо " + std::to_string(recording::UserChannelOfCode(rec.TachoChannel)) +
                 " меньше двух отметок, нет ни одного оборота");
}

// The edits that take the blade marks' times for absolute times, or move tacho marks the
// blade marks of a tacho-relative recording count from, would scramble such a recording
// (a rearrangement moves every first mark of a revolution in front of its tacho mark, a
// time-axis cut keeps next to nothing, a repaired tacho leaves its revolution's offsets
// counting from a mark that moved or went). They are refused before anything changes, as
// the gate processing is.
std::optional<EditEffect> RefusedWhenRelative(const Recording& rec, std::string_view caption) {
  if (rec.TachoCount() < 2 || !HoldsTachoOffsets(rec)) return std::nullopt;
  return Refused("«" + std::string(caption) +
                 "» невозможно: времена отметок записаны относительно тахо (ОтноситТахо), а эта правка "
                 "требует абсолютных времён");
}

EditEffect RunTails(Recording& rec, const EditParams&, const EditContext&) {
  const auto before = rec.ChannelCounts;
  const TailsResult t = RemoveTails(rec);
  if (!t.tachoFound) return Refused(NoTachoMarksMessage(rec.TachoChannel));
  return Counted(rec, before, t.head + t.tail);
}

EditEffect RunThin(Recording& rec, const EditParams& p, const EditContext& c) {
  const auto& t = As<ThinParams>(p);
  const auto before = rec.ChannelCounts;
  const std::uint32_t moved = ThinChannel(rec, t.code, t.factor, c.progress);
  // Thinning channel 33 sends its marks where they already are: nothing changes.
  return Counted(rec, before, t.code == recording::kStatChannelA ? 0 : moved);
}

// One revolution along the blade circle: 360 degrees or pi times the diameter as the
// parameters window holds it (reDiametr, single precision).
double ShiftCircle(const EditSettings& s) { return RevolutionScale(s.degrees, recording::AsSingle(s.diameterMm)); }

void CheckShift(double shift, const EditSettings& s) { ShiftRatio(shift, ShiftCircle(s)); }

EditEffect RunShiftTacho(Recording& rec, const EditParams& p, const EditContext& c) {
  if (auto refused = RefusedWhenRelative(rec, "Сдвинуть тахо")) return *refused;
  const double ratio = ShiftRatio(As<ShiftParams>(p).shift, ShiftCircle(c.settings));
  const Counts before = rec.ChannelCounts;
  EditEffect e = Recounted(rec, before, ShiftTacho(rec, ratio, c.progress));
  if (e.marks == 0) {  // every tacho mark "moved" by less than a tick
    e.tachoChanged = e.marksChanged = false;
    e.channels.reset();
  }
  return e;
}

EditEffect RunShiftChannel(Recording& rec, const EditParams& p, const EditContext& c) {
  const auto& s = As<ChannelShiftParams>(p);
  const double ratio = ShiftRatio(s.shift, ShiftCircle(c.settings));
  EditEffect e;
  const std::uint32_t walked = ShiftChannel(rec, s.code, ratio, c.progress);
  e.marks = walked;  // the marks that moved by a tick or more
  if (e.marks > 0) e.Touch(s.code);  // nothing is recounted: the census stays as it was
  return e;
}

EditEffect RunRearrange(Recording& rec, const EditParams&, const EditContext& c) {
  // In the tacho-relative form every first mark of a revolution looks earlier than its
  // tacho mark: those are offsets, not dating inversions.
  if (auto refused = RefusedWhenRelative(rec, "Переставить")) return *refused;
  const Counts before = rec.ChannelCounts;
  const bool runs = rec.MarkCount >= 6;  // fewer marks: the command does nothing at all
  EditEffect e = Recounted(rec, before, RearrangeInversions(rec, c.progress));
  // It frees the histograms and leaves the statistics view even when no mark moved; the
  // speed plot it redraws would otherwise stand under statistics commands still enabled.
  e.endsStatistics = runs;
  if (e.marks > 0) {
    // The moved marks may be of any channel.
    e.orderChanged = true;
    for (std::size_t code = 0; code < recording::kFirstAnalogCode; ++code)
      if (rec.ChannelCounts[code] > 0) e.channels.set(code);
  }
  return e;
}

EditEffect RunRelative(Recording& rec, const EditParams&, const EditContext&) {
  EditEffect e;
  if (IsRelativeToTacho(rec)) return e;
  // The window offers the command only while no dating inversion is counted: a mark dated
  // before the tacho mark in front of it would become an offset of nearly 2^32 ticks.
  if (rec.InversionCount > 0)
    return Refused("«ОтноситТахо» невозможно: в записи есть инверсии даты (Число инверсий=" +
                   std::to_string(rec.InversionCount) + "), сначала «Переставить»");
  const auto rewritten = MakeRelativeToTacho(rec);
  if (!rewritten || *rewritten == 0) return e;
  e.marks = *rewritten;
  // Every timed channel but the tacho channel now counts from its revolution's opening.
  for (std::uint8_t code = 0; code < recording::kFirstAnalogCode; ++code)
    if (code != rec.TachoChannel && rec.ChannelCounts[code] > 0) e.Touch(code);
  e.marksChanged = true;
  return e;
}

EditEffect RunDelete(Recording& rec, const EditParams& p, const EditContext& c) {
  const auto before = rec.ChannelCounts;
  const ChannelDeletion d = DeleteChannelMarks(rec, As<ChannelParams>(p).code, c.progress);
  EditEffect e = Counted(rec, before, d.removed);
  e.stopped = d.stopped;
  return e;
}

EditEffect RunCopyTo34(Recording& rec, const EditParams& p, const EditContext& c) {
  const auto before = rec.ChannelCounts;
  const ChannelCopy copy = CopyChannelMarks(rec, As<ChannelParams>(p).code, recording::kStatChannelB, c.progress);
  // The copies and the former marks of channel 34 they replace (channel 34 "copied" into
  // itself only empties it).
  EditEffect e = Counted(rec, before, copy.copied + copy.removed);
  // Copies that replace as many former marks leave the counter where it was.
  if (copy.removed + copy.copied > 0) e.Touch(recording::kStatChannelB);
  e.stopped = copy.stopped;
  return e;
}

EditEffect RunMoveFrom34(Recording& rec, const EditParams& p, const EditContext&) {
  const auto before = rec.ChannelCounts;
  return Counted(rec, before, MoveChannelMarks(rec, recording::kStatChannelB, As<ChannelParams>(p).code));
}

void CheckRange(const EditParams& p, const EditSettings&) {
  const auto& r = As<RangeParams>(p);
  if (r.min > r.max) throw RangeError("начало " + Number(r.min) + " больше конца " + Number(r.max));
}

EditEffect RunTruncate(Recording& rec, const EditParams& p, const EditContext& c) {
  const auto& r = As<RangeParams>(p);
  if (c.settings.timeAxis)
    if (auto refused = RefusedWhenRelative(rec, "Усечение")) return *refused;
  const auto before = rec.ChannelCounts;
  const Truncation t = c.settings.timeAxis ? TruncateToTime(rec, r.min, r.max, c.timeOrigin, c.progress)
                                           : TruncateToRevolutions(rec, r.min, r.max, c.progress);
  if (!t.done) return Refused(t.message);
  // The truncation has recounted already; the tacho marks outside the stretch went.
  EditEffect e = Counted(rec, before, t.last - t.first);
  e.recounted = true;
  e.tachoChanged = true;
  e.marksChanged = true;
  return e;
}

// The statistics axis: one revolution is 360 degrees or the stage circumference, held in
// single precision as the histograms hold it.
float StatisticsCircle(const EditSettings& s) {
  const float circle = StatisticsScale(s.degrees, s.diameterMm);  // the diameter held as the window holds it
  if (!(circle > 0) || !std::isfinite(circle))
    throw RangeError("Длина окружности должна быть положительной, задана " + Number(circle));
  return circle;
}

void CheckChannelRange(const EditParams& p, const EditSettings& s) {
  const auto& r = As<ChannelRangeParams>(p);
  if (r.min > r.max) throw RangeError("начало " + Number(r.min) + " больше конца " + Number(r.max));
  StatisticsCircle(s);
}

template <RegionCommand command>
EditEffect RunRegion(Recording& rec, const EditParams& p, const EditContext& c) {
  if (auto refused = WithoutRevolutions(rec)) return *refused;
  const auto& r = As<ChannelRangeParams>(p);
  return RunRegionEdit(rec, {command, r.code, r.min, r.max, StatisticsCircle(c.settings)}, c.progress);
}

EditEffect RunClear33(Recording& rec, const EditParams&, const EditContext& c) {
  return ClearStatisticsChannel33(rec, c.progress);
}

EditParams LoadGates(ParamValues v) {
  // A gate file as "Загр.угл.ворот" loads it into an empty list (mode New).
  return GateListParams{std::make_shared<TAngleGates>(v[0].text)};
}

void CheckGates(const EditParams& p, const EditSettings&) {
  if (!As<GateListParams>(p).gates) throw RangeError("список угловых ворот не задан");
}

EditEffect RunProcessGates(Recording& rec, const EditParams& p, const EditContext& c) {
  // A recording the processing cannot walk is refused before anything changes, like the
  // tails of a recording without tacho marks.
  try {
    CheckGateProcessing(rec);
  } catch (const recording::Error& e) {
    return Refused(e.what());
  }
  EditEffect e = ProcessGates(rec, *As<GateListParams>(p).gates, c.progress);
  if (e.channels.test(rec.TachoChannel)) e.tachoChanged = true;
  return e;
}

double At(ParamValues v, std::size_t i) { return v[i].number; }
std::uint8_t CodeAt(ParamValues v, std::size_t i) { return static_cast<std::uint8_t>(v[i].number); }
EditParams ChannelOf(ParamValues v) { return ChannelParams{CodeAt(v, 0)}; }

// Bounds of the integer fields.
constexpr double kInt32Max = 2147483647.0;
// Revolution numbers and seconds beyond this name no stretch of any recording (a recording
// holds at most 2^28 marks, and 10^12 s is longer than any counter could date).
constexpr double kAxisLimit = 1e12;

// The fields the rows share.
ParamSpec TimedChannelField() { return {.kind = ParamKind::TimedChannel, .field = "CH", .what = "канал"}; }
ParamSpec TableChannelField() { return {.kind = ParamKind::TableChannel, .field = "CH", .what = "канал"}; }
ParamSpec ShiftField() {
  return {.kind = ParamKind::Real, .field = "S", .what = "сдвиг", .lo = -HUGE_VAL, .hi = HUGE_VAL};
}

// A tacho repair: no parameters, the census rebuilt and the speed plot redrawn after it.
template <std::uint32_t (*Repair)(Recording&, recording::ProgressSink&)>
EditEffect RunRepair(Recording& rec, const EditParams&, const EditContext& c) {
  if (auto refused = WithoutRevolutions(rec)) return *refused;
  if (auto refused = RefusedWhenRelative(rec, "Правка тахо")) return *refused;
  const Counts before = rec.ChannelCounts;
  return Recounted(rec, before, Repair(rec, c.progress));
}

EditEffect RunSmooth(Recording& rec, const EditParams& p, const EditContext& c) {
  if (auto refused = WithoutRevolutions(rec)) return *refused;
  if (auto refused = RefusedWhenRelative(rec, "Правка тахо")) return *refused;
  const Counts before = rec.ChannelCounts;
  return Recounted(rec, before, SmoothTachoMarks(rec, As<DepthParams>(p).deep, c.progress));
}

// A row whose one field is a channel.
EditCommandInfo ChannelRow(std::string_view name, std::string_view caption, std::string_view usage, ParamSpec field,
                           bool stoppable, EditEffect (*run)(Recording&, const EditParams&, const EditContext&)) {
  return {.name = name,
          .caption = caption,
          .usage = usage,
          .params = {field},
          .stoppable = stoppable,
          .defaults = ChannelParams{},
          .build = ChannelOf,
          .run = run};
}

std::vector<EditCommandInfo> MakeTable() {
  using K = ParamKind;
  std::vector<EditCommandInfo> t;
  t.push_back({.name = "tacho1", .caption = "АлгТ1(лишние тахоотм)",
               .usage = "remove extra tacho marks that split a revolution", .run = RunRepair<RemoveExtraTachoMarks>});
  t.push_back({.name = "tacho2", .caption = "АлгТ2",
               .usage = "move stray tacho marks onto the midpoint of their neighbours",
               .run = RunRepair<CenterTachoMarks>});
  t.push_back({.name = "tacho3", .caption = "Алг.3(сдвоенные отм)",
               .usage = "remove doubled tacho marks (and the last mark of the recording)",
               .run = RunRepair<RemoveDoubledTachoMarks>});
  t.push_back({.name = "tacho4",
               .caption = "Алг.4(сглаживание)",
               .usage = "smooth the tacho marks over 2 DEEP + 1 marks (DEEP defaults to 2)",
               .params = {{.kind = K::Integer, .field = "DEEP", .what = "глубина", .lo = -2147483648.0,
                           .hi = 1'000'000, .optional = true}},
               .defaults = DepthParams{},
               .build = [](ParamValues v) -> EditParams {
                 return DepthParams{v.empty() ? kDefaultSmoothingDepth : int(At(v, 0))};
               },
               .run = RunSmooth});
  t.push_back({.name = "flush", .caption = "Удалить хвосты",
               .usage = "remove the marks before the first and after the last tacho mark", .run = RunTails});
  t.push_back({.name = "thin",
               .caption = "Проредить канал",
               .usage = "keep every D-th mark of channel CH, the others go to channel 33",
               .params = {TimedChannelField(),
                          {.kind = K::Integer, .field = "D", .what = "коэффициент прореживания", .lo = 1,
                           .hi = kInt32Max}},
               .defaults = ThinParams{},
               .build = [](ParamValues v) -> EditParams {
                 return ThinParams{CodeAt(v, 0), static_cast<std::int32_t>(At(v, 1))};
               },
               .run = RunThin});
  t.push_back({.name = "shift-tacho",
               .caption = "Сдвинуть тахо",
               .usage = "move the tacho marks by S along the blade circle",
               .params = {ShiftField()},
               .defaults = ShiftParams{},
               .build = [](ParamValues v) -> EditParams { return ShiftParams{recording::AsSingle(At(v, 0))}; },
               .check = [](const EditParams& p, const EditSettings& s) { CheckShift(As<ShiftParams>(p).shift, s); },
               .run = RunShiftTacho});
  t.push_back({.name = "shift",
               .caption = "Сдвинуть",
               .usage = "move the marks of channel CH by S along the blade circle",
               .params = {TimedChannelField(), ShiftField()},
               .defaults = ChannelShiftParams{},
               .build = [](ParamValues v) -> EditParams {
                 return ChannelShiftParams{CodeAt(v, 0), recording::AsSingle(At(v, 1))};
               },
               .check = [](const EditParams& p,
                           const EditSettings& s) { CheckShift(As<ChannelShiftParams>(p).shift, s); },
               .run = RunShiftChannel});
  t.push_back({.name = "rearrange", .caption = "Переставить",
               .usage = "repair dating inversions", .run = RunRearrange});
  t.push_back({.name = "relative", .caption = "ОтноситТахо",
               .usage = "date every mark from the tacho mark before it", .run = RunRelative});
  t.push_back(ChannelRow("delete-channel", "Удалить канал", "delete every mark of channel CH", TableChannelField(),
                         true, RunDelete));
  t.push_back(ChannelRow("clear", "Очистить", "empty channel CH", TableChannelField(), true, RunDelete));
  t.push_back(ChannelRow("delete-analog", "Удалить", "delete analog input CODE (40..43)",
                         {.kind = K::AnalogInput, .field = "CODE", .what = "аналоговый вход"}, true, RunDelete));
  t.back().check = [](const EditParams& p, const EditSettings&) { RequireAnalog(As<ChannelParams>(p).code); };
  t.push_back(ChannelRow("copy-to-34", "Копировать в 34", "replace channel 34 by a copy of channel CH",
                         TimedChannelField(), true, RunCopyTo34));
  t.push_back(ChannelRow("move-from-34", "Переместить из 34", "move the marks of channel 34 into channel CH",
                         TimedChannelField(), false, RunMoveFrom34));
  t.push_back({.name = "truncate",
               .caption = "Усечение",
               .usage = "keep revolutions MIN..MAX (seconds with --time-axis), as zooming the chart and truncating does",
               .params = {{.kind = K::Real, .field = "MIN", .what = "начало", .lo = -kAxisLimit, .hi = kAxisLimit},
                          {.kind = K::Real, .field = "MAX", .what = "конец", .lo = -kAxisLimit, .hi = kAxisLimit}},
               .defaults = RangeParams{},
               .build = [](ParamValues v) -> EditParams { return RangeParams{At(v, 0), At(v, 1)}; },
               .check = CheckRange,
               .run = RunTruncate});

  // "Статист.каналов": the stretch MIN..MAX of the statistics axis, the selected channel CH.
  const auto region = [&](std::string_view name, std::string_view caption, std::string_view usage, auto run) {
    t.push_back({.name = name,
                 .caption = caption,
                 .usage = usage,
                 .params = {TimedChannelField(),
                            {.kind = K::Real, .field = "MIN", .what = "начало", .lo = -HUGE_VAL, .hi = HUGE_VAL},
                            {.kind = K::Real, .field = "MAX", .what = "конец", .lo = -HUGE_VAL, .hi = HUGE_VAL}},
                 .defaults = ChannelRangeParams{},
                 .build = [](ParamValues v) -> EditParams {
                   return ChannelRangeParams{CodeAt(v, 0), At(v, 1), At(v, 2)};
                 },
                 .check = CheckChannelRange,
                 .run = run});
  };
  region("region-delete", "Удалить отм.",
         "delete the marks of channel CH at positions MIN..MAX of the revolution, both ends included",
         RunRegion<RegionCommand::Delete>);
  region("region-move33", "Перенести в 33",
         "move the marks of channel CH strictly between positions MIN and MAX to channel 33",
         RunRegion<RegionCommand::MoveTo33>);
  region("region-move34", "Перенести в 34",
         "move the marks of channel CH strictly between positions MIN and MAX to channel 34",
         RunRegion<RegionCommand::MoveTo34>);
  region("region-merge33", "Слить с 33",
         "move the marks of channel 33 strictly between positions MIN and MAX to channel CH",
         RunRegion<RegionCommand::MergeFrom33>);
  region("region-merge34", "Слить с 34",
         "move the marks of channel 34 strictly between positions MIN and MAX to channel CH",
         RunRegion<RegionCommand::MergeFrom34>);
  t.push_back({.name = "clear33", .caption = "Очистить 33",
               .usage = "delete every mark of channel 33", .stoppable = true, .run = RunClear33});
  t.push_back({.name = "gates",
               .caption = "Обработать",
               .usage = "move every blade mark outside the gates of gate file FILE (.gts) to channel 33",
               .params = {{.kind = K::Text, .field = "FILE", .what = "файл ворот"}},
               .defaults = GateListParams{},
               .build = LoadGates,
               .check = CheckGates,
               .run = RunProcessGates});
  return t;
}

// --- parsing ---------------------------------------------------------------------------------

[[noreturn]] void Refuse(std::string_view step, const std::string& why) {
  throw RangeError("шаг «" + std::string(step) + "»: " + why);
}

std::vector<std::string> Split(std::string_view s) {
  std::vector<std::string> parts;
  std::size_t from = 0;
  for (;;) {
    const std::size_t at = s.find(':', from);
    parts.emplace_back(s.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from));
    if (at == std::string_view::npos) return parts;
    from = at + 1;
  }
}

std::string Bound(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.0f", v);
  return buf;
}

long long Integer(std::string_view step, const std::string& text, double lo, double hi, const std::string& what) {
  long long v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty())
    Refuse(step, what + " «" + text + "» не целое число");
  if (static_cast<double>(v) < lo || static_cast<double>(v) > hi)
    Refuse(step, what + " " + text + " вне пределов " + Bound(lo) + ".." + Bound(hi));
  return v;
}

// A number as typed by the user: a point or a comma as the decimal separator.
double Real(std::string_view step, const std::string& text, double lo, double hi, const std::string& what) {
  const std::optional<double> v = recording::ParseDecimal(text);
  if (!v) Refuse(step, what + " «" + text + "» не число");
  if (*v < lo || *v > hi) Refuse(step, what + " " + text + " вне пределов записи");
  return *v;
}

double Field(std::string_view step, const ParamSpec& field, const std::string& text) {
  const std::string what = field.what;
  switch (field.kind) {
    case ParamKind::TimedChannel:
    case ParamKind::TableChannel: {
      // A channel as the channel table numbers it: 1..34, and 40..43 where analog inputs count.
      const bool analogToo = field.kind == ParamKind::TableChannel;
      const long long n =
          Integer(step, text, 1, analogToo ? recording::kLastAnalogCode : recording::kLastTimedUserChannel, what);
      if (!recording::IsTimedUserChannel(static_cast<int>(n)) && n < recording::kFirstAnalogCode)
        Refuse(step, "канала " + text + " нет в таблице каналов");
      return recording::CodeOfUserChannel(static_cast<int>(n));
    }
    case ParamKind::AnalogInput:
      return static_cast<double>(
          Integer(step, text, recording::kFirstAnalogCode, recording::kLastAnalogCode, what));
    case ParamKind::Integer:
      return static_cast<double>(Integer(step, text, field.lo, field.hi, what));
    case ParamKind::Real:
      return Real(step, text, field.lo, field.hi, what);
    case ParamKind::Text:
      if (text.empty()) Refuse(step, what + " не задан");
      return 0;
  }
  return 0;
}

}  // namespace

std::span<const EditCommandInfo> EditCommandTable() {
  static const std::vector<EditCommandInfo> table = MakeTable();
  return table;
}

EditParams NoFields(ParamValues) { return NoParams{}; }

std::string EditCommandInfo::syntax() const {
  std::string s(name);
  for (const ParamSpec& p : params) s += std::string(p.optional ? "[:" : ":") + p.field + (p.optional ? "]" : "");
  return s;
}

const EditCommandInfo* FindEditCommand(std::string_view name) noexcept {
  for (const EditCommandInfo& row : EditCommandTable())
    if (row.name == name) return &row;
  return nullptr;
}

EditStep MakeEditStep(std::string_view name, EditParams params) {
  const EditCommandInfo* row = FindEditCommand(name);
  if (!row) throw std::logic_error("no editing command " + std::string(name));
  if (row->defaults.index() != params.index())
    throw std::logic_error("editing command " + std::string(name) + " takes other parameters");
  return {row, std::move(params)};
}

EditStep ParseEditStep(std::string_view text, const EditSettings& settings) {
  std::vector<std::string> p = Split(text);
  const EditCommandInfo* row = FindEditCommand(p[0]);
  if (!row) Refuse(text, "неизвестный шаг");
  // A file name may hold colons: a last field taken as typed takes the rest of the step.
  const std::size_t fields = row->params.size();
  if (fields > 0 && row->params.back().kind == ParamKind::Text && p.size() > fields + 1) {
    for (std::size_t i = fields + 1; i < p.size(); ++i) p[fields] += ":" + p[i];
    p.resize(fields + 1);
  }
  std::size_t required = 0;
  for (const ParamSpec& s : row->params) required += s.optional ? 0 : 1;
  const std::size_t given = p.size() - 1;
  if (given < required || given > row->params.size()) Refuse(text, "ожидается " + row->syntax());
  std::vector<ParamValue> values;
  for (std::size_t i = 0; i < given; ++i) values.push_back({Field(text, row->params[i], p[i + 1]), p[i + 1]});
  EditStep step{row, NoParams{}, {}};
  for (std::size_t i = 0; i < given; ++i)
    if (row->params[i].kind == ParamKind::Text) step.files.push_back(p[i + 1]);
  try {
    step.params = row->build(values);  // may read a file the step names
  } catch (const recording::FileError& e) {
    // Still a file the system refused: its error number and name go on with it.
    throw recording::FileError("шаг «" + std::string(text) + "»: " + e.what(), e.Errno(), e.Path());
  } catch (const recording::Error& e) {
    Refuse(text, e.what());
  }
  if (row->check) {
    try {
      row->check(step.params, settings);
    } catch (const RangeError& e) {
      Refuse(text, e.what());
    }
  }
  return step;
}

EditEffect RunEditCommand(Recording& rec, const EditStep& step, const EditSettings& settings, double timeOrigin,
                          recording::ProgressSink& progress) {
  if (!step.command) throw std::logic_error("an editing step without a command");
  if (step.command->check) step.command->check(step.params, settings);
  const EditContext context{settings, timeOrigin, progress};
  return step.command->run(rec, step.params, context);
}

}  // namespace tiprex::analysis
