/*
 * Implements a TCanvas over a QImage kept in 32-bit RGB format, along with font conversion helpers
 * and a TBitmap that owns an image and a canvas on it. Every pen primitive goes through Paint.
 * Paint records the touched area in m_drawn via MarkDrawn. For non-copy pen modes it draws into a
 * neutral scratch layer, merges that layer into the image with a raster op, and then makes the
 * pixels opaque again with FixAlpha. Thin lines are walked by hand with a Bresenham loop whose
 * dash phase lives in m_styleCounter, while wide strokes, fills and curves use QPainter. Text uses
 * a per-font cache of metrics, widths and pre-shaped glyph runs, and callers collect the dirty
 * area with TakeDrawnRect, which also resets it.
 */
#include "platform/QtCanvas.h"

#include "platform/ScopeExit.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QTextLayout>
#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

namespace platform {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kMaxFontPixels = 2048;

// Packs red, green and blue into bytes 2, 1 and 0 with the top byte set, after ColorToRGB resolves
// the TColor.
std::uint32_t ToRgb32(TColor c)
{
    const TColor rgb = ColorToRGB(c);
    return 0xFF000000u | (static_cast<std::uint32_t>(GetRValue(rgb)) << 16) |
           (static_cast<std::uint32_t>(GetGValue(rgb)) << 8) | static_cast<std::uint32_t>(GetBValue(rgb));
}

QColor ToQColor(TColor c)
{
    return QColor::fromRgb(ToRgb32(c));
}

// Lines whose ends lie further out than this are first clipped to a box of
// this margin round the image, so rasterising never walks far off-image.
constexpr int kWalkMargin = 1 << 16;

// Liang-Barsky clip of a segment to a box; false when nothing is left.
bool ClipSegment(double &x0, double &y0, double &x1, double &y1, double minX, double minY, double maxX,
                 double maxY)
{
    // t0 and t1 are where the segment enters and leaves the box, as fractions of its length.
    // Example: (-10,0)-(10,0) against x in [0,5] gives r=0.5 from the left edge and r=15/20=0.75
    // from the right, so the result is (0,0)-(5,0).
    double t0 = 0.0, t1 = 1.0;
    const double dx = x1 - x0, dy = y1 - y0;
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {x0 - minX, maxX - x0, y0 - minY, maxY - y0};
    for (int i = 0; i < 4; ++i) {
        // A segment parallel to this edge is either wholly outside it (q < 0) or not limited by it
        // at all.
        if (p[i] == 0.0) {
            if (q[i] < 0.0)
                return false;
            continue;
        }
        const double r = q[i] / p[i];
        if (p[i] < 0.0)
            t0 = std::max(t0, r);
        else
            t1 = std::min(t1, r);
        if (t0 > t1)
            return false;
    }
    // Both new ends are computed from the untouched x0/y0 before either is overwritten.
    const double nx0 = x0 + t0 * dx, ny0 = y0 + t0 * dy;
    const double nx1 = x0 + t1 * dx, ny1 = y0 + t1 * dy;
    x0 = nx0;
    y0 = ny0;
    x1 = nx1;
    y1 = ny1;
    return true;
}

QPainter::CompositionMode ModeFor(TPenMode mode)
{
    // Only reached for non-copy modes: pmXor XORs with the destination, and any other mode takes
    // the complement of the XOR.
    return mode == pmXor ? QPainter::RasterOp_SourceXorDestination : QPainter::RasterOp_NotSourceXorDestination;
}

std::uint32_t NeutralFor(TPenMode mode)
{
    // A layer colour that leaves the destination unchanged under ModeFor: x XOR black is x, and
    // NOT(white XOR x) is x, so only drawn pixels alter the image.
    return mode == pmXor ? 0xFF000000u : 0xFFFFFFFFu;
}

// Rounds to whole pixels and drops repeated neighbours, so the stroker gets no zero-length steps;
// (1.2,3.4) then (1.4,2.6) both become (1,3) and are kept once.
std::vector<TPoint> RoundedPolygon(const QPolygonF &poly)
{
    std::vector<TPoint> pts;
    pts.reserve(static_cast<size_t>(poly.size()));
    for (const QPointF &p : poly) {
        const TPoint q{static_cast<int>(std::lround(p.x())), static_cast<int>(std::lround(p.y()))};
        if (pts.empty() || !(pts.back() == q))
            pts.push_back(q);
    }
    return pts;
}

TRect Normalized(int x1, int y1, int x2, int y2)
{
    // Orders the corners so Left <= Right and Top <= Bottom; callers treat Right and Bottom as
    // exclusive.
    return {std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)};
}

