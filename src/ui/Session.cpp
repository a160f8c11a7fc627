#include "ui/Session.h"

#include "analysis/AngleGates.h"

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

void Session::SetStatisticsMode(bool on) {
  if (on == fStatisticsMode) return;
  fStatisticsMode = on;
  emit statisticsModeChanged(on);
}

void Session::ClearStatistics() {
  for (auto& slot : fHistograms) slot.reset();
  fShownHistogramCount = 0;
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
