#pragma once

// The drawing surface every chart, measurement and picture goes through.
//
// `TCanvas` is abstract: it holds the drawing state (pen, brush, font, pen
// position) and declares the primitives. Implementations decide where the
// drawing goes: `QtCanvas` (QtCanvas.h) rasterises into a QImage; a recording
// canvas may write picture records instead. Callers only ever see `TCanvas`.
//
// Coordinates are device pixels. A pixel (x, y) is the unit square whose
// centre has those integer coordinates. Conventions shared by all primitives:
//  - A box given as (x1, y1, x2, y2) covers the columns min..max-1 and the
//    rows min..max-1 (right and bottom edges are outside); corners may come
//    in any order.
//  - Lines leave out their end pixel, so a closed outline or a polyline hits
//    every pixel once. A zero-length line draws nothing.
//  - Pen width 0 or 1 draws one-pixel lines in the pen style; a wider pen
//    is always solid, centred on the outline, with round ends and joins.
//  - The pen mode applies to lines and to whole shapes (outline and fill);
//    each pixel of a shape is combined once. FillRect, text and images are
//    always copied (images have their own raster operation).

#include <QString>
#include <algorithm>
#include <climits>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

class QImage;

namespace platform {

// $00BBGGRR, or $FF0000nn for the system colour with index nn.
using TColor = std::int32_t;

constexpr TColor clBlack = 0x000000;
constexpr TColor clMaroon = 0x000080;
constexpr TColor clGreen = 0x008000;
constexpr TColor clOlive = 0x008080;
constexpr TColor clNavy = 0x800000;
constexpr TColor clPurple = 0x800080;
constexpr TColor clTeal = 0x808000;
constexpr TColor clGray = 0x808080;
constexpr TColor clSilver = 0xC0C0C0;
constexpr TColor clRed = 0x0000FF;
constexpr TColor clLime = 0x00FF00;
constexpr TColor clYellow = 0x00FFFF;
constexpr TColor clBlue = 0xFF0000;
constexpr TColor clFuchsia = 0xFF00FF;
constexpr TColor clAqua = 0xFFFF00;
constexpr TColor clWhite = 0xFFFFFF;

// System colour references.
constexpr TColor SystemColor(int index) { return static_cast<TColor>(0xFF000000u | static_cast<unsigned>(index)); }
constexpr TColor clScrollBar = SystemColor(0);
constexpr TColor clBackground = SystemColor(1);
constexpr TColor clActiveCaption = SystemColor(2);
constexpr TColor clInactiveCaption = SystemColor(3);
constexpr TColor clMenu = SystemColor(4);
constexpr TColor clWindow = SystemColor(5);
constexpr TColor clWindowFrame = SystemColor(6);
constexpr TColor clMenuText = SystemColor(7);
constexpr TColor clWindowText = SystemColor(8);
constexpr TColor clCaptionText = SystemColor(9);
constexpr TColor clActiveBorder = SystemColor(10);
constexpr TColor clInactiveBorder = SystemColor(11);
constexpr TColor clAppWorkSpace = SystemColor(12);
constexpr TColor clHighlight = SystemColor(13);
constexpr TColor clHighlightText = SystemColor(14);
constexpr TColor clBtnFace = SystemColor(15);
constexpr TColor clBtnShadow = SystemColor(16);
constexpr TColor clGrayText = SystemColor(17);
constexpr TColor clBtnText = SystemColor(18);
constexpr TColor clInactiveCaptionText = SystemColor(19);
constexpr TColor clBtnHighlight = SystemColor(20);
constexpr TColor cl3DDkShadow = SystemColor(21);
constexpr TColor cl3DLight = SystemColor(22);
constexpr TColor clInfoText = SystemColor(23);
constexpr TColor clInfoBk = SystemColor(24);

// Returned by GetPixel for a pixel that cannot be read.
constexpr TColor CLR_INVALID = static_cast<TColor>(0xFFFFFFFFu);

inline bool IsSystemColor(TColor c) { return (static_cast<std::uint32_t>(c) & 0xFF000000u) == 0xFF000000u; }
// Resolves a system colour reference to its current RGB value ($00BBGGRR);
// other values lose their top byte. System colours follow the application
// palette when a GUI application exists, else fixed light-theme values.
TColor ColorToRGB(TColor c);
inline int GetRValue(TColor c) { return c & 0xFF; }
inline int GetGValue(TColor c) { return (c >> 8) & 0xFF; }
inline int GetBValue(TColor c) { return (c >> 16) & 0xFF; }
constexpr TColor RGB(int r, int g, int b) { return (r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16); }

// Values match the picture-record numbering so a recorder can store them as is.
enum TPenStyle { psSolid = 0, psDash = 1, psDot = 2, psDashDot = 3, psDashDotDot = 4, psClear = 5 };
enum TPenMode { pmCopy, pmXor, pmNotXor };
enum TBrushStyle { bsSolid = 0, bsClear = 1 };

enum TFontStyle : unsigned { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };
using TFontStyles = unsigned; // bit set of TFontStyle

// Raster operations for StretchDraw (the usual ternary codes).
constexpr std::uint32_t SRCCOPY = 0x00CC0020;
constexpr std::uint32_t SRCPAINT = 0x00EE0086;
constexpr std::uint32_t SRCAND = 0x008800C6;
constexpr std::uint32_t SRCINVERT = 0x00660046;
constexpr std::uint32_t NOTSRCCOPY = 0x00330008;

// On-off run lengths in pixels of the one-pixel pen styles (empty: solid).
std::span<const int> PenStylePattern(TPenStyle style);

struct TPoint
{
    int X = 0;
    int Y = 0;
    friend bool operator==(const TPoint &, const TPoint &) = default;
};

struct TRect
{
    int Left = 0;
    int Top = 0;
    int Right = 0;
    int Bottom = 0;
    // Far corners can be more than INT_MAX apart: the difference is taken in
    // 64 bits and saturates at the int range. Geometry that needs the exact
    // span uses ExactWidth/ExactHeight.
    int Width() const { return Saturated(ExactWidth()); }
    int Height() const { return Saturated(ExactHeight()); }
    long long ExactWidth() const { return static_cast<long long>(Right) - Left; }
    long long ExactHeight() const { return static_cast<long long>(Bottom) - Top; }
    friend bool operator==(const TRect &, const TRect &) = default;

