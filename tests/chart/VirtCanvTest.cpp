/*
 * Tests RoundHalfEven and CTVirtualCanvas, which maps world coordinates to a device canvas through
 * a scale and an offset per axis and rounds ties to the even pixel. Most tests give it a
 * RecordingCanvas that logs each device call with its integer arguments, so a test compares the
 * whole call list with the expected one. Pixel tests draw through a QtCanvas onto a QImage
 * instead. Further tests cover picture drawing, text measured in world units, moving text clear of
 * covered and claimed areas, and saving and restoring the pen, brush and font.
 */
#include "chart/VirtCanv.h"
#include "common/RoundingMode.h"
#include "platform/QtCanvas.h"

#include <cfenv>
#include <climits>
#include <cstdint>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <vector>

using namespace platform;

namespace {

// One device call: its name and its integer arguments in order; the defaulted equality lets call
// lists be compared in full.
struct Call
{
    std::string op;
    std::vector<int> args;
    friend bool operator==(const Call &, const Call &) = default;
};

// Prints a call as name(a,b,...) in failure messages.
std::ostream &operator<<(std::ostream &os, const Call &c)
{
    os << c.op << "(";
    for (size_t i = 0; i < c.args.size(); ++i)
        os << (i ? "," : "") << c.args[i];
    return os << ")";
}

// Flattens n points into x0, y0, x1, y1, ... to store them in a Call.
std::vector<int> Flat(const TPoint *p, int n)
{
    std::vector<int> v;
    for (int i = 0; i < n; ++i) {
        v.push_back(p[i].X);
        v.push_back(p[i].Y);
    }
    return v;
}

// Canvas that records the device calls it receives. Text is 7 pixels a
// character wide and 15 pixels high.
class RecordingCanvas : public TCanvas
{
public:
    explicit RecordingCanvas(bool screen = true) : TCanvas(96), m_screen(screen) {}
    std::vector<Call> calls;
    std::vector<QImage> images;

    // Tells CTVirtualCanvas whether it draws on a screen; ToPrinter is true for a canvas made with
    // false.
    bool IsScreenCanvas() const override { return m_screen; }
    void Rectangle(int a, int b, int c, int d) override { calls.push_back({"Rectangle", {a, b, c, d}}); }
    void RoundRect(int a, int b, int c, int d, int w, int h) override
    {
        calls.push_back({"RoundRect", {a, b, c, d, w, h}});
    }
    void Ellipse(int a, int b, int c, int d) override { calls.push_back({"Ellipse", {a, b, c, d}}); }
    void Arc(int a, int b, int c, int d, int e, int f, int g, int h) override
    {
        calls.push_back({"Arc", {a, b, c, d, e, f, g, h}});
    }
    void Polygon(const TPoint *p, int n) override { calls.push_back({"Polygon", Flat(p, n)}); }
    void Polyline(const TPoint *p, int n) override { calls.push_back({"Polyline", Flat(p, n)}); }
    void PolyBezier(const TPoint *p, int n) override { calls.push_back({"PolyBezier", Flat(p, n)}); }
    // Fixed metrics, 7 pixels a character and 15 pixels high, make text boxes predictable in the
    // tests.
    int TextWidth(const QString &t) override { return 7 * static_cast<int>(t.size()); }
    int TextHeight(const QString &) override { return 15; }
    void FillRect(const TRect &r) override { calls.push_back({"FillRect", {r.Left, r.Top, r.Right, r.Bottom}}); }
    // Records the target box, the image size and the raster operation, and keeps the image so a
    // test can read its pixels.
    void StretchDraw(int x, int y, int w, int h, const QImage &img, std::uint32_t rop) override
    {
        calls.push_back({"StretchDraw", {x, y, w, h, img.width(), img.height(), static_cast<int>(rop)}});
        images.push_back(img);
    }
    using TCanvas::StretchDraw;
    // Nothing is stored, so every pixel reads as invalid.
    TColor GetPixel(int, int) const override { return CLR_INVALID; }

protected:
    void DoMoveTo(TPoint p) override { calls.push_back({"MoveTo", {p.X, p.Y}}); }
    // Only the end point is recorded; the start is the current position.
    void DoLineTo(TPoint, TPoint to) override { calls.push_back({"LineTo", {to.X, to.Y}}); }
    void DoTextOut(int x, int y, const QString &t) override
    {
        calls.push_back({"TextOut:" + t.toStdString(), {x, y}});
    }

private:
    bool m_screen;
};

// A picture that is neither a bitmap nor a metafile: fills its box red.
class RedPicture : public TGraphic
{
public:
    int Width() const override { return 4; }
    int Height() const override { return 3; }
    // DrawGraphic can only show this through a bitmap; the test reads the red fill back from that
    // bitmap.
    void Draw(TCanvas &c, const TRect &r) const override
    {
        c.Brush().SetColor(clRed);
        c.FillRect(r);
    }
};

// Stands in for a vector picture: records where it was played.
class FakeMetafile : public TGraphic
{
public:
    int Width() const override { return 10; }
    int Height() const override { return 10; }
    bool IsEnhancedMetafile() const override { return true; }
    void Draw(TCanvas &c, const TRect &r) const override
    {
        // Each rectangle it was drawn into; the vector is mutable because Draw is const.
        played.push_back(r);
        c.Brush().SetColor(clBlue);
        c.FillRect(r);
    }
    mutable std::vector<TRect> played;
};

} // namespace

