#include "ui/Session.h"

#include "analysis/AngleGates.h"
#include "analysis/Histogram.h"

namespace tiprex::ui {

Session::Session(QObject* parent) : QObject(parent), fGates(std::make_unique<analysis::TAngleGates>()) {
  setObjectName(QStringLiteral("Session"));
}

Session::~Session() = default;

void Session::SetParams(const Parameters& params) {
  if (params == fParams) return;
  fParams = params;
  emit parametersChanged();
}

void Session::SetHistogramsDrawn(bool drawn) {
  if (drawn == fHistogramsDrawn) return;
  fHistogramsDrawn = drawn;
  emit histogramsDrawnChanged(drawn);
}

void Session::SetStatisticsMode(bool on) {
  if (on == fStatisticsMode) return;
  fStatisticsMode = on;
  emit statisticsModeChanged(on);
}

void Session::ClearStatistics() {
  for (auto& slot : fHistograms) slot.reset();
  fShown.reset();
}

const analysis::THistogramm* Session::Histogram(int code) const {
  if (code < 0 || code >= kHistogramSlots) return nullptr;
  return fHistograms[static_cast<std::size_t>(code)].get();
}

const analysis::TachoSpeedPlot& Session::RecomputeSpeed() {
  fSpeed = analysis::ComputeTachoSpeed(fRecording, fParams.TachoInTime, fSpeed.TimeOrigin);
  return fSpeed;
}

void Session::SetBusy(bool busy) {
  if (busy == fBusy) return;
  fBusy = busy;
  emit busyChanged(busy);
}

analysis::EditEffect Session::WholeRecordingChanged() {
  analysis::EditEffect effect;
  effect.marksChanged = true;
  effect.tachoChanged = true;
  effect.recounted = true;
  effect.orderChanged = true;
  effect.channels.set();
  return effect;
}

void Session::EndChange(const analysis::EditEffect& effect) { Notify(effect, false); }

void Session::EndLoad(const std::optional<recording::PassportInfo>& passport, analysis::TachoSpeedPlot speed,
                      bool analogPresent) {
  if (passport) fPassport = passport;
  fSpeed = std::move(speed);
  fLoaded = true;
  ++fLoads;
  fAnalogSeen = fAnalogSeen || analogPresent;
  Notify(WholeRecordingChanged(), true);
}

void Session::Notify(const analysis::EditEffect& effect, bool speedComputed) {
  // The listeners must all read speed points that match the recording; a recomputation
  // that fails (memory) still lets them hear of the change before the error goes on.
  std::exception_ptr error;
  if (!speedComputed && effect.speedChanged()) {
    try {
      RecomputeSpeed();
    } catch (...) {
      error = std::current_exception();
    }
  }
  // The chart draws these points in place of any histograms (TChart::Follow): the
  // listeners must already see the view they will leave it in.
  if (effect.speedChanged()) SetHistogramsDrawn(false);
  emit changed(effect);
  if (error) std::rethrow_exception(error);
}

analysis::EditEffect Session::Change(const std::function<analysis::EditEffect(recording::Recording&)>& edit) {
  BeginChange();
  analysis::EditEffect effect;
  try {
    effect = edit(fRecording);
  } catch (...) {
    // The views must not go on showing what the recording was before a half-done edit.
    effect.marksChanged = true;
    EndChange(effect);
    throw;
  }
  EndChange(effect);
  return effect;
}

}  // namespace tiprex::ui
