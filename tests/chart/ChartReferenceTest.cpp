// Whole charts against stored pictures: both kinds in SI and imperial units,
// at the main window's size and four times it, with three linked points,
// the legend and hover marks. Any change to the drawing code must leave
// every pixel as it was.
//
// The pictures are made again (after a deliberate change of the drawing)
// by running this test with NIMBREL_WRITE_CHART_REFERENCE set to a folder:
// the pictures are then written there instead of compared.

#include "ChartFixture.h"

#include <QDir>
#include <QString>
#include <cstdint>
#include <cstdio>
#include <vector>

using namespace platform;

namespace {

// What is on the chart besides the lines.
enum class Marks { None, PointRing, LegendBox, RingOnAndOff, BoxOnAndOff };

struct Scene
{
    bool mollier;
    bool imperial;
    int width;
    int height;
    Marks marks;
};

QString FileName(const Scene &s)
{
    static const char *const marks[] = {"", "_ring", "_box", "_ring_off", "_box_off"};
    return QStringLiteral("%1_%2_%3x%4%5.png")
        .arg(s.mollier ? QStringLiteral("mollier") : QStringLiteral("redizaz"),
             s.imperial ? QStringLiteral("imperial") : QStringLiteral("si"))
        .arg(s.width)
        .arg(s.height)
        .arg(QLatin1String(marks[static_cast<int>(s.marks)]));
}

class ChartReferenceTest : public ChartTest
{
protected:
    template <class Kind> QImage Draw(const Scene &s)
    {
        QImage picture(s.width, s.height, QImage::Format_RGB32);
        picture.fill(Qt::white);
        QtCanvas c(&picture);
        c.Font().SetName(QStringLiteral("Arial"));
        ChartProbe<Kind> chart(&c);
        chart.SetDimensions(s.width, s.height);
        chart.SetBorder(10);
        chart.SetAltitude(0.0);
        chart.SetDBTempTitle(QStringLiteral("Dry bulb temperature"));
        chart.SetAHTitle(QStringLiteral("Absolute humidity"));
        chart.SetRHTitle(QStringLiteral("Relative humidity"));
        chart.SetETitle(QStringLiteral("Enthalpy"));
        chart.AddPoint(1, QStringLiteral("P1"), 25.0, air.AbsoluteHumidity(50.0, 25.0), 0, true);
        chart.AddPoint(2, QStringLiteral("P2"), 15.0, air.AbsoluteHumidity(50.0, 15.0), 1, true);
        chart.AddPoint(3, QStringLiteral("P3"), 20.0, air.AbsoluteHumidity(50.8, 20.0), 0, true);
        chart.DrawDiagram(true);

        // Over P1 for the ring; over the second legend square for the box.
        const bool redizaz = !s.mollier;
        const double w1 = air.AbsoluteHumidity(50.0, 25.0);
        const int ringX = redizaz ? chart.MapX(65.0) : chart.MapX(w1);
        const int ringY = redizaz ? chart.MapY(0.0451 - w1) : chart.MapY(35.0);
        const platform::TRect g = chart.v_GraphRect;
        const int boxX = g.Left + chart.v_MaxLegendItem + 2;
        const int boxY = g.Bottom + chart.v_LegendOffset + chart.v_TextHeight / 2;
        // A spot on open plot with no point near.
        const int awayX = redizaz ? chart.MapX(10.0) : chart.MapX(0.001);
        const int awayY = redizaz ? chart.MapY(0.0451 - 0.001) : chart.MapY(50.0);
        switch (s.marks) {
        case Marks::None: break;
        case Marks::PointRing: chart.OnHoover(ringX, ringY); break;
        case Marks::LegendBox: chart.OnHoover(boxX, boxY); break;
        case Marks::RingOnAndOff:
            chart.OnHoover(ringX, ringY);
            chart.OnHoover(awayX, awayY);
            break;
        case Marks::BoxOnAndOff:
            chart.OnHoover(boxX, boxY);
            chart.OnHoover(awayX, awayY);
            break;
        }
        return picture;
    }

    // Each scene with the units as the fixture sets them up.
    void CheckEach(const std::vector<Scene> &scenes)
    {
        for (const Scene &s : scenes) {
            Check(s);
            TearDown();
            SetUp();
        }
    }