TEST(RoundHalfEven, HalvesGoToTheEvenNeighbour)
{
    // Ties in both signs go to the even neighbour, values off a tie round normally, and values
    // past the int range clamp to its limits.
    const std::pair<long double, int> cases[] = {
        {0.5L, 0},   {1.5L, 2},   {2.5L, 2},   {3.5L, 4},     {-0.5L, 0},  {-1.5L, -2},
        {-2.5L, -2}, {0.49L, 0},  {0.51L, 1},  {2.5001L, 3},  {-0.51L, -1}, {7.0L, 7},
        {-7.0L, -7}, {1e12L, INT_MAX}, {-1e12L, INT_MIN}, {2147483646.5L, 2147483646},
    };
    // The result must not depend on the floating-point rounding mode in force.
    for (const int mode : {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
        std::fesetround(mode);
        for (const auto &[v, expected] : cases)
            EXPECT_EQ(RoundHalfEven(v), expected) << static_cast<double>(v) << " mode " << mode;
    }
    // The rounding mode is thread-wide state, so it is set back before the rest of the test.
    std::fesetround(FE_TONEAREST);
    EXPECT_EQ(RoundHalfEven(std::numeric_limits<long double>::infinity()), INT_MAX);
    EXPECT_EQ(RoundHalfEven(-std::numeric_limits<long double>::infinity()), INT_MIN);
    // NaN gives INT_MIN.
    EXPECT_EQ(RoundHalfEven(std::numeric_limits<long double>::quiet_NaN()), INT_MIN);
}

TEST(RoundHalfEven, ExactNearTiesTheIntLimitsAndZeroInEveryRoundingMode)
{
    const long double ulpBelowHalf = std::ldexp(1.0L, -65); // spacing just below 0.5
    const long double ulpAboveHalf = std::ldexp(1.0L, -64); // spacing just above 0.5
    const std::pair<long double, int> cases[] = {
        // Next to the ties.
        {0.5L - ulpBelowHalf, 0},
        {0.5L + ulpAboveHalf, 1},
        {-0.5L + ulpBelowHalf, 0},
        {-0.5L - ulpAboveHalf, -1},
        {1.5L - std::ldexp(1.0L, -63), 1},
        {2.5L + std::ldexp(1.0L, -62), 3},
        {-2.5L - std::ldexp(1.0L, -62), -3},
        {1023.5L, 1024},
        {1024.5L, 1024},
        {-1023.5L, -1024},
        {-1024.5L, -1024},
        {1e9L + 0.5L, 1000000000},
        {1e9L + 1.5L, 1000000002},
        {-1e9L - 0.5L, -1000000000},
        // The int limits and beyond, also past 2^53 and 2^64.
        {2147483647.0L, INT_MAX},
        {2147483646.75L, INT_MAX},
        {2147483645.5L, 2147483646},
        {2147483646.25L, 2147483646},
        {2147483647.5L, INT_MAX},
        {-2147483648.0L, INT_MIN},
        {-2147483647.5L, INT_MIN},
        {-2147483646.5L, -2147483646},
        {-2147483647.25L, -2147483647},
        {-2147483648.5L, INT_MIN},
        {9007199254740993.0L, INT_MAX},
        {-9007199254740993.0L, INT_MIN},
        {std::ldexp(1.0L, 70), INT_MAX},
        {-std::ldexp(1.0L, 70), INT_MIN},
        {std::numeric_limits<long double>::max(), INT_MAX},
        {std::numeric_limits<long double>::lowest(), INT_MIN},
        // Round zero.
        {0.0L, 0},
        {-0.0L, 0},
        {1e-300L, 0},
        {-1e-300L, 0},
        {std::numeric_limits<long double>::denorm_min(), 0},
        {-std::numeric_limits<long double>::denorm_min(), 0},
    };
    // Each pass runs every case under one mode from kRoundingModes.
    for (const int mode : kRoundingModes) {
        RoundingMode m(mode);
        for (const auto &[v, expected] : cases)
            EXPECT_EQ(RoundHalfEven(v), expected) << static_cast<double>(v) << " mode " << mode;
    }
}

// Against the library's nearest-even rounding in its own mode, over values
// of every magnitude the canvas can meet: quarters round the ties, random
// mantissas from far below one pixel to far beyond the int range.
TEST(RoundHalfEven, AgreesWithNearestEvenOverAllMagnitudes)
{
    // nearbyint under FE_TONEAREST rounds ties to even; the caller's mode is put back afterwards,
    // so RoundHalfEven still runs under the tested mode.
    auto reference = [](long double v) {
        if (std::isnan(v))
            return INT_MIN;
        const int saved = std::fegetround();
        std::fesetround(FE_TONEAREST);
        const long double r = std::nearbyint(v);
        std::fesetround(saved);
        // Clamps to the int limits, matching RoundHalfEven's behaviour on overflow.
        if (r >= static_cast<long double>(INT_MAX))
            return INT_MAX;
        if (r <= static_cast<long double>(INT_MIN))
            return INT_MIN;
        return static_cast<int>(r);
    };
    std::vector<long double> values;
    // Every quarter from -1000 to 1000, so every half and every tie comes up in this range.
    for (int k = -4000; k <= 4000; ++k)
        values.push_back(k / 4.0L);
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    // A xorshift generator with a fixed seed gives the same values on every run.
    auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    for (int e = -70; e <= 70; ++e)
        for (int i = 0; i < 200; ++i) {
            // Setting the top bit puts the mantissa in [0.5, 1), so ldexp by e gives magnitudes
            // from 2^(e-1) to 2^e.
            const long double mantissa = static_cast<long double>(next() | (1ull << 63)) * std::ldexp(1.0L, -64);
            const long double v = std::ldexp(mantissa, e);
            values.push_back((next() & 1) ? v : -v);
        }
    for (const int mode : kRoundingModes) {
        RoundingMode m(mode);
        for (const long double v : values)
            ASSERT_EQ(RoundHalfEven(v), reference(v)) << static_cast<double>(v) << " mode " << mode;
    }
}

// Ties the mapping reaches exactly land on the even pixel in any mode.
TEST(VirtualCanvas, MappedTiesGoToTheEvenPixelInEveryRoundingMode)
{
    RecordingCanvas rc;
    CTVirtualCanvas vc(&rc);
    // x maps to 0.5x - 1000 and y to -0.25y + 2, so the values below land on exact halves.
    vc.SetScaleX(0.5);
    vc.SetOffsetX(-1000.0);
    vc.SetScaleY(-0.25);
    vc.SetOffsetY(2.0);
    for (const int mode : kRoundingModes) {
        RoundingMode m(mode);
        EXPECT_EQ(vc.MapX(5.0), -998);  // -997.5
        EXPECT_EQ(vc.MapX(7.0), -996);  // -996.5
        EXPECT_EQ(vc.MapX(2001.0), 0);  // 0.5
        EXPECT_EQ(vc.MapX(2003.0), 2);  // 1.5
        EXPECT_EQ(vc.MapY(10.0), 0);    // -0.5
        EXPECT_EQ(vc.MapY(14.0), -2);   // -1.5
        // A huge y with a negative scale maps to minus infinity, which clamps to INT_MIN.
        EXPECT_EQ(vc.MapX(1e300), INT_MAX);
        EXPECT_EQ(vc.MapY(1e300), INT_MIN);
    }
}

TEST(VirtualCanvas, FreshLayerDrawsAtTheGivenCoordinatesRounded)
{
    RecordingCanvas rc;
    CTVirtualCanvas vc(&rc);
    EXPECT_EQ(vc.GetOffsetX(), 0.0);
    EXPECT_EQ(vc.GetOffsetY(), 0.0);
    EXPECT_EQ(vc.GetScaleX(), 1.0);
    EXPECT_EQ(vc.GetScaleY(), 1.0);
    EXPECT_EQ(vc.GetLabelScale(), 1.0);
    // 2.5 goes to 2 and 3.5 to 4; -0.5 goes to 0 and 1.5 to 2, ties to the even pixel.
    vc.MoveTo(2.5, 3.5);
    vc.LineTo(-0.5, 1.5);
    ASSERT_EQ(rc.calls.size(), 2u);
    EXPECT_EQ(rc.calls[0], (Call{"MoveTo", {2, 4}}));
    EXPECT_EQ(rc.calls[1], (Call{"LineTo", {0, 2}}));
}

TEST(VirtualCanvas, SettersAndGetters)
{
    RecordingCanvas rc;
    CTVirtualCanvas vc(&rc);
    vc.SetScale(3.0);
    EXPECT_EQ(vc.GetScaleX(), 3.0);
    EXPECT_EQ(vc.GetScaleY(), 3.0);
    vc.SetScaleX(-2.0);
    vc.SetScaleY(0.25);
    vc.SetOffsetX(7.5);
    vc.SetOffsetY(-1.0);
    vc.SetLabelScale(1.7);
    EXPECT_EQ(vc.GetScaleX(), -2.0);
    EXPECT_EQ(vc.GetScaleY(), 0.25);
    EXPECT_EQ(vc.GetOffsetX(), 7.5);
    EXPECT_EQ(vc.GetOffsetY(), -1.0);
    EXPECT_EQ(vc.GetLabelScale(), 1.7);
    // Setting the scales, offsets and label scale sends nothing to the device.
    EXPECT_TRUE(rc.calls.empty()); // the label scale draws nothing
}

TEST(VirtualCanvas, MappingIsPerAxisInExtendedPrecision)
{
    RecordingCanvas rc;
    CTVirtualCanvas vc(&rc);
    vc.SetScaleX(2.0);
    vc.SetScaleY(-3.0);
    vc.SetOffsetX(10.0);
    vc.SetOffsetY(100.0);
    // 2 times 1.25 plus 10 is 12.5.
    EXPECT_EQ(vc.MapX(1.25), 12); // 12.5 -> even
    EXPECT_EQ(vc.MapX(1.75), 14); // 13.5 -> even
    // -3 times 2 plus 100 is 94.
    EXPECT_EQ(vc.MapY(2.0), 94);
    // Negative y scale: larger world y is higher up on the device.
    EXPECT_LT(vc.MapY(5.0), vc.MapY(4.0));
    // 0.1 (as a double) * 5 lies just above 0.5: long double keeps that, a
    // double product would round to exactly 0.5 and then to 0.
    vc.SetScaleX(5.0);
    vc.SetOffsetX(0.0);
    EXPECT_EQ(vc.MapX(0.1), 1);
    EXPECT_EQ(vc.MapX(0.5), 2); // 2.5 -> 2
}

TEST(VirtualCanvas, EveryOperationMapsBothAxes)
{
    struct Case
    {
        const char *name;
        std::function<void(CTVirtualCanvas &)> draw;
        std::vector<Call> expected;
    };
    // x -> 2x + 10, y -> -4y + 200
    const Case cases[] = {
        {"MoveTo", [](CTVirtualCanvas &v) { v.MoveTo(1, 2); }, {{"MoveTo", {12, 192}}}},
        {"LineTo", [](CTVirtualCanvas &v) { v.LineTo(3, 4); }, {{"LineTo", {16, 184}}}},
        {"DrawRectangle", [](CTVirtualCanvas &v) { v.DrawRectangle(1, 2, 3, 4); }, {{"Rectangle", {12, 192, 16, 184}}}},
        {"DrawRoundedRectangle", [](CTVirtualCanvas &v) { v.DrawRoundedRectangle(1, 2, 3, 4, 1.5); },
         {{"RoundRect", {12, 192, 16, 184, -6, -6}}}},
        {"DrawEllipse", [](CTVirtualCanvas &v) { v.DrawEllipse(-1, 0.5, 2.25, 1); }, {{"Ellipse", {8, 198, 14, 196}}}},
        {"DrawArc", [](CTVirtualCanvas &v) { v.DrawArc(0, 0, 4, 4, 5, 1, 1, 5); },
         {{"Arc", {10, 200, 18, 184, 20, 196, 12, 180}}}},
        {"DrawSquareFixed", [](CTVirtualCanvas &v) { v.DrawSquareFixed(1, 2, 2.5); },
         {{"Rectangle", {10, 190, 14, 194}}}},
        {"DrawCrossFixed", [](CTVirtualCanvas &v) { v.DrawCrossFixed(1, 2, 3); },
         {{"MoveTo", {9, 192}}, {"LineTo", {16, 192}}, {"MoveTo", {12, 189}}, {"LineTo", {12, 196}}}},
        {"TextOut", [](CTVirtualCanvas &v) { v.TextOut(1, 2, "P1"); }, {{"TextOut:P1", {12, 192}}}},
    };
    for (const Case &c : cases) {
        RecordingCanvas rc;
        CTVirtualCanvas vc(&rc);
        vc.SetScaleX(2.0);
        vc.SetScaleY(-4.0);
        vc.SetOffsetX(10.0);
        vc.SetOffsetY(200.0);
        c.draw(vc);
        EXPECT_EQ(rc.calls, c.expected) << c.name;
    }
}

TEST(VirtualCanvas, PolygonMapsTheCallersArray)
{
    RecordingCanvas rc;
    CTVirtualCanvas vc(&rc);
    vc.SetScale(2.0);
    vc.SetOffsetY(1.0);
    TPoint pts[] = {{1, 2}, {3, 4}, {-5, 0}};
    // DrawPolygon maps the points in the caller's array in place and draws from it: (1,2) becomes
    // (2,5) at scale 2 and y offset 1.
    vc.DrawPolygon(pts, 3);
    ASSERT_EQ(rc.calls.size(), 1u);
    EXPECT_EQ(rc.calls[0], (Call{"Polygon", {2, 5, 6, 9, -10, 1}}));
    EXPECT_EQ(pts[0], (TPoint{2, 5}));
    EXPECT_EQ(pts[2], (TPoint{-10, 1}));

    TPoint more[] = {{1, 1}, {2, 2}, {3, 3}};
    // Maps the first n points in place and leaves the rest.
    vc.ScalePoints(more, 2); // only the first two
    EXPECT_EQ(more[1], (TPoint{4, 5}));
    EXPECT_EQ(more[2], (TPoint{3, 3}));
}

TEST(VirtualCanvas, DrawCurveBuildsBezierSegments)
{
    // Two points draw a line. Three points repeat the last as a control point, and four make one
    // cubic. Each further pair adds a segment joined at the midpoint of the two control points
    // around it.
    const TPoint p[] = {{0, 0}, {10, 20}, {20, 40}, {31, -3}, {40, 7}, {-51, 60}, {60, 61}};
    auto P = [&](int i) { return std::vector<int>{p[i].X, p[i].Y}; };
    auto join = [](std::initializer_list<std::vector<int>> parts) {
        std::vector<int> v;
        for (const auto &q : parts)
            v.insert(v.end(), q.begin(), q.end());
        return v;
    };
    // Joints are midpoints truncated towards zero: (20+31)/2 = 25,
    // (40-3)/2 = 18, (40-51)/2 = -5, (7+60)/2 = 33.
    const std::vector<int> m23{25, 18}, m45{-5, 33};
    struct Case
    {
        int count;
        std::vector<Call> expected;
    };
    const Case cases[] = {
        {0, {}},
        {1, {}},
        {2, {{"MoveTo", P(0)}, {"LineTo", P(1)}}},
        {3, {{"PolyBezier", join({P(0), P(1), P(2), P(2)})}}},
        {4, {{"PolyBezier", join({P(0), P(1), P(2), P(3)})}}},
        {5, {{"PolyBezier", join({P(0), P(1), P(2), m23, P(3), P(4), P(4)})}}},
        {6, {{"PolyBezier", join({P(0), P(1), P(2), m23, P(3), P(4), P(5)})}}},
        {7, {{"PolyBezier", join({P(0), P(1), P(2), m23, P(3), P(4), m45, P(5), P(6), P(6)})}}},
    };
    for (const Case &c : cases) {
        RecordingCanvas rc;
        CTVirtualCanvas vc(&rc);
        // With 0 or 1 points nothing is drawn.
        vc.DrawCurve(p, c.count);
        EXPECT_EQ(rc.calls, c.expected) << c.count << " points";
    }
}

TEST(VirtualCanvas, DrawCurveMapsItsPointsAndLeavesTheCallersAlone)
{
    RecordingCanvas rc;
    CTVirtualCanvas vc(&rc);
    vc.SetScaleX(2.0);
    vc.SetScaleY(-1.0);
    vc.SetOffsetX(5.0);
    vc.SetOffsetY(50.0);
    const TPoint p[] = {{0, 0}, {1, 10}, {3, 11}, {4, 0}};
    // The points are mapped into a copy, since the caller's array is const and stays unchanged.
    vc.DrawCurve(p, 4);
    ASSERT_EQ(rc.calls.size(), 1u);
    EXPECT_EQ(rc.calls[0], (Call{"PolyBezier", {5, 50, 7, 40, 11, 39, 13, 50}}));
    EXPECT_EQ(p[1], (TPoint{1, 10}));
}

TEST(VirtualCanvas, DrawCurvePassesThroughEndsOnPixels)
{
    QImage img(60, 60, QImage::Format_RGB32);
    img.fill(Qt::white);
    QtCanvas qc(&img);
    CTVirtualCanvas vc(&qc);
    // A cubic whose control points go up and across; its ends are 5,50 and 50,50.
    const TPoint p[] = {{5, 50}, {5, 5}, {50, 5}, {50, 50}};
    vc.DrawCurve(p, 4);
    EXPECT_EQ(qc.GetPixel(5, 50), clBlack);
    // The apex is at y = 50 - 0.75 * 45 = 16.25, half way across.
    bool apex = false;
    for (int x = 25; x <= 30; ++x)
        apex = apex || qc.GetPixel(x, 16) == clBlack;
    EXPECT_TRUE(apex);
    // Column 27 is near the apex's x of 27.5; above the apex it must be white.
    for (int y = 0; y < 16; ++y)
        EXPECT_EQ(qc.GetPixel(27, y), clWhite) << y;
    // Below the apex, inside the curve, stays white because the curve is not filled.
    EXPECT_EQ(qc.GetPixel(27, 30), clWhite);
}

TEST(VirtualCanvas, CrossWithArmZeroIsOnePixel)
{
    QImage img(20, 20, QImage::Format_RGB32);
    img.fill(Qt::white);
    QtCanvas qc(&img);
    CTVirtualCanvas vc(&qc);
    // Scale 2 puts world (4,5) at pixel (8,10).
    vc.SetScale(2.0);
    vc.DrawCrossFixed(4, 5, 0);
    int inked = 0;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x)
            inked += qc.GetPixel(x, y) != clWhite;
    // With arm 0 only the centre pixel is inked.
    EXPECT_EQ(inked, 1);
    EXPECT_EQ(qc.GetPixel(8, 10), clBlack);

    // An arm of 2 gives strokes of 5 pixels, far ends included.
    img.fill(Qt::white);
    vc.DrawCrossFixed(4, 5, 2);
    for (int d = -2; d <= 2; ++d) {
        EXPECT_EQ(qc.GetPixel(8 + d, 10), clBlack) << d;
        EXPECT_EQ(qc.GetPixel(8, 10 + d), clBlack) << d;
    }
    EXPECT_EQ(qc.GetPixel(11, 10), clWhite);
    EXPECT_EQ(qc.GetPixel(8, 13), clWhite);
}

