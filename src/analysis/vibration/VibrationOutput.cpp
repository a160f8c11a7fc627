// The chain's results as they leave the core: the summary JSON and the per-revolution table
// as CSV or as a NumPy structured array.

#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "analysis/vibration/BladeVibration.h"
#include "recording/AtomicFile.h"
#include "recording/Errors.h"

namespace tiprex::analysis::vibration {

namespace {

using Json = nlohmann::ordered_json;

// NaN stays NaN: the writer prints it as null.
Json Maybe(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }
// An engine order, null where none is identified (one probe): the same in every list.
Json Eo(int eo) { return eo > 0 ? Json(eo) : Json(nullptr); }

// Every element goes through Maybe, so a non-finite entry becomes null in place and the list keeps
// its length; an empty vector gives [] rather than null.
Json Array(const std::vector<double>& v) {
  Json a = Json::array();
  for (double x : v) a.push_back(Maybe(x));
  return a;
}

// Keys come out in the order set here, since Json is ordered_json; eo_method is null when Name
// gives a null pointer for the method.
Json ResonanceJson(const Resonance& r) {
  Json j;
  j["rev_peak"] = r.revPeak;
  j["rev_start"] = r.revStart;
  j["rev_end"] = r.revEnd;
  j["rpm"] = Maybe(r.rpm);
  j["direction"] = Name(r.direction);
  j["pkpk_um"] = Maybe(r.pkpkUm);
  j["prominence_sigma"] = Maybe(r.prominenceSigma);
  j["edge"] = r.edge;
  j["eo"] = Eo(r.eo);
  j["eo_method"] = Name(r.eoMethod) ? Json(Name(r.eoMethod)) : Json(nullptr);
  j["eo_ratio"] = Maybe(r.eoRatio);
  j["fit"] = Name(r.fit);
  j["fn_hz"] = Maybe(r.fnHz);
  j["fn_se_hz"] = Maybe(r.fnSeHz);
  j["zeta"] = Maybe(r.zeta);
  j["zeta_se"] = Maybe(r.zetaSe);
  j["delta_st_um"] = Maybe(r.deltaStUm);
  j["delta_st_se_um"] = Maybe(r.deltaStSeUm);
  j["amplitude_um"] = Maybe(r.amplitudeUm);
  j["resonance_rpm"] = Maybe(r.resonanceRpm);
  j["resonance_rpm_se"] = Maybe(r.resonanceRpmSe);
  return j;
}

// Appends the shortest text that reads back as v (an empty cell for NaN).
template <class T>
void AppendNumber(std::string& s, T v) {
  // Integer arguments (revolution, blade, channel) are never NaN and always print; infinities
  // cannot arrive, since CheckTableFinite refused them before the file was begun.
  if (std::isnan(v)) return;
  char buf[32];
  // Without format or precision, to_chars gives the shortest round-trip text for the argument's
  // own type, so 0.1f prints as 0.1; 32 bytes hold any int64, int, float or double written so.
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  s.append(buf, r.ptr);
}

// The fraction of the table's rows written when row (n, b, p) is.
double RowFraction(const PerRevTable& t, std::int64_t n, int b, int p) {
  const double rows = static_cast<double>(t.revolutions) * t.blades * t.probes;
  // Rows are numbered in ForEachRow's order, and the +1 makes the last row give exactly 1.0.
  // Example: 10 revolutions, 2 blades, 3 probes make 60 rows; row (n 1, b 0, p 2) gives (6 + 0 + 2
  // + 1) / 60 = 0.15.
  return (static_cast<double>(n) * t.blades * t.probes + static_cast<double>(b) * t.probes + p + 1) / rows;
}

// Visits rows as the files hold them (revolution, then blade, then probe) and passes the storage
// index from t.Index; storage is ordered otherwise, so columns are read through that index, not a
// running counter.
template <class Row>
void ForEachRow(const PerRevTable& t, Row&& row) {
  for (std::int64_t n = 0; n < t.revolutions; ++n)
    for (int b = 0; b < t.blades; ++b)
      for (int p = 0; p < t.probes; ++p) row(n, b, p, t.Index(b, p, n));
}

// A column shorter than the table reads as NaN past its end: an empty CSV cell or a NaN in the
// array, not an out-of-range read.
float At(const std::vector<float>& v, std::size_t i) {
  return i < v.size() ? v[i] : std::numeric_limits<float>::quiet_NaN();
}

// Refuses a table holding an infinity, or a filtered value missing (NaN) where the
// detrended one it was filtered from is present: a gap is the only value that may be
// missing, and it is missing in both. Checked before a file is begun, so nothing is written.
void CheckTableFinite(const PerRevTable& t) {
  const std::pair<const std::vector<float>*, const char*> columns[] = {{&t.aoaRad, "aoa_rad"},
                                                                       {&t.xUm, "x_um"},
                                                                       {&t.xDetrendedUm, "x_detrended_um"},
                                                                       {&t.xFilteredUm, "x_filtered_um"},
                                                                       {&t.xGaussUm, "x_gauss_um"}};
  const auto refuse = [&](const char* column, std::size_t i) {
    const std::size_t perBlade = static_cast<std::size_t>(t.probes) * static_cast<std::size_t>(t.revolutions);
    // Decodes storage index i as blade, then probe, then revolution. Example: 2 probes and 100
    // revolutions give 200 entries per blade; i = 345 is revolution 45, blade 2 (printed from 1),
    // probe 1.
    const std::size_t n = i % static_cast<std::size_t>(t.revolutions);
    const std::size_t b = i / perBlade, p = i % perBlade / static_cast<std::size_t>(t.revolutions);
    throw recording::RangeError("таблица по оборотам: в столбце " + std::string(column) + " нечисловое значение (оборот " +
                                std::to_string(n) + ", лопатка " + std::to_string(b + 1) + ", канал " +
                                std::to_string(t.channels[p]) + "); файл не записан");
  };
  // An infinity anywhere is refused at the first one found; NaN passes here, as a gap is allowed.
  for (const auto& [column, name] : columns)
    for (std::size_t i = 0; i < column->size(); ++i)
      if (std::isinf((*column)[i])) refuse(name, i);
  // Compared only over the length both columns share; NaN in both is a gap and passes.
  for (std::size_t i = 0; i < t.xFilteredUm.size() && i < t.xDetrendedUm.size(); ++i)
    if (std::isnan(t.xFilteredUm[i]) && !std::isnan(t.xDetrendedUm[i])) refuse("x_filtered_um", i);
  // Only an infinite rpm is refused; a NaN rpm writes an empty cell or a NaN.
  for (std::size_t n = 0; n < t.rpm.size(); ++n)
    if (std::isinf(t.rpm[n])) throw recording::RangeError("таблица по оборотам: скорость оборота " + std::to_string(n) + " бесконечна; файл не записан");
}

}  // namespace

// Builds one compact line of JSON: revolution counters, the tacho summary, each probe with its
// slot gates, each blade's resonances, then Campbell points and pairs, every non-finite number as
// null.
std::string SummaryJson(const VibrationResult& r) {
  Json j;
  j["revolutions"] = r.revolutions;
  j["counter_wraps"] = r.counterWraps;
  j["backward_steps"] = r.backwardSteps;
  j["rpm_min"] = Maybe(r.rpmMin);
  j["rpm_max"] = Maybe(r.rpmMax);
  j["aoa_model"] = Name(r.aoaModel);
  j["tick_hz"] = Maybe(r.tickHz);
  j["tacho"] = {{"channel", r.tacho.channel},
                {"marks", r.tacho.marks},
                {"double_removed", r.tacho.doubleRemoved},
                {"missing_inserted", r.tacho.missingInserted},
                {"irregular_periods", r.tacho.irregularPeriods},
                {"synthetic_revolutions", r.tacho.syntheticRevolutions}};
  Json probes = Json::array();
  for (const auto& p : r.probes) {
    Json jp;
    jp["channel"] = p.channel;
    jp["marks"] = p.marks;
    jp["outside_revolutions"] = p.outsideRevolutions;
    jp["blade_offset"] = p.bladeOffset >= 0 ? Json(p.bladeOffset) : Json(nullptr);
    jp["alignment"] = Name(p.alignment);
    jp["measured_angle_deg"] = Maybe(p.measuredAngleDeg);
    jp["second_best_ratio"] = Maybe(p.secondBestRatio);
    Json slots = Json::array();
    for (const auto& s : p.slots) {
      Json js;
      js["blade"] = s.blade;
      js["nominal_deg"] = Maybe(s.nominalDeg);
      js["gate_deg"] = {Maybe(s.gateLeftDeg), Maybe(s.gateRightDeg)};
      js["present"] = s.present;
      js["missing"] = s.missing;
      js["doubles"] = s.doubles;
      js["std_deg"] = Maybe(s.stdDeg);
      js["margin_in_std"] = Maybe(s.marginInStd);
      slots.push_back(std::move(js));
    }
    jp["slots"] = std::move(slots);
    probes.push_back(std::move(jp));
  }
  j["probes"] = std::move(probes);
  Json blades = Json::array();
  for (const auto& b : r.blades) {
    Json jb;
    jb["blade"] = b.blade;
    jb["zero_rad"] = Array(b.zeroRad);
    jb["noise_floor_um"] = Array(b.noiseFloorUm);
    Json res = Json::array();
    for (const auto& x : b.resonances) res.push_back(ResonanceJson(x));
    jb["resonances"] = std::move(res);
    blades.push_back(std::move(jb));
  }
  j["blades"] = std::move(blades);
  Json campbell = Json::array();
  for (const auto& c : r.campbell)
    campbell.push_back({{"blade", c.blade},
                        {"rpm", Maybe(c.rpm)},
                        {"eo", Eo(c.eo)},
                        {"fn_hz", Maybe(c.fnHz)},
                        {"amplitude_um", Maybe(c.amplitudeUm)},
                        {"direction", Name(c.direction)},
                        {"eo_ratio", Maybe(c.eoRatio)}});
  j["campbell"] = std::move(campbell);
  Json pairs = Json::array();
  for (const auto& p : r.pairs)
    pairs.push_back({{"blade", p.blade},
                     {"eo", Eo(p.eo)},
                     {"rpm_up", Maybe(p.rpmUp)},
                     {"rpm_down", Maybe(p.rpmDown)},
                     {"fn_up_hz", Maybe(p.fnUpHz)},
                     {"fn_down_hz", Maybe(p.fnDownHz)}});
  j["pairs"] = std::move(pairs);
  return j.dump();
}

// The check runs before WriteFileAtomically, so a refused table begins no file; text goes to sink
// in chunks of about 1 MiB.
void WritePerRevCsv(const std::string& path, const PerRevTable& t, recording::ProgressSink& progress) {
  CheckTableFinite(t);
  recording::WriteFileAtomically(path, [&](const recording::ChunkSink& sink) {
    std::string text = "revolution,rpm,blade,channel,aoa_rad,x_um,x_detrended_um,x_filtered_um,x_gauss_um\n";
    // A row is at most about 150 characters (20 for the revolution, 24 for rpm, 11 per integer, 15
    // per float, 9 separators), so flushing past 1 MiB less 256 keeps the buffer within this
    // reservation.
    text.reserve(std::size_t{1} << 20);
    ForEachRow(t, [&](std::int64_t n, int b, int p, std::size_t i) {
      // The revolution is written from 0, the blade from 1, the channel as t.channels holds it for
      // the probe.
      AppendNumber(text, n);
      text += ',';
      AppendNumber(text, t.rpm[static_cast<std::size_t>(n)]);
      text += ',';
      AppendNumber(text, b + 1);
      text += ',';
      AppendNumber(text, t.channels[static_cast<std::size_t>(p)]);
      for (const auto* col : {&t.aoaRad, &t.xUm, &t.xDetrendedUm, &t.xFilteredUm, &t.xGaussUm}) {
        text += ',';
        AppendNumber(text, At(*col, i));
      }
      text += '\n';
      if (text.size() > (std::size_t{1} << 20) - 256) {
        // Progress and cancellation are looked at only on a flush, so a cancel is seen within
        // about 1 MiB of text.
        progress.Report(RowFraction(t, n, b, p));
        if (progress.Cancelled()) throw recording::Cancelled();
        sink(text.data(), text.size());
        text.clear();
      }
    });
    // With no rows, the remainder flushed here is the header line alone.
    progress.Report(1.0);
    if (progress.Cancelled()) throw recording::Cancelled();  // the last look before the rename
    sink(text.data(), text.size());
  });
}

void WritePerRevNpy(const std::string& path, const PerRevTable& t, recording::ProgressSink& progress) {
  const std::size_t rows = static_cast<std::size_t>(t.revolutions) * static_cast<std::size_t>(t.blades) *
                           static_cast<std::size_t>(t.probes);
  CheckTableFinite(t);
  std::string header =
      "{'descr': [('revolution', '<i8'), ('rpm', '<f8'), ('blade', '<i4'), ('channel', '<i4'), ('aoa_rad', '<f4'), "
      "('x_um', '<f4'), ('x_detrended_um', '<f4'), ('x_filtered_um', '<f4'), ('x_gauss_um', '<f4')], "
      "'fortran_order': False, 'shape': (" +
      std::to_string(rows) + ",), }";
  // Magic, version 1.0, the header length; the header padded so that the data starts on a
  // multiple of 64 bytes.
  const std::size_t prefix = 10;
  while ((prefix + header.size() + 1) % 64 != 0) header += ' ';
  // Example: a 300-byte header gives 10 + 300 + 1 = 311, so 9 spaces are added and the data starts
  // at 320.
  header += '\n';
  recording::WriteFileAtomically(path, [&](const recording::ChunkSink& sink) {
    std::string out("\x93NUMPY\x01\x00", 8);
    // The length takes two bytes, low byte first; the header holds one number of at most 20
    // digits, far below 65535.
    const auto len = static_cast<std::uint16_t>(header.size());
    out += static_cast<char>(len & 0xFF);
    out += static_cast<char>(len >> 8);
    out += header;
    // 44 bytes packed without padding, in descr's order: revolution at 0, rpm at 8, blade at 16,
    // channel at 20, the five floats from 24.
    constexpr std::size_t kRecord = 8 + 8 + 4 + 4 + 5 * 4;
    char rec[kRecord];
    ForEachRow(t, [&](std::int64_t n, int b, int p, std::size_t i) {
      const std::int64_t rev = n;
      const double rpm = t.rpm[static_cast<std::size_t>(n)];
      const std::int32_t blade = b + 1, channel = t.channels[static_cast<std::size_t>(p)];
      const float v[5] = {At(t.aoaRad, i), At(t.xUm, i), At(t.xDetrendedUm, i), At(t.xFilteredUm, i), At(t.xGaussUm, i)};
      std::memcpy(rec, &rev, 8);
      std::memcpy(rec + 8, &rpm, 8);
      std::memcpy(rec + 16, &blade, 4);
      std::memcpy(rec + 20, &channel, 4);
      std::memcpy(rec + 24, v, sizeof v);
      out.append(rec, kRecord);
      // Flushed past 1 MiB; progress and cancellation are checked only then, as in the CSV writer.
      if (out.size() > (std::size_t{1} << 20)) {
        progress.Report(RowFraction(t, n, b, p));
        if (progress.Cancelled()) throw recording::Cancelled();
        sink(out.data(), out.size());
        out.clear();
      }
    });
    progress.Report(1.0);
    if (progress.Cancelled()) throw recording::Cancelled();  // the last look before the rename
    sink(out.data(), out.size());
  });
}

namespace {

// Case-sensitive: a name ending in .CSV or .NPY does not match.
bool EndsWith(const std::string& s, std::string_view tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

void CheckPerRevPath(const std::string& path) {
  if (!EndsWith(path, ".csv") && !EndsWith(path, ".npy"))
    throw recording::RangeError("--per-rev «" + path + "»: ожидается файл .csv или .npy");
}

// After the path check, a name not ending in .npy must end in .csv.
void WritePerRev(const std::string& path, const PerRevTable& table, recording::ProgressSink& progress) {
  CheckPerRevPath(path);
  if (EndsWith(path, ".npy"))
    WritePerRevNpy(path, table, progress);
  else
    WritePerRevCsv(path, table, progress);
}

}  // namespace tiprex::analysis::vibration
