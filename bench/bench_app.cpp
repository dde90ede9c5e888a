// The main window offscreen: one mouse move over the chart with the hovering
// read-out on, including the repaint of the paint box; a full redraw of the
// chart for comparison; and the in-process part of a start: unit table,
// window, set-up and first painted chart.
//
//   build-<name>/bench/bench_app
//
// It runs in a sandbox (tests/common/Sandbox.h): settings, menu entries and
// every folder the start-up writes lie in a temporary folder, so nothing of
// the user running it or of the system is read or changed, root or not. The
// sandbox holds what a later start of the installed program finds, and the
// start is one without parameters whatever the benchmark's own options, so
// no start-up dialog waits for an answer.

#include "air/SI_Units.h"
#include "app/Diagram.h"
#include "app/StartupSequence.h"
#include "chart/RedizazGraph.h"
#include "common/LaterStart.h"
#include "common/Sandbox.h"

#include "ui_Diagram.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>

#include <benchmark/benchmark.h>

#include <memory>
#include <type_traits>
#include <vector>

namespace {

TDlgDiagram *g_window = nullptr;

// The point GetPointSpec takes: a TMainPoint here, the number 1 or 2 in
// trees from before that type, which compare.sh builds with these sources.
template <class Window, class Id> Id PointParameter(void (Window::*)(Id, double &, double &, double &) const);
using PointId = decltype(PointParameter(&TDlgDiagram::GetPointSpec));

template <class Id = PointId> Id MainPoint(int number)
{
    if constexpr (std::is_enum_v<Id>)
        return number == 1 ? Id::P1 : Id::P2;
    else
        return number;
}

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
        g_window->GetPointSpec(MainPoint(p), T, RH, W);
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
    Sandbox sandbox; // before the application object, so Qt sees its home too
    if (!sandbox.IsValid())
        return 1;
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    startuptest::StoreLaterStartSettings();
    // The benchmark's options are not the program's parameters.
    TStartupOperations ops = DefaultStartupOperations();
    ops.arguments = QStringList{QCoreApplication::applicationFilePath()};
    SetStartupOperations(ops);
    TU_Form::InitializeUnits();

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
    window.reset();
    ResetStartupOperations();
    return 0;
}
