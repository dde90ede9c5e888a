/*
 * Draws a psychrometric chart in two layouts on a virtual canvas and turns mouse positions on it
 * into air states, legend clicks and hover marks. TAirPropDiagram holds the shared state: four
 * line families with titles and colours, the user's points and their links, the air model with a
 * memo of its answers, the plot rectangle and scales, and the current hover mark. DrawDiagram runs
 * CalculateLayout first, because the units, text sizes and scales it sets are read by every later
 * step. It then calls the virtual line, curve, point and axis hooks, which TRedizazDiagram fills
 * in with temperature across and humidity up, and TMollierDiagram with humidity across and
 * temperature up. Hover marks are drawn in NotXor, so drawing one twice erases it; every path that
 * moves or drops a point, or redraws, clears the mark first. The chart type and colours are
 * globals that LoadLegendFromRegistry, LegendToRegistry and RestoreRegistryDefaults move between
 * the store and the defaults.
 */
#include "chart/RedizazGraph.h"

#include "air/SI_Units.h"
#include "chart/Log.h"
#include "dialogs/BasicDlg.h"
#include "platform/QtCanvas.h"
#include "platform/Registry.h"
#include "platform/ScopeExit.h"

#include <QApplication>
#include <QColor>
#include <QColorDialog>

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdint>
#include <unordered_map>

using namespace platform;

namespace {

// The globals below start from these, and RestoreRegistryDefaults and the store reads also use
// them.
constexpr bool DefDiagramType = true;
constexpr TColor DefColorDBT = 0xC0C0C0;
constexpr TColor DefColorAH = 0xC0C0C0;
constexpr TColor DefColorRH = 0x000080;
constexpr TColor DefColorE = 0x008000;

} // namespace

// The defaults until loaded: where the store cannot be read, the chart is
// the standard one, not a black Mollier diagram.
bool DiagramType = DefDiagramType;
TColor ColorDBT = DefColorDBT;
TColor ColorAH = DefColorAH;
TColor ColorRH = DefColorRH;
TColor ColorE = DefColorE;

namespace {

// Chart range in degrees C and kg/kg.
constexpr double MaxW = 0.0451;
constexpr double MinT = ChartMinT;
constexpr double MaxT = ChartMaxT;

// Loop bounds compared with a little slack, so that a step accumulated in
// binary (5/9 K and the like) neither skips nor adds the last line.
constexpr double Slack = 1e-9;

// Edges included; a point whose state lies beyond either range, e.g. W = 0.05 against MaxW =
// 0.0451, gets no mark from DrawPointMark, and in the Mollier layout no link drawn from it.
bool InChart(const TPointType &P)
{
    return P.v_Dbt >= MinT && P.v_Dbt <= MaxT && P.v_AH >= 0.0 && P.v_AH <= MaxW;
}

// The colour goes through ColorToRGB before its red, green and blue channels are taken for QColor.
QColor ToQColor(TColor c)
{
    const TColor rgb = ColorToRGB(c);
    return QColor(GetRValue(rgb), GetGValue(rgb), GetBValue(rgb));
}

} // namespace

TGraphLineType::TGraphLineType(const QString &Title, TColor Color) : v_Color(Color), v_Title(Title) {}

TPointType::TPointType(const QString &Name, std::int32_t PointIndex, std::int32_t RelIndex, bool HairLines,
                       double Dbt, double AH)
    : v_HairLines(HairLines), v_PointIndex(PointIndex), v_RelIndex(RelIndex), v_Dbt(Dbt), v_AH(AH), v_Name(Name)
{
}

// ---------------------------------------------------------------------------
// Base

TAirPropDiagram::TAirPropDiagram(TCanvas *FromCanvas, TGraphHoover OnGraphHoover, TGraphClick OnGraphClick,
                                 TLegendClick OnLegendClick)
    : CTVirtualCanvas(FromCanvas), v_Air(std::make_unique<TAir>(0.0)), v_OnGraphHoover(std::move(OnGraphHoover)),
      v_OnGraphClick(std::move(OnGraphClick)), v_OnLegendClick(std::move(OnLegendClick)),
      v_LabelTitles(std::make_unique<OwningObjectList>()), v_ChooseColor(&TAirPropDiagram::DefaultColorChooser)
{
    // One family per legend entry, in the fixed order 0 dry bulb, 1 humidity ratio, 2 relative
    // humidity, 3 enthalpy, which Family(i) and the title setters index. The colours are copied
    // from the globals now, so settings loaded later reach only diagrams built after the load.
    for (TColor c : {ColorDBT, ColorAH, ColorRH, ColorE})
        v_LabelTitles->Add(std::make_unique<TGraphLineType>(QString(), c));
    // The target canvas's pixels per inch over the screen's, e.g. 600 over 96 gives 6.25; it is 1
    // when the screen reports no density. LegendMargin scales by it.
    const int screenPpi = ScreenPixelsPerInch();
    v_DeviceHorScale = screenPpi > 0 ? static_cast<double>(FromCanvas->PixelsPerInch()) / screenPpi : 1.0;
}

TAirPropDiagram::~TAirPropDiagram()
{
    v_Air.reset();
    v_LabelTitles.reset();
    v_Points.reset();
}

// A new altitude changes every air answer, so the memo is dropped; the next Memo call starts an
// empty one.
void TAirPropDiagram::SetAltitude(double Altitude)
{
    v_Air->SetAltitude(Altitude);
    v_AirMemo.reset();
}

// Only stores the size; the subclasses' CalculateLayout reads it at the next drawing.
void TAirPropDiagram::SetDimensions(std::int32_t TheWidth, std::int32_t TheHeight)
{
    v_Width = TheWidth;
    v_Height = TheHeight;
}

void TAirPropDiagram::SetBorder(std::int32_t TheBorder) { v_Border = TheBorder; }
void TAirPropDiagram::SetDiagramTitle(const QString &Title) { v_DiagramTitle = Title; }
void TAirPropDiagram::SetDBTempTitle(const QString &DbTitle) { Family(0)->v_Title = DbTitle; }
void TAirPropDiagram::SetAHTitle(const QString &AHTitle) { Family(1)->v_Title = AHTitle; }
void TAirPropDiagram::SetRHTitle(const QString &RhTitle) { Family(2)->v_Title = RhTitle; }
void TAirPropDiagram::SetETitle(const QString &eTitle) { Family(3)->v_Title = eTitle; }

// Index must be 0 to 3, the order set in the constructor.
TGraphLineType *TAirPropDiagram::Family(int Index) const
{
    return v_LabelTitles->At<TGraphLineType>(Index);
}

const QString &TAirPropDiagram::FamilyTitle(int Index) const { return Family(Index)->v_Title; }

// The family title followed by the current unit's name in parentheses.
QString TAirPropDiagram::AxisTitle(int Family, U_RepUnit Unit) const
{
    return FamilyTitle(Family) + QStringLiteral(" (") + TU_Form::GetCurrentString(Unit) + QStringLiteral(")");
}

// Points keep insertion order. PointIndex is not checked for duplicates, and FindPoint returns
// only the first match. LineToIndex names the point this one links to.
void TAirPropDiagram::AddPoint(std::int32_t PointIndex, const QString &Name, double Dbt, double AH,
                               std::int32_t LineToIndex, bool ShowHairlines)
{
    if (!v_Points)
        v_Points = std::make_unique<OwningObjectList>();
    v_Points->Add(std::make_unique<TPointType>(Name, PointIndex, LineToIndex, ShowHairlines, Dbt, AH));
}

