/*
 * Builds the metrology protocol as styled text lines. FillMetrologyFromRecording copies the
 * recording's board code, dividers, tacho channel and speed points into the input.
 * ComputeFrequencyFigures compares the mean speed frequency with the reference. FixedFigure
 * formats every figure to fixed decimals within six significant digits. MetrologyProtocol
 * assembles the header, the reference, the frequency line and one phase line per present channel.
 */
#include "analysis/Metrology.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "recording/DecimalText.h"

namespace tiprex::analysis {

using export_::TextAlign;
using export_::TextLine;

FrequencyFigures ComputeFrequencyFigures(std::span<const double> rpm, double f0) {
  FrequencyFigures f;
  if (rpm.empty()) return f;
  f.present = true;
  const double n = static_cast<double>(rpm.size());
  double sum = 0;
  // Speed points are in rpm; dividing by 60 gives Hz, so 3000 rpm counts as 50 Hz.
  for (double y : rpm) sum += y / 60.0;
  f.mean = sum / n;
  double sq = 0;
  for (double y : rpm) sq += (y / 60.0 - f.mean) * (y / 60.0 - f.mean);
  // Divides by n, not n - 1.
  const double sigma = std::sqrt(sq / n);
  f.deviation = f.mean - f0;
  // Percentages are taken of the measured mean: a mean of 50 Hz against 49 Hz gives 1 Hz and 2%.
  f.deviationPercent = (f.mean - f0) / f.mean * 100.0;
  f.spread = sigma;
  f.spreadPercent = sigma / f.mean * 100.0;
  return f;
}

// Text that does not parse as a decimal counts as 1000.
double ReadReferenceNumber(std::string_view text) { return recording::ParseDecimal(text).value_or(1000.0); }

std::string FixedFigure(double v, int decimals, char separator) {
  if (std::isnan(v)) return "NAN";
  if (std::isinf(v)) return v > 0 ? "INF" : "-INF";
  char buf[128];
  std::string s;
  // Six significant digits first only to see whether the integer part outgrows them.
  std::snprintf(buf, sizeof buf, "%.5e", v);
  // r is v at six significant digits, so 999999.7 becomes 1e6 and takes the exponent form.
  const double r = std::strtod(buf, nullptr);
  if (r != 0 && std::fabs(r) >= 1e6) {
    // More integer digits than the precision: the exponent form.
    std::snprintf(buf, sizeof buf, "%.5E", r);  // "1.23457E+06"
    std::string m(buf);
    const auto e = m.find('E');
    // Trailing zeros of the mantissa go: 2000000 prints "2E+006", and 1234567 prints
    // "1.23457E+006".
    std::string mantissa = m.substr(0, e);
    while (mantissa.back() == '0') mantissa.pop_back();
    if (mantissa.back() == '.') mantissa.pop_back();
    const int power = std::stoi(m.substr(e + 1));
    std::snprintf(buf, sizeof buf, "E%c%03d", power < 0 ? '-' : '+', std::abs(power));
    s = mantissa + buf;
  } else {
    // One rounding, half away from zero, on the exact binary value, at the last place the
    // decimals and the six significant digits both allow. Rounding to six digits and then
    // to the decimals would move the last decimal: 117.7252 -> 117.725 -> "117.72".
    std::snprintf(buf, sizeof buf, "%.60f", std::fabs(v));  // below 10^6: exact far beyond any cut
    const std::string exact = buf;
    const std::size_t point = exact.find('.');
    const std::string whole = exact.substr(0, point);
    const int intDigits = whole == "0" ? 0 : static_cast<int>(whole.size());
    // For 117.7252 with 2 decimals: three integer digits, keep 2, digits "11772", next digit '5'
    // rounds up to "117.73".
    const int keep = std::min(decimals, 6 - intDigits);
    std::string digits = whole + exact.substr(point + 1, static_cast<std::size_t>(keep));
    // The digit after the cut decides, on the magnitude, so rounding goes half away from zero.
    if (exact[point + 1 + static_cast<std::size_t>(keep)] >= '5') {
      int i = static_cast<int>(digits.size()) - 1;
      while (i >= 0 && digits[static_cast<std::size_t>(i)] == '9') digits[static_cast<std::size_t>(i--)] = '0';
      if (i >= 0)
        ++digits[static_cast<std::size_t>(i)];
      else
        digits.insert(digits.begin(), '1');
    }
    // Decimals cut by the six-digit limit come back as zeros: 123456.7 with 2 decimals gives
    // "123457.00".
    digits.append(static_cast<std::size_t>(decimals - keep), '0');
    const std::size_t intLen = digits.size() - static_cast<std::size_t>(decimals);
    std::string intPart = digits.substr(0, intLen);
    const std::size_t nz = intPart.find_first_not_of('0');
    intPart = nz == std::string::npos ? "0" : intPart.substr(nz);
    s = intPart;
    if (decimals > 0) s += "." + digits.substr(intLen);
    const bool zero = s.find_first_of("123456789") == std::string::npos;
    // A negative value that rounds to zero prints without a sign: -0.001 with 2 decimals is
    // "0.00".
    if (v < 0 && !zero) s.insert(s.begin(), '-');
  }
  for (char& c : s)
    if (c == '.') c = separator;
  return s;
}

void FillMetrologyFromRecording(MetrologyInput& input, const recording::Recording& rec,
                                std::span<const double> speedRpm) {
  input.boardCode = rec.BoardCode;
  input.dividers = rec.ChannelDividers;
  input.tachoChannel = rec.TachoChannel;
  input.speedRpm.assign(speedRpm.begin(), speedRpm.end());
}

std::vector<TextLine> MetrologyProtocol(const MetrologyInput& in) {
  std::vector<TextLine> lines;
  auto add = [&](std::string text, int size = 13, TextAlign align = TextAlign::Left, bool boldItalic = false) {
    lines.push_back({std::move(text), size, boldItalic, boldItalic, align});
  };
  auto divider = [&](int code) {
    // Channel code c reads dividers[c + 1]; an index past the end prints "0".
    return code + 1 < static_cast<int>(in.dividers.size()) ? std::to_string(in.dividers[code + 1]) : std::string("0");
  };
  const char sep = in.decimalSeparator;

  // Other board codes get no title line.
  if (in.boardCode == 1200)
    add("Комплекс TKR-500  №" + in.serial, 14, TextAlign::Center);
  else if (in.boardCode == 1280)
    add("Прибор TKR-500-80  №" + in.serial, 14, TextAlign::Center);
  add("Файл:  " + in.fileName);
  add("");
  add(" Э Т А Л О Н ", 20, TextAlign::Center, true);
  add("Частота = " + in.referenceFrequency + " Гц          Разность фаз = " + in.referencePhase +
      " угл.гр.       Амплитуда = " + in.referenceAmplitude + " В");
  add("");
  add("И З М Е Р Е Н О", 20, TextAlign::Center, true);
  add("Опорный канал " + std::to_string(in.tachoChannel + 1) + "    Делитель = " + divider(in.tachoChannel));

  const auto f = ComputeFrequencyFigures(in.speedRpm, ReadReferenceNumber(in.referenceFrequency));
  // Without a speed point there is no measured frequency: the line keeps its words only.
  const auto fig = [&](double v, int decimals) { return f.present ? FixedFigure(v, decimals, sep) : std::string("--"); };
  add("    ср.откл.частоты = " + fig(f.deviation, 2) + " Гц (" + fig(f.deviationPercent, 3) + "%)" +
      "    ср.кв.откл.частоты = " + fig(f.spread, 2) + " Гц (" + fig(f.spreadPercent, 3) + "%)");
  add("");
  add(std::string(76, '-'));

  const double p0 = ReadReferenceNumber(in.referencePhase);
  // Channels are listed in code order, and only the first present entry for a code is printed.
  for (int k = 0; k <= recording::kStatChannelB; ++k) {
    for (const auto& c : in.channels) {
      if (c.code != k || !c.present) continue;
      add("Канал " + std::to_string(k + 1) + " Делитель = " + divider(k));
      // The mean phase is shown as its difference from the parsed reference phase.
      add("    ср.откл.разн.фаз = " + FixedFigure(c.mean - p0, 2, sep) + " угл.гр.   ср.кв.откл.разн.фаз = " +
              FixedFigure(c.rms, 2, sep) + " угл.гр",
          13, TextAlign::Right);
      break;
    }
  }
  add("");
  add("");
  add(std::string(20, ' ') + "Проверку провел  ______________ /______________ /", 10, TextAlign::Right);
  add("");
  add(std::string(24, ' ') + "Дата проверки \"_____\"_______________20____", 10, TextAlign::Right);
  return lines;
}

}  // namespace tiprex::analysis
