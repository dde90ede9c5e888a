#pragma once
// The program's main window: entry of two air states with their airflows and
// the site altitude, mixing, the chart drawn on a paint box behind the entry
// column, and a read-out of all properties of one state.
//
// Life cycle: construct (applies the form, then FormCreate loads the
// interface glossary), show. The first showing runs the start-up sequence
// (FormShow, see app/StartupSequence.h), which ends in the set-up
// (SetupMainWindow): calculator, imperial units, stored unit choices, the
// seven value-entry frames and the first chart. Closing stores the unit
// choices and the chart preferences (only once the set-up has run, so that a
// window closed before it never overwrites stored choices with blanks).

#include "platform/Canvas.h"

#include <QMainWindow>
#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <vector>

class QAbstractButton;
class QLabel;
class QLineEdit;
class QComboBox;
class QWidget;
class TAir;
class TAirPropDiagram;
class TFrm_UnitTextScroll;
class CTUnicodeGlossary;
class CTDocOutput;
class CTDocTable;
struct TStartupOperations;

namespace Ui {
class TDlgDiagram;
}

// Registry keys of the stored choices (current user).
inline constexpr char kUnitsRegistryKey[] = "Software\\Corvane\\Nimbrel\\Units";
inline constexpr char kPreferencesRegistryKey[] = "Software\\Corvane\\Nimbrel\\Preferences";
// The maker's web page, opened by a click on the logo.
inline constexpr char kMakerWebPage[] = "https://www.corvane.example/";

// The window's points: the two entered points, their mixture and the point
// placed by a click.
enum class TMainPoint { P1, P2, P3, UP };

// An id that no point has on the chart: a point linked to it is linked to none.
inline constexpr std::int32_t kNoPoint = 0;

// What the chart knows of a point: its id, the name it is shown and reported
// under, and the id of the point it is linked to (the mixing line joins P2 to
// P1).
struct TMainPointDef
{
    TMainPoint v_Point;
    std::int32_t v_Id;
    const char *v_Name;
    std::int32_t v_LinkId;
};

// The table of the points, in the order of TMainPoint.
inline constexpr TMainPointDef kMainPoints[] = {
    {TMainPoint::P1, 1, "P1", kNoPoint},
    {TMainPoint::P2, 2, "P2", 1},
    {TMainPoint::P3, 3, "P3", kNoPoint},
    {TMainPoint::UP, 4, "UP", kNoPoint},
};

static_assert(
    [] {
        for (std::size_t i = 0; i < std::size(kMainPoints); ++i)
            if (kMainPoints[i].v_Point != static_cast<TMainPoint>(i))
                return false;
        return true;
    }(),
    "kMainPoints follows the order of TMainPoint");

constexpr const TMainPointDef &MainPointDef(TMainPoint Point) { return kMainPoints[static_cast<std::size_t>(Point)]; }

// The chart id of a point.
constexpr std::int32_t ChartId(TMainPoint Point) { return MainPointDef(Point).v_Id; }

// The name a point is shown and reported under: "P1", "P2", "P3", "UP".
QString MainPointName(TMainPoint Point);
// Adds a point to a chart under its id and name, linked as the table says,
// with its guide lines.
void AddMainPoint(TAirPropDiagram &Chart, TMainPoint Point, double Dbt, double AH);

// The properties the read-out and the report show of a state (T degrees C,
// W kg/kg). Beyond saturation the state is fog: air saturated at the fog's
// temperature (TAir::FogTemp), which dry bulb, wet bulb and dew point read,
// carrying the rest of its water as liquid.
struct TStateReadOut
{
    double v_DryBulb, v_WetBulb, v_DewPoint; // degrees C
    double v_RH;                             // percent
    double v_AbsHumidity;                    // kg/kg, all the water
    double v_Enthalpy;                       // kJ/kg, without the display offset
    double v_Density;                        // kg/m3, of air and water together
};
TStateReadOut StateReadOut(const TAir &Air, double T, double W);

class TDlgDiagram : public QMainWindow
{
    Q_OBJECT
public:
    explicit TDlgDiagram(QWidget *parent = nullptr);
    ~TDlgDiagram() override;

    // The main-window set-up; runs once (later calls do nothing). The first
    // showing calls it; tests may call it directly.
    void SetupMainWindow();
    bool IsSetUp() const { return v_SetUp; }
    // The interface glossary loaded while the window was created; null when
    // the program runs untranslated.
    const CTUnicodeGlossary *UIGlossary() const { return v_UIGlossary.get(); }

    // Shows the free-software disclaimer modally over Sender (the About box,
    // or this window on a version's first start).
    void ShowLicenseAgreement(QObject *Sender);