// Every point with this index is moved, not just the first; an unknown index or an empty list
// changes nothing.
void TAirPropDiagram::UpdatePoint(std::int32_t PointIndex, double Dbt, double AH)
{
    if (!v_Points)
        return;
    for (int i = 0; i < v_Points->Count(); ++i) {
        auto *p = v_Points->At<TPointType>(i);
        if (p->v_PointIndex == PointIndex) {
            // The ring is drawn round the point's state: erase it before the
            // state changes, or the next mouse event would draw it anew at
            // the new place and leave the old one standing.
            if (v_SelectPoint == p) {
                HighlightPoint(p);
                v_SelectPoint = nullptr;
            }
            p->v_Dbt = Dbt;
            p->v_AH = AH;
        }
    }
}

// Only the first point with the index is removed; the return also stops the loop from reading the
// slot that Delete just shifted.
void TAirPropDiagram::RemovePoint(std::int32_t PointIndex)
{
    if (!v_Points)
        return;
    for (int i = 0; i < v_Points->Count(); ++i) {
        auto *p = v_Points->At<TPointType>(i);
        if (p->v_PointIndex != PointIndex)
            continue;
        // The ring must not outlive its point: erase it while the point
        // still exists, so no later mouse event touches a freed point.
        if (v_SelectPoint == p) {
            HighlightPoint(p);
            v_SelectPoint = nullptr;
        }
        v_Points->Delete(i);
        return;
    }
}

void TAirPropDiagram::RemovePoints()
{
    if (v_SelectPoint) {
        HighlightPoint(v_SelectPoint);
        v_SelectPoint = nullptr;
    }
    v_Points.reset();
}

// Linear search in list order; returns the first match, or null when none matches or no point was
// ever added.
TPointType *TAirPropDiagram::FindPoint(std::int32_t PointIndex) const
{
    if (!v_Points)
        return nullptr;
    for (int i = 0; i < v_Points->Count(); ++i) {
        auto *p = v_Points->At<TPointType>(i);
        if (p->v_PointIndex == PointIndex)
            return p;
    }
    return nullptr;
}

// A hit lies within 0.5 K and 0.0005 kg/kg of a point, and the first in list order wins when
// several are that close. E.g. T = 20.3, W = 0.0102 hits a point at 20, 0.010.
TPointType *TAirPropDiagram::PointNear(double T, double W) const
{
    // Outside the chart nothing is hit, whatever state a point was given.
    if (!v_Points || T == NoAirState || W == NoAirState)
        return nullptr;
    for (int i = 0; i < v_Points->Count(); ++i) {
        auto *p = v_Points->At<TPointType>(i);
        if (std::fabs(T - p->v_Dbt) <= 0.5 && std::fabs(W - p->v_AH) <= 0.0005)
            return p;
    }
    return nullptr;
}

// Uses the plot position rather than the air state, so a point lying above the saturation curve
// can still be hit.
TPointType *TAirPropDiagram::PointAtPixel(double X, double Y)
{
    double T = NoAirState, W = NoAirState;
    ScreenToPlot(X, Y, T, W);
    return PointNear(T, W);
}

// Humidity ratio at 100 % relative humidity. The ScreenToAir overrides use it to reject states
// above saturation; it is not memoized.
double TAirPropDiagram::Ws(double T) const { return v_Air->AbsoluteHumidity(100.0, T); }

// Caches air-model answers for the current altitude. Keys hold the question number and the exact
// bit patterns of both arguments, so no rounding merges nearby inputs, and 0.0 and -0.0 are
// separate keys.
struct TAirPropDiagram::TAirMemo
{
    using Key = std::array<std::uint64_t, 3>; // question, both arguments' bits
    struct Hash
    {
        // Combines the three words one after another with multiply and xor steps, then folds the
        // high bits down.
        std::size_t operator()(const Key &k) const
        {
            std::uint64_t h = k[0] * 0x9E3779B97F4A7C15ull;
            h = (h ^ k[1]) * 0xBF58476D1CE4E5B9ull;
            h = (h ^ k[2]) * 0x94D049BB133111EBull;
            return static_cast<std::size_t>(h ^ (h >> 31));
        }
    };
    std::unordered_map<Key, double, Hash> values;
};

// Question selects the model call: 0 humidity from RH and T, 1 dew point from W, 2 dry bulb from h
// and W, and any other number wet bulb from T and h. An unused argument must always be passed as
// the same value (MemoDewPoint uses 0.0), or equal questions would miss the cache.
double TAirPropDiagram::Memo(int Question, double A, double B)
{
    if (!v_AirMemo)
        v_AirMemo = std::make_unique<TAirMemo>();
    // A drawing asks far fewer; this only bounds what odd callers can pile up.
    if (v_AirMemo->values.size() > 65536)
        v_AirMemo->values.clear();
    const TAirMemo::Key key{static_cast<std::uint64_t>(Question), std::bit_cast<std::uint64_t>(A),
                            std::bit_cast<std::uint64_t>(B)};
    if (const auto it = v_AirMemo->values.find(key); it != v_AirMemo->values.end())
        return it->second;
    double v = 0.0;
    switch (Question) {
    case 0: v = v_Air->AbsoluteHumidity(A, B); break;
    case 1: v = v_Air->DewPoint(A); break;
    case 2: v = v_Air->DryBulbTemp(A, B); break;
    default: v = v_Air->WetBulbTemp(A, B); break;
    }
    // Any result is stored, NaN or infinity included, so a failing input is not asked again.
    v_AirMemo->values.emplace(key, v);
    return v;
}

double TAirPropDiagram::MemoAH(double RH, double T) { return Memo(0, RH, T); }
double TAirPropDiagram::MemoDewPoint(double W) { return Memo(1, W, 0.0); }
double TAirPropDiagram::MemoDryBulb(double h, double W) { return Memo(2, h, W); }
double TAirPropDiagram::MemoWetBulb(double T, double h) { return Memo(3, T, h); }

int TAirPropDiagram::TextW(const QString &Text) { return v_canvas->TextWidth(Text); }

// ScopeExit puts back the earlier style on leaving, after the width has been taken in bold.
int TAirPropDiagram::BoldTextW(const QString &Text)
{
    const TFontStyles old = Font().Style();
    const platform::ScopeExit restoreStyle([&] { Font().SetStyle(old); });
    Font().SetStyle(fsBold);
    return v_canvas->TextWidth(Text);
}

void TAirPropDiagram::TextBold(double X, double Y, const QString &Text)
{
    // The font returns to normal, whatever it was before.
    const platform::ScopeExit normalStyle([&] { Font().SetStyle(0); });
    Font().SetStyle(fsBold);
    TextOut(X, Y, Text);
}

// Celsius size of Count steps of the display temperature unit. Taking the difference of two
// conversions cancels the unit's offset; e.g. in a unit of 5/9 K per degree, 5 steps come to about
// 2.78 K.
double TAirPropDiagram::TempStepC(double Count) const
{
    return TU_Form::ConvertValue(Count, U_Temperature, v_CurrDBTUnit, 0, true) -
           TU_Form::ConvertValue(0.0, U_Temperature, v_CurrDBTUnit, 0, true);
}