TEST(VirtualCanvas, DrawGraphicTargetRectangles)
{
    TBitmap bmp(3, 2);
    struct Case
    {
        double x, y, w, h;
        bool scaled;
        std::vector<int> expected; // x, y, width, height
    };
    // x -> 2x + 10, y -> 2y + 10
    const Case cases[] = {
        {1, 2, 3, 4, true, {12, 14, 7, 9}},   // right = 2*4+10 = 18, bottom = 2*6+10 = 22
        {1, 2, 3, 4, false, {12, 14, 4, 5}},  // right = 2+3+10 = 15, bottom = 4+4+10 = 18
        {1, 2, 0, 0, false, {12, 14, 1, 1}},  // one pixel
        {1.25, 0, 0.5, 0, true, {12, 10, 3, 1}}, // 12.5 -> 12, 13.5 -> 14
    };
    for (const Case &c : cases) {
        RecordingCanvas rc;
        CTVirtualCanvas vc(&rc);
        vc.SetScale(2.0);
        vc.SetOffsetX(10.0);
        vc.SetOffsetY(10.0);
        vc.DrawGraphic(c.x, c.y, c.w, c.h, &bmp, static_cast<std::int32_t>(SRCAND), c.scaled);
        ASSERT_EQ(rc.calls.size(), 1u);
        std::vector<int> expected = c.expected;
        // The recorded call also ends with the 3 by 2 bitmap's size and the operation.
        expected.insert(expected.end(), {3, 2, static_cast<int>(SRCAND)});
        EXPECT_EQ(rc.calls[0].args, expected) << c.x << "," << c.w << " scaled " << c.scaled;
    }
}

