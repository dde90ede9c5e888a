/*
 * Maps world coordinates to canvas pixels (scale, then offset, then RoundHalfEven) and passes each
 * drawing call on to the wrapped canvas. Pen, brush and font settings are recorded when the object
 * is built and can be written back later. Text output avoids the covered and claimed areas: a text
 * whose box meets one moves the fewest pixels to a clear place, or is not drawn. DrawCurve turns
 * its points into cubic Bezier control points, and DrawGraphic stretches images onto the canvas
 * with a raster operation.
 */
#include "chart/VirtCanv.h"

#include "platform/QtCanvas.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <utility>
#include <vector>

using namespace platform;

// A null canvas throws before any member uses it. SaveProperties runs here, so RestoreProperties
// later returns the canvas to the settings it had at construction.
CTVirtualCanvas::CTVirtualCanvas(TCanvas *pFromCanvas) : v_canvas(pFromCanvas)
{
    if (!v_canvas)
        throw std::invalid_argument("CTVirtualCanvas needs a canvas");
    SaveProperties();
}

// Records nine settings, and RestoreProperties writes the same nine back. Any other pen, brush or
// font state is left as it is.
void CTVirtualCanvas::SaveProperties()
{
    v_penColor = v_canvas->Pen().Color();
    v_penMode = v_canvas->Pen().Mode();
    v_penWidth = v_canvas->Pen().Width();
    v_penStyle = v_canvas->Pen().Style();
    v_brushColor = v_canvas->Brush().Color();
    v_brushStyle = v_canvas->Brush().Style();
    v_fontColor = v_canvas->Font().Color();
    v_fontSize = v_canvas->Font().Height();
    v_fontStyle = v_canvas->Font().Style();
}

void CTVirtualCanvas::RestoreProperties()
{
    v_canvas->Pen().SetColor(v_penColor);
    v_canvas->Pen().SetMode(v_penMode);
    v_canvas->Pen().SetWidth(v_penWidth);
    v_canvas->Pen().SetStyle(v_penStyle);
    v_canvas->Brush().SetColor(v_brushColor);
    v_canvas->Brush().SetStyle(v_brushStyle);
    v_canvas->Font().SetColor(v_fontColor);
    v_canvas->Font().SetHeight(v_fontSize);
    v_canvas->Font().SetStyle(v_fontStyle);
}

// The product and sum are taken in long double before rounding. For example, nX = 10 with scale 3
// and offset 5 maps to pixel 35.
int CTVirtualCanvas::MapX(double nX) const
{
    return RoundHalfEven(static_cast<long double>(nX) * v_scaleX + static_cast<long double>(v_offsetX));
}

int CTVirtualCanvas::MapY(double nY) const
{
    return RoundHalfEven(static_cast<long double>(nY) * v_scaleY + static_cast<long double>(v_offsetY));
}

void CTVirtualCanvas::MoveTo(double nX, double nY)
{
    v_canvas->MoveTo(MapX(nX), MapY(nY));
}

void CTVirtualCanvas::LineTo(double nX, double nY)
{
    v_canvas->LineTo(MapX(nX), MapY(nY));
}

void CTVirtualCanvas::DrawRectangle(double nX1, double nY1, double nX2, double nY2)
{
    v_canvas->Rectangle(MapX(nX1), MapY(nY1), MapX(nX2), MapY(nY2));
}

void CTVirtualCanvas::DrawRoundedRectangle(double nX1, double nY1, double nX2, double nY2, double nDiam)
{
    // The corner diameter is scaled by v_scaleY alone and used for both corner axes, so corners
    // stay round even when the x and y scales differ.
    const int corner = RoundHalfEven(static_cast<long double>(nDiam) * v_scaleY);
    v_canvas->RoundRect(MapX(nX1), MapY(nY1), MapX(nX2), MapY(nY2), corner, corner);
}

