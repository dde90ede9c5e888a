/*
 * Records drawing calls as enhanced-metafile (EMF) records and plays them back onto another
 * canvas. TMetafileCanvas turns each call into records through its Writer, which adds create,
 * select and mode records only when the canvas's pen, brush, font or raster mode has changed, and
 * which also tracks the drawn bounds. Close, or destruction, hands the finished Recording to the
 * attached TMetafile. TMetafile wraps that body in a header and an end record to make the file
 * bytes, and its Draw replays the body through Player, which scales every coordinate from the
 * picture's size to the target rectangle. Only one canvas records into a metafile at a time:
 * attaching a new one closes the previous one.
 */
#include "platform/Metafile.h"

#include "platform/QtCanvas.h"
#include "platform/Round.h"
#include "platform/SafeFile.h"
#include "platform/ScopeExit.h"

#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <stdexcept>

namespace platform {

namespace {

// Record types.
constexpr std::uint32_t EMR_HEADER = 1;
constexpr std::uint32_t EMR_POLYBEZIER = 2;
constexpr std::uint32_t EMR_POLYGON = 3;
constexpr std::uint32_t EMR_POLYLINE = 4;
constexpr std::uint32_t EMR_EOF = 14;
constexpr std::uint32_t EMR_SETBKMODE = 18;
constexpr std::uint32_t EMR_SETPOLYFILLMODE = 19;
constexpr std::uint32_t EMR_SETROP2 = 20;
constexpr std::uint32_t EMR_SETSTRETCHBLTMODE = 21;
constexpr std::uint32_t EMR_SETTEXTALIGN = 22;
constexpr std::uint32_t EMR_SETTEXTCOLOR = 24;
constexpr std::uint32_t EMR_SETBKCOLOR = 25;
constexpr std::uint32_t EMR_MOVETOEX = 27;
constexpr std::uint32_t EMR_SELECTOBJECT = 37;
constexpr std::uint32_t EMR_CREATEPEN = 38;
constexpr std::uint32_t EMR_CREATEBRUSHINDIRECT = 39;
constexpr std::uint32_t EMR_DELETEOBJECT = 40;
constexpr std::uint32_t EMR_ELLIPSE = 42;
constexpr std::uint32_t EMR_RECTANGLE = 43;
constexpr std::uint32_t EMR_ROUNDRECT = 44;
constexpr std::uint32_t EMR_ARC = 45;
constexpr std::uint32_t EMR_LINETO = 54;
constexpr std::uint32_t EMR_FILLRGN = 71;
constexpr std::uint32_t EMR_STRETCHDIBITS = 81;
constexpr std::uint32_t EMR_EXTCREATEFONTINDIRECTW = 82;
constexpr std::uint32_t EMR_EXTTEXTOUTW = 84;
constexpr std::uint32_t EMR_POLYBEZIER16 = 85;
constexpr std::uint32_t EMR_POLYGON16 = 86;
constexpr std::uint32_t EMR_POLYLINE16 = 87;

// The signature sits at offset 40 of the header record that BuildFile writes.
constexpr std::uint32_t kSignature = 0x464D4520; // " EMF"
constexpr std::uint32_t kVersion = 0x10000;
// 108 bytes: type and size, bounds and frame boxes, signature, version, total size, record count,
// handle count, reserved word, description and palette fields, device size in pixels and
// millimetres, pixel-format and OpenGL fields, and device size in micrometres, as laid out in
// BuildFile.
constexpr int kHeaderSize = 108;
constexpr int kEofSize = 20;

// Stock-object handles have the high bit set; Replace uses that bit to tell them from handles this
// code hands out, which are small indices.
constexpr std::uint32_t WHITE_BRUSH = 0x80000000;
constexpr std::uint32_t BLACK_BRUSH = 0x80000004;
constexpr std::uint32_t NULL_BRUSH = 0x80000005;
constexpr std::uint32_t WHITE_PEN = 0x80000006;
constexpr std::uint32_t BLACK_PEN = 0x80000007;
constexpr std::uint32_t NULL_PEN = 0x80000008;

constexpr std::uint32_t TRANSPARENT = 1;
constexpr std::uint32_t OPAQUE = 2;
constexpr std::uint32_t ALTERNATE = 1;
constexpr std::uint32_t COLORONCOLOR = 3;
constexpr std::uint32_t R2_XORPEN = 7;
constexpr std::uint32_t R2_NOTXORPEN = 10;
constexpr std::uint32_t R2_COPYPEN = 13;
constexpr std::uint32_t ETO_OPAQUE = 2;
constexpr std::uint32_t GM_COMPATIBLE = 1;
constexpr std::uint32_t PS_NULL = 5;
constexpr std::uint32_t BS_SOLID = 0;
constexpr std::uint32_t DEFAULT_CHARSET = 1;
// The face field of a font record holds 32 UTF-16 units; SyncFont writes at most 31 of them, so at
// least one zero always ends the name.
constexpr int kFaceChars = 32;

// One record being built: little-endian fields, padded to 4 bytes.
class Rec
{
public:
    // The zero is a placeholder for the record size, which Finish fills in once the whole record
    // is known.
    explicit Rec(std::uint32_t type)
    {
        U32(type);
        U32(0);
    }
    Rec &U32(std::uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            m_d.append(static_cast<char>((v >> (8 * i)) & 0xFF));
        return *this;
    }
    // Values beyond the field's range are held at its ends.
    Rec &I32(long long v)
    {
        // Coordinates arrive as long long so that padded bounds cannot overflow; a value past the
        // int32 range is written as the nearest end of that range.
        v = std::clamp<long long>(v, std::numeric_limits<std::int32_t>::min(),
                                  std::numeric_limits<std::int32_t>::max());
        return U32(static_cast<std::uint32_t>(static_cast<std::int32_t>(v)));
    }
    Rec &U16(std::uint16_t v)
    {
        m_d.append(static_cast<char>(v & 0xFF));
        m_d.append(static_cast<char>(v >> 8));
        return *this;
    }
    Rec &U8(std::uint8_t v)
    {
        m_d.append(static_cast<char>(v));
        return *this;
    }
    Rec &F32(float f)
    {
        std::uint32_t v;
        std::memcpy(&v, &f, 4);
        return U32(v);
    }
    Rec &Box(long long l, long long t, long long r, long long b) { return I32(l).I32(t).I32(r).I32(b); }
    Rec &Bytes(const QByteArray &b)
    {
        m_d.append(b);
        return *this;
    }
    qsizetype Size() const { return m_d.size(); }
    // Pads to a multiple of 4 and then stores the padded length at bytes 4..7. For example, Simple
    // writes type, size and one value, which is 12 bytes with the size field set to 12.
    QByteArray Finish()
    {
        while (m_d.size() % 4)
            m_d.append('\0');
        const auto n = static_cast<std::uint32_t>(m_d.size());
        for (int i = 0; i < 4; ++i)
            m_d[4 + i] = static_cast<char>((n >> (8 * i)) & 0xFF);
        return m_d;
    }

private:
    QByteArray m_d;
};

// Bounds-checked little-endian reads.
class Reader
{
public:
    Reader(const char *data, qsizetype size) : m_p(reinterpret_cast<const unsigned char *>(data)), m_n(size) {}
    // Written as len <= m_n - off instead of off + len <= m_n so that a huge length read from a
    // damaged record cannot overflow the sum.
    bool Has(qsizetype off, qsizetype len) const { return off >= 0 && len >= 0 && off <= m_n && len <= m_n - off; }
    std::uint32_t U32(qsizetype off) const
    {
        // An out-of-range read yields 0 rather than failing, so a short record plays as if its
        // missing fields were zero.
        if (!Has(off, 4))
            return 0;
        return static_cast<std::uint32_t>(m_p[off]) | (static_cast<std::uint32_t>(m_p[off + 1]) << 8) |
               (static_cast<std::uint32_t>(m_p[off + 2]) << 16) | (static_cast<std::uint32_t>(m_p[off + 3]) << 24);
    }
    std::int32_t I32(qsizetype off) const { return static_cast<std::int32_t>(U32(off)); }
    std::uint16_t U16(qsizetype off) const
    {
        if (!Has(off, 2))
            return 0;
        return static_cast<std::uint16_t>(m_p[off] | (m_p[off + 1] << 8));
    }
    std::int16_t I16(qsizetype off) const { return static_cast<std::int16_t>(U16(off)); }
    std::uint8_t U8(qsizetype off) const { return Has(off, 1) ? m_p[off] : 0; }
    // Unchecked: callers must first confirm the range with Has.
    const unsigned char *Ptr(qsizetype off) const { return m_p + off; }
    qsizetype Size() const { return m_n; }

private:
    const unsigned char *m_p;
    qsizetype m_n;
};

std::uint32_t ColorRef(TColor c)
{
    // Keeps only the low 24 bits, the 0x00BBGGRR colour value that records store; Player masks
    // colours the same way when it reads them back.
    return static_cast<std::uint32_t>(ColorToRGB(c)) & 0x00FFFFFFu;
}

// Decides whether a point list can use the 16-bit record forms. One point outside the int16 range
// is enough to force 32-bit coordinates for the whole list.
bool Fits16(const TPoint *points, int count)
{
    for (int i = 0; i < count; ++i) {
        if (points[i].X < std::numeric_limits<std::int16_t>::min() ||
            points[i].X > std::numeric_limits<std::int16_t>::max() ||
            points[i].Y < std::numeric_limits<std::int16_t>::min() ||
            points[i].Y > std::numeric_limits<std::int16_t>::max())
            return false;
    }
    return true;
}

// Advances per UTF-16 unit that add up to the text's width in these
// metrics, so the text takes the same room wherever it is played; the second
// unit of a surrogate pair carries none. Short texts take the exact advance
// of every prefix (kerning included); long ones spread the difference
// between the single characters' advances and the whole width, which keeps
// the cost linear.
std::vector<std::int32_t> Advances(const QFontMetrics &m, const QString &text, int width)
{
    // Up to 64 units costs one prefix measurement each, which is quadratic in the text length
    // overall; past that, the advances of single characters are summed instead.
    constexpr qsizetype kExactUpTo = 64;
    const qsizetype n = text.size();
    std::vector<std::int32_t> dx(static_cast<size_t>(n), 0);
    std::vector<double> ends(static_cast<size_t>(n), 0.0); // end of each unit's advance
    double sum = 0.0;
    for (qsizetype i = 0; i < n; ++i) {
        // The high half of a pair gets the running sum so far, so that its dx is 0 here; the swap
        // loop below moves the pair's advance onto it.
        if (text.at(i).isHighSurrogate() && i + 1 < n && text.at(i + 1).isLowSurrogate()) {
            ends[static_cast<size_t>(i)] = sum;
            continue;
        }
        const bool pair = i > 0 && text.at(i).isLowSurrogate() && text.at(i - 1).isHighSurrogate();
        if (n <= kExactUpTo)
            sum = m.horizontalAdvance(text.left(i + 1));
        else
            sum += m.horizontalAdvance(pair ? text.mid(i - 1, 2) : text.mid(i, 1));
        ends[static_cast<size_t>(i)] = sum;
    }
    // The ends are stretched so the last one lands exactly on width. For example, if prefixes
    // measure 9 and 19 and width is 20, the scale is 20/19, the ends round to 9 and 20, and dx
    // becomes {9, 11}. An empty or zero-width measurement gives a scale of 0 and all-zero
    // advances.
    const double scale = sum > 0.0 ? width / sum : 0.0;
    long long prev = 0;
    for (qsizetype i = 0; i < n; ++i) {
        // Halves away from zero, not to even: the advances are written into
        // the picture, and rounding them otherwise would change its bytes.
        const long long end = std::llround(ends[static_cast<size_t>(i)] * scale);
        dx[static_cast<size_t>(i)] = static_cast<std::int32_t>(end - prev);
        prev = end;
    }
    // A pair's advance belongs to its first unit.
    for (qsizetype i = 0; i + 1 < n; ++i) {
        if (text.at(i).isHighSurrogate() && text.at(i + 1).isLowSurrogate()) {
            dx[static_cast<size_t>(i)] = dx[static_cast<size_t>(i + 1)];
            dx[static_cast<size_t>(i + 1)] = 0;
        }
    }
    return dx;
}

// Orders the corners so that Left <= Right and Top <= Bottom, whichever corners the caller passed.
TRect Normalized(int x1, int y1, int x2, int y2)
{
    return {std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)};
}

// Computes v*num/den in double and rounds it. For example, width 100 at 96 ppi gives a frame of
// 100*2540/96 = 2645.83, which rounds to 2646 hundredths of a millimetre.
long long MulDivRound(long long v, long long num, long long den)
{
    // Halves away from zero, not to even: the header's sizes would change
    // for some picture sizes (a height of 36 pixels at 96 dpi is 952.5).
    return std::llround(static_cast<double>(v) * static_cast<double>(num) / static_cast<double>(den));
}

// The reference device when none is given: the primary screen.
void ScreenSize(int &w, int &h)
{
    // Used when no GUI application exists, or when the primary screen reports no usable size.
    w = 1920;
    h = 1080;
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        if (const QScreen *s = QGuiApplication::primaryScreen()) {
            const QSize sz = s->size();
            if (sz.width() > 0 && sz.height() > 0) {
                w = sz.width();
                h = sz.height();
            }
        }
    }
}