TEST(VirtualCanvas, DrawGraphicOfOtherKinds)
{
    RecordingCanvas rc;
    CTVirtualCanvas vc(&rc);
    // A plain picture goes through a bitmap of its own size.
    RedPicture red;
    // The picture is drawn into a bitmap of its own 4 by 3 size, which is then stretched over 10
    // by 10 pixels, 0 to 9 inclusive.
    vc.DrawGraphic(0, 0, 9, 9, &red, static_cast<std::int32_t>(SRCCOPY), false);
    ASSERT_EQ(rc.images.size(), 1u);
    EXPECT_EQ(rc.calls.back(), (Call{"StretchDraw", {0, 0, 10, 10, 4, 3, static_cast<int>(SRCCOPY)}}));
    EXPECT_EQ(rc.images[0].pixel(2, 1), 0xFFFF0000u);

    // A metafile with SRCAND is played onto the canvas itself...
    FakeMetafile emf;
    rc.calls.clear();
    vc.DrawGraphic(5, 6, 19, 9, &emf, static_cast<std::int32_t>(SRCAND), false);
    ASSERT_EQ(emf.played.size(), 1u);
    // The target rectangle ends past its last pixel: 5 + 19 + 1 = 25 and 6 + 9 + 1 = 16.
    EXPECT_EQ(emf.played[0], (TRect{5, 6, 25, 16}));
    EXPECT_EQ(rc.calls, (std::vector<Call>{{"FillRect", {5, 6, 25, 16}}}));
    // ...with any other operation it is rasterised first.
    rc.calls.clear();
    vc.DrawGraphic(5, 6, 19, 9, &emf, static_cast<std::int32_t>(SRCINVERT), false);
    // The metafile is drawn at its own 10 by 10 size and then stretched to 20 by 10 pixels.
    EXPECT_EQ(emf.played.back(), (TRect{0, 0, 10, 10}));
    EXPECT_EQ(rc.calls, (std::vector<Call>{{"StretchDraw", {5, 6, 20, 10, 10, 10, static_cast<int>(SRCINVERT)}}}));

    rc.calls.clear();
    // A null picture draws nothing.
    vc.DrawGraphic(0, 0, 1, 1, nullptr, static_cast<std::int32_t>(SRCCOPY), true);
    EXPECT_TRUE(rc.calls.empty());
}