// The same difference trick for enthalpy: the SI size of Count display-unit steps.
double TAirPropDiagram::EnthalpyStepSI(double Count) const
{
    return TU_Form::ConvertValue(Count, U_Enthalpy, v_CurrEUnit, 0, true) -
           TU_Form::ConvertValue(0.0, U_Enthalpy, v_CurrEUnit, 0, true);
}

// Reads text metrics and the current display units, then rounds the lowest temperature and
// enthalpy labels down to multiples of 5. The integer division truncates toward zero: -40 stays
// -40, and -37 would become -35.
void TAirPropDiagram::CalculateLayout()
{
    v_TextHeight = v_canvas->TextHeight(QStringLiteral("W"));
    v_CharWidth = v_canvas->TextWidth(QStringLiteral("W"));
    v_CurrDBTUnit = TU_Form::GetNewIndex(U_Temperature);
    v_CurrAHUnit = TU_Form::GetNewIndex(U_Humidity);
    v_CurrEUnit = TU_Form::GetNewIndex(U_Enthalpy);
    v_MinDBT = RoundHalfEven(TU_Form::ConvertValue(MinT, U_Temperature, 0, v_CurrDBTUnit, true)) / 5 * 5;
    // v_DeltaEnthalpy is 0 when temperature is shown in unit 0; otherwise it is the magnitude of
    // the model's enthalpy for (0, ZeroFahrenheit), which shifts the enthalpy labels. v_MinE is
    // the rounded label for -20 SI plus that shift.
    v_DeltaEnthalpy = v_CurrDBTUnit == 0 ? 0.0 : std::fabs(v_Air->Enthalpy(0.0, ZeroFahrenheit));
    v_MinE = RoundHalfEven(TU_Form::ConvertValue(-20.0 + v_DeltaEnthalpy, U_Enthalpy, 0, v_CurrEUnit, true)) / 5 * 5;
}

// Calls Label for each 5-unit temperature mark from v_MinDBT to MaxT with its Celsius position and
// display text; e.g. in Celsius, from -40, that is -40, -35 … 60, 21 labels. A conversion giving a
// non-finite or non-positive step yields no labels instead of an endless loop.
template <class Visit> void TAirPropDiagram::ForEachTempLabel(Visit &&Label)
{
    const double t0 = TU_Form::ConvertValue(v_MinDBT, U_Temperature, v_CurrDBTUnit, 0, true);
    const double step = TempStepC(5.0);
    if (!std::isfinite(t0) || !std::isfinite(step) || !(step > 0.0))
        return;
    for (int i = 0;; ++i) {
        const double t = t0 + i * step;
        if (!(t <= MaxT + Slack))
            break;
        Label(t, QString::number(v_MinDBT + 5 * i));
    }
}

// Humidity labels every 0.005, from 0 to 0.045: ten in all, formatted in the current humidity
// unit.
template <class Visit> void TAirPropDiagram::ForEachAHLabel(Visit &&Label)
{
    for (int i = 0;; ++i) {
        const double w = i * 0.005;
        if (!(w <= MaxW))
            break;
        Label(w, TU_Form::PutFmtDimensionedValue(w, U_Humidity, 1, true));
    }
}

// AirToWorld(MaxT, MaxW) is the plot's right end in both layouts, so the bold title ends there, on
// the row TitleY.
void TAirPropDiagram::DrawAHTitle(double TitleY)
{
    const QString ahTitle = AxisTitle(1, U_Humidity);
    TextBold(AirToWorld(MaxT, MaxW).X - PxX(BoldTextW(ahTitle)), TitleY, ahTitle);
}

// The bottom edge leaves half the border, the legend offset and, with a legend, one text row. It
// reads v_LegendVisible, which is why DrawDiagram sets that before CalculateLayout. Scales are
// pixels per world unit, e.g. 500 pixels over 100 gives 5. The same values go to the canvas as its
// offset and scale.
void TAirPropDiagram::SetPlot(int Left, int Top, int Right, double WorldWidth, double WorldHeight)
{
    const int bottom = v_Height - v_Border / 2 - v_LegendOffset - (v_LegendVisible ? v_TextHeight : 0);
    v_GraphRect = TRect{Left, Top, Right, bottom};
    v_ScaleX = (Right - Left) / WorldWidth;
    v_ScaleY = (bottom - Top) / WorldHeight;
    SetOffsetX(Left);
    SetOffsetY(Top);
    SetScaleX(v_ScaleX);
    SetScaleY(v_ScaleY);
}

// False for a zero, negative or non-finite scale, as when the window leaves no pixels for the
// plot.
bool TAirPropDiagram::PlotUsable() const
{
    return std::isfinite(v_ScaleX) && std::isfinite(v_ScaleY) && v_ScaleX > 0.0 && v_ScaleY > 0.0;
}

// Edges included. Only the rectangle is tested; positions above saturation still count here.
bool TAirPropDiagram::InPlot(double X, double Y) const
{
    const TRect &r = v_GraphRect;
    return PlotUsable() && X >= r.Left && X <= r.Right && Y >= r.Top && Y <= r.Bottom;
}

// Air coordinates pass through the layout's AirToWorld, so shared code draws the same in either
// layout.
void TAirPropDiagram::MoveToAir(double T, double W)
{
    const TWorldPoint p = AirToWorld(T, W);
    MoveTo(p.X, p.Y);
}

void TAirPropDiagram::LineToAir(double T, double W)
{
    const TWorldPoint p = AirToWorld(T, W);
    LineTo(p.X, p.Y);
}

// PxX and PxY convert the pixel radius separately per axis, so the disc stays round whatever the
// two scales are.
void TAirPropDiagram::DrawDisc(TWorldPoint Centre, double RadiusPx)
{
    const double rx = PxX(RadiusPx), ry = PxY(RadiusPx);
    DrawEllipse(Centre.X - rx, Centre.Y - ry, Centre.X + rx, Centre.Y + ry);
}

// Draws one RH curve from MinT in 1 K steps. When a step crosses MaxW, or reaches MaxT under
// BelowMaxT, it backs up and retries with steps of 0.1 and then 0.01, stopping when the step would
// drop below 0.01. E.g. a curve crossing MaxW between 31.47 and 31.48 is drawn to about 31.47,
// returns T there and W taken at 31.48; so W >= MaxW tells the caller the curve left through the
// humidity edge. The result is the last temperature drawn.
double TAirPropDiagram::TraceRHCurve(double RH, bool BelowMaxT, double &T, double &W)
{
    W = MemoAH(RH, MinT);
    MoveToAir(MinT, W);
    double step = 1.0;
    T = MinT + step;
    double drawn = MinT;
    while (T <= MaxT) {
        W = MemoAH(RH, T);
        // Below 60 C is tested in world x (T + 40 < 100), as the
        // redizazmetric chart tests its right edge; T < 60 can differ from
        // it in the last bit.
        if (W < MaxW && (!BelowMaxT || T - MinT < MaxT - MinT)) {
            LineToAir(T, W);
            drawn = T;
            T += step;
        } else {
            // Beyond an edge: go back and approach it with a finer step.
            T -= step;
            step /= 10.0;
            if (step < 0.01)
                break;
            T += step;
        }
    }
    return drawn;
}

