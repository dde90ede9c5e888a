/*
 * Checks the enhanced-metafile recorder end to end. Drawings made through a TMetafileCanvas are
 * split back into records with Split from the test helpers. Their fields are then read at fixed
 * byte offsets of the EMF layout. Playback tests draw the finished metafile onto a QtCanvas and
 * compare its pixels with a direct drawing. The helpers build a white 96-ppi Surface as reference
 * device, record a lambda into a fresh metafile, filter record types and compare images. Records
 * only show up once the recording canvas is destroyed or closed, so each test ends the canvas's
 * scope before reading the bytes.
 */
#include "platform/EmfTestRecords.h"
#include "platform/Metafile.h"
#include "platform/QtCanvas.h"

#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <stdexcept>

using namespace platform;
using namespace emftest;

namespace {

// Resolution used by every Surface; the frame and device figures in the header tests are worked
// out from it, with 96 pixels making one inch, or 2540 hundredths of a millimetre.
constexpr int kPpi = 96;

// A white image with a canvas at 96 pixels per inch: the reference device
// and the target of direct drawings.
struct Surface
{
    // The image member is declared before canvas, so it is built first and its address is valid
    // when the canvas takes it; the white fill runs after both exist, so InkCount starts at zero.
    Surface(int w, int h) : image(w, h, QImage::Format_RGB32), canvas(&image, true, kPpi) { image.fill(0xFFFFFFFFu); }
    QImage image;
    QtCanvas canvas;
};

// Parses the metafile's bytes into records; the EXPECT on the ok flag makes every call also a
// check that the byte stream splits cleanly, without stopping the test.
std::vector<Record> Records(const TMetafile &mf)
{
    bool ok = false;
    std::vector<Record> recs = Split(mf.Bytes(), &ok);
    EXPECT_TRUE(ok);
    return recs;
}

// Records of the given metafile drawn by `draw` on a fresh canvas.
std::vector<Record> Recorded(const std::function<void(TCanvas &)> &draw, int w = 200, int h = 100)
{
    Surface ref(w, h);
    TMetafile mf(w, h);
    {
        // The inner scope destroys the canvas before the bytes are read; until then the metafile
        // still holds the empty picture, as ThePictureIsCompleteWhenTheCanvasGoes shows.
        TMetafileCanvas c(&mf, &ref.canvas);
        draw(c);
    }
    return Records(mf);
}

// Keeps only the record types listed in keep, in recorded order and with repeats, so an expected
// sequence can ignore the state records written in between.
std::vector<std::uint32_t> Types(const std::vector<Record> &recs, const std::vector<std::uint32_t> &keep)
{
    std::vector<std::uint32_t> out;
    for (const Record &r : recs)
        if (std::find(keep.begin(), keep.end(), r.type) != keep.end())
            out.push_back(r.type);
    return out;
}

// Returns a pointer into recs, valid only while that vector lives, or nullptr when the type never
// occurs; callers that dereference it unchecked rely on the type being present.
const Record *First(const std::vector<Record> &recs, std::uint32_t type)
{
    for (const Record &r : recs)
        if (r.type == type)
            return &r;
    return nullptr;
}

// Compares raw scanlines of width*4 bytes each, so both images must be 32 bits per pixel, as every
// image here is.
bool SameImage(const QImage &a, const QImage &b)
{
    if (a.size() != b.size())
        return false;
    for (int y = 0; y < a.height(); ++y)
        if (std::memcmp(a.constScanLine(y), b.constScanLine(y), static_cast<size_t>(a.width()) * 4) != 0)
            return false;
    return true;
}

// Counts pixels whose RGB differs from white, ignoring the alpha byte.
int InkCount(const QImage &img)
{
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            n += (img.pixel(x, y) & 0xFFFFFF) != 0xFFFFFF;
    return n;
}

// A drawing that uses every primitive and state change of the canvas.
void Scene(TCanvas &c)
{
    c.Pen().SetColor(clNavy);
    c.MoveTo(5, 5);
    c.LineTo(150, 40);
    c.LineTo(20, 90);
    // The dotted line at y 95 sets the lower edge of the header bounds in
    // HeaderFiguresMatchTheRecords.
    c.Pen().SetStyle(psDot);
    c.MoveTo(10, 95);
    c.LineTo(190, 95);
    c.Pen().SetStyle(psDashDot);
    c.LineTo(190, 10);
    c.Pen().SetStyle(psSolid);
    c.Pen().SetWidth(3);
    c.Pen().SetColor(clMaroon);
    c.MoveTo(30, 10);
    c.LineTo(60, 30);
    c.Pen().SetWidth(1);
    c.Brush().SetColor(clYellow);
    c.Rectangle(70, 5, 100, 25);
    c.Brush().SetColor(clAqua);
    c.RoundRect(105, 5, 140, 30, 8, 8);
    c.Ellipse(145, 5, 185, 35);
    c.Pen().SetColor(clGreen);
    c.Arc(20, 40, 60, 80, 60, 40, 20, 80);
    const TPoint tri[] = {{70, 40}, {100, 70}, {65, 75}};
    c.Brush().SetColor(clFuchsia);
    c.Polygon(tri, 3);
    const TPoint zig[] = {{110, 40}, {120, 60}, {130, 40}, {140, 60}};
    c.Polyline(zig, 4);
    const TPoint bez[] = {{150, 80}, {160, 40}, {180, 90}, {195, 50}};
    c.PolyBezier(bez, 4);
    c.Brush().SetColor(clSilver);
    c.FillRect(TRect{2, 60, 18, 70});
    c.Brush().SetStyle(bsClear);
    c.Font().SetColor(clRed);
    c.TextOut(25, 50, QStringLiteral("Text 25 °C"));
    c.Brush().SetColor(clWhite);
    c.Font().SetStyle(fsBold);
    c.Font().SetHeight(-16);
    c.TextOut(100, 75, QStringLiteral("P1"));
    QImage img(4, 3, QImage::Format_RGB32);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            img.setPixel(x, y, qRgb(40 * x, 80 * y, 200));
    c.StretchDraw(160, 60, 12, 6, img, SRCCOPY);
    // Negative width and height mirror the image, which then extends left of and above (160, 90),
    // as the bounds in ImagesAreDeviceIndependentBitmaps show for a negative height.
    c.StretchDraw(160, 90, -8, -6, img, SRCCOPY);
    c.Brush().SetStyle(bsClear);
    // NotXor and Xor produce SETROP2 records; the final pmCopy brings the mode back to copy.
    c.Pen().SetMode(pmNotXor);
    c.Rectangle(60, 20, 120, 60);
    c.Pen().SetMode(pmXor);
    c.Pen().SetColor(clWhite);
    c.MoveTo(0, 50);
    c.LineTo(200, 50);
    c.Pen().SetMode(pmCopy);
}

TEST(MetafileTest, HeaderFiguresMatchTheRecords)
{
    Surface ref(10, 10);
    // The picture is far larger than the 10x10 reference surface, so the frame checked below comes
    // from the picture size and not from the device.
    TMetafile mf(1200, 520);
    {
        TMetafileCanvas c(&mf, &ref.canvas);
        Scene(c);
    }
    const QByteArray bytes = mf.Bytes();
    const std::vector<Record> recs = Records(mf);
    ASSERT_GE(recs.size(), 3u);
    const Record &h = recs.front();
    EXPECT_EQ(h.type, HEADER);
    // A 108-byte header leaves room for the micrometre size read at 100 and 104; offset 40 holds
    // the signature, 44 the version, 48 the file size and 52 the record count.
    EXPECT_EQ(h.data.size(), 108);
    EXPECT_EQ(h.U32(40), 0x464D4520u); // " EMF"
    EXPECT_EQ(h.U32(44), 0x10000u);
    EXPECT_EQ(h.U32(48), static_cast<std::uint32_t>(bytes.size()));
    EXPECT_EQ(h.U32(52), recs.size());

    qsizetype sum = 0;
    std::uint32_t maxHandle = 0;
    // Each record must be a multiple of four bytes and its size field at offset 4 must match its
    // real length; the summed sizes must then give the whole file.
    for (const Record &r : recs) {
        EXPECT_EQ(r.data.size() % 4, 0);
        EXPECT_EQ(r.U32(4), static_cast<std::uint32_t>(r.data.size()));
        sum += r.data.size();
        // Object-creating records carry their handle index at offset 8; the header's handle count
        // at 56 must exceed the largest, since index 0 stands for the metafile itself.
        if (r.type == CREATEPEN || r.type == CREATEBRUSHINDIRECT || r.type == EXTCREATEFONTINDIRECTW)
            maxHandle = std::max(maxHandle, r.U32(8));
    }
    EXPECT_EQ(sum, bytes.size());
    EXPECT_GT(h.U16(56), maxHandle);

    const Record &eof = recs.back();
    EXPECT_EQ(eof.type, END_OF_FILE);
    // The end-of-file record carries no palette here, so it is 20 bytes and repeats its own size
    // in its last field.
    EXPECT_EQ(eof.data.size(), 20);
    EXPECT_EQ(eof.U32(16), 20u);

    // Frame: 1200 x 520 pixels at 96 per inch in 0.01 mm.
    EXPECT_EQ(h.I32(24), 0);
    EXPECT_EQ(h.I32(28), 0);
    // 1200 / 96 = 12.5 inches = 31750 hundredths of a millimetre; 520 / 96 * 2540 = 13758.3,
    // stored as 13758.
    EXPECT_EQ(h.I32(32), 31750);
    EXPECT_EQ(h.I32(36), 13758);
    // Reference device: pixels and millimetres at 96 per inch.
    const int devW = h.I32(72), devH = h.I32(76);
    EXPECT_GT(devW, 0);
    EXPECT_GT(devH, 0);
    // The millimetre and micrometre sizes must describe the same physical size as the pixel size
    // at 96 ppi, within rounding.
    EXPECT_NEAR(h.I32(80), devW * 25.4 / kPpi, 0.5);
    EXPECT_NEAR(h.I32(84), devH * 25.4 / kPpi, 0.5);
    EXPECT_NEAR(h.U32(100), devW * 25400.0 / kPpi, 0.5);
    EXPECT_NEAR(h.U32(104), devH * 25400.0 / kPpi, 0.5);
    // Bounds: the scene reaches from the XOR line at x 0 to x 199 and from
    // the first line at y 5 (less the wide pen) to the dotted line at y 95.
    EXPECT_EQ(h.I32(8), 0);
    EXPECT_EQ(h.I32(12), 5);
    EXPECT_EQ(h.I32(16), 200);
    EXPECT_EQ(h.I32(20), 95);
    EXPECT_EQ(mf.PixelsPerInch(), kPpi);
}

TEST(MetafileTest, AnEmptyPictureIsAValidFile)
{
    TMetafile fresh(300, 200);
    const std::vector<Record> recs = Records(fresh);
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[0].type, HEADER);
    EXPECT_EQ(recs[1].type, END_OF_FILE);
    // A metafile never drawn on still yields a header and an end-of-file record, and the header's
    // record count says two.
    EXPECT_EQ(recs[0].U32(52), 2u);
    EXPECT_LT(recs[0].I32(16), recs[0].I32(8)); // no bounds