QByteArray BuildFile(int width, int height, int ppi, int devW, int devH, const QByteArray &body,
                     std::uint32_t bodyRecords, std::uint16_t handles, const TRect &bounds)
{
    // Header plus body plus end record; this total goes into the header, and the file's length
    // must match it.
    const std::uint32_t total = static_cast<std::uint32_t>(kHeaderSize + body.size() + kEofSize);
    Rec h(EMR_HEADER);
    h.Box(bounds.Left, bounds.Top, bounds.Right, bounds.Bottom);
    // The frame (0.01 mm) covers the picture's pixels at the reference resolution.
    h.Box(0, 0, MulDivRound(width, 2540, ppi), MulDivRound(height, 2540, ppi));
    // The record count adds 2 for the header and the end record, which the body's own count leaves
    // out.
    h.U32(kSignature).U32(kVersion).U32(total).U32(bodyRecords + 2).U16(handles).U16(0);
    h.U32(0).U32(0).U32(0); // no description, no palette
    h.I32(devW).I32(devH);
    // Device size in millimetres: pixels * 25.4 / ppi, for example 1920 * 254 / 960 = 508 mm at 96
    // ppi.
    h.I32(MulDivRound(devW, 254, 10LL * ppi)).I32(MulDivRound(devH, 254, 10LL * ppi));
    h.U32(0).U32(0).U32(0); // no pixel format, no OpenGL
    // Device size in micrometres, for example 1920 * 25400 / 96 = 508000 at 96 ppi.
    h.U32(static_cast<std::uint32_t>(MulDivRound(devW, 25400, ppi)))
        .U32(static_cast<std::uint32_t>(MulDivRound(devH, 25400, ppi)));
    QByteArray out = h.Finish();
    out.append(body);
    Rec e(EMR_EOF);
    // No palette entries, an offset of 16, and the record's own size repeated at its end.
    e.U32(0).U32(16).U32(kEofSize);
    out.append(e.Finish());
    return out;
}

