// A chart drawn onto a metafile canvas, as the report draws its picture.

#include "ChartFixture.h"
#include "platform/EmfTestRecords.h"
#include "platform/Metafile.h"

#include <QString>
#include <cstring>
#include <map>
#include <set>

using namespace platform;

namespace {

// The picture size in pixels: the corner marks, the chart dimensions, the metafile and both
// comparison images all use it, so they change together.
constexpr int kPictureW = 1200;
constexpr int kPictureH = 520;

class MetafileChartTest : public ChartTest
{
protected:
    // Draws the chart kind with three linked points the way the report
    // does: corner marks with a clear pen, then the chart without legend.
    template <class Kind> void DrawReportChart(TCanvas &c)
    {
        // The pen is copied before the clear-pen marks and assigned back after them, so the chart
        // starts from the pen the canvas had.
        const TPen saved = c.Pen();
        c.Pen().SetColor(clWhite);
        c.Pen().SetStyle(psClear);
        c.Pen().SetWidth(1);
        c.MoveTo(0, 0);
        c.LineTo(1, 1);
        c.MoveTo(kPictureW - 1, kPictureH - 1);
        c.LineTo(kPictureW, kPictureH);
        c.Pen() = saved;

        Kind chart(&c);
        chart.SetAltitude(0.0);
        chart.SetDBTempTitle(QStringLiteral("Dry bulb temperature"));
        chart.SetAHTitle(QStringLiteral("Absolute humidity"));
        chart.SetRHTitle(QStringLiteral("Relative humidity"));
        chart.SetETitle(QStringLiteral("Enthalpy"));
        chart.SetDimensions(kPictureW, kPictureH);
        chart.AddPoint(1, QStringLiteral("P1"), 25.0, air.AbsoluteHumidity(50.0, 25.0), 0, true);
        chart.AddPoint(2, QStringLiteral("P2"), 12.0, air.AbsoluteHumidity(80.0, 12.0), 1, true);
        chart.AddPoint(3, QStringLiteral("P3"), 18.5, air.AbsoluteHumidity(64.0, 18.5), 0, true);
        chart.DrawDiagram(false);
    }

    template <class Kind> void Record(TMetafile &mf, const QtCanvas &reference)
    {
        // Arial is set on the recording canvas just as CheckPlaybackMatchesDirect sets it on the
        // direct canvas, so both draw with the same font name.
        TMetafileCanvas c(&mf, &reference);
        c.Font().SetName(QStringLiteral("Arial"));
        DrawReportChart<Kind>(c);
    }

    template <class Kind> void CheckValidPicture()
    {
        TMetafile mf(kPictureW, kPictureH);
        Record<Kind>(mf, *canvas);
        const QByteArray bytes = mf.Bytes();
        bool ok = false;
        // Split clears ok when the bytes do not parse into records; everything below reads the
        // list, so the test stops on failure.
        const std::vector<emftest::Record> recs = emftest::Split(bytes, &ok);
        ASSERT_TRUE(ok);
        ASSERT_GT(recs.size(), 100u);
        const emftest::Record &h = recs.front();
        EXPECT_EQ(h.type, emftest::HEADER);
        // The header must state the file's byte length and its record count, and the last record
        // must be end of file.
        EXPECT_EQ(h.U32(48), static_cast<std::uint32_t>(bytes.size()));
        EXPECT_EQ(h.U32(52), recs.size());
        EXPECT_EQ(recs.back().type, emftest::END_OF_FILE);
        // The corner marks make the bounds reach over the whole picture
        // (wide strokes at the edge may reach a little beyond).
        EXPECT_LE(h.I32(8), 0);
        EXPECT_LE(h.I32(12), 0);
        EXPECT_GE(h.I32(16), kPictureW);
        EXPECT_GE(h.I32(20), kPictureH);
        // No edge may pass more than 10 units outside the picture, which limits how far wide
        // strokes may spill.
        EXPECT_GT(h.I32(8), -10);
        EXPECT_LE(h.I32(16), kPictureW + 10);

        std::set<QString> texts;
        std::map<std::uint32_t, int> live; // object index -> times created less deleted
        std::uint32_t maxHandle = 0;
        int lines = 0;
        for (const emftest::Record &r : recs) {
            switch (r.type) {
            case emftest::EXTTEXTOUTW: texts.insert(emftest::Text(r)); break;
            case emftest::CREATEPEN:
            case emftest::CREATEBRUSHINDIRECT:
            case emftest::EXTCREATEFONTINDIRECTW:
                // Creating a pen, brush or font whose index is still alive fails; maxHandle keeps
                // the largest index seen, for the header check.
                EXPECT_EQ(live[r.U32(8)], 0) << "index reused while alive";
                ++live[r.U32(8)];
                maxHandle = std::max(maxHandle, r.U32(8));
                break;
            case emftest::DELETEOBJECT:
                EXPECT_EQ(live[r.U32(8)], 1) << "deleting an object that is not alive";
                --live[r.U32(8)];
                break;
            case emftest::LINETO:
            case emftest::POLYLINE16:
            case emftest::POLYBEZIER16: ++lines; break;
            default: break;
            }
        }
        // The header's handle count must exceed every object index used, and every created object
        // must be deleted by the end.
        EXPECT_GT(h.U16(56), maxHandle);
        for (const auto &[index, n] : live)
            EXPECT_EQ(n, 0) << "object " << index << " left alive";
        EXPECT_GT(lines, 50);
        for (const char *name : {"P1", "P2", "P3"})
            EXPECT_TRUE(texts.count(QString::fromLatin1(name))) << name;
        bool titled = false;
        for (const QString &t : texts)
            titled |= t.contains(QStringLiteral("Dry bulb temperature"));
        EXPECT_TRUE(titled);
    }

