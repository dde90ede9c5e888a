// Records a chart with three sample points (P1, P2 linked to P1, and P3)
// as an enhanced metafile the size of the report's picture, so it can be
// opened in other programs and looked at.
//
//   chartemf <file.emf> [mollier] [legend] [<played.png>]
//
// A PNG file name as last argument also writes the picture as this program
// plays it, for comparison with other programs' rendering.

#include "air/Air.h"
#include "air/SI_Units.h"
#include "chart/RedizazGraph.h"
#include "platform/Metafile.h"
#include "platform/QtCanvas.h"

#include <QApplication>
#include <QImage>

#include <cstdio>
#include <cstring>
#include <memory>

int main(int argc, char **argv)
{
    // The offscreen platform lets the tool run without a display, unless the caller has chosen a
    // platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // With scaling off, drawing sizes stay in device pixels, so the picture keeps exactly Width by
    // Height.
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    QApplication app(argc, argv);
    // Exit code 2 marks a usage error and 1 a file that could not be written.
    if (argc < 2) {
        std::fprintf(stderr, "usage: chartemf <file.emf> [mollier] [legend] [<played.png>]\n");
        return 2;
    }
    bool mollier = false, legend = false;
    QString png;
    // Options after the file name may come in any order; "mollier" and "legend" must match
    // exactly, and the last .png argument wins.
    for (int i = 2; i < argc; ++i) {
        mollier |= std::strcmp(argv[i], "mollier") == 0;
        legend |= std::strcmp(argv[i], "legend") == 0;
        if (QString::fromLocal8Bit(argv[i]).endsWith(QStringLiteral(".png"), Qt::CaseInsensitive))
            png = QString::fromLocal8Bit(argv[i]);
    }

    // Units must be set up before the chart draws; they are cleaned up only once the drawing block
    // has ended.
    TU_Form::InitializeUnits();
    TAirPropDiagram::RestoreRegistryDefaults();

    constexpr int Width = 1200;
    constexpr int Height = 520;
    // This small image only serves as the reference device for the metafile canvas; its pixels per
    // inch are used again when the PNG is played.
    QImage screen(8, 8, QImage::Format_RGB32);
    platform::QtCanvas reference(&screen);
    platform::TMetafile picture(Width, Height);
    {
        platform::TMetafileCanvas canvas(&picture, &reference);
        canvas.Font().SetName(QStringLiteral("Arial"));
        std::unique_ptr<TAirPropDiagram> chart;
        // Without "mollier" the Redizaz chart is drawn.
        if (mollier)
            chart = std::make_unique<TMollierDiagram>(&canvas);
        else
            chart = std::make_unique<TRedizazDiagram>(&canvas);
        chart->SetAltitude(0.0);
        chart->SetDBTempTitle(QStringLiteral("Dry bulb temperature"));
        chart->SetAHTitle(QStringLiteral("Absolute humidity"));
        chart->SetRHTitle(QStringLiteral("Relative humidity"));
        chart->SetETitle(QStringLiteral("Enthalpy"));
        chart->SetDimensions(Width, Height);
        TAir air(0.0);
        const double t1 = 25.0, rh1 = 50.0, t2 = 15.0, rh2 = 50.0;
        chart->AddPoint(1, QStringLiteral("P1"), t1, air.AbsoluteHumidity(rh1, t1), 0, true);
        chart->AddPoint(2, QStringLiteral("P2"), t2, air.AbsoluteHumidity(rh2, t2), 1, true);
        double flow = 396.0, t3 = t2, rh3 = rh2;
        // t3 and rh3 start as P2's state; the call updates them with the mixture of P2 and an
        // equal 396 flow of P1's air, and P3 is plotted from the result.
        air.AdiabaticMix(flow, t3, rh3, 396.0, t1, rh1);
        chart->AddPoint(3, QStringLiteral("P3"), t3, air.AbsoluteHumidity(rh3, t3), 0, true);
        // The legend is drawn only when "legend" was given.
        chart->DrawDiagram(legend);
    }
    TU_Form::CleanupUnits();
    const QString file = QString::fromLocal8Bit(argv[1]);
    if (!picture.SaveToFile(file)) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    if (!png.isEmpty()) {
        QImage played(picture.Width(), picture.Height(), QImage::Format_RGB32);
        played.fill(Qt::white);
        // Playing at the reference canvas's pixels per inch keeps text at the size it was
        // recorded.
        platform::QtCanvas target(&played, false, reference.PixelsPerInch());
        // The whole picture is stretched onto a white image of its own size, so the PNG matches
        // the metafile's pixel size.
        target.StretchDraw(platform::TRect{0, 0, picture.Width(), picture.Height()}, picture);
        if (!played.save(png)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(png));
            return 1;
        }
    }
    // The summary on standard output gives the picture size and the metafile's byte count.
    std::printf("%s: %d x %d pixels, %lld bytes\n", argv[1], picture.Width(), picture.Height(),
                static_cast<long long>(picture.Bytes().size()));
    return 0;
}
