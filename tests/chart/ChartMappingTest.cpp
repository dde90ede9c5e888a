// Both chart kinds through their one mapping from an air state to the
// chart's world: where it puts the range, that ScreenToAir reads it back,
// and the point marks drawn through it with each kind's own rules.

#include "ChartFixture.h"

#include <cmath>
#include <memory>
#include <vector>

using namespace platform;

namespace {

// A state point to place on a chart.
struct Spot
{
    QString name;
    double t, w;
    bool hairLines;
};

int Sign(int v)
{
    return (v > 0) - (v < 0);
}

class ChartMappingTest : public ChartTest
{
protected:
    // A drawn chart of either kind, with what the tests read of it.
    struct Drawn
    {
        std::unique_ptr<TAirPropDiagram> owner;
        TAirPropDiagram *chart = nullptr;
        TRect plot;
        double scaleX = 0, scaleY = 0;
        int textHeight = 0;
    };

    template <class Probe> Drawn DrawKind(const std::vector<Spot> &spots)
    {
        Clear();
        auto probe = std::make_unique<Probe>(canvas.get());
        Prepare(*probe);
        int id = 0;
        for (const Spot &s : spots)
            probe->AddPoint(++id, s.name, s.t, s.w, 0, s.hairLines);
        probe->DrawDiagram(true);
        Drawn d;
        d.plot = probe->v_GraphRect;
        d.scaleX = probe->v_ScaleX;
        d.scaleY = probe->v_ScaleY;
        d.textHeight = probe->v_TextHeight;
        d.chart = probe.get();
        d.owner = std::move(probe);
        return d;
    }
    Drawn Draw(bool Mollier, const std::vector<Spot> &spots = {})
    {
        return Mollier ? DrawKind<MollierProbe>(spots) : DrawKind<RedizazProbe>(spots);
    }

    static int PixelX(const Drawn &d, double T, double W) { return d.chart->MapX(d.chart->AirToWorld(T, W).X); }
    static int PixelY(const Drawn &d, double T, double W) { return d.chart->MapY(d.chart->AirToWorld(T, W).Y); }

