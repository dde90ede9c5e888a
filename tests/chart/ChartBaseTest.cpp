/*
 * Exercises the chart base shared by the redizaz and Mollier probes, drawn onto the canvas and
 * image that ChartTest provides: the colours taken at creation, the point list with duplicate and
 * linked ids, hover and click hit tests with their callbacks, the legend row with its colour
 * chooser, enthalpy labels in Fahrenheit, and loading and saving the legend settings. Most tests
 * call Prepare on a probe, call DrawDiagram, keep a copy of the image and then compare pixels or
 * whole images after hovering or clicking. A hover mark must be erased bit for bit, so many checks
 * compare the image with that copy. ChartRegistryTest points the user settings store at its own
 * temporary folder for each test.
 */
#include "ChartFixture.h"

#include "platform/Registry.h"

#include <QApplication>
#include <QColorDialog>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cmath>

using namespace platform;

namespace {

// Settings key that the ChartRegistryTest cases write and read; their SetUp redirects the user
// store to a temporary folder, so the key lives only there.
const QString kPrefsKey = QStringLiteral("Software\\Corvane\\Nimbrel\\Preferences");

// Empty subclass so the TEST_F cases below group under their own name; all setup comes from
// ChartTest.
class ChartBaseTest : public ChartTest
{
};

// The four families are filled from the colour globals during construction: family 2 shows ColorRH
// as it was then (0x123456), not the 0x000080 set afterwards.
TEST_F(ChartBaseTest, CreationTakesTheColourSettingsOfThatMoment)
{
    ColorRH = 0x123456;
    RedizazProbe chart(canvas.get());
    ColorRH = 0x000080; // later changes do not reach an existing chart
    EXPECT_EQ(chart.FamilyAt(0)->v_Color, 0xC0C0C0);
    EXPECT_EQ(chart.FamilyAt(1)->v_Color, 0xC0C0C0);
    EXPECT_EQ(chart.FamilyAt(2)->v_Color, 0x123456);
    EXPECT_EQ(chart.FamilyAt(3)->v_Color, 0x008000);
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(chart.FamilyAt(i)->v_Title.isEmpty());
    // NoLegendBox in the square coordinates means that no legend box is highlighted.
    EXPECT_EQ(chart.v_SquareX1, NoLegendBox);
    EXPECT_EQ(chart.v_SquareY2, NoLegendBox);
    EXPECT_FALSE(chart.v_LegendVisible);
    EXPECT_EQ(chart.v_SelectPoint, nullptr);
    EXPECT_EQ(chart.v_Points, nullptr);
    EXPECT_EQ(chart.v_ScaleX, 0.0);
    // On the ordinary test canvas the horizontal device scale is 1.
    EXPECT_DOUBLE_EQ(chart.v_DeviceHorScale, 1.0);
}

// A canvas reporting four times the screen pixels per inch yields a device scale of 4.0, and
// ToPrinter reports true for it.
TEST_F(ChartBaseTest, DeviceScaleFollowsThePixelsPerInchOfTheCanvas)
{
    QImage other(100, 100, QImage::Format_RGB32);
    QtCanvas printerLike(&other, false, 4 * ScreenPixelsPerInch());
    MollierProbe chart(&printerLike);
    EXPECT_DOUBLE_EQ(chart.v_DeviceHorScale, 4.0);
    EXPECT_TRUE(chart.ToPrinter());
}

// RecordingProbe collects the value of each family line it draws, so the line sets can be checked
// without reading pixels.
TEST_F(ChartBaseTest, ChartWithoutPointsDrawsFamiliesAxesAndLegend)
{
    RecordingProbe<TRedizazDiagram> chart(canvas.get());
    Prepare(chart);
    chart.DrawDiagram(true);
    // With an empty list FindPoint finds nothing, for id 0 as well.
    EXPECT_EQ(chart.FindPoint(1), nullptr);
    EXPECT_EQ(chart.FindPoint(0), nullptr);
    ASSERT_EQ(chart.dbt.size(), 100u); // -40 ... 59
    EXPECT_DOUBLE_EQ(chart.dbt.front(), -40.0);
    EXPECT_DOUBLE_EQ(chart.dbt.back(), 59.0);
    // Absolute humidity lines step by 0.001, from 0.001 up to 0.045: 45 lines.
    ASSERT_EQ(chart.ah.size(), 45u);
    EXPECT_NEAR(chart.ah.front(), 0.001, 1e-15);
    EXPECT_NEAR(chart.ah.back(), 0.045, 1e-15);
    EXPECT_EQ(chart.rh, (std::vector<double>{10, 20, 30, 40, 50, 60, 70, 80, 90, 100}));
    ASSERT_EQ(chart.eLabel.size(), 18u); // -20 ... 150 kJ/kg
    for (size_t i = 0; i < chart.eLabel.size(); ++i) {
        EXPECT_EQ(chart.eLabel[i], -20 + 10 * static_cast<int>(i));
        // In SI units each enthalpy label equals the enthalpy of its line, with no offset.
        EXPECT_DOUBLE_EQ(chart.eSI[i], chart.eLabel[i]);
    }
    // Legend: four framed colour boxes below the plot.
    const int m = 2;
    // Legend row: box i starts v_MaxLegendItem pixels after box i-1, at v_LegendOffset below the
    // plot's bottom edge.
    const int y = chart.v_GraphRect.Bottom + chart.v_LegendOffset;
    const int th = chart.v_TextHeight;
    for (int i = 0; i < 4; ++i) {
        const int x = chart.v_GraphRect.Left + i * chart.v_MaxLegendItem;
        EXPECT_EQ(Pixel(x, y + m), clBlack) << i;
        // Centre of box i, with its frame m pixels in: for a text height of 16 that is x + 6, y +
        // 8, filled with the family colour.
        EXPECT_EQ(Pixel(x + (th - 2 * m) / 2, y + th / 2), chart.FamilyAt(i)->v_Color) << i;
    }
    // Each legend item is wider than the text of a family title.
    EXPECT_GT(chart.v_MaxLegendItem, canvas->TextWidth(QStringLiteral("Dry bulb temperature")));
}

// AddPoint takes id, name, dry bulb, absolute humidity, linked id and the hairline flag; ids need
// not be unique.
TEST_F(ChartBaseTest, DuplicateIdsUpdateMovesAllRemoveTakesTheFirst)
{
    RedizazProbe chart(canvas.get());
    // Before the first AddPoint there is no list, and UpdatePoint and RemovePoint leave v_Points
    // null.
    chart.UpdatePoint(1, 0, 0); // no list yet: nothing
    chart.RemovePoint(1);
    EXPECT_EQ(chart.v_Points, nullptr);
    chart.AddPoint(7, QStringLiteral("A"), 10, 0.005, 0, false);
    chart.AddPoint(8, QStringLiteral("B"), 11, 0.006, 7, true);
    chart.AddPoint(7, QStringLiteral("C"), 12, 0.007, 0, false);
    ASSERT_EQ(chart.PointCount(), 3);
    // FindPoint returns the first point with that id in list order.
    EXPECT_EQ(chart.FindPoint(7)->v_Name, QStringLiteral("A"));
    EXPECT_EQ(chart.FindPoint(8)->v_RelIndex, 7);
    EXPECT_TRUE(chart.FindPoint(8)->v_HairLines);

    // UpdatePoint moves every point with the id, here indices 0 and 2; point 8 keeps its 11
    // degrees.
    chart.UpdatePoint(7, 20, 0.01);
    for (int i : {0, 2}) {
        EXPECT_EQ(chart.PointAt(i)->v_Dbt, 20.0);
        EXPECT_EQ(chart.PointAt(i)->v_AH, 0.01);
    }
    EXPECT_EQ(chart.PointAt(1)->v_Dbt, 11.0);
    chart.UpdatePoint(99, 0, 0); // unknown id: nothing
    chart.RemovePoint(99);
    EXPECT_EQ(chart.PointCount(), 3);

    // RemovePoint takes only the first match, so "C" keeps id 7 and FindPoint now finds it.
    chart.RemovePoint(7);
    ASSERT_EQ(chart.PointCount(), 2);
    EXPECT_EQ(chart.PointAt(0)->v_Name, QStringLiteral("B"));
    EXPECT_EQ(chart.PointAt(1)->v_Name, QStringLiteral("C"));
    EXPECT_EQ(chart.FindPoint(7)->v_Name, QStringLiteral("C"));

    // RemovePoints empties the list back to a null v_Points.
    chart.RemovePoints();
    EXPECT_EQ(chart.v_Points, nullptr);
    EXPECT_EQ(chart.FindPoint(8), nullptr);
}

// A point at the very state of the point it links to adds nothing to the image, neither its marker
// nor its name nor its hairlines.
TEST_F(ChartBaseTest, PointOnItsLinkedPointIsNotDrawnTwice)
{
    const double w = air.AbsoluteHumidity(50, 25);
    QImage single;
    {
        RedizazProbe chart(canvas.get());
        Prepare(chart);
        chart.AddPoint(1, QStringLiteral("P1"), 25, w, 0, false);
        chart.DrawDiagram(true);
        // Copied inside the block, before that chart is destroyed and the canvas cleared.
        single = image.copy();
    }
    Clear();
    RedizazProbe chart(canvas.get());
    Prepare(chart);
    chart.AddPoint(1, QStringLiteral("P1"), 25, w, 0, false);
    chart.AddPoint(2, QStringLiteral("Other name"), 25, w, 1, true);
    chart.DrawDiagram(true);
    EXPECT_EQ(image, single);

    // Moved off its linked point it gets a red connection and its own marker.
    Clear();
    chart.UpdatePoint(2, 15, air.AbsoluteHumidity(50, 15));
    chart.DrawDiagram(true);
    // The redizaz MapX takes the temperature shifted by 40, and MapY takes 0.0451 minus the
    // absolute humidity; the midpoint of the two points lies on the red connection, checked with
    // ColorNear rather than one exact pixel.
    const int mx = (chart.MapX(25 + 40) + chart.MapX(15 + 40)) / 2;
    const int my = (chart.MapY(0.0451 - w) + chart.MapY(0.0451 - chart.FindPoint(2)->v_AH)) / 2;
    EXPECT_TRUE(ColorNear(mx, my, clRed));
    // Two pixels left of the moved point's centre lies its own red marker.
    EXPECT_EQ(Pixel(chart.MapX(15 + 40) - 2, chart.MapY(0.0451 - chart.FindPoint(2)->v_AH)), clRed);
}

// Every point shares one state, so only one name can show; the image tells which point was drawn.
TEST_F(ChartBaseTest, LinksThatComeBackRoundStillLeaveOneMarker)
{
    const double w = air.AbsoluteHumidity(50, 25);
    auto drawOne = [&](const QString &name) {
        Clear();
        RedizazProbe chart(canvas.get());
        Prepare(chart);
        chart.AddPoint(1, name, 25, w, 0, false);
        chart.DrawDiagram(true);
        return image.copy();
    };
    const QImage onlyA = drawOne(QStringLiteral("A"));
    const QImage onlyB = drawOne(QStringLiteral("B"));
    // The two names give different images, so the wrong choice of marker would show.
    ASSERT_NE(onlyA, onlyB);

    struct Link
    {
        int id, rel;
        const char *name;
    };
    struct Case
    {
        std::vector<Link> points;
        const QImage *expected;
        const char *what;
    };
    // In the ring case point 3 links into the pair 1 and 2; the expected image is that of "A", not
    // of point 3's name "B".
    const std::vector<Case> cases = {
        {{{1, 1, "A"}}, &onlyA, "linked to itself"},
        {{{1, 2, "A"}, {2, 1, "B"}}, &onlyA, "two linked to each other: the first in list order"},
        {{{2, 1, "B"}, {1, 2, "A"}}, &onlyB, "the same pair added the other way round"},
        {{{3, 1, "B"}, {1, 2, "A"}, {2, 1, "A"}}, &onlyA, "a point leading into a ring it is not part of"},
        {{{2, 1, "B"}, {1, 0, "A"}}, &onlyA, "an ordinary link to a point added later"},
    };
    for (const Case &c : cases) {
        Clear();
        RedizazProbe chart(canvas.get());
        Prepare(chart);
        for (const Link &l : c.points)
            chart.AddPoint(l.id, QString::fromLatin1(l.name), 25, w, l.rel, false);
        chart.DrawDiagram(true);
        // Linked 0 is the plain, unlinked form used by the other tests; in the last case point 2
        // sits on point 1, so only point 1 is drawn.
        EXPECT_TRUE(image == *c.expected) << c.what;
    }
}

// A link to an id that is not in the list draws the same as no link: same marker, no connection.
TEST_F(ChartBaseTest, LinkToAMissingIdDrawsNoConnection)
{
    const double w = air.AbsoluteHumidity(50, 25);
    QImage alone;
    {
        RedizazProbe chart(canvas.get());
        Prepare(chart);
        chart.AddPoint(1, QString(), 25, w, 0, false);
        // False draws without the legend, as the last legend test below relies on.
        chart.DrawDiagram(false);
        alone = image.copy();
    }
    Clear();
    RedizazProbe chart(canvas.get());
    Prepare(chart);
    chart.AddPoint(1, QString(), 25, w, 42, false);
    chart.DrawDiagram(false);
    EXPECT_EQ(image, alone);
}

// Point at 20 C, 50 %: hovering near it marks it, moving away restores
// the image bit for bit.
template <class Probe> void HoverRingsAPointAndRestores(QImage &image, Probe &chart, TAir &air)
{
    // Shared by the redizaz and Mollier tests; the probe type picks the mapping of air state to
    // pixels.
    const double w = air.AbsoluteHumidity(50, 20);
    chart.AddPoint(1, QStringLiteral("P1"), 20, w, 0, false);
    chart.DrawDiagram(true);
    const QImage drawn = image.copy();

    double T = 0, W = 0;
    // A pixel near (but not at) the point, within the tolerances.
    const bool redizaz = std::is_same_v<Probe, RedizazProbe>;
    // Mollier maps x from the absolute humidity and y from 60 minus the temperature; here the
    // mouse is 0.3 K and 0.0003 off the point.
    const int px = redizaz ? chart.MapX(20.3 + 40) : chart.MapX(w + 0.0003);
    const int py = redizaz ? chart.MapY(0.0451 - w - 0.0003) : chart.MapY(60 - 20.3);
    chart.ScreenToAir(px, py, T, W);
    // The mouse pixel must lie inside the plot, or the hover test would say nothing.
    ASSERT_NE(T, NoAirState);
    chart.OnHoover(px, py);
    // Hovering within the tolerances selects the point even though the mouse is not exactly on it.
    EXPECT_EQ(chart.v_SelectPoint, chart.FindPoint(1));
    EXPECT_NE(image, drawn);
    // The mark lies round the point: 6 pixels from its centre.
    const int cx = redizaz ? chart.MapX(60) : chart.MapX(w);
    const int cy = redizaz ? chart.MapY(0.0451 - w) : chart.MapY(40);
    // Five pixels from the centre is changed by the mark, twelve pixels is not.
    EXPECT_NE(image.pixel(cx + 5, cy), drawn.pixel(cx + 5, cy));
    EXPECT_EQ(image.pixel(cx + 12, cy), drawn.pixel(cx + 12, cy));

    // Hovering the same spot again keeps one mark; moving away removes it.
    chart.OnHoover(px, py);
    // A second hover on the selected point must not toggle the mark off.
    EXPECT_NE(image, drawn);
    // Near the top left corner of the plot no point is hit, so the selection clears and the image
    // returns to the copy.
    chart.OnHoover(chart.v_GraphRect.Left + 2, chart.v_GraphRect.Top + 2);
    EXPECT_EQ(chart.v_SelectPoint, nullptr);
    EXPECT_EQ(image, drawn);
}

TEST_F(ChartBaseTest, HoverOverAPointRingsItReportsItsStateAndMovingAwayRestores)
{
    std::vector<std::pair<double, double>> reports;
    RedizazProbe chart(canvas.get(), [&](double t, double w) { reports.emplace_back(t, w); });
    Prepare(chart);
    const double w = air.AbsoluteHumidity(50, 20);
    HoverRingsAPointAndRestores(image, chart, air);
    // One report per hover inside the plot in the helper: three, the repeated hover included.
    ASSERT_EQ(reports.size(), 3u);
    // The report snaps to the hit point, not to the air state under the mouse.
    EXPECT_EQ(reports[0].first, 20.0); // the point's exact state
    EXPECT_EQ(reports[0].second, w);
    // Outside the plot the callback still runs, with "no state".
    chart.OnHoover(2, 2);
    ASSERT_EQ(reports.size(), 4u);
    EXPECT_EQ(reports.back().first, NoAirState);
    EXPECT_EQ(reports.back().second, NoAirState);
}

// The Mollier mark inverts the pixels, so two pixels inside the disc are checked against their XOR
// with 0xFFFFFF.
TEST_F(ChartBaseTest, MollierHoverInvertsAFilledDiscAndRestores)
{
    MollierProbe chart(canvas.get());
    Prepare(chart);
    HoverRingsAPointAndRestores(image, chart, air);
    // Inside the disc every pixel is inverted while the mark is on.
    const double w = chart.FindPoint(1)->v_AH;
    const int cx = chart.MapX(w), cy = chart.MapY(40);
    // Read after the helper has removed its mark, so these are the plain drawn pixels.
    const TColor before = Pixel(cx, cy);
    const TColor besideBefore = Pixel(cx + 3, cy + 2);
    chart.OnHoover(cx, cy);
    EXPECT_EQ(Pixel(cx, cy), before ^ 0xFFFFFF);
    EXPECT_EQ(Pixel(cx + 3, cy + 2), besideBefore ^ 0xFFFFFF);
}

// After Clear and DrawDiagram the old mark is gone from the image; had the selection survived,
// erasing it on the next move would paint a stale ring onto the new drawing.
TEST_F(ChartBaseTest, ARedrawForgetsTheMarkSoNoGhostComesBack)
{
    RedizazProbe chart(canvas.get());
    Prepare(chart);
    chart.AddPoint(1, QStringLiteral("P1"), 20, air.AbsoluteHumidity(50, 20), 0, false);
    chart.DrawDiagram(true);
    const QImage drawn = image.copy();
    const int cx = chart.MapX(60), cy = chart.MapY(0.0451 - chart.FindPoint(1)->v_AH);
    chart.OnHoover(cx, cy);
    ASSERT_NE(chart.v_SelectPoint, nullptr);
    Clear();
    chart.DrawDiagram(true);
    EXPECT_EQ(chart.v_SelectPoint, nullptr);
    chart.OnHoover(chart.v_GraphRect.Left + 2, chart.v_GraphRect.Top + 2);
    EXPECT_EQ(image, drawn);
}

// Removing the selected point first erases its mark and clears the selection; the image matches
// the copy taken before any hover.
TEST_F(ChartBaseTest, RemovingTheRingedPointErasesTheRingFirst)
{
    RedizazProbe chart(canvas.get());
    Prepare(chart);
    chart.AddPoint(1, QStringLiteral("P1"), 20, air.AbsoluteHumidity(50, 20), 0, false);
    chart.AddPoint(2, QStringLiteral("P2"), 10, air.AbsoluteHumidity(50, 10), 0, false);
    chart.DrawDiagram(true);
    const QImage drawn = image.copy();
    chart.OnHoover(chart.MapX(60), chart.MapY(0.0451 - chart.FindPoint(1)->v_AH));
    ASSERT_EQ(chart.v_SelectPoint, chart.FindPoint(1));
    chart.RemovePoint(1);
    EXPECT_EQ(chart.v_SelectPoint, nullptr);
    EXPECT_EQ(image, drawn);
    // Point 2 at 10 degrees sits at MapX(50) on the redizaz chart.
    chart.OnHoover(chart.MapX(50), chart.MapY(0.0451 - chart.FindPoint(2)->v_AH));
    ASSERT_EQ(chart.v_SelectPoint, chart.FindPoint(2));
    chart.RemovePoints();
    EXPECT_EQ(chart.v_SelectPoint, nullptr);
    EXPECT_EQ(image, drawn);
    // No selection is left, so hovering an empty spot must not erase anything.
    chart.OnHoover(300, 300); // nothing left to erase
    EXPECT_EQ(image, drawn);
}

TEST_F(ChartBaseTest, MovingTheRingedPointErasesTheRingFirst)
{
    // The probe is owned through the base pointer; r and m keep the concrete type for the mapping
    // calls and the plot rectangle.
    for (bool mollier : {false, true}) {
        Clear();
        std::unique_ptr<TAirPropDiagram> owner;
        RedizazProbe *r = nullptr;
        MollierProbe *m = nullptr;
        if (mollier)
            owner.reset(m = new MollierProbe(canvas.get()));
        else
            owner.reset(r = new RedizazProbe(canvas.get()));
        TAirPropDiagram &chart = *owner;
        Prepare(chart);
        const double w = air.AbsoluteHumidity(50, 20);
        chart.AddPoint(1, QStringLiteral("P1"), 20, w, 0, false);
        chart.DrawDiagram(true);
        const QImage drawn = image.copy();
        const int x = mollier ? m->MapX(w) : r->MapX(60);
        const int y = mollier ? m->MapY(40) : r->MapY(0.0451 - w);
        chart.OnHoover(x, y);
        ASSERT_NE(image, drawn) << mollier;
        // Moved somewhere else, then the mouse moves off: no ring is left,
        // neither at the old place nor at the new one.
        chart.UpdatePoint(1, 10, air.AbsoluteHumidity(30, 10));
        // UpdatePoint erases the mark but does not repaint, so the image equals the one from
        // before the move.
        EXPECT_EQ(image, drawn) << mollier;
        const TRect rect = mollier ? m->v_GraphRect : r->v_GraphRect;
        chart.OnHoover(rect.Left + 2, rect.Top + 2);
        EXPECT_EQ(image, drawn) << mollier;
    }
}

// The click callback gets the state and the name of the hit point, or the state under the mouse
// and an empty name.
TEST_F(ChartBaseTest, ClickReportsTheHitPointOrTheStateUnderTheMouse)
{
    struct Click
    {
        double t, w;
        QString name;
    };
    std::vector<Click> clicks;
    RedizazProbe chart(canvas.get(), {}, [&](double t, double w, const QString &n) { clicks.push_back({t, w, n}); });
    Prepare(chart);
    const double w1 = air.AbsoluteHumidity(50, 20);
    chart.AddPoint(1, QStringLiteral("P1"), 20, w1, 0, false);
    // Twin sits on P1's exact state, so one click hits both.
    chart.AddPoint(2, QStringLiteral("Twin"), 20, w1, 0, false);
    chart.DrawDiagram(true);
    const QImage drawn = image.copy();

    chart.OnHoover(chart.MapX(60), chart.MapY(0.0451 - w1)); // ring on
    chart.OnClick(chart.MapX(60), chart.MapY(0.0451 - w1));
    // Clicking removes the hover mark without a redraw.
    EXPECT_EQ(image, drawn); // the click leaves the marks erased
    const int sx = chart.MapX(50), sy = chart.MapY(0.0451 - 0.002);
    chart.OnClick(sx, sy);
    chart.OnClick(1, 1);
    ASSERT_EQ(clicks.size(), 3u);
    EXPECT_EQ(clicks[0].t, 20.0);
    EXPECT_EQ(clicks[0].w, w1);
    EXPECT_EQ(clicks[0].name, QStringLiteral("P1")); // first in list order
    double T = 0, W = 0;
    // Off any point, the click reports just what ScreenToAir reads at that pixel.
    chart.ScreenToAir(sx, sy, T, W);
    EXPECT_EQ(clicks[1].t, T);
    EXPECT_EQ(clicks[1].w, W);
    EXPECT_TRUE(clicks[1].name.isEmpty());
    // Outside the plot the click callback still runs, with NoAirState.
    EXPECT_EQ(clicks[2].t, NoAirState);
    EXPECT_EQ(clicks[2].w, NoAirState);
}

// A mixture may lie beyond saturation (fog): the mouse hits it there on
// either chart, while a spot beyond saturation with no point still reads out
// no state.
TEST_F(ChartBaseTest, PointBeyondSaturationIsHitByHoverAndClick)
{
    // 0.0006 above the saturation humidity at 2.3 degrees: a state beyond the saturation curve.
    const double t = 2.3, w = air.AbsoluteHumidity(100, t) + 0.0006;
    for (bool mollier : {false, true}) {
        // Labels the failures of each pass with the chart type.
        SCOPED_TRACE(mollier ? "Mollier" : "redizazmetric");
        Clear();
        double hoverT = 0, hoverW = 0, clickT = 0, clickW = 0;
        QString clickName = QStringLiteral("unset");
        auto hover = [&](double T, double W) { hoverT = T, hoverW = W; };
        auto click = [&](double T, double W, const QString &n) { clickT = T, clickW = W, clickName = n; };
        std::unique_ptr<TAirPropDiagram> chart;
        if (mollier)
            chart = std::make_unique<MollierProbe>(canvas.get(), hover, click);
        else
            chart = std::make_unique<RedizazProbe>(canvas.get(), hover, click);
        Prepare(*chart);
        chart->AddPoint(3, QStringLiteral("P3"), t, w, 0, false);
        chart->DrawDiagram(true);
        auto pixel = [&](double T, double W) {
            // The same mappings as the redizaz and Mollier tests above, picked per chart type.
            return mollier ? QPoint(chart->MapX(W), chart->MapY(60 - T))
                           : QPoint(chart->MapX(T + 40), chart->MapY(0.0451 - W));
        };
        const QPoint at = pixel(t, w);
        double T = 0, W = 0;
        chart->ScreenToAir(at.x(), at.y(), T, W);
        // ScreenToAir gives no state beyond saturation, so the hits below must come from the point
        // itself.
        ASSERT_EQ(T, NoAirState); // beyond saturation

        chart->OnHoover(at.x(), at.y());
        EXPECT_EQ(hoverT, t);
        EXPECT_EQ(hoverW, w);
        chart->OnClick(at.x(), at.y());
        EXPECT_EQ(clickName, QStringLiteral("P3"));
        EXPECT_EQ(clickT, t);
        EXPECT_EQ(clickW, w);

        // A further 0.01 of humidity puts the mouse on fog with no point near: no state, empty
        // name.
        const QPoint fog = pixel(t, w + 0.01);
        chart->OnHoover(fog.x(), fog.y());
        EXPECT_EQ(hoverT, NoAirState);
        chart->OnClick(fog.x(), fog.y());
        EXPECT_TRUE(clickName.isEmpty());
        EXPECT_EQ(clickT, NoAirState);
    }
}

// A point stored with NoAirState is never hit, and the hover callback still runs once outside the
// plot.
TEST_F(ChartBaseTest, OutsideTheChartNoPointIsHitWhateverItsState)
{
    QString clickedName = QStringLiteral("unset");
    int hovers = 0;
    RedizazProbe chart(canvas.get(), [&](double, double) { ++hovers; },
                       [&](double, double, const QString &n) { clickedName = n; });
    Prepare(chart);
    chart.AddPoint(1, QStringLiteral("Far"), NoAirState, NoAirState, 0, false);
    chart.DrawDiagram(true);
    const QImage drawn = image.copy();
    chart.OnHoover(2, 2);
    EXPECT_EQ(hovers, 1);
    EXPECT_EQ(chart.v_SelectPoint, nullptr);
    EXPECT_EQ(image, drawn);
    chart.OnClick(2, 2);
    EXPECT_TRUE(clickedName.isEmpty());
}

// The click callback removes the very point it was told about while the name is still in use.
TEST_F(ChartBaseTest, ClickHandlerMayRemoveThePointItWasToldAbout)
{
    QString seen;
    std::unique_ptr<RedizazProbe> chart;
    chart = std::make_unique<RedizazProbe>(canvas.get(), nullptr, [&](double, double, const QString &name) {
        chart->RemovePoint(4);
        seen = name; // still valid after the removal
    });
    Prepare(*chart);
    // Built at run time: "4" with '4' replaced by 'P' gives "U" + "P", that is "UP".
    const QString upName = QStringLiteral("U") + QString::number(4).replace(QLatin1Char('4'), QLatin1Char('P'));
    chart->AddPoint(4, upName, 20, 0.005, 0, false);
    chart->DrawDiagram(true);
    // 20 degrees maps to MapX(60) and 0.005 to MapY(0.0451 - 0.005): the point's own pixel.
    chart->OnClick(chart->MapX(60), chart->MapY(0.0451 - 0.005));
    EXPECT_EQ(seen, QStringLiteral("UP"));
    EXPECT_EQ(chart->FindPoint(4), nullptr);
}

// Builds a redizaz probe with hover, click and legend callbacks, and a colour chooser stub that
// counts its calls, notes the colour offered and, only when confirm is set, answers 0x00AA55.
class LegendTest : public ChartTest
{
protected:
    void Make()
    {
        chart = std::make_unique<RedizazProbe>(
            canvas.get(), [this](double, double) { ++hovers; }, [this](double, double, const QString &) { ++clicks; },
            [this] { ++legendCalls; });
        Prepare(*chart);
        chart->SetColorChooser([this](TColor &c) {
            ++chooserCalls;
            offered = c;
            if (!confirm)
                return false;
            c = 0x00AA55;
            return true;
        });
        chart->DrawDiagram(true);
        drawn = image.copy();
    }
    // Left edge of legend box i, as in the legend check of the drawing test.
    int BoxX1(int i) const { return chart->v_GraphRect.Left + i * chart->v_MaxLegendItem; }
    // Last column of box i: text height minus 4, the same span as the highlighted square.
    int BoxX2(int i) const { return BoxX1(i) + chart->v_TextHeight - 4; }
    // Middle of the legend row vertically.
    int RowY() const { return chart->v_GraphRect.Bottom + chart->v_LegendOffset + chart->v_TextHeight / 2; }

