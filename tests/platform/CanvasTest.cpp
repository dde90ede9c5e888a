/*
 * Pixel-level tests for QtCanvas, a TCanvas that draws onto a QImage, and for the free helpers
 * around it: colour conversion, font mapping, TRect spans and TBitmap. The fixture wraps a 100 by
 * 80 white RGB32 image in a canvas. Each test sets pen, brush or font state, draws, and reads the
 * result back through GetPixel, Bounds, Count or a byte comparison with SameBits. Pen, brush, font
 * and pen position stay on the canvas between calls, so tests that loop over cases refill the
 * image and set again whatever state they rely on. The text tests depend on the font the system
 * matches for the default family, which one test checks directly.
 */
#include "platform/QtCanvas.h"

#include <QFontInfo>
#include <QGuiApplication>
#include <QPainter>
#include <QPalette>
#include <climits>
#include <cstring>
#include <functional>
#include <utility>
#include <gtest/gtest.h>

using namespace platform;

namespace {

// A white image with a canvas on it, plus two scanners that read pixels back through the canvas,
// so they compare what GetPixel reports rather than raw image words.
class CanvasTest : public ::testing::Test
{
protected:
    // image is declared before canvas, so it is built first and the canvas gets a pointer to a
    // constructed image; swapping the two member declarations would hand the canvas an unbuilt
    // image.
    CanvasTest() : image(100, 80, QImage::Format_RGB32), canvas(&image)
    {
        // A new QImage holds undefined pixels, so it is filled with opaque white, which GetPixel
        // reports as clWhite.
        image.fill(0xFFFFFFFFu);
    }

    // Smallest box (x1, y1, x2, y2 exclusive) holding every pixel that is
    // not `background`; all zero when there is none.
    TRect Bounds(TColor background = clWhite) const
    {
        // Starts inverted so the first differing pixel sets all four edges; Right and Bottom take
        // x + 1 and y + 1, so a single pixel at (3, 4) gives {3, 4, 4, 5}.
        TRect r{INT_MAX, INT_MAX, INT_MIN, INT_MIN};
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (canvas.GetPixel(x, y) != background) {
                    r.Left = std::min(r.Left, x);
                    r.Top = std::min(r.Top, y);
                    r.Right = std::max(r.Right, x + 1);
                    r.Bottom = std::max(r.Bottom, y + 1);
                }
        return r.Left == INT_MAX ? TRect{} : r;
    }

    // Counts only exact matches, so blended edge pixels of a nearby colour are not included.
    int Count(TColor c) const
    {
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                n += canvas.GetPixel(x, y) == c;
        return n;
    }

    QImage image;
    QtCanvas canvas;
};

// Byte-for-byte equality of two images, row by row, after checking that size and format agree.
bool SameBits(const QImage &a, const QImage &b)
{
    if (a.size() != b.size() || a.format() != b.format())
        return false;
    for (int y = 0; y < a.height(); ++y)
        if (std::memcmp(a.constScanLine(y), b.constScanLine(y), static_cast<size_t>(a.width()) * 4) != 0)
            return false;
    return true;
}

} // namespace

// A negative font height maps to that many pixels of font size, as the ToQFont test near the end
// shows for -20.
TEST_F(CanvasTest, FreshCanvasState)
{
    EXPECT_EQ(canvas.Pen().Color(), clBlack);
    EXPECT_EQ(canvas.Pen().Mode(), pmCopy);
    EXPECT_EQ(canvas.Pen().Width(), 1);
    EXPECT_EQ(canvas.Pen().Style(), psSolid);
    EXPECT_EQ(canvas.Brush().Style(), bsSolid);
    EXPECT_EQ(canvas.Font().Name(), "Arial");
    EXPECT_EQ(canvas.Font().Height(), -13);
    EXPECT_TRUE(canvas.IsScreenCanvas());
    EXPECT_EQ(canvas.PixelsPerInch(), ScreenPixelsPerInch());
    EXPECT_EQ(image.format(), QImage::Format_RGB32);
}

TEST_F(CanvasTest, LinesLeaveOutTheirEndPixel)
{
    struct Case
    {
        TPoint from, to;
        TRect bounds;
        int pixels;
    };
    // Each line covers the pixels from its start up to, not including, its end. Going right from x
    // 10 to 20 covers 10..19, giving bounds {10, 10, 20, 11} and 10 pixels; going left from 20 to
    // 10 covers 20 down to 11, so the bounds shift to {11, 10, 21, 11}. The shallow line inks one
    // pixel in each column 30..39 and reaches row 35 before its excluded end. Zero length draws
    // nothing, yet PenPos still moves.
    const Case cases[] = {
        {{10, 10}, {20, 10}, {10, 10, 20, 11}, 10}, // right
        {{20, 10}, {10, 10}, {11, 10, 21, 11}, 10}, // left
        {{5, 5}, {5, 15}, {5, 5, 6, 15}, 10},       // down
        {{0, 0}, {5, 5}, {0, 0, 5, 5}, 5},          // diagonal
        {{30, 30}, {40, 35}, {30, 30, 40, 36}, 10}, // shallow: one pixel per column
        {{7, 7}, {7, 7}, {}, 0},                    // zero length
    };
    for (const Case &c : cases) {
        // Each case starts on white with its own MoveTo, so neither pixels nor pen position carry
        // over from the case before.
        image.fill(0xFFFFFFFFu);
        canvas.MoveTo(c.from.X, c.from.Y);
        canvas.LineTo(c.to.X, c.to.Y);
        EXPECT_EQ(Bounds(), c.bounds) << c.from.X << "," << c.from.Y << " -> " << c.to.X << "," << c.to.Y;
        EXPECT_EQ(Count(clBlack), c.pixels);
        EXPECT_EQ(canvas.PenPos(), c.to);
    }
}