    static int Saturated(long long v) { return static_cast<int>(std::clamp<long long>(v, INT_MIN, INT_MAX)); }
};

class TPen
{
public:
    TColor Color() const { return m_color; }
    void SetColor(TColor c) { m_color = c; }
    TPenMode Mode() const { return m_mode; }
    void SetMode(TPenMode m) { m_mode = m; }
    int Width() const { return m_width; }
    // Widths below 1 are taken as 1 (a one-pixel pen).
    void SetWidth(int w) { m_width = w < 1 ? 1 : w; }
    TPenStyle Style() const { return m_style; }
    void SetStyle(TPenStyle s) { m_style = s; }
    friend bool operator==(const TPen &, const TPen &) = default;

private:
    TColor m_color = clBlack;
    TPenMode m_mode = pmCopy;
    int m_width = 1;
    TPenStyle m_style = psSolid;
};

class TBrush
{
public:
    TColor Color() const { return m_color; }
    // Giving a clear brush a colour makes it solid, so that the colour shows.
    void SetColor(TColor c)
    {
        m_color = c;
        if (m_style == bsClear)
            m_style = bsSolid;
    }
    TBrushStyle Style() const { return m_style; }
    void SetStyle(TBrushStyle s) { m_style = s; }
    friend bool operator==(const TBrush &, const TBrush &) = default;

private:
    TColor m_color = clWhite;
    TBrushStyle m_style = bsSolid;
};

// Height is in device pixels: negative = character height (the em size),
// positive = cell height (ascent + descent, as TextHeight reports it),
// 0 = the default height DefaultHeight. Size is in points at the canvas's
// pixels per inch: Height = -Size * PPI / 72, rounded half away from zero.
class TFont
{
public:
    static constexpr int DefaultHeight = -13;

    const QString &Name() const { return m_name; }
    void SetName(const QString &n) { m_name = n; }
    int Height() const { return m_height; }
    void SetHeight(int h) { m_height = h; }
    int Size() const;
    void SetSize(int points);
    TFontStyles Style() const { return m_style; }
    void SetStyle(TFontStyles s) { m_style = s; }
    TColor Color() const { return m_color; }
    void SetColor(TColor c) { m_color = c; }
    int PixelsPerInch() const { return m_pixelsPerInch; }
    void SetPixelsPerInch(int ppi) { m_pixelsPerInch = ppi > 0 ? ppi : 96; }
    // Name, height, style and colour (the device stays the canvas's own).
    void Assign(const TFont &other);
    friend bool operator==(const TFont &, const TFont &) = default;

private:
    QString m_name = QStringLiteral("Arial");
    int m_height = DefaultHeight;
    TFontStyles m_style = 0;
    TColor m_color = clWindowText;
    int m_pixelsPerInch = 96;
};

class TCanvas;

// A picture that can be drawn onto a canvas.
class TGraphic
{
public:
    virtual ~TGraphic() = default;
    virtual int Width() const = 0;
    virtual int Height() const = 0;
    bool Empty() const { return Width() <= 0 || Height() <= 0; }
    // Draws the picture stretched into the box (x1, y1, x2, y2), copying.
    virtual void Draw(TCanvas &canvas, const TRect &rect) const = 0;
    // True for a vector picture that can be played onto any canvas.
    virtual bool IsEnhancedMetafile() const { return false; }
};

class TCanvas
{
public:
    explicit TCanvas(int pixelsPerInch);
    virtual ~TCanvas() = default;
    TCanvas(const TCanvas &) = delete;
    TCanvas &operator=(const TCanvas &) = delete;