// ---- playback ----

struct PlayObject
{
    // A pen, brush or font as it is replayed. Only the fields of its kind are meaningful; the
    // defaults are those of a black pen or brush.
    enum Kind { None, Pen, Brush, Font } kind = None;
    TPenStyle penStyle = psSolid;
    int penWidth = 1;
    TColor color = clBlack;
    TBrushStyle brushStyle = bsSolid;
    QString face;
    int fontHeight = TFont::DefaultHeight;
    TFontStyles fontStyle = 0;
};

// Builds the objects that Player holds selected before any record selects another one.
PlayObject Stock(PlayObject::Kind kind, TColor color)
{
    PlayObject o;
    o.kind = kind;
    o.color = color;
    return o;
}

class Player
{
public:
    // Scale factors from picture units to target pixels. For example, a picture 100 wide drawn
    // into a 200-wide rect gives m_sx 2.0; a reversed rect gives a negative scale and mirrors the
    // drawing. Draw rules out zero-sized rects, and an empty picture is never played.
    Player(TCanvas &canvas, const TRect &rect, int width, int height)
        : m_c(canvas), m_rect(rect), m_sx(static_cast<double>(rect.ExactWidth()) / width),
          m_sy(static_cast<double>(rect.ExactHeight()) / height)
    {
    }

    void Play(const Reader &r)
    {
        qsizetype off = 0;
        // Walks the body record by record, using each record's size field. Each record gets its
        // own Reader limited to that record, so field reads past its end yield 0 instead of
        // running into the next record.
        while (r.Has(off, 8)) {
            const std::uint32_t type = r.U32(off), size = r.U32(off + 4);
            if (size < 8 || size % 4 || !r.Has(off, size))
                return; // damaged: stop rather than read past the record
            const Reader rec(reinterpret_cast<const char *>(r.Ptr(off)), size);
            if (type == EMR_EOF)
                return;
            Record(type, rec);
            off += size;
        }
    }

private:
    // Maps a picture coordinate into the target rect, rounding with RoundHalfEven.
    int X(long long x) const { return m_rect.Left + RoundHalfEven(x * m_sx); }
    int Y(long long y) const { return m_rect.Top + RoundHalfEven(y * m_sy); }
    TPoint P(long long x, long long y) const { return {X(x), Y(y)}; }

    // Stock handles are mapped to fixed objects. A handle that was never created, or has already
    // been deleted, is ignored, which leaves the current selection as it was.
    void Select(std::uint32_t handle)
    {
        PlayObject o;
        switch (handle) {
        case NULL_PEN: o.kind = PlayObject::Pen; o.penStyle = psClear; break;
        case BLACK_PEN: o.kind = PlayObject::Pen; break;
        case WHITE_PEN: o.kind = PlayObject::Pen; o.color = clWhite; break;
        case NULL_BRUSH: o.kind = PlayObject::Brush; o.brushStyle = bsClear; break;
        case WHITE_BRUSH: o.kind = PlayObject::Brush; o.color = clWhite; break;
        case BLACK_BRUSH: o.kind = PlayObject::Brush; break;
        default: {
            const auto it = m_objects.find(handle);
            if (it == m_objects.end())
                return;
            o = it->second;
        }
        }
        // The object's kind decides which slot it replaces, so selecting a font never disturbs the
        // pen or the brush.
        if (o.kind == PlayObject::Pen)
            m_pen = o;
        else if (o.kind == PlayObject::Brush)
            m_brush = o;
        else if (o.kind == PlayObject::Font)
            m_font = o;
    }

    void ApplyPen()
    {
        TPen &p = m_c.Pen();
        p.SetStyle(m_pen.penStyle);
        p.SetColor(m_pen.color);
        // A wide pen is scaled by the mean of the two scale magnitudes; a pen of width 1 or less
        // stays 1 pixel at any scale.
        const double s = (std::abs(m_sx) + std::abs(m_sy)) / 2.0;
        p.SetWidth(m_pen.penWidth <= 1 ? 1 : RoundHalfEven(m_pen.penWidth * s));
        p.SetMode(m_rop == R2_XORPEN ? pmXor : m_rop == R2_NOTXORPEN ? pmNotXor : pmCopy);
    }
    void ApplyBrush(const PlayObject &b)
    {
        m_c.Brush().SetStyle(bsSolid);
        m_c.Brush().SetColor(b.color);
        m_c.Brush().SetStyle(b.brushStyle);
    }
    void ApplyShape()
    {
        ApplyPen();
        ApplyBrush(m_brush);
    }

    // Point records put the count at offset 24, after type, size and the 16-byte bounds box, and
    // the points follow from 28. They are 4 bytes each in the 16-bit forms and 8 in the 32-bit
    // ones. A count that would run past the record yields no points.
    std::vector<TPoint> ReadPoints(const Reader &r, bool wide) const
    {
        const std::uint32_t n = r.U32(24);
        const qsizetype each = wide ? 8 : 4;
        std::vector<TPoint> pts;
        if (n == 0 || !r.Has(28, static_cast<qsizetype>(n) * each))
            return pts;
        pts.reserve(n);
        for (std::uint32_t i = 0; i < n; ++i) {
            const qsizetype o = 28 + static_cast<qsizetype>(i) * each;
            pts.push_back(wide ? P(r.I32(o), r.I32(o + 4)) : P(r.I16(o), r.I16(o + 2)));
        }
        return pts;
    }

