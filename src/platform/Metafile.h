#pragma once

// Enhanced metafile pictures and the canvas that records them.
//
// `TMetafile` holds a picture as enhanced-metafile bytes (little-endian
// records: a header, the drawing records, an end-of-file record) together
// with its size in pixels. It draws itself on any canvas by playing its own
// records back through the canvas primitives, so a recorded picture can be
// shown on screen and compared pixel by pixel with a direct drawing.
//
// `TMetafileCanvas` records every primitive of `TCanvas` into a metafile.
// Coordinates are the picture's pixels (the reference device's pixels);
// text is measured with the same Qt fonts as `QtCanvas`, so a drawing lays
// out the same on both. Pen, brush and font become metafile objects that
// are created, selected and deleted as the drawing state changes. The
// picture is complete when the canvas is closed or destroyed; until then
// the metafile keeps what it held before.
//
// Header figures: the frame is the picture's size at the reference device's
// pixels per inch, in 0.01 mm (built from the current size whenever the
// bytes are asked for); the bounds are the inclusive box of everything
// recorded, strokes of a clear pen included, so invisible marks can make a
// picture span its full size. Pen modes become raster operations (other
// readers may draw XOR strokes plainly); fills of FillRect are regions with
// no pen selected.

#include "platform/Canvas.h"

#include <QByteArray>
#include <QFont>
#include <QFontMetrics>
#include <memory>
#include <optional>

namespace platform {

class TMetafileCanvas;

class TMetafile : public TGraphic
{
public:
    TMetafile() = default;
    TMetafile(int width, int height);
    ~TMetafile() override;
    TMetafile(const TMetafile &) = delete;
    TMetafile &operator=(const TMetafile &) = delete;

    int Width() const override { return m_width; }
    int Height() const override { return m_height; }
    // Negative sizes are taken as 0. A size of 0 is filled in from the
    // drawing's extent when a recording completes.
    void SetWidth(int width);
    void SetHeight(int height);
    void SetSize(int width, int height);

    // The metafile's bytes; an empty picture of the current size before
    // anything was recorded.
    QByteArray Bytes() const;
    // Writes Bytes() to a file; false when it cannot be written.
    bool SaveToFile(const QString &fileName) const;
    // Pixels per inch of the reference device of the last recording (the
    // screen's before any).
    int PixelsPerInch() const;

    // Plays the records onto the canvas, stretched from the picture's size
    // into the box; the canvas's pen, brush and font are restored after.
    void Draw(TCanvas &canvas, const TRect &rect) const override;
    bool IsEnhancedMetafile() const override { return true; }
    // Always true: the picture is an enhanced metafile.
    bool Enhanced() const { return true; }

private:
    friend class TMetafileCanvas;
    // What a completed recording leaves: the records between header and
    // end-of-file, with the header's figures.
    struct Recording
    {
        QByteArray body;
        std::uint32_t records = 0;   // records in body
        std::uint16_t handles = 1;   // highest object index + 1
        TRect bounds{0, 0, -1, -1}; // inclusive; right < left when nothing was drawn
        int ppi = 96;
        int deviceWidth = 0;  // reference device in pixels
        int deviceHeight = 0;
    };
    void Attach(TMetafileCanvas *canvas);
    void Detach(TMetafileCanvas *canvas);
    void Complete(Recording recording);

    int m_width = 0;
    int m_height = 0;
    std::optional<Recording> m_rec; // none: nothing recorded yet
    TMetafileCanvas *m_recorder = nullptr;
};

class TMetafileCanvas : public TCanvas
{
public:
    // Records into *metafile. The reference device gives the pixels per
    // inch (null: the screen). Any recording canvas the metafile had is
    // closed first.
    explicit TMetafileCanvas(TMetafile *metafile, const TCanvas *referenceDevice = nullptr);
    ~TMetafileCanvas() override;

    // Completes the picture and hands it to the metafile; later drawing is
    // ignored. Called by the destructor.
    void Close();
    bool IsClosed() const { return m_closed; }

    bool IsScreenCanvas() const override { return false; }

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
    // A recording keeps no pixels.
    TColor GetPixel(int x, int y) const override;

protected:
    void DoMoveTo(TPoint p) override;
    void DoLineTo(TPoint from, TPoint to) override;
    void DoTextOut(int x, int y, const QString &text) override;

private:
    friend class TMetafile;
    struct Writer;

    const QFontMetrics &Metrics();
    // Brings the selected objects and modes in line with the canvas state.
    void SyncPen();
    void SyncBrush();
    void SyncFont();
    void SyncRop(bool penDrawn);
    void AddBounds(long long l, long long t, long long r, long long b);
    void Points(std::uint32_t type16, std::uint32_t type32, const TPoint *points, int count, long long pad);
    long long PenPad() const;
    void Orphan() { m_metafile = nullptr; }

    TMetafile *m_metafile;
    std::unique_ptr<Writer> m_w;
    bool m_closed = false;
    std::optional<TFont> m_fontKey;
    QFont m_qfont;
    std::unique_ptr<QFontMetrics> m_metrics;
};

} // namespace platform