// RH is always shown in percent, not through the unit table.
QString TAirPropDiagram::RHTitle() const { return FamilyTitle(2) + QStringLiteral(" (%)"); }

// Draws a bold RH title at X, Y. When IsCovered reports its box taken, Move may shift X and Y and
// returns whether it did; only a moved title claims its new box. The font ends in normal style.
template <class Mover> void TAirPropDiagram::DrawRHTitle(const QString &Title, double X, double Y, Mover &&Move)
{
    Font().SetStyle(fsBold);
    ReleaseClaimedAreas(); // its place in an earlier drawing
    bool moved = false;
    if (const TRect box = TextBox(X, Y, Title); IsCovered(box))
        moved = Move(box, X, Y);
    TextOut(X, Y, Title);
    if (moved)
        ClaimArea(TextBox(X, Y, Title));
    Font().SetStyle(0);
}

// Ends of one enthalpy line: t0, where it meets W = 0, and the wet bulb twb with its saturation
// humidity wsat, where it meets saturation. A line whose dry end lies below MinT is not drawn.
std::optional<TAirPropDiagram::TEnthalpyEnds> TAirPropDiagram::EnthalpyEnds(double hSI)
{
    const double t0 = MemoDryBulb(hSI, 0.0);
    if (t0 < MinT)
        return std::nullopt;
    const double twb = MemoWetBulb(t0, hSI);
    return TEnthalpyEnds{t0, twb, MemoAH(100.0, twb)};
}

// Two pixels wide from the linked point to this one, then back to one; the colour is whatever
// DrawPoints set.
void TAirPropDiagram::DrawConnectionLine(const TPointType &P, const TPointType &Linked)
{
    Pen().SetWidth(2);
    MoveToAir(Linked.v_Dbt, Linked.v_AH);
    LineToAir(P.v_Dbt, P.v_AH);
    Pen().SetWidth(1);
}

// A 3-pixel disc in the pen colour, optional dotted hairlines, and the name in bold on white. The
// name stands one text height plus 3 pixels above the point and NameIndent pixels right.
void TAirPropDiagram::DrawPointMark(const TPointType &P, int NameIndent)
{
    if (!InChart(P))
        return;
    const TWorldPoint p = AirToWorld(P.v_Dbt, P.v_AH);
    if (P.v_HairLines) {
        // Dotted to the edges that carry the scales: W = 0 and T = 60.
        Pen().SetStyle(psDot);
        Pen().SetWidth(1);
        MoveTo(p.X, p.Y);
        LineToAir(P.v_Dbt, 0.0);
        MoveTo(p.X, p.Y);
        LineToAir(MaxT, P.v_AH);
        Pen().SetStyle(psSolid);
    }
    Brush().SetColor(Pen().Color());
    Brush().SetStyle(bsSolid);
    DrawDisc(p, 3);
    if (!P.v_Name.isEmpty()) {
        Brush().SetColor(clWhite);
        Brush().SetStyle(bsSolid);
        TextBold(p.X + PxX(NameIndent), p.Y - PxY(v_TextHeight + 3), P.v_Name);
    }
    Brush().SetStyle(bsClear);
}

// Records P as the hover point, then draws a 6-pixel ring in NotXor with a 3-pixel black pen, so a
// second call on the same unchanged point erases it. Null only clears the record. With Filled, the
// brush takes the pen colour from before the pen turns black.
void TAirPropDiagram::InvertRing(TPointType *P, bool Filled)
{
    v_SelectPoint = P;
    if (!P)
        return;
    if (Filled) {
        Brush().SetColor(Pen().Color());
        Brush().SetStyle(bsSolid);
    }
    Pen().SetColor(clBlack);
    Pen().SetWidth(3);
    Pen().SetMode(pmNotXor);
    DrawDisc(AirToWorld(P->v_Dbt, P->v_AH), 6);
    Pen().SetWidth(1);
    Pen().SetMode(pmCopy);
}

// Order matters: legend flag, layout, forgotten marks, then the four families back to front (dry
// bulb, humidity ratio, RH, enthalpy), then points, axes and legend on top. Each family's pen
// colour is set once before its loop, and the hooks draw in it.
void TAirPropDiagram::DrawDiagram(bool AddLegend)
{
    v_LegendVisible = AddLegend;
    ReleaseClaimedAreas(); // places the last drawing took
    CalculateLayout();
    // The drawing paints over any hover mark: forget it, or the next mouse
    // event would draw it back as a ghost.
    v_SelectPoint = nullptr;
    // NoLegendBox in v_SquareX1 is what ClearHoverMarks reads as no legend box shown.
    v_SquareX1 = v_SquareX2 = v_SquareY1 = v_SquareY2 = NoLegendBox;
    // A drawing area too small for a plot draws nothing (every label
    // position divides by the scales).
    if (!PlotUsable()) {
        v_LegendVisible = false;
        return;
    }

    Brush().SetStyle(bsClear);

    // Dry-bulb lines, one per display unit.
    Pen().SetColor(Family(0)->v_Color);
    {
        // One line per display degree; in Celsius that is -40 to 59, 100 lines. The < MaxT bound
        // leaves the line at MaxT to DrawAxes or the plot edge.
        const double t0 = TU_Form::ConvertValue(v_MinDBT, U_Temperature, v_CurrDBTUnit, 0, true);
        const double step = TempStepC(1.0);
        if (std::isfinite(t0) && std::isfinite(step) && step > 0.0)
            for (int i = 0;; ++i) {
                const double t = t0 + i * step;
                if (!(t < MaxT - Slack))
                    break;
                DrawDBTempLine(t);
            }
    }

    // Humidity-ratio lines 0.001 ... 0.045.
    Pen().SetColor(Family(1)->v_Color);
    // 0.001 through 0.045, 45 lines; W = 0 is an edge of the plot.
    for (int i = 1;; ++i) {
        const double w = i * 0.001;
        if (!(w < MaxW))
            break;
        DrawAHLine(w);
    }

    Pen().SetColor(Family(2)->v_Color);
    Font().SetColor(Family(2)->v_Color);
    // Ten curves, 10 % to 100 %; the subclasses hang the RH title on the 100 % curve.
    for (int rh = 10; rh <= 100; rh += 10)
        DrawRHCurve(rh);

    Pen().SetColor(Family(3)->v_Color);
    Font().SetColor(Family(3)->v_Color);
    {
        // In enthalpy unit 0, lines are 10 SI apart and labelled by tens; otherwise 5 display
        // units apart, converted with EnthalpyStepSI. h0 turns v_MinE back into SI without the
        // shift. E.g. with both units 0, h runs -20, -10 … 150: 18 lines.
        const int labelStep = v_CurrEUnit == 0 ? 10 : 5;
        const double hStep = v_CurrEUnit == 0 ? 10.0 : EnthalpyStepSI(5.0);
        const double h0 = TU_Form::ConvertValue(v_MinE, U_Enthalpy, v_CurrEUnit, 0, true) - v_DeltaEnthalpy;
        if (std::isfinite(h0) && std::isfinite(hStep) && hStep > 0.0)
            for (int i = 0;; ++i) {
                const double h = h0 + i * hStep;
                if (!(h <= 150.0 + Slack))
                    break;
                DrawEnthalpyLine(v_MinE + i * labelStep, h);
            }
    }

    Pen().SetColor(clBlack);
    Font().SetColor(clBlack);
    DrawPoints();
    DrawAxes();
    if (AddLegend)
        DrawLegend();
}

