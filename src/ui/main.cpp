// The Tiprex desktop program. Its command-line forms are kUsage below (`tiprex --help`).
//
// The screenshot mode starts without a splash on whatever platform there is (the
// offscreen one when no display is present), loads the recording, renders the main
// window to OUT.png and exits; tacho questions are answered with their first row, or
// --tacho names the tacho channel (a sensor channel 1..32, as the table numbers it) so that a
// rig recording is drawn from its true tacho sensor. --stats N (or N,M,...) shows the
// statistics view of those user channels.
//
// One of three analysis windows can be pictured instead of the main window:
//   --gates FILE.gts  the gate-list window with the file's gates; with --stats, after a
//                     shift calculation against the first channel listed;
//   --analog START    the analog view of the window of marks from START;
//   --metrology       the metrology protocol of the channels --stats lists;
//   --vibration P,... the blade vibration window after its calculation on those probe
//                     channels (user channels, the first the reference), with --blades,
//                     --probe-angles (degrees), --radius (mm) and --clock (MHz, 40 or 80,
//                     for a recording whose passport names no board) as the window's fields;
//                     the resonance of the largest amplitude is selected. Without
//                     --screenshot the program opens the window over the recording and
//                     starts its calculation.

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QPixmap>
#include <QTableWidget>
#include <QTextStream>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "analysis/Census.h"
#include "recording/AtomicFile.h"
#include "recording/TIndex.h"
#include "controls/NumericEdits.h"
#include "ui/AnalysisCommands.h"
#include "ui/AppPaths.h"
#include "ui/ChannelTable.h"
#include "ui/CorrForm.h"
#include "ui/GateFileCommands.h"
#include "ui/FileCommands.h"
#include "ui/MainWindow.h"
#include "ui/Messages.h"
#include "ui/MetrologyForm.h"
#include "ui/SpeedChart.h"
#include "ui/Splash.h"
#include "ui/VibrationForm.h"
#include "ui/VideoForm.h"

