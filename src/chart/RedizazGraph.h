#pragma once

// The moist-air chart: a common base that owns the line families, the state
// points, the legend, the hover and click handling and the stored chart
// settings, and two kinds that supply the geometry:
//  - TRedizazDiagram: dry-bulb temperature across, humidity ratio up;
//  - TMollierDiagram: humidity ratio across, temperature up.
// Each kind maps an air state into its world (AirToWorld); the state
// points, their links and the hover mark are drawn once, in the base,
// through that mapping, with what the kinds do differently as arguments.
// All drawing goes through the canvas abstraction, so a chart draws the same
// on a screen image and on a picture-recording canvas.
//
// Temperatures handed around are degrees C, humidity ratios kg/kg and
// enthalpies kJ/kg; the display units in effect (TU_Form) only change the
// label values. The layout is recomputed on every DrawDiagram.
//
// Beyond the plain drawing rules:
//  - DrawDiagram paints over any hover mark and forgets it, so no later mouse
//    event draws a stale mark back; a drawing area too small for a plot
//    draws nothing.
//  - RemovePoint, RemovePoints and UpdatePoint erase the ring of the point
//    they touch first.
//  - Outside the chart no point is hit, whatever state it was given.
//  - A point lying exactly on its linked point is left to that point's
//    marker; where such links come back round (a point linked to itself),
//    the first of them in list order is drawn.
//  - The redizazmetric temperature scale leaves out a label that would run
//    into the one before (three-digit Fahrenheit labels); its tick stays.

#include "air/Air.h"
#include "chart/VirtCanv.h"
#include "dialogs/ObjList.h"
#include "platform/Canvas.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

enum U_RepUnit : int; // air/SI_Units.h

// One family of chart lines and its legend entry.
class TGraphLineType : public TObject
{
public:
    TGraphLineType(const QString &Title, platform::TColor Color);

    platform::TColor v_Color;
    QString v_Title;
};

// One state point on the chart.
class TPointType : public TObject
{
public:
    TPointType(const QString &Name, std::int32_t PointIndex, std::int32_t RelIndex, bool HairLines, double Dbt,
               double AH);

    bool v_HairLines;
    std::int32_t v_PointIndex; // chosen by the caller, need not be unique
    std::int32_t v_RelIndex;   // id of the linked point; an id no point has = no link
    double v_Dbt;              // degrees C
    double v_AH;               // kg/kg
    QString v_Name;            // may be empty
};

// Program-wide chart settings; zero until loaded or reset.
// DiagramType: true = redizazmetric chart, false = Mollier diagram.
extern bool DiagramType;
extern platform::TColor ColorDBT;
extern platform::TColor ColorAH;
extern platform::TColor ColorRH;
extern platform::TColor ColorE;

// Chart events, bound to their object.
// Hover: the state under the mouse (or of the point under it), NoAirState
// (air/Air.h) for both outside the chart.
using TGraphHoover = std::function<void(double Dbt, double AH)>;
// Click: the hit point's state and name, else the state under the mouse and
// an empty name.
using TGraphClick = std::function<void(double Dbt, double AH, const QString &Name)>;
// A legend colour box was clicked; called after the colour dialog closed,
// whether it was confirmed or cancelled.
using TLegendClick = std::function<void()>;

// Asks the user for a colour, starting from Color; true and the new colour in
// Color when confirmed, false (Color unchanged) when cancelled.
using TColorChooser = std::function<bool(platform::TColor &Color)>;

// Highlight-box fields holding this value mean "no box".
constexpr std::int32_t NoLegendBox = -2147483647;

// Temperature range of both charts in degrees C; the main window's entry
// frames share it.
inline constexpr int ChartMinT = -40;
inline constexpr int ChartMaxT = 60;

// A place in a chart's world units, before the canvas layer maps it to
// pixels.
struct TWorldPoint
{
    double X;
    double Y;
};

