/*
 * Tests a chart drawn in temperature and humidity coordinates, through RedizazProbe, which exposes
 * the layout fields set by drawing. Each test draws with DrawDiagram, reads the plot rectangle,
 * text height and scales from the v_ fields, and maps air states to pixels with PX and PY. The
 * checks then look at pixels and at columns holding ink in a band of rows, to test the layout, the
 * curves and their labels, point drawing and ScreenToAir. ScreenToAir needs a diagram drawn first,
 * because it reads the layout that drawing sets.
 */
#include "ChartFixture.h"

#include <algorithm>
#include <cmath>

using namespace platform;

namespace {

class RedizazTest : public ChartTest
{
protected:
    void SetUp() override
    {
        ChartTest::SetUp();
        // The probe draws on the fixture's canvas, so Clear and the pixel helpers see what it
        // drew.
        chart = std::make_unique<RedizazProbe>(canvas.get());
        Prepare(*chart);
    }
    void TearDown() override
    {
        // Frees the chart before the fixture tears down the canvas it draws on.
        chart.reset();
        ChartTest::TearDown();
    }
    // The chart's x starts at -40, so PX(-40) is MapX(0); with 400 pixels from the left edge,
    // ScreenToAir gives 400 / v_ScaleX - 40.
    int PX(double T) const { return chart->MapX(T + 40); }
    // World y is 0.0451 minus W, so W = 0.0451 is the top edge and W = 0 is the bottom.
    int PY(double W) const { return chart->MapY(0.0451 - W); }
    // Temperature where the saturation curve reaches the top edge.
    double TopExit(double rh) const
    {
        // Bisection over -40 to 60 degrees; this assumes the humidity rises with temperature, so
        // the interval always holds the crossing.
        double lo = -40, hi = 60;
        for (int i = 0; i < 60; ++i) {
            const double mid = (lo + hi) / 2;
            (air.AbsoluteHumidity(rh, mid) < 0.0451 ? lo : hi) = mid;
        }
        return lo;
    }
    std::unique_ptr<RedizazProbe> chart;
};

TEST_F(RedizazTest, ScreenToAirGivesBackTheStateDrawnAtAPixel)
{
    struct State
    {
        double t, rh;
    };
    // States spread over the temperature range, from dry to nearly saturated.
    const std::vector<State> states = {{-35, 60}, {-10, 30}, {0, 90}, {10, 5}, {25, 50}, {37, 80}, {55, 20}};
    for (const State &s : states)
        chart->AddPoint(1, QString(), s.t, air.AbsoluteHumidity(s.rh, s.t), 0, false);
    chart->DrawDiagram(true);
    for (const State &s : states) {
        const double w = air.AbsoluteHumidity(s.rh, s.t);
        const int x = PX(s.t), y = PY(w);
        EXPECT_EQ(Pixel(x, y), clRed) << s.t; // the disc drawn there
        double T = 0, W = 0;
        chart->ScreenToAir(x, y, T, W);
        // Allows one pixel's worth of error, since the mapping rounds to whole pixels.
        EXPECT_NEAR(T, s.t, 1.0 / chart->v_ScaleX) << s.t;
        EXPECT_NEAR(W, w, 1.0 / chart->v_ScaleY) << s.t;
    }
}

TEST_F(RedizazTest, ScreenToAirOutsideThePlotOrBeyondSaturationHasNoState)
{
    chart->DrawDiagram(true);
    const TRect r = chart->v_GraphRect;
    struct Spot
    {
        int x, y;
        const char *what;
    };
    // The spots include the bottom edge itself, which counts as outside, and 0 degrees with W
    // 0.02, which is past saturation.
    const std::vector<Spot> spots = {{r.Left - 1, r.Bottom - 5, "left of the plot"},
                                     {r.Right + 1, r.Bottom - 5, "right of the plot"},
                                     {r.Right - 5, r.Top - 1, "above the plot"},
                                     {r.Left + 400, r.Bottom + 1, "below the plot"},
                                     {r.Left + 400, r.Bottom, "on the bottom edge"},
                                     {PX(0), PY(0.02), "beyond saturation"},
                                     {r.Left, r.Top, "top-left corner"}};
    for (const Spot &s : spots) {
        // Starting at 1 shows that ScreenToAir overwrites both outputs with NoAirState.
        double T = 1, W = 1;
        chart->ScreenToAir(s.x, s.y, T, W);
        EXPECT_EQ(T, NoAirState) << s.what;
        EXPECT_EQ(W, NoAirState) << s.what;
    }
    double T = 0, W = 0;
    chart->ScreenToAir(r.Left + 400, r.Bottom - 1, T, W);
    // One pixel above the bottom edge gives W of one pixel, 1 / v_ScaleY, and T from 400 pixels
    // right of the left edge.
    EXPECT_NEAR(W, 1.0 / chart->v_ScaleY, 1e-12);
    EXPECT_NEAR(T, 400.0 / chart->v_ScaleX - 40, 1e-9);
}

TEST_F(RedizazTest, LayoutLeavesRoomForScalesAndTheLegend)
{
    chart->DrawDiagram(true);
    const int th = chart->v_TextHeight;
    ASSERT_GT(th, 8);
    const TRect with = chart->v_GraphRect;
    // The expected layout: room for two rows of text above the plot, half the width of the label
    // "-40" at the left, and the widest right label plus one character at the right.
    EXPECT_EQ(chart->v_LegendOffset, 3 * th);
    EXPECT_EQ(with.Top, (th + 2) * 2 + 10);
    EXPECT_EQ(with.Left, canvas->TextWidth(QStringLiteral("-40")) / 2 + 10);
    EXPECT_EQ(with.Right, kWidth - 10 - chart->v_CharWidth - canvas->TextWidth(QStringLiteral("0.0451")));
    EXPECT_EQ(with.Bottom, kHeight - 5 - 3 * th - th);
    // 100 degrees, from -40 to 60, span the plot's width.
    EXPECT_DOUBLE_EQ(chart->v_ScaleX, (with.Right - with.Left) / 100.0);
    EXPECT_DOUBLE_EQ(chart->GetOffsetY(), with.Top);
    Clear();
    // With false the plot reaches one text height lower, as checked next.
    chart->DrawDiagram(false);
    EXPECT_EQ(chart->v_GraphRect.Bottom - with.Bottom, th);
    // Frame on the bottom and right edges only.
    EXPECT_EQ(Pixel(with.Left + 300, chart->v_GraphRect.Bottom), clBlack);
    EXPECT_EQ(Pixel(with.Right, with.Top + 200), clBlack);
    EXPECT_NE(Pixel(with.Left, with.Top + 5), clBlack);
}

TEST_F(RedizazTest, SaturationCurveLeavesThroughTheTopWithItsLabelEndingThere)
{
    chart->DrawDiagram(true);
    const int th = chart->v_TextHeight;
    const TRect r = chart->v_GraphRect;
    Clear();
    chart->DrawRHCurve(100);
    const int xEnd = PX(TopExit(100));
    // The curve reaches the top edge at the exit point.
    bool curveAtTop = false;
    // Looks at four columns around the exit, allowing for rounding in both the curve and the
    // bisection.
    for (int x = xEnd - 2; x <= xEnd + 1; ++x)
        curveAtTop |= Ink(x, r.Top + 1);
    EXPECT_TRUE(curveAtTop);
    // Above the plot only the label line holds ink: "100" ending at the
    // exit point and the bold family title left of it.
    const std::vector<int> cols = InkColumns(0, kWidth, r.Top - th - 4, r.Top);
    ASSERT_FALSE(cols.empty());
    EXPECT_NEAR(cols.back(), xEnd - 1, 2);
    const int tw100 = canvas->TextWidth(QStringLiteral("100"));
    // The first inked column at or after the start of "100" must lie within the label.
    EXPECT_GE(*std::lower_bound(cols.begin(), cols.end(), xEnd - tw100 - 1), xEnd - tw100 - 1);
    canvas->Font().SetStyle(fsBold);
    // The title is bold, so it is measured in bold and the style is reset at once, so later
    // measuring is unchanged.
    const int wTitle = canvas->TextWidth(QStringLiteral("Relative humidity (%)WW"));
    canvas->Font().SetStyle(0);
    EXPECT_NEAR(cols.front(), xEnd - wTitle, 2);
    // A blank gap separates the title from "100".
    bool gap = false;
    for (size_t i = 1; i < cols.size(); ++i)
        gap |= cols[i] - cols[i - 1] >= 3 && cols[i] >= xEnd - tw100 - 2;
    EXPECT_TRUE(gap);
    // Nothing may be drawn above the label line.
    EXPECT_TRUE(InkColumns(0, kWidth, 0, r.Top - th - 5).empty());
}

TEST_F(RedizazTest, DryCurveLeavesThroughTheRightEdgeWithItsLabelInside)
{
    chart->DrawDiagram(true);
    const int th = chart->v_TextHeight;
    const TRect r = chart->v_GraphRect;
    Clear();
    chart->DrawRHCurve(10);
    // The 10% curve ends at 60 degrees, on the right edge.
    const int yEnd = PY(air.AbsoluteHumidity(10, 60));
    EXPECT_TRUE(InkColumns(r.Right + 1, kWidth, 0, kHeight).empty());
    // The label's row starts one text height above the end point; three quarters of a height
    // covers its letters.
    const std::vector<int> cols = InkColumns(0, kWidth, yEnd - th, yEnd - th + th * 3 / 4);
    ASSERT_FALSE(cols.empty());
    const int tw = canvas->TextWidth(QStringLiteral("10"));
    // The label ends at least half a text height inside the right edge.
    EXPECT_GE(cols.front(), r.Right - tw - th / 2 - 1);
    EXPECT_LE(cols.back(), r.Right - th / 2);
}

TEST_F(RedizazTest, EnthalpyLinesAreCutAtTheRightEdgeAndTheFirstCarriesTheTitle)
{
    chart->DrawDiagram(true);
    const TRect r = chart->v_GraphRect;
    const int th = chart->v_TextHeight;
    const double h = 150;
    // The dry-bulb temperature of this enthalpy at W = 0; above 60 the line must be cut at the
    // right edge.
    const double t0 = air.DryBulbTemp(h, 0);
    ASSERT_GT(t0, 60);
    const double twb = air.WetBulbTemp(t0, h);
    const double wsat = air.AbsoluteHumidity(100, twb);
    // The line runs from the saturation point (twb, wsat) to (t0, 0); this is its W at shifted x =
    // 100, that is 60 degrees.
    const double wEnd = wsat - (100 - (twb + 40)) * wsat / ((t0 + 40) - (twb + 40));
    Clear();
    chart->Pen().SetColor(clGreen);
    chart->DrawEnthalpyLine(150, h);
    // The line reaches the pixel next to the right edge at that interpolated height.
    EXPECT_TRUE(ColorNear(r.Right - 1, PY(wEnd), clGreen, 1));
    EXPECT_TRUE(InkColumns(r.Right + 1, kWidth, 0, kHeight).empty());
    EXPECT_TRUE(ColorNear(PX(twb), PY(wsat), clGreen, 1));
    // Not the first line: no title at the left edge.
    EXPECT_TRUE(InkColumns(r.Left, r.Left + 40, 0, kHeight).empty());

    // The first line (label at the first enthalpy label) has the title.
    Clear();
    // Drawn at v_MinE, the line is the first one and so carries the title.
    chart->DrawEnthalpyLine(chart->v_MinE, 0.0);
    const double twb0 = air.WetBulbTemp(air.DryBulbTemp(0.0, 0), 0.0);
    // The label sits one text height above the line's saturation point.
    const int yLabel = PY(air.AbsoluteHumidity(100, twb0)) - th;
    const std::vector<int> title = InkColumns(r.Left - 1, r.Left + 40, yLabel, yLabel + th);
    ASSERT_FALSE(title.empty());
    EXPECT_LE(title.front(), r.Left + 2);

    // Below -40 C even dry air: nothing at all.
    Clear();
    // Even dry air lies below -40 degrees, so nothing is drawn.
    chart->DrawEnthalpyLine(-60, -60.0);
    EXPECT_TRUE(InkColumns(0, kWidth, 0, kHeight).empty());
}

TEST_F(RedizazTest, PointsOnTheRangeLimitsAreDrawnBeyondThemNot)
{
    chart->DrawDiagram(false);
    // The reference image of a diagram with no point.
    const QImage empty = image.copy();
    struct Case
    {
        double t, w;
        bool drawn;
    };
    // Values exactly on the limits -40, 60, 0 and 0.0451 are drawn; values just past them, and
    // NaN, are not.
    const std::vector<Case> cases = {{60, 0.01, true},      {-40, 0.0001, true},   {20, 0.0451, true},
                                     {20, 0.0, true},       {60.001, 0.01, false}, {-40.001, 0.0001, false},
                                     {20, 0.04511, false},  {20, -1e-9, false},    {NAN, 0.01, false}};
    for (const Case &c : cases) {
        Clear();
        // A fresh probe for each case, so points from earlier cases are not drawn again.
        RedizazProbe one(canvas.get());
        Prepare(one);
        one.AddPoint(1, QStringLiteral("X"), c.t, c.w, 0, true);
        one.DrawDiagram(false);
        EXPECT_EQ(image != empty, c.drawn) << c.t << " " << c.w;
    }
}

TEST_F(RedizazTest, NamedPointGetsAWhiteLabelBoxAndGuideLines)
{
    const double w = air.AbsoluteHumidity(50, 25);
    chart->AddPoint(1, QString(), 25, w, 0, false);
    chart->DrawDiagram(false);
    const QImage unnamed = image.copy();
    const int x = PX(25), y = PY(w);
    const int th = chart->v_TextHeight;
    auto blueIn = [&](int x1, int y1, int x2, int y2) {
        for (int yy = y1; yy < y2; ++yy)
            for (int xx = x1; xx < x2; ++xx)
                if (Pixel(xx, yy) == clBlue)
                    return true;
        return false;
    };
    // The unnamed point has no blue in the box above and right of it, where a label would go.
    EXPECT_FALSE(blueIn(x, y - th - 3, x + 30, y - 3));

    Clear();
    RedizazProbe named(canvas.get());
    Prepare(named);
    named.AddPoint(1, QStringLiteral("P1"), 25, w, 0, true);
    named.DrawDiagram(false);
    EXPECT_TRUE(blueIn(x, y - th - 3, x + 30, y - 3));
    // The label box's top-left pixel is white.
    EXPECT_EQ(Pixel(x, y - th - 3), clWhite); // label background
    // Dotted guide lines down to the bottom edge and right to the right edge.
    int down = 0, right = 0;
    // Counts red pixels on the two guide lines; a dotted line has more than 10 but fewer than the
    // full length.
    for (int yy = y + 5; yy < named.v_GraphRect.Bottom; ++yy)
        down += Pixel(x, yy) == clRed;
    for (int xx = x + 5; xx < named.v_GraphRect.Right; ++xx)
        right += Pixel(xx, y) == clRed;
    EXPECT_GT(down, 10);
    EXPECT_LT(down, named.v_GraphRect.Bottom - y - 5);
    EXPECT_GT(right, 10);
    EXPECT_LT(right, named.v_GraphRect.Right - x - 5);
    // The label and guides change the image compared with the unnamed point.
    EXPECT_NE(image, unnamed);
}

TEST_F(RedizazTest, ConnectionIsDrawnEvenFromAPointOutsideTheChart)
{
    const double w = air.AbsoluteHumidity(50, 25);
    chart->AddPoint(1, QString(), 25, w, 0, false);
    chart->DrawDiagram(false);
    const QImage alone = image.copy();
    Clear();
    // The second point lies at 80 degrees, beyond the 60-degree edge.
    chart->AddPoint(2, QString(), 80, 0.01, 1, false); // beyond 60 C
    chart->DrawDiagram(false);
    EXPECT_NE(image, alone);
    // Ten pixels right of the first point is 10 / v_ScaleX degrees along the 55-degree run to 80,
    // giving W by linear interpolation.
    EXPECT_TRUE(ColorNear(PX(25) + 10, PY(w + (0.01 - w) * 10 / (chart->v_ScaleX * 55)), clRed, 2));
}

TEST_F(RedizazTest, FahrenheitScaleLabelsNeverRunIntoEachOther)
{
    UseImperialUnits();
    chart->DrawDiagram(true);
    const int th = chart->v_TextHeight;
    const TRect r = chart->v_GraphRect;
    // A band of rows below the plot, where the scale's labels lie.
    const int rowTop = r.Bottom + th / 2 + 1;
    const std::vector<int> cols = InkColumns(0, kWidth, rowTop, rowTop + th * 3 / 4);
    ASSERT_FALSE(cols.empty());
    // Split into runs at blank gaps of three columns or more: labels closer
    // than that read as one.
    std::vector<std::pair<int, int>> runs{{cols.front(), cols.front()}};
    for (size_t i = 1; i < cols.size(); ++i) {
        if (cols[i] - runs.back().second > 3)
            runs.emplace_back(cols[i], cols[i]);
        else
            runs.back().second = cols[i];
    }
    // A run wider than the widest label would mean two labels running together.
    const int widest = std::max(canvas->TextWidth(QStringLiteral("-40")), canvas->TextWidth(QStringLiteral("140")));
    for (auto [a, b] : runs)
        EXPECT_LE(b - a + 1, widest) << a;
    // Both ends of the scale are labelled; a left-out label keeps its tick.
    EXPECT_NEAR(runs.front().first, r.Left - canvas->TextWidth(QStringLiteral("-40")) / 2, 2);
    EXPECT_NEAR(runs.back().second, r.Right + canvas->TextWidth(QStringLiteral("140")) / 2, 2);
    // 105 F in degrees C; its tick just below the bottom edge is still black.
    EXPECT_EQ(Pixel(PX((105 - 32) * 5.0 / 9.0), r.Bottom + 2), clBlack);
}

TEST_F(RedizazTest, AltitudeMovesTheSaturationCurve)
{
    chart->DrawDiagram(false);
    double T = 0, W = 0;
    // A spot just above saturation at sea level lies below it at 2000 m.
    const int x = PX(20), y = PY(air.AbsoluteHumidity(100, 20) + 0.001);
    chart->ScreenToAir(x, y, T, W);
    EXPECT_EQ(T, NoAirState);
    // The curve moves with altitude, and the same pixel then gives a state near 20 degrees.
    chart->SetAltitude(2000);
    chart->ScreenToAir(x, y, T, W);
    EXPECT_NEAR(T, 20, 0.2);
}

} // namespace
