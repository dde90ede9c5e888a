/*
 * Tests a widget that keeps an off-screen image, fills it through the OnPaint callback and copies
 * it to the screen. The fixture connects every callback to a recorder, shows a 200 by 100 widget
 * and waits until it is exposed, so each test starts after the first paint. RecordingBox gathers
 * the regions of its paint events, so a test can check how much of the widget a change repainted.
 * Tests grab the widget and compare the screen pixel by pixel with Image(). They also count
 * OnPaint calls, which tells a redraw of the image apart from a plain repaint.
 */
#include "chart/PaintBox.h"

#include <QPaintEvent>
#include <QRegion>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>
#include <vector>

using namespace platform;

namespace {

// One recorded mouse callback; the defaulted equality lets whole vectors of them be compared in
// EXPECT_EQ.
struct Mouse
{
    char kind; // 'm' move, 'd' down, 'u' up
    Qt::MouseButton button;
    int x, y;
    friend bool operator==(const Mouse &, const Mouse &) = default;
};

// Prints a call such as a left press at 30,40 as kind, button number, "@", x and y, so failure
// messages stay short and readable.
std::ostream &operator<<(std::ostream &os, const Mouse &m)
{
    return os << m.kind << int(m.button) << "@" << m.x << "," << m.y;
}

// Notes the region of every paint event.
class RecordingBox : public PaintBox
{
public:
    // The union of the regions of all paint events since the last reset; the last test clears it
    // before each case.
    QRegion painted;
    int events = 0;

protected:
    void paintEvent(QPaintEvent *event) override
    {
        // Records the region before the base class paints, so a paint that throws or returns early
        // is still counted.
        painted += event->region();
        ++events;
        PaintBox::paintEvent(event);
    }
};

class PaintBoxTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Draws a black-outlined red rectangle from 10,10 to 50,30; paints counts the calls so
        // tests can tell whether the image was redrawn.
        box.OnPaint = [this](TCanvas &c) {
            ++paints;
            c.Pen().SetColor(clBlack);
            c.Brush().SetColor(clRed);
            c.Rectangle(10, 10, 50, 30);
        };
        box.OnResize = [this](int w, int h) { resizes.push_back({w, h}); };
        box.OnMouseMove = [this](int x, int y) { mouse.push_back({'m', Qt::NoButton, x, y}); };
        box.OnMouseDown = [this](Qt::MouseButton b, int x, int y) { mouse.push_back({'d', b, x, y}); };
        box.OnMouseUp = [this](Qt::MouseButton b, int x, int y) { mouse.push_back({'u', b, x, y}); };
        // Resizing before show makes the first OnResize report 200 by 100, which the first test
        // checks.
        box.resize(200, 100);
        box.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    }

    RecordingBox box;
    int paints = 0;
    std::vector<QSize> resizes;
    std::vector<Mouse> mouse;
};

} // namespace

TEST_F(PaintBoxTest, ImageFollowsTheWidgetSize)
{
    ASSERT_FALSE(resizes.empty());
    EXPECT_EQ(resizes.back(), QSize(200, 100));
    // The image is resized together with the widget, and a resize leaves it invalid until the next
    // Redraw.
    EXPECT_EQ(box.Image().size(), QSize(200, 100));
    box.resize(120, 90);
    EXPECT_EQ(resizes.back(), QSize(120, 90));
    EXPECT_EQ(box.Image().size(), QSize(120, 90));
    EXPECT_TRUE(box.IsInvalid());
    box.Redraw();
    EXPECT_FALSE(box.IsInvalid());
    // 20,20 lies inside the rectangle, so once redrawn it is red.
    EXPECT_EQ(box.Canvas().GetPixel(20, 20), clRed);
}

TEST_F(PaintBoxTest, ScreenShowsTheImageOneToOne)
{
    // Converting to RGB32 makes the screen pixels comparable with the image's QRgb values.
    const QImage shot = box.grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_GE(paints, 1);
    ASSERT_EQ(shot.size(), QSize(200, 100));
    const QImage &img = box.Image();
    // Points on the rectangle's corners, just past its right and bottom ends, just left of it and
    // at the widget's last pixel.
    for (const QPoint p :
         {QPoint(10, 10), QPoint(49, 29), QPoint(50, 30), QPoint(20, 20), QPoint(9, 10), QPoint(199, 99)})
        EXPECT_EQ(shot.pixel(p), img.pixel(p)) << p.x() << "," << p.y();
    EXPECT_EQ(shot.pixel(20, 20), 0xFFFF0000u);
    // The outline's right side lands on column 49 and column 50 is not black, so the right
    // coordinate passed to Rectangle is exclusive.
    EXPECT_EQ(shot.pixel(49, 20), 0xFF000000u);
    EXPECT_NE(shot.pixel(50, 20), 0xFF000000u);
}

TEST_F(PaintBoxTest, MarksDrawnBetweenRedrawsStayUntilInvalidated)
{
    // Grabbing first flushes any pending paint, so before counts every OnPaint call made up to
    // here.
    box.grab();
    const int before = paints;
    // A hover mark drawn straight onto the canvas from a mouse handler.
    box.OnMouseMove = [this](int x, int y) {
        TCanvas &c = box.Canvas();
        // With the black pen, pmNotXor turns each pixel under the line into its inverse, which the
        // check on 105,60 expects.
        c.Pen().SetMode(pmNotXor);
        c.MoveTo(x, y);
        c.LineTo(x + 10, y);
        c.Pen().SetMode(pmCopy);
    };
    QTest::mouseMove(&box, QPoint(100, 60));
    QImage shot = box.grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(paints, before); // no redraw for a plain repaint
    // 150,80 is plain background outside the rectangle, as is 105,60 under the mark, so both share
    // this colour.
    const QRgb background = box.Image().pixel(150, 80);
    EXPECT_EQ(shot.pixel(105, 60), ~background | 0xFF000000u);

    // Invalidate makes the next paint call OnPaint again, which repaints the image and removes the
    // mark.
    box.Invalidate();
    shot = box.grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(paints, before + 1);
    EXPECT_EQ(shot.pixel(105, 60), background);
}