    // A canvas that draws nothing gives the same kind of file.
    Surface ref(4, 4);
    TMetafile mf(300, 200);
    { TMetafileCanvas c(&mf, &ref.canvas); }
    const std::vector<Record> recs2 = Records(mf);
    EXPECT_LT(recs2[0].I32(16), recs2[0].I32(8));
    EXPECT_EQ(recs2.back().type, END_OF_FILE);
}

TEST(MetafileTest, PrimitivesComeOutInOrderWithTheirCoordinates)
{
    const std::vector<Record> recs = Recorded([](TCanvas &c) {
        c.MoveTo(3, 4);
        c.LineTo(50, 6);
        c.Rectangle(40, 30, 10, 20); // corners in any order
        c.RoundRect(1, 2, 11, 12, 4, 6);
        c.Ellipse(5, 6, 25, 16);
        c.Arc(0, 0, 20, 20, 20, 10, 0, 10);
        const TPoint p[] = {{1, 1}, {9, 1}, {5, 8}};
        c.Polygon(p, 3);
        c.Polyline(p, 3);
        const TPoint b[] = {{0, 0}, {5, 9}, {10, 9}, {15, 0}, {99, 99}}; // last point is no whole segment
        c.PolyBezier(b, 5);
    });
    const std::vector<std::uint32_t> shapes{MOVETOEX, LINETO,   RECTANGLE, ROUNDRECT,   ELLIPSE,
                                            ARC,      POLYGON16, POLYLINE16, POLYBEZIER16};
    // Types drops the pen and state records, so only the order of the primitives is compared.
    EXPECT_EQ(Types(recs, shapes), shapes);

    const Record *mv = First(recs, MOVETOEX);
    EXPECT_EQ(mv->I32(8), 3);
    EXPECT_EQ(mv->I32(12), 4);
    const Record *ln = First(recs, LINETO);
    EXPECT_EQ(ln->I32(8), 50);
    EXPECT_EQ(ln->I32(12), 6);
    const Record *rc = First(recs, RECTANGLE);
    // The rectangle given as (40,30)-(10,20) is stored normalized as left 10, top 20, right 40,
    // bottom 30.
    EXPECT_EQ((std::vector<int>{rc->I32(8), rc->I32(12), rc->I32(16), rc->I32(20)}),
              (std::vector<int>{10, 20, 40, 30}));
    const Record *rr = First(recs, ROUNDRECT);
    // A ROUNDRECT stores the corner ellipse's width and height after its 16-byte box, at 24 and
    // 28.
    EXPECT_EQ(rr->I32(24), 4);
    EXPECT_EQ(rr->I32(28), 6);
    const Record *arc = First(recs, ARC);
    // The arc's start and end radial points follow the box at offsets 24 to 36, in call order.
    EXPECT_EQ((std::vector<int>{arc->I32(24), arc->I32(28), arc->I32(32), arc->I32(36)}),
              (std::vector<int>{20, 10, 0, 10}));
    const Record *pg = First(recs, POLYGON16);
    // The point count sits at 24, followed by 16-bit x/y pairs from 28; point 2 is (5,8), at 28+8
    // and 28+10.
    ASSERT_EQ(pg->U32(24), 3u);
    EXPECT_EQ(pg->I16(28 + 8), 5);
    EXPECT_EQ(pg->I16(28 + 10), 8);
    // Bounds of the polygon: inclusive box of its points.
    EXPECT_EQ((std::vector<int>{pg->I32(8), pg->I32(12), pg->I32(16), pg->I32(20)}), (std::vector<int>{1, 1, 9, 8}));
    const Record *bz = First(recs, POLYBEZIER16);
    // Of five points only 1 + 3 = 4 make a whole Bezier segment, so (99,99) is dropped; point 3's
    // x, 15, sits at 28+12.
    ASSERT_EQ(bz->U32(24), 4u);
    EXPECT_EQ(bz->I16(28 + 12), 15);
}

