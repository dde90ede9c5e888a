// Where every scale label and title of the two chart kinds lands, to the
// pixel, on a canvas that records its texts. Text is 7 pixels a character
// wide (8 in bold, so a width measured in the wrong style shows) and 15
// pixels high.

#include "ChartFixture.h"

#include <string>

using namespace platform;

namespace {

struct Text
{
    QString text;
    int x, y;
    bool bold;
    TColor color;
};

class TextCanvas : public TCanvas
{
public:
    TextCanvas() : TCanvas(ScreenPixelsPerInch()) {}
    std::vector<Text> texts;

    bool IsScreenCanvas() const override { return true; }
    void Rectangle(int, int, int, int) override {}
    void RoundRect(int, int, int, int, int, int) override {}
    void Ellipse(int, int, int, int) override {}
    void Arc(int, int, int, int, int, int, int, int) override {}
    void Polygon(const TPoint *, int) override {}
    void Polyline(const TPoint *, int) override {}
    void PolyBezier(const TPoint *, int) override {}
    int TextWidth(const QString &t) override
    {
        return ((Font().Style() & fsBold) ? 8 : 7) * static_cast<int>(t.size());
    }
    int TextHeight(const QString &) override { return 15; }
    void FillRect(const TRect &) override {}
    void StretchDraw(int, int, int, int, const QImage &, std::uint32_t) override {}
    using TCanvas::StretchDraw;
    TColor GetPixel(int, int) const override { return CLR_INVALID; }

protected:
    void DoLineTo(TPoint, TPoint) override {}
    void DoTextOut(int x, int y, const QString &t) override
    {
        texts.push_back({t, x, y, (Font().Style() & fsBold) != 0, Font().Color()});
    }
};

constexpr int TH = 15;
constexpr int CW = 7;
int Regular(const QString &s) { return 7 * static_cast<int>(s.size()); }
int Bold(const QString &s) { return 8 * static_cast<int>(s.size()); }
QString Caption(U_RepUnit unit) { return QStringLiteral(" (") + TU_Form::GetCurrentString(unit) + QStringLiteral(")"); }

// An expected text: its world position, mapped by the chart.
struct Expected
{
    QString text;
    bool bold;
    TColor color;
    double worldX, worldY;
};

class ChartLabelsTest : public ChartTest
{
protected:
    template <class Chart> void Draw(Chart &c, int width = 900)
    {
        c.SetDimensions(width, 666);
        c.SetBorder(10);
        c.SetDiagramTitle(QStringLiteral("Chart"));
        c.SetDBTempTitle(QStringLiteral("Dry bulb temperature"));
        c.SetAHTitle(QStringLiteral("Absolute humidity"));
        c.SetRHTitle(QStringLiteral("Relative humidity"));
        c.SetETitle(QStringLiteral("Enthalpy"));
        c.DrawDiagram(true);
    }

    // Each expected text is drawn exactly once, at its mapped position.
    template <class Chart> void ExpectAll(const Chart &c, const std::vector<Expected> &expected) const
    {
        for (const Expected &e : expected) {
            std::vector<const Text *> found;
            for (const Text &t : rec.texts)
                if (t.text == e.text && t.bold == e.bold && t.color == e.color)
                    found.push_back(&t);
            const std::string what = e.text.toStdString();
            ASSERT_EQ(found.size(), 1u) << what;
            EXPECT_EQ(found[0]->x, c.MapX(e.worldX)) << what;
            EXPECT_EQ(found[0]->y, c.MapY(e.worldY)) << what;
        }
    }

    // The first enthalpy line: -20 kJ/kg, or the label 0 from dry air at 0 F.
    void FirstEnthalpyLine(double hSI, double &twb, double &wsat) const
    {
        twb = air.WetBulbTemp(air.DryBulbTemp(hSI, 0.0), hSI);
        wsat = air.AbsoluteHumidity(100, twb);
    }