TEST_F(CanvasTest, DiagonalHitsTheDiagonal)
{
    canvas.Pen().SetColor(clRed);
    canvas.MoveTo(0, 0);
    canvas.LineTo(5, 5);
    // Pixels (0,0) to (4,4) are red, while the end point (5,5) is left out.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(canvas.GetPixel(i, i), clRed) << i;
    EXPECT_EQ(canvas.GetPixel(5, 5), clWhite);
}

TEST_F(CanvasTest, PenStylesFollowTheirPatternAcrossLineTo)
{
    canvas.Pen().SetStyle(psDot);
    canvas.MoveTo(0, 10);
    canvas.LineTo(10, 10);
    canvas.LineTo(30, 10); // pattern runs on
    std::string dots;
    for (int x = 0; x < 14; ++x)
        dots += canvas.GetPixel(x, 10) == clBlack ? '#' : '.';
    // The dot pattern is 3 on, 3 off. The first LineTo covers x 0..9: on 0..2, off 3..5, on 6..8,
    // off from 9. The second starts at x 10 still inside that off run, so 10 and 11 stay white and
    // 12..13 are inked; a pattern restarting at 10 would ink 10 instead.
    EXPECT_EQ(dots, "###...###...##");

    canvas.Pen().SetStyle(psDash);
    canvas.MoveTo(0, 20);
    canvas.LineTo(50, 20);
    int on = 0;
    while (canvas.GetPixel(on, 20) == clBlack)
        ++on;
    // The dash is 18 pixels on (x 0..17), then x 18..23 are off, and x 24 starts the next dash.
    EXPECT_EQ(on, 18);
    EXPECT_EQ(canvas.GetPixel(23, 20), clWhite);
    EXPECT_EQ(canvas.GetPixel(24, 20), clBlack);

    // MoveTo restarts the pattern.
    canvas.Pen().SetStyle(psDot);
    canvas.MoveTo(0, 30);
    canvas.LineTo(4, 30);
    canvas.MoveTo(4, 31);
    canvas.LineTo(10, 31);
    // The first line inks x 0..2 and leaves 3 off, so a continuing pattern would leave 4 off as
    // well. Black at 4 shows the pattern restarts at MoveTo, and 7 falls in the off run 7..9 of
    // the restarted pattern.
    EXPECT_EQ(canvas.GetPixel(4, 31), clBlack);
    EXPECT_EQ(canvas.GetPixel(7, 31), clWhite);
}

TEST_F(CanvasTest, ClearPenDrawsNoLine)
{
    // psClear suppresses every outline and bsClear every fill, so the line, the rectangle and the
    // ellipse leave no pixel.
    canvas.Pen().SetStyle(psClear);
    canvas.MoveTo(0, 0);
    canvas.LineTo(50, 50);
    canvas.Brush().SetStyle(bsClear);
    canvas.Rectangle(10, 10, 40, 40);
    canvas.Ellipse(10, 10, 40, 40);
    EXPECT_EQ(Bounds(), TRect{});
}

TEST_F(CanvasTest, WidePenIsCentredAndSolid)
{
    // Width 3 centred on row 40 covers rows 39..41. The left end may extend up to 2 pixels before
    // the start, depending on the line cap, so the test accepts a Left between 18 and 20.
    canvas.Pen().SetWidth(3);
    canvas.Pen().SetStyle(psDot); // wide pens ignore the style
    canvas.MoveTo(20, 40);
    canvas.LineTo(60, 40);
    for (int x = 21; x < 60; ++x) {
        EXPECT_EQ(canvas.GetPixel(x, 39), clBlack) << x;
        EXPECT_EQ(canvas.GetPixel(x, 40), clBlack) << x;
        EXPECT_EQ(canvas.GetPixel(x, 41), clBlack) << x;
    }
    const TRect b = Bounds();
    EXPECT_EQ(b.Top, 39);
    EXPECT_EQ(b.Bottom, 42);
    EXPECT_LE(b.Left, 20);
    EXPECT_GE(b.Left, 18);
}

TEST_F(CanvasTest, RectangleOutlinesAndFillsItsBox)
{
    canvas.Brush().SetColor(clRed);
    // The box covers x 10..19 and y 10..14, right and bottom excluded. The outline takes the
    // border, and the brush fills 8 columns (11..18) by 3 rows (11..13), which gives the 24 red
    // pixels.
    canvas.Rectangle(10, 10, 20, 15);
    EXPECT_EQ(Bounds(), (TRect{10, 10, 20, 15}));
    EXPECT_EQ(canvas.GetPixel(10, 12), clBlack);
    EXPECT_EQ(canvas.GetPixel(19, 12), clBlack);
    EXPECT_EQ(canvas.GetPixel(15, 10), clBlack);
    EXPECT_EQ(canvas.GetPixel(15, 14), clBlack);
    EXPECT_EQ(canvas.GetPixel(15, 12), clRed);
    EXPECT_EQ(Count(clRed), 8 * 3);

    // Corners in any order give the same picture.
    const QImage first = image.copy();
    image.fill(0xFFFFFFFFu);
    // Swapped corners have to give identical bits, not just the same bounds.
    canvas.Rectangle(20, 15, 10, 10);
    EXPECT_TRUE(SameBits(first, image));
}

TEST_F(CanvasTest, ClearBrushLeavesTheInside)
{
    // The lime background shows through a clear brush inside the box, while the outline is still
    // drawn.
    image.fill(0xFF00FF00u);
    canvas.Brush().SetStyle(bsClear);
    canvas.Rectangle(10, 10, 30, 30);
    EXPECT_EQ(canvas.GetPixel(20, 20), clLime);
    EXPECT_EQ(canvas.GetPixel(10, 20), clBlack);
}

TEST_F(CanvasTest, BrushColourMakesAClearBrushSolid)
{
    // Setting a colour on a clear brush switches its style back to solid.
    canvas.Brush().SetStyle(bsClear);
    canvas.Brush().SetColor(clBlue);
    EXPECT_EQ(canvas.Brush().Style(), bsSolid);
}

