/*
 * PaintBox keeps an RGB32 image the size of the widget, filled with v_color and drawn by the
 * OnPaint callback through a canvas that points at that image. Invalidate only marks the image
 * stale, so any number of calls cost one redraw at the next paint, while Redraw redraws at once.
 * Paint events copy just the exposed rectangle of the image onto the widget. After each mouse
 * callback, only the rectangle the canvas recorded as drawn is repainted, so marks drawn there
 * show without a full redraw.
 */
#include "chart/PaintBox.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <cmath>

using namespace platform;

namespace {
// ColorToRGB resolves the colour, and only its red, green and blue are kept, so the fill has full
// alpha.
QColor Opaque(TColor c)
{
    const TColor rgb = ColorToRGB(c);
    return QColor(GetRValue(rgb), GetGValue(rgb), GetBValue(rgb));
}

// The pixel that holds a (possibly fractional) widget position.
QPoint PixelOf(const QMouseEvent *event)
{
    const QPointF p = event->position();
    // Floor rather than a cast: x = -0.5 lies in pixel -1, where truncation would give 0.
    return {static_cast<int>(std::floor(p.x())), static_cast<int>(std::floor(p.y()))};
}
} // namespace

// The widget may be 0 wide at construction, so the image is at least 1 by 1.
PaintBox::PaintBox(QWidget *parent)
    : QWidget(parent), v_image(std::max(1, width()), std::max(1, height()), QImage::Format_RGB32),
      v_canvas(std::make_unique<QtCanvas>(&v_image, true))
{
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
    v_image.fill(Opaque(v_color));
}

PaintBox::~PaintBox() = default;

void PaintBox::SetColor(TColor color)
{
    v_color = color;
    Invalidate();
}

void PaintBox::Invalidate()
{
    v_invalid = true;
    update();
}

void PaintBox::Redraw()
{
    RedrawImage();
    update();
}

void PaintBox::RedrawImage()
{
    v_image.fill(Opaque(v_color));
    v_invalid = false;
    if (OnPaint)
        OnPaint(*v_canvas);
    // The whole widget is being repainted anyway.
    v_canvas->TakeDrawnRect();
}

void PaintBox::ShowDrawn()
{
    // Only what was drawn: a hover mark is a few pixels of a large picture.
    const QRect drawn = v_canvas->TakeDrawnRect();
    if (!drawn.isEmpty())
        update(drawn);
}

void PaintBox::paintEvent(QPaintEvent *event)
{
    if (v_invalid)
        RedrawImage();
    QPainter p(this);
    // Source mode copies the image pixels as they are, with no blending.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    const QRect r = event->rect();
    p.drawImage(r, v_image, r);
}

void PaintBox::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The canvas keeps pointing at v_image, which takes the new size.
    v_image = QImage(std::max(1, width()), std::max(1, height()), QImage::Format_RGB32);
    v_image.fill(Opaque(v_color));
    v_invalid = true;
    if (OnResize)
        OnResize(width(), height());
    update();
}

void PaintBox::mouseMoveEvent(QMouseEvent *event)
{
    const QPoint p = PixelOf(event);
    if (OnMouseMove)
        OnMouseMove(p.x(), p.y());
    ShowDrawn();
}

void PaintBox::mousePressEvent(QMouseEvent *event)
{
    const QPoint p = PixelOf(event);
    if (OnMouseDown)
        OnMouseDown(event->button(), p.x(), p.y());
    ShowDrawn();
}

void PaintBox::mouseReleaseEvent(QMouseEvent *event)
{
    const QPoint p = PixelOf(event);
    if (OnMouseUp)
        OnMouseUp(event->button(), p.x(), p.y());
    ShowDrawn();
}