    // The drawing state; callers change it through these objects.
    TPen &Pen() { return m_pen; }
    TBrush &Brush() { return m_brush; }
    TFont &Font() { return m_font; }
    const TPen &Pen() const { return m_pen; }
    const TBrush &Brush() const { return m_brush; }
    const TFont &Font() const { return m_font; }

    // Logical pixels per inch of the device drawn on.
    int PixelsPerInch() const { return m_pixelsPerInch; }
    // True for the canvas of an on-screen control, false for a printer or
    // picture canvas.
    virtual bool IsScreenCanvas() const = 0;

    TPoint PenPos() const { return m_penPos; }
    void MoveTo(int x, int y);
    // Line from the pen position to (x, y), end pixel left out; the pen
    // position becomes (x, y).
    void LineTo(int x, int y);

    // Outline with the pen, inside filled with the brush.
    virtual void Rectangle(int x1, int y1, int x2, int y2) = 0;
    // Corners rounded by an ellipse of cornerW x cornerH pixels.
    virtual void RoundRect(int x1, int y1, int x2, int y2, int cornerW, int cornerH) = 0;
    // Ellipse inscribed in the box.
    virtual void Ellipse(int x1, int y1, int x2, int y2) = 0;
    // Counter-clockwise arc of the ellipse inscribed in the box, from where
    // the ray from its centre through (x3, y3) meets it to where the ray
    // through (x4, y4) does; equal rays give the whole ellipse. Pen only.
    virtual void Arc(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4) = 0;
    // Closed polygon, filled with the brush by the even-odd rule.
    virtual void Polygon(const TPoint *points, int count) = 0;
    virtual void Polyline(const TPoint *points, int count) = 0;
    // Cubic Bezier segments: count = 3n + 1 (start, then two control points
    // and an end per segment); extra points beyond the last whole segment
    // are ignored. Pen only.
    virtual void PolyBezier(const TPoint *points, int count) = 0;

    // Text with the top-left corner of its cell at (x, y) in the font and
    // its colour; the cell is first filled with the brush colour unless the
    // brush is clear. The pen position moves to (x + TextWidth, y).
    void TextOut(int x, int y, const QString &text);
    virtual int TextWidth(const QString &text) = 0;
    // Cell height (ascent + descent) of the current font.
    virtual int TextHeight(const QString &text) = 0;

    // Where the texts went: while a log is kept, every TextOut of a text
    // that is not empty adds its cell (x, y, TextWidth, TextHeight), so
    // that what lies on top of the drawing can keep clear of its texts.
    struct TTextCell
    {
        QString Text;
        TRect Cell;
    };
    // Starts a new log (an earlier one is dropped).
    void StartTextLog();
    // The log since StartTextLog (empty when none was started); logging stops.
    std::vector<TTextCell> TakeTextLog();

    // Fills the box with the brush (nothing for a clear brush).
    virtual void FillRect(const TRect &rect) = 0;
    // Copies image stretched onto width x height pixels at (x, y) with the
    // raster operation (SRCCOPY, SRCAND, SRCPAINT, SRCINVERT, NOTSRCCOPY;
    // others throw std::invalid_argument). A negative extent mirrors the
    // image into the |extent| pixels that end at x (or y).
    virtual void StretchDraw(int x, int y, int width, int height, const QImage &image, std::uint32_t rasterOp) = 0;
    // Draws a picture stretched into the box.
    void StretchDraw(const TRect &rect, const TGraphic &graphic) { graphic.Draw(*this, rect); }

    // The colour of a pixel, CLR_INVALID outside the surface or where the
    // canvas keeps no pixels.
    virtual TColor GetPixel(int x, int y) const = 0;

protected:
    virtual void DoMoveTo(TPoint) {}
    virtual void DoLineTo(TPoint from, TPoint to) = 0;
    virtual void DoTextOut(int x, int y, const QString &text) = 0;
    void SetPixelsPerInch(int ppi);

private:
    TPen m_pen;
    TBrush m_brush;
    TFont m_font;
    TPoint m_penPos;
    int m_pixelsPerInch;
    std::optional<std::vector<TTextCell>> m_textLog;
};

} // namespace platform