    std::unique_ptr<RedizazProbe> chart;
    QImage drawn;
    int hovers = 0, clicks = 0, legendCalls = 0, chooserCalls = 0;
    bool confirm = false;
    TColor offered = -1;
};

// Hover covers the box up to its last column, while a click there opens no chooser and only
// removes the highlight.
TEST_F(LegendTest, HoverOnTheLastColumnOfABoxHighlightsItClickThereDoesNothing)
{
    Make();
    chart->OnHoover(BoxX2(2), RowY());
    EXPECT_EQ(chart->v_SquareX1, BoxX1(2));
    EXPECT_EQ(chart->v_SquareX2, BoxX2(2));
    EXPECT_EQ(chart->v_SquareY2 - chart->v_SquareY1, chart->v_TextHeight - 4);
    EXPECT_NE(image, drawn);
    // Moves over the legend row report no air state.
    EXPECT_EQ(hovers, 0); // no hover callback for the legend row

    chart->OnClick(BoxX2(2), RowY());
    EXPECT_EQ(chooserCalls, 0);
    EXPECT_EQ(legendCalls, 0);
    EXPECT_EQ(clicks, 0);
    EXPECT_EQ(chart->v_SquareX1, NoLegendBox);
    EXPECT_EQ(image, drawn);
}

// One pixel right of the box is outside it: no mark and no hover callback.
TEST_F(LegendTest, HoverRightOfTheBoxMarksNothing)
{
    Make();
    chart->OnHoover(BoxX2(1) + 1, RowY());
    EXPECT_EQ(chart->v_SquareX1, NoLegendBox);
    EXPECT_EQ(image, drawn);
    EXPECT_EQ(hovers, 0);
}

// From box 0 to box 3 the old mark is erased before the new one is drawn; leaving for the plot
// restores the copy and gives the only hover callback.
TEST_F(LegendTest, BoxMarkIsErasedBitForBitByTheNextMove)
{
    Make();
    chart->OnHoover(BoxX1(0) + 1, RowY());
    ASSERT_NE(image, drawn);
    chart->OnHoover(BoxX1(3) + 1, RowY()); // from one box to another
    EXPECT_EQ(chart->v_SquareX1, BoxX1(3));
    chart->OnHoover(chart->v_GraphRect.Left + 5, chart->v_GraphRect.Top + 5);
    EXPECT_EQ(image, drawn);
    EXPECT_EQ(hovers, 1);
}

// One column left of the last one is still clickable; the chooser is offered the family's current
// colour.
TEST_F(LegendTest, CancelledColourDialogStillCallsTheLegendCallback)
{
    Make();
    chart->OnClick(BoxX2(2) - 1, RowY());
    EXPECT_EQ(chooserCalls, 1);
    EXPECT_EQ(offered, 0x000080);
    // The legend callback runs whether the chooser confirms or not, and a cancel keeps the colour.
    EXPECT_EQ(legendCalls, 1);
    EXPECT_EQ(chart->FamilyAt(2)->v_Color, 0x000080);
    EXPECT_EQ(clicks, 0);
}

// The chosen colour goes to this chart's family only: the global ColorE keeps 0x008000.
TEST_F(LegendTest, ConfirmedColourBelongsToThisChartOnly)
{
    Make();
    confirm = true;
    chart->OnClick(BoxX1(3), RowY());
    EXPECT_EQ(legendCalls, 1);
    EXPECT_EQ(chart->FamilyAt(3)->v_Color, 0x00AA55);
    EXPECT_EQ(ColorE, 0x008000);
    Clear();
    chart->DrawDiagram(true);
    // Three pixels into the box, after a redraw, shows the new colour.
    EXPECT_EQ(Pixel(BoxX1(3) + 3, RowY()), 0x00AA55);
}

// Without a legend callback a click on the legend row is an ordinary chart click, and the chooser
// is never asked.
TEST_F(LegendTest, WithoutALegendCallbackOrLegendTheRowIsPartOfTheChartArea)
{
    chart =
        std::make_unique<RedizazProbe>(canvas.get(), nullptr, [this](double, double, const QString &) { ++clicks; });
    Prepare(*chart);
    chart->SetColorChooser([this](TColor &) {
        ++chooserCalls;
        return false;
    });
    chart->DrawDiagram(true);
    chart->OnClick(BoxX1(1) + 1, RowY());
    EXPECT_EQ(chooserCalls, 0);
    EXPECT_EQ(clicks, 1);

    Clear();
    chart->DrawDiagram(false);
    const QImage plain = image.copy();
    // Drawn without a legend, the row below the plot has no boxes to mark.
    chart->OnHoover(BoxX1(1) + 1, chart->v_GraphRect.Bottom + 3);
    EXPECT_EQ(chart->v_SquareX1, NoLegendBox);
    EXPECT_EQ(image, plain);
}

// Answers the next colour dialog that comes up: picks `pick` (or cancels
// when it is invalid) and notes the colour the dialog started with.
void AnswerColorDialog(QColor pick, QColor *offered)
{
    // Polls every 10 ms; until a colour dialog is the active modal widget, it schedules itself
    // again.
    QTimer::singleShot(10, [pick, offered] {
        auto *dlg = qobject_cast<QColorDialog *>(QApplication::activeModalWidget());
        if (!dlg) {
            AnswerColorDialog(pick, offered);
            return;
        }
        *offered = dlg->currentColor();
        if (pick.isValid()) {
            dlg->setCurrentColor(pick);
            dlg->accept();
        } else {
            dlg->reject();
        }
    });
}

// DefaultColorChooser opens a QColorDialog; the timer set up just before answers it.
TEST_F(LegendTest, LegendClickOpensThePlatformColourDialog)
{
    Make();
    chart->SetColorChooser(&TAirPropDiagram::DefaultColorChooser);
    QColor offeredColor;
    AnswerColorDialog(QColor(), &offeredColor);
    chart->OnClick(BoxX1(2) + 1, RowY());
    EXPECT_EQ(offeredColor, QColor(0x80, 0, 0)); // dark red, $000080
    EXPECT_EQ(legendCalls, 1);
    EXPECT_EQ(chart->FamilyAt(2)->v_Color, 0x000080);

    // TColor holds blue in the high byte: QColor(0x11, 0x22, 0x33) comes back as 0x332211.
    AnswerColorDialog(QColor(0x11, 0x22, 0x33), &offeredColor);
    chart->OnClick(BoxX1(0) + 1, RowY());
    EXPECT_EQ(offeredColor, QColor(0xC0, 0xC0, 0xC0));
    EXPECT_EQ(legendCalls, 2);
    EXPECT_EQ(chart->FamilyAt(0)->v_Color, 0x332211);
}

// The window the legend was clicked in is active again once the colour
// dialog closes, with the control that had the focus, also when nothing
// else gives it back (no window manager: the dialog leaves no window
// active as it hides).
TEST(ColourDialogFocus, WindowIsActiveWithItsFocusAfterTheDialog)
{
    // Two edits, with the focus on the second, so that focus going back to the first child would
    // be caught.
    QWidget window;
    auto *edit = new QLineEdit(&window);
    auto *other = new QLineEdit(&window);
    other->move(0, 40);
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    other->setFocus();
    ASSERT_TRUE(other->hasFocus());

    bool answered = false;
    QTimer poll;
    // answered ensures the dialog is rejected just once, even though the poll keeps running while
    // the dialog closes.
    QObject::connect(&poll, &QTimer::timeout, [&answered] {
        auto *dlg = qobject_cast<QColorDialog *>(QApplication::activeModalWidget());
        if (!dlg || answered || !dlg->isVisible())
            return;
        answered = true;
        // On finished the active window is cleared, as happens without a window manager; the
        // chooser must then give the window its activity back.
        QObject::connect(dlg, &QDialog::finished, [] { QApplication::setActiveWindow(nullptr); });
        dlg->reject();
    });
    poll.start(10);
    TColor color = 0x000080;
    // A rejected dialog makes DefaultColorChooser return false.
    EXPECT_FALSE(TAirPropDiagram::DefaultColorChooser(color));
    poll.stop();
    ASSERT_TRUE(answered);
    // Waits up to 5 seconds for the window to become active again.
    EXPECT_TRUE(QTest::qWaitFor([&window] { return QApplication::activeWindow() == &window; }, 5000));
    EXPECT_EQ(QApplication::focusWidget(), other);
    EXPECT_FALSE(edit->hasFocus());
}

// Sizes 0, 20 and 60 with a border of 10 leave too little plot: nothing is drawn, and hover and
// click draw nothing either.
TEST_F(ChartBaseTest, TooSmallAnAreaDrawsNothingAndReportsNoState)
{
    for (int size : {0, 20, 60}) {
        Clear();
        RedizazProbe r(canvas.get());
        MollierProbe m(canvas.get());
        for (TAirPropDiagram *c : {static_cast<TAirPropDiagram *>(&r), static_cast<TAirPropDiagram *>(&m)}) {
            c->SetDimensions(size, size);
            c->SetBorder(10);
            c->AddPoint(1, QStringLiteral("P"), 20, 0.005, 0, true);
            c->DrawDiagram(true);
            double T = 0, W = 0;
            c->ScreenToAir(size / 2, size / 2, T, W);
            EXPECT_EQ(T, NoAirState);
            EXPECT_EQ(W, NoAirState);
            c->OnHoover(size / 2, size / 2);
            c->OnClick(size / 2, size / 2);
        }
        // kWidth by kHeight is the canvas image; it must still be all white after both charts.
        QImage white(kWidth, kHeight, QImage::Format_RGB32);
        white.fill(Qt::white);
        EXPECT_EQ(image, white) << size;
    }
}

TEST_F(ChartBaseTest, FahrenheitStartsAtMinus40AndCountsEnthalpyFromZeroFahrenheit)
{
    // Imperial units switch the dry bulb unit to index 1, Fahrenheit.
    UseImperialUnits();
    RecordingProbe<TRedizazDiagram> chart(canvas.get());
    Prepare(chart);
    chart.DrawDiagram(true);
    EXPECT_EQ(chart.v_CurrDBTUnit, 1);
    EXPECT_EQ(chart.v_MinDBT, -40);
    // 0 degrees F is -160/9 degrees C, since (0 - 32) * 5 / 9 = -160/9.
    const double dryAt0F = air.Enthalpy(0.0, -160.0 / 9.0);
    EXPECT_LT(dryAt0F, 0.0);
    // The offset lifts the enthalpy of dry air at 0 F to zero, so the labels start at 0.
    EXPECT_DOUBLE_EQ(chart.v_DeltaEnthalpy, -dryAt0F);
    EXPECT_EQ(chart.v_MinE, 0);
    // One dry-bulb line per degree F from -40 F up to 139 F.
    ASSERT_EQ(chart.dbt.size(), 180u);
    // 180 lines, one per degree F from -40 to 139; the last sits at (139 - 32) * 5 / 9, about 59.4
    // degrees C.
    EXPECT_NEAR(chart.dbt.back(), (139.0 - 32.0) * 5.0 / 9.0, 1e-9);
    // The enthalpy label 0 is the line through dry air at 0 F; labels
    // step by 5 BTU/lbs.
    ASSERT_FALSE(chart.eSI.empty());
    EXPECT_EQ(chart.eLabel[0], 0);
    EXPECT_EQ(chart.eLabel[1], 5);
    EXPECT_NEAR(air.DryBulbTemp(chart.eSI[0], 0.0), -160.0 / 9.0, 1e-6);
    // 5 BTU/lb is 5 * 2.326 = 11.63 kJ/kg between labels.
    EXPECT_NEAR(chart.eSI[1] - chart.eSI[0], 5 * 2.326, 1e-9);
    // The last enthalpy line is at most 150 kJ/kg, and one more step would pass it.
    EXPECT_LE(chart.eSI.back(), 150.0);
    EXPECT_GT(chart.eSI.back() + 5 * 2.326, 150.0);
}

TEST_F(ChartBaseTest, FahrenheitWithSIEnthalpyStillStepsByTen)
{
    // Only the temperature unit changes to Fahrenheit; enthalpy stays in SI.
    TU_Form::SetNewIndex(U_Temperature, 1, false);
    RecordingProbe<TMollierDiagram> chart(canvas.get());
    Prepare(chart);
    chart.DrawDiagram(false);
    EXPECT_GT(chart.v_DeltaEnthalpy, 17.0);
    EXPECT_EQ(chart.v_MinE, 0); // Round(-20 + 17.9) = -2, truncated to 0
    ASSERT_GE(chart.eLabel.size(), 2u);
    EXPECT_EQ(chart.eLabel[1] - chart.eLabel[0], 10);
    // The line labelled 0 lies at minus the offset, which is again the dry air enthalpy at 0 F.
    EXPECT_DOUBLE_EQ(chart.eSI[0], -chart.v_DeltaEnthalpy);
    EXPECT_DOUBLE_EQ(chart.eSI[1] - chart.eSI[0], 10.0);
}

// SetUp runs ChartTest's first and then points the user store at this test's folder; TearDown
// undoes that before ChartTest's own.
class ChartRegistryTest : public ChartTest
{
protected:
    void SetUp() override
    {
        ChartTest::SetUp();
        ASSERT_TRUE(dir.isValid());
        Registry::setUserConfigDir(dir.path());
    }
    void TearDown() override
    {
        Registry::setUserConfigDir(QString());
        ChartTest::TearDown();
    }
    // Sets the five legend globals in one call, mostly to values that differ from the defaults.
    static void SetAll(bool type, TColor dbt, TColor ah, TColor rh, TColor e)
    {
        DiagramType = type;
        ColorDBT = dbt;
        ColorAH = ah;
        ColorRH = rh;
        ColorE = e;
    }
    QTemporaryDir dir;
};

// With nothing stored every global gets its default, and loading creates the key.
TEST_F(ChartRegistryTest, MissingValuesLoadAsDefaultsAndTheKeyIsCreated)
{
    SetAll(false, 1, 2, 3, 4);
    TAirPropDiagram::LoadLegendFromRegistry(kPrefsKey);
    EXPECT_TRUE(DiagramType);
    EXPECT_EQ(ColorDBT, 0xC0C0C0);
    EXPECT_EQ(ColorAH, 0xC0C0C0);
    EXPECT_EQ(ColorRH, 0x000080);
    EXPECT_EQ(ColorE, 0x008000);
    EXPECT_TRUE(Registry().keyExists(kPrefsKey));
}

// LegendToRegistry writes five values, one per global.
TEST_F(ChartRegistryTest, SettingsSurviveARoundTrip)
{
    SetAll(false, 0x010203, 0x040506, 0x070809, 0x0A0B0C);
    TAirPropDiagram::LegendToRegistry(kPrefsKey);
    {
        Registry reg;
        ASSERT_TRUE(reg.openKeyReadOnly(kPrefsKey));
        EXPECT_EQ(reg.valueNames().size(), 5);
        EXPECT_EQ(reg.readInteger(QStringLiteral("ColorAH"), 0), 0x040506);
    }
    // The defaults in between show that the second load reads the stored values back.
    TAirPropDiagram::RestoreRegistryDefaults();
    EXPECT_TRUE(DiagramType);
    TAirPropDiagram::LoadLegendFromRegistry(kPrefsKey);
    EXPECT_FALSE(DiagramType);
    EXPECT_EQ(ColorDBT, 0x010203);
    EXPECT_EQ(ColorAH, 0x040506);
    EXPECT_EQ(ColorRH, 0x070809);
    EXPECT_EQ(ColorE, 0x0A0B0C);
}

// Each value is read on its own: a stored bool and integer are taken, a string in ColorRH falls
// back to its default, and missing values get theirs.
TEST_F(ChartRegistryTest, EachUnreadableValueFallsBackToItsOwnDefault)
{
    {
        Registry reg;
        ASSERT_TRUE(reg.openKey(kPrefsKey, true));
        reg.writeBool(QStringLiteral("DiagramType"), false);
        reg.writeString(QStringLiteral("ColorRH"), QStringLiteral("not a colour"));
        reg.writeInteger(QStringLiteral("ColorE"), 0x112233);
    }
    SetAll(true, 5, 5, 5, 5);
    TAirPropDiagram::LoadLegendFromRegistry(kPrefsKey);
    EXPECT_FALSE(DiagramType);
    EXPECT_EQ(ColorDBT, 0xC0C0C0);
    EXPECT_EQ(ColorAH, 0xC0C0C0);
    EXPECT_EQ(ColorRH, 0x000080);
    EXPECT_EQ(ColorE, 0x112233);
}

// RestoreRegistryDefaults only resets the globals; the key stays absent.
TEST_F(ChartRegistryTest, RestoringDefaultsWritesNothing)
{
    SetAll(false, 1, 2, 3, 4);
    TAirPropDiagram::RestoreRegistryDefaults();
    EXPECT_TRUE(DiagramType);
    EXPECT_EQ(ColorRH, 0x000080);
    EXPECT_FALSE(Registry().keyExists(kPrefsKey));
}

} // namespace