    template <class Kind> void CheckPlaybackMatchesDirect()
    {
        // The direct drawing goes on a picture canvas too, so the chart
        // takes the same printer-or-screen decisions.
        QImage direct(kPictureW, kPictureH, QImage::Format_RGB32);
        direct.fill(Qt::white);
        // Same pixels per inch as the fixture canvas, which the metafile gets as reference, so
        // both drawings measure alike.
        QtCanvas directCanvas(&direct, false, canvas->PixelsPerInch());
        directCanvas.Font().SetName(QStringLiteral("Arial"));
        DrawReportChart<Kind>(directCanvas);

        TMetafile mf(kPictureW, kPictureH);
        Record<Kind>(mf, *canvas);
        QImage played(kPictureW, kPictureH, QImage::Format_RGB32);
        played.fill(Qt::white);
        QtCanvas playedCanvas(&played, false, canvas->PixelsPerInch());
        // The target rectangle has the recorded size, so the played image is compared with the
        // direct one pixel for pixel.
        playedCanvas.StretchDraw(TRect{0, 0, kPictureW, kPictureH}, mf);

        int ink = 0, differ = 0;
        for (int y = 0; y < kPictureH; ++y) {
            const auto *a = reinterpret_cast<const std::uint32_t *>(direct.constScanLine(y));
            const auto *b = reinterpret_cast<const std::uint32_t *>(played.constScanLine(y));
            for (int x = 0; x < kPictureW; ++x) {
                // Ink counts non-white pixels of the direct image only, so two blank images cannot
                // pass; differ compares whole pixel values, alpha byte included.
                ink += (a[x] & 0xFFFFFF) != 0xFFFFFF;
                differ += a[x] != b[x];
            }
        }
        EXPECT_GT(ink, 10000);
        EXPECT_EQ(differ, 0);
    }
};

TEST_F(MetafileChartTest, RedizazChartMakesAValidPicture)
{
    CheckValidPicture<TRedizazDiagram>();
}

TEST_F(MetafileChartTest, MollierChartMakesAValidPicture)
{
    CheckValidPicture<TMollierDiagram>();
}

TEST_F(MetafileChartTest, RedizazPictureShowsAsTheChartDrawnDirectly)
{
    CheckPlaybackMatchesDirect<TRedizazDiagram>();
}

TEST_F(MetafileChartTest, MollierPictureShowsAsTheChartDrawnDirectly)
{
    CheckPlaybackMatchesDirect<TMollierDiagram>();
}

TEST_F(MetafileChartTest, ThePictureAsksTheChartForPrinterDrawing)
{
    TMetafile mf(kPictureW, kPictureH);
    TMetafileCanvas c(&mf, canvas.get());
    TRedizazDiagram chart(&c);
    // Only construction is needed: the chart reports printer drawing on a metafile canvas before
    // anything is sized or drawn.
    EXPECT_TRUE(chart.ToPrinter());
}

} // namespace
