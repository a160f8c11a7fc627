#pragma once
// Session: the state the windows of one program run share, in one object. It holds the
// recording, the parameters (a plain value, replaced whole by SetParams), the speed points
// of the tacho plot and the zero of its time axis, the last parsed passport, the
// statistics state (histogram per channel code, which are shown, whether the statistics
// view is up), the angle-gate list with the gate-list window's shift table and reference
// channel, what the loads so far enabled, and the two flags a long command raises: busy,
// and "join in progress" (a join keeps the tacho channel).
//
// The change flow. Every load, join and edit of the recording runs between
// aboutToChange() and changed(effect): a load through CommandHost::LoadAndProcess, an
// editing command through TEditRunner::Run. `effect` (analysis::EditEffect) says what changed;
// each view decides from it alone what to redraw, and a new view needs nothing but a
// connection to changed(). A load or join says WholeRecordingChanged (every flag, every
// channel). Before changed() is emitted the session has brought its own derived state up
// to date: when the census or the tacho marks changed, the speed points are recomputed
// (or taken from the load that computed them on its worker), so every listener reads
// points that match the recording. Listeners run in connection order and must not rely
// on that order; they run on the UI thread with no long operation in progress.
// A window that keeps results computed from the recording (the vibration window, say)
// marks them stale on any changed() whose effect has marksChanged set.
//
// Setting the statistics mode notifies statisticsModeChanged() only on a real change, so
// its followers can never disagree; so does the chart's view (histogramsDrawnChanged()):
// a tacho command run in the statistics mode draws the speed plot again while the
// statistics commands stay available, and what needs the chart's bottom axis to be the
// position within the revolution, or the revolution axis, follows the view, not the mode; parametersChanged() follows a SetParams that changed
// something; busyChanged() follows the busy flag. A command that wants a channel's
// statistics graph drawn or gone asks through RequestStatistics(); the statistics view
// answers statisticsRequested().
//
// Cost: the recording is the only large member; the speed points are one per revolution
// (recomputed in one pass over the marks after a change of the tacho marks or the
// census); histograms are shared pointers filled by the statistics view, the gate list
// is small.
// Thread-safety: a QObject of the UI thread. A long operation may work on Rec() from its
// worker thread while Busy() is set; nothing else touches the session meanwhile.

#include <QObject>
#include <array>
#include <bitset>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "analysis/EditEffect.h"
#include "analysis/ShiftSearch.h"
#include "analysis/TachoSpeed.h"
#include "recording/Passport.h"
#include "recording/Recording.h"
#include "ui/HistogramSlots.h"
#include "ui/Settings.h"

namespace tiprex::analysis {
class THistogramm;  // a channel's statistics histogram, built by the statistics view
class TAngleGates;  // the angle-gate list of the gate commands
}  // namespace tiprex::analysis

namespace tiprex::ui {

// The parameters of "Настройки" the rest of the program reads. The parameters dialog
// writes them: the diameter and the decimation on "Принять", on "Исходные" and when the
// focus enters their fields, the degree and 80 MHz boxes on "Принять", the two other
// boxes whenever the dialog closes; the after-load sequence sets PLD80MHz from the
// passport. Defaults are the settings' defaults (a first start without a settings file).
struct Parameters {
  float reDiametr = static_cast<float>(settings::Diametr.Default);  // stage diameter, mm; revolution = reDiametr × π
  std::int32_t reDecimator = settings::Decimator.Default;  // thinning factor (not clamped)
  bool reXScale = settings::XScale.Default;        // X axis in degrees (one revolution = 360) instead of mm
  bool PLD80MHz = settings::PLDtakt.Default;       // the recorder runs at 80 MHz
  bool TachoInTime = settings::TachoinTime.Default;  // "Отображать тахо от времени": tacho against time
  bool AutoTacho = settings::AutoTacho.Default;    // "Автоопределение тахо": automatic tacho channel

  bool operator==(const Parameters&) const = default;
};

// What the gate-list window keeps for the whole run: the shift table of its last
// "Расчет" (shifts, list items and their check marks) and the reference channel code.
struct GateListState {
  analysis::ShiftTable shifts;
  int refchan = 0;
  bool calculated = false;  // "Добавить сдвинутые" stays enabled after the first calculation
};

class Session : public QObject {
  Q_OBJECT
 public:
  using HistogramSlots = std::array<std::shared_ptr<analysis::THistogramm>, kHistogramSlots>;

  explicit Session(QObject* parent = nullptr);
  ~Session() override;

  recording::Recording& Rec() { return fRecording; }
  const recording::Recording& Rec() const { return fRecording; }

  // The parameters; they change only through SetParams (parametersChanged() follows
  // when something changed).
  const Parameters& Params() const { return fParams; }
  void SetParams(const Parameters& params);

  // The speed points of the tacho plot for the recording as it is, and the zero of its
  // time axis (kept across recordings without tacho marks).
  const analysis::TachoSpeedPlot& Speed() const { return fSpeed; }
  double TimeOrigin() const { return fSpeed.TimeOrigin; }
  // Recomputes the speed points (one pass over the recording) with the parameters' axis.
  const analysis::TachoSpeedPlot& RecomputeSpeed();