// The outline's box through the pixel centres, exact for far corners.
QRectF ShapeBox(const TRect &r)
{
    // One less than ExactWidth()/ExactHeight(): with a value of 10 the box spans 9, so after the
    // +0.5 translation used when drawing, the outline runs through the centres of the first and
    // last pixel.
    return QRectF(r.Left, r.Top, static_cast<double>(r.ExactWidth() - 1), static_cast<double>(r.ExactHeight() - 1));
}

} // namespace

int ScreenPixelsPerInch()
{
    // The screen is asked only under a QGuiApplication with a primary screen; otherwise 96 is
    // used, and the result is at least 1.
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        if (const QScreen *s = QGuiApplication::primaryScreen())
            return std::max(1, static_cast<int>(std::lround(s->logicalDotsPerInchX())));
    }
    return 96;
}

QFont ToQFont(const TFont &font)
{
    QFont f(font.Name());
    f.setStyleStrategy(QFont::PreferMatch);
    f.setBold(font.Style() & fsBold);
    f.setItalic(font.Style() & fsItalic);
    f.setUnderline(font.Style() & fsUnderline);
    f.setStrikeOut(font.Style() & fsStrikeOut);
    // Zero means the default height; a negative height is an em size in pixels, and a positive one
    // is a whole cell height.
    int h = font.Height() == 0 ? TFont::DefaultHeight : font.Height();
    // Larger glyphs than this serve no drawing here and only cost memory.
    h = std::clamp(h, -kMaxFontPixels, kMaxFontPixels);
    if (h < 0) {
        f.setPixelSize(-h);
    } else {
        // A cell height: the largest em size whose cell still fits.
        auto cellAt = [&](int px) {
            QFont g(f);
            g.setPixelSize(px);
            return QFontMetrics(g).height();
        };
        QFont ref(f);
        ref.setPixelSize(1000);
        const QFontMetricsF m(ref);
        // Cell-to-em ratio measured at a 1000-pixel size, floored at 0.1. Example: a 1200-pixel
        // cell gives 1.2, so h=24 starts the search at px=20.
        const double cellPerEm = std::max(0.1, (m.ascent() + m.descent()) / 1000.0);
        int px = std::max(1, static_cast<int>(std::lround(h / cellPerEm)));
        // The estimate is walked down until the cell fits, then up (at most 64 steps) while one
        // size larger still fits, giving the largest fitting em size.
        while (px > 1 && cellAt(px) > h)
            --px;
        for (int i = 0; i < 64 && cellAt(px + 1) <= h; ++i)
            ++px;
        f.setPixelSize(px);
    }
    return f;
}

void AssignQFont(TFont &font, const QFont &qfont)
{
    // The inverse of ToQFont: the height is stored as a negative em size. A point-sized font is
    // converted through the font's PixelsPerInch, so 12pt at 96 gives -16; the value is never
    // above -1.
    font.SetName(qfont.family());
    int px = qfont.pixelSize();
    if (px <= 0)
        px = static_cast<int>(std::lround(qfont.pointSizeF() * font.PixelsPerInch() / 72.0));
    font.SetHeight(-std::max(1, px));
    TFontStyles s = 0;
    if (qfont.bold())
        s |= fsBold;
    if (qfont.italic())
        s |= fsItalic;
    if (qfont.underline())
        s |= fsUnderline;
    if (qfont.strikeOut())
        s |= fsStrikeOut;
    font.SetStyle(s);
}

// Where a primitive draws: the image itself or a scratch layer, with the
// translation from canvas to target pixels.
struct QtCanvas::Target
{
    // The pixels to draw into; dx/dy are added to canvas coordinates, 0 for the image and
    // -left/-top for a layer.
    QImage *image;
    int dx;
    int dy;
};

// A pixelsPerInch of zero or less takes the screen's value. The image is required and is converted
// in place to RGB32, because the pixel loops below write 32-bit words straight into scan lines.
QtCanvas::QtCanvas(QImage *image, bool screen, int pixelsPerInch)
    : TCanvas(pixelsPerInch > 0 ? pixelsPerInch : ScreenPixelsPerInch()), m_image(image), m_screen(screen)
{
    if (!m_image)
        throw std::invalid_argument("QtCanvas needs an image");
    if (m_image->format() != QImage::Format_RGB32)
        *m_image = m_image->convertToFormat(QImage::Format_RGB32);
}