    // Read access for tests and the report.
    Ui::TDlgDiagram *Form() const { return ui.get(); }
    TAirPropDiagram *Diagram() const { return v_Redizaz.get(); }
    const TAir *Air() const { return v_Air.get(); }
    QString RedizazPoint() const { return v_RedizazPoint; }
    double UserPointDbt() const { return v_UPDBT; }
    double UserPointAH() const { return v_UPAH; }
    double DeltaEnthalpy() const { return v_DeltaEnthalpy; }
    // Whether an entered point (P1 or P2) is on the chart; any other point
    // throws std::invalid_argument.
    bool PointIsSet(TMainPoint Point) const;
    // Where the chart's texts went in its last drawing (paint box pixels).
    const std::vector<platform::TCanvas::TTextCell> &ChartTexts() const { return v_ChartTexts; }
    bool MixComputed() const;

    // State of an entered point (P1 or P2) from its entry controls: T in
    // degrees C, RH in percent, W in kg/kg.
    void GetPointSpec(TMainPoint Point, double &T, double &RH, double &W) const;
    // State of an entered point from the entry it was last accepted with,
    // at the pressure in effect: the point on the chart. It differs from
    // GetPointSpec while an entry stands refused with the range message.
    void GetAcceptedSpec(TMainPoint Point, double &T, double &RH, double &W) const;
    // The mixture of the two points' accepted states and airflows: T, W.
    void ComputeMixPoint(double &T, double &W) const;

    // The read-out: all properties of the state (T degrees C, W kg/kg)
    // under a name; emptied.
    void ShowPointData(const QString &Name, double T, double W);
    void ClearPointData();

    // Read-out formatters: value in the unit in effect and its caption.
    static QString FmtTemperature(double Value);
    static QString FmtAbsHumidity(double Value);
    static QString FmtEnthalpy(double Value);
    static QString FmtPressure(double Value);
    static QString FmtDensity(double Value);
    static QString FmtAirflow(double Value);

    // "Report...": writes the day's report of the current states into the
    // private temporary folder (app/Report.h) and opens it. A failure is
    // shown in a message box; nothing half-written is opened.
    void ACF_ReportExecute();
    // The report's chart picture and, when a point is set, its table of
    // states, into an open document.
    void WriteReportContent(CTDocOutput *pDoc);

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Form events and control handlers. FormCreate and FormShow are the
    // start-up sequence (app/StartupSequence.cpp).
    void FormCreate();
    void FormShow();
    // The uninstall mode of FormShow: asks, removes and says what it did.
    void UninstallProgram(const TStartupOperations &ops, const QStringList &arguments, const QString &programPath);
    // The loaded hook while a glossary is loaded: translates pTopControl.
    void TranslateLoadedForm(QWidget *pTopControl);
    // Removes the loaded hook when it is this window's, so no dialog calls
    // into a window that is gone.
    void ReleaseLoadedHook();
    bool FormCloseQuery();
    void PB_DiagramPaint(platform::TCanvas &Canvas);
    void PB_DiagramMouseMove(int X, int Y);
    void PB_DiagramMouseUp(int X, int Y);
    void Img_LogoClick();
    void Btn_Point1SetClick();
    void Btn_Point2SetClick();
    void Btn_Point1ClearClick();
    void Btn_Point2ClearClick();
    void Btn_MixAirClick();
    void Txt_Point1Select2Click();
    void Txt_Point2Select2Click();
    void RB_HoveringClick();
    void ACF_PreferencesExecute();
    void ACF_ExitExecute();
    void ACH_AboutExecute();

    // Report helpers (app/Report.cpp).
    void FillReportColumn(CTDocTable *pTable, int nColumn, const QString &Name, double T, double W,
                          double Airflow);
    static void MarkMetafileBounds(platform::TCanvas &Canvas, int Width, int Height);
    void ReportError(const QString &szText);

    // Frame callbacks.
    void Point1Changed();
    void Point2Changed();
    void AirflowChanged();
    void AltitudeChanged();

    // Chart events.
    void DiagramHover(double Dbt, double AH);
    // The read-out of the state under the mouse, kept to be shown again.
    void ShowMouseData(double Dbt, double AH);
    void DiagramClick(double Dbt, double AH, const QString &Name);
    void DiagramLegendChanged();

    // What the handlers of the two entered points do, for either point.
    void SetPoint(TMainPoint Point);
    void ClearPoint(TMainPoint Point);
    void SwitchSecondValue(TMainPoint Point);
    // The point's accepted second value in the kind its selector shows.
    double AcceptedSecondValue(TMainPoint Point) const;
    void PointChanged(TMainPoint Point);