TEST(VirtualCanvas, DrawGraphicBlitsPixels)
{
    QImage img(30, 30, QImage::Format_RGB32);
    img.fill(Qt::white);
    QtCanvas qc(&img);
    CTVirtualCanvas vc(&qc);
    TBitmap bmp(2, 2);
    bmp.Canvas().Brush().SetColor(clGreen);
    bmp.Canvas().FillRect({0, 0, 2, 2});
    // Zero width and height give one pixel, so only 10,10 turns green from the 2 by 2 bitmap.
    vc.DrawGraphic(10, 10, 0, 0, &bmp, static_cast<std::int32_t>(SRCCOPY), false);
    EXPECT_EQ(qc.GetPixel(10, 10), clGreen);
    EXPECT_EQ(qc.GetPixel(11, 10), clWhite);
    EXPECT_EQ(qc.GetPixel(10, 11), clWhite);
}

TEST(VirtualCanvas, TextMeasuresInWorldUnits)
{
    RecordingCanvas rc;
    CTVirtualCanvas vc(&rc);
    // Pixel sizes are divided by the scale: 15 / 2 = 7.5, and "abc" is 21 / 0.5 = 42.
    EXPECT_EQ(vc.TextHeight(), 15.0);
    vc.SetScaleY(2.0);
    EXPECT_EQ(vc.TextHeight(), 7.5); // half the pixel height of "A"
    vc.SetScaleX(0.5);
    EXPECT_EQ(vc.TextWidth("abc"), 42.0);
    vc.SetScaleY(-3.0);
    EXPECT_EQ(vc.TextHeight(), -5.0);
    vc.SetScale(0.0);
    // A zero scale gives 0, not an infinity.
    EXPECT_EQ(vc.TextHeight(), 0.0);
    EXPECT_EQ(vc.TextWidth("abc"), 0.0);
}