namespace {

struct Options {
  bool noSplash = false;
  QString screenshot;
  QString stats;
  QString tacho;
  QString gates;
  QString analog;
  bool metrology = false;
  QString vibration, blades, probeAngles, radius, clock;
  QStringList rest;  // the recording or the settings file
  QStringList skipped;  // further file arguments, not opened (a picture must not replace them either)
  QStringList warnings;  // arguments the program does not use, said on stderr
  QString error;
};

// The options that take a value, and the field each fills.
constexpr std::pair<const char*, QString Options::*> kValueOptions[] = {
    {"--screenshot", &Options::screenshot}, {"--stats", &Options::stats},
    {"--tacho", &Options::tacho},           {"--gates", &Options::gates},
    {"--analog", &Options::analog},         {"--vibration", &Options::vibration},
    {"--blades", &Options::blades},         {"--probe-angles", &Options::probeAngles},
    {"--radius", &Options::radius},         {"--clock", &Options::clock}};

// The field option `a` fills, or null when it takes no value.
QString Options::*ValueField(const QString& a) {
  for (const auto& [name, field] : kValueOptions)
    if (a == QLatin1String(name)) return field;
  return nullptr;
}

Options ParseOptions(const QStringList& given) {
  Options o;
  QStringList args;  // "--tacho=1" read as "--tacho" "1", as tiprex-cli reads it
  for (const QString& a : given) {
    const qsizetype eq = a.indexOf(QLatin1Char('='));
    if (!a.startsWith(QLatin1String("--")) || eq <= 2) {
      args << a;
    } else if (ValueField(a.left(eq))) {
      args << a.left(eq) << a.mid(eq + 1);
    } else {  // a switch with a value ("--no-splash=0") or an unknown key
      o.error = QStringLiteral("tiprex: ключ «%1» не принимает значения (tiprex --help)").arg(a.left(eq));
      return o;
    }
  }
  for (qsizetype i = 0; i < args.size(); ++i) {
    const QString& a = args[i];
    if (a == QLatin1String("--no-splash")) {
      o.noSplash = true;
    } else if (a == QLatin1String("--metrology")) {
      o.metrology = true;
    } else if (QString Options::*field = ValueField(a)) {
      // An empty value ("--screenshot=") would read as the option not given: the
      // interactive window instead of a picture, the main window instead of the vibration.
      if (i + 1 >= args.size() || args[i + 1].isEmpty()) {
        o.error = a + QStringLiteral(": не указано значение");
        return o;
      }
      o.*field = args[++i];
    } else if (a.startsWith(QLatin1String("--"))) {
      // A misspelt option would otherwise leave a picture or a window of something else
      // (the automatic tacho channel, its value taken for the recording).
      o.error = QStringLiteral("tiprex: неизвестный ключ «%1» (tiprex --help)").arg(a);
      return o;
    } else if (!o.rest.isEmpty()) {
      o.warnings << QStringLiteral("tiprex: аргумент «%1» пропущен: открывается только «%2»").arg(a, o.rest.front());
      o.skipped << a;
    } else {
      o.rest << a;
    }
  }
  if (!o.tacho.isEmpty() && o.screenshot.isEmpty() && o.vibration.isEmpty())
    o.error = QStringLiteral("--tacho: только вместе с --screenshot или --vibration");
  else if (!o.vibration.isEmpty() && o.tacho.isEmpty())
    o.error = QStringLiteral("--vibration: только вместе с --tacho (тахоканал расчёта)");
  const int windows =
      int(!o.gates.isEmpty()) + int(!o.analog.isEmpty()) + int(o.metrology) + int(!o.vibration.isEmpty());
  if (windows - int(!o.vibration.isEmpty()) > 0 && o.screenshot.isEmpty())
    o.error = QStringLiteral("--gates, --analog, --metrology: только вместе с --screenshot");
  else if (windows > 1)
    o.error = QStringLiteral("--gates, --analog, --metrology, --vibration: снимок показывает только одно окно");
  else if ((!o.blades.isEmpty() || !o.probeAngles.isEmpty() || !o.radius.isEmpty() || !o.clock.isEmpty()) &&
           o.vibration.isEmpty())
    o.error = QStringLiteral("--blades, --probe-angles, --radius, --clock: только вместе с --vibration");
  if (!o.stats.isEmpty() && o.screenshot.isEmpty())
    o.warnings << QStringLiteral("tiprex: --stats %1 пропущен: он действует только со --screenshot").arg(o.stats);
  return o;
}

// --tacho N: a sensor channel 1..32 → channel code, or an error text.
std::optional<std::uint8_t> TachoCode(const QString& text, QString* error) {
  bool ok = false;
  const int user = text.toInt(&ok, 10);
  if (!ok || !tiprex::recording::IsTachoUserChannel(user)) {
    *error = QStringLiteral("--tacho %1: номер канала должен быть от 1 до %2").arg(text).arg(tiprex::recording::kSensorChannels);
    return std::nullopt;
  }
  return static_cast<std::uint8_t>(tiprex::recording::CodeOfUserChannel(user));
}

// --tacho N given: the window's loads take that tacho channel. False (the reason on
// stderr) for a channel that cannot be a tacho.
bool ForceTachoOption(tiprex::ui::TMain& window, const Options& options) {
  if (options.tacho.isEmpty()) return true;
  QString error;
  const std::optional<std::uint8_t> code = TachoCode(options.tacho, &error);
  if (!code) {
    QTextStream(stderr) << error << '\n';
    return false;
  }
  window.SetForcedTacho(code);
  return true;
}

bool HasDisplay() {
  return std::getenv("DISPLAY") != nullptr || std::getenv("WAYLAND_DISPLAY") != nullptr ||
         std::getenv("QT_QPA_PLATFORM") != nullptr;
}

// The vibration window's options from --vibration, --blades, --probe-angles, --radius,
// --clock; nothing (said on stderr) for a value that is not a number, or a clock other
// than 40 or 80 MHz.
std::optional<tiprex::analysis::vibration::VibrationOptions> VibrationOptionsOf(const Options& options,
                                                                               tiprex::ui::TMain& window) {
  tiprex::analysis::vibration::VibrationOptions o;
  o.tachoChannel = tiprex::recording::UserChannelOfCode(window.Rec().TachoChannel);
  o.radiusMm = window.Params().reDiametr / 2.0;
  const auto numbers = [](const QString& key, const QString& text, bool integers, std::vector<double>& out) {
    for (const QString& part : text.split(QLatin1Char(','))) {
      bool ok = false;
      const double v = part.trimmed().toDouble(&ok);
      if (!ok || (integers && v != std::floor(v))) {
        QTextStream(stderr) << key << ' ' << text << ": «" << part << "» — не " << (integers ? "целое число" : "число")
                            << '\n';
        return false;
      }
      out.push_back(v);
    }
    return true;
  };
  std::vector<double> probes, blades, radius;
  if (!numbers(QStringLiteral("--vibration"), options.vibration, true, probes)) return std::nullopt;
  for (double p : probes) o.probes.push_back(static_cast<int>(p));
  if (!options.blades.isEmpty()) {
    if (!numbers(QStringLiteral("--blades"), options.blades, true, blades)) return std::nullopt;
    o.blades = static_cast<int>(blades.front());
  }
  if (!options.probeAngles.isEmpty() &&
      !numbers(QStringLiteral("--probe-angles"), options.probeAngles, false, o.probeAnglesDeg))
    return std::nullopt;
  if (!options.radius.isEmpty()) {
    if (!numbers(QStringLiteral("--radius"), options.radius, false, radius)) return std::nullopt;
    o.radiusMm = radius.front();
  }
  if (!options.clock.isEmpty()) {
    if (options.clock != QLatin1String("40") && options.clock != QLatin1String("80")) {
      QTextStream(stderr) << "--clock " << options.clock << ": частота счётчика 40 или 80 МГц\n";
      return std::nullopt;
    }
    o.clockMHz = options.clock.toInt();
  }
  return o;
}

// The vibration window over the loaded recording with the options of the command line,
// its calculation started; null (said on stderr) when an option is not a number or the
// recording gives nothing to analyse.
tiprex::ui::TVibrationForm* OpenVibration(tiprex::ui::TMain& window, const Options& options) {
  const std::optional<tiprex::analysis::vibration::VibrationOptions> vib = VibrationOptionsOf(options, window);
  if (!vib) return nullptr;
  const QString unavailable = tiprex::ui::TVibrationForm::Unavailable(window.Rec());
  if (!unavailable.isEmpty()) {
    QTextStream(stderr) << "--vibration: " << unavailable << '\n';
    return nullptr;
  }
  // What the command line asks for is checked as tiprex-cli blades checks it: a probe on
  // the tacho channel or a radius below zero is refused, not quietly left out or clamped
  // by the window's fields.
  try {
    tiprex::analysis::vibration::CheckVibrationOptions(*vib);
  } catch (const std::exception& e) {
    QTextStream(stderr) << "--vibration: " << QString::fromStdString(e.what()) << '\n';
    return nullptr;
  }
  tiprex::ui::TVibrationForm& form = window.Analysis().Vibration();
  form.RefreshChannels();
  form.SetOptions(*vib);
  tiprex::analysis::vibration::VibrationOptions taken;
  try {
    taken = form.Options();
  } catch (const std::exception&) {  // none of the probes had marks, so none is checked
    QTextStream(stderr) << "--vibration " << options.vibration << ": в записи нет отметок этих каналов\n";
    return nullptr;
  }
  if (taken.probes != vib->probes) {
    QTextStream(stderr) << "--vibration " << options.vibration << ": в записи нет отметок части этих каналов\n";
    return nullptr;
  }
  if (taken.radiusMm != vib->radiusMm) {
    QTextStream(stderr) << "--radius " << options.radius << ": окно принимает радиус от 1 до "
                        << tiprex::analysis::vibration::kMaxRadiusMm << " мм\n";
    return nullptr;
  }
  form.show();
  form.Calculate();
  return &form;
}

int TakeScreenshot(tiprex::ui::TMain& window, const Options& options) {
  bool failed = false;
  tiprex::ui::SetMessageHook([&failed](const QString& text) {
    QTextStream(stderr) << text << '\n';
    failed = true;
  });
  // --stats N[,M...]: the user channels whose statistics the picture shows.
  std::vector<int> statsRows;
  if (!options.stats.isEmpty()) {
    for (const QString& part : options.stats.split(QLatin1Char(','))) {
      bool ok = false;
      const int user = part.trimmed().toInt(&ok, 10);
      if (!ok || !tiprex::recording::IsTimedUserChannel(user)) {
        QTextStream(stderr) << "--stats " << options.stats << ": номер канала должен быть от 1 до "
                            << tiprex::recording::kLastTimedUserChannel << "\n";
        return 2;
      }
      statsRows.push_back(user);  // row = user channel number
    }
  }
  tiprex::analysis::FirstRowAnswer firstRow;
  window.SetTachoQuestion(&firstRow);
  if (!ForceTachoOption(window, options)) return 2;
  window.show();
  window.FormActivate();
  if (!statsRows.empty()) {
    if (window.Rec().TachoCount() < 2) {
      QTextStream(stderr) << "--stats: в записи нет двух тахоотметок, статистики нет\n";
      return 1;
    }
    for (const int row : statsRows) {
      window.StringGrid()->SelectRow(row);
      window.Action(QStringLiteral("_ShowStMI"))->trigger();
    }
  }
  // The analysis window asked for, or the main window.
  tiprex::ui::TAnalysisCommands& analysis = window.Analysis();
  QWidget* target = &window;
  QCustomPlot* chart = window.Chart();
  std::unique_ptr<tiprex::ui::TMetrologyForm> metrology;
  if (!options.gates.isEmpty()) {
    try {
      analysis.GateFiles().LoadGateFile(options.gates);
    } catch (const std::exception& e) {
      QTextStream(stderr) << "--gates " << options.gates << ": " << QString::fromUtf8(e.what()) << '\n';
      return 1;
    }
    analysis.PrepareGateList();
    tiprex::ui::TCorrForm& corr = analysis.CorrForm();
    corr.show();
    if (!statsRows.empty()) {
      corr.RefChannelEdit()->SetIntNum(statsRows.front());
      corr.IntEdit1Change();
      corr.ActCalkulateExecute();
    }
    target = &corr;
    chart = corr.Chart1();
  } else if (!options.analog.isEmpty()) {
    bool ok = false;
    const int start = options.analog.toInt(&ok, 10);
    if (!ok || start < 0) {
      QTextStream(stderr) << "--analog " << options.analog << ": номер отметки должен быть целым от 0\n";
      return 2;
    }
    tiprex::ui::TVideoForm& video = analysis.VideoForm();
    video.SetWindowStart(start);
    video.show();
    target = &video;
    chart = video.Chart1();
  } else if (!options.vibration.isEmpty()) {
    tiprex::ui::TVibrationForm* form = OpenVibration(window, options);
    if (!form) return 2;
    // The picture shows the window at its preferred size, whatever the offscreen screen.
    form->resize(tiprex::ui::TVibrationForm::kPreferredWidth, tiprex::ui::TVibrationForm::kPreferredHeight);
    form->WaitUntilDone();
    if (!form->Result()) {
      QTextStream(stderr) << "--vibration: расчёт не выполнен\n";
      return 1;
    }
    // The resonance of the largest amplitude, so that the picture shows its fit.
    int best = -1;
    double amplitude = 0;
    for (int row = 0; row < form->ResonanceTable()->rowCount(); ++row) {
      const auto [b, k] = form->ResonanceOfRow(row);
      const double a = form->Result()->blades[std::size_t(b)].resonances[std::size_t(k)].amplitudeUm;
      if (std::isfinite(a) && a > amplitude) amplitude = a, best = row;
    }
    if (best >= 0) form->SelectResonance(best);
    target = form;
    chart = nullptr;
    QCoreApplication::processEvents();
    for (QCustomPlot* c : {static_cast<QCustomPlot*>(form->DeflectionChart()), static_cast<QCustomPlot*>(form->PkpkChart()),
                           static_cast<QCustomPlot*>(form->CampbellChart())})
      c->replot();
  } else if (options.metrology) {
    metrology = std::make_unique<tiprex::ui::TMetrologyForm>(analysis.MetrologyInput(), window.Dialogs(), &window);
    metrology->show();
    target = metrology.get();
    chart = nullptr;
  }
  QCoreApplication::processEvents();
  // A load or command that failed has said why on stderr; a picture of the window it left
  // (empty, or showing the previous state) would pass for a result, so none is written.
  if (failed) return 1;
  if (chart) chart->replot();  // the queued replots of the last commands, drawn now
  const QPixmap picture = target->grab();
  // Encoded in memory, then saved as recordings are: a FIFO, a device or a
  // write-protected file is refused, and a full disk leaves the old picture whole.
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  if (!picture.save(&buffer, "PNG")) {
    QTextStream(stderr) << "Не удалось записать снимок " << options.screenshot << '\n';
    return 1;
  }
  try {
    tiprex::recording::WriteFileAtomically(QFile::encodeName(options.screenshot).toStdString(),
                                           [&](const tiprex::recording::ChunkSink& sink) {
                                             sink(png.constData(), static_cast<std::size_t>(png.size()));
                                           });
  } catch (const std::exception& e) {
    QTextStream(stderr) << "Не удалось записать снимок " << options.screenshot << ": " << QString::fromUtf8(e.what())
                        << '\n';
    return 1;
  }
  return 0;
}

// What --help prints: the forms of the command line and what the options do.
constexpr const char* kUsage =
    "usage:\n"
    "  tiprex [--no-splash] [RECORDING | SETTINGS.ini]\n"
    "  tiprex --screenshot OUT.png [--tacho N] [--stats N[,M...]]\n"
    "         [--gates FILE.gts | --analog START | --metrology] [RECORDING]\n"
    "  tiprex [--screenshot OUT.png] --tacho N --vibration PROBES [--blades B]\n"
    "         [--probe-angles A,...] [--radius MM] [--clock 40|80] RECORDING\n"
    "\n"
    "  --screenshot OUT.png  render the window to OUT.png and exit (no display needed)\n"
    "  --tacho N             the tacho channel, a sensor channel 1..32\n"
    "  --stats N[,M...]      the statistics view of those channels\n"
    "  --gates FILE.gts      picture the gate-list window with the file's gates\n"
    "  --analog START        picture the analog view from mark START\n"
    "  --metrology           picture the metrology protocol of the --stats channels\n"
    "  --vibration P,...     the blade vibration window on those probe channels\n"
    "  --blades, --probe-angles, --radius   that window's fields\n"
    "  --clock 40|80         its counter clock in MHz, for a recording whose passport\n"
    "                        names no board (default: the \"80MHz\" box of the settings)\n"
    "  --no-splash           start without the splash window\n";

}  // namespace

