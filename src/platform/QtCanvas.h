#pragma once

// Canvas that rasterises into a QImage (Format_RGB32), and a bitmap picture
// built on it.
//
// One-pixel lines are rasterised here (Bresenham, end pixel left out, pen
// style patterns that run on across consecutive LineTo calls and restart at
// MoveTo); fills, wide outlines and text go through QPainter with
// antialiasing off for everything but text. In the XOR pen modes a shape is
// first drawn in copy mode onto a scratch layer cleared to the mode's
// neutral colour (black for XOR, white for not-XOR), and the layer is then
// combined with the image through QPainter's raster-op composition. Every
// pixel of the shape is thus combined exactly once, and drawing the same
// shape twice restores the image bit for bit.

#include "platform/Canvas.h"

#include <QFont>
#include <QFontMetrics>
#include <QGlyphRun>
#include <QList>
#include <QHash>
#include <QImage>
#include <QRect>
#include <memory>
#include <vector>

class QPainterPath;

namespace platform {

// Logical pixels per inch of the primary screen (96 without a screen).
int ScreenPixelsPerInch();

// The Qt font for a canvas font (colour aside). "Arial" is looked up like
// any family name, so fontconfig supplies its metric twin. Heights beyond
// 2048 pixels either way are taken as 2048.
QFont ToQFont(const TFont &font);
// Name, height (as a character height), styles of a Qt font; colour and
// device stay those of `font`.
void AssignQFont(TFont &font, const QFont &qfont);

class QtCanvas : public TCanvas
{
public:
    // Draws on *image, which must outlive the canvas; an image of another
    // format is converted to Format_RGB32 in place. pixelsPerInch 0 takes
    // the screen's.
    explicit QtCanvas(QImage *image, bool screen = true, int pixelsPerInch = 0);

    QImage &Image() { return *m_image; }
    bool IsScreenCanvas() const override { return m_screen; }

    void Rectangle(int x1, int y1, int x2, int y2) override;
    void RoundRect(int x1, int y1, int x2, int y2, int cornerW, int cornerH) override;
    void Ellipse(int x1, int y1, int x2, int y2) override;
    void Arc(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4) override;
    void Polygon(const TPoint *points, int count) override;
    void Polyline(const TPoint *points, int count) override;
    void PolyBezier(const TPoint *points, int count) override;
    int TextWidth(const QString &text) override;
    int TextHeight(const QString &text) override;
    void FillRect(const TRect &rect) override;
    void StretchDraw(int x, int y, int width, int height, const QImage &image, std::uint32_t rasterOp) override;
    using TCanvas::StretchDraw;
    TColor GetPixel(int x, int y) const override;

    // The Qt font and metrics of the current canvas font.
    const QFont &CurrentQFont();
    const QFontMetrics &CurrentFontMetrics();

    // A box (within the image, possibly larger than needed) round every
    // pixel drawn since the last call, and empty again; empty when nothing
    // was drawn. A widget showing the image repaints only that.
    QRect TakeDrawnRect();

protected:
    void DoMoveTo(TPoint p) override;
    void DoLineTo(TPoint from, TPoint to) override;
    void DoTextOut(int x, int y, const QString &text) override;

private:
    struct Target;
    // Runs draw onto the image (copy mode) or onto a scratch layer that is
    // then combined in the pen mode; bounds may be loose.
    template <class Draw> void Paint(double x1, double y1, double x2, double y2, Draw &&draw);
    void DrawLinePixels(Target &t, TPoint a, TPoint b, std::uint32_t rgb);
    void StrokeOpenOrClosed(Target &t, const std::vector<TPoint> &pts, bool closed);
    void DrawShape(const QPainterPath &path, bool closed, bool fill);
    void FixAlpha(int x1, int y1, int x2, int y2);
    // Adds the box [x1, x2] x [y1, y2], widened by margin, to the drawn box.
    void MarkDrawn(double x1, double y1, double x2, double y2, double margin);

    QImage *m_image;
    bool m_screen;
    int m_styleCounter = 0; // position in the pen style pattern
    // The Qt fonts made so far, with the widths measured in them: labels
    // switch between a few fonts and measure the same texts on every redraw.
    struct FontEntry
    {
        TFont key;
        QFont font;
        QFontMetrics metrics;
        QHash<QString, int> widths;
        // Laid-out texts: glyph runs placed with their baseline at y = 0.
        QHash<QString, QList<QGlyphRun>> runs;
    };
    FontEntry &CurrentFont();
    std::vector<std::unique_ptr<FontEntry>> m_fonts;
    FontEntry *m_font = nullptr;
    QRect m_drawn;
};

// An off-screen picture with a canvas to draw on.
class TBitmap : public TGraphic
{
public:
    TBitmap();
    TBitmap(int width, int height);
    TBitmap(const TBitmap &) = delete;
    TBitmap &operator=(const TBitmap &) = delete;

    int Width() const override { return m_image.width(); }
    int Height() const override { return m_image.height(); }
    // New size; the content is cleared to white.
    void SetSize(int width, int height);
    // The canvas is not a screen canvas; its device is the screen's.
    QtCanvas &Canvas() { return *m_canvas; }
    const QImage &Image() const { return m_image; }
    void Draw(TCanvas &canvas, const TRect &rect) const override;

private:
    QImage m_image;
    std::unique_ptr<QtCanvas> m_canvas;
};

} // namespace platform