// Unions into m_drawn the box around both points, grown by margin plus one pixel on the far side
// and clipped to the image. Example: x from 3.5 to 7.2 with no margin gives columns 3 to 8 (l=3,
// r=9).
void QtCanvas::MarkDrawn(double x1, double y1, double x2, double y2, double margin)
{
    // Into [0, limit] first (NaN to 0), so that truncation is floor and the
    // conversions stay in range; no library floor or ceil on this path.
    auto clamp = [](double v, int limit) { return v > 0.0 ? std::min(v, static_cast<double>(limit)) : 0.0; };
    // Ceiling for the non-negative values clamp yields.
    auto up = [](double v) {
        const int i = static_cast<int>(v);
        return i < v ? i + 1 : i;
    };
    const int w = m_image->width(), h = m_image->height();
    const int l = static_cast<int>(clamp(std::min(x1, x2) - margin, w));
    const int t = static_cast<int>(clamp(std::min(y1, y2) - margin, h));
    const int r = up(clamp(std::max(x1, x2) + margin + 1, w));
    const int b = up(clamp(std::max(y1, y2) + margin + 1, h));
    if (l >= r || t >= b)
        return;
    m_drawn |= QRect(l, t, r - l, b - t);
}

QRect QtCanvas::TakeDrawnRect()
{
    return std::exchange(m_drawn, QRect());
}

// pmCopy draws straight onto the image. Other modes draw the area padded by the pen width plus 2
// onto a layer filled with the neutral colour, then merge it with the mode's raster op. Draw
// receives the Target to use.
template <class Draw> void QtCanvas::Paint(double x1, double y1, double x2, double y2, Draw &&draw)
{
    if (m_image->isNull())
        return;
    MarkDrawn(x1, y1, x2, y2, Pen().Width() + 2.0);
    if (Pen().Mode() == pmCopy) {
        Target t{m_image, 0, 0};
        draw(t);
        return;
    }
    const double pad = Pen().Width() + 2.0;
    // The layer covers only the part of the padded box inside the image; if nothing is inside,
    // nothing is drawn.
    const double l = std::max(0.0, std::floor(std::min(x1, x2) - pad));
    const double tp = std::max(0.0, std::floor(std::min(y1, y2) - pad));
    const double r = std::min<double>(m_image->width(), std::ceil(std::max(x1, x2) + pad + 1));
    const double b = std::min<double>(m_image->height(), std::ceil(std::max(y1, y2) + pad + 1));
    if (l >= r || tp >= b)
        return;
    const int left = static_cast<int>(l), top = static_cast<int>(tp);
    QImage layer(static_cast<int>(r) - left, static_cast<int>(b) - top, QImage::Format_RGB32);
    layer.fill(NeutralFor(Pen().Mode()));
    Target t{&layer, -left, -top};
    draw(t);
    {
        QPainter p(m_image);
        p.setCompositionMode(ModeFor(Pen().Mode()));
        p.drawImage(left, top, layer);
    }
    // Runs after the painter's scope has closed, so the merge is complete before the alpha bytes
    // are reset.
    FixAlpha(left, top, static_cast<int>(r), static_cast<int>(b));
}

void QtCanvas::FixAlpha(int x1, int y1, int x2, int y2)
{
    // Raster ops also combine the unused alpha byte; keep the image opaque.
    x1 = std::max(0, x1);
    y1 = std::max(0, y1);
    x2 = std::min(m_image->width(), x2);
    y2 = std::min(m_image->height(), y2);
    for (int y = y1; y < y2; ++y) {
        auto *line = reinterpret_cast<std::uint32_t *>(m_image->scanLine(y));
        for (int x = x1; x < x2; ++x)
            line[x] |= 0xFF000000u;
    }
}