TEST_F(CanvasTest, EllipseStaysInItsBox)
{
    canvas.Brush().SetColor(clBlue);
    // The 31 by 31 box spans x 10..40 and y 20..50. The ellipse touches each side at its middle,
    // while (11,21), just inside a corner, lies outside the curve.
    canvas.Ellipse(10, 20, 41, 51);
    EXPECT_EQ(Bounds(), (TRect{10, 20, 41, 51}));
    EXPECT_EQ(canvas.GetPixel(25, 35), clBlue);
    EXPECT_EQ(canvas.GetPixel(10, 35), clBlack);
    EXPECT_EQ(canvas.GetPixel(40, 35), clBlack);
    EXPECT_EQ(canvas.GetPixel(25, 20), clBlack);
    EXPECT_EQ(canvas.GetPixel(25, 50), clBlack);
    EXPECT_EQ(canvas.GetPixel(11, 21), clWhite); // corner of the box
}

TEST_F(CanvasTest, RoundRectStaysInItsBoxWithRoundedCorners)
{
    canvas.Brush().SetStyle(bsClear);
    // A 12 by 12 corner rounding leaves the box corner (10,10) white, while the straight edges
    // still run along the box.
    canvas.RoundRect(10, 10, 50, 40, 12, 12);
    EXPECT_EQ(Bounds(), (TRect{10, 10, 50, 40}));
    EXPECT_EQ(canvas.GetPixel(10, 10), clWhite);
    EXPECT_EQ(canvas.GetPixel(30, 10), clBlack);
    EXPECT_EQ(canvas.GetPixel(10, 25), clBlack);
}

TEST_F(CanvasTest, ArcRunsCounterClockwiseFromStartToEnd)
{
    // From the ray to the right to the ray upwards: the upper-right quarter.
    canvas.Arc(20, 20, 61, 61, 80, 40, 40, 0);
    // Only the upper-right quarter is drawn: nothing lies left of x 39 or below row 41, and the
    // quarter reaches the box's right and top edges.
    const TRect b = Bounds();
    EXPECT_GE(b.Left, 39);
    EXPECT_LE(b.Bottom, 42);
    EXPECT_EQ(b.Right, 61);
    EXPECT_EQ(b.Top, 20);
    // Equal rays draw the whole ellipse.
    image.fill(0xFFFFFFFFu);
    canvas.Arc(20, 20, 61, 61, 80, 40, 80, 40);
    EXPECT_EQ(Bounds(), (TRect{20, 20, 61, 61}));
}

TEST_F(CanvasTest, PolygonIsClosedAndFilled)
{
    // Unlike Polyline, the closed outline includes every vertex, so the bounds reach 51. (30,30)
    // lies on the edge from (50,10) to (10,50), where x + y = 60; (40,40) has x + y = 80 and lies
    // outside it.
    const TPoint tri[] = {{10, 10}, {50, 10}, {10, 50}};
    canvas.Brush().SetColor(clYellow);
    canvas.Polygon(tri, 3);
    EXPECT_EQ(Bounds(), (TRect{10, 10, 51, 51}));
    EXPECT_EQ(canvas.GetPixel(20, 20), clYellow);
    EXPECT_EQ(canvas.GetPixel(40, 40), clWhite);
    EXPECT_EQ(canvas.GetPixel(30, 30), clBlack); // on the closing edge
}

TEST_F(CanvasTest, PolylineJoinsPointsAndLeavesOutTheLast)
{
    const TPoint pts[] = {{10, 10}, {30, 10}, {30, 30}};
    // The first segment inks x 10..29 on row 10 (20 pixels); the second inks x 30 from row 10 to
    // 29 (20 pixels), since it starts at the point the first left out. That makes 40, and the last
    // point (30,30) stays white.
    canvas.Polyline(pts, 3);
    EXPECT_EQ(Bounds(), (TRect{10, 10, 31, 30}));
    EXPECT_EQ(Count(clBlack), 40);
    EXPECT_EQ(canvas.GetPixel(30, 30), clWhite);
}

TEST_F(CanvasTest, PolyBezierFollowsItsControlPolygon)
{
    const TPoint straight[] = {{10, 20}, {20, 20}, {30, 20}, {40, 20}};
    // A straight control polygon gives the straight line from x 10 to 39, with the end point left
    // out as in LineTo.
    canvas.PolyBezier(straight, 4);
    EXPECT_EQ(Bounds(), (TRect{10, 20, 40, 21}));

    image.fill(0xFFFFFFFFu);
    const TPoint arch[] = {{10, 60}, {10, 10}, {60, 10}, {60, 60}};
    canvas.PolyBezier(arch, 4);
    const TRect b = Bounds();
    EXPECT_EQ(canvas.GetPixel(10, 60), clBlack);
    EXPECT_EQ(b.Left, 10);
    // Right 61 comes from curve pixels at x 60 above the end point, and Bottom 61 from the start
    // point (10,60); the end point (60,60) itself is left out.
    EXPECT_EQ(b.Right, 61);
    // The apex of this curve is at y = 60 - 0.75 * 50.
    EXPECT_NEAR(b.Top, 22, 1);
    EXPECT_EQ(b.Bottom, 61);

    image.fill(0xFFFFFFFFu);
    // Three points are not 3n + 1, so no whole segment exists and nothing is drawn.
    canvas.PolyBezier(arch, 3); // not a whole segment
    EXPECT_EQ(Bounds(), TRect{});
}