// The half-size is in pixels and is not scaled. With nSizeDiv2 = 3 the square spans 6 pixels each
// way around the mapped centre, whatever the zoom.
void CTVirtualCanvas::DrawSquareFixed(double nX, double nY, double nSizeDiv2)
{
    const long double cx = static_cast<long double>(nX) * v_scaleX + v_offsetX;
    const long double cy = static_cast<long double>(nY) * v_scaleY + v_offsetY;
    const long double s = nSizeDiv2;
    v_canvas->Rectangle(RoundHalfEven(cx - s), RoundHalfEven(cy - s), RoundHalfEven(cx + s), RoundHalfEven(cy + s));
}

// The arm length is in pixels. With a = 4, the horizontal arm runs from cx-4 to cx+5 and the
// vertical arm from cy-4 to cy+5.
void CTVirtualCanvas::DrawCrossFixed(double nX, double nY, double nArmSize)
{
    const long double cx = static_cast<long double>(nX) * v_scaleX + v_offsetX;
    const long double cy = static_cast<long double>(nY) * v_scaleY + v_offsetY;
    const long double a = nArmSize;
    v_canvas->MoveTo(RoundHalfEven(cx - a), RoundHalfEven(cy));
    v_canvas->LineTo(RoundHalfEven(cx + a + 1), RoundHalfEven(cy));
    v_canvas->MoveTo(RoundHalfEven(cx), RoundHalfEven(cy - a));
    v_canvas->LineTo(RoundHalfEven(cx), RoundHalfEven(cy + a + 1));
}

void CTVirtualCanvas::DrawEllipse(double nX1, double nY1, double nX2, double nY2)
{
    v_canvas->Ellipse(MapX(nX1), MapY(nY1), MapX(nX2), MapY(nY2));
}

void CTVirtualCanvas::DrawArc(double nX1, double nY1, double nX2, double nY2, double nX3, double nY3, double nX4,
                              double nY4)
{
    v_canvas->Arc(MapX(nX1), MapY(nY1), MapX(nX2), MapY(nY2), MapX(nX3), MapY(nY3), MapX(nX4), MapY(nY4));
}

// Overwrites the caller's array with pixel coordinates. A null pointer does nothing, and so does a
// count of zero or less.
void CTVirtualCanvas::ScalePoints(TPoint *pPoints, int nCount)
{
    if (!pPoints)
        return;
    for (int i = 0; i < nCount; ++i) {
        pPoints[i].X = MapX(pPoints[i].X);
        pPoints[i].Y = MapY(pPoints[i].Y);
    }
}

void CTVirtualCanvas::DrawPolygon(TPoint *pPoints, int nCount)
{
    if (!pPoints || nCount < 1)
        return;
    // The input array is changed in place, so the caller's world points are lost after this call.
    ScalePoints(pPoints, nCount);
    v_canvas->Polygon(pPoints, nCount);
}

void CTVirtualCanvas::DrawCurve(const TPoint *pPoints, int nCount)
{
    if (!pPoints || nCount < 2)
        return;
    // Two points give a straight segment. Like every path here, it moves the canvas pen position.
    if (nCount == 2) {
        MoveTo(pPoints[0].X, pPoints[0].Y);
        LineTo(pPoints[1].X, pPoints[1].Y);
        return;
    }
    // The points alternate between control points and the midpoints between them. Five points give
    // n = 2 and seven entries: p0, p1, p2, mid(p2,p3), p3, p4, p4. Four points give p0..p3
    // unchanged. The input is copied and never altered.
    const int n = (nCount - 1) / 2; // Bezier segments
    std::vector<TPoint> b(static_cast<size_t>(3 * n + 1));
    auto mid = [](int a, int c) {
        // Sum in 64 bits; the halving truncates towards zero.
        return static_cast<int>((static_cast<long long>(a) + c) / 2);
    };
    b[0] = pPoints[0];
    b[3 * n] = pPoints[nCount - 1];
    for (int i = 0; i <= n - 2; ++i) {
        b[3 * i + 1] = pPoints[2 * i + 1];
        b[3 * i + 2] = pPoints[2 * i + 2];
        b[3 * i + 3] = {mid(pPoints[2 * i + 2].X, pPoints[2 * i + 3].X),
                        mid(pPoints[2 * i + 2].Y, pPoints[2 * i + 3].Y)};
    }
    // An odd count makes the last point double as the final control point. An even count takes the
    // two points before the last as controls.
    if (nCount % 2 == 1) {
        b[3 * n - 2] = pPoints[nCount - 2];
        b[3 * n - 1] = pPoints[nCount - 1];
    } else {
        b[3 * n - 2] = pPoints[nCount - 3];
        b[3 * n - 1] = pPoints[nCount - 2];
    }
    ScalePoints(b.data(), static_cast<int>(b.size()));
    v_canvas->PolyBezier(b.data(), static_cast<int>(b.size()));
}