// Bresenham walk from a towards b that leaves b itself unset. The pattern gives alternating on/off
// run lengths, and a zero period means solid. The phase starts from m_styleCounter and is stored
// back, so successive segments continue one dash sequence.
void QtCanvas::DrawLinePixels(Target &t, TPoint a, TPoint b, std::uint32_t rgb)
{
    const std::span<const int> pattern = PenStylePattern(Pen().Style());
    int period = 0;
    for (int n : pattern)
        period += n;

    long long x0 = a.X, y0 = a.Y, x1 = b.X, y1 = b.Y;
    const long long w = m_image->width(), h = m_image->height();
    auto far = [&](long long x, long long y) {
        return x < -kWalkMargin || y < -kWalkMargin || x > w + kWalkMargin || y > h + kWalkMargin;
    };
    int counter = m_styleCounter;
    // Bounds the walk: only ends beyond the margin box trigger clipping, so the loop never runs
    // much further than the image's own size.
    if (far(x0, y0) || far(x1, y1)) {
        double fx0 = static_cast<double>(x0), fy0 = static_cast<double>(y0);
        double fx1 = static_cast<double>(x1), fy1 = static_cast<double>(y1);
        if (!ClipSegment(fx0, fy0, fx1, fy1, -kWalkMargin, -kWalkMargin, static_cast<double>(w + kWalkMargin),
                         static_cast<double>(h + kWalkMargin)))
            return;
        // Keep the pattern phase as if the line had been walked from its start.
        const long long skipped = std::max(std::llabs(std::llround(fx0) - x0), std::llabs(std::llround(fy0) - y0));
        if (period > 0)
            counter = static_cast<int>((counter + skipped) % period);
        x0 = std::llround(fx0);
        y0 = std::llround(fy0);
        x1 = std::llround(fx1);
        y1 = std::llround(fy1);
    }

    // Integer error form with dy kept negative; err tracks the distance from the ideal line.
    const long long dx = std::llabs(x1 - x0), dy = -std::llabs(y1 - y0);
    const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    long long err = dx + dy;
    QImage &img = *t.image;
    const long long iw = img.width(), ih = img.height();
    // The bits once per line: scanLine() checks for a shared image on every
    // call.
    uchar *const bits = img.bits();
    const long long bpl = img.bytesPerLine();
    auto row = [&](long long py) { return reinterpret_cast<std::uint32_t *>(bits + py * bpl); };

    // This path does not touch m_styleCounter, which matters only for dashed pens.
    if (period == 0 && (dx == 0 || dy == 0)) {
        // Solid and straight along an axis, as most chart lines are: the
        // pixels the walk below would set, clipped to the image at once.
        const long long px0 = x0 + t.dx, py0 = y0 + t.dy, px1 = x1 + t.dx, py1 = y1 + t.dy;
        if (dy == 0) {
            if (py0 < 0 || py0 >= ih)
                return;
            // Columns from px0 towards px1, px1 itself left out.
            const long long lo = std::max(0LL, sx > 0 ? px0 : px1 + 1);
            const long long hi = std::min(iw, sx > 0 ? px1 : px0 + 1);
            if (lo < hi)
                std::fill(row(py0) + lo, row(py0) + hi, rgb);
        } else {
            if (px0 < 0 || px0 >= iw)
                return;
            const long long lo = std::max(0LL, sy > 0 ? py0 : py1 + 1);
            const long long hi = std::min(ih, sy > 0 ? py1 : py0 + 1);
            for (long long py = lo; py < hi; ++py)
                row(py)[px0] = rgb;
        }
        return;
    }

    // Stops on reaching the end point without plotting it, so joined segments do not set their
    // shared pixel twice; under XOR modes a doubled pixel would cancel itself.
    while (x0 != x1 || y0 != y1) {
        bool on = true;
        if (period > 0) {
            // Finds the run containing the phase: even entries are dashes and odd ones gaps. With
            // {3,2} and counter 4, pos passes the 3 and lands in the gap.
            int pos = counter % period;
            for (size_t i = 0; i < pattern.size(); ++i) {
                if (pos < pattern[i]) {
                    on = (i % 2) == 0;
                    break;
                }
                pos -= pattern[i];
            }
            counter = (counter + 1) % period;
        }
        if (on) {
            const long long px = x0 + t.dx, py = y0 + t.dy;
            if (px >= 0 && py >= 0 && px < iw && py < ih)
                row(py)[px] = rgb;
        }
        const long long e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x0 += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y0 += sy;
        }
    }
    m_styleCounter = counter;
}

