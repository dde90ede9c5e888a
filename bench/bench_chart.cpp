// Drawing costs of the chart's canvas layer and of whole charts on the
// paint box's image.
#include "air/Air.h"
#include "air/SI_Units.h"
#include "chart/RedizazGraph.h"
#include "chart/VirtCanv.h"
#include "common/Sandbox.h"
#include "platform/QtCanvas.h"

#include <QApplication>
#include <benchmark/benchmark.h>
#include <cmath>
#include <memory>
#include <type_traits>
#include <vector>

using namespace platform;

namespace {

struct Surface
{
    Surface() : image(900, 600, QImage::Format_RGB32), canvas(&image), layer(&canvas)
    {
        image.fill(Qt::white);
        layer.SetScaleX(8.5);
        layer.SetScaleY(-12000.0);
        layer.SetOffsetX(20.0);
        layer.SetOffsetY(560.0);
    }
    QImage image;
    QtCanvas canvas;
    CTVirtualCanvas layer;
};

// One family of 100 chart lines of about 200 world points each, the shape of
// a relative-humidity curve family.
void BM_CurveFamily(benchmark::State &state)
{
    Surface s;
    for (auto _ : state) {
        for (int rh = 10; rh <= 100; rh += 10) {
            s.layer.MoveTo(0, 0);
            for (int i = 1; i <= 200; ++i) {
                const double t = i * 0.5;
                s.layer.LineTo(t, 0.0005 * rh / 100.0 * std::exp(t / 20.0));
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * 10 * 200);
}
BENCHMARK(BM_CurveFamily);

// Hover mark on and off again: a 13-pixel ring with a 3-pixel pen in not-XOR.
void BM_NotXorRingToggle(benchmark::State &state)
{
    Surface s;
    s.canvas.Pen().SetMode(pmNotXor);
    s.canvas.Pen().SetWidth(3);
    s.canvas.Brush().SetStyle(bsClear);
    for (auto _ : state) {
        s.canvas.Ellipse(400, 300, 413, 313);
        s.canvas.Ellipse(400, 300, 413, 313);
    }
}
BENCHMARK(BM_NotXorRingToggle);

void BM_LabelText(benchmark::State &state)
{
    Surface s;
    s.canvas.Brush().SetStyle(bsClear);
    for (auto _ : state)
        s.layer.TextOut(50, 0.02, QStringLiteral("0.025"));
}
BENCHMARK(BM_LabelText);

// A whole chart as the main window has it: 900 x 666 unless asked
// otherwise, border 10, the four family titles, P1 (25 C, 50 %), P2 (15 C,
// 50 %) linked to P1 and their mixture P3.
template <class Kind> struct ChartSurface
{
    explicit ChartSurface(int width = 900, int height = 666)
        : image(width, height, QImage::Format_RGB32), canvas(&image), chart(&canvas, [](double, double) {})
    {
        image.fill(Qt::white);
        chart.SetDimensions(width, height);
        chart.SetBorder(10);
        chart.SetDBTempTitle(QStringLiteral("Dry bulb temperature"));
        chart.SetAHTitle(QStringLiteral("Absolute humidity"));
        chart.SetRHTitle(QStringLiteral("Relative humidity"));
        chart.SetETitle(QStringLiteral("Enthalpy"));
        TAir air(0.0);
        chart.AddPoint(1, QStringLiteral("P1"), 25, air.AbsoluteHumidity(50, 25), 0, true);
        chart.AddPoint(2, QStringLiteral("P2"), 15, air.AbsoluteHumidity(50, 15), 1, true);
        chart.AddPoint(3, QStringLiteral("P3"), 20, air.AbsoluteHumidity(50.8, 20), 0, true);
    }
    QImage image;
    QtCanvas canvas;
    Kind chart;
};

// One repaint: clear the image (as the paint box does) and draw everything
// with the legend, at the window's size and at four times it.
template <class Kind> void BM_DrawDiagram(benchmark::State &state)
{
    TAirPropDiagram::RestoreRegistryDefaults();
    ChartSurface<Kind> s(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    for (auto _ : state) {
        s.image.fill(Qt::white);
        s.chart.DrawDiagram(true);
    }
}
BENCHMARK(BM_DrawDiagram<TRedizazDiagram>)->Args({900, 666})->Args({3600, 2664})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DrawDiagram<TMollierDiagram>)->Args({900, 666})->Args({3600, 2664})->Unit(benchmark::kMillisecond);

// The floor under every redraw: clearing the image alone.
void BM_ClearImage(benchmark::State &state)
{
    QImage image(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), QImage::Format_RGB32);
    for (auto _ : state) {
        image.fill(Qt::white);
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(BM_ClearImage)->Args({900, 666})->Args({3600, 2664})->Unit(benchmark::kMicrosecond);

// Mouse moves across the plot: each iteration is one OnHoover at the next
// of 400 positions on a line from 5 C below P2 through P2, P3 and P1 to 5 C
// above P1, and back; near each point its mark goes on, and off again at
// the next move away.
template <class Kind> void BM_HoverAcross(benchmark::State &state)
{
    TAirPropDiagram::RestoreRegistryDefaults();
    ChartSurface<Kind> s;
    s.chart.DrawDiagram(true);
    TAir air(0.0);
    const double w1 = air.AbsoluteHumidity(50, 25), w2 = air.AbsoluteHumidity(50, 15);
    std::vector<std::pair<int, int>> path;
    for (int i = 0; i < 400; ++i) {
        const double f = (i < 200 ? i : 399 - i) / 199.0 * 2.0 - 0.5; // -0.5 .. 1.5
        const double t = 15 + 10 * f, w = w2 + (w1 - w2) * f;
        if constexpr (std::is_same_v<Kind, TRedizazDiagram>)
            path.emplace_back(s.chart.MapX(t + 40), s.chart.MapY(0.0451 - w));
        else
            path.emplace_back(s.chart.MapX(w), s.chart.MapY(60 - t));
    }
    size_t k = 0;
    for (auto _ : state) {
        const auto [x, y] = path[k];
        s.chart.OnHoover(x, y);
        k = (k + 1) % path.size();
    }
}
BENCHMARK(BM_HoverAcross<TRedizazDiagram>)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HoverAcross<TMollierDiagram>)->Unit(benchmark::kMicrosecond);

// The dearest move: from a point onto open plot or back, so that every
// iteration erases one mark or draws one.
template <class Kind> void BM_HoverMarkToggle(benchmark::State &state)
{
    TAirPropDiagram::RestoreRegistryDefaults();
    ChartSurface<Kind> s;
    s.chart.DrawDiagram(true);
    TAir air(0.0);
    const double w1 = air.AbsoluteHumidity(50, 25);
    const bool redizaz = std::is_same_v<Kind, TRedizazDiagram>;
    const int px = redizaz ? s.chart.MapX(65) : s.chart.MapX(w1);
    const int py = redizaz ? s.chart.MapY(0.0451 - w1) : s.chart.MapY(35);
    const int qx = redizaz ? s.chart.MapX(75) : s.chart.MapX(0.002);
    const int qy = redizaz ? s.chart.MapY(0.0451 - 0.002) : s.chart.MapY(35);
    bool on = false;
    for (auto _ : state) {
        on = !on;
        s.chart.OnHoover(on ? px : qx, on ? py : qy);
    }
}
BENCHMARK(BM_HoverMarkToggle<TRedizazDiagram>)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HoverMarkToggle<TMollierDiagram>)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    Sandbox sandbox; // the charts read their colours from the settings store
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    TU_Form::InitializeUnits();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