    void Record(std::uint32_t type, const Reader &r)
    {
        switch (type) {
        // Modes and colours are stored here and only take effect when a later drawing record
        // applies them.
        case EMR_SETROP2: m_rop = r.U32(8); break;
        case EMR_SETBKMODE: m_bkMode = r.U32(8); break;
        case EMR_SETTEXTCOLOR: m_textColor = static_cast<TColor>(r.U32(8) & 0xFFFFFF); break;
        case EMR_SETBKCOLOR: m_bkColor = static_cast<TColor>(r.U32(8) & 0xFFFFFF); break;
        case EMR_CREATEPEN: {
            PlayObject o;
            o.kind = PlayObject::Pen;
            // Pen styles above PS_NULL fall back to solid, because the TPenStyle values are cast
            // directly from the style number.
            const std::uint32_t style = r.U32(12) & 0xF;
            o.penStyle = style <= PS_NULL ? static_cast<TPenStyle>(style) : psSolid;
            o.penWidth = std::max(1, r.I32(16));
            o.color = static_cast<TColor>(r.U32(24) & 0xFFFFFF);
            // Create records may reuse a handle: the map entry is simply overwritten, whether or
            // not the handle was deleted first.
            m_objects[r.U32(8)] = o;
            break;
        }
        case EMR_CREATEBRUSHINDIRECT: {
            PlayObject o;
            o.kind = PlayObject::Brush;
            o.brushStyle = r.U32(12) == BS_SOLID ? bsSolid : bsClear;
            o.color = static_cast<TColor>(r.U32(16) & 0xFFFFFF);
            m_objects[r.U32(8)] = o;
            break;
        }
        case EMR_EXTCREATEFONTINDIRECTW: {
            // Fields from offset 12 through the end of the 64-byte face name at 104 must all be
            // present; a shorter record creates no font.
            if (!r.Has(12, 92))
                break;
            PlayObject o;
            o.kind = PlayObject::Font;
            // SyncFont writes a negative height; it is kept with its sign and scaled only when
            // text is drawn.
            o.fontHeight = r.I32(12);
            // Weights of 600 and above count as bold; SyncFont writes 700 or 400.
            if (r.I32(28) >= 600)
                o.fontStyle |= fsBold;
            if (r.U8(32))
                o.fontStyle |= fsItalic;
            if (r.U8(33))
                o.fontStyle |= fsUnderline;
            if (r.U8(34))
                o.fontStyle |= fsStrikeOut;
            for (int i = 0; i < kFaceChars; ++i) {
                const std::uint16_t ch = r.U16(40 + 2 * i);
                if (!ch)
                    break;
                o.face.append(QChar(ch));
            }
            m_objects[r.U32(8)] = o;
            break;
        }
        case EMR_SELECTOBJECT: Select(r.U32(8)); break;
        case EMR_DELETEOBJECT: m_objects.erase(r.U32(8)); break;
        case EMR_MOVETOEX:
            m_pos = P(r.I32(8), r.I32(12));
            m_c.MoveTo(m_pos.X, m_pos.Y);
            break;
        // The canvas's own pen position may have been moved by other drawing since the last move
        // or line record, so the recorded current position is restored before the line is drawn.
        case EMR_LINETO: {
            ApplyPen();
            if (!(m_c.PenPos() == m_pos))
                m_c.MoveTo(m_pos.X, m_pos.Y);
            m_pos = P(r.I32(8), r.I32(12));
            m_c.LineTo(m_pos.X, m_pos.Y);
            break;
        }
        case EMR_RECTANGLE:
        case EMR_ELLIPSE:
        case EMR_ROUNDRECT:
        case EMR_ARC: {
            ApplyShape();
            const int l = X(r.I32(8)), t = Y(r.I32(12)), rr = X(r.I32(16)), b = Y(r.I32(20));
            if (type == EMR_RECTANGLE)
                m_c.Rectangle(l, t, rr, b);
            else if (type == EMR_ELLIPSE)
                m_c.Ellipse(l, t, rr, b);
            else if (type == EMR_ROUNDRECT)
                m_c.RoundRect(l, t, rr, b, RoundHalfEven(r.I32(24) * m_sx), RoundHalfEven(r.I32(28) * m_sy));
            else
                m_c.Arc(l, t, rr, b, X(r.I32(24)), Y(r.I32(28)), X(r.I32(32)), Y(r.I32(36)));
            break;
        }
        case EMR_POLYGON:
        case EMR_POLYGON16:
        case EMR_POLYLINE:
        case EMR_POLYLINE16:
        case EMR_POLYBEZIER:
        case EMR_POLYBEZIER16: {
            const bool wide = type == EMR_POLYGON || type == EMR_POLYLINE || type == EMR_POLYBEZIER;
            const std::vector<TPoint> pts = ReadPoints(r, wide);
            if (pts.empty())
                break;
            ApplyShape();
            const int n = static_cast<int>(pts.size());
            if (type == EMR_POLYGON || type == EMR_POLYGON16)
                m_c.Polygon(pts.data(), n);
            else if (type == EMR_POLYLINE || type == EMR_POLYLINE16)
                m_c.Polyline(pts.data(), n);
            else
                m_c.PolyBezier(pts.data(), n);
            break;
        }
        // The brush handle sits at 28, after the bounds box and the region-data size. The region
        // header starts at 32 with its rectangle count at 40, and the rectangles start at 64. A
        // handle that is not known and is not a stock brush falls back to a solid black brush.
        case EMR_FILLRGN: {
            const std::uint32_t brush = r.U32(28);
            const auto it = m_objects.find(brush);
            PlayObject b;
            b.kind = PlayObject::Brush;
            if (it != m_objects.end())
                b = it->second;
            else if (brush == NULL_BRUSH)
                b.brushStyle = bsClear;
            else if (brush == WHITE_BRUSH)
                b.color = clWhite;
            ApplyBrush(b);
            const std::uint32_t n = r.U32(32 + 8);
            // Rectangles that would run past the record end the loop early instead of being read
            // as zeros.
            for (std::uint32_t i = 0; i < n && r.Has(64 + 16LL * i, 16); ++i) {
                const qsizetype o = 64 + 16LL * i;
                m_c.FillRect(TRect{X(r.I32(o)), Y(r.I32(o + 4)), X(r.I32(o + 8)), Y(r.I32(o + 12))});
            }
            break;
        }
        case EMR_EXTTEXTOUTW: {
            // These offsets match what DoTextOut writes: the reference point at 36 and 40, the
            // character count at 44, the string offset at 48 and the options at 52. A string that
            // does not fit inside the record is skipped entirely.
            const std::uint32_t n = r.U32(44), offString = r.U32(48), options = r.U32(52);
            if (!r.Has(offString, 2LL * n))
                break;
            QString text;
            text.reserve(static_cast<qsizetype>(n));
            for (std::uint32_t i = 0; i < n; ++i)
                text.append(QChar(r.U16(offString + 2LL * i)));
            TFont &f = m_c.Font();
            // A font with no face name is drawn in Arial.
            f.SetName(m_font.face.isEmpty() ? QStringLiteral("Arial") : m_font.face);
            // Height 0 would mean the default size: a shrunk font stays tiny.
            int height = RoundHalfEven(m_font.fontHeight * std::abs(m_sy));
            if (height == 0)
                height = m_font.fontHeight < 0 ? -1 : 1;
            f.SetHeight(height);
            f.SetStyle(m_font.fontStyle);
            f.SetColor(m_textColor);
            PlayObject bk;
            bk.kind = PlayObject::Brush;
            bk.color = m_bkColor;
            // The text background is filled when either the record asks for an opaque rectangle or
            // the background mode is OPAQUE.
            bk.brushStyle = (options & ETO_OPAQUE) || m_bkMode == OPAQUE ? bsSolid : bsClear;
            ApplyBrush(bk);
            m_c.TextOut(X(r.I32(36)), Y(r.I32(40)), text);
            break;
        }
        case EMR_STRETCHDIBITS: Image(r); break;
        default: break;
        }
    }

