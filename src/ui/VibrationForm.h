#pragma once
// "Колебания лопаток": the blade vibration window over the session's recording. The
// settings panel gathers the chain's options (the counter clock of a recording whose
// passport names no board, probes, blades, probe angles, arrival-angle model, tip radius,
// zeroing, detrend, filters, EO range, an optional gate file);
// "Рассчитать" runs the core's chain with resonances on a worker thread, with the
// progress bar and "Остановить", while the window stays usable. What it shows is the
// core's result only:
//   - the deflection of the selected blade, one series per probe, against revolution or
//     rpm, zeroed / detrended / filtered, resonance windows shaded and the SDOF fit of the
//     selected resonance overlaid;
//   - the peak-to-peak against rpm for every blade or the selected one, run-up as dots,
//     run-down as crosses;
//   - the Campbell diagram: the EO lines of the range labelled at the edge of the view,
//     each fitted resonance a disc sized by its amplitude, red for run-up and blue for
//     run-down; hovering names blade, EO, f_n, ζ and amplitude;
//   - the resonance table (a click selects the resonance in the charts and zooms the
//     deflection chart to its window) and the allocation table per probe and slot.
// Exports: the per-revolution table through the core's writers (CSV/NPY), the resonance
// table as CSV, each chart as PNG or PDF, every file through the temporary-file rename.
//
// An edit or a load of the recording marks the results stale ("пересчитать") instead of
// leaving old curves looking current; a stopped or failed calculation leaves the
// previous results as they were. The status line under the buttons says what the results
// are (with the counter clock they were read at) and what the recording's file warns of: a
// passport out of shape, a partial mark at its end.
//
// Cost: the result keeps the per-revolution table (five floats per revolution, blade and
// probe); the charts are handed at most two points per pixel column (lines) or one per
// pixel (dots) of the visible range, thinned again when the view moves.
// Thread-safety: UI thread only. While the worker runs the session is busy (the main
// window's menu is disabled), so the recording stays unchanged until it ends.

#include <QSet>
#include <QWidget>
#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// The chain's probe report has a member named `slots`, which Qt defines as a keyword macro.
#pragma push_macro("slots")
#undef slots
#include "analysis/vibration/BladeVibration.h"
#pragma pop_macro("slots")
#include "ui/ZoomChart.h"

class QAction;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QSplitter;
class QTableWidget;
class QThread;

namespace tiprex::recording {
class Recording;
}

namespace tiprex::ui {

class FileDialogs;
class Session;

// A chart of the window: the program's zoom, pan and legend, fed from arrays it does not
// own through the thinning of PlotThinning.h whenever the visible range or its size
// changes. "Undo the zoom" returns to the extent of the full series (not the thinned
// points), or to what SetHome gives.
class TVibrationChart : public TZoomChart {
  Q_OBJECT
 public:
  explicit TVibrationChart(QWidget* parent = nullptr);

  // A series drawn from `values[0..n)` against `keys` (null: the index + `start`).
  // Lines need ascending keys; dots (`scatter`) take any order. The arrays must live
  // until ClearSeries.
  QCPGraph* AddSeries(const double* keys, double start, const float* values, std::size_t n, bool scatter);
  // Removes every plottable and item.
  void ClearSeries();
  // What UndoZoom returns to; none: the extent of the shown series.
  void SetHome(std::function<void(QCPRange& keys, QCPRange& values)> home) { fHome = std::move(home); }
  void UndoZoom() override;
  // Points handed to the chart now, over every series (for the tests and the benchmark).
  std::size_t HandedPoints() const;

 signals:
  // Before every drawing, after the series were thinned for the view.
  void preparing();

 private:
  struct Series {
    QCPGraph* graph;
    const double* keys;
    double start;
    const float* values;
    std::size_t n;
    bool scatter;
  };
  void Prepare();

  std::vector<Series> fSeries;
  std::function<void(QCPRange&, QCPRange&)> fHome;
  QCPRange fThinnedX, fThinnedY;
  QSize fThinnedSize;
  bool fDirty = true;
};

class TVibrationForm : public QWidget {
  Q_OBJECT
 public:
  // `dialogs` gives the file dialogs at each use (tests put in their own).
  TVibrationForm(Session& session, std::function<FileDialogs&()> dialogs, QWidget* parent = nullptr);
  ~TVibrationForm() override;

  // The size the window opens at when the screen allows it.
  static constexpr int kPreferredWidth = 1500, kPreferredHeight = 950;