// Drawing in a XOR mode on white equals copying the inverse, once per pixel.
TEST_F(CanvasTest, NotXorOnWhiteEqualsCopyOfBlack)
{
    // Each shape is drawn in copy mode on one image and in pmNotXor on another. With a black pen
    // on white, NOT(white XOR black) is black, so a pixel touched once matches the copy; a pixel
    // touched twice flips back to white and breaks the match. The shapes cover line joints, a
    // polyline closing on its start, wide outlines and filled ellipses with outlines, where
    // overlaps could happen.
    const std::function<void(TCanvas &)> shapes[] = {
        [](TCanvas &c) { c.MoveTo(5, 5); c.LineTo(90, 70); },
        [](TCanvas &c) { const TPoint p[] = {{5, 5}, {60, 5}, {60, 60}, {5, 5}}; c.Polyline(p, 4); },
        [](TCanvas &c) { c.Brush().SetStyle(bsClear); c.Pen().SetWidth(3); c.Rectangle(10, 10, 40, 30); },
        [](TCanvas &c) { c.Brush().SetStyle(bsClear); c.Pen().SetWidth(3); c.Ellipse(30, 30, 43, 43); },
        [](TCanvas &c) { c.Brush().SetColor(clBlack); c.Pen().SetWidth(3); c.Ellipse(30, 30, 43, 43); },
        [](TCanvas &c) { c.Brush().SetColor(clBlack); c.Ellipse(30, 30, 60, 50); },
        [](TCanvas &c) { const TPoint p[] = {{10, 70}, {10, 10}, {80, 10}, {80, 70}}; c.PolyBezier(p, 4); },
    };
    for (size_t i = 0; i < std::size(shapes); ++i) {
        // Each canvas lives in its own scope and is destroyed before its image is compared. A new
        // canvas for every shape means the width and brush set by earlier shapes do not carry
        // over.
        QImage copyImage(100, 80, QImage::Format_RGB32);
        copyImage.fill(0xFFFFFFFFu);
        {
            QtCanvas copy(&copyImage);
            shapes[i](copy);
        }
        image.fill(0xFFFFFFFFu);
        {
            QtCanvas xorCanvas(&image);
            xorCanvas.Pen().SetMode(pmNotXor);
            shapes[i](xorCanvas);
        }
        EXPECT_TRUE(SameBits(copyImage, image)) << "shape " << i;
    }
}

TEST_F(CanvasTest, NotXorAndXorTwiceRestoreEveryBit)
{
    // A busy background so that every channel and bit is exercised.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(
                x, y, 0xFF000000u | ((static_cast<unsigned>(x) * 2654435761u) ^ (static_cast<unsigned>(y) * 40503u)));
    const QImage original = image.copy();

    // For either XOR mode, two identical passes restore each pixel: with pmNotXor, NOT(NOT(d XOR
    // p) XOR p) = d, and with pmXor, d XOR p XOR p = d. This holds whenever the second pass
    // touches the same pixels as the first, including the clipped RoundRect that lies partly off
    // the image.
    auto drawAll = [](TCanvas &c, TPenMode mode) {
        c.Pen().SetMode(mode);
        c.Pen().SetColor(0x3366CC);
        c.Brush().SetStyle(bsClear);
        c.Pen().SetWidth(3);
        c.Rectangle(10, 10, 40, 30);
        c.Ellipse(50, 20, 63, 33);
        c.Brush().SetColor(0x0F0F0F);
        c.Ellipse(60, 50, 73, 63);
        c.Pen().SetWidth(1);
        c.Pen().SetStyle(psDot);
        c.MoveTo(0, 79);
        c.LineTo(99, 0);
        c.Pen().SetStyle(psSolid);
        const TPoint curve[] = {{5, 70}, {20, 10}, {70, 10}, {95, 70}};
        c.PolyBezier(curve, 4);
        const TPoint poly[] = {{80, 5}, {95, 30}, {70, 30}};
        c.Polygon(poly, 3);
        c.RoundRect(-5, -5, 30, 20, 8, 8); // partly off the image
        c.Brush().SetStyle(bsClear);
    };
    // drawAll ends with a solid pen style and a clear brush and resets mode, colour and width at
    // its start, so each pass begins in the same state as the one before.
    for (TPenMode mode : {pmNotXor, pmXor}) {
        drawAll(canvas, mode);
        EXPECT_FALSE(SameBits(original, image));
        drawAll(canvas, mode);
        EXPECT_TRUE(SameBits(original, image)) << "mode " << mode;
    }
}

TEST_F(CanvasTest, NotXorWithBlackInvertsAndCopyModeComesBack)
{
    // The pixel 0x123456 has red 0x12, green 0x34 and blue 0x56. NotXor with a black pen inverts
    // each byte: 0xED, 0xCB, 0xA9.
    image.fill(0xFF123456u);
    canvas.Pen().SetMode(pmNotXor);
    canvas.MoveTo(0, 0);
    canvas.LineTo(10, 0);
    EXPECT_EQ(canvas.GetPixel(3, 0), ColorToRGB(RGB(0xED, 0xCB, 0xA9)));
    // The stored word, unused alpha byte included, stays opaque.
    EXPECT_EQ(reinterpret_cast<const std::uint32_t *>(image.constScanLine(0))[3], 0xFFEDCBA9u);
    canvas.Pen().SetMode(pmCopy);
    // LineTo continues in copy mode from the pen position (10,0) left by the NotXor line.
    canvas.LineTo(20, 0);
    EXPECT_EQ(canvas.GetPixel(15, 0), clBlack);
}

TEST_F(CanvasTest, ArialResolvesToItsMetricTwin)
{
    // QFontInfo reports the family and pixel size the system actually matched for the default
    // font.
    const QFontInfo info(canvas.CurrentQFont());
    EXPECT_EQ(info.family(), "Liberation Sans");
    EXPECT_EQ(info.pixelSize(), 13);
}