    void Image(const Reader &r)
    {
        // Only an uncompressed bitmap is accepted, with 24 or 32 bits per pixel, a width from 1 to
        // 32768, a height magnitude of at most 32768, and enough pixel bytes for every padded row;
        // anything else draws nothing.
        const std::uint32_t offBmi = r.U32(48), cbBmi = r.U32(52), offBits = r.U32(56), cbBits = r.U32(60);
        if (cbBmi < 40 || !r.Has(offBmi, 40) || !r.Has(offBits, cbBits))
            return;
        const std::int32_t w = r.I32(offBmi + 4), hRaw = r.I32(offBmi + 8);
        const int bpp = r.U16(offBmi + 14);
        if (w <= 0 || hRaw == 0 || hRaw == std::numeric_limits<std::int32_t>::min() || (bpp != 24 && bpp != 32) ||
            r.U32(offBmi + 16) != 0 || w > 1 << 15)
            return;
        const int h = std::abs(hRaw);
        if (h > 1 << 15)
            return;
        // Rows are padded to 4 bytes. For example, 5 pixels at 24 bits take 15 bytes, so the
        // stride is 16.
        const qsizetype stride = ((static_cast<qsizetype>(w) * bpp + 31) / 32) * 4;
        if (stride * h > static_cast<qsizetype>(cbBits))
            return;
        QImage img(w, h, QImage::Format_RGB32);
        for (int y = 0; y < h; ++y) {
            const int srcRow = hRaw > 0 ? h - 1 - y : y; // positive height: bottom-up rows
            const unsigned char *s = r.Ptr(offBits + srcRow * stride);
            auto *d = reinterpret_cast<std::uint32_t *>(img.scanLine(y));
            for (int x = 0; x < w; ++x) {
                const unsigned char *px = s + x * (bpp / 8);
                // Each source pixel is stored as blue, green, red, so the bytes are swapped into
                // QImage's 0xAARRGGBB with full alpha.
                d[x] = 0xFF000000u | (static_cast<std::uint32_t>(px[2]) << 16) |
                       (static_cast<std::uint32_t>(px[1]) << 8) | px[0];
            }
        }
        const int x = X(r.I32(24)), y = Y(r.I32(28));
        // The destination size comes from the cxDest and cyDest fields at 72 and 76 and is scaled
        // like a length; it can be negative, which mirrors the image.
        const int cw = RoundHalfEven(r.I32(72) * m_sx);
        const int ch = RoundHalfEven(r.I32(76) * m_sy);
        const std::uint32_t rop = r.U32(68);
        if (rop != SRCCOPY && rop != SRCAND && rop != SRCPAINT && rop != SRCINVERT && rop != NOTSRCCOPY)
            return;
        m_c.StretchDraw(x, y, cw, ch, img, rop);
    }

    TCanvas &m_c;
    TRect m_rect;
    double m_sx;
    double m_sy;
    // Objects that create records have made, keyed by their handle; delete records remove them.
    std::map<std::uint32_t, PlayObject> m_objects;
    PlayObject m_pen = Stock(PlayObject::Pen, clBlack);
    PlayObject m_brush = Stock(PlayObject::Brush, clWhite);
    PlayObject m_font = Stock(PlayObject::Font, clBlack);
    // The playback starting state. TMetafileCanvas's constructor sets the background mode to
    // transparent at once, so OPAQUE only matters for bodies written elsewhere.
    std::uint32_t m_rop = R2_COPYPEN;
    std::uint32_t m_bkMode = OPAQUE;
    TColor m_textColor = clBlack;
    TColor m_bkColor = clWhite;
    // The current position in target coordinates, as last set by a move or line record.
    TPoint m_pos;
};

} // namespace

// ---------------------------------------------------------------- TMetafile

TMetafile::TMetafile(int width, int height)
{
    SetSize(width, height);
}

TMetafile::~TMetafile()
{
    // A canvas still recording into this picture must not keep a pointer to it once it is gone.
    if (m_recorder)
        m_recorder->Orphan();
}

void TMetafile::SetWidth(int width)
{
    // Negative sizes are stored as 0, which Complete then treats as "take the size of what was
    // drawn".
    m_width = std::max(0, width);
}

void TMetafile::SetHeight(int height)
{
    m_height = std::max(0, height);
}

void TMetafile::SetSize(int width, int height)
{
    SetWidth(width);
    SetHeight(height);
}

int TMetafile::PixelsPerInch() const
{
    // A recorded picture keeps the resolution of its reference device; one with no recording uses
    // the screen's.
    return m_rec ? m_rec->ppi : ScreenPixelsPerInch();
}

QByteArray TMetafile::Bytes() const
{
    if (m_rec)
        return BuildFile(m_width, m_height, m_rec->ppi, m_rec->deviceWidth, m_rec->deviceHeight, m_rec->body,
                         m_rec->records, m_rec->handles, m_rec->bounds);
    int dw, dh;
    ScreenSize(dw, dh);
    // Without a recording the file has an empty body, a handle count of 1, and bounds whose right
    // edge is below the left, which marks nothing drawn.
    return BuildFile(m_width, m_height, ScreenPixelsPerInch(), dw, dh, {}, 0, 1, TRect{0, 0, -1, -1});
}

bool TMetafile::SaveToFile(const QString &fileName) const
{
    // Saved whole, and in place of a link at the name rather than through it.
    return ReplaceFile(fileName, Bytes(), 0644);
}

void TMetafile::Draw(TCanvas &canvas, const TRect &rect) const
{
    // Nothing is played for an empty picture or a zero-sized target, which also keeps Player's
    // scale factors finite.
    if (Empty() || !m_rec || rect.ExactWidth() == 0 || rect.ExactHeight() == 0)
        return;
    const TPen pen = canvas.Pen();
    const TBrush brush = canvas.Brush();
    const TFont font = canvas.Font();
    const TPoint pos = canvas.PenPos();
    // Playback changes the canvas's pen, brush, font and position; the caller gets them back
    // however playback ends.
    const ScopeExit restoreCanvas([&] {
        canvas.Pen() = pen;
        canvas.Brush() = brush;
        canvas.Font().Assign(font);
        canvas.MoveTo(pos.X, pos.Y);
    });
    Player player(canvas, rect, m_width, m_height);
    player.Play(Reader(m_rec->body.constData(), m_rec->body.size()));
}

void TMetafile::Attach(TMetafileCanvas *canvas)
{
    // Attaching a second canvas closes the first one, which hands its recording over before the
    // new one takes its place.
    if (m_recorder && m_recorder != canvas)
        m_recorder->Close();
    m_recorder = canvas;
}

void TMetafile::Detach(TMetafileCanvas *canvas)
{
    // Only the canvas that is currently attached can detach itself; a stale canvas leaves the
    // current one in place.
    if (m_recorder == canvas)
        m_recorder = nullptr;
}

void TMetafile::Complete(Recording recording)
{
    // A picture given no size takes the extent of what was drawn.
    if (recording.bounds.Right >= recording.bounds.Left) {
        // For example, drawing up to pixel 99 on a picture of width 0 gives it a width of 100. A
        // size that was set explicitly is kept.
        if (m_width == 0)
            m_width = std::max(0, recording.bounds.Right + 1);
        if (m_height == 0)
            m_height = std::max(0, recording.bounds.Bottom + 1);
    }
    m_rec = std::move(recording);
}

// ---------------------------------------------------------- TMetafileCanvas

struct TMetafileCanvas::Writer
{
    // Keys of the objects currently selected in the recording. A draw call whose pen, brush or
    // font matches the key emits no new create or select record.
    struct PenKey
    {
        std::uint32_t style;
        int width;
        std::uint32_t color;
        friend bool operator==(const PenKey &, const PenKey &) = default;
    };
    struct BrushKey
    {
        bool clear;
        std::uint32_t color;
        friend bool operator==(const BrushKey &, const BrushKey &) = default;
    };
    struct FontKey
    {
        QString face;
        int height;
        TFontStyles style;
        friend bool operator==(const FontKey &, const FontKey &) = default;
    };

    TMetafile::Recording rec;
    bool haveBounds = false;
    // Bounds drawn so far, in inclusive pixels. They are long long so that pen padding cannot
    // overflow, and they are clamped to int32 when Close stores them.
    long long bl = 0, bt = 0, br = 0, bb = 0;
    // Marks which handle indices are in use. A slot freed by a delete is reused by the next
    // object.
    std::vector<bool> used{true}; // index 0 is never an object
    std::uint32_t pen = 0, brush = 0, font = 0; // selected objects of ours (0: stock or none)
    std::optional<PenKey> penKey;
    std::optional<BrushKey> brushKey;
    std::optional<FontKey> fontKey;
    std::uint32_t rop = R2_COPYPEN;
    // Zero is neither transparent nor opaque, so the first BkMode call in the constructor always
    // writes its record.
    std::uint32_t bkMode = 0;
    // These stay unset until the first text, so that text always writes its colours once.
    std::optional<std::uint32_t> textColor, bkColor;
    TPoint pos;

