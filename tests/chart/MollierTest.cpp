/*
 * Checks the Mollier diagram through a MollierProbe that each test gets fresh in SetUp, prepared
 * by the fixture, and drops in TearDown before the fixture's own teardown. PX and PY turn a
 * humidity ratio and a temperature into pixels as the chart does, with world Y as 60 - T, so 60 C
 * lies on the top edge and -40 C on the bottom. Most tests draw the whole diagram first to read
 * the layout, then clear and draw one curve or line to inspect its pixels alone.
 */
#include "ChartFixture.h"

#include <cmath>

using namespace platform;

namespace {

class MollierTest : public ChartTest
{
protected:
    void SetUp() override
    {
        ChartTest::SetUp();
        chart = std::make_unique<MollierProbe>(canvas.get());
        Prepare(*chart);
    }
    void TearDown() override
    {
        // The chart was built on the fixture's canvas, so it goes first.
        chart.reset();
        ChartTest::TearDown();
    }
    int PX(double W) const { return chart->MapX(W); }
    int PY(double T) const { return chart->MapY(60 - T); }
    // Temperature where the curve of this RH reaches the right edge.
    double RightExit(double rh) const
    {
        // Bisection over -40 to 60 C, taking the humidity ratio at this RH to grow with
        // temperature; lo stays below the 0.0451 crossing, and ends at 60 when the curve never
        // reaches the right edge.
        double lo = -40, hi = 60;
        for (int i = 0; i < 60; ++i) {
            const double mid = (lo + hi) / 2;
            (air.AbsoluteHumidity(rh, mid) < 0.0451 ? lo : hi) = mid;
        }
        return lo;
    }
    int BoldWidth(const QString &s)
    {
        // The style goes back to 0 afterwards, so later widths measure plain text.
        canvas->Font().SetStyle(fsBold);
        const int w = canvas->TextWidth(s);
        canvas->Font().SetStyle(0);
        return w;
    }
    std::unique_ptr<MollierProbe> chart;
};

TEST_F(MollierTest, LayoutPutsTheScalesLeftAndAbove)
{
    chart->DrawDiagram(true);
    const int th = chart->v_TextHeight;
    const TRect r = chart->v_GraphRect;
    EXPECT_EQ(chart->v_LegendOffset, th / 2);
    // The left margin holds "-40", the border of 10 and one character width; the right margin
    // holds "100" and half a text height.
    EXPECT_EQ(r.Left, canvas->TextWidth(QStringLiteral("-40")) + 10 + chart->v_CharWidth);
    EXPECT_EQ(r.Right, kWidth - 10 - canvas->TextWidth(QStringLiteral("100")) - th / 2);
    EXPECT_EQ(r.Top, (th + 2) * 2 + 10 + th / 2);
    EXPECT_EQ(r.Bottom, kHeight - 5 - th / 2 - th);
    // Pixels per unit humidity ratio over 0 to 0.0451, and pixels per degree over the 100 degrees
    // from -40 to 60 C.
    EXPECT_DOUBLE_EQ(chart->v_ScaleX, (r.Right - r.Left) / 0.0451);
    EXPECT_DOUBLE_EQ(chart->v_ScaleY, (r.Bottom - r.Top) / 100.0);
    // Frame on the left and top edges only.
    EXPECT_EQ(Pixel(r.Left, r.Bottom - 3), clBlack);
    EXPECT_EQ(Pixel(r.Left + 300, r.Top), clBlack);
    EXPECT_NE(Pixel(r.Right, r.Bottom - 3), clBlack);
    Clear();
    chart->DrawDiagram(false);
    // Drawing without the legend lowers the plot bottom by exactly one text height.
    EXPECT_EQ(chart->v_GraphRect.Bottom - r.Bottom, th);
}

TEST_F(MollierTest, ScreenToAirGivesBackTheStateDrawnAtAPixel)
{
    struct State
    {
        double t, rh;
    };
    const std::vector<State> states = {{-30, 50}, {0, 90}, {15, 20}, {25, 50}, {35, 70}, {50, 10}, {58, 30}};
    for (const State &s : states)
        chart->AddPoint(1, QString(), s.t, air.AbsoluteHumidity(s.rh, s.t), 0, false);
    chart->DrawDiagram(true);
    for (const State &s : states) {
        const double w = air.AbsoluteHumidity(s.rh, s.t);
        const int x = PX(w), y = PY(s.t);
        EXPECT_EQ(Pixel(x, y), clRed) << s.t;
        double T = 0, W = 0;
        chart->ScreenToAir(x, y, T, W);
        EXPECT_NEAR(T, s.t, 1.0 / chart->v_ScaleY) << s.t;
        EXPECT_NEAR(W, w, 1.0 / chart->v_ScaleX) << s.t;
    }
}

TEST_F(MollierTest, ScreenToAirAcceptsTheLeftEdgeAndRefusesBeyondSaturation)
{
    chart->DrawDiagram(true);
    const TRect r = chart->v_GraphRect;
    // T and W start at 1, so the checks see that ScreenToAir wrote them.
    double T = 1, W = 1;
    chart->ScreenToAir(r.Left, PY(20), T, W);
    EXPECT_EQ(W, 0.0);
    EXPECT_NEAR(T, 20, 1.0 / chart->v_ScaleY);
    chart->ScreenToAir(r.Left, r.Bottom, T, W); // bottom-left corner: dry air at -40 C
    EXPECT_EQ(W, 0.0);
    EXPECT_DOUBLE_EQ(T, -40.0);

    // One pixel outside each plot edge, 0.03 at 0 C past saturation, and the bottom-right corner;
    // each must give NoAirState for both outputs.
    const std::vector<std::pair<int, int>> outside = {
        {r.Left - 1, PY(20)}, {r.Right + 1, PY(55)}, {PX(0.001), r.Top - 1}, {PX(0.001), r.Bottom + 1},
        {PX(0.03), PY(0)},    {r.Right, r.Bottom}};
    for (auto [x, y] : outside) {
        T = 1;
        W = 1;
        chart->ScreenToAir(x, y, T, W);
        EXPECT_EQ(T, NoAirState) << x << "," << y;
        EXPECT_EQ(W, NoAirState) << x << "," << y;
    }
}

TEST_F(MollierTest, CurvesReachingTheRightEdgeAreLabelledRightOfIt)
{
    chart->DrawDiagram(true);
    const int th = chart->v_TextHeight;
    const TRect r = chart->v_GraphRect;

    Clear();
    chart->DrawRHCurve(100);
    // The curve ends on the right edge at the row of the temperature where its humidity ratio
    // reaches 0.0451.
    const int yEnd = PY(RightExit(100));
    // "100" without a leading blank, its top TH/2 - 2 pixels above the end.
    const int top100 = yEnd - (th / 2 - 2);
    const std::vector<int> label = InkColumns(r.Right + 1, kWidth, top100, top100 + th * 3 / 4);
    ASSERT_FALSE(label.empty());
    EXPECT_NEAR(label.front(), r.Right + th / 2, 2);
    // The bold family title below it ends where a bold " 100" from the
    // right edge would end.
    const int titleLeft =
        r.Right + BoldWidth(QStringLiteral(" 100")) - BoldWidth(QStringLiteral("Relative humidity (%)"));
    const std::vector<int> title = InkColumns(titleLeft - 10, kWidth, yEnd + 2 * th, yEnd + 3 * th);
    ASSERT_FALSE(title.empty());
    EXPECT_NEAR(title.back(), r.Right + BoldWidth(QStringLiteral(" 100")) - 1, 2);
    EXPECT_NEAR(title.front(), titleLeft, 2);

    // Lower RH: a leading blank, and the label stands higher.
    Clear();
    chart->DrawRHCurve(50);
    const int yEnd50 = PY(RightExit(50));
    // The top of the 50 label sits 3 + TH/2 above the end, five pixels higher than the TH/2 - 2
    // used for 100.
    const int top50 = yEnd50 - (3 + th / 2);
    const std::vector<int> label50 = InkColumns(r.Right + 1, kWidth, top50, top50 + th * 3 / 4);
    ASSERT_FALSE(label50.empty());
    EXPECT_GT(label50.front(), r.Right + th / 2 + 1);
    EXPECT_NEAR(label50.front(), r.Right + th / 2 + canvas->TextWidth(QStringLiteral(" ")), 2);
    EXPECT_TRUE(InkColumns(r.Right + 1, kWidth, yEnd50 + th, kHeight).empty()); // no title for 50
}

TEST_F(MollierTest, CurvesStayingLeftEndOnTheTopEdgeWithTheLabelThere)
{
    chart->DrawDiagram(true);
    const int th = chart->v_TextHeight;
    const TRect r = chart->v_GraphRect;
    Clear();
    chart->DrawRHCurve(10);
    // x0 is where the 10 % curve meets the 60 C top edge; no ink may lie above the plot or right
    // of it.
    const int x0 = PX(air.AbsoluteHumidity(10, 60));
    EXPECT_TRUE(InkColumns(0, kWidth, 0, r.Top).empty());
    EXPECT_TRUE(InkColumns(r.Right + 1, kWidth, 0, kHeight).empty());
    const std::vector<int> label = InkColumns(x0 + 1, kWidth, r.Top, r.Top + th);
    ASSERT_FALSE(label.empty());
    EXPECT_LE(label.front(), x0 + 3);
    EXPECT_LE(label.back(), x0 + canvas->TextWidth(QStringLiteral("10")));
}

TEST_F(MollierTest, EnthalpyLineAboveSixtyIsCutAtTheTopEdge)
{
    chart->DrawDiagram(true);
    const TRect r = chart->v_GraphRect;
    const double h = 150;
    // t0 is the temperature at humidity ratio 0 for this enthalpy; above 60 C that end lies off
    // the chart, so the line must be cut.
    const double t0 = air.DryBulbTemp(h, 0);
    ASSERT_GT(t0, 60);
    const double twb = air.WetBulbTemp(t0, h);
    const double wsat = air.AbsoluteHumidity(100, twb);
    Clear();
    chart->Pen().SetColor(clGreen);
    chart->DrawEnthalpyLine(150, h);
    // The line runs straight from (0, t0) to saturation at (wsat, twb); at T = 60 its humidity
    // ratio is wsat times (t0 - 60) / (t0 - twb), checked one pixel inside the top edge.
    EXPECT_TRUE(ColorNear(PX(wsat * (t0 - 60) / (t0 - twb)), r.Top + 1, clGreen, 1));
    EXPECT_TRUE(ColorNear(PX(wsat), PY(twb), clGreen, 1));
    EXPECT_TRUE(InkColumns(0, kWidth, 0, r.Top).empty());
    EXPECT_TRUE(InkColumns(0, r.Left, 0, kHeight).empty());
}

TEST_F(MollierTest, ConnectionFromAPointOutsideTheChartIsNotDrawn)
{
    const double w = air.AbsoluteHumidity(50, 25);
    chart->AddPoint(1, QString(), 25, w, 0, false);
    chart->DrawDiagram(false);
    const QImage alone = image.copy();

    Clear();
    // Point 2 at 80 C lies above the top; the picture must equal point 1 alone, so neither point 2
    // nor its connection leaves a pixel.
    chart->AddPoint(2, QString(), 80, 0.01, 1, false);
    chart->DrawDiagram(false);
    EXPECT_EQ(image, alone);

    // Inside, it is drawn (from the linked point outside too).
    Clear();
    chart->UpdatePoint(2, 15, air.AbsoluteHumidity(50, 15));
    chart->DrawDiagram(false);
    const int mx = (PX(w) + PX(chart->FindPoint(2)->v_AH)) / 2, my = (PY(25) + PY(15)) / 2;
    EXPECT_TRUE(ColorNear(mx, my, clRed, 1));
}

TEST_F(MollierTest, NamedPointLabelStandsRightOfThePoint)
{
    const double w = air.AbsoluteHumidity(50, 25);
    chart->AddPoint(1, QStringLiteral("P1"), 25, w, 0, true);
    chart->DrawDiagram(false);
    const int th = chart->v_TextHeight;
    // The label's top-left corner, TH/2 right of the point and TH + 3 above it, must be white,
    // with blue text within 30 pixels to its right.
    const int x = PX(w) + th / 2, y = PY(25) - th - 3;
    EXPECT_EQ(Pixel(x, y), clWhite);
    bool blue = false;
    for (int yy = y; yy < y + th; ++yy)
        for (int xx = x; xx < x + 30; ++xx)
            blue |= Pixel(xx, yy) == clBlue;
    EXPECT_TRUE(blue);
    // Guide lines run left to the temperature scale and up to the top.
    int left = 0, up = 0;
    // Both counts stop 4 pixels short of the point so the disc's own red is left out.
    for (int xx = chart->v_GraphRect.Left + 1; xx < PX(w) - 4; ++xx)
        left += Pixel(xx, PY(25)) == clRed;
    for (int yy = chart->v_GraphRect.Top + 1; yy < PY(25) - 4; ++yy)
        up += Pixel(PX(w), yy) == clRed;
    EXPECT_GT(left, 10);
    EXPECT_GT(up, 10);
}

} // namespace