// A closed path gets its first point appended. Thin pens walk each segment with DrawLinePixels,
// sharing one dash phase, so a single-point path draws nothing. Wider pens use QPainter with a
// solid, round-capped, non-antialiased line offset by 0.5 to hit pixel centres; this ignores the
// dash style, and a lone point becomes a dot.
void QtCanvas::StrokeOpenOrClosed(Target &t, const std::vector<TPoint> &pts, bool closed)
{
    if (pts.empty() || Pen().Style() == psClear)
        return;
    std::vector<TPoint> path = pts;
    if (closed && path.size() > 1 && !(path.front() == path.back()))
        path.push_back(path.front());
    if (Pen().Width() <= 1) {
        const std::uint32_t rgb = ToRgb32(Pen().Color());
        for (size_t i = 0; i + 1 < path.size(); ++i)
            DrawLinePixels(t, path[i], path[i + 1], rgb);
        return;
    }
    QPainter p(t.image);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.translate(t.dx + 0.5, t.dy + 0.5);
    QPen pen(ToQColor(Pen().Color()), Pen().Width(), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    if (path.size() == 1) {
        p.drawPoint(QPointF(path[0].X, path[0].Y));
        return;
    }
    QPolygonF poly;
    for (const TPoint &q : path)
        poly << QPointF(q.X, q.Y);
    p.drawPolyline(poly);
}

void QtCanvas::DoMoveTo(TPoint)
{
    // Each new path starts its dash pattern from the beginning.
    m_styleCounter = 0;
}

void QtCanvas::DoLineTo(TPoint from, TPoint to)
{
    // A clear pen or a zero-length line draws nothing; thin pens leave the end pixel unset.
    if (Pen().Style() == psClear || from == to)
        return;
    Paint(from.X, from.Y, to.X, to.Y, [&](Target &t) {
        if (Pen().Width() <= 1)
            DrawLinePixels(t, from, to, ToRgb32(Pen().Color()));
        else
            StrokeOpenOrClosed(t, {from, to}, false);
    });
}

void QtCanvas::DrawShape(const QPainterPath &path, bool closed, bool fill)
{
    // The path's bounds size the layer and the dirty area.
    const QRectF bounds = path.boundingRect();
    const bool doFill = fill && Brush().Style() != bsClear;
    Paint(bounds.left(), bounds.top(), bounds.right(), bounds.bottom(), [&](Target &t) {
        if (doFill) {
            QPainter p(t.image);
            p.setRenderHint(QPainter::Antialiasing, false);
            p.translate(t.dx + 0.5, t.dy + 0.5);
            QPainterPath fp(path);
            // Odd-even filling leaves overlapping self-intersections of a polygon unfilled.
            fp.setFillRule(Qt::OddEvenFill);
            p.fillPath(fp, ToQColor(Brush().Color()));
        }
        if (Pen().Style() == psClear)
            return;
        // Each subpath restarts the dash pattern, and the caller's phase is restored afterwards,
        // so a shape does not disturb an ongoing LineTo sequence.
        const int saved = m_styleCounter;
        const ScopeExit restoreCounter([&] { m_styleCounter = saved; });
        for (const QPolygonF &poly : path.toSubpathPolygons()) {
            m_styleCounter = 0;
            StrokeOpenOrClosed(t, RoundedPolygon(poly), closed);
        }
    });
}

void QtCanvas::Rectangle(int x1, int y1, int x2, int y2)
{
    const TRect r = Normalized(x1, y1, x2, y2);
    // Right and Bottom are exclusive, so a zero width or height covers no pixels.
    if (r.Left == r.Right || r.Top == r.Bottom)
        return;
    const bool doFill = Brush().Style() != bsClear;
    Paint(r.Left, r.Top, r.Right, r.Bottom, [&](Target &t) {
        if (doFill) {
            QPainter p(t.image);
            // The fill covers Left..Right-1 by Top..Bottom-1 in target pixels, clipped to the
            // target.
            const QRect box = QRect(QPoint(r.Left, r.Top), QPoint(r.Right - 1, r.Bottom - 1)).translated(t.dx, t.dy);
            p.fillRect(box.intersected(t.image->rect()), ToQColor(Brush().Color()));
        }
        const int saved = m_styleCounter;
        const ScopeExit restoreCounter([&] { m_styleCounter = saved; });
        m_styleCounter = 0;
        StrokeOpenOrClosed(
            t, {{r.Left, r.Top}, {r.Right - 1, r.Top}, {r.Right - 1, r.Bottom - 1}, {r.Left, r.Bottom - 1}}, true);
    });
}

void QtCanvas::RoundRect(int x1, int y1, int x2, int y2, int cornerW, int cornerH)
{
    const TRect r = Normalized(x1, y1, x2, y2);
    if (r.Left == r.Right || r.Top == r.Bottom)
        return;
    QPainterPath path;
    // The corner sizes are full ellipse diameters, halved into radii; their sign is ignored.
    path.addRoundedRect(ShapeBox(r), std::abs(cornerW) / 2.0, std::abs(cornerH) / 2.0, Qt::AbsoluteSize);
    DrawShape(path, true, true);
}

void QtCanvas::Ellipse(int x1, int y1, int x2, int y2)
{
    const TRect r = Normalized(x1, y1, x2, y2);
    if (r.Left == r.Right || r.Top == r.Bottom)
        return;
    QPainterPath path;
    path.addEllipse(ShapeBox(r));
    DrawShape(path, true, true);
}

void QtCanvas::Arc(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4)
{
    const TRect r = Normalized(x1, y1, x2, y2);
    if (r.Left == r.Right || r.Top == r.Bottom)
        return;
    const QRectF box = ShapeBox(r);
    const double cx = box.center().x(), cy = box.center().y();
    // Floored so that a one-pixel-wide box, whose ShapeBox width is 0, does not divide by zero.
    const double a = std::max(box.width() / 2.0, 1e-9), b = std::max(box.height() / 2.0, 1e-9);
    // Parametric angle (degrees, counter-clockwise on screen) of the point
    // where the ray from the centre through (px, py) meets the ellipse.
    auto angle = [&](int px, int py) {
        // Y is flipped because screen y grows downward. Dividing by the radii gives the parametric
        // angle that Qt's arc functions take, rather than the geometric one.
        const double dx = px - cx, dy = cy - py;
        if (dx == 0.0 && dy == 0.0)
            return 0.0;
        return std::atan2(dy / b, dx / a) * 180.0 / kPi;
    };
    const double start = angle(x3, y3);
    double sweep = angle(x4, y4) - start;
    // Forces the sweep into (0, 360]: start 90 and end 0 give 270, and equal rays give a full
    // ellipse.
    while (sweep <= 0.0)
        sweep += 360.0;
    QPainterPath path;
    path.arcMoveTo(box, start);
    path.arcTo(box, start, sweep);
    DrawShape(path, false, false);
}

void QtCanvas::Polygon(const TPoint *points, int count)
{
    // A single point still becomes a closed, degenerate path.
    if (!points || count < 1)
        return;
    QPainterPath path;
    path.moveTo(points[0].X, points[0].Y);
    for (int i = 1; i < count; ++i)
        path.lineTo(points[i].X, points[i].Y);
    path.closeSubpath();
    DrawShape(path, true, true);
}

void QtCanvas::Polyline(const TPoint *points, int count)
{
    if (!points || count < 2 || Pen().Style() == psClear)
        return;
    // The bounds of all points size Paint's layer and the dirty area.
    double l = points[0].X, t = points[0].Y, r = l, b = t;
    for (int i = 1; i < count; ++i) {
        l = std::min<double>(l, points[i].X);
        r = std::max<double>(r, points[i].X);
        t = std::min<double>(t, points[i].Y);
        b = std::max<double>(b, points[i].Y);
    }
    std::vector<TPoint> pts(points, points + count);
    // The dash restarts at the first point, and the caller's phase comes back afterwards.
    const int saved = m_styleCounter;
    const ScopeExit restoreCounter([&] { m_styleCounter = saved; });
    Paint(l, t, r, b, [&](Target &tg) {
        m_styleCounter = 0;
        StrokeOpenOrClosed(tg, pts, false);
    });
}

void QtCanvas::PolyBezier(const TPoint *points, int count)
{
    if (!points || count < 4)
        return;
    QPainterPath path;
    path.moveTo(points[0].X, points[0].Y);
    // After the start point, each group of three is two control points and an end point; a
    // trailing incomplete group is ignored.
    for (int i = 1; i + 2 < count; i += 3)
        path.cubicTo(points[i].X, points[i].Y, points[i + 1].X, points[i + 1].Y, points[i + 2].X, points[i + 2].Y);
    DrawShape(path, false, false);
}

QtCanvas::FontEntry &QtCanvas::CurrentFont()
{
    // The key is the current font with its colour set to black. The last-used entry is checked
    // first, then the list. Entries live behind unique_ptr, so m_font stays valid as the vector
    // grows, until the whole list is cleared at 16 entries.
    TFont key = Font();
    key.SetColor(clBlack); // colour does not change the glyphs
    if (m_font && m_font->key == key)
        return *m_font;
    for (const auto &f : m_fonts)
        if (f->key == key)
            return *(m_font = f.get());
    // Bounded; a canvas seldom sees more than a handful of fonts.
    if (m_fonts.size() >= 16)
        m_fonts.clear();
    const QFont font = ToQFont(key);
    m_fonts.push_back(std::make_unique<FontEntry>(FontEntry{key, font, QFontMetrics(font), {}, {}}));
    return *(m_font = m_fonts.back().get());
}

const QFont &QtCanvas::CurrentQFont()
{
    return CurrentFont().font;
}

const QFontMetrics &QtCanvas::CurrentFontMetrics()
{
    return CurrentFont().metrics;
}

// Advance widths are cached per font and text; the cache is emptied wholesale at 4096 entries.
int QtCanvas::TextWidth(const QString &text)
{
    FontEntry &f = CurrentFont();
    if (const auto it = f.widths.constFind(text); it != f.widths.cend())
        return *it;
    if (f.widths.size() >= 4096)
        f.widths.clear();
    const int w = f.metrics.horizontalAdvance(text);
    f.widths.insert(text, w);
    return w;
}

int QtCanvas::TextHeight(const QString &)
{
    // The cell height, whatever the text.
    const QFontMetrics &m = CurrentFontMetrics();
    return m.ascent() + m.descent();
}

void QtCanvas::DoTextOut(int x, int y, const QString &text)
{
    if (m_image->isNull() || text.isEmpty())
        return;
    // (x, y) is the top-left corner of the text cell; the baseline lies ascent pixels lower.
    const int width = TextWidth(text);
    const QFontMetrics &m = CurrentFontMetrics();
    // Glyphs may reach out of their cell (italics, accents): a cell's height
    // of slack all round.
    const int cellH = m.ascent() + m.descent();
    MarkDrawn(x, y, static_cast<double>(x) + width, static_cast<double>(y) + cellH, cellH);
    QPainter p(m_image);
    if (Brush().Style() != bsClear) {
        const QRect cell(x, y, width, cellH);
        p.fillRect(cell.intersected(m_image->rect()), ToQColor(Brush().Color()));
    }
    p.setPen(ToQColor(Font().Color()));
    const QPointF baseline(x, static_cast<double>(y) + m.ascent());
    FontEntry &f = CurrentFont();
    // The layout below matches drawText for one left-to-right line of
    // printable characters in a plain font; anything else goes the long way.
    const bool plain = std::none_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x20; });
    if (f.font.underline() || f.font.strikeOut() || !plain || text.isRightToLeft() ||
        p.layoutDirection() != Qt::LeftToRight) {
        p.setFont(f.font);
        p.drawText(baseline, text);
        return;
    }
    // Shaping is most of a label's cost, and the labels are the same on
    // every redraw: lay each text out once per font.
    auto it = f.runs.find(text);
    if (it == f.runs.end()) {
        if (f.runs.size() >= 4096)
            f.runs.clear();
        QTextLayout layout(text, f.font);
        QTextOption option;
        option.setTextDirection(Qt::LeftToRight);
        layout.setTextOption(option);
        layout.beginLayout();
        QTextLine line = layout.createLine();
        layout.endLayout();
        QList<QGlyphRun> runs = layout.glyphRuns();
        // Layout positions are measured from the line's top. Shifting them up by the line ascent
        // makes them relative to the baseline that drawGlyphRun is given.
        const QPointF up(0.0, -line.ascent());
        for (QGlyphRun &run : runs) {
            QList<QPointF> pos = run.positions();
            for (QPointF &q : pos)
                q += up;
            run.setPositions(pos);
        }
        it = f.runs.insert(text, runs);
    }
    for (const QGlyphRun &run : *it)
        p.drawGlyphRun(baseline, run);
}

