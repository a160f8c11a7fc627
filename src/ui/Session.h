#pragma once
// Session: the state the windows of one program run share, in one object. It holds the
// recording, the parameters (a plain value, written by the parameters dialog), the zero
// of the time axis, the statistics state (histogram per channel code, how many are
// shown, whether the statistics view is up), the angle-gate list, and the two flags a
// long command raises: busy, and "join in progress" (a join keeps the tacho channel).
//
// Windows read the session; commands that change the recording go through it, so that
// every view hears aboutToChange() before and changed(effect) after, and decides from the
// effect what to redraw. Setting the statistics mode notifies statisticsModeChanged() only
// on a real change, so its three followers (the statistics commands, the degree check box
// and the diameter field of the parameters dialog) can never disagree again.
//
// Cost: the recording is the only large member; histograms are shared pointers filled by
// the statistics view, the gate list is small.
// Thread-safety: a QObject of the UI thread. A long operation may work on Rec() from its
// worker thread while Busy() is set; nothing else touches the session meanwhile.

#include <QObject>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include "analysis/EditEffect.h"
#include "recording/Recording.h"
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

class Session : public QObject {
  Q_OBJECT
 public:
  // One histogram slot per counted channel code 0..33.
  static constexpr int kHistogramSlots = recording::kPassportChannels;
  using HistogramSlots = std::array<std::shared_ptr<analysis::THistogramm>, kHistogramSlots>;

  explicit Session(QObject* parent = nullptr);
  ~Session() override;

  recording::Recording& Rec() { return fRecording; }
  const recording::Recording& Rec() const { return fRecording; }

  const Parameters& Params() const { return fParams; }
  // Writable for the dialog and the after-load sequence; parametersChanged() follows a
  // SetParams that changed something.
  Parameters& Params() { return fParams; }
  void SetParams(const Parameters& params);

  // Zero of the time axis of the last tacho plot.
  double TimeOrigin() const { return fTimeOrigin; }
  void SetTimeOrigin(double origin) { fTimeOrigin = origin; }

  // --- statistics state ------------------------------------------------------------
  bool StatisticsMode() const { return fStatisticsMode; }
  void SetStatisticsMode(bool on);
  int ShownHistogramCount() const { return fShownHistogramCount; }
  void SetShownHistogramCount(int count) { fShownHistogramCount = count; }
  HistogramSlots& Histograms() { return fHistograms; }
  const HistogramSlots& Histograms() const { return fHistograms; }
  // Histograms describe marks that an edit may have changed: they go with every load.
  void ClearStatistics();

  // --- angle gates --------------------------------------------------------------------
  // The one gate list of the run: made empty with the session and never replaced, so the
  // gate-list window, the gate files and "Обработать" always work on the same list.
  analysis::TAngleGates& Gates() { return *fGates; }
  const analysis::TAngleGates& Gates() const { return *fGates; }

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
  // The two halves for commands whose work runs elsewhere (a worker thread).
  void BeginChange() { emit aboutToChange(); }
  void EndChange(const analysis::EditEffect& effect) { emit changed(effect); }

  // What a load or a join did: everything may differ.
  static analysis::EditEffect WholeRecordingChanged();

 signals:
  void aboutToChange();
  void changed(const tiprex::analysis::EditEffect& effect);
  void statisticsModeChanged(bool on);
  void parametersChanged();
  void busyChanged(bool busy);

 private:
  recording::Recording fRecording;
  Parameters fParams;
  double fTimeOrigin = 0;
  bool fStatisticsMode = false;
  int fShownHistogramCount = 0;
  HistogramSlots fHistograms;
  std::unique_ptr<analysis::TAngleGates> fGates;
  bool fBusy = false;
  bool fJoinInProgress = false;
};

}  // namespace tiprex::ui
