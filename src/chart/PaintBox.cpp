#include "chart/PaintBox.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <cmath>

using namespace platform;

namespace {
QColor Opaque(TColor c)
{
    const TColor rgb = ColorToRGB(c);
    return QColor(GetRValue(rgb), GetGValue(rgb), GetBValue(rgb));
}

// The pixel that holds a (possibly fractional) widget position.
QPoint PixelOf(const QMouseEvent *event)
{
    const QPointF p = event->position();
    return {static_cast<int>(std::floor(p.x())), static_cast<int>(std::floor(p.y()))};
}
} // namespace

PaintBox::PaintBox(QWidget *parent)
    : QWidget(parent), m_image(std::max(1, width()), std::max(1, height()), QImage::Format_RGB32),
      m_canvas(std::make_unique<QtCanvas>(&m_image, true))
{
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_image.fill(Opaque(m_color));
}

PaintBox::~PaintBox() = default;

void PaintBox::SetColor(TColor color)
{
    m_color = color;
    Invalidate();
}

void PaintBox::Invalidate()
{
    m_invalid = true;
    update();
}

void PaintBox::Redraw()
{
    RedrawImage();
    update();
}

void PaintBox::RedrawImage()
{
    m_image.fill(Opaque(m_color));
    m_invalid = false;
    if (OnPaint)
        OnPaint(*m_canvas);
    // The whole widget is being repainted anyway.
    m_canvas->TakeDrawnRect();
}

void PaintBox::ShowDrawn()
{
    // Only what was drawn: a hover mark is a few pixels of a large picture.
    const QRect drawn = m_canvas->TakeDrawnRect();
    if (!drawn.isEmpty())
        update(drawn);
}

void PaintBox::paintEvent(QPaintEvent *event)
{
    if (m_invalid)
        RedrawImage();
    QPainter p(this);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    const QRect r = event->rect();
    p.drawImage(r, m_image, r);
}

void PaintBox::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The canvas keeps pointing at m_image, which takes the new size.
    m_image = QImage(std::max(1, width()), std::max(1, height()), QImage::Format_RGB32);
    m_image.fill(Opaque(m_color));
    m_invalid = true;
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