TEST(MetafileTest, FarCoordinatesUseWideRecords)
{
    const std::vector<Record> recs = Recorded([](TCanvas &c) {
        // 40000 and -70000 do not fit in 16 bits, so each of the three shapes switches to its
        // 32-bit record and no 16-bit form appears.
        const TPoint p[] = {{0, 0}, {40000, 5}, {-70000, 9}};
        c.Polygon(p, 3);
        c.Polyline(p, 3);
        const TPoint b[] = {{0, 0}, {1, 100000}, {2, 0}, {3, 3}};
        c.PolyBezier(b, 4);
    });
    EXPECT_EQ(Types(recs, {POLYGON, POLYLINE, POLYBEZIER, POLYGON16, POLYLINE16, POLYBEZIER16}),
              (std::vector<std::uint32_t>{POLYGON, POLYLINE, POLYBEZIER}));
    const Record *pg = First(recs, POLYGON);
    // Points take 8 bytes each here, so point 1's x is at 28+8 and point 2's at 28+16.
    EXPECT_EQ(pg->I32(28 + 8), 40000);
    EXPECT_EQ(pg->I32(28 + 16), -70000);
}

TEST(MetafileTest, NothingIsRecordedForEmptyShapes)
{
    const std::vector<Record> recs = Recorded([](TCanvas &c) {
        c.MoveTo(5, 5);
        c.LineTo(5, 5);
        // The degenerate cases are a zero-length line, a zero-width rectangle, a zero-height
        // ellipse, single points, a null point array, a clear-brush fill and empty text; none may
        // leave a drawing record.
        c.Rectangle(3, 3, 3, 9);
        c.Ellipse(1, 1, 9, 1);
        const TPoint p[] = {{1, 1}};
        c.Polygon(p, 1);
        c.Polyline(p, 1);
        c.PolyBezier(p, 1);
        c.Polygon(nullptr, 3);
        c.Brush().SetStyle(bsClear);
        c.FillRect(TRect{0, 0, 10, 10});
        c.TextOut(0, 0, QString());
    });
    EXPECT_TRUE(Types(recs, {LINETO, RECTANGLE, ELLIPSE, POLYGON16, POLYLINE16, POLYBEZIER16, FILLRGN, EXTTEXTOUTW})
                    .empty());
    // The header bounds stay empty because nothing was drawn.
    EXPECT_LT(recs.front().I32(16), recs.front().I32(8));
}