    TextCanvas rec;
};

TEST_F(ChartLabelsTest, RedizazScalesAndTitles)
{
    RedizazProbe c(&rec);
    Draw(c);
    ASSERT_EQ(c.v_TextHeight, TH);
    const TRect r = c.v_GraphRect;
    EXPECT_EQ(r, (TRect{Regular("-40") / 2 + 10, 2 * (TH + 2) + 10, 900 - 10 - CW - Regular("0.0451"),
                        666 - 5 - 3 * TH - TH}));
    const double sx = c.v_ScaleX, sy = c.v_ScaleY;
    const double titleY = -2.0 * (TH + 2) / sy;
    std::vector<Expected> e;
    e.push_back({QStringLiteral("Chart"), false, clBlack, (100 - Regular("Chart") / sx) / 2, titleY});
    for (int L = -40; L <= 60; L += 5) {
        const QString s = QString::number(L);
        e.push_back({s, false, clBlack, L + 40 - Regular(s) / 2.0 / sx, 0.0451 + (TH / 2) / sy});
    }
    e.push_back({QStringLiteral("Dry bulb temperature") + Caption(U_Temperature), true, clBlack, 0.0,
                 0.0451 + (TH + TH / 2) / sy});
    for (int i = 0; i <= 9; ++i) {
        const double w = i * 0.005;
        e.push_back({TU_Form::PutFmtDimensionedValue(w, U_Humidity, 1, true), false, clBlack,
                     100 + (TH / 2 + 2) / sx, 0.0451 - w - TH / 2.0 / sy});
    }
    const QString ahTitle = QStringLiteral("Absolute humidity") + Caption(U_Humidity);
    e.push_back({ahTitle, true, clBlack, 100 - Bold(ahTitle) / sx, titleY});
    double twb, wsat;
    FirstEnthalpyLine(-20, twb, wsat);
    e.push_back({QStringLiteral("-20"), false, ColorE, twb + 40 - Regular("-20") / sx, 0.0451 - wsat - TH / sy});
    e.push_back({QStringLiteral("Enthalpy") + Caption(U_Enthalpy), true, ColorE, 0.0, 0.0451 - wsat - TH / sy});
    ExpectAll(c, e);

    // Legend: the titles right of their boxes, one item width apart.
    const int item = Regular("Dry bulb temperature") + TH + CW;
    EXPECT_EQ(c.v_MaxLegendItem, item);
    const char *titles[] = {"Dry bulb temperature", "Absolute humidity", "Relative humidity", "Enthalpy"};
    for (int i = 0; i < 4; ++i) {
        int hits = 0;
        for (const Text &t : rec.texts)
            if (t.text == QLatin1String(titles[i])) {
                ++hits;
                EXPECT_EQ(t.x, r.Left + i * item + TH) << titles[i];
                EXPECT_EQ(t.y, r.Bottom + 3 * TH) << titles[i];
            }
        EXPECT_EQ(hits, 1) << titles[i];
    }
}

TEST_F(ChartLabelsTest, MollierScalesAndTitlesInBothUnitSystems)
{
    for (bool imperial : {false, true}) {
        SCOPED_TRACE(imperial ? "imperial" : "SI");
        rec.texts.clear();
        if (imperial)
            UseImperialUnits();
        MollierProbe c(&rec);
        Draw(c);
        const TRect r = c.v_GraphRect;
        EXPECT_EQ(r, (TRect{Regular("-40") + 10 + CW, 2 * (TH + 2) + 10 + TH / 2, 900 - 10 - Regular("100") - TH / 2,
                            666 - 5 - TH / 2 - TH}));
        const double sx = c.v_ScaleX, sy = c.v_ScaleY;
        const double titleY = -(2.0 * (TH + 2) + TH / 2) / sy;
        std::vector<Expected> e;
        e.push_back({QStringLiteral("Chart"), false, clBlack, (0.0451 - Regular("Chart") / sx) / 2, titleY});
        // Every five display degrees from -40 up to 60 C (140 F).
        const double step = imperial ? 25.0 / 9.0 : 5.0;
        int labels = 0;
        for (int i = 0; -40 + i * step <= 60 + 1e-9; ++i, ++labels) {
            const QString s = QString::number(-40 + 5 * i);
            e.push_back({s, false, clBlack, -(TH + Regular(s)) / sx, 60 - (-40 + i * step) - (TH / 2) / sy});
        }
        EXPECT_EQ(labels, imperial ? 37 : 21);
        e.push_back({QStringLiteral("Dry bulb temperature") + Caption(U_Temperature), true, clBlack,
                     -(Bold("-40") + CW) / sx, titleY});
        for (int i = 0; i <= 9; ++i) {
            const double w = i * 0.005;
            const QString s = TU_Form::PutFmtDimensionedValue(w, U_Humidity, 1, true);
            e.push_back({s, false, clBlack, w - Regular(s) / 2.0 / sx, -(TH + TH / 2 + 2) / sy});
        }
        const QString ahTitle = QStringLiteral("Absolute humidity") + Caption(U_Humidity);
        e.push_back({ahTitle, true, clBlack, 0.0451 - Bold(ahTitle) / sx, titleY});
        double twb, wsat;
        FirstEnthalpyLine(imperial ? -c.v_DeltaEnthalpy : -20.0, twb, wsat);
        const QString first = QString::number(c.v_MinE);
        e.push_back({first, false, ColorE, wsat, 60 - twb});
        e.push_back({QStringLiteral("Enthalpy") + Caption(U_Enthalpy), true, ColorE, wsat, 60 - twb + TH / sy});
        ExpectAll(c, e);
    }
}

// The window lays its entry column over the chart and tells the chart where:
// no text is drawn there, and the relative-humidity title moves to the
// nearest place that is clear, or is left out when there is none.
class CoveredChartTest : public ChartLabelsTest
{
protected:
    const Text *Find(const QString &text, bool bold) const
    {
        const Text *found = nullptr;
        for (const Text &t : rec.texts)
            if (t.text == text && t.bold == bold && (!found || t.x > found->x))
                found = &t;
        return found;
    }

