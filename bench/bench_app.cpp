// The main window offscreen: one mouse move over the chart with the hovering
// read-out on, including the repaint of the paint box; a full redraw of the
// chart for comparison; and the in-process part of a start: unit table,
// window, set-up and first painted chart.
//
//   build-<name>/bench/bench_app
//
// The registry store goes to a temporary folder, so stored choices of the
// user running the benchmark are neither read nor changed.

#include "air/SI_Units.h"
#include "app/Diagram.h"
#include "chart/RedizazGraph.h"
#include "app/StartupTestUtil.h"
#include "platform/Registry.h"

#include "ui_Diagram.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

TDlgDiagram *g_window = nullptr;

void SendMove(QWidget *target, QPoint p)
{
    const QPointF local(p);
    QMouseEvent move(QEvent::MouseMove, local, target->mapToGlobal(local), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(target, &move);
}

// Positions across the plot right of the entry column, some on the points.
std::vector<QPoint> HoverPath()
{
    const QWidget *pb = g_window->Form()->PB_Diagram;
    std::vector<QPoint> path;
    for (int i = 0; i < 64; ++i)
        path.emplace_back(520 + (i * 37) % (pb->width() - 560), 60 + (i * 53) % (pb->height() - 140));
    TAirPropDiagram *chart = g_window->Diagram();
    double T, RH, W;
    for (int p = 1; p <= 2; ++p) {
        g_window->GetPointSpec(p, T, RH, W);
        path.emplace_back(chart->MapX(T + 40.0), chart->MapY(0.0451 - W));
    }
    return path;
}

// One move and the repaint it asks for (paint box and read-out), as the
// event loop would do it before the next move.
void BM_HoverMoveWithRepaint(benchmark::State &state)
{
    QWidget *pb = g_window->Form()->PB_Diagram;
    const std::vector<QPoint> path = HoverPath();
    size_t i = 0;
    for (auto _ : state) {
        SendMove(pb, path[i]);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
        i = (i + 1) % path.size();
    }
    benchmark::DoNotOptimize(g_window->Form()->Txt_DryBulb->text());
}
BENCHMARK(BM_HoverMoveWithRepaint)->Unit(benchmark::kMicrosecond);

void BM_FullChartRedraw(benchmark::State &state)
{
    auto *pb = g_window->Form()->PB_Diagram;
    for (auto _ : state) {
        pb->Invalidate();
        pb->repaint();
    }
}
BENCHMARK(BM_FullChartRedraw)->Unit(benchmark::kMicrosecond);

// Runs last: it rebuilds the process-wide unit table for every start.
void BM_StartToFirstPaint(benchmark::State &state)
{
    for (auto _ : state) {
        TU_Form::CleanupUnits();
        TU_Form::InitializeUnits();
        TDlgDiagram window;
        window.show();
        window.Form()->PB_Diagram->repaint();
        benchmark::DoNotOptimize(window.Form()->PB_Diagram->Image().constBits());
        window.hide();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}
BENCHMARK(BM_StartToFirstPaint)->Unit(benchmark::kMillisecond)->Iterations(30);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    QTemporaryDir dir;
    platform::Registry::setUserConfigDir(dir.path() + QStringLiteral("/user"));
    platform::Registry::setSystemConfigDir(dir.path() + QStringLiteral("/system"));
    TU_Form::InitializeUnits();
    // A later start: the first showing asks nothing and installs nothing.
    const startuptest::LaterStart later;

    auto window = std::make_unique<TDlgDiagram>();
    g_window = window.get();
    window->show();
    QApplication::processEvents();
    Ui::TDlgDiagram *f = window->Form();
    f->Btn_Point1Set->click();
    f->Btn_Point2Set->click();
    f->Btn_MixAir->click();
    f->RB_Hovering->click();
    f->PB_Diagram->repaint();
    QApplication::processEvents();

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_window = nullptr;
    return 0;
}