TEST_F(CanvasTest, TextMetricsOfTheKnownFont)
{
    // Liberation Sans: ascent 0.905 em, descent 0.212 em, "W" 0.944 em.
    EXPECT_EQ(canvas.TextHeight("A"), 15);
    EXPECT_EQ(canvas.TextWidth(""), 0);
    // At 13 pixels, ascent 0.905 * 13 = 11.8 and descent 0.212 * 13 = 2.8 round to 12 + 3 = 15.
    // The W advance is 0.944 * 13 = 12.3, so 12 or 13 is accepted.
    const int w = canvas.TextWidth("W");
    EXPECT_GE(w, 12);
    EXPECT_LE(w, 13);
    // Four W measure wider than three, and four narrow glyphs narrower than four wide ones, so
    // widths follow glyph advances rather than a fixed cell.
    EXPECT_GT(canvas.TextWidth("WWWW"), 3 * w);
    EXPECT_LT(canvas.TextWidth("iiii"), canvas.TextWidth("WWWW"));

    canvas.Font().SetHeight(-26);
    // At 26 pixels the ascent is 23.5 and the descent 5.5, about 29, with one pixel allowed for
    // rounding.
    EXPECT_NEAR(canvas.TextHeight("A"), 29, 1);
    const int regular = canvas.TextWidth("Humidity ratio");
    canvas.Font().SetStyle(fsBold);
    EXPECT_GT(canvas.TextWidth("Humidity ratio"), regular);
}

TEST_F(CanvasTest, PositiveHeightIsTheCellHeight)
{
    // A positive height is the whole cell; TextHeight may come out one pixel below the value asked
    // for.
    for (int cell : {15, 20, 29, 40}) {
        canvas.Font().SetHeight(cell);
        EXPECT_LE(canvas.TextHeight("A"), cell);
        EXPECT_GE(canvas.TextHeight("A"), cell - 1) << cell;
    }
    // Zero falls back to the default 15-pixel cell of the 13-pixel font.
    canvas.Font().SetHeight(0);
    EXPECT_EQ(canvas.TextHeight("A"), 15);
}

TEST_F(CanvasTest, FontSizeAndHeightFollowThePixelsPerInch)
{
    QImage img(4, 4, QImage::Format_RGB32);
    // Built with false and 120, the canvas is not a screen canvas and converts point sizes at 120
    // pixels per inch.
    QtCanvas c120(&img, false, 120);
    c120.Font().SetSize(10);
    EXPECT_EQ(c120.Font().Height(), -17); // 10 * 120 / 72 = 16.67
    EXPECT_EQ(c120.Font().Size(), 10);
    QtCanvas c96(&img, false, 96);
    c96.Font().SetSize(10);
    // 10 * 96 / 72 = 13.3 rounds to -13. Size maps back to 10 in both cases: 13 * 72 / 96 = 9.75
    // and 17 * 72 / 120 = 10.2.
    EXPECT_EQ(c96.Font().Height(), -13);
    EXPECT_EQ(c96.Font().Size(), 10);
    EXPECT_FALSE(c96.IsScreenCanvas());
    EXPECT_EQ(c96.PixelsPerInch(), 96);
}

TEST_F(CanvasTest, TextOutDrawsInsideItsCell)
{
    canvas.Brush().SetStyle(bsClear);
    canvas.Font().SetColor(clBlue);
    canvas.TextOut(10, 20, "WHW");
    // The ink has to fit the measured cell, x 10..10 + w with one pixel of slack for glyph
    // overhang and y 20..20 + h.
    const int w = canvas.TextWidth("WHW"), h = canvas.TextHeight("A");
    const TRect b = Bounds();
    EXPECT_GE(b.Left, 10);
    EXPECT_GE(b.Top, 20);
    EXPECT_LE(b.Right, 10 + w + 1);
    EXPECT_LE(b.Bottom, 20 + h);
    EXPECT_GT(b.Bottom - b.Top, 7); // capitals are drawn
    // Glyph edges are smoothed: every inked pixel is a blend of blue and white.
    int inked = 0;
    for (int y = b.Top; y < b.Bottom; ++y)
        for (int x = b.Left; x < b.Right; ++x) {
            const TColor p = canvas.GetPixel(x, y);
            if (p == clWhite)
                continue;
            ++inked;
            // Blending blue onto white keeps blue at 255 while red and green fall by the same
            // amount.
            EXPECT_EQ(GetBValue(p), 255);
            EXPECT_EQ(GetRValue(p), GetGValue(p));
        }
    EXPECT_GT(inked, 40);
    // TextOut advances the pen position by the text width and keeps the row.
    EXPECT_EQ(canvas.PenPos(), (TPoint{10 + w, 20}));
}

TEST_F(CanvasTest, OpaqueTextFillsItsCellWithTheBrush)
{
    image.fill(0xFF00FF00u);
    canvas.Brush().SetColor(clWhite);
    canvas.Font().SetColor(clBlue);
    canvas.TextOut(10, 20, "P1");
    const int w = canvas.TextWidth("P1"), h = canvas.TextHeight("A");
    // A solid white brush paints the whole cell, w by h from (10,20), so the non-lime bounds are
    // exactly the cell.
    EXPECT_EQ(Bounds(clLime), (TRect{10, 20, 10 + w, 20 + h}));
    EXPECT_EQ(canvas.GetPixel(10, 20), clWhite);

    // A clear brush leaves the background.
    image.fill(0xFF00FF00u);
    canvas.Brush().SetStyle(bsClear);
    canvas.TextOut(10, 20, "P1");
    EXPECT_EQ(canvas.GetPixel(10, 20), clLime);
    // Neither a cell background nor a blend of blue on lime produces white, so no white pixel may
    // appear.
    EXPECT_EQ(Count(clWhite), 0);
}