TEST(MetafileTest, ObjectsAreCreatedSelectedAndDeleted)
{
    const std::vector<Record> recs = Recorded([](TCanvas &c) {
        c.Pen().SetColor(clRed);
        c.MoveTo(0, 0);
        c.LineTo(10, 0);
        c.LineTo(10, 10); // same pen: no new object
        c.Pen().SetColor(clBlue);
        c.LineTo(0, 10);
        c.Pen().SetStyle(psClear);
        c.LineTo(0, 0);
    });
    std::vector<std::uint32_t> objs = Types(recs, {CREATEPEN, SELECTOBJECT, DELETEOBJECT, LINETO});
    // red pen, two lines, blue pen replacing it, a line, the stock null pen
    // replacing the blue one and a line.
    const std::vector<std::uint32_t> expected{CREATEPEN,    SELECTOBJECT, LINETO,       LINETO,
                                              CREATEPEN,    SELECTOBJECT, DELETEOBJECT, LINETO,
                                              SELECTOBJECT, DELETEOBJECT, LINETO};
    EXPECT_EQ(objs, expected);

    std::vector<const Record *> pens;
    for (const Record &r : recs)
        if (r.type == CREATEPEN)
            pens.push_back(&r);
    ASSERT_EQ(pens.size(), 2u);
    EXPECT_EQ(pens[0]->U32(24), static_cast<std::uint32_t>(clRed));
    EXPECT_EQ(pens[1]->U32(24), static_cast<std::uint32_t>(clBlue));
    EXPECT_NE(pens[0]->U32(8), pens[1]->U32(8)); // both alive for a moment
    // Every object deleted is one that was created, and the null pen is stock.
    std::vector<std::uint32_t> selected, deleted;
    for (const Record &r : recs) {
        if (r.type == SELECTOBJECT)
            selected.push_back(r.U32(8));
        if (r.type == DELETEOBJECT)
            deleted.push_back(r.U32(8));
    }
    // The third selection is the stock null pen used for psClear, marked as stock by the high bit
    // of its handle.
    EXPECT_EQ(selected[2], 0x80000008u);
    // Each created pen is deleted only after the next pen has been selected, in creation order.
    EXPECT_EQ(deleted, (std::vector<std::uint32_t>{pens[0]->U32(8), pens[1]->U32(8)}));
}

TEST(MetafileTest, PenStylesAndWidthsAsRecorded)
{
    struct Case
    {
        TPenStyle style;
        int width;
        std::uint32_t style_out;
        int width_out;
    };
    // Style codes 0 to 4 are solid, dash, dot, dash-dot and dash-dot-dot; psDot at width 4 comes
    // out as style 0 with width 4.
    const Case cases[] = {{psSolid, 1, 0, 1}, {psDash, 1, 1, 1}, {psDot, 1, 2, 1},
                          {psDashDot, 1, 3, 1}, {psDashDotDot, 1, 4, 1}, {psDot, 4, 0, 4}}; // wide pens are solid
    for (const Case &k : cases) {
        const std::vector<Record> recs = Recorded([&](TCanvas &c) {
            c.Pen().SetStyle(k.style);
            c.Pen().SetWidth(k.width);
            c.MoveTo(0, 0);
            c.LineTo(30, 30);
        });
        const Record *p = First(recs, CREATEPEN);
        ASSERT_NE(p, nullptr);
        // In CREATEPEN the style sits at 12 and the pen width at 16.
        EXPECT_EQ(p->U32(12), k.style_out) << k.style;
        EXPECT_EQ(p->I32(16), k.width_out) << k.style;
    }
}

TEST(MetafileTest, PenModesBecomeRasterOperations)
{
    const std::vector<Record> recs = Recorded([](TCanvas &c) {
        c.Pen().SetMode(pmNotXor);
        c.Rectangle(0, 0, 10, 10);
        c.Pen().SetMode(pmXor);
        c.Ellipse(0, 0, 10, 10);
        c.Brush().SetColor(clRed);
        c.FillRect(TRect{0, 0, 5, 5}); // always copied
        c.Pen().SetMode(pmCopy);
        c.MoveTo(0, 0);
        c.LineTo(9, 9);
    });
    std::vector<std::uint32_t> rops;
    for (const Record &r : recs)
        if (r.type == SETROP2)
            rops.push_back(r.U32(8));
    // These are the binary raster codes for not-xor (10), xor (7) and copy (13). FillRect switches
    // to copy before its region, so the later pmCopy needs no record of its own.
    EXPECT_EQ(rops, (std::vector<std::uint32_t>{10, 7, 13}));
    EXPECT_EQ(Types(recs, {SETROP2, RECTANGLE, ELLIPSE, FILLRGN}),
              (std::vector<std::uint32_t>{SETROP2, RECTANGLE, SETROP2, ELLIPSE, SETROP2, FILLRGN}));
}

TEST(MetafileTest, FillRectIsARegionInTheBrush)
{
    const std::vector<Record> recs = Recorded([](TCanvas &c) {
        c.Brush().SetColor(RGB(1, 2, 3));
        // The rectangle is given inverted. The region stores it normalized as 5,10,20,15, and the
        // record bounds are inclusive, one less on the right and bottom: 19 and 14.
        c.FillRect(TRect{20, 15, 5, 10});
    });
    const Record *br = First(recs, CREATEBRUSHINDIRECT);
    ASSERT_NE(br, nullptr);
    EXPECT_EQ(br->U32(12), 0u); // solid
    EXPECT_EQ(br->U32(16), static_cast<std::uint32_t>(RGB(1, 2, 3)));
    const Record *fr = First(recs, FILLRGN);
    ASSERT_NE(fr, nullptr);
    // FILLRGN names its brush by handle at 28; the region data's rectangle count is at 40 and its
    // first rectangle at 64.
    EXPECT_EQ(fr->U32(28), br->U32(8));
    EXPECT_EQ(fr->U32(40), 1u); // one rectangle
    EXPECT_EQ((std::vector<int>{fr->I32(64), fr->I32(68), fr->I32(72), fr->I32(76)}),
              (std::vector<int>{5, 10, 20, 15}));
    EXPECT_EQ((std::vector<int>{fr->I32(8), fr->I32(12), fr->I32(16), fr->I32(20)}),
              (std::vector<int>{5, 10, 19, 14}));
}

TEST(MetafileTest, NoPenIsSelectedWhileARegionIsFilled)
{
    const std::vector<Record> recs = Recorded([](TCanvas &c) {
        c.Pen().SetColor(clGreen);
        c.MoveTo(0, 0);
        c.LineTo(10, 10);
        c.Brush().SetColor(clSilver);
        c.FillRect(TRect{2, 2, 8, 8});
        c.LineTo(20, 10);
    });
    std::vector<std::uint32_t> seq;
    for (const Record &r : recs) {
        // The null-pen selection is kept by its stock handle and pens and lines by type. The
        // sequence thus shows the pen dropped before the fill and a fresh green pen created for
        // the following line.
        if (r.type == SELECTOBJECT && (r.U32(8) == 0x80000008u))
            seq.push_back(0x80000008u);
        else if (r.type == CREATEPEN || r.type == FILLRGN || r.type == LINETO)
            seq.push_back(r.type);
    }
    EXPECT_EQ(seq, (std::vector<std::uint32_t>{CREATEPEN, LINETO, 0x80000008u, FILLRGN, CREATEPEN, LINETO}));
}