// A text whose cell shares a pixel with a covered area moves clear by the
// fewest pixels when that is at most half its height (7 of 15 here), up
// first; one further under the area is left out, and one that only touches
// it stays. Cells are measured at the mapped point.
TEST(VirtualCanvas, TextAnAreaGrazesMovesClearAndOneUnderItIsLeftOut)
{
    RecordingCanvas rc;
    CTVirtualCanvas vc(&rc);
    vc.SetOffsetX(100.0);
    vc.SetScaleX(2.0);
    EXPECT_TRUE(vc.GetCoveredAreas().empty());
    // The cell starts at the mapped point 100 + 2 times 10 = 120 and reaches 21 pixels right and
    // 15 down, both ends exclusive.
    EXPECT_EQ(vc.TextBox(10.0, 20.0, "abc"), (TRect{120, 20, 141, 35}));

    // The area starts at the cell's exclusive corner, so the first cell only touches it.
    const TRect area{141, 35, 200, 60}; // from just right of and below that cell
    vc.SetCoveredAreas({area});
    ASSERT_EQ(vc.GetCoveredAreas().size(), 1u);
    EXPECT_EQ(vc.GetCoveredAreas()[0], area);
    struct Case
    {
        double x, y;
        bool covered;
        std::vector<int> drawnAt; // empty: left out
    } cases[] = {
        {10.0, 20.0, false, {120, 20}}, // corner to corner
        {10.5, 20.0, false, {121, 20}}, // one pixel to the right: still above it
        {10.0, 21.0, false, {120, 21}}, // one pixel down: still left of it
        {10.5, 21.0, true, {121, 20}},  // shares the corner pixel: up one, before left one
        {12.5, 40.0, true, {120, 40}},  // five columns in: left
        {30.0, 55.0, true, {160, 60}},  // five rows in at the bottom: down
        {30.0, 45.0, true, {}},         // inside, 15 rows from either edge
        {20.0, 27.0, true, {140, 20}},  // seven rows in: up seven
        {20.0, 28.0, true, {}},         // eight rows in: too far
        {50.0, 60.0, false, {200, 60}}, // below the area
    };
    for (const Case &c : cases) {
        rc.calls.clear();
        vc.TextOut(c.x, c.y, "abc");
        std::vector<Call> expected;
        if (!c.drawnAt.empty())
            expected.push_back({"TextOut:abc", c.drawnAt});
        EXPECT_EQ(rc.calls, expected) << c.x << ", " << c.y;
        EXPECT_EQ(vc.IsCovered(vc.TextBox(c.x, c.y, "abc")), c.covered) << c.x << ", " << c.y;
    }
    // With no areas left, the text that was left out is drawn where it was placed.
    vc.SetCoveredAreas({});
    rc.calls.clear();
    vc.TextOut(30.0, 45.0, "abc");
    EXPECT_EQ(rc.calls, (std::vector<Call>{{"TextOut:abc", {160, 45}}}));
}

