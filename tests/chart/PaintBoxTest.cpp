#include "chart/PaintBox.h"

#include <QTest>
#include <gtest/gtest.h>
#include <vector>

using namespace platform;

namespace {

struct Mouse
{
    char kind; // 'm' move, 'd' down, 'u' up
    Qt::MouseButton button;
    int x, y;
    friend bool operator==(const Mouse &, const Mouse &) = default;
};

std::ostream &operator<<(std::ostream &os, const Mouse &m)
{
    return os << m.kind << int(m.button) << "@" << m.x << "," << m.y;
}

class PaintBoxTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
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
        box.resize(200, 100);
        box.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    }

    PaintBox box;
    int paints = 0;
    std::vector<QSize> resizes;
    std::vector<Mouse> mouse;
};

} // namespace

TEST_F(PaintBoxTest, ImageFollowsTheWidgetSize)
{
    ASSERT_FALSE(resizes.empty());
    EXPECT_EQ(resizes.back(), QSize(200, 100));
    EXPECT_EQ(box.Image().size(), QSize(200, 100));
    box.resize(120, 90);
    EXPECT_EQ(resizes.back(), QSize(120, 90));
    EXPECT_EQ(box.Image().size(), QSize(120, 90));
    EXPECT_TRUE(box.IsInvalid());
    box.Redraw();
    EXPECT_FALSE(box.IsInvalid());
    EXPECT_EQ(box.Canvas().GetPixel(20, 20), clRed);
}

TEST_F(PaintBoxTest, ScreenShowsTheImageOneToOne)
{
    const QImage shot = box.grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_GE(paints, 1);
    ASSERT_EQ(shot.size(), QSize(200, 100));
    const QImage &img = box.Image();
    for (const QPoint p : {QPoint(10, 10), QPoint(49, 29), QPoint(50, 30), QPoint(20, 20), QPoint(9, 10), QPoint(199, 99)})
        EXPECT_EQ(shot.pixel(p), img.pixel(p)) << p.x() << "," << p.y();
    EXPECT_EQ(shot.pixel(20, 20), 0xFFFF0000u);
    EXPECT_EQ(shot.pixel(49, 20), 0xFF000000u);
    EXPECT_NE(shot.pixel(50, 20), 0xFF000000u);
}

TEST_F(PaintBoxTest, MarksDrawnBetweenRedrawsStayUntilInvalidated)
{
    box.grab();
    const int before = paints;
    // A hover mark drawn straight onto the canvas from a mouse handler.
    box.OnMouseMove = [this](int x, int y) {
        TCanvas &c = box.Canvas();
        c.Pen().SetMode(pmNotXor);
        c.MoveTo(x, y);
        c.LineTo(x + 10, y);
        c.Pen().SetMode(pmCopy);
    };
    QTest::mouseMove(&box, QPoint(100, 60));
    QImage shot = box.grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(paints, before); // no redraw for a plain repaint
    const QRgb background = box.Image().pixel(150, 80);
    EXPECT_EQ(shot.pixel(105, 60), ~background | 0xFF000000u);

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
    for (const Mouse &m : mouse)
        if (m.kind != 'm')
            clicks.push_back(m);
    const std::vector<Mouse> expected = {{'d', Qt::LeftButton, 30, 40}, {'u', Qt::LeftButton, 31, 41},
                                         {'d', Qt::RightButton, 0, 1}, {'u', Qt::RightButton, 199, 99}};
    EXPECT_EQ(clicks, expected);
}

TEST_F(PaintBoxTest, BackgroundColourFillsTheImageBeforePainting)
{
    box.OnPaint = nullptr;
    box.SetColor(clYellow);
    EXPECT_TRUE(box.IsInvalid());
    box.Redraw();
    EXPECT_EQ(box.Canvas().GetPixel(20, 20), clYellow);
    EXPECT_EQ(box.Color(), clYellow);
}