int main(int argc, char** argv) {
  bool screenshot = false;
  for (int i = 1; i < argc; ++i) {
    const QByteArray arg(argv[i]);
    // Usage on stdout before any window or platform is made.
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "--screenshot" || arg.startsWith("--screenshot=")) screenshot = true;
  }
  // A screenshot needs no screen.
  if (screenshot && !HasDisplay()) qputenv("QT_QPA_PLATFORM", "offscreen");

  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Tiprex"));
  const Options options = ParseOptions(QApplication::arguments().mid(1));
  if (!options.error.isEmpty()) {
    QTextStream(stderr) << options.error << '\n';
    return 2;
  }
  for (const QString& warning : options.warnings) QTextStream(stderr) << warning << '\n';

  const tiprex::ui::AppPaths paths = tiprex::ui::ResolveAppPaths(options.rest);
  if (!options.screenshot.isEmpty()) {
    // A picture never replaces the recording, the settings or the gate file it shows.
    try {
      std::vector<std::string> inputs;
      for (const QString& name : QStringList{paths.RecordingToOpen, paths.SettingsPath, options.gates} + options.skipped)
        inputs.push_back(QFile::encodeName(name).toStdString());
      tiprex::recording::RefuseOutputOverInput(QFile::encodeName(options.screenshot).toStdString(), inputs);
    } catch (const std::exception& e) {
      QTextStream(stderr) << "--screenshot: " << QString::fromUtf8(e.what()) << '\n';
      return 2;
    }
    // A screenshot shows no message box: one opened offscreen would wait for a click that
    // never comes. What the main window reports while it is made (an unknown theme in the
    // settings, say) goes to stderr, and the picture is still taken with the look it has.
    tiprex::ui::SetMessageHook([](const QString& text) { QTextStream(stderr) << text << '\n'; });
  }
  tiprex::ui::TMain window(paths);
  if (!options.screenshot.isEmpty()) return TakeScreenshot(window, options);

  if (!options.noSplash) tiprex::ui::ShowSplash();
  window.show();
  if (!options.vibration.isEmpty()) {
    // --vibration without a screenshot: the recording loaded with the tacho channel given,
    // then the vibration window opened over it and its calculation started.
    if (!ForceTachoOption(window, options)) return 2;
    window.FormActivate();
    if (!OpenVibration(window, options)) return 2;
  }
  return QApplication::exec();
}