// Moving a box clear takes the fewest pixels in the direction asked,
// past every area it meets on the way.
TEST(VirtualCanvas, MovedClearJumpsJustPastTheAreasInTheWay)
{
    RecordingCanvas rc;
    CTVirtualCanvas vc(&rc);
    // Two areas side by side with a gap too narrow for the box, and one
    // further right.
    vc.SetCoveredAreas({{0, 0, 50, 50}, {55, 10, 80, 40}, {120, 0, 130, 100}});
    // The box lies over the right edge of the first area; the 5-pixel gap between the first two
    // areas is too narrow for it.
    const TRect box{40, 20, 50, 30}; // 10 x 10, under the first
    // Moving right passes the first area and the gap, and stops just past the second at 80.
    EXPECT_EQ(vc.MovedClear(box, 1, 0), (TRect{80, 20, 90, 30}));
    EXPECT_EQ(vc.MovedClear(box, -1, 0), (TRect{-10, 20, 0, 30}));
    EXPECT_EQ(vc.MovedClear(box, 0, 1), (TRect{40, 50, 50, 60}));
    EXPECT_EQ(vc.MovedClear(box, 0, -1), (TRect{40, -10, 50, 0}));
    const TRect clear{90, 60, 100, 70};
    // A box that meets no area stays where it is.
    EXPECT_EQ(vc.MovedClear(clear, 1, 0), clear);
    // Far out, it stops at the end of the coordinate range.
    vc.SetCoveredAreas({{INT_MAX - 5, 0, INT_MAX, 10}});
    EXPECT_EQ(vc.MovedClear({INT_MAX - 8, 0, INT_MAX - 4, 10}, 1, 0).Right, INT_MAX);
}