  // Why the recording gives nothing to analyse, or empty when it does: a tacho channel
  // with two marks and at least one other timed channel with marks.
  static QString Unavailable(const recording::Recording& rec);

  // The probe list from the recording (the channels with marks, the tacho left out),
  // keeping the checks of channels still there; new windows check every one. The tip
  // radius starts at half the stage diameter of the parameters. The counter clock: the
  // rate the recording's passport names (the field disabled), else the one chosen in the
  // window, else the "80MHz" box of "Настройки" (PLD80MHz).
  void RefreshChannels();

  // The options of the settings panel. Throws recording::RangeError with the message
  // the user sees (a field that holds no number, no probe checked).
  analysis::vibration::VibrationOptions Options() const;
  // Puts `options` into the panel (the screenshot mode, tests): probes checked in their
  // order, the other fields as given (the counter clock as if chosen, when given).
  void SetOptions(const analysis::vibration::VibrationOptions& options);

  // "Рассчитать": starts the chain on the worker thread and returns; refused with a
  // message while another operation holds the recording or the options are bad.
  void Calculate();
  // "Остановить": the chain ends at its next step; the previous results stay.
  void Stop();
  bool Calculating() const { return fWorker != nullptr; }
  // Returns when the running calculation has ended (the UI keeps running meanwhile).
  void WaitUntilDone();

  // The results shown, or null; whether an edit has made them stale since.
  const analysis::vibration::VibrationResult* Result() const { return fResult.get(); }
  const analysis::vibration::VibrationOptions& ResultOptions() const { return fResultOptions; }
  bool Stale() const { return fStale; }

  // Selects row `row` of the resonance table: its blade, its shading and fit in the
  // deflection chart (zoomed to its window), its point in the Campbell diagram.
  void SelectResonance(int row);
  // The resonance of table row `row`: blade index and index in its list.
  std::pair<int, int> ResonanceOfRow(int row) const { return fRows.at(static_cast<std::size_t>(row)); }
  int SelectedBlade() const;  // 0-based

  // The hover text of the Campbell diagram at `pixel` (empty away from any point).
  QString CampbellTip(const QPointF& pixel) const;

  // --- exports (through the file dialogs) and their writers ---------------------------
  void ExportPerRev();
  void ExportResonances();
  void ExportChart(QCustomPlot* chart);
  // Writes the resonance table as CSV / a chart as PNG or PDF (by the name's suffix).
  void SaveResonanceCsv(const QString& fileName) const;
  static void SaveChart(QCustomPlot* chart, const QString& fileName);

  // --- controls -------------------------------------------------------------------------
  QListWidget* ProbeList() const { return fProbes; }
  QSpinBox* BladesEdit() const { return fBlades; }
  QLineEdit* AnglesEdit() const { return fAngles; }
  QComboBox* AoaBox() const { return fAoa; }
  QComboBox* ClockBox() const { return fClock; }
  QDoubleSpinBox* RadiusEdit() const { return fRadius; }
  QComboBox* ZeroBox() const { return fZero; }
  QComboBox* DetrendBox() const { return fDetrend; }
  QSpinBox* PolyOrderEdit() const { return fPolyOrder; }
  QLineEdit* BreakpointsEdit() const { return fBreakpoints; }
  QSpinBox* ButterOrderEdit() const { return fButterOrder; }
  QDoubleSpinBox* ButterWnEdit() const { return fButterWn; }
  QDoubleSpinBox* GaussEdit() const { return fGauss; }
  QSpinBox* EoMinEdit() const { return fEoMin; }
  QSpinBox* EoMaxEdit() const { return fEoMax; }
  QSpinBox* MedianRevsEdit() const { return fMedianRevs; }
  QLineEdit* GatesEdit() const { return fGates; }
  QPushButton* CalcButton() const { return fCalc; }
  QPushButton* StopButton() const { return fStop; }
  QProgressBar* ProgressBar() const { return fProgress; }
  QLabel* StatusLabel() const { return fStatus; }
  QSpinBox* BladeBox() const { return fBlade; }
  QComboBox* XAxisBox() const { return fXAxis; }
  QComboBox* DataBox() const { return fData; }
  QComboBox* PkpkBladesBox() const { return fPkpkBlades; }
  TVibrationChart* DeflectionChart() const { return fDeflection; }
  TVibrationChart* PkpkChart() const { return fPkpk; }
  TVibrationChart* CampbellChart() const { return fCampbell; }
  QTableWidget* ResonanceTable() const { return fResTable; }
  QTableWidget* AllocationTable() const { return fAllocTable; }
  QAction* ExportAction(int i) const { return fExports.at(static_cast<std::size_t>(i)); }