class TAirPropDiagram : public CTVirtualCanvas
{
public:
    // The chart kinds inherit it; the base itself is abstract.
    TAirPropDiagram(platform::TCanvas *FromCanvas, TGraphHoover OnGraphHoover = {}, TGraphClick OnGraphClick = {},
                    TLegendClick OnLegendClick = {});
    ~TAirPropDiagram() override;

    void SetAltitude(double Altitude);
    void SetDimensions(std::int32_t TheWidth, std::int32_t TheHeight);
    void SetBorder(std::int32_t TheBorder);
    void SetDiagramTitle(const QString &Title);
    void SetDBTempTitle(const QString &DbTitle);
    void SetAHTitle(const QString &AHTitle);
    void SetRHTitle(const QString &RhTitle);
    void SetETitle(const QString &eTitle);

    void AddPoint(std::int32_t PointIndex, const QString &Name, double Dbt, double AH, std::int32_t LineToIndex,
                  bool ShowHairlines);
    // Moves every point with that id.
    void UpdatePoint(std::int32_t PointIndex, double Dbt, double AH);
    // Frees the first point with that id.
    void RemovePoint(std::int32_t PointIndex);
    void RemovePoints();

    void DrawDiagram(bool AddLegend);
    // Mouse move and mouse up, in canvas pixels.
    void OnHoover(std::int32_t X, std::int32_t Y);
    void OnClick(std::int32_t X, std::int32_t Y);

    // The chart type and the four line colours under the current user's
    // key RegRoot. Storing returns false when a setting could not be stored;
    // loading leaves the settings as they are on registry errors.
    static bool LegendToRegistry(const QString &RegRoot);
    static void LoadLegendFromRegistry(const QString &RegRoot);
    static void RestoreRegistryDefaults();

    // The colour dialog of the legend; by default the platform's colour
    // dialog, owned by the application's active window.
    void SetColorChooser(TColorChooser Chooser);
    static bool DefaultColorChooser(platform::TColor &Color);

    // Geometry supplied by the chart kinds. Temperatures in degrees C,
    // humidity ratios in kg/kg, enthalpies in kJ/kg.
    // Where an air state lies in the world of the chart; the shared drawing
    // of points, links and marks goes through it.
    virtual TWorldPoint AirToWorld(double T, double W) const = 0;
    virtual void CalculateLayout();
    virtual void DrawDBTempLine(double T);
    virtual void DrawAHLine(double W);
    virtual void DrawRHCurve(double RH);
    virtual void DrawEnthalpyLine(std::int32_t hLabel, double hSI);
    virtual void DrawPointConnection(const TPointType &P, const TPointType &Linked);
    virtual void DrawPoint(const TPointType &P);
    virtual void DrawAxes();
    // The air state at a canvas pixel; NoAirState in both outside the plot
    // or beyond saturation.
    virtual void ScreenToAir(double X, double Y, double &T, double &W);
    // The state at a canvas pixel of the plot, beyond saturation too;
    // NoAirState in both outside the plot.
    virtual void ScreenToPlot(double X, double Y, double &T, double &W);
    // Inverts a mark round the point; a second call on the same point
    // restores the pixels.
    virtual void HighlightPoint(TPointType *P);

protected:
    TPointType *FindPoint(std::int32_t PointIndex) const;
    void DrawPoints();
    void ClearHoverMarks();
    void DrawLegend();

