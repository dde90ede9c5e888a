#include "platform/Canvas.h"

#include <QGuiApplication>
#include <QPalette>
#include <cstdlib>

namespace platform {

namespace {

TColor FromQColor(const QColor &c)
{
    return RGB(c.red(), c.green(), c.blue());
}

// Light-theme values used when no GUI application supplies a palette, and
// for the entries a palette has no counterpart for.
TColor FixedSystemColor(int index)
{
    static const TColor table[] = {
        RGB(200, 200, 200), // scroll bar
        RGB(0, 0, 0),       // desktop
        RGB(153, 180, 209), // active caption
        RGB(191, 205, 219), // inactive caption
        RGB(240, 240, 240), // menu
        RGB(255, 255, 255), // window
        RGB(100, 100, 100), // window frame
        RGB(0, 0, 0),       // menu text
        RGB(0, 0, 0),       // window text
        RGB(0, 0, 0),       // caption text
        RGB(180, 180, 180), // active border
        RGB(244, 247, 252), // inactive border
        RGB(171, 171, 171), // application work space
        RGB(0, 120, 215),   // highlight
        RGB(255, 255, 255), // highlight text
        RGB(240, 240, 240), // button face
        RGB(160, 160, 160), // button shadow
        RGB(109, 109, 109), // grey text
        RGB(0, 0, 0),       // button text
        RGB(0, 0, 0),       // inactive caption text
        RGB(255, 255, 255), // button highlight
        RGB(105, 105, 105), // 3-D dark shadow
        RGB(227, 227, 227), // 3-D light
        RGB(0, 0, 0),       // tool-tip text
        RGB(255, 255, 225), // tool-tip background
    };
    if (index < 0 || index >= static_cast<int>(sizeof table / sizeof table[0]))
        return clBlack;
    return table[index];
}

} // namespace

TColor ColorToRGB(TColor c)
{
    if (!IsSystemColor(c))
        return c & 0x00FFFFFF;
    const int index = c & 0xFF;
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return FixedSystemColor(index);
    const QPalette pal = QGuiApplication::palette();
    switch (index) {
    case 4: return FromQColor(pal.color(QPalette::Window));
    case 5: return FromQColor(pal.color(QPalette::Base));
    case 7: return FromQColor(pal.color(QPalette::WindowText));
    case 8: return FromQColor(pal.color(QPalette::Text));
    case 13: return FromQColor(pal.color(QPalette::Highlight));
    case 14: return FromQColor(pal.color(QPalette::HighlightedText));
    case 15: return FromQColor(pal.color(QPalette::Button));
    case 16: return FromQColor(pal.color(QPalette::Dark));
    case 17: return FromQColor(pal.color(QPalette::Disabled, QPalette::Text));
    case 18: return FromQColor(pal.color(QPalette::ButtonText));
    case 20: return FromQColor(pal.color(QPalette::Light));
    case 21: return FromQColor(pal.color(QPalette::Shadow));
    case 22: return FromQColor(pal.color(QPalette::Midlight));
    case 23: return FromQColor(pal.color(QPalette::ToolTipText));
    case 24: return FromQColor(pal.color(QPalette::ToolTipBase));
    default: return FixedSystemColor(index);
    }
}

std::span<const int> PenStylePattern(TPenStyle style)
{
    static constexpr int dash[] = {18, 6};
    static constexpr int dot[] = {3, 3};
    static constexpr int dashDot[] = {9, 6, 3, 6};
    static constexpr int dashDotDot[] = {9, 3, 3, 3, 3, 3};
    switch (style) {
    case psDash: return dash;
    case psDot: return dot;
    case psDashDot: return dashDot;
    case psDashDotDot: return dashDotDot;
    default: return {};
    }
}

namespace {
// a * b / c rounded half away from zero, without overflow for int inputs.
int MulDivRound(int a, int b, int c)
{
    const long long num = static_cast<long long>(a) * b;
    const long long q = (std::llabs(num) * 2 + std::llabs(c)) / (2 * std::llabs(static_cast<long long>(c)));
    return static_cast<int>(((num < 0) != (c < 0)) ? -q : q);
}
} // namespace

int TFont::Size() const
{
    const int h = m_height == 0 ? DefaultHeight : m_height;
    // A cell height has no exact point size; treat it like a character height.
    return MulDivRound(h < 0 ? -h : h, 72, m_pixelsPerInch);
}

void TFont::SetSize(int points)
{
    m_height = -MulDivRound(points, m_pixelsPerInch, 72);
}

void TFont::Assign(const TFont &other)
{
    m_name = other.m_name;
    m_height = other.m_height;
    m_style = other.m_style;
    m_color = other.m_color;
}

TCanvas::TCanvas(int pixelsPerInch)
{
    SetPixelsPerInch(pixelsPerInch);
}

void TCanvas::SetPixelsPerInch(int ppi)
{
    m_pixelsPerInch = ppi > 0 ? ppi : 96;
    m_font.SetPixelsPerInch(m_pixelsPerInch);
}

void TCanvas::MoveTo(int x, int y)
{
    m_penPos = {x, y};
    DoMoveTo(m_penPos);
}

void TCanvas::LineTo(int x, int y)
{
    const TPoint from = m_penPos;
    m_penPos = {x, y};
    DoLineTo(from, m_penPos);
}

void TCanvas::TextOut(int x, int y, const QString &text)
{
    DoTextOut(x, y, text);
    // A wild position saturates rather than wrapping round.
    const int right = TRect::Saturated(static_cast<long long>(x) + TextWidth(text));
    m_penPos = {right, y};
    if (m_textLog && !text.isEmpty())
        m_textLog->push_back({text, {x, y, right, TRect::Saturated(static_cast<long long>(y) + TextHeight(text))}});
}

void TCanvas::StartTextLog()
{
    m_textLog.emplace();
}

std::vector<TCanvas::TTextCell> TCanvas::TakeTextLog()
{
    std::vector<TTextCell> log = m_textLog ? std::move(*m_textLog) : std::vector<TTextCell>{};
    m_textLog.reset();
    return log;
}

} // namespace platform