// The log holds the cell of each text drawn while it is kept, measured in
// the font the text was drawn in, and nothing before or after.
TEST_F(CanvasTest, TextLogHoldsTheCellOfEveryTextWhileKept)
{
    canvas.Brush().SetStyle(bsClear);
    canvas.TextOut(1, 2, "before");
    // Text drawn before StartTextLog is not recorded.
    EXPECT_TRUE(canvas.TakeTextLog().empty());

    canvas.StartTextLog();
    canvas.TextOut(10, 20, "-40");
    canvas.Font().SetStyle(fsBold);
    canvas.TextOut(-5, 60, "Relative humidity (%)");
    const int boldWidth = canvas.TextWidth("Relative humidity (%)"), boldHeight = canvas.TextHeight("A");
    canvas.Font().SetStyle(0);
    canvas.TextOut(30, 30, QString()); // draws nothing, so no cell
    // INT_MAX - 2 plus the text width would overflow int, so the cell saturates at INT_MAX
    // instead.
    canvas.TextOut(INT_MAX - 2, INT_MAX - 1, "far");
    const auto log = canvas.TakeTextLog();
    canvas.TextOut(1, 2, "after");

    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].Text, QStringLiteral("-40"));
    EXPECT_EQ(log[0].Cell, (TRect{10, 20, 10 + canvas.TextWidth("-40"), 20 + canvas.TextHeight("A")}));
    EXPECT_EQ(log[1].Cell, (TRect{-5, 60, -5 + boldWidth, 60 + boldHeight}));
    EXPECT_GT(boldWidth, canvas.TextWidth("Relative humidity (%)")); // measured in bold
    // Far out, the cell stops at the end of the coordinate range.
    EXPECT_EQ(log[2].Cell, (TRect{INT_MAX - 2, INT_MAX - 1, INT_MAX, INT_MAX}));
    EXPECT_EQ(canvas.PenPos(), (TPoint{1 + canvas.TextWidth("after"), 2}));
    // "after" was drawn once TakeTextLog had returned, and it is not recorded.
    EXPECT_TRUE(canvas.TakeTextLog().empty());
}

// Texts are laid out once per font and drawn from that afterwards: the
// pixels stay those of QPainter::drawText at the cell's baseline, the first
// time and again from the kept layout, in every style, over a line, and for
// texts drawn the long way (underlined, with a tab, right to left).
TEST_F(CanvasTest, TextOutDrawsWhatDrawTextDraws)
{
    struct Case
    {
        QString text;
        TFontStyles style;
        int height;
    };
    // Heights cover the default (0), negative and positive values, and the last three texts take
    // the long path: underline, a tab, and right to left.
    const Case cases[] = {
        {QStringLiteral("0.0450"), 0, 0},
        {QStringLiteral("Enthalpy (kJ/kg)"), fsBold, 0},
        {QStringLiteral("Dry bulb temperature (\u00B0F)"), 0, -11},
        {QStringLiteral("-40"), fsItalic, 17},
        {QStringLiteral("lbs/ft\u00B3 fi"), fsBold | fsItalic, -20},
        {QStringLiteral("underlined"), fsUnderline, 0},
        {QStringLiteral("a\tb"), 0, 0},
        {QStringLiteral("\u05E9\u05DC\u05D5\u05DD 12"), 0, 0},
    };
    QImage wide(420, 60, QImage::Format_RGB32);
    QtCanvas c(&wide);
    QImage expected(wide.size(), QImage::Format_RGB32);
    for (const Case &k : cases) {
        c.Font().SetName(QStringLiteral("Arial"));
        c.Font().SetStyle(k.style);
        c.Font().SetHeight(k.height);
        c.Font().SetColor(clNavy);
        c.Brush().SetStyle(bsClear);
        // Round 0 lays the text out, and round 1 draws it again from the kept layout; both have to
        // match drawText bit for bit.
        for (int round = 0; round < 2; ++round) {
            wide.fill(0xFFFFFFFFu);
            // A red line through row 20 crosses the text, so blending over a non-white background
            // is compared too.
            c.Pen().SetColor(clRed);
            c.MoveTo(0, 20);
            c.LineTo(420, 20);
            expected = wide.copy();
            const QImage background = wide.copy();
            c.TextOut(7, 9, k.text);
            {
                QPainter p(&expected);
                p.setFont(c.CurrentQFont());
                p.setPen(QColor(0, 0, 0x80));
                // QPainter places text by its baseline, so the cell top 9 plus the font ascent;
                // the pen colour matches clNavy.
                p.drawText(QPointF(7, 9 + c.CurrentFontMetrics().ascent()), k.text);
            }
            EXPECT_TRUE(SameBits(wide, expected)) << qPrintable(k.text) << " round " << round;
            // Guards against both sides drawing nothing and still matching.
            EXPECT_FALSE(SameBits(wide, background)) << qPrintable(k.text) << " drew nothing";
        }
    }
}

TEST_F(CanvasTest, FillRectUsesTheBrushAndExcludesFarEdges)
{
    // pmNotXor would change a pen-drawn result, but fills keep the brush colour, so the red pixels
    // stay red.
    canvas.Pen().SetMode(pmNotXor); // has no effect on fills
    canvas.Brush().SetColor(clRed);
    // Right and bottom are excluded: 10 columns by 4 rows = 40 pixels.
    canvas.FillRect({5, 6, 15, 10});
    EXPECT_EQ(Bounds(), (TRect{5, 6, 15, 10}));
    EXPECT_EQ(Count(clRed), 40);
    canvas.Brush().SetStyle(bsClear);
    canvas.FillRect({0, 0, 100, 80});
    EXPECT_EQ(Count(clRed), 40);
    canvas.Brush().SetColor(clBlue);
    // The full-range rectangle is clipped to the image and colours all 100 * 80 = 8000 pixels.
    canvas.FillRect({INT_MIN, INT_MIN, INT_MAX, INT_MAX});
    EXPECT_EQ(Count(clBlue), 100 * 80);
}