    // Helpers for the kinds.
    double Ws(double T) const;               // saturation humidity ratio
    // The calculator's answers for drawing, remembered until the altitude
    // changes: every redraw asks the same few hundred questions.
    double MemoAH(double RH, double T);
    double MemoDewPoint(double W);
    double MemoDryBulb(double h, double W);
    double MemoWetBulb(double T, double h);
    int TextW(const QString &Text);          // pixels, current font
    int BoldTextW(const QString &Text);      // pixels, bold
    void TextBold(double X, double Y, const QString &Text);
    const QString &FamilyTitle(int Family) const;
    // "Title (unit)": a family's title with the display unit in effect.
    QString AxisTitle(int Family, U_RepUnit Unit) const;
    // Pixel lengths as world lengths along each axis.
    double PxX(double Pixels) const { return Pixels / v_ScaleX; }
    double PxY(double Pixels) const { return Pixels / v_ScaleY; }
    // Label positions of the display units: first value in degrees C and the
    // step of Count display units in degrees C (or kJ/kg for enthalpy).
    double TempStepC(double Count) const;
    double EnthalpyStepSI(double Count) const;
    // Calls Label(T, Text) for each temperature label of the scale, every 5
    // display units from v_MinDBT up to 60 C: T in degrees C, Text its value.
    template <class Visit> void ForEachTempLabel(Visit &&Label);
    // Likewise for the humidity-ratio labels, every 0.005 kg/kg from 0.
    template <class Visit> void ForEachAHLabel(Visit &&Label);
    // The humidity-ratio axis title in bold on the line TitleY, ending at
    // the plot's right edge.
    void DrawAHTitle(double TitleY);
    // The plot's left, top and right edges in pixels and the world size it
    // shows: the bottom edge (above the legend row), the scales and the
    // canvas offsets follow.
    void SetPlot(int Left, int Top, int Right, double WorldWidth, double WorldHeight);
    // False while the drawing area is too small for a plot.
    bool PlotUsable() const;
    // The pixel lies in the plot rectangle, edges included, and the plot
    // is usable.
    bool InPlot(double X, double Y) const;

    // Drawing at air states, through AirToWorld.
    void MoveToAir(double T, double W);
    void LineToAir(double T, double W);
    // Traces the curve of relative humidity RH from -40 C up while it stays
    // below the top humidity ratio (and, with BelowMaxT, below 60 C),
    // refining the step tenfold at an edge down to 0.01 K. T: the
    // temperature the tracing stopped at; W: the humidity ratio last
    // computed (beyond the edge where the curve left the chart). Returns
    // the temperature of the last point drawn.
    double TraceRHCurve(double RH, bool BelowMaxT, double &T, double &W);
    // "Title (%)" of the relative-humidity family, drawn at the 100 % curve.
    QString RHTitle() const;
    // Draws Title in bold at (X, Y). Where that place is covered,
    // Move(Box, X, Y) may shift X and Y to a clear place (the bold font in
    // effect on entry and on return) and returns true; the title then claims
    // its place, so the labels drawn after it give way.
    template <class Mover> void DrawRHTitle(const QString &Title, double X, double Y, Mover &&Move);
    // Where the enthalpy line of hSI kJ/kg meets dry air (T0) and saturation
    // (Twb, Wsat); none when it meets dry air below -40 C and is not drawn.
    struct TEnthalpyEnds
    {
        double T0;
        double Twb;
        double Wsat;
    };
    std::optional<TEnthalpyEnds> EnthalpyEnds(double hSI);
    // A disc of RadiusPx pixels round a world point, with pen and brush.
    void DrawDisc(TWorldPoint Centre, double RadiusPx);
    // The link from Linked to P, two pixels wide; neither point is tested.
    void DrawConnectionLine(const TPointType &P, const TPointType &Linked);
    // The marker of a point in the chart's range: dotted guide lines to the
    // edges of W = 0 and T = 60 when it has them, the disc, and the name on
    // white with its left edge NameIndent pixels right of the point.
    void DrawPointMark(const TPointType &P, int NameIndent);
    // Records P as the ringed point and inverts a ring round it (with
    // Filled its inside too, the brush taking the pen colour of the
    // moment); a second call restores the pixels. P null: nothing drawn.
    void InvertRing(TPointType *P, bool Filled);