// Two passes: first every link in the red pen, so the marks of the second pass sit on top; a link
// to a missing point or to a point at the same state draws nothing. Then one mark per state, still
// in red, with blue names.
void TAirPropDiagram::DrawPoints()
{
    if (!v_Points)
        return;
    Pen().SetColor(clRed);
    for (int i = 0; i < v_Points->Count(); ++i) {
        auto *p = v_Points->At<TPointType>(i);
        const TPointType *linked = FindPoint(p->v_RelIndex);
        if (linked && (linked->v_Dbt != p->v_Dbt || linked->v_AH != p->v_AH))
            DrawPointConnection(*p, *linked);
    }
    Font().SetColor(clBlue);
    for (int i = 0; i < v_Points->Count(); ++i) {
        auto *p = v_Points->At<TPointType>(i);
        if (!MarkedByLinked(p))
            DrawPoint(*p);
    }
    Font().SetColor(clBlack);
    Pen().SetColor(clBlack);
}

// True when P shares its state with a point it links to, directly or through a chain of same-state
// links, and so is not the one drawn. E.g. A links to B at the same state and B links to nothing:
// A is marked by B, and B is drawn.
bool TAirPropDiagram::MarkedByLinked(const TPointType *P) const
{
    // Follow the links while they stay on the same state; the point where
    // they end is drawn and stands for the others.
    const int n = v_Points->Count();
    const TPointType *q = P;
    for (int steps = 0; steps < n; ++steps) {
        const TPointType *linked = FindPoint(q->v_RelIndex);
        if (!linked || linked->v_Dbt != q->v_Dbt || linked->v_AH != q->v_AH)
            return q != P;
        q = linked;
    }
    // No end: the links run round (a point linked to itself, two points
    // linked to each other). The first of the ring in list order is drawn,
    // so that the state keeps a marker.
    int first = v_Points->IndexOf(q);
    for (const TPointType *r = FindPoint(q->v_RelIndex); r != q; r = FindPoint(r->v_RelIndex))
        first = std::min(first, v_Points->IndexOf(r));
    return v_Points->Get(first) != P;
}

// Two pixels scaled to the device and rounded half to even; e.g. a scale of 6.25 gives 12.5,
// rounded to 12.
int TAirPropDiagram::LegendMargin() const { return RoundHalfEven(2.0L * v_DeviceHorScale); }

// Lays out four items of equal width v_MaxLegendItem, which the hit tests read: a colour square of
// side one text height less twice the margin, then the title. The width is the widest title plus a
// text height and a character width; e.g. 80, 14 and 10 give 104.
void TAirPropDiagram::DrawLegend()
{
    const int m = LegendMargin();
    const int th = v_TextHeight;
    int widest = 0;
    bool any = false;
    for (int i = 0; i < 4; ++i)
        if (!FamilyTitle(i).isEmpty()) {
            widest = std::max(widest, TextW(FamilyTitle(i)));
            any = true;
        }
    v_MaxLegendItem = (any ? widest : 0) + th + v_CharWidth;
    int x = v_GraphRect.Left;
    const int y = v_GraphRect.Bottom + v_LegendOffset;
    for (int i = 0; i < 4; ++i) {
        Pen().SetColor(clBlack);
        Brush().SetColor(Family(i)->v_Color);
        v_canvas->Rectangle(x, y + m, x + th - 2 * m, y + th - m);
        Brush().SetStyle(bsClear);
        v_canvas->TextOut(x + th, y, FamilyTitle(i));
        x += v_MaxLegendItem;
    }
}

// Legend hit test: within the plot's width and below the legend offset. The v_MaxLegendItem test
// also keeps LegendBoxAt from dividing by zero.
bool TAirPropDiagram::InLegendRow(std::int32_t X, std::int32_t Y) const
{
    return v_LegendVisible && v_MaxLegendItem > 0 && X >= v_GraphRect.Left && X <= v_GraphRect.Right &&
           Y > v_GraphRect.Bottom + v_LegendOffset;
}

// X maps to item i by whole item widths, and Box gets that item's square. The result is -1 past
// the fourth item or right of the square; WithRightEdge decides whether the square's right edge
// counts. E.g. left 50, width 104, text height 14, margin 2, X = 160: i = 1, square 154 to 164.
int TAirPropDiagram::LegendBoxAt(std::int32_t X, bool WithRightEdge, TRect &Box) const
{
    const int i = (X - v_GraphRect.Left) / v_MaxLegendItem;
    if (i < 0 || i > 3)
        return -1;
    const int m = LegendMargin();
    Box.Left = v_GraphRect.Left + i * v_MaxLegendItem;
    Box.Right = Box.Left + v_TextHeight - 2 * m;
    Box.Top = v_GraphRect.Bottom + v_LegendOffset + m;
    Box.Bottom = Box.Top + v_TextHeight - 2 * m;
    if (X > Box.Right || (X == Box.Right && !WithRightEdge))
        return -1;
    return i;
}

// Draws the stored legend box in NotXor with a 3-pixel black pen, so a second call erases it;
// width, mode and colour are restored on leaving.
void TAirPropDiagram::XorLegendBox()
{
    const TColor color = Pen().Color();
    const platform::ScopeExit restorePen([&] {
        Pen().SetWidth(1);
        Pen().SetMode(pmCopy);
        Pen().SetColor(color);
    });
    Pen().SetColor(clBlack);
    Pen().SetWidth(3);
    Pen().SetMode(pmNotXor);
    v_canvas->Rectangle(v_SquareX1, v_SquareY1, v_SquareX2, v_SquareY2);
}

// Erases whichever mark is shown. OnHoover draws at most one of the two, so checking the legend
// box first loses no ring.
void TAirPropDiagram::ClearHoverMarks()
{
    if (v_SquareX1 != NoLegendBox) {
        XorLegendBox();
        v_SquareX1 = v_SquareX2 = v_SquareY1 = v_SquareY2 = NoLegendBox;
    } else if (v_SelectPoint) {
        HighlightPoint(v_SelectPoint);
        v_SelectPoint = nullptr;
    }
}

// Each move first erases the last mark. Over a legend square it outlines that square and reports
// nothing; over the legend row outside a square it does nothing. Elsewhere it reports the air
// state under the mouse, or NoAirState off the chart. Over a point, it rings the point and reports
// the point's exact state.
void TAirPropDiagram::OnHoover(std::int32_t X, std::int32_t Y)
{
    ClearHoverMarks();
    if (InLegendRow(X, Y)) {
        TRect box;
        if (LegendBoxAt(X, true, box) < 0)
            return;
        v_SquareX1 = box.Left;
        v_SquareX2 = box.Right;
        v_SquareY1 = box.Top;
        v_SquareY2 = box.Bottom;
        XorLegendBox();
        return;
    }
    double T = NoAirState, W = NoAirState;
    ScreenToAir(X, Y, T, W);
    if (TPointType *p = PointAtPixel(X, Y)) {
        HighlightPoint(p);
        T = p->v_Dbt;
        W = p->v_AH;
    }
    if (v_OnGraphHoover)
        v_OnGraphHoover(T, W);
}

