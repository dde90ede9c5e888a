// Draws both chart kinds with three sample points (P1, P2 linked to P1,
// and their mixture P3) into PNG files, once with the SI units and once
// with the imperial ones, so the layout can be looked at.
//
//   chartshots [output folder]     (default: the current folder)

#include "air/Air.h"
#include "air/SI_Units.h"
#include "chart/RedizazGraph.h"
#include "platform/QtCanvas.h"

#include <QApplication>
#include <QDir>
#include <QImage>

#include <cstdio>
#include <memory>

namespace {

constexpr int Width = 900;
constexpr int Height = 666;

void AddImperialUnits()
{
    // Scales are SI units per imperial unit, as the main window adds them.
    TU_Form::AddDimension(U_Enthalpy, QStringLiteral("BTU/lbs"), 1, 2.326L, 0.0L);
    TU_Form::AddDimension(U_Humidity, QStringLiteral("GPP"), 1, 1.0L / 7000.0L, 0.0L);
}

void UseUnits(bool imperial)
{
    TU_Form::SetNewIndex(U_Temperature, imperial ? 1 : 0, false);
    TU_Form::SetNewIndex(U_Humidity, imperial ? TU_Form::DimensionCount(U_Humidity) - 1 : 0, false);
    TU_Form::SetNewIndex(U_Enthalpy, imperial ? TU_Form::DimensionCount(U_Enthalpy) - 1 : 0, false);
}

bool Shoot(bool redizaz, const QString &file)
{
    QImage image(Width, Height, QImage::Format_RGB32);
    image.fill(Qt::white);
    platform::QtCanvas canvas(&image);
    std::unique_ptr<TAirPropDiagram> chart;
    if (redizaz)
        chart = std::make_unique<TRedizazDiagram>(&canvas);
    else
        chart = std::make_unique<TMollierDiagram>(&canvas);
    chart->SetDimensions(Width, Height);
    chart->SetBorder(10);
    chart->SetAltitude(0.0);
    chart->SetDBTempTitle(QStringLiteral("Dry bulb temperature"));
    chart->SetAHTitle(QStringLiteral("Absolute humidity"));
    chart->SetRHTitle(QStringLiteral("Relative humidity"));
    chart->SetETitle(QStringLiteral("Enthalpy"));

    TAir air(0.0);
    const double t1 = 25.0, rh1 = 50.0, t2 = 15.0, rh2 = 50.0;
    chart->AddPoint(1, QStringLiteral("P1"), t1, air.AbsoluteHumidity(rh1, t1), 0, true);
    chart->AddPoint(2, QStringLiteral("P2"), t2, air.AbsoluteHumidity(rh2, t2), 1, true);
    // Equal airflows of 110 l/s (396 m3/h) mixed.
    double flow = 396.0, t3 = t2, rh3 = rh2;
    air.AdiabaticMix(flow, t3, rh3, 396.0, t1, rh1);
    chart->AddPoint(3, QStringLiteral("P3"), t3, air.AbsoluteHumidity(rh3, t3), 0, true);

    chart->DrawDiagram(true);
    if (!image.save(file)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
        return false;
    }
    std::printf("%s\n", qPrintable(file));
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    QApplication app(argc, argv);
    const QDir out(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath());
    if (!out.exists() && !QDir().mkpath(out.absolutePath())) {
        std::fprintf(stderr, "cannot create %s\n", qPrintable(out.absolutePath()));
        return 1;
    }

    TU_Form::InitializeUnits();
    AddImperialUnits();
    TAirPropDiagram::RestoreRegistryDefaults();

    bool ok = true;
    for (bool imperial : {false, true}) {
        UseUnits(imperial);
        const QString suffix = imperial ? QStringLiteral("imperial") : QStringLiteral("si");
        ok &= Shoot(true, out.filePath(QStringLiteral("redizaz_%1.png").arg(suffix)));
        ok &= Shoot(false, out.filePath(QStringLiteral("mollier_%1.png").arg(suffix)));
    }
    TU_Form::CleanupUnits();
    return ok ? 0 : 1;
}