    // Red pixels on the n pixels from (x, y) (excluded) towards (toX, toY),
    // along a row or a column.
    int RedFrom(int x, int y, int toX, int toY, int n) const
    {
        const int dx = Sign(toX - x), dy = Sign(toY - y);
        int red = 0;
        for (int i = 1; i <= n; ++i)
            red += Pixel(x + i * dx, y + i * dy) == clRed;
        return red;
    }
};

TEST_F(ChartMappingTest, TheRangeCornersLandOnThePlotCorners)
{
    // Redizazmetric: temperature across, humidity ratio up. Mollier:
    // humidity ratio across, temperature up.
    struct Corner
    {
        double t, w;
        bool right, top; // of the redizazmetric plot; the Mollier plot swaps the axes
    };
    const Corner corners[] = {
        {ChartMinT, 0.0, false, false},
        {ChartMaxT, 0.0, true, false},
        {ChartMinT, 0.0451, false, true},
        {ChartMaxT, 0.0451, true, true},
    };
    for (bool mollier : {false, true}) {
        const Drawn d = Draw(mollier);
        for (const Corner &c : corners) {
            const bool right = mollier ? c.top : c.right;
            const bool top = mollier ? c.right : c.top;
            EXPECT_EQ(PixelX(d, c.t, c.w), right ? d.plot.Right : d.plot.Left)
                << (mollier ? "Mollier " : "redizaz ") << c.t << " " << c.w;
            EXPECT_EQ(PixelY(d, c.t, c.w), top ? d.plot.Top : d.plot.Bottom)
                << (mollier ? "Mollier " : "redizaz ") << c.t << " " << c.w;
        }
    }
}

TEST_F(ChartMappingTest, ScreenToAirReadsBackWhatTheMappingPlaces)
{
    struct State
    {
        double t, rh;
    };
    const State states[] = {{-35, 60}, {-10, 30}, {0, 90}, {10, 5}, {25, 50}, {37, 80}, {55, 20}};
    for (bool mollier : {false, true}) {
        const Drawn d = Draw(mollier);
        for (const State &s : states) {
            const double w = air.AbsoluteHumidity(s.rh, s.t);
            double T = 0, W = 0;
            d.chart->ScreenToAir(PixelX(d, s.t, w), PixelY(d, s.t, w), T, W);
            // Within the pixel the state was rounded to.
            const double tPixel = mollier ? 1.0 / d.scaleY : 1.0 / d.scaleX;
            const double wPixel = mollier ? 1.0 / d.scaleX : 1.0 / d.scaleY;
            EXPECT_NEAR(T, s.t, tPixel) << (mollier ? "Mollier " : "redizaz ") << s.t;
            EXPECT_NEAR(W, w, wPixel) << (mollier ? "Mollier " : "redizaz ") << s.t;
        }
    }
}

// The disc sits on the mapped state; the dotted guide lines run from it to
// the two edges that carry the scales (humidity ratio 0 and 60 C) on both
// kinds; the name stands TH + 3 pixels above, at the point on the
// redizazmetric chart and half a line right of it on the Mollier diagram.
TEST_F(ChartMappingTest, PointMarksFollowTheMappingWithEachKindsNamePlace)
{
    const double t = 25, w = air.AbsoluteHumidity(50, 25);
    for (bool mollier : {false, true}) {
        const char *kind = mollier ? "Mollier" : "redizaz";
        const Drawn d = Draw(mollier, {{QStringLiteral("P1"), t, w, true}});
        const int x = PixelX(d, t, w), y = PixelY(d, t, w);
        EXPECT_EQ(Pixel(x, y), clRed) << kind;

        // Guide lines: dots (3 on, 3 off) next to the edge they end on.
        const int dryX = PixelX(d, t, 0.0), dryY = PixelY(d, t, 0.0);
        const int hotX = PixelX(d, ChartMaxT, w), hotY = PixelY(d, ChartMaxT, w);
        EXPECT_GE(RedFrom(dryX, dryY, x, y, 12), 4) << kind << ": guide line to humidity ratio 0";
        EXPECT_GE(RedFrom(hotX, hotY, x, y, 12), 4) << kind << ": guide line to 60 C";

        // Name: its first blue column at its left edge, on white.
        const int nameX = x + (mollier ? d.textHeight / 2 : 0);
        const int nameY = y - d.textHeight - 3;
        EXPECT_EQ(Pixel(nameX, nameY), clWhite) << kind;
        int firstBlue = -1;
        for (int xx = x - 10; xx < x + 40 && firstBlue < 0; ++xx)
            for (int yy = nameY; yy < nameY + d.textHeight; ++yy)
                if (Pixel(xx, yy) == clBlue) {
                    firstBlue = xx;
                    break;
                }
        EXPECT_GE(firstBlue, nameX) << kind;
        EXPECT_LE(firstBlue, nameX + 3) << kind;
    }
}

// The hover mark round a point: a ring on the redizazmetric chart (the
// disc inside stays as drawn), a filled disc on the Mollier diagram (its
// inside is inverted too); both go away bit for bit.
TEST_F(ChartMappingTest, HoverMarkIsARingOrAFilledDiscAsTheKindHasIt)
{
    const double t = 20, w = air.AbsoluteHumidity(50, 20);
    for (bool mollier : {false, true}) {
        const char *kind = mollier ? "Mollier" : "redizaz";
        const Drawn d = Draw(mollier, {{QString(), t, w, false}});
        const QImage drawn = image.copy();
        const int x = PixelX(d, t, w), y = PixelY(d, t, w);
        d.chart->OnHoover(x, y);
        EXPECT_EQ(image.pixel(x, y) != drawn.pixel(x, y), mollier) << kind;
        // The outline, 6 pixels out, is inverted on both.
        EXPECT_NE(image.pixel(x + 5, y), drawn.pixel(x + 5, y)) << kind;
        EXPECT_EQ(image.pixel(x + 12, y), drawn.pixel(x + 12, y)) << kind;
        d.chart->OnHoover(d.plot.Left + 2, d.plot.Top + 2);
        EXPECT_EQ(image, drawn) << kind;
    }
}

} // namespace