    void Add(Rec &r)
    {
        rec.body.append(r.Finish());
        ++rec.records;
    }
    void Simple(std::uint32_t type, std::uint32_t value)
    {
        Rec r(type);
        r.U32(value);
        Add(r);
    }
    std::uint32_t NewHandle()
    {
        // Hands out the lowest free index. Only a new index grows the header's handle count, which
        // is the largest size the table has ever reached.
        for (size_t i = 1; i < used.size(); ++i) {
            if (!used[i]) {
                used[i] = true;
                return static_cast<std::uint32_t>(i);
            }
        }
        used.push_back(true);
        rec.handles = static_cast<std::uint16_t>(std::max<size_t>(rec.handles, used.size()));
        return static_cast<std::uint32_t>(used.size() - 1);
    }
    // Selects a new object (ours or stock) and deletes the one it replaces.
    void Replace(std::uint32_t &slot, std::uint32_t handle)
    {
        // The new object is selected before the old one is deleted, so an object is never deleted
        // while it is still selected.
        Simple(EMR_SELECTOBJECT, handle);
        if (slot) {
            Simple(EMR_DELETEOBJECT, slot);
            used[slot] = false;
        }
        // A stock handle leaves the slot at 0, so the stock object is never deleted later.
        slot = handle & 0x80000000u ? 0 : handle;
    }
    void BkMode(std::uint32_t mode)
    {
        if (bkMode != mode) {
            Simple(EMR_SETBKMODE, mode);
            bkMode = mode;
        }
    }
};

// The reference device sets the resolution; without one the screen's resolution and size are used.
// The device size is always the screen's.
TMetafileCanvas::TMetafileCanvas(TMetafile *metafile, const TCanvas *referenceDevice)
    : TCanvas(referenceDevice ? referenceDevice->PixelsPerInch() : ScreenPixelsPerInch()), m_metafile(metafile),
      m_w(std::make_unique<Writer>())
{
    if (!m_metafile)
        throw std::invalid_argument("TMetafileCanvas needs a metafile");
    m_metafile->Attach(this);
    m_w->rec.ppi = PixelsPerInch();
    ScreenSize(m_w->rec.deviceWidth, m_w->rec.deviceHeight);
    // Fixed modes: even-odd fills, nearest-pixel stretching, text placed by
    // its top-left corner without moving the current position, and gaps of
    // styled lines left untouched.
    m_w->Simple(EMR_SETPOLYFILLMODE, ALTERNATE);
    m_w->Simple(EMR_SETSTRETCHBLTMODE, COLORONCOLOR);
    m_w->Simple(EMR_SETTEXTALIGN, 0);
    m_w->BkMode(TRANSPARENT);
}

TMetafileCanvas::~TMetafileCanvas()
{
    Close();
}

void TMetafileCanvas::Close()
{
    // Runs once: a second call, for example from the destructor after an earlier explicit Close,
    // does nothing. After it every drawing call returns at once.
    if (m_closed)
        return;
    m_closed = true;
    Writer &w = *m_w;
    // Leave the stock objects selected and free ours, as a tidy recording does.
    if (w.pen)
        w.Replace(w.pen, BLACK_PEN);
    if (w.brush)
        w.Replace(w.brush, WHITE_BRUSH);
    if (w.font) {
        // No stock font is selected first: the font object is just deleted and its slot cleared.
        w.Simple(EMR_DELETEOBJECT, w.font);
        w.font = 0;
    }
    if (w.haveBounds) {
        auto clamp = [](long long v) {
            return static_cast<int>(std::clamp<long long>(v, std::numeric_limits<std::int32_t>::min(),
                                                          std::numeric_limits<std::int32_t>::max()));
        };
        w.rec.bounds = TRect{clamp(w.bl), clamp(w.bt), clamp(w.br), clamp(w.bb)};
    }
    // The Recording is moved into the picture, and the pointer is cleared so that the picture is
    // never completed twice.
    if (m_metafile) {
        m_metafile->Detach(this);
        m_metafile->Complete(std::move(w.rec));
        m_metafile = nullptr;
    }
}

const QFontMetrics &TMetafileCanvas::Metrics()
{
    // The cache is keyed by the font with its colour set to black, so a colour change alone does
    // not rebuild the QFont and its metrics.
    TFont key = Font();
    key.SetColor(clBlack);
    if (!m_fontKey || !(*m_fontKey == key)) {
        m_qfont = ToQFont(key);
        m_metrics = std::make_unique<QFontMetrics>(m_qfont);
        m_fontKey = key;
    }
    return *m_metrics;
}

int TMetafileCanvas::TextWidth(const QString &text)
{
    return Metrics().horizontalAdvance(text);
}

int TMetafileCanvas::TextHeight(const QString &)
{
    const QFontMetrics &m = Metrics();
    return m.ascent() + m.descent();
}

TColor TMetafileCanvas::GetPixel(int, int) const
{
    // A recording canvas holds no pixels to read back.
    return CLR_INVALID;
}

void TMetafileCanvas::AddBounds(long long l, long long t, long long r, long long b)
{
    Writer &w = *m_w;
    if (!w.haveBounds) {
        w.bl = l;
        w.bt = t;
        w.br = r;
        w.bb = b;
        w.haveBounds = true;
        return;
    }
    w.bl = std::min(w.bl, l);
    w.bt = std::min(w.bt, t);
    w.br = std::max(w.br, r);
    w.bb = std::max(w.bb, b);
}

long long TMetafileCanvas::PenPad() const
{
    // The bounds are widened by half a wide pen plus one pixel. For example, width 5 gives a
    // padding of 3; a clear pen or a width of 1 or less gives 0.
    return Pen().Style() == psClear || Pen().Width() <= 1 ? 0 : Pen().Width() / 2 + 1;
}

void TMetafileCanvas::SyncPen()
{
    Writer &w = *m_w;
    // Lines and outlines are recorded with a transparent background, so gaps in styled lines stay
    // unfilled even after opaque text has switched the mode.
    w.BkMode(TRANSPARENT);
    if (Pen().Style() == psClear) {
        if (!w.penKey || w.penKey->style != PS_NULL) {
            w.Replace(w.pen, NULL_PEN);
            w.penKey = Writer::PenKey{PS_NULL, 0, 0};
        }
        return;
    }
    // A wide pen is always solid.
    const Writer::PenKey key{Pen().Width() > 1 ? std::uint32_t{psSolid} : static_cast<std::uint32_t>(Pen().Style()),
                             Pen().Width(), ColorRef(Pen().Color())};
    if (w.penKey && *w.penKey == key)
        return;
    const std::uint32_t h = w.NewHandle();
    Rec r(EMR_CREATEPEN);
    // Handle, style, width and a zero height, then the colour, at the offsets that Player reads
    // for the pen.
    r.U32(h).U32(key.style).I32(key.width).I32(0).U32(key.color);
    w.Add(r);
    w.Replace(w.pen, h);
    w.penKey = key;
}

void TMetafileCanvas::SyncBrush()
{
    Writer &w = *m_w;
    const bool clear = Brush().Style() == bsClear;
    // A clear brush always keys with colour 0, so changing the colour of a clear brush does not
    // emit a record.
    const Writer::BrushKey key{clear, clear ? 0u : ColorRef(Brush().Color())};
    if (w.brushKey && *w.brushKey == key)
        return;
    if (clear) {
        w.Replace(w.brush, NULL_BRUSH);
    } else {
        const std::uint32_t h = w.NewHandle();
        Rec r(EMR_CREATEBRUSHINDIRECT);
        r.U32(h).U32(BS_SOLID).U32(key.color).U32(0);
        w.Add(r);
        w.Replace(w.brush, h);
    }
    w.brushKey = key;
}