void QtCanvas::FillRect(const TRect &rect)
{
    if (m_image->isNull() || Brush().Style() == bsClear)
        return;
    // The corners are ordered and clipped to the image, and Right/Bottom are exclusive. Pen mode
    // is not used here; the fill is a plain copy.
    const long long l = std::max<long long>(0, std::min(rect.Left, rect.Right));
    const long long t = std::max<long long>(0, std::min(rect.Top, rect.Bottom));
    const long long r = std::min<long long>(m_image->width(), std::max(rect.Left, rect.Right));
    const long long b = std::min<long long>(m_image->height(), std::max(rect.Top, rect.Bottom));
    if (l >= r || t >= b)
        return;
    // MarkDrawn takes the last covered pixel, hence r - 1 and b - 1.
    MarkDrawn(static_cast<double>(l), static_cast<double>(t), static_cast<double>(r - 1), static_cast<double>(b - 1),
              0.0);
    QPainter p(m_image);
    p.fillRect(QRect(static_cast<int>(l), static_cast<int>(t), static_cast<int>(r - l), static_cast<int>(b - t)),
               ToQColor(Brush().Color()));
}

void QtCanvas::StretchDraw(int x, int y, int width, int height, const QImage &image, std::uint32_t rasterOp)
{
    QPainter::CompositionMode mode;
    // The raster op is checked first, so an unsupported one throws even when there is nothing to
    // draw.
    switch (rasterOp) {
    case SRCCOPY: mode = QPainter::CompositionMode_Source; break;
    case SRCAND: mode = QPainter::RasterOp_SourceAndDestination; break;
    case SRCPAINT: mode = QPainter::RasterOp_SourceOrDestination; break;
    case SRCINVERT: mode = QPainter::RasterOp_SourceXorDestination; break;
    case NOTSRCCOPY: mode = QPainter::RasterOp_NotSource; break;
    default: throw std::invalid_argument("unsupported raster operation");
    }
    if (m_image->isNull() || image.isNull() || width == 0 || height == 0)
        return;
    const bool mirrorX = width < 0, mirrorY = height < 0;
    // Destination box in canvas pixels, [dl, dr) x [dt, db).
    const long long dl = mirrorX ? static_cast<long long>(x) + width + 1 : x;
    const long long dt = mirrorY ? static_cast<long long>(y) + height + 1 : y;
    const long long dw = std::llabs(width), dh = std::llabs(height);
    const long long vl = std::max<long long>(0, dl), vt = std::max<long long>(0, dt);
    const long long vr = std::min<long long>(m_image->width(), dl + dw);
    const long long vb = std::min<long long>(m_image->height(), dt + dh);
    if (vl >= vr || vt >= vb)
        return;
    MarkDrawn(static_cast<double>(vl), static_cast<double>(vt), static_cast<double>(vr - 1),
              static_cast<double>(vb - 1), 0.0);
    // Nearest-neighbour sampling of only the visible part.
    const QImage src = image.convertToFormat(QImage::Format_RGB32);
    const long long sw = src.width(), sh = src.height();
    QImage part(static_cast<int>(vr - vl), static_cast<int>(vb - vt), QImage::Format_RGB32);
    for (long long py = vt; py < vb; ++py) {
        // Nearest-neighbour row: with sh=2 and dh=4, the rows map to source rows 0, 0, 1, 1.
        long long j = ((py - dt) * sh) / dh;
        if (mirrorY)
            j = sh - 1 - j;
        const auto *sline = reinterpret_cast<const std::uint32_t *>(src.constScanLine(static_cast<int>(j)));
        auto *dline = reinterpret_cast<std::uint32_t *>(part.scanLine(static_cast<int>(py - vt)));
        for (long long px = vl; px < vr; ++px) {
            long long i = ((px - dl) * sw) / dw;
            if (mirrorX)
                i = sw - 1 - i;
            // The source alpha byte is forced to full so raster ops start from opaque pixels.
            dline[px - vl] = sline[i] | 0xFF000000u;
        }
    }
    {
        QPainter p(m_image);
        p.setCompositionMode(mode);
        p.drawImage(static_cast<int>(vl), static_cast<int>(vt), part);
    }
    FixAlpha(static_cast<int>(vl), static_cast<int>(vt), static_cast<int>(vr), static_cast<int>(vb));
}