// With bScaled, nW and nH are world lengths. Otherwise they are pixels added after mapping, so the
// image keeps its pixel size at any zoom.
void CTVirtualCanvas::DrawGraphic(double nX, double nY, double nW, double nH, const TGraphic *pGraphic,
                                  std::int32_t nRasterOp, bool bScaled)
{
    if (!pGraphic)
        return;
    const long double x = nX, y = nY;
    const int left = MapX(nX);
    const int top = MapY(nY);
    int right, bottom;
    if (bScaled) {
        right = MapX(nX + nW);
        bottom = MapY(nY + nH);
    } else {
        right = RoundHalfEven(x * v_scaleX + nW + v_offsetX);
        bottom = RoundHalfEven(y * v_scaleY + nH + v_offsetY);
    }
    // Both edges are inside the target.
    const long long w = static_cast<long long>(right) - left + 1;
    const long long h = static_cast<long long>(bottom) - top + 1;
    const int width = static_cast<int>(std::clamp<long long>(w, INT_MIN, INT_MAX));
    const int height = static_cast<int>(std::clamp<long long>(h, INT_MIN, INT_MAX));
    const auto rop = static_cast<std::uint32_t>(nRasterOp);

    // Bitmaps are stretched directly. An enhanced metafile drawn with SRCAND is drawn straight
    // into the target rectangle. Every other graphic is first rendered into a temporary bitmap of
    // its own size.
    if (const auto *bmp = dynamic_cast<const TBitmap *>(pGraphic)) {
        StretchBitmapToCanvas(left, top, width, height, bmp->Image(), rop);
        return;
    }
    if (pGraphic->IsEnhancedMetafile() && rop == SRCAND) {
        pGraphic->Draw(*v_canvas, TRect{left, top, left + width, top + height});
        return;
    }
    TBitmap tmp(pGraphic->Width(), pGraphic->Height());
    // A temporary bitmap that comes out empty means nothing is drawn.
    if (tmp.Empty())
        return;
    pGraphic->Draw(tmp.Canvas(), TRect{0, 0, tmp.Width(), tmp.Height()});
    StretchBitmapToCanvas(left, top, width, height, tmp.Image(), rop);
}

void CTVirtualCanvas::StretchBitmapToCanvas(int nLeft, int nTop, int nWidth, int nHeight, const QImage &pImage,
                                            std::uint32_t nRasterOp)
{
    v_canvas->StretchDraw(nLeft, nTop, nWidth, nHeight, pImage, nRasterOp);
}