TEST_F(CanvasTest, FarCoordinatesAreClippedNotWalked)
{
    // The endpoints lie about 2e9 apart; the result is row 10 across the whole image, bounds {0,
    // 10, 100, 11}.
    canvas.MoveTo(INT_MIN / 2, 10);
    canvas.LineTo(INT_MAX / 2, 10);
    EXPECT_EQ(Bounds(), (TRect{0, 10, 100, 11}));
    canvas.Pen().SetWidth(5);
    canvas.MoveTo(-2000000000, -2000000000);
    canvas.LineTo(2000000000, 2000000000);
    EXPECT_EQ(canvas.GetPixel(40, 40), clBlack);
    // No assertion follows: the test passes if this huge ellipse returns.
    canvas.Ellipse(-2000000000, -2000000000, 2000000000, 2000000000);
}

TEST(CanvasRect, SpansOfFarCornersSaturateOrStayExact)
{
    struct Case
    {
        TRect r;
        int width, height;
        long long exactWidth, exactHeight;
    };
    // Width and Height saturate to the int range, while ExactWidth and ExactHeight use long long.
    // In the third row INT_MAX - INT_MIN = 4294967295 clamps to INT_MAX, and INT_MIN - INT_MAX =
    // -4294967295 clamps to INT_MIN.
    const Case cases[] = {
        {{1, 2, 11, 7}, 10, 5, 10, 5},
        {{-2000000000, -2000000000, 2000000000, 2000000000}, INT_MAX, INT_MAX, 4000000000LL, 4000000000LL},
        {{INT_MIN, INT_MAX, INT_MAX, INT_MIN}, INT_MAX, INT_MIN, 4294967295LL, -4294967295LL},
        {{INT_MAX, 0, INT_MIN, 0}, INT_MIN, 0, -4294967295LL, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.r.Width(), c.width) << c.r.Left << " " << c.r.Right;
        EXPECT_EQ(c.r.Height(), c.height) << c.r.Top << " " << c.r.Bottom;
        EXPECT_EQ(c.r.ExactWidth(), c.exactWidth);
        EXPECT_EQ(c.r.ExactHeight(), c.exactHeight);
    }
}

// Shapes whose corners lie far outside the picture still put their edge
// where it crosses the picture: the top edge of a box from x = -2e9 to 2e9
// and y = 10 to 60 runs along row 10 (the arc goes counter-clockwise from
// the right end to the left one, over the top).
TEST_F(CanvasTest, FarShapesDrawTheirEdgeAcrossThePicture)
{
    const int far = 2000000000;
    const std::pair<const char *, std::function<void()>> shapes[] = {
        {"ellipse", [&] { canvas.Ellipse(-far, 10, far, 60); }},
        {"round rectangle", [&] { canvas.RoundRect(-far, 10, far, 60, 20, 20); }},
        {"arc", [&] { canvas.Arc(-far, 10, far, 60, far, 35, -far, 35); }},
        {"ellipse with swapped corners", [&] { canvas.Ellipse(far, 60, -far, 10); }},
    };
    for (const auto &[name, draw] : shapes) {
        image.fill(0xFFFFFFFFu);
        // The brush is set again for each shape; the red fill lies below row 10, and only the
        // black edge row is checked.
        canvas.Brush().SetColor(clRed);
        draw();
        for (int x : {0, 50, 99})
            EXPECT_EQ(canvas.GetPixel(x, 10), clBlack) << name << " " << x;
        // The rows above the edge stay white, so the edge is not shifted upward.
        EXPECT_EQ(canvas.GetPixel(50, 9), clWhite) << name;
        EXPECT_EQ(canvas.GetPixel(50, 8), clWhite) << name;
    }
}

TEST_F(CanvasTest, StretchDrawScalesAndCombines)
{
    QImage src(2, 2, QImage::Format_RGB32);
    src.setPixel(0, 0, 0xFFFF0000u); // red
    src.setPixel(1, 0, 0xFF00FF00u); // green
    src.setPixel(0, 1, 0xFF0000FFu); // blue
    src.setPixel(1, 1, 0xFF000000u); // black
    // A 2 by 2 source drawn 4 by 4 at (10,10) turns each source pixel into a 2 by 2 block; (12,11)
    // falls in source column 1, row 0, which is green.
    canvas.StretchDraw(10, 10, 4, 4, src, SRCCOPY);
    EXPECT_EQ(Bounds(), (TRect{10, 10, 14, 14}));
    EXPECT_EQ(canvas.GetPixel(11, 11), clRed);
    EXPECT_EQ(canvas.GetPixel(12, 11), clLime);
    EXPECT_EQ(canvas.GetPixel(11, 12), clBlue);
    EXPECT_EQ(canvas.GetPixel(13, 13), clBlack);

    // Negative width mirrors into the pixels ending at x.
    canvas.StretchDraw(31, 10, -2, 2, src, SRCCOPY);
    // Width -2 at x 31 covers x 30 and 31, mirrored: 31 takes source column 0 (red) and 30 takes
    // column 1 (green).
    EXPECT_EQ(canvas.GetPixel(31, 10), clRed);
    EXPECT_EQ(canvas.GetPixel(30, 10), clLime);
    EXPECT_EQ(canvas.GetPixel(29, 10), clWhite);

    // SRCAND with white leaves the destination; SRCINVERT twice restores.
    QImage white(3, 3, QImage::Format_RGB32);
    white.fill(0xFFFFFFFFu);
    const QImage before = image.copy();
    // AND with white keeps every destination bit.
    canvas.StretchDraw(9, 9, 6, 6, white, SRCAND);
    EXPECT_TRUE(SameBits(before, image));
    // SRCINVERT XORs the source into the destination, so the second identical draw undoes the
    // first.
    canvas.StretchDraw(0, 0, 50, 50, src, SRCINVERT);
    EXPECT_FALSE(SameBits(before, image));
    canvas.StretchDraw(0, 0, 50, 50, src, SRCINVERT);
    EXPECT_TRUE(SameBits(before, image));

    // Zero width draws nothing.
    canvas.StretchDraw(0, 0, 0, 5, src, SRCCOPY);
    EXPECT_TRUE(SameBits(before, image));
    // An unrecognised raster operation throws std::invalid_argument instead of drawing.
    EXPECT_THROW(canvas.StretchDraw(0, 0, 5, 5, src, 0x12345678u), std::invalid_argument);
    // The target spans 2e9 pixels starting at -1e9, so pixel 0 lies 1e9 in, and 1e9 / 2e9 * 2 = 1
    // picks source column and row 1.
    canvas.StretchDraw(-1000000000, -1000000000, 2000000000, 2000000000, src, NOTSRCCOPY);
    // Pixel 0 samples the middle of the source, black, inverted to white.
    EXPECT_EQ(canvas.GetPixel(0, 0), clWhite);
}