// A legend square lets the chooser change that family's colour, then calls the legend handler,
// also when the choice is cancelled. Without a legend handler, clicks in the legend row go to the
// graph handler. That handler gets the hit point's state and name, or the state under the mouse
// with an empty name.
void TAirPropDiagram::OnClick(std::int32_t X, std::int32_t Y)
{
    ClearHoverMarks();
    if (InLegendRow(X, Y) && v_OnLegendClick) {
        TRect box;
        const int i = LegendBoxAt(X, false, box);
        if (i < 0)
            return;
        TColor color = Family(i)->v_Color;
        if (v_ChooseColor && v_ChooseColor(color))
            Family(i)->v_Color = color;
        v_OnLegendClick();
        return;
    }
    double T = NoAirState, W = NoAirState;
    ScreenToAir(X, Y, T, W);
    if (!v_OnGraphClick)
        return;
    if (const TPointType *p = PointAtPixel(X, Y)) {
        // The handler may remove the point it was told about: hand over a
        // copy of the name, not a reference into the point.
        const QString name = p->v_Name;
        v_OnGraphClick(p->v_Dbt, p->v_AH, name);
    } else
        v_OnGraphClick(T, W, QString());
}

// With a null chooser, legend clicks keep the colour and still call the legend handler.
void TAirPropDiagram::SetColorChooser(TColorChooser Chooser) { v_ChooseColor = std::move(Chooser); }

// Opens the colour dialog over the active window, starting from Color. A cancel gives an invalid
// QColor, leaving Color unchanged and returning false. The focus keeper lives only for the
// dialog's run.
bool TAirPropDiagram::DefaultColorChooser(TColor &Color)
{
    QWidget *owner = QApplication::activeWindow();
    QColor chosen;
    {
        const CTModalFocusKeeper focusKeeper(owner);
        chosen = QColorDialog::getColor(ToQColor(Color), owner);
    }
    if (!chosen.isValid())
        return false;
    Color = RGB(chosen.red(), chosen.green(), chosen.blue());
    return true;
}

// Writes the globals, not this diagram's family colours; true only if all five writes succeeded.
bool TAirPropDiagram::LegendToRegistry(const QString &RegRoot)
{
    // The store reports failures in its results, it does not throw. Every
    // setting is tried, so one refusal loses no more than itself; settings
    // that cannot be stored keep their values for this run.
    Registry reg(platform::RegRoot::CurrentUser, RegAccess::SetValue | RegAccess::CreateSubKey);
    if (!reg.openKey(RegRoot, true)) {
        qCDebug(lcChart).noquote() << "Chart preferences not stored: cannot open" << RegRoot;
        return false;
    }
    bool ok = reg.writeBool(QStringLiteral("DiagramType"), DiagramType);
    ok = reg.writeInteger(QStringLiteral("ColorDBT"), ColorDBT) && ok;
    ok = reg.writeInteger(QStringLiteral("ColorAH"), ColorAH) && ok;
    ok = reg.writeInteger(QStringLiteral("ColorRH"), ColorRH) && ok;
    ok = reg.writeInteger(QStringLiteral("ColorE"), ColorE) && ok;
    if (!ok)
        qCDebug(lcChart).noquote() << "Chart preferences not all stored under" << RegRoot;
    return ok;
}

// Fills the globals only; diagrams already built keep the colours copied when they were
// constructed.
void TAirPropDiagram::LoadLegendFromRegistry(const QString &RegRoot)
{
    // A key that cannot be opened leaves the settings as they are.
    Registry reg(platform::RegRoot::CurrentUser, RegAccess::QueryValue | RegAccess::CreateSubKey);
    if (!reg.openKey(RegRoot, true))
        return;
    DiagramType = reg.readBool(QStringLiteral("DiagramType"), DefDiagramType);
    ColorDBT = reg.readInteger(QStringLiteral("ColorDBT"), DefColorDBT);
    ColorAH = reg.readInteger(QStringLiteral("ColorAH"), DefColorAH);
    ColorRH = reg.readInteger(QStringLiteral("ColorRH"), DefColorRH);
    ColorE = reg.readInteger(QStringLiteral("ColorE"), DefColorE);
    reg.closeKey();
}

// Resets the globals only; neither the store nor any built diagram changes.
void TAirPropDiagram::RestoreRegistryDefaults()
{
    DiagramType = DefDiagramType;
    ColorDBT = DefColorDBT;
    ColorAH = DefColorAH;
    ColorRH = DefColorRH;
    ColorE = DefColorE;
}

// The base draws no geometry of its own.
void TAirPropDiagram::DrawDBTempLine(double) {}
void TAirPropDiagram::DrawAHLine(double) {}
void TAirPropDiagram::DrawRHCurve(double) {}
void TAirPropDiagram::DrawEnthalpyLine(std::int32_t, double) {}
void TAirPropDiagram::DrawPointConnection(const TPointType &, const TPointType &) {}
void TAirPropDiagram::DrawPoint(const TPointType &) {}
void TAirPropDiagram::DrawAxes() {}
// The base leaves T and W as they were; callers preset both to NoAirState, so the base reports no
// state.
void TAirPropDiagram::ScreenToAir(double, double, double &, double &) {}
void TAirPropDiagram::ScreenToPlot(double, double, double &, double &) {}
void TAirPropDiagram::HighlightPoint(TPointType *) {}

// ---------------------------------------------------------------------------
// Redizazmetric chart: x = T + 40, y = 0.0451 - W

namespace {
// Redizazmetric world: x grows from 0 at MinT, y grows downward from 0 at MaxW, so W = 0 is the
// bottom edge.
inline double RX(double T) { return T - MinT; }
inline double RY(double W) { return MaxW - W; }
// RX(MaxT), the right edge: the chart's width in world units.
constexpr double RightX = MaxT - MinT;
} // namespace

TWorldPoint TRedizazDiagram::AirToWorld(double T, double W) const
{
    return {RX(T), RY(W)};
}

// Left room for half the lowest temperature label, which is centred on its tick. Right room for
// the widest humidity label plus a character, top room for two title rows, and a legend three text
// rows below the plot.
void TRedizazDiagram::CalculateLayout()
{
    TAirPropDiagram::CalculateLayout();
    const int th = v_TextHeight;
    v_LegendOffset = 3 * th;
    const int left = TextW(QString::number(v_MinDBT)) / 2 + v_Border;
    const int right = v_Width - v_Border - v_CharWidth -
                      TextW(TU_Form::PutFmtDimensionedValue(MaxW, U_Humidity, 1, true));
    const int top = (th + 2) * 2 + v_Border;
    SetPlot(left, top, right, RightX, MaxW);
}

// Bottom edge up to saturation, capped at the top edge where saturation passes MaxW.
void TRedizazDiagram::DrawDBTempLine(double T)
{
    MoveTo(RX(T), RY(0.0));
    LineTo(RX(T), RY(std::min(MemoAH(100.0, T), MaxW)));
}

// Right edge leftward to the dew point, where the line meets saturation; a dew point below MinT
// stops at the left edge.
void TRedizazDiagram::DrawAHLine(double W)
{
    MoveTo(RightX, RY(W));
    LineTo(RX(std::max(MemoDewPoint(W), MinT)), RY(W));
}