    // Stores the units and chart preferences; a failure is shown once.
    void StoreChoices();
    void RebuildDiagram();
    // The boxes of the entry column, top to bottom.
    std::array<QWidget *, 5> EntryColumn() const;
    void LayoutControls();
    // The logo beside the column, moved off any text of the chart.
    void PlaceLogo();
    void ComputeDeltaEnthalpy();
    // Recomputes the mixture and moves its chart point, and the read-out when
    // that names it.
    void MoveMixPoint();
    // The Set, Clear and Mix Air buttons follow v_PointSet and v_MixComputed.
    void UpdatePointButtons();
    void RepaintDiagram();
    // Shows the new state when the read-out names that point.
    void FollowInReadOut(const QString &Name, double T, double W);

    void AlignValueLabel(QLabel *Label);
    void SetValueLabel(QLabel *Label, const QString &Text);
    void SetNumberLabel(QLabel *Label, double Value, const QString &Text);

    // A point's entry in SI units. Kept as entered rather than as a state, so
    // that at another altitude the same entry gives the state it gives there.
    struct TPointEntry
    {
        double v_Dbt = 0.0;    // dry bulb, degrees C
        int v_Select2Mode = 0; // 0 relative humidity, 1 wet bulb
        double v_Value2 = 0.0; // percent or degrees C
    };
    // What the window keeps of an entered point, and its controls.
    struct TEnteredPoint
    {
        bool v_Set = false; // on the chart
        // Which second value the frame holds now (0 RH, 1 wet bulb);
        // re-picking the same item must not convert the value a second time.
        int v_Select2Mode = 0;
        // The last accepted entry: set up, passed the range check or placed
        // by Set. Every result uses it, so a refused entry reaches neither
        // the chart nor the mixture nor the report.
        TPointEntry v_Accepted{};
        // Its fields hold an entry refused with message 9; otherwise they
        // show the accepted one.
        bool v_Refused = false;

        TFrm_UnitTextScroll *v_DbtFrame = nullptr;
        QComboBox *v_Select2Box = nullptr;
        TFrm_UnitTextScroll *v_Select2Frame = nullptr;
        TFrm_UnitTextScroll *v_AirflowFrame = nullptr;
        QAbstractButton *v_SetButton = nullptr;
        QAbstractButton *v_ClearButton = nullptr;
        // The change callback of its frames.
        void (TDlgDiagram::*v_Changed)() = nullptr;
    };
    // P1 or P2; any other point throws std::invalid_argument.
    TEnteredPoint &Entered(TMainPoint Point);
    const TEnteredPoint &Entered(TMainPoint Point) const;
    // What the point's frames hold now.
    TPointEntry FramesEntry(TMainPoint Point) const;
    // Takes an entry of the point as its accepted one and gives its state
    // (T, W); a relative humidity outside 15 to 100 % is refused with
    // message 9 instead, the focus in the second field with its text
    // selected.
    bool AcceptEntry(TMainPoint Point, const TPointEntry &Entry, double &T, double &W);
    void EntrySpec(const TPointEntry &Entry, double &T, double &RH, double &W) const;

    // Controls of an entered point (P1 or P2).
    TFrm_UnitTextScroll *DbtFrame(TMainPoint Point) const { return Entered(Point).v_DbtFrame; }
    TFrm_UnitTextScroll *Select2Frame(TMainPoint Point) const { return Entered(Point).v_Select2Frame; }
    TFrm_UnitTextScroll *AirflowFrame(TMainPoint Point) const { return Entered(Point).v_AirflowFrame; }
    QComboBox *Select2Box(TMainPoint Point) const { return Entered(Point).v_Select2Box; }
    static QLineEdit *FrameEdit(TFrm_UnitTextScroll *Frame);

    std::unique_ptr<Ui::TDlgDiagram> ui;
    std::unique_ptr<TAirPropDiagram> v_Redizaz;
    std::unique_ptr<TAir> v_Air;
    std::unique_ptr<CTUnicodeGlossary> v_UIGlossary;
    double v_UPDBT;
    double v_UPAH;
    double v_DeltaEnthalpy = 0.0;
    QString v_RedizazPoint;
    // Whether the read-out shows the state under the mouse, and that state.
    bool v_MouseShown = false;
    double v_MouseDbt = 0.0;
    double v_MouseAH = 0.0;
    std::vector<platform::TCanvas::TTextCell> v_ChartTexts;

    bool v_SetUp = false;
    // The start-up sequence runs at the first showing only, also when it
    // ended the program early.
    bool v_Shown = false;
    bool v_Painted = false;
    // P1 and P2, in the order of TMainPoint.
    std::array<TEnteredPoint, 2> v_Entered;
    // Whether the mixture of the two points is on the chart.
    bool v_MixComputed = false;
};