TEST_F(CanvasTest, GetPixelOutsideIsInvalid)
{
    // Coordinates outside 0..99 by 0..79 give CLR_INVALID; (99,79) is the last valid pixel.
    EXPECT_EQ(canvas.GetPixel(-1, 0), CLR_INVALID);
    EXPECT_EQ(canvas.GetPixel(100, 0), CLR_INVALID);
    EXPECT_EQ(canvas.GetPixel(0, 80), CLR_INVALID);
    EXPECT_EQ(canvas.GetPixel(99, 79), clWhite);
}

TEST(CanvasColor, ColorToRgbResolvesSystemColours)
{
    // High bytes 0x00 and 0x02 both pass the low 24 bits through unchanged, while a system colour
    // such as clWindowText is resolved through the application palette.
    EXPECT_EQ(ColorToRGB(0x00C0C0C0), 0xC0C0C0);
    EXPECT_EQ(ColorToRGB(0x02123456), 0x123456);
    const QColor text = QGuiApplication::palette().color(QPalette::Text);
    EXPECT_EQ(ColorToRGB(clWindowText), RGB(text.red(), text.green(), text.blue()));
    // Resolving a system colour yields a plain colour, not another system colour.
    EXPECT_FALSE(IsSystemColor(ColorToRGB(clBtnFace)));
    EXPECT_TRUE(IsSystemColor(clWindowText));
    EXPECT_EQ(clWindowText, static_cast<TColor>(0xFF000008u));
    // Red sits in the low byte and blue in the third.
    EXPECT_EQ(GetRValue(0x00030201), 1);
    EXPECT_EQ(GetGValue(0x00030201), 2);
    EXPECT_EQ(GetBValue(0x00030201), 3);
}

TEST(CanvasBitmap, BitmapDrawsOntoAnotherCanvas)
{
    TBitmap bmp(3, 2);
    EXPECT_FALSE(bmp.Canvas().IsScreenCanvas());
    bmp.Canvas().Brush().SetColor(clRed);
    bmp.Canvas().FillRect({0, 0, 3, 2});
    QImage target(10, 10, QImage::Format_RGB32);
    target.fill(0xFFFFFFFFu);
    QtCanvas c(&target);
    // The 3 by 2 red bitmap fills {2, 2, 8, 6}, that is x 2..7 and y 2..5, with right and bottom
    // excluded.
    c.StretchDraw(TRect{2, 2, 8, 6}, bmp);
    EXPECT_EQ(c.GetPixel(2, 2), clRed);
    EXPECT_EQ(c.GetPixel(7, 5), clRed);
    EXPECT_EQ(c.GetPixel(8, 5), clWhite);
    EXPECT_EQ(c.GetPixel(7, 6), clWhite);

    TBitmap empty;
    EXPECT_TRUE(empty.Empty());
    // A bitmap with no size ignores drawing; after SetSize its pixels read as white.
    empty.Canvas().Rectangle(0, 0, 5, 5); // nothing to draw on, no crash
    empty.SetSize(4, 4);
    EXPECT_EQ(empty.Canvas().GetPixel(3, 3), clWhite);
}

TEST(CanvasImage, OtherFormatsAreConvertedToRgb32)
{
    QImage img(5, 5, QImage::Format_ARGB32);
    img.fill(Qt::white);
    // Building the canvas converts the image to RGB32 in place.
    QtCanvas c(&img);
    EXPECT_EQ(img.format(), QImage::Format_RGB32);
    c.MoveTo(0, 0);
    c.LineTo(5, 0);
    EXPECT_EQ(c.GetPixel(4, 0), clBlack);
}

TEST(CanvasFont, QtFontCarriesNameStylesAndHeight)
{
    TFont f;
    f.SetName("DejaVu Sans");
    f.SetHeight(-20);
    f.SetStyle(fsBold | fsItalic | fsUnderline | fsStrikeOut);
    // Height -20 gives pixel size 20, and each of the four style flags maps to the matching QFont
    // flag.
    const QFont q = ToQFont(f);
    EXPECT_EQ(q.family(), "DejaVu Sans");
    EXPECT_EQ(q.pixelSize(), 20);
    EXPECT_TRUE(q.bold());
    EXPECT_TRUE(q.italic());
    EXPECT_TRUE(q.underline());
    EXPECT_TRUE(q.strikeOut());

    TFont back;
    back.SetColor(clRed);
    // AssignQFont takes name, height and style from the QFont and keeps the colour already set.
    AssignQFont(back, q);
    EXPECT_EQ(back.Name(), "DejaVu Sans");
    EXPECT_EQ(back.Height(), -20);
    EXPECT_EQ(back.Style(), fsBold | fsItalic | fsUnderline | fsStrikeOut);
    EXPECT_EQ(back.Color(), clRed);

    QFont points("Arial");
    points.setPointSize(12);
    // 12 * 96 / 72 = 16 pixels, stored as -16.
    AssignQFont(back, points); // 12 pt at 96 pixels per inch
    EXPECT_EQ(back.Height(), -16);

    // Pixel sizes are capped at 2048, whichever sign the height has.
    f.SetHeight(-1000000);
    EXPECT_EQ(ToQFont(f).pixelSize(), 2048);
    f.SetHeight(1000000);
    EXPECT_LE(ToQFont(f).pixelSize(), 2048);
}