TColor QtCanvas::GetPixel(int x, int y) const
{
    if (x < 0 || y < 0 || x >= m_image->width() || y >= m_image->height())
        return CLR_INVALID;
    const std::uint32_t p = reinterpret_cast<const std::uint32_t *>(m_image->constScanLine(y))[x];
    return RGB(static_cast<int>((p >> 16) & 0xFF), static_cast<int>((p >> 8) & 0xFF), static_cast<int>(p & 0xFF));
}

// The canvas holds a pointer to m_image, which starts null, so drawing does nothing until SetSize
// gives it pixels.
TBitmap::TBitmap() : m_canvas(std::make_unique<QtCanvas>(&m_image, false)) {}

TBitmap::TBitmap(int width, int height) : TBitmap()
{
    SetSize(width, height);
}

void TBitmap::SetSize(int width, int height)
{
    // A non-positive size leaves a null image; otherwise the previous contents are replaced with
    // white. The canvas keeps its pointer, since m_image is assigned in place.
    if (width <= 0 || height <= 0) {
        m_image = QImage();
        return;
    }
    m_image = QImage(width, height, QImage::Format_RGB32);
    m_image.fill(0xFFFFFFFFu);
}

void TBitmap::Draw(TCanvas &canvas, const TRect &rect) const
{
    // Stretches the whole image into rect with a plain copy.
    canvas.StretchDraw(rect.Left, rect.Top, rect.Width(), rect.Height(), m_image, SRCCOPY);
}

} // namespace platform