  static constexpr const char* kTitle = "Колебания лопаток";
  static constexpr const char* kStaleText = "Запись изменена после расчёта — пересчитать";

 signals:
  // A calculation has ended (finished, stopped or failed).
  void calculationEnded();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildWindow();
  void OnRecordingChanged();
  // Forgets the result: tables emptied, charts bare, exports off.
  void DropResult();
  void Finished();
  void SetBusy(bool busy);
  void ShowResult();
  void FillResonanceTable();
  void FillAllocationTable();
  // Shares the tables' width by what their columns need (the resonances first).
  void FitTables();
  // Whether a table export may go on: always on current results; on stale ones, when the
  // user says so.
  bool ExportStaleAgreed();
  void DrawDeflection();
  void DrawPkpk();
  void DrawCampbell();
  void PlaceEoLabels();
  void UpdateStatus();
  void RefreshClock();
  const analysis::vibration::Resonance* SelectedResonance() const;

  Session& fSession;
  std::function<FileDialogs&()> fDialogs;

  // The calculation: the worker, its stop flag, its progress and what it hands back.
  struct Outcome;
  QThread* fWorker = nullptr;
  std::shared_ptr<std::atomic<bool>> fStopFlag;
  std::shared_ptr<Outcome> fOutcome;
  std::unique_ptr<recording::ProgressSink> fSink;
  analysis::vibration::VibrationOptions fRunning;
  bool fCloseWhenDone = false;

  std::shared_ptr<const analysis::vibration::VibrationResult> fResult;
  analysis::vibration::VibrationOptions fResultOptions;
  std::uint64_t fResultLoad = 0;  // Session::Loads() when fResult was computed
  bool fStale = false;
  QString fLastOutcome;  // "остановлено", an error, or empty
  std::vector<std::pair<int, int>> fRows;  // resonance table row -> (blade index, resonance index)
  int fSelectedRow = -1;
  std::vector<float> fPkpkByDirection;  // per blade: run-up values then run-down values (NaN elsewhere)
  struct CampbellMark {
    int row;
    double rpm, fn, radius;
    const QCPGraph* graph;  // the point as drawn (hidden with its direction)
  };
  std::vector<CampbellMark> fCampbellMarks;
  QSet<QString> fCampbellHidden;  // legend groups of the Campbell diagram the user hid
  std::vector<QCPItemText*> fEoLabels;
  std::vector<int> fEoOfLabel;
  std::vector<double> fFitKeys;               // the fit curve of the selected resonance
  std::vector<std::vector<float>> fFitValues;  // per probe

  // Settings panel.
  QLabel* fTachoLabel;
  QListWidget* fProbes;
  QSpinBox* fBlades;
  QLineEdit* fAngles;
  QComboBox* fAoa;
  QComboBox* fClock;
  std::optional<int> fClockChosen;  // MHz the user chose in the window; none: follow PLD80MHz
  QDoubleSpinBox* fRadius;
  QComboBox* fZero;
  QComboBox* fDetrend;
  QSpinBox* fPolyOrder;
  QLineEdit* fBreakpoints;
  QSpinBox* fButterOrder;
  QDoubleSpinBox* fButterWn;
  QDoubleSpinBox* fGauss;
  QSpinBox* fEoMin;
  QSpinBox* fEoMax;
  QSpinBox* fMedianRevs;
  QLineEdit* fGates;
  QPushButton* fGatesButton;
  QPushButton* fCalc;
  QPushButton* fStop;
  QProgressBar* fProgress;
  QLabel* fStatus;
  QWidget* fSettings;
  bool fRadiusEdited = false;

  // Charts and tables.
  QSpinBox* fBlade;
  QComboBox* fXAxis;
  QComboBox* fData;
  QComboBox* fPkpkBlades;
  TVibrationChart* fDeflection;
  TVibrationChart* fPkpk;
  TVibrationChart* fCampbell;
  QTableWidget* fResTable;
  QTableWidget* fAllocTable;
  QSplitter* fTables;
  std::vector<QAction*> fExports;
};

}  // namespace tiprex::ui