void TMetafileCanvas::SyncFont()
{
    Writer &w = *m_w;
    // Brings m_qfont up to date with the current Font before its pixel size is read for the key.
    Metrics();
    const Writer::FontKey key{Font().Name(), m_qfont.pixelSize(), Font().Style()};
    if (w.fontKey && *w.fontKey == key)
        return;
    const std::uint32_t h = w.NewHandle();
    Rec r(EMR_EXTCREATEFONTINDIRECTW);
    r.U32(h);
    // The height is written negative, meaning the character height in pixels, followed by zero
    // width, escapement and orientation and a weight of 700 for bold or 400 otherwise.
    r.I32(-key.height).I32(0).I32(0).I32(0).I32(key.style & fsBold ? 700 : 400);
    r.U8(key.style & fsItalic ? 1 : 0).U8(key.style & fsUnderline ? 1 : 0).U8(key.style & fsStrikeOut ? 1 : 0);
    r.U8(DEFAULT_CHARSET).U8(0).U8(0).U8(0).U8(0);
    const QString face = key.face.left(kFaceChars - 1);
    for (int i = 0; i < kFaceChars; ++i)
        r.U16(i < face.size() ? face.at(i).unicode() : 0);
    w.Add(r);
    w.Replace(w.font, h);
    w.fontKey = key;
}

void TMetafileCanvas::SyncRop(bool penDrawn)
{
    Writer &w = *m_w;
    std::uint32_t rop = R2_COPYPEN;
    // The pen's XOR modes only matter for calls that draw with the pen; fills such as FillRect
    // always use copy mode.
    if (penDrawn)
        rop = Pen().Mode() == pmXor ? R2_XORPEN : Pen().Mode() == pmNotXor ? R2_NOTXORPEN : R2_COPYPEN;
    if (rop != w.rop) {
        w.Simple(EMR_SETROP2, rop);
        w.rop = rop;
    }
}

void TMetafileCanvas::DoMoveTo(TPoint p)
{
    if (m_closed)
        return;
    Rec r(EMR_MOVETOEX);
    r.I32(p.X).I32(p.Y);
    m_w->Add(r);
    m_w->pos = p;
}

void TMetafileCanvas::DoLineTo(TPoint from, TPoint to)
{
    if (m_closed || from == to)
        return;
    SyncPen();
    SyncRop(true);
    // A move record is only needed when the line does not start where the last one ended, so a
    // chain of LineTo calls records one move.
    if (!(m_w->pos == from))
        DoMoveTo(from);
    Rec r(EMR_LINETO);
    r.I32(to.X).I32(to.Y);
    m_w->Add(r);
    m_w->pos = to;
    const long long pad = PenPad();
    AddBounds(std::min(from.X, to.X) - pad, std::min(from.Y, to.Y) - pad, std::max(from.X, to.X) + pad,
              std::max(from.Y, to.Y) + pad);
}

void TMetafileCanvas::Rectangle(int x1, int y1, int x2, int y2)
{
    const TRect b = Normalized(x1, y1, x2, y2);
    // Shapes with zero width or height after normalising record nothing.
    if (m_closed || b.Left == b.Right || b.Top == b.Bottom)
        return;
    SyncPen();
    SyncBrush();
    SyncRop(true);
    Rec r(EMR_RECTANGLE);
    r.Box(b.Left, b.Top, b.Right, b.Bottom);
    m_w->Add(r);
    const long long pad = PenPad();
    // Right and bottom are exclusive in the shape box, so the inclusive bounds end one pixel
    // before them, widened by the pen padding.
    AddBounds(b.Left - pad, b.Top - pad, b.Right - 1LL + pad, b.Bottom - 1LL + pad);
}

void TMetafileCanvas::RoundRect(int x1, int y1, int x2, int y2, int cornerW, int cornerH)
{
    const TRect b = Normalized(x1, y1, x2, y2);
    if (m_closed || b.Left == b.Right || b.Top == b.Bottom)
        return;
    SyncPen();
    SyncBrush();
    SyncRop(true);
    Rec r(EMR_ROUNDRECT);
    r.Box(b.Left, b.Top, b.Right, b.Bottom).I32(cornerW).I32(cornerH);
    m_w->Add(r);
    const long long pad = PenPad();
    AddBounds(b.Left - pad, b.Top - pad, b.Right - 1LL + pad, b.Bottom - 1LL + pad);
}

void TMetafileCanvas::Ellipse(int x1, int y1, int x2, int y2)
{
    const TRect b = Normalized(x1, y1, x2, y2);
    if (m_closed || b.Left == b.Right || b.Top == b.Bottom)
        return;
    SyncPen();
    SyncBrush();
    SyncRop(true);
    Rec r(EMR_ELLIPSE);
    r.Box(b.Left, b.Top, b.Right, b.Bottom);
    m_w->Add(r);
    const long long pad = PenPad();
    AddBounds(b.Left - pad, b.Top - pad, b.Right - 1LL + pad, b.Bottom - 1LL + pad);
}

void TMetafileCanvas::Arc(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4)
{
    const TRect b = Normalized(x1, y1, x2, y2);
    if (m_closed || b.Left == b.Right || b.Top == b.Bottom)
        return;
    SyncPen();
    // An arc is never filled, so the brush is not synchronised.
    SyncRop(true);
    Rec r(EMR_ARC);
    r.Box(b.Left, b.Top, b.Right, b.Bottom).I32(x3).I32(y3).I32(x4).I32(y4);
    m_w->Add(r);
    const long long pad = PenPad();
    AddBounds(b.Left - pad, b.Top - pad, b.Right - 1LL + pad, b.Bottom - 1LL + pad);
}

void TMetafileCanvas::Points(std::uint32_t type16, std::uint32_t type32, const TPoint *points, int count,
                             long long pad)
{
    // Requires count >= 1; the callers guarantee at least 2 points.
    long long l = points[0].X, t = points[0].Y, rr = l, b = t;
    for (int i = 1; i < count; ++i) {
        l = std::min<long long>(l, points[i].X);
        rr = std::max<long long>(rr, points[i].X);
        t = std::min<long long>(t, points[i].Y);
        b = std::max<long long>(b, points[i].Y);
    }
    const bool small = Fits16(points, count);
    Rec r(small ? type16 : type32);
    // The bounds box covers the control points as given, without padding; the padded box goes to
    // AddBounds.
    r.Box(l, t, rr, b).U32(static_cast<std::uint32_t>(count));
    for (int i = 0; i < count; ++i) {
        if (small)
            r.U16(static_cast<std::uint16_t>(points[i].X)).U16(static_cast<std::uint16_t>(points[i].Y));
        else
            r.I32(points[i].X).I32(points[i].Y);
    }
    m_w->Add(r);
    AddBounds(l - pad, t - pad, rr + pad, b + pad);
}

void TMetafileCanvas::Polygon(const TPoint *points, int count)
{
    if (m_closed || !points || count < 2)
        return;
    SyncPen();
    SyncBrush();
    SyncRop(true);
    Points(EMR_POLYGON16, EMR_POLYGON, points, count, PenPad());
}

