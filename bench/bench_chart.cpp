// Drawing costs of the chart's canvas layer on the paint box's image.
#include "chart/VirtCanv.h"
#include "platform/QtCanvas.h"

#include <QGuiApplication>
#include <benchmark/benchmark.h>
#include <cmath>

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

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