TEST(MetafileTest, TextIsUtf16WithAdvancesAndBackground)
{
    // h, a-umlaut, the euro sign, an emoji outside the basic plane and x: five characters in six
    // UTF-16 units.
    const QString text = QStringLiteral("h\u00E4\u20AC\U0001F600x");
    Surface ref(10, 10);
    TMetafile mf(200, 100);
    int width = 0, height = 0;
    {
        TMetafileCanvas c(&mf, &ref.canvas);
        c.Font().SetColor(clBlue);
        c.Font().SetStyle(fsItalic | fsUnderline);
        c.Brush().SetColor(clYellow);
        c.TextOut(7, 9, text);
        width = c.TextWidth(text);
        height = c.TextHeight(text);
        c.Brush().SetStyle(bsClear);
        c.TextOut(7, 40, QStringLiteral("B"));
    }
    const std::vector<Record> recs = Records(mf);
    std::vector<const Record *> texts;
    for (const Record &r : recs)
        if (r.type == EXTTEXTOUTW)
            texts.push_back(&r);
    ASSERT_EQ(texts.size(), 2u);
    const Record &t = *texts[0];
    EXPECT_EQ(Text(t), text);
    EXPECT_EQ(t.U32(44), 6u); // the emoji takes two UTF-16 units
    EXPECT_EQ(t.I32(36), 7);
    EXPECT_EQ(t.I32(40), 9);
    EXPECT_EQ(t.U32(52) & 2u, 2u); // opaque
    // The opaque rectangle runs from the origin (7,9) by the measured width and height.
    EXPECT_EQ((std::vector<int>{t.I32(56), t.I32(60), t.I32(64), t.I32(68)}),
              (std::vector<int>{7, 9, 7 + width, 9 + height}));
    int sum = 0;
    // The advances are 32-bit values starting at the offset stored at 72, and they must add up to
    // the canvas's TextWidth.
    for (int i = 0; i < 6; ++i)
        sum += t.I32(static_cast<int>(t.U32(72)) + 4 * i);
    EXPECT_EQ(sum, width);
    EXPECT_EQ(texts[1]->U32(52) & 2u, 0u);

    const Record *font = First(recs, EXTCREATEFONTINDIRECTW);
    ASSERT_NE(font, nullptr);
    // The height at 12 is the default font height and the weight of 400 at 28 is normal weight.
    EXPECT_EQ(font->I32(12), TFont::DefaultHeight);
    EXPECT_EQ(font->I32(28), 400);
    EXPECT_EQ(font->data.at(32), 1); // italic
    EXPECT_EQ(font->data.at(33), 1); // underline
    QString face;
    // The face name takes up to 32 UTF-16 units from offset 40 and is read until the first zero.
    for (int i = 0; i < 32 && font->U16(40 + 2 * i); ++i)
        face.append(QChar(font->U16(40 + 2 * i)));
    EXPECT_EQ(face, QStringLiteral("Arial"));

    std::vector<std::uint32_t> bk, colors;
    for (const Record &r : recs) {
        if (r.type == SETBKMODE)
            bk.push_back(r.U32(8));
        if (r.type == SETTEXTCOLOR || r.type == SETBKCOLOR)
            colors.push_back(r.U32(8));
    }
    EXPECT_EQ(bk, (std::vector<std::uint32_t>{1, 2, 1})); // lines start transparent
    // The second text keeps the blue text colour and, being transparent, needs no background
    // colour, so only two colour records appear.
    EXPECT_EQ(colors, (std::vector<std::uint32_t>{static_cast<std::uint32_t>(clBlue),
                                                  static_cast<std::uint32_t>(clYellow)}));
}

TEST(MetafileTest, TextMetricsAreThoseOfTheScreenCanvas)
{
    Surface ref(10, 10);
    TMetafile mf(10, 10);
    // For each font the recording canvas's text width and height must equal those of the reference
    // canvas exactly, including a positive cell height and a second family.
    TMetafileCanvas c(&mf, &ref.canvas);
    struct Font
    {
        const char *name;
        int height;
        TFontStyles style;
    };
    const Font fonts[] = {{"Arial", -13, 0}, {"Arial", -22, fsBold}, {"Arial", 18, 0}, {"DejaVu Sans", -11, fsItalic}};
    const QString s = QStringLiteral("Relative humidity 50 %");
    for (const Font &f : fonts) {
        // Both canvases get the same font so that their measurements can be compared.
        for (TCanvas *cv : {static_cast<TCanvas *>(&ref.canvas), static_cast<TCanvas *>(&c)}) {
            cv->Font().SetName(QString::fromLatin1(f.name));
            cv->Font().SetHeight(f.height);
            cv->Font().SetStyle(f.style);
        }
        EXPECT_EQ(c.TextWidth(s), ref.canvas.TextWidth(s)) << f.name << f.height;
        EXPECT_EQ(c.TextHeight(s), ref.canvas.TextHeight(s)) << f.name << f.height;
        EXPECT_GT(c.TextWidth(s), 0);
    }
    EXPECT_FALSE(c.IsScreenCanvas());
    // A recording canvas has no pixels to read back, so GetPixel gives CLR_INVALID.
    EXPECT_EQ(c.GetPixel(0, 0), CLR_INVALID);

    // A reference at 144 ppi passes its resolution on to the recording canvas and to its font.
    QtCanvas printerLike(&ref.image, false, 144);
    TMetafile mf2(10, 10);
    TMetafileCanvas c2(&mf2, &printerLike);
    EXPECT_EQ(c2.PixelsPerInch(), 144);
    EXPECT_EQ(c2.Font().PixelsPerInch(), 144);
}