TEST_F(PaintBoxTest, MouseEventsArriveInPixels)
{
    QTest::mouseMove(&box, QPoint(15, 25));
    QTest::mousePress(&box, Qt::LeftButton, Qt::NoModifier, QPoint(30, 40));
    QTest::mouseRelease(&box, Qt::LeftButton, Qt::NoModifier, QPoint(31, 41));
    // (QTest takes a null point as the widget centre.)
    QTest::mousePress(&box, Qt::RightButton, Qt::NoModifier, QPoint(0, 1));
    QTest::mouseRelease(&box, Qt::RightButton, Qt::NoModifier, QPoint(199, 99));

    ASSERT_FALSE(mouse.empty());
    EXPECT_EQ(mouse.front(), (Mouse{'m', Qt::NoButton, 15, 25}));
    // Presses and releases at a new place may come with a move there first.
    std::vector<Mouse> clicks;
    // Keeps only presses and releases, since moves may be added before them.
    for (const Mouse &m : mouse)
        if (m.kind != 'm')
            clicks.push_back(m);
    const std::vector<Mouse> expected = {{'d', Qt::LeftButton, 30, 40}, {'u', Qt::LeftButton, 31, 41},
                                         {'d', Qt::RightButton, 0, 1}, {'u', Qt::RightButton, 199, 99}};
    EXPECT_EQ(clicks, expected);
}

TEST_F(PaintBoxTest, BackgroundColourFillsTheImageBeforePainting)
{
    // Without OnPaint, Redraw only fills the image with the background colour.
    box.OnPaint = nullptr;
    box.SetColor(clYellow);
    EXPECT_TRUE(box.IsInvalid());
    box.Redraw();
    EXPECT_EQ(box.Canvas().GetPixel(20, 20), clYellow);
    EXPECT_EQ(box.Color(), clYellow);
}

// A mouse handler that draws a mark gets just the mark's part of the widget
// repainted, and nothing at all when it draws nothing; the screen then shows
// the image one to one.
TEST_F(PaintBoxTest, MouseEventsRepaintWhatTheHandlerDrew)
{
    // Each case is a label and a drawing that the mouse handler makes at the mouse position.
    struct Case
    {
        const char *what;
        std::function<void(TCanvas &c, int x, int y)> draw;
    };
    const Case cases[] = {
        {"nothing", [](TCanvas &, int, int) {}},
        {"xor line",
         [](TCanvas &c, int x, int y) {
             c.Pen().SetMode(pmNotXor);
             c.MoveTo(x, y);
             c.LineTo(x + 10, y);
             c.Pen().SetMode(pmCopy);
         }},
        {"xor ring, wide pen",
         [](TCanvas &c, int x, int y) {
             c.Pen().SetMode(pmNotXor);
             c.Pen().SetWidth(3);
             c.Brush().SetStyle(bsClear);
             c.Ellipse(x - 6, y - 6, x + 7, y + 7);
             c.Pen().SetWidth(1);
             c.Pen().SetMode(pmCopy);
         }},
        {"text", [](TCanvas &c, int x, int y) { c.TextOut(x, y, QStringLiteral("Wg")); }},
        {"filled box",
         [](TCanvas &c, int x, int y) {
             c.Brush().SetColor(clBlue);
             c.FillRect(TRect{x, y, x + 5, y + 4});
         }},
    };
    box.grab();
    // Lets every pending event run, so no earlier repaint lands in the first case's records.
    QCoreApplication::processEvents();
    int x = 100;
    for (const Case &k : cases) {
        x += 7; // a new position each time, so that Qt sends the move
        const int y = 60;
        // Captures k by reference; the handler is replaced in the next pass, before k goes out of
        // scope.
        box.OnMouseMove = [&](int mx, int my) { k.draw(box.Canvas(), mx, my); };
        // A copy of the image before the move, to find the pixels the handler changed.
        const QImage before = box.Image().copy();
        box.painted = QRegion();
        box.events = 0;
        QTest::mouseMove(&box, QPoint(x, y));
        // Delivers the update request at once, so the repaint the move caused is recorded before
        // the check.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
        QCoreApplication::processEvents();

        // Builds the region of changed pixels one pixel at a time by comparing with the copy.
        QRegion changed;
        for (int py = 0; py < before.height(); ++py)
            for (int px = 0; px < before.width(); ++px)
                if (before.pixel(px, py) != box.Image().pixel(px, py))
                    changed += QRect(px, py, 1, 1);
        // Only the empty drawing may leave the image unchanged, and then no paint event may happen
        // at all.
        if (changed.isEmpty()) {
            EXPECT_STREQ(k.what, "nothing");
            EXPECT_EQ(box.events, 0) << k.what;
            continue;
        }
        // The repainted region must cover every changed pixel, or the screen would keep stale
        // pixels.
        EXPECT_TRUE(box.painted.contains(changed.boundingRect())) << k.what;
        // Under a quarter of the 200 by 100 widget, 5000 pixels, so a full repaint fails the test.
        EXPECT_LT(box.painted.boundingRect().width() * box.painted.boundingRect().height(), 200 * 100 / 4)
            << k.what;
        const QImage shot = box.grab().toImage().convertToFormat(QImage::Format_RGB32);
        // After the partial repaint the screen must match the image exactly.
        EXPECT_TRUE(shot == box.Image()) << k.what;
    }
}