    void ExpectNoneUnder(const TRect &cover) const
    {
        for (const Text &t : rec.texts) {
            const int w = t.bold ? Bold(t.text) : Regular(t.text);
            EXPECT_FALSE(t.x < cover.Right && cover.Left < t.x + w && t.y < cover.Bottom && cover.Top < t.y + TH)
                << t.text.toStdString() << " at " << t.x << ',' << t.y;
        }
    }

    const QString rhTitle = QStringLiteral("Relative humidity (%)");
};

TEST_F(CoveredChartTest, RedizazTitleGoesUpALineAndRightJustPastTheCover)
{
    // Wide enough for the title to fit between the cover and the humidity title.
    constexpr int width = 1200;
    RedizazProbe c(&rec);
    Draw(c, width);
    const Text *title = Find(rhTitle, true);
    ASSERT_NE(title, nullptr);
    const Text before = *title;
    const size_t all = rec.texts.size();
    const QString ahTitle = QStringLiteral("Absolute humidity") + Caption(U_Humidity);
    const int ahLeft = Find(ahTitle, true)->x;
    const int firstLine = c.MapY(-2.0 * (TH + 2) / c.v_ScaleY);
    ASSERT_LT(firstLine, before.y);

    // A column reaching 10 pixels into the title, down to the plot's middle.
    const TRect cover{0, 0, before.x + 10, (c.v_GraphRect.Top + c.v_GraphRect.Bottom) / 2};
    c.SetCoveredAreas({cover});
    rec.texts.clear();
    Draw(c, width);
    title = Find(rhTitle, true);
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->x, cover.Right);
    EXPECT_EQ(title->y, firstLine);
    EXPECT_LE(title->x + Bold(rhTitle) + CW, ahLeft);
    ExpectNoneUnder(cover);
    EXPECT_LT(rec.texts.size(), all); // the chart title "Chart" and labels under the cover are gone
    EXPECT_EQ(Find(QStringLiteral("Chart"), false), nullptr);

    // No room before the humidity title: the title is left out, not drawn
    // under the cover.
    const TRect wide{0, 0, ahLeft - Bold(rhTitle) - CW + 1, cover.Bottom};
    c.SetCoveredAreas({wide});
    rec.texts.clear();
    Draw(c, width);
    EXPECT_EQ(Find(rhTitle, true), nullptr);
    ExpectNoneUnder(wide);
    EXPECT_NE(Find(ahTitle, true), nullptr);

    // Without covers, everything as before.
    c.SetCoveredAreas({});
    rec.texts.clear();
    Draw(c, width);
    EXPECT_EQ(rec.texts.size(), all);
    title = Find(rhTitle, true);
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->x, before.x);
    EXPECT_EQ(title->y, before.y);
}

TEST_F(CoveredChartTest, MollierTitleRisesJustClearOfTheCoverAndStaysBelowItsNumber)
{
    MollierProbe c(&rec);
    Draw(c);
    const Text *title = Find(rhTitle, true);
    const Text *number = Find(QStringLiteral("100"), false); // the curve's, right of the plot
    ASSERT_NE(title, nullptr);
    ASSERT_NE(number, nullptr);
    const Text before = *title;
    ASSERT_GT(number->x, c.v_GraphRect.Right);
    const int numberBottom = number->y + TH;
    ASSERT_GT(before.y, numberBottom);

    // A column from 5 pixels into the title's cell down to the plot's bottom.
    const TRect cover{c.v_GraphRect.Right - 300, before.y + 5, 900, c.v_GraphRect.Bottom};
    c.SetCoveredAreas({cover});
    rec.texts.clear();
    Draw(c);
    title = Find(rhTitle, true);
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->x, before.x);
    EXPECT_EQ(title->y + TH, cover.Top);
    ExpectNoneUnder(cover);

    // Rising clear would take it over its number: left out.
    const TRect high{cover.Left, numberBottom + TH - 1, 900, c.v_GraphRect.Bottom};
    c.SetCoveredAreas({high});
    rec.texts.clear();
    Draw(c);
    EXPECT_EQ(Find(rhTitle, true), nullptr);
    ExpectNoneUnder(high);
}

} // namespace