TEST(MetafileTest, ImagesAreDeviceIndependentBitmaps)
{
    QImage img(3, 2, QImage::Format_RGB32);
    img.setPixel(0, 0, qRgb(255, 0, 0));
    img.setPixel(1, 0, qRgb(0, 255, 0));
    img.setPixel(2, 0, qRgb(0, 0, 255));
    img.setPixel(0, 1, qRgb(1, 2, 3));
    img.setPixel(1, 1, qRgb(4, 5, 6));
    img.setPixel(2, 1, qRgb(7, 8, 9));
    const std::vector<Record> recs = Recorded([&](TCanvas &c) { c.StretchDraw(10, 20, 30, -40, img, SRCAND); });
    const Record *s = First(recs, STRETCHDIBITS);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->I32(24), 10);
    EXPECT_EQ(s->I32(28), 20);
    EXPECT_EQ(s->I32(40), 3);
    EXPECT_EQ(s->I32(44), 2);
    // STRETCHDIBITS holds the destination origin at 24 and 28, the source size at 40 and 44, the
    // raster operation at 68 and the destination extent, kept negative, at 72 and 76.
    EXPECT_EQ(s->U32(68), SRCAND);
    EXPECT_EQ(s->I32(72), 30);
    EXPECT_EQ(s->I32(76), -40);
    // The record stores the offsets to its bitmap header and to its pixel bits at 48 and 56.
    const int bmi = static_cast<int>(s->U32(48)), bits = static_cast<int>(s->U32(56));
    EXPECT_EQ(s->U32(bmi), 40u);
    EXPECT_EQ(s->I32(bmi + 4), 3);
    EXPECT_EQ(s->I32(bmi + 8), 2);
    // A 40-byte info header describes the 3x2 image at 24 bits per pixel.
    EXPECT_EQ(s->U16(bmi + 14), 24);
    EXPECT_EQ(s->U32(60), 24u); // two rows of 9 bytes, each padded to 12
    // Bottom row first, blue-green-red order.
    auto byte = [&](int off) { return static_cast<unsigned char>(s->data.at(bits + off)); };
    EXPECT_EQ((std::vector<int>{byte(0), byte(1), byte(2)}), (std::vector<int>{3, 2, 1}));
    EXPECT_EQ((std::vector<int>{byte(12), byte(13), byte(14)}), (std::vector<int>{0, 0, 255}));
    // Mirrored upwards: the box ends at y 20.
    EXPECT_EQ((std::vector<int>{s->I32(8), s->I32(12), s->I32(16), s->I32(20)}),
              (std::vector<int>{10, -19, 39, 20}));
}

TEST(MetafileTest, AnUnknownRasterOperationIsRefusedAndNotRecorded)
{
    Surface ref(10, 10);
    TMetafile mf(50, 50);
    {
        TMetafileCanvas c(&mf, &ref.canvas);
        QImage img(2, 2, QImage::Format_RGB32);
        img.fill(0xFF000000u);
        // The unrecognized code throws before anything is written, so the finished picture holds
        // no image record.
        EXPECT_THROW(c.StretchDraw(0, 0, 5, 5, img, 0x00F00021), std::invalid_argument);
    }
    EXPECT_EQ(First(Records(mf), STRETCHDIBITS), nullptr);
}

TEST(MetafileTest, PlayingBackGivesTheDirectDrawingPixelForPixel)
{
    Surface direct(200, 100);
    Scene(direct.canvas);

    Surface played(200, 100);
    TMetafile mf(200, 100);
    {
        TMetafileCanvas c(&mf, &played.canvas);
        Scene(c);
    }
    // Recording does not draw on the reference surface, so played.image is still white when the
    // metafile is played into it; playback must then match the direct drawing exactly.
    mf.Draw(played.canvas, TRect{0, 0, 200, 100});
    // For a look in other programs: NIMBREL_EMF_SCENE=<file.emf>.
    const QString keep = qEnvironmentVariable("NIMBREL_EMF_SCENE");
    if (!keep.isEmpty()) {
        EXPECT_TRUE(mf.SaveToFile(keep) && direct.image.save(keep + QStringLiteral(".png")));
    }
    // More than 2000 inked pixels shows that the scene really drew, so the equality is not between
    // two blank images.
    EXPECT_GT(InkCount(direct.image), 2000);
    EXPECT_TRUE(SameImage(direct.image, played.image));
}

TEST(MetafileTest, PlayingBackRestoresTheTargetState)
{
    Surface ref(60, 40);
    TMetafile mf(60, 40);
    {
        TMetafileCanvas c(&mf, &ref.canvas);
        c.Pen().SetColor(clRed);
        c.Pen().SetWidth(3);
        c.Brush().SetColor(clBlue);
        c.Font().SetHeight(-20);
        c.Rectangle(1, 1, 20, 20);
        c.TextOut(2, 2, QStringLiteral("x"));
    }
    Surface target(60, 40);
    target.canvas.Pen().SetColor(clGreen);
    target.canvas.Brush().SetStyle(bsClear);
    target.canvas.Font().SetHeight(-9);
    target.canvas.MoveTo(7, 8);
    // Copies of pen, brush and font taken before playback must compare equal afterwards, as must
    // the pen position (7,8), although the recording changed all of them.
    const TPen pen = target.canvas.Pen();
    const TBrush brush = target.canvas.Brush();
    const TFont font = target.canvas.Font();
    target.canvas.StretchDraw(TRect{0, 0, 60, 40}, mf);
    EXPECT_GT(InkCount(target.image), 0);
    EXPECT_EQ(target.canvas.Pen(), pen);
    EXPECT_EQ(target.canvas.Brush(), brush);
    EXPECT_EQ(target.canvas.Font(), font);
    EXPECT_EQ(target.canvas.PenPos(), (TPoint{7, 8}));
}