// W >= MaxW means the curve left through the top, so its number sits above that end: centred
// there, or right-aligned for 100 %, which also gets the bold RH title to its left. Otherwise the
// number goes half a text height inside the right edge, one text height above the curve's end.
void TRedizazDiagram::DrawRHCurve(double RH)
{
    // The curve also stops short of the right edge (x < 100).
    double t = MinT, W = 0.0;
    TraceRHCurve(RH, true, t, W);
    const int th = v_TextHeight;
    const QString text = QString::number(RoundHalfEven(RH));
    const int tw = TextW(text);
    const double xEnd = RX(t);
    if (W >= MaxW) {
        const double y = RY(W) - PxY(th + 2);
        if (RH != 100.0) {
            TextOut(xEnd - PxX(tw / 2.0), y, text);
        } else {
            TextOut(xEnd - PxX(tw), y, text);
            const QString text2 = RHTitle();
            // The two W widths add space between the title's end and the right-aligned 100.
            const int w = BoldTextW(text2 + QStringLiteral("WW"));
            // Where its place is covered, the title goes up to the first
            // title line and right by the least that clears the cover, when
            // it then ends a letter before the humidity title.
            DrawRHTitle(text2, xEnd - PxX(w), y, [&](const TRect &, double &x2, double &y2) {
                // y1 is the diagram title's row, and MovedClear shifts the box right until clear.
                // The move is kept only if the box then ends a character width before the humidity
                // title's left pixel and overlaps the diagram title nowhere horizontally.
                const double y1 = -PxY(2 * (th + 2));
                const TRect up = MovedClear(TextBox(x2, y1, text2), 1, 0);
                const int ahLeft = MapX(100.0 - PxX(TextW(AxisTitle(1, U_Humidity))));
                Font().SetStyle(0);
                const TRect title = TextBox((100.0 - PxX(TextW(v_DiagramTitle))) / 2.0, y1, v_DiagramTitle);
                Font().SetStyle(fsBold);
                const bool clearOfTitle = title.Right <= up.Left || up.Right <= title.Left;
                if (up.Right + v_CharWidth <= ahLeft && clearOfTitle) {
                    // Back from pixel to world x through the offset and scale that SetPlot gave
                    // the canvas.
                    x2 = (up.Left - v_offsetX) / v_scaleX;
                    y2 = y1;
                    return true;
                }
                return false;
            });
        }
    } else {
        TextOut(RightX - PxX(tw + th / 2), RY(W) - PxY(th), text);
    }
}

// From saturation down to W = 0 at t0. When t0 lies right of the chart, the line is cut at the
// right edge by interpolating W along it; e.g. twb 40 and t0 80 place the edge halfway, so W =
// wsat / 2 there. The number stands left of the saturation end unless wsat is 0.0444 or more.
void TRedizazDiagram::DrawEnthalpyLine(std::int32_t hLabel, double hSI)
{
    const auto ends = EnthalpyEnds(hSI);
    if (!ends)
        return;
    const auto [t0, twb, wsat] = *ends;
    MoveTo(RX(twb), RY(wsat));
    if (t0 <= MaxT)
        LineTo(RX(t0), RY(0.0));
    else
        LineTo(RightX, RY(wsat - (RightX - RX(twb)) * wsat / (RX(t0) - RX(twb))));
    const int th = v_TextHeight;
    const double yLabel = RY(wsat) - PxY(th);
    if (wsat < 0.0444) {
        const QString text = QString::number(hLabel);
        TextOut(RX(twb) - PxX(TextW(text)), yLabel, text);
    }
    // Only the first line, i = 0, has hLabel <= v_MinE, so the bold enthalpy title is written
    // once, at the left edge.
    if (hLabel <= v_MinE)
        TextBold(0.0, yLabel, AxisTitle(3, U_Enthalpy));
}

// Neither point is tested: a link from a state beyond the range runs in
// from outside the plot.
void TRedizazDiagram::DrawPointConnection(const TPointType &P, const TPointType &Linked)
{
    DrawConnectionLine(P, Linked);
}

// The name starts right above the point.
void TRedizazDiagram::DrawPoint(const TPointType &P)
{
    DrawPointMark(P, 0);
}

// Only the bottom and right edges are drawn as axes. The title is centred two rows above the plot,
// temperature ticks and labels go under the bottom, and humidity ticks and labels go right of the
// right edge.
void TRedizazDiagram::DrawAxes()
{
    const int th = v_TextHeight;
    Pen().SetColor(clBlack);
    Font().SetColor(clBlack);
    MoveTo(0.0, RY(0.0));
    LineTo(RightX, RY(0.0));
    LineTo(RightX, RY(MaxW));

    const double titleY = -PxY(2 * (th + 2));
    TextOut((RightX - PxX(TextW(v_DiagramTitle))) / 2.0, titleY, v_DiagramTitle);

    // Three-digit Fahrenheit labels are wider than their 5-degree spacing:
    // a label that would run into the one before is left out (its tick
    // stays), so every label shown can be read.
    const int gap = TextW(QStringLiteral(" "));
    int lastRight = INT_MIN;
    ForEachTempLabel([&](double t, const QString &label) {
        const double x = RX(t);
        MoveTo(x, RY(0.0));
        LineTo(x, RY(0.0) + PxY(th / 2));
        const int tw = TextW(label);
        const double left = x - PxX(tw / 2.0);
        // Compared in pixels through MapX. A skipped label leaves lastRight unchanged, so the next
        // label is tested against the last one shown.
        if (lastRight != INT_MIN && MapX(left) < lastRight + gap)
            return;
        TextOut(left, RY(0.0) + PxY(th / 2), label);
        lastRight = MapX(left) + tw;
    });
    TextBold(0.0, RY(0.0) + PxY(th + th / 2), AxisTitle(0, U_Temperature));

    ForEachAHLabel([&](double w, const QString &label) {
        MoveTo(RightX, RY(w));
        LineTo(RightX + PxX(th / 2), RY(w));
        TextOut(RightX + PxX(th / 2 + 2), RY(w) - PxY(th / 2.0), label);
    });
    DrawAHTitle(titleY);
}

// Inverse of SetPlot's mapping: W from the distance above the bottom edge, T from the distance
// right of the left edge; e.g. 250 pixels at 5 per kelvin gives T = MinT + 50. Outside the plot,
// or with unusable scales, both stay NoAirState.
void TRedizazDiagram::ScreenToPlot(double X, double Y, double &T, double &W)
{
    T = W = NoAirState;
    if (!InPlot(X, Y))
        return;
    W = (v_GraphRect.Bottom - Y) / v_ScaleY;
    T = (X - v_GraphRect.Left) / v_ScaleX + MinT;
}

void TRedizazDiagram::ScreenToAir(double X, double Y, double &T, double &W)
{
    double t, w;
    ScreenToPlot(X, Y, t, w);
    T = W = NoAirState;
    // The bottom edge is dry air, which this chart does not read out.
    if (t != NoAirState && w > 0.0 && w <= Ws(t)) {
        T = t;
        W = w;
    }
}

// A ring only: the brush stays clear.
void TRedizazDiagram::HighlightPoint(TPointType *P)
{
    InvertRing(P, false);
}

// ---------------------------------------------------------------------------
// Mollier diagram: x = W, y = 60 - T