    bool v_LegendVisible = false;
    TPointType *v_SelectPoint = nullptr;
    std::int32_t v_SquareX1 = NoLegendBox;
    std::int32_t v_SquareX2 = NoLegendBox;
    std::int32_t v_SquareY1 = NoLegendBox;
    std::int32_t v_SquareY2 = NoLegendBox;
    std::int32_t v_CurrDBTUnit = 0;
    std::int32_t v_CurrAHUnit = 0;
    std::int32_t v_CurrEUnit = 0;
    std::int32_t v_Border = 0;
    std::int32_t v_Width = 0;
    std::int32_t v_Height = 0;
    std::int32_t v_MaxLegendItem = 0;
    std::int32_t v_TextHeight = 0;
    std::int32_t v_CharWidth = 0;
    std::int32_t v_LegendOffset = 0;
    std::int32_t v_MinDBT = 0;
    std::int32_t v_MinE = 0;
    std::unique_ptr<TAir> v_Air;
    platform::TRect v_GraphRect;
    TGraphHoover v_OnGraphHoover;
    TGraphClick v_OnGraphClick;
    TLegendClick v_OnLegendClick;
    std::unique_ptr<OwningObjectList> v_LabelTitles;
    std::unique_ptr<OwningObjectList> v_Points; // null until the first AddPoint
    double v_ScaleX = 0.0;
    double v_ScaleY = 0.0;
    double v_DeltaEnthalpy = 0.0;
    double v_DeviceHorScale = 1.0;
    QString v_DiagramTitle;
    TColorChooser v_ChooseColor;

private:
    struct TAirMemo;
    double Memo(int Question, double A, double B);
    std::unique_ptr<TAirMemo> v_AirMemo;

    // True when P lies exactly on its linked point and is left to that
    // point's marker.
    bool MarkedByLinked(const TPointType *P) const;
    bool InLegendRow(std::int32_t X, std::int32_t Y) const;
    // The legend entry (0..3) whose colour box column X is in, with the box;
    // -1 beside the boxes. The box's right edge counts only WithRightEdge:
    // the hover mark reaches it, a click there is not taken.
    int LegendBoxAt(std::int32_t X, bool WithRightEdge, platform::TRect &Box) const;
    int LegendMargin() const;
    void XorLegendBox();
    TPointType *PointNear(double T, double W) const;
    // The point at a canvas pixel, wherever it lies: a mixture may lie
    // beyond saturation.
    TPointType *PointAtPixel(double X, double Y);
    TGraphLineType *Family(int Index) const;
};

// Dry-bulb temperature across (world x = T + 40), humidity ratio up
// (world y = 0.0451 - W).
class TRedizazDiagram : public TAirPropDiagram
{
public:
    using TAirPropDiagram::TAirPropDiagram;

    TWorldPoint AirToWorld(double T, double W) const override;
    void CalculateLayout() override;
    void DrawDBTempLine(double T) override;
    void DrawAHLine(double W) override;
    void DrawRHCurve(double RH) override;
    void DrawEnthalpyLine(std::int32_t hLabel, double hSI) override;
    void DrawPointConnection(const TPointType &P, const TPointType &Linked) override;
    void DrawPoint(const TPointType &P) override;
    void DrawAxes() override;
    void ScreenToAir(double X, double Y, double &T, double &W) override;
    void ScreenToPlot(double X, double Y, double &T, double &W) override;
    void HighlightPoint(TPointType *P) override;
};

// Humidity ratio across (world x = W), temperature up (world y = 60 - T).
class TMollierDiagram : public TAirPropDiagram
{
public:
    using TAirPropDiagram::TAirPropDiagram;

    TWorldPoint AirToWorld(double T, double W) const override;
    void CalculateLayout() override;
    void DrawDBTempLine(double T) override;
    void DrawAHLine(double W) override;
    void DrawRHCurve(double RH) override;
    void DrawEnthalpyLine(std::int32_t hLabel, double hSI) override;
    void DrawPointConnection(const TPointType &P, const TPointType &Linked) override;
    void DrawPoint(const TPointType &P) override;
    void DrawAxes() override;
    void ScreenToAir(double X, double Y, double &T, double &W) override;
    void ScreenToPlot(double X, double Y, double &T, double &W) override;
    void HighlightPoint(TPointType *P) override;
};