TEST(MetafileTest, PlayingIntoALargerBoxScalesThePicture)
{
    Surface ref(10, 10);
    TMetafile mf(100, 50);
    {
        TMetafileCanvas c(&mf, &ref.canvas);
        c.Brush().SetColor(clRed);
        c.FillRect(TRect{10, 10, 30, 20});
    }
    Surface target(300, 150);
    // A 200x100 box for a 100x50 picture doubles both axes. The rectangle 10..30 by 10..20 lands
    // at 50+20=70 to 50+60=110 and at 20+20=40 to 20+40=60, a 40x20 block.
    mf.Draw(target.canvas, TRect{50, 20, 250, 120}); // twice the size, shifted
    QRect ink;
    for (int y = 0; y < 150; ++y)
        for (int x = 0; x < 300; ++x)
            if (target.canvas.GetPixel(x, y) == clRed)
                ink |= QRect(x, y, 1, 1);
    EXPECT_EQ(ink, QRect(70, 40, 40, 20));
    // Exactly 800 inked pixels also rules out blurred edges and stray marks.
    EXPECT_EQ(InkCount(target.image), 40 * 20);
}

TEST(MetafileTest, ThePictureIsCompleteWhenTheCanvasGoes)
{
    Surface ref(10, 10);
    TMetafile mf(80, 60);
    auto c = std::make_unique<TMetafileCanvas>(&mf, &ref.canvas);
    c->Rectangle(1, 1, 30, 30);
    EXPECT_EQ(Records(mf).size(), 2u); // still the empty picture
    c.reset();
    EXPECT_NE(First(Records(mf), RECTANGLE), nullptr);

    // Closing early completes it too; later drawing is dropped.
    TMetafile mf2(80, 60);
    TMetafileCanvas c2(&mf2, &ref.canvas);
    c2.Ellipse(0, 0, 10, 10);
    // The second Close does nothing harmful, and the rectangle drawn between the two calls is
    // never recorded.
    c2.Close();
    c2.Rectangle(0, 0, 10, 10);
    c2.Close();
    const std::vector<Record> recs = Records(mf2);
    EXPECT_NE(First(recs, ELLIPSE), nullptr);
    EXPECT_EQ(First(recs, RECTANGLE), nullptr);
    EXPECT_TRUE(c2.IsClosed());
}

TEST(MetafileTest, ASecondCanvasReplacesThePicture)
{
    Surface ref(10, 10);
    TMetafile mf(80, 60);
    TMetafileCanvas first(&mf, &ref.canvas);
    first.Ellipse(0, 0, 10, 10);
    {
        TMetafileCanvas second(&mf, &ref.canvas); // closes the first one
        EXPECT_TRUE(first.IsClosed());
        second.Rectangle(0, 0, 10, 10);
    }
    const std::vector<Record> recs = Records(mf);
    // Only the second canvas's drawing survives; the ellipse from the first is gone.
    EXPECT_EQ(First(recs, ELLIPSE), nullptr);
    EXPECT_NE(First(recs, RECTANGLE), nullptr);
}

TEST(MetafileTest, ACanvasOutlivingItsMetafileRecordsNowhere)
{
    Surface ref(10, 10);
    auto mf = std::make_unique<TMetafile>(20, 20);
    TMetafileCanvas c(mf.get(), &ref.canvas);
    c.Rectangle(0, 0, 5, 5);
    // Once the metafile is destroyed the canvas still accepts calls, records nothing and can still
    // measure text.
    mf.reset();
    c.Rectangle(1, 1, 6, 6);
    c.TextOut(0, 0, QStringLiteral("still fine"));
    c.Close();
    EXPECT_GT(c.TextWidth(QStringLiteral("w")), 0);
}

TEST(MetafileTest, ClearPenMarksSpanThePictureAndAnUnsizedPictureTakesItsExtent)
{
    Surface ref(10, 10);
    TMetafile mf; // no size given
    {
        TMetafileCanvas c(&mf, &ref.canvas);
        c.Pen().SetColor(clWhite);
        c.Pen().SetStyle(psClear);
        c.MoveTo(0, 0);
        c.LineTo(1, 1);
        c.MoveTo(119, 51);
        c.LineTo(120, 52);
    }
    // Clear-pen lines still count toward the extent: the farthest point, (120,52), gives a 121 by
    // 53 picture.
    EXPECT_EQ(mf.Width(), 121);
    EXPECT_EQ(mf.Height(), 53);
    const Record h = Records(mf).front();
    EXPECT_EQ((std::vector<int>{h.I32(8), h.I32(12), h.I32(16), h.I32(20)}), (std::vector<int>{0, 0, 120, 52}));
    EXPECT_EQ(h.I32(32), 3201); // 121 px at 96 per inch in 0.01 mm
    // Clear lines leave no ink when played.
    Surface target(130, 60);
    mf.Draw(target.canvas, TRect{0, 0, mf.Width(), mf.Height()});
    EXPECT_EQ(InkCount(target.image), 0);
}

TEST(MetafileTest, SizeChangesReachTheFrameAndNegativeSizesAreZero)
{
    TMetafile mf(100, 100);
    // A negative width is stored as 0 and makes the picture empty, while the height of 250 is
    // kept.
    mf.SetSize(-5, 250);
    EXPECT_EQ(mf.Width(), 0);
    EXPECT_TRUE(mf.Empty());
    mf.SetWidth(500);
    const Record h = Records(mf).front();
    // The frame is in hundredths of a millimetre: 500 * 2540 / 96 = 13229.2 rounds to 13229, and
    // 250 gives 6614.6, rounded to 6615.
    EXPECT_EQ(h.I32(32), static_cast<int>(std::lround(500 * 2540.0 / mf.PixelsPerInch())));
    EXPECT_EQ(h.I32(36), static_cast<int>(std::lround(250 * 2540.0 / mf.PixelsPerInch())));
    EXPECT_TRUE(mf.IsEnhancedMetafile());
    // A canvas must have a metafile to record into.
    EXPECT_THROW(TMetafileCanvas(nullptr), std::invalid_argument);
}

TEST(MetafileTest, SavesItsBytesToAFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    Surface ref(10, 10);
    TMetafile mf(40, 30);
    {
        TMetafileCanvas c(&mf, &ref.canvas);
        c.Ellipse(0, 0, 40, 30);
    }
    const QString path = dir.filePath(QStringLiteral("p.emf"));
    ASSERT_TRUE(mf.SaveToFile(path));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), mf.Bytes());
    // A path inside a directory that does not exist makes SaveToFile return false.
    EXPECT_FALSE(mf.SaveToFile(dir.filePath(QStringLiteral("missing/p.emf"))));
}

} // namespace