void TMetafileCanvas::Polyline(const TPoint *points, int count)
{
    if (m_closed || !points || count < 2)
        return;
    SyncPen();
    SyncRop(true);
    Points(EMR_POLYLINE16, EMR_POLYLINE, points, count, PenPad());
}

void TMetafileCanvas::PolyBezier(const TPoint *points, int count)
{
    if (m_closed || !points || count < 4)
        return;
    SyncPen();
    SyncRop(true);
    // Only whole segments are kept; the curve stays inside its control points.
    Points(EMR_POLYBEZIER16, EMR_POLYBEZIER, points, 1 + (count - 1) / 3 * 3, PenPad());
}

void TMetafileCanvas::FillRect(const TRect &rect)
{
    const TRect b = Normalized(rect.Left, rect.Top, rect.Right, rect.Bottom);
    // A clear brush fills nothing, so nothing is recorded.
    if (m_closed || Brush().Style() == bsClear || b.Left == b.Right || b.Top == b.Bottom)
        return;
    SyncBrush();
    SyncRop(false);
    // Filling a region takes no outline, but some readers stroke it with
    // the selected pen: have none selected.
    Writer &w = *m_w;
    if (!w.penKey || w.penKey->style != PS_NULL) {
        w.Replace(w.pen, NULL_PEN);
        w.penKey = Writer::PenKey{PS_NULL, 0, 0};
    }
    Rec r(EMR_FILLRGN);
    // The record box is inclusive, the region rectangles are exclusive, and the region-data size
    // of 48 is the 32-byte region header plus one 16-byte rectangle.
    r.Box(b.Left, b.Top, b.Right - 1LL, b.Bottom - 1LL);
    // The brush handle is always one of ours here: a solid brush was just synchronised, because a
    // clear one returned earlier.
    r.U32(48).U32(m_w->brush);
    // Region data: its header, then the one rectangle (right and bottom outside).
    r.U32(32).U32(1).U32(1).U32(16).Box(b.Left, b.Top, b.Right, b.Bottom);
    r.Box(b.Left, b.Top, b.Right, b.Bottom);
    m_w->Add(r);
    AddBounds(b.Left, b.Top, b.Right - 1LL, b.Bottom - 1LL);
}

void TMetafileCanvas::DoTextOut(int x, int y, const QString &text)
{
    if (m_closed || text.isEmpty())
        return;
    Writer &w = *m_w;
    // A copy: SyncFont() may make the metrics anew.
    const QFontMetrics m = Metrics();
    // The width and height are measured with the font as it was when drawing was asked for, and
    // are used for the advances, the record boxes and the bounds.
    const int width = m.horizontalAdvance(text), height = m.ascent() + m.descent();
    SyncFont();
    const bool opaque = Brush().Style() != bsClear;
    const std::uint32_t fg = ColorRef(Font().Color());
    if (!w.textColor || *w.textColor != fg) {
        w.Simple(EMR_SETTEXTCOLOR, fg);
        w.textColor = fg;
    }
    if (opaque) {
        const std::uint32_t bg = ColorRef(Brush().Color());
        if (!w.bkColor || *w.bkColor != bg) {
            w.Simple(EMR_SETBKCOLOR, bg);
            w.bkColor = bg;
        }
    }
    // Opaque text sets the background colour and mode; SyncPen puts the mode back to transparent
    // before the next outline.
    w.BkMode(opaque ? OPAQUE : TRANSPARENT);

    const std::vector<std::int32_t> dx = Advances(m, text, width);
    const qsizetype n = text.size();
    const long long offString = 76;
    // The dx array follows the string padded to 4 bytes. For example, 3 characters take 6 bytes,
    // so the array starts at 76 + 8 = 84.
    const long long offDx = offString + ((2 * n + 3) / 4) * 4;
    Rec r(EMR_EXTTEXTOUTW);
    r.Box(x, y, static_cast<long long>(x) + width - 1, static_cast<long long>(y) + height - 1);
    r.U32(GM_COMPATIBLE).F32(0.0f).F32(0.0f);
    r.I32(x).I32(y).U32(static_cast<std::uint32_t>(n)).U32(static_cast<std::uint32_t>(offString));
    r.U32(opaque ? ETO_OPAQUE : 0);
    // The opaque rectangle, with exclusive right and bottom edges, unlike the inclusive bounds box
    // above it.
    r.Box(x, y, static_cast<long long>(x) + width, static_cast<long long>(y) + height);
    r.U32(static_cast<std::uint32_t>(offDx));
    for (qsizetype i = 0; i < n; ++i)
        r.U16(text.at(i).unicode());
    while (r.Size() < offDx)
        r.U8(0);
    for (std::int32_t d : dx)
        r.I32(d);
    w.Add(r);
    if (width > 0 && height > 0)
        AddBounds(x, y, static_cast<long long>(x) + width - 1, static_cast<long long>(y) + height - 1);
}

void TMetafileCanvas::StretchDraw(int x, int y, int width, int height, const QImage &image, std::uint32_t rasterOp)
{
    // An unsupported raster operation throws even on a closed canvas or with an empty image,
    // before any other check.
    if (rasterOp != SRCCOPY && rasterOp != SRCAND && rasterOp != SRCPAINT && rasterOp != SRCINVERT &&
        rasterOp != NOTSRCCOPY)
        throw std::invalid_argument("unsupported raster operation");
    if (m_closed || image.isNull() || width == 0 || height == 0)
        return;
    const QImage src = image.convertToFormat(QImage::Format_RGB32);
    const int w = src.width(), h = src.height();
    // 24-bit rows padded to 4 bytes, the same formula that Player checks against on playback.
    const qsizetype stride = ((static_cast<qsizetype>(w) * 24 + 31) / 32) * 4;
    QByteArray bits(stride * h, '\0');
    for (int row = 0; row < h; ++row) {
        // Rows go bottom-up.
        const auto *s = reinterpret_cast<const std::uint32_t *>(src.constScanLine(h - 1 - row));
        char *d = bits.data() + row * stride;
        for (int i = 0; i < w; ++i) {
            d[3 * i] = static_cast<char>(s[i] & 0xFF);
            d[3 * i + 1] = static_cast<char>((s[i] >> 8) & 0xFF);
            d[3 * i + 2] = static_cast<char>((s[i] >> 16) & 0xFF);
        }
    }
    // A negative size mirrors the image around the given corner. For example, x 10 and width -4
    // cover pixels 7 to 10 in the bounds.
    const long long dl = width < 0 ? static_cast<long long>(x) + width + 1 : x;
    const long long dt = height < 0 ? static_cast<long long>(y) + height + 1 : y;
    const long long dr = dl + std::llabs(width) - 1, db = dt + std::llabs(height) - 1;
    Rec r(EMR_STRETCHDIBITS);
    r.Box(dl, dt, dr, db);
    r.I32(x).I32(y).I32(0).I32(0).I32(w).I32(h);
    // The bitmap header follows at offset 80, which is the 80-byte fixed part of this record, and
    // the bits follow at 120, after the 40-byte header.
    r.U32(80).U32(40).U32(120).U32(static_cast<std::uint32_t>(bits.size()));
    r.U32(0).U32(rasterOp).I32(width).I32(height);
    // Device-independent bitmap header: 24 bits per pixel, uncompressed.
    r.U32(40).I32(w).I32(h).U16(1).U16(24).U32(0).U32(static_cast<std::uint32_t>(bits.size()));
    r.I32(0).I32(0).U32(0).U32(0);
    r.Bytes(bits);
    m_w->Add(r);
    AddBounds(dl, dt, dr, db);
}

} // namespace platform