// A claimed place keeps later texts out like a covered area, until the
// claims are released; the covered areas stay.
TEST(VirtualCanvas, ClaimedPlacesKeepLaterTextsOutUntilReleased)
{
    RecordingCanvas rc;
    CTVirtualCanvas vc(&rc);
    vc.SetCoveredAreas({{0, 0, 10, 10}});
    // The claim covers 100..150 by 100..115, like a covered area.
    vc.ClaimArea({100, 100, 150, 115});
    EXPECT_TRUE(vc.IsCovered({140, 110, 160, 120}));
    // The box overlaps the claim, so it moves right to the claim's right edge at 150.
    EXPECT_EQ(vc.MovedClear({140, 110, 160, 120}, 1, 0), (TRect{150, 110, 170, 120}));
    // A text 15 rows high at y 100 covers all 15 rows of the claim, more than half its height, so
    // it cannot move up or down and is left out.
    vc.TextOut(110.0, 100.0, "abc"); // the claim's whole height: left out
    // At x 150 the cell only touches the claim and is drawn.
    vc.TextOut(150.0, 100.0, "abc");
    EXPECT_EQ(rc.calls, (std::vector<Call>{{"TextOut:abc", {150, 100}}}));

    vc.ReleaseClaimedAreas();
    rc.calls.clear();
    vc.TextOut(110.0, 100.0, "abc");
    // Inside the covered area 0..10, which ReleaseClaimedAreas keeps.
    vc.TextOut(2.0, 2.0, "abc"); // still covered
    EXPECT_EQ(rc.calls, (std::vector<Call>{{"TextOut:abc", {110, 100}}}));
    EXPECT_EQ(vc.GetCoveredAreas().size(), 1u);
}

TEST(VirtualCanvas, SaveAndRestoreTheDrawingState)
{
    RecordingCanvas rc;
    rc.Pen().SetColor(clRed);
    rc.Pen().SetWidth(2);
    rc.Brush().SetColor(clYellow);
    rc.Brush().SetStyle(bsClear);
    rc.Font().SetHeight(-20);
    rc.Font().SetStyle(fsItalic);
    rc.Font().SetColor(clBlue);
    // The constructor takes the device canvas's state as the saved one.
    CTVirtualCanvas vc(&rc); // saves

    auto scramble = [&] {
        vc.Pen().SetColor(clGreen);
        vc.Pen().SetMode(pmNotXor);
        vc.Pen().SetWidth(5);
        vc.Pen().SetStyle(psDot);
        vc.Brush().SetColor(clBlack);
        vc.Font().SetColor(clRed);
        vc.Font().SetHeight(9);
        vc.Font().SetStyle(fsBold | fsUnderline);
        vc.Font().SetName("DejaVu Sans");
    };
    scramble();
    vc.RestoreProperties();
    EXPECT_EQ(rc.Pen().Color(), clRed);
    // The saved pen mode and style are pmCopy and psSolid, although the test never set them.
    EXPECT_EQ(rc.Pen().Mode(), pmCopy);
    EXPECT_EQ(rc.Pen().Width(), 2);
    EXPECT_EQ(rc.Pen().Style(), psSolid);
    EXPECT_EQ(rc.Brush().Color(), clYellow);
    EXPECT_EQ(rc.Brush().Style(), bsClear);
    EXPECT_EQ(rc.Font().Color(), clBlue);
    EXPECT_EQ(rc.Font().Height(), -20);
    EXPECT_EQ(rc.Font().Style(), fsItalic);
    EXPECT_EQ(rc.Font().Name(), "DejaVu Sans"); // the face is not part of the state

    // SaveProperties takes the state of that moment.
    scramble();
    // Replaces the saved state with the scrambled one, so the next restore brings that back.
    vc.SaveProperties();
    vc.Pen().SetColor(clWhite);
    vc.Pen().SetMode(pmCopy);
    vc.Brush().SetStyle(bsClear);
    vc.Font().SetHeight(-13);
    vc.RestoreProperties();
    EXPECT_EQ(rc.Pen().Color(), clGreen);
    EXPECT_EQ(rc.Pen().Mode(), pmNotXor);
    EXPECT_EQ(rc.Brush().Style(), bsSolid);
    EXPECT_EQ(rc.Font().Height(), 9);
    EXPECT_EQ(rc.Font().Style(), fsBold | fsUnderline);
}

TEST(VirtualCanvas, StateObjectsAreTheCanvasOwnAndToPrinterFollowsTheDevice)
{
    RecordingCanvas screen(true), picture(false);
    CTVirtualCanvas onScreen(&screen), onPicture(&picture);
    // The pen, brush and font are the device canvas's own objects, so changes through the virtual
    // canvas act on it directly.
    EXPECT_EQ(&onScreen.Pen(), &screen.Pen());
    EXPECT_EQ(&onScreen.Brush(), &screen.Brush());
    EXPECT_EQ(&onScreen.Font(), &screen.Font());
    EXPECT_EQ(&onScreen.Canvas(), &screen);
    EXPECT_FALSE(onScreen.ToPrinter());
    EXPECT_TRUE(onPicture.ToPrinter());
    // A null device canvas is refused at construction.
    EXPECT_THROW({ CTVirtualCanvas none(nullptr); }, std::invalid_argument);
}
