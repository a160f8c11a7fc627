// Panning the speed chart with the statistics view's load: 34 series of 131 072 points
// each. A right-button drag sends a mouse move per pixel, many per screen frame; the
// chart moves its axes at once and draws once per frame (queued replot), where it used to
// draw the whole plot for every move.
// Target: a frame of ten moves costs about what one move costs (one drawing), so a drag
// stays fluid at 34 × 131 072 points.
//
// A second benchmark draws the statistics view with all 34 histograms shown (Replot34).
//
// Usage: bench_chart [benchmark flags]   (offscreen platform unless one is set)

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCoreApplication>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "ui/SpeedChart.h"

namespace {

constexpr int kSeries = 34;
constexpr int kPoints = 131'072;

std::unique_ptr<tiprex::ui::TChart> MakeChart() {
  auto chart = std::make_unique<tiprex::ui::TChart>();
  chart->resize(1200, 700);
  for (int s = 0; s < kSeries; ++s) {
    QCPGraph* graph = chart->addGraph();
    graph->setAdaptiveSampling(true);
    QVector<QCPGraphData> points(kPoints);
    for (int i = 0; i < kPoints; ++i)
      points[i] = {double(i), 1000.0 + 50.0 * std::sin(i * 0.001 + s) + s * 10.0};
    graph->data()->set(points, true);
  }
  chart->xAxis->setRange(0, kPoints / 4.0);
  chart->yAxis->setRange(900, 1500);
  chart->show();
  chart->replot();
  return chart;
}

// One screen frame of a drag: `moves` pans of 2 pixels, then the event loop's turn (where
// the queued replot draws). `immediate`: the axis moved and the plot drawn at every move,
// as before.
void PanFrame(benchmark::State& state) {
  const int moves = static_cast<int>(state.range(0));
  const bool immediate = state.range(1) != 0;
  const auto chart = MakeChart();
  long replots = 0;
  QObject::connect(chart.get(), &QCustomPlot::afterReplot, [&replots] { ++replots; });
  int direction = 1;
  for (auto _ : state) {
    for (int m = 0; m < moves; ++m) {
      if (immediate) {
        // What a move did before: shift the axis and draw everything at once.
        chart->xAxis->moveRange(chart->xAxis->pixelToCoord(0) - chart->xAxis->pixelToCoord(2 * direction));
        chart->replot();
      } else {
        chart->PanByPixels(2 * direction);
      }
    }
    QCoreApplication::processEvents();
    direction = -direction;
  }
  state.counters["moves/frame"] = moves;
  state.counters["replots/frame"] = double(replots) / double(state.iterations());
}

BENCHMARK(PanFrame)
    ->ArgNames({"moves", "immediate"})
    ->Args({1, 0})
    ->Args({10, 0})
    ->Args({10, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The statistics view's replot: 34 histogram series of 131 072 points, filled once as
// the view fills them (one container set per series), then drawn in full. `zoom`: the
// visible share of the revolution in percent (100: the whole revolution, what
// "Просмотр стат." shows first). Target: under 100 ms per drawing.
void Replot34(benchmark::State& state) {
  const double share = double(state.range(0)) / 100.0;
  auto chart = std::make_unique<tiprex::ui::TChart>();
  chart->resize(1200, 700);
  for (int s = 0; s < kSeries; ++s) {
    QCPGraph* graph = chart->addGraph();
    graph->setAdaptiveSampling(true);
    // Blade peaks: twelve narrow bells per revolution, a little noise between.
    QVector<QCPGraphData> points(kPoints);
    for (int i = 0; i < kPoints; ++i) {
      const double phase = std::fmod(i * 12.0 / kPoints + s * 0.01, 1.0) - 0.5;
      points[i] = {i * (3141.59 / kPoints), std::floor(400.0 * std::exp(-phase * phase * 4000.0)) + (i * 7 + s) % 3};
    }
    graph->data()->set(points, true);
  }
  chart->xAxis->setRange(0, 3141.59 * share);
  chart->yAxis->setRange(0, 420);
  chart->show();
  for (auto _ : state) chart->replot();
}

BENCHMARK(Replot34)->ArgName("visible%")->Arg(100)->Arg(10)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