namespace {

TEST(MetafileTest, ABitmapRedrawnAsAPictureKeepsItsPixels)
{
    // The way a bitmap becomes a picture: drawn at (0, 0) on a metafile
    // canvas of its size, with the screen as reference device.
    TBitmap bmp(23, 17);
    bmp.Canvas().Brush().SetColor(clTeal);
    bmp.Canvas().Rectangle(2, 3, 20, 15);
    bmp.Canvas().Pen().SetColor(clRed);
    bmp.Canvas().MoveTo(0, 16);
    bmp.Canvas().LineTo(22, 0);
    TMetafile mf(bmp.Width(), bmp.Height());
    {
        TMetafileCanvas c(&mf);
        // The bitmap goes in as one image record, and playback at the same size must give back its
        // pixels unchanged.
        c.StretchDraw(TRect{0, 0, bmp.Width(), bmp.Height()}, bmp);
    }
    EXPECT_NE(First(Records(mf), STRETCHDIBITS), nullptr);
    Surface target(23, 17);
    target.canvas.StretchDraw(TRect{0, 0, 23, 17}, mf);
    EXPECT_TRUE(SameImage(target.image, bmp.Image()));
}

TEST(MetafileTest, ALongFaceNameIsCutToTheRecordsRoom)
{
    const QString longName = QString(40, QLatin1Char('F'));
    const std::vector<Record> recs = Recorded([&](TCanvas &c) {
        c.Font().SetName(longName);
        c.TextOut(0, 0, QStringLiteral("a"));
    });
    const Record *font = First(recs, EXTCREATEFONTINDIRECTW);
    ASSERT_NE(font, nullptr);
    // The font record keeps a fixed 104 bytes however long the name is: 8 for type and size, 4 for
    // the handle and 92 for the logical font.
    EXPECT_EQ(font->data.size(), 104);
    QString face;
    for (int i = 0; i < 32 && font->U16(40 + 2 * i); ++i)
        face.append(QChar(font->U16(40 + 2 * i)));
    EXPECT_EQ(face, longName.left(31)); // the last of the 32 places ends the name
}

} // namespace

namespace {

TEST(MetafileTest, AdvancesOfLongTextsAddUpToTheirWidth)
{
    QString text;
    // Each repeat is A, V, an emoji as a surrogate pair and a space, which is five UTF-16 units,
    // so 10000 in all.
    for (int i = 0; i < 2000; ++i)
        text += QStringLiteral("AV\U0001F600 ");
    Surface ref(10, 10);
    TMetafile mf(100, 100);
    int width = 0;
    {
        TMetafileCanvas c(&mf, &ref.canvas);
        c.TextOut(0, 0, text);
        width = c.TextWidth(text);
    }
    const std::vector<Record> recs = Records(mf);
    const Record *t = First(recs, EXTTEXTOUTW);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->U32(44), static_cast<std::uint32_t>(text.size()));
    const int offDx = static_cast<int>(t->U32(72));
    long long sum = 0;
    for (int i = 0; i < text.size(); ++i) {
        const int d = t->I32(offDx + 4 * i);
        sum += d;
        // The low half of each surrogate pair gets an advance of 0, so the high half carries the
        // whole width and the total still equals TextWidth.
        if (text.at(i).isLowSurrogate())
            EXPECT_EQ(d, 0) << i;
        else
            EXPECT_GT(d, 0) << i;
    }
    EXPECT_EQ(sum, width);
}

} // namespace

namespace {

TEST(MetafileTest, BoundsAtTheEdgeOfTheCoordinateRangeDoNotWrap)
{
    const std::vector<Record> recs = Recorded([](TCanvas &c) {
        // A width-9 pen widens the bounds beyond the points, which at these coordinates would pass
        // the int range.
        c.Pen().SetWidth(9);
        const TPoint p[] = {{INT_MAX - 1, INT_MAX - 1}, {INT_MIN + 1, INT_MIN + 1}};
        c.Polyline(p, 2);
    });
    const Record *pl = First(recs, POLYLINE);
    ASSERT_NE(pl, nullptr);
    // The record's own bounds cover just the points. The header's bounds include the pen and are
    // clamped to INT_MIN and INT_MAX instead of wrapping.
    EXPECT_EQ((std::vector<int>{pl->I32(8), pl->I32(12), pl->I32(16), pl->I32(20)}),
              (std::vector<int>{INT_MIN + 1, INT_MIN + 1, INT_MAX - 1, INT_MAX - 1}));
    const Record &h = recs.front();
    EXPECT_EQ((std::vector<int>{h.I32(8), h.I32(12), h.I32(16), h.I32(20)}),
              (std::vector<int>{INT_MIN, INT_MIN, INT_MAX, INT_MAX}));
}

} // namespace

namespace {

TEST(MetafileTest, APictureShrunkFarKeepsItsTextInsideTheBox)
{
    Surface ref(10, 10);
    TMetafile mf(200, 100);
    {
        TMetafileCanvas c(&mf, &ref.canvas);
        c.Font().SetHeight(-20);
        c.Font().SetColor(clBlack);
        c.Brush().SetStyle(bsClear);
        c.TextOut(10, 10, QStringLiteral("WWWW"));
    }
    Surface target(60, 40);
    // The 200x100 picture goes into a 4x2 box, a fiftieth of its size, where the 20-pixel font
    // becomes less than half a pixel; the text must still not spill outside.
    mf.Draw(target.canvas, TRect{20, 20, 24, 22}); // a fiftieth of the size
    int outside = 0;
    for (int y = 0; y < 40; ++y) {
        for (int x = 0; x < 60; ++x) {
            // Pixels beyond x 26 or y 24 count as outside, leaving a few pixels of slack past the
            // box's right and bottom edges.
            if ((x < 20 || x > 26 || y < 20 || y > 24) && target.canvas.GetPixel(x, y) != clWhite)
                ++outside;
        }
    }
    EXPECT_EQ(outside, 0);
}

} // namespace