void CTVirtualCanvas::TextOut(double nX, double nY, const QString &szStr)
{
    int x = MapX(nX), y = MapY(nY);
    // With no covered or claimed areas, the text is drawn at the mapped point without any box
    // test.
    if (!v_coveredAreas.empty() || !v_claimedAreas.empty()) {
        const TRect box = TextBox(nX, nY, szStr);
        if (IsCovered(box)) {
            // A text an area only grazes moves clear by the fewest pixels,
            // up to half its height, so it stays by what it names; one
            // further under it is left out.
            long long best = box.ExactHeight() / 2 + 1;
            bool found = false;
            for (const auto &[dx, dy] : {std::pair{0, -1}, std::pair{0, 1}, std::pair{-1, 0}, std::pair{1, 0}}) {
                const TRect moved = MovedClear(box, dx, dy);
                const long long shift = std::llabs(static_cast<long long>(moved.Left) - box.Left) +
                                        std::llabs(static_cast<long long>(moved.Top) - box.Top);
                if (shift < best && !IsCovered(moved)) {
                    best = shift;
                    // The moved box is already in pixels, so its corner is used as it stands,
                    // without mapping it again.
                    x = moved.Left;
                    y = moved.Top;
                    found = true;
                }
            }
            if (!found)
                return;
        }
    }
    v_canvas->TextOut(x, y, szStr);
}

// The box starts at the mapped point and spans the text's pixel width and height. The sums are
// done in 64 bits before TRect::Saturated.
TRect CTVirtualCanvas::TextBox(double nX, double nY, const QString &szStr)
{
    const long long left = MapX(nX), top = MapY(nY);
    return TRect{static_cast<int>(left), static_cast<int>(top), TRect::Saturated(left + v_canvas->TextWidth(szStr)),
                 TRect::Saturated(top + v_canvas->TextHeight(szStr))};
}

namespace {

// The comparisons are strict, so boxes that only share an edge do not meet. A moved box can
// therefore sit right against an area.
bool Meet(const TRect &a, const TRect &b)
{
    return a.Left < b.Right && b.Left < a.Right && a.Top < b.Bottom && b.Top < a.Bottom;
}

} // namespace

const TRect *CTVirtualCanvas::AreaMet(const TRect &pBox) const
{
    // Covered areas are searched before claimed ones, and the first area met is returned.
    for (const std::vector<TRect> *areas : {&v_coveredAreas, &v_claimedAreas})
        for (const TRect &area : *areas)
            if (Meet(pBox, area))
                return &area;
    return nullptr;
}

bool CTVirtualCanvas::IsCovered(const TRect &pBox) const
{
    return AreaMet(pBox) != nullptr;
}

TRect CTVirtualCanvas::MovedClear(TRect pBox, int nDirX, int nDirY) const
{
    // Each step jumps just past the area met, always the same way, so no
    // area is met twice.
    for (size_t steps = 0; steps <= v_coveredAreas.size() + v_claimedAreas.size(); ++steps) {
        const TRect *it = AreaMet(pBox);
        if (!it)
            break;
        long long dx = 0, dy = 0;
        // Moving right puts the box's left edge on the area's right edge. Moving up puts its
        // bottom edge on the area's top, so a negative dy.
        if (nDirX > 0)
            dx = static_cast<long long>(it->Right) - pBox.Left;
        else if (nDirX < 0)
            dx = static_cast<long long>(it->Left) - pBox.Right;
        else if (nDirY > 0)
            dy = static_cast<long long>(it->Bottom) - pBox.Top;
        else
            dy = static_cast<long long>(it->Top) - pBox.Bottom;
        pBox = TRect{TRect::Saturated(pBox.Left + dx), TRect::Saturated(pBox.Top + dy),
                     TRect::Saturated(pBox.Right + dx), TRect::Saturated(pBox.Bottom + dy)};
    }
    return pBox;
}

double CTVirtualCanvas::TextHeight()
{
    // Gives the height of "A" in world units. A zero scale returns 0 instead of dividing by zero.
    if (v_scaleY == 0.0)
        return 0.0;
    return v_canvas->TextHeight(QStringLiteral("A")) / v_scaleY;
}

double CTVirtualCanvas::TextWidth(const QString &szStr)
{
    // Gives the pixel width in world units along x. A zero x scale returns 0.
    if (v_scaleX == 0.0)
        return 0.0;
    return v_canvas->TextWidth(szStr) / v_scaleX;
}