  // The passport the last load parsed; none before the first ("Заголовок" shows nothing).
  const std::optional<recording::PassportInfo>& Passport() const { return fPassport; }
  bool HeaderParsed() const { return fPassport.has_value(); }

  // What the after-load sequences so far made available: a recording was loaded and
  // processed (the commands that need one are enabled from then on), and a loaded
  // recording had samples of inputs 40 or 41 (the analog commands, from then on).
  bool Loaded() const { return fLoaded; }
  // Loads so far: a window holding results of the recording tells another recording
  // (a load) from an edit or a join of the one it computed.
  std::uint64_t Loads() const { return fLoads; }
  bool AnalogSeen() const { return fAnalogSeen; }

  // --- statistics state ------------------------------------------------------------
  bool StatisticsMode() const { return fStatisticsMode; }
  void SetStatisticsMode(bool on);
  // The chart shows channel histograms over the position within the revolution (set by the
  // chart when it changes its view); false while it shows the speed plot.
  bool HistogramsDrawn() const { return fHistogramsDrawn; }
  void SetHistogramsDrawn(bool drawn);
  // The channels whose statistics graph is drawn (a histogram may exist undrawn after a
  // failed computation).
  const std::bitset<kHistogramSlots>& Shown() const { return fShown; }
  void SetShown(int code, bool shown) { fShown.set(static_cast<std::size_t>(code), shown); }
  int ShownHistogramCount() const { return static_cast<int>(fShown.count()); }
  HistogramSlots& Histograms() { return fHistograms; }
  const HistogramSlots& Histograms() const { return fHistograms; }
  // The histogram of code 0..33, or nullptr (also for any other code).
  const analysis::THistogramm* Histogram(int code) const;
  // Every histogram gone, none shown.
  void ClearStatistics();
  // A command's request for the statistics graph of channel `code` (0..33): drawn,
  // computed afresh ("Просмотр стат." of a row), or taken away ("Удалить граф.",
  // "Удалить канал"). The statistics view, which computes and draws the graphs, answers
  // statisticsRequested(); Shown() then says what is drawn. A command asks here and never
  // holds the view.
  void RequestStatistics(int code, bool shown) { emit statisticsRequested(code, shown); }

  // --- angle gates --------------------------------------------------------------------
  // The one gate list of the run: made empty with the session and never replaced, so the
  // gate-list window, the gate files and "Обработать" always work on the same list.
  analysis::TAngleGates& Gates() { return *fGates; }
  const analysis::TAngleGates& Gates() const { return *fGates; }
  GateListState& GateList() { return fGateList; }
  const GateListState& GateList() const { return fGateList; }

  // --- flags of a running command -------------------------------------------------------
  bool Busy() const { return fBusy; }
  void SetBusy(bool busy);
  // A join in progress keeps the tacho channel of the recording it joins to.
  bool JoinInProgress() const { return fJoinInProgress; }
  void SetJoinInProgress(bool on) { fJoinInProgress = on; }

  // --- changes of the recording ---------------------------------------------------------
  // Runs `edit` on the recording between aboutToChange() and changed(effect). When `edit`
  // throws, changed() still follows, with marksChanged set (the recording may be partly
  // edited), and the exception goes on to the caller.
  analysis::EditEffect Change(const std::function<analysis::EditEffect(recording::Recording&)>& edit);
  // The two halves for commands whose work runs elsewhere (a worker thread): BeginChange
  // before the work starts, EndChange with its effect once it has ended (also when it
  // failed). EndChange brings the speed points up to date, then emits changed(effect).
  void BeginChange() { emit aboutToChange(); }
  void EndChange(const analysis::EditEffect& effect);

  // What a load or a join did: everything may differ.
  static analysis::EditEffect WholeRecordingChanged();
  // The end of a load whose after-load steps ran: their passport, the speed points they
  // computed on the worker (taken instead of another pass), whether inputs 40/41 hold
  // samples; then EndChange(WholeRecordingChanged()).
  void EndLoad(const std::optional<recording::PassportInfo>& passport, analysis::TachoSpeedPlot speed,
               bool analogPresent);

 signals:
  void aboutToChange();
  void changed(const tiprex::analysis::EditEffect& effect);
  void statisticsModeChanged(bool on);
  void histogramsDrawnChanged(bool drawn);
  void statisticsRequested(int code, bool shown);
  void parametersChanged();
  void busyChanged(bool busy);

 private:
  void Notify(const analysis::EditEffect& effect, bool speedComputed);

  recording::Recording fRecording;
  Parameters fParams;
  analysis::TachoSpeedPlot fSpeed;
  std::optional<recording::PassportInfo> fPassport;
  bool fLoaded = false;
  std::uint64_t fLoads = 0;
  bool fAnalogSeen = false;
  bool fStatisticsMode = false;
  bool fHistogramsDrawn = false;
  std::bitset<kHistogramSlots> fShown;
  HistogramSlots fHistograms;
  std::unique_ptr<analysis::TAngleGates> fGates;
  GateListState fGateList;
  bool fBusy = false;
  bool fJoinInProgress = false;
};

}  // namespace tiprex::ui