namespace {
// Mollier world: x is W itself, and y grows downward from 0 at MaxT, so MinT is the bottom edge.
inline double MY(double T) { return MaxT - T; }
// MY(MinT), the bottom edge: the chart's height in world units.
constexpr double BottomY = MaxT - MinT;
} // namespace

TWorldPoint TMollierDiagram::AirToWorld(double T, double W) const
{
    return {W, MY(T)};
}

// Left room for the temperature labels and a character, right room for a '100' RH label, top room
// for two title rows plus half a row for the humidity labels; the legend sits half a row below.
void TMollierDiagram::CalculateLayout()
{
    TAirPropDiagram::CalculateLayout();
    const int th = v_TextHeight;
    v_LegendOffset = th / 2;
    const int left = TextW(QString::number(v_MinDBT)) + v_Border + v_CharWidth;
    const int right = v_Width - v_Border - TextW(QStringLiteral("100")) - th / 2;
    const int top = (th + 2) * 2 + v_Border + th / 2;
    SetPlot(left, top, right, MaxW, BottomY);
}

void TMollierDiagram::DrawDBTempLine(double T)
{
    MoveTo(0.0, MY(T));
    // Left edge to saturation, capped at the right edge where saturation passes MaxW.
    LineTo(std::min(MemoAH(100.0, T), MaxW), MY(T));
}

void TMollierDiagram::DrawAHLine(double W)
{
    MoveTo(W, MY(MaxT));
    // Top edge down to the dew point, and no lower than the bottom edge.
    LineTo(W, MY(std::max(MemoDewPoint(W), MinT)));
}

// W >= MaxW means the curve left through the right edge. Its number then goes just outside, raised
// by half a text height plus (80 - RH)/10 pixels: 7 more for 10 %, 2 fewer for 100 %. Otherwise it
// left through the top, and the number sits where it ended on that edge.
void TMollierDiagram::DrawRHCurve(double RH)
{
    // The curve may run up to the top edge itself (T = 60).
    double t = MinT, W = 0.0;
    const double tEnd = TraceRHCurve(RH, false, t, W);
    const int th = v_TextHeight;
    QString text = QString::number(RoundHalfEven(RH));
    if (W >= MaxW) {
        if (RH >= 100.0) {
            const QString text2 = RHTitle();
            // The title starts left of the right edge by this much, so it ends where ' 100',
            // written from the edge, would end.
            const int shift = BoldTextW(text2) - BoldTextW(QStringLiteral(" 100"));
            // Where its place is covered, the title goes up by the least that
            // clears the cover, as long as it stays below its number.
            DrawRHTitle(text2, MaxW - PxX(shift), MY(tEnd) + PxY(2 * th), [&](const TRect &box, double &, double &y2) {
                // MovedClear shifts the box upward until clear; the move is kept only while the
                // box still starts at or below the 100 number's bottom, and its top pixel goes
                // back to world y.
                const TRect up = MovedClear(box, 0, -1);
                Font().SetStyle(0);
                const TRect number = TextBox(MaxW + PxX(th / 2), MY(tEnd) - PxY((80.0 - RH) / 10.0 + th / 2), text);
                Font().SetStyle(fsBold);
                if (up.Top >= number.Bottom) {
                    y2 = (up.Top - v_offsetY) / v_scaleY;
                    return true;
                }
                return false;
            });
        } else {
            text = QStringLiteral(" ") + text;
        }
        TextOut(MaxW + PxX(th / 2), MY(tEnd) - PxY((80.0 - RH) / 10.0 + th / 2), text);
    } else {
        TextOut(W, MY(MaxT), text);
    }
}

// From saturation to x = 0 at t0; past the top edge the line is cut where T = MaxT, at x = wsat *
// (t0 - MaxT) / (t0 - twb). E.g. t0 - MaxT = 10 and t0 - twb = 20 give x = wsat / 2.
void TMollierDiagram::DrawEnthalpyLine(std::int32_t hLabel, double hSI)
{
    const auto ends = EnthalpyEnds(hSI);
    if (!ends)
        return;
    const auto [t0, twb, wsat] = *ends;
    MoveTo(wsat, MY(twb));
    if (t0 <= MaxT)
        LineTo(0.0, MY(t0));
    else
        LineTo(wsat * (t0 - MaxT) / (t0 - twb), MY(MaxT));
    if (wsat < 0.0444)
        TextOut(wsat, MY(twb), QString::number(hLabel));
    if (hLabel <= v_MinE)
        TextBold(wsat, MY(twb) + PxY(v_TextHeight), AxisTitle(3, U_Enthalpy));
}

// Only a point in the chart gets its link (the linked point may lie
// anywhere).
void TMollierDiagram::DrawPointConnection(const TPointType &P, const TPointType &Linked)
{
    if (InChart(P))
        DrawConnectionLine(P, Linked);
}

// The name stands half a line right of the point.
void TMollierDiagram::DrawPoint(const TPointType &P)
{
    DrawPointMark(P, v_TextHeight / 2);
}

// Left and top edges are the axes here. The title sits half a row higher than in the other layout,
// temperature labels end left of their ticks, and humidity labels are centred above the top edge.
void TMollierDiagram::DrawAxes()
{
    const int th = v_TextHeight;
    Pen().SetColor(clBlack);
    Font().SetColor(clBlack);
    MoveTo(0.0, MY(MinT));
    LineTo(0.0, MY(MaxT));
    LineTo(MaxW, MY(MaxT));

    const double titleY = -PxY(2 * (th + 2) + th / 2);
    TextOut((MaxW - PxX(TextW(v_DiagramTitle))) / 2.0, titleY, v_DiagramTitle);

    ForEachTempLabel([&](double t, const QString &label) {
        MoveTo(0.0, MY(t));
        LineTo(-PxX(th / 2), MY(t));
        TextOut(-PxX(th + TextW(label)), MY(t) - PxY(th / 2), label);
    });
    // The temperature title sits on the title row, starting left of the plot by the bold width of
    // '-40' plus a character.
    TextBold(-PxX(BoldTextW(QStringLiteral("-40")) + v_CharWidth), titleY, AxisTitle(0, U_Temperature));

    ForEachAHLabel([&](double w, const QString &label) {
        MoveTo(w, MY(MaxT));
        LineTo(w, MY(MaxT) - PxY(th / 2));
        TextOut(w - PxX(TextW(label) / 2.0), MY(MaxT) - PxY(th + th / 2 + 2), label);
    });
    DrawAHTitle(titleY);
}

// T from the distance below the top edge, W from the distance right of the left edge; e.g. 200
// pixels down at 4 per kelvin gives T = MaxT - 50.
void TMollierDiagram::ScreenToPlot(double X, double Y, double &T, double &W)
{
    T = W = NoAirState;
    if (!InPlot(X, Y))
        return;
    T = MaxT - (Y - v_GraphRect.Top) / v_ScaleY;
    W = (X - v_GraphRect.Left) / v_ScaleX;
}

void TMollierDiagram::ScreenToAir(double X, double Y, double &T, double &W)
{
    double t, w;
    ScreenToPlot(X, Y, t, w);
    T = W = NoAirState;
    // The left edge (dry air) counts.
    if (t != NoAirState && w <= Ws(t)) {
        T = t;
        W = w;
    }
}

// A filled disc, inverted inside and out.
void TMollierDiagram::HighlightPoint(TPointType *P)
{
    InvertRing(P, true);
}
