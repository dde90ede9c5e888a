#pragma once

// Drawing in world units: every coordinate is mapped to a device pixel with
// a scale and an offset per axis, device = Round(world * scale + offset),
// computed in long double and rounded half to even. No clipping, no flip.

#include "platform/Canvas.h"
#include "platform/Round.h"

#include <QString>
#include <cstdint>
#include <vector>

// Coordinates are rounded with the program's one rounding (halves to even;
// NaN and values beyond the int range land far off the canvas).
using platform::RoundHalfEven;

class CTVirtualCanvas
{
public:
    // Binds the canvas (not owned; must outlive this object), offsets 0,
    // scales 1, and saves the canvas's drawing state.
    explicit CTVirtualCanvas(platform::TCanvas *pFromCanvas);
    virtual ~CTVirtualCanvas() = default;
    CTVirtualCanvas(const CTVirtualCanvas &) = delete;
    CTVirtualCanvas &operator=(const CTVirtualCanvas &) = delete;

    void SaveProperties();
    void RestoreProperties();

    platform::TBrush &Brush() { return v_canvas->Brush(); }
    platform::TPen &Pen() { return v_canvas->Pen(); }
    platform::TFont &Font() { return v_canvas->Font(); }
    platform::TCanvas &Canvas() const { return *v_canvas; }
    // True for a printer or picture canvas, false for a control's canvas.
    bool ToPrinter() const { return !v_canvas->IsScreenCanvas(); }

    void SetOffsetX(double nOffset) { v_offsetX = nOffset; }
    void SetOffsetY(double nOffset) { v_offsetY = nOffset; }
    double GetOffsetX() const { return v_offsetX; }
    double GetOffsetY() const { return v_offsetY; }
    void SetScale(double nScale) { v_scaleX = v_scaleY = nScale; }
    void SetScaleX(double nScale) { v_scaleX = nScale; }
    void SetScaleY(double nScale) { v_scaleY = nScale; }
    double GetScaleX() const { return v_scaleX; }
    double GetScaleY() const { return v_scaleY; }
    void SetLabelScale(double nScale) { v_labelScale = nScale; }
    double GetLabelScale() const { return v_labelScale; }

    // Device pixel of a world coordinate.
    int MapX(double nX) const;
    int MapY(double nY) const;

    void MoveTo(double nX, double nY);
    void LineTo(double nX, double nY);
    void DrawRectangle(double nX1, double nY1, double nX2, double nY2);
    // The corner ellipse is Round(nDiam * scale y) pixels wide and high.
    void DrawRoundedRectangle(double nX1, double nY1, double nX2, double nY2, double nDiam);
    // Square with a half side of nSizeDiv2 pixels round the mapped point.
    void DrawSquareFixed(double nX, double nY, double nSizeDiv2);
    // Upright cross with arms of nArmSize pixels; the far end pixels are
    // part of the strokes.
    void DrawCrossFixed(double nX, double nY, double nArmSize);
    void DrawEllipse(double nX1, double nY1, double nX2, double nY2);
    void DrawArc(double nX1, double nY1, double nX2, double nY2, double nX3, double nY3, double nX4, double nY4);
    // Maps the first count points in place.
    void ScalePoints(platform::TPoint *pPoints, int nCount);
    // Maps the caller's points in place, then draws the polygon.
    void DrawPolygon(platform::TPoint *pPoints, int nCount);
    // Smooth curve through the first and last point; the points between act
    // as Bezier control points, joined at midpoints. The caller's points are
    // left as they are.
    void DrawCurve(const platform::TPoint *pPoints, int nCount);
    // The graphic stretched into the mapped box with a raster operation.
    // bScaled: nW, nH in world units, else in pixels. No graphic: nothing.
    void DrawGraphic(double nX, double nY, double nW, double nH, const platform::TGraphic *pGraphic,
                     std::int32_t nRasterOp, bool bScaled);
    // A text whose cell would meet a covered or claimed area (below) moves
    // clear by the fewest pixels when that is at most half its height, and
    // is left out otherwise.
    void TextOut(double nX, double nY, const QString &szStr);
    // Height of "A" and width of szStr in world units (0 while that axis
    // has a zero scale).
    double TextHeight();
    double TextWidth(const QString &szStr);

    // Device boxes that something else lies on top of, such as the entry
    // column a window places over its chart: a text under one could not be
    // read whole. None at creation.
    void SetCoveredAreas(std::vector<platform::TRect> pAreas) { v_coveredAreas = std::move(pAreas); }
    const std::vector<platform::TRect> &GetCoveredAreas() const { return v_coveredAreas; }
    // A box that texts drawn later keep out of as they keep out of the
    // covered areas, such as a title's place among labels; the claims hold
    // until released.
    void ClaimArea(const platform::TRect &pBox) { v_claimedAreas.push_back(pBox); }
    void ReleaseClaimedAreas() { v_claimedAreas.clear(); }
    // The device cell szStr takes at the mapped point in the current font.
    platform::TRect TextBox(double nX, double nY, const QString &szStr);
    // True when the box shares a pixel with a covered or claimed area.
    bool IsCovered(const platform::TRect &pBox) const;
    // The box moved along (nDirX, nDirY), one of them 1 or -1 and the other
    // 0, by the fewest pixels that leave it clear of every such area.
    platform::TRect MovedClear(platform::TRect pBox, int nDirX, int nDirY) const;

protected:
    // Blits an image into the device box at (nLeft, nTop) of the given size.
    void StretchBitmapToCanvas(int nLeft, int nTop, int nWidth, int nHeight, const QImage &pImage,
                               std::uint32_t nRasterOp);
    // The first covered or claimed area the box shares a pixel with.
    const platform::TRect *AreaMet(const platform::TRect &pBox) const;

    platform::TCanvas *v_canvas;
    double v_offsetX = 0.0;
    double v_offsetY = 0.0;
    double v_scaleX = 1.0;
    double v_scaleY = 1.0;
    double v_labelScale = 1.0;
    platform::TColor v_penColor = platform::clBlack;
    platform::TPenMode v_penMode = platform::pmCopy;
    std::int32_t v_penWidth = 1;
    platform::TPenStyle v_penStyle = platform::psSolid;
    platform::TColor v_brushColor = platform::clWhite;
    platform::TBrushStyle v_brushStyle = platform::bsSolid;
    platform::TColor v_fontColor = platform::clBlack;
    std::int32_t v_fontSize = 0;
    platform::TFontStyles v_fontStyle = 0;
    std::vector<platform::TRect> v_coveredAreas;
    std::vector<platform::TRect> v_claimedAreas;
};