    void Check(const Scene &s)
    {
        if (s.imperial)
            UseImperialUnits();
        const QImage picture = s.mollier ? Draw<TMollierDiagram>(s) : Draw<TRedizazDiagram>(s);
        const QString name = FileName(s);
        const QString out = qEnvironmentVariable("NIMBREL_WRITE_CHART_REFERENCE");
        if (!out.isEmpty()) {
            ASSERT_TRUE(QDir().mkpath(out));
            ASSERT_TRUE(picture.save(QDir(out).filePath(name)));
            return;
        }
        const QImage stored = QImage(QDir(QStringLiteral(NIMBREL_CHART_REFERENCE_DIR)).filePath(name))
                                  .convertToFormat(QImage::Format_RGB32);
        ASSERT_FALSE(stored.isNull()) << qPrintable(name);
        ASSERT_EQ(stored.size(), picture.size()) << qPrintable(name);
        long long differ = 0, ink = 0;
        int firstX = -1, firstY = -1;
        for (int y = 0; y < picture.height(); ++y) {
            const auto *a = reinterpret_cast<const std::uint32_t *>(picture.constScanLine(y));
            const auto *b = reinterpret_cast<const std::uint32_t *>(stored.constScanLine(y));
            for (int x = 0; x < picture.width(); ++x) {
                ink += (a[x] & 0xFFFFFFu) != 0xFFFFFFu;
                if ((a[x] & 0xFFFFFFu) != (b[x] & 0xFFFFFFu) && differ++ == 0) {
                    firstX = x;
                    firstY = y;
                }
            }
        }
        EXPECT_GT(ink, 20000) << qPrintable(name);
        EXPECT_EQ(differ, 0) << qPrintable(name) << ": first difference at " << firstX << ", " << firstY;
    }
};

constexpr int kW = 900, kH = 666;
constexpr int kBigW = 3600, kBigH = 2664;

TEST_F(ChartReferenceTest, ChartsAtTheWindowSize)
{
    CheckEach({{false, false, kW, kH, Marks::None},
               {false, true, kW, kH, Marks::None},
               {true, false, kW, kH, Marks::None},
               {true, true, kW, kH, Marks::None}});
}

TEST_F(ChartReferenceTest, ChartsAtFourTimesTheWindowSize)
{
    CheckEach({{false, false, kBigW, kBigH, Marks::None},
               {false, true, kBigW, kBigH, Marks::None},
               {true, false, kBigW, kBigH, Marks::None},
               {true, true, kBigW, kBigH, Marks::None}});
}

TEST_F(ChartReferenceTest, HoverMarksOnAndOff)
{
    std::vector<Scene> scenes;
    for (bool mollier : {false, true})
        for (Marks m : {Marks::PointRing, Marks::LegendBox, Marks::RingOnAndOff, Marks::BoxOnAndOff})
            scenes.push_back({mollier, false, kW, kH, m});
    CheckEach(scenes);
}

// A mark changes pixels (so the scenes above do test the marks), and a mark
// drawn and erased again leaves the plain chart behind.
TEST_F(ChartReferenceTest, MarksShowAndErasingThemLeavesThePlainChart)
{
    const std::pair<Marks, bool> cases[] = {
        {Marks::PointRing, false}, {Marks::LegendBox, false}, {Marks::RingOnAndOff, true}, {Marks::BoxOnAndOff, true}};
    for (bool mollier : {false, true}) {
        const Scene plain{mollier, false, kW, kH, Marks::None};
        const QImage a = mollier ? Draw<TMollierDiagram>(plain) : Draw<TRedizazDiagram>(plain);
        for (const auto &[m, samePicture] : cases) {
            const Scene marked{mollier, false, kW, kH, m};
            const QImage b = mollier ? Draw<TMollierDiagram>(marked) : Draw<TRedizazDiagram>(marked);
            EXPECT_EQ(a == b, samePicture) << qPrintable(FileName(marked));
        }
    }
}

// A chart remembers air states between redraws; a new altitude must not
// draw from the old ones.
template <class Kind> void CheckAltitudeChange(QImage &image, QtCanvas &canvas)
{
    auto draw = [&](Kind &chart) {
        image.fill(Qt::white);
        chart.SetDimensions(image.width(), image.height());
        chart.SetBorder(10);
        chart.DrawDiagram(true);
        return image.copy();
    };
    Kind reused(&canvas);
    reused.SetAltitude(0.0);
    const QImage atSeaLevel = draw(reused);
    reused.SetAltitude(3000.0);
    const QImage redrawn = draw(reused);
    Kind fresh(&canvas);
    fresh.SetAltitude(3000.0);
    const QImage freshly = draw(fresh);
    EXPECT_FALSE(redrawn == atSeaLevel);
    EXPECT_TRUE(redrawn == freshly);
}

TEST_F(ChartReferenceTest, RedrawAfterAnAltitudeChangeMatchesAFreshChart)
{
    CheckAltitudeChange<TRedizazDiagram>(image, *canvas);
    CheckAltitudeChange<TMollierDiagram>(image, *canvas);
}

} // namespace
