/*
 * Shared fixture for the chart tests. ChartProbe re-exports a chart kind's protected layout, scale
 * and point state so tests can read it. RecordingProbe also logs each value the four line-drawing
 * hooks receive, then lets the chart draw as usual. ChartTest resets the unit table and chart
 * settings in SetUp, draws onto a white QImage through a QtCanvas, and offers pixel probes.
 * UseImperialUnits must run after SetUp, because SetUp and TearDown both rebuild the unit table.
 */
#pragma once

// Shared set-up of the chart tests: a 900 x 666 white image with a canvas
// in "Arial", the unit table built, the chart settings at their defaults,
// and probes that open the chart's protected state to the tests.

#include "air/Air.h"
#include "air/SI_Units.h"
#include "chart/RedizazGraph.h"
#include "platform/QtCanvas.h"

#include <QImage>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

template <class Kind> class ChartProbe : public Kind
{
public:
    using Kind::Kind;
    using Kind::ClearHoverMarks;
    using Kind::FindPoint;
    using Kind::v_CharWidth;
    using Kind::v_CurrDBTUnit;
    using Kind::v_CurrEUnit;
    using Kind::v_DeltaEnthalpy;
    using Kind::v_DeviceHorScale;
    using Kind::v_GraphRect;
    using Kind::v_LabelTitles;
    using Kind::v_LegendOffset;
    using Kind::v_LegendVisible;
    using Kind::v_MaxLegendItem;
    using Kind::v_MinDBT;
    using Kind::v_MinE;
    using Kind::v_Points;
    using Kind::v_ScaleX;
    using Kind::v_ScaleY;
    using Kind::v_SelectPoint;
    using Kind::v_SquareX1;
    using Kind::v_SquareX2;
    using Kind::v_SquareY1;
    using Kind::v_SquareY2;
    using Kind::v_TextHeight;

    // The lists hold untyped entries, so these casts rely on every entry being of the named type.
    TGraphLineType *FamilyAt(int i) const { return static_cast<TGraphLineType *>(v_LabelTitles->Get(i)); }
    // Returns -1 when there is no point list, so a test can tell a missing list from an empty one.
    int PointCount() const { return v_Points ? v_Points->Count() : -1; }
    TPointType *PointAt(int i) const { return static_cast<TPointType *>(v_Points->Get(i)); }
};

using RedizazProbe = ChartProbe<TRedizazDiagram>;
using MollierProbe = ChartProbe<TMollierDiagram>;

// A probe that also notes what the drawing loops ask for.
template <class Kind> class RecordingProbe : public ChartProbe<Kind>
{
public:
    using ChartProbe<Kind>::ChartProbe;
    void DrawDBTempLine(double T) override
    {
        dbt.push_back(T);
        // Forwards to the chart's own drawer, so recording never changes the image; values are
        // kept in call order.
        Kind::DrawDBTempLine(T);
    }
    void DrawAHLine(double W) override
    {
        ah.push_back(W);
        Kind::DrawAHLine(W);
    }
    void DrawRHCurve(double RH) override
    {
        rh.push_back(RH);
        Kind::DrawRHCurve(RH);
    }
    void DrawEnthalpyLine(std::int32_t hLabel, double hSI) override
    {
        // The label and the SI value go into parallel vectors, so the same index pairs them.
        eLabel.push_back(hLabel);
        eSI.push_back(hSI);
        Kind::DrawEnthalpyLine(hLabel, hSI);
    }
    std::vector<double> dbt, ah, rh, eSI;
    std::vector<int> eLabel;
};

class ChartTest : public ::testing::Test
{
protected:
    static constexpr int kWidth = 900;
    static constexpr int kHeight = 666;

    void SetUp() override
    {
        // Rebuilding units and restoring defaults first means no test sees units or settings left
        // by another.
        TU_Form::InitializeUnits();
        TAirPropDiagram::RestoreRegistryDefaults();
        image = QImage(kWidth, kHeight, QImage::Format_RGB32);
        image.fill(Qt::white);
        // The canvas keeps a pointer to image, so the image must outlive it; TearDown drops the
        // canvas first.
        canvas = std::make_unique<platform::QtCanvas>(&image);
        canvas->Font().SetName(QStringLiteral("Arial"));
    }
    void TearDown() override
    {
        canvas.reset();
        TU_Form::InitializeUnits(); // internal units again, added units gone
    }

    template <class Chart> void Prepare(Chart &c)
    {
        c.SetDimensions(kWidth, kHeight);
        c.SetBorder(10);
        c.SetDBTempTitle(QStringLiteral("Dry bulb temperature"));
        c.SetAHTitle(QStringLiteral("Absolute humidity"));
        c.SetRHTitle(QStringLiteral("Relative humidity"));
        c.SetETitle(QStringLiteral("Enthalpy"));
    }

    void Clear() { image.fill(Qt::white); }
    platform::TColor Pixel(int x, int y) const { return canvas->GetPixel(x, y); }
    // Any colour other than pure white counts, including anti-aliased edge pixels.
    bool Ink(int x, int y) const { return Pixel(x, y) != platform::clWhite; }
    // Any pixel of that colour within d pixels of (x, y).
    bool ColorNear(int x, int y, platform::TColor c, int d = 1) const
    {
        // Scans a (2d+1) by (2d+1) square, so d = 1 checks 9 pixels, and stops at the first match.
        for (int dy = -d; dy <= d; ++dy)
            for (int dx = -d; dx <= d; ++dx)
                if (Pixel(x + dx, y + dy) == c)
                    return true;
        return false;
    }
    // Columns holding non-white pixels in rows [y1, y2) and columns [x1, x2).
    std::vector<int> InkColumns(int x1, int x2, int y1, int y2) const
    {
        std::vector<int> cols;
        for (int x = x1; x < x2; ++x)
            for (int y = y1; y < y2; ++y)
                if (Ink(x, y)) {
                    // The break keeps each column at most once; columns come out in ascending
                    // order.
                    cols.push_back(x);
                    break;
                }
        return cols;
    }

    // Imperial display units as the main window adds them.
    static void UseImperialUnits()
    {
        // 1 BTU/lb is 2.326 kJ/kg, and one grain per pound is 1/7000 of a pound per pound.
        TU_Form::AddDimension(U_Enthalpy, QStringLiteral("BTU/lbs"), 1, 2.326L, 0.0L);
        TU_Form::AddDimension(U_Humidity, QStringLiteral("GPP"), 1, 1.0L / 7000.0L, 0.0L);
        TU_Form::SetNewIndex(U_Temperature, 1, false);
        // The unit just added is the last one, so its index is the count minus one.
        TU_Form::SetNewIndex(U_Humidity, TU_Form::DimensionCount(U_Humidity) - 1, false);
        TU_Form::SetNewIndex(U_Enthalpy, TU_Form::DimensionCount(U_Enthalpy) - 1, false);
    }

    QImage image;
    std::unique_ptr<platform::QtCanvas> canvas;
    TAir air{0.0};
};
