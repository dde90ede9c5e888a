#include "app/Diagram.h"

#include "air/Air.h"
#include "air/SI_Units.h"
#include "app/Frame_UnitTextScroll.h"
#include "app/FrmPreferences.h"
#include "chart/RedizazGraph.h"
#include "chart/VirtCanv.h"
#include "dialogs/BaseMsgMan.h"
#include "dialogs/MsgMan.h"
#include "dialogs/UnicodeGlossary.h"
#include "platform/QtCanvas.h"
#include "platform/Shell.h"
#include "platform/WindowPlacement.h"
#include "service/FrmAbout.h"
#include "service/FrmLicense.h"
#include "service/VersionUtils.h"

#include "ui_Diagram.h"

#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QFontInfo>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr TMainPoint kEnteredPoints[] = {TMainPoint::P1, TMainPoint::P2};

bool IsNoValue(double v)
{
    return v <= NoAirState;
}

QString UnitsKey()
{
    return QString::fromLatin1(kUnitsRegistryKey);
}

QString PreferencesKey()
{
    return QString::fromLatin1(kPreferencesRegistryKey);
}

bool IsUserPointName(const QString &Name)
{
    return Name.compare(MainPointName(TMainPoint::UP), Qt::CaseInsensitive) == 0;
}

QString FmtDimensioned(double Value, U_RepUnit Unit)
{
    return TU_Form::PutFmtDimensionedValue(Value, Unit, 1, true) + TU_Form::GetCurrentString(Unit);
}

// Swallows the mouse presses delivered until the event loop next turns: a
// press whose focus change brought up a message was answered by it, and
// would otherwise go on to the control clicked (Set would refuse the same
// entry once more, or stay pressed without its release).
class TPressAfterMessageEater : public QObject
{
public:
    TPressAfterMessageEater() : QObject(QCoreApplication::instance())
    {
        QCoreApplication::instance()->installEventFilter(this);
        QTimer::singleShot(0, this, [this] {
            QCoreApplication::instance()->removeEventFilter(this);
            deleteLater();
        });
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        return event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick;
    }
};

} // namespace

QString MainPointName(TMainPoint Point) { return QString::fromLatin1(MainPointDef(Point).v_Name); }

void AddMainPoint(TAirPropDiagram &Chart, TMainPoint Point, double Dbt, double AH)
{
    const TMainPointDef &def = MainPointDef(Point);
    Chart.AddPoint(def.v_Id, MainPointName(Point), Dbt, AH, def.v_LinkId, true);
}

TStateReadOut StateReadOut(const TAir &Air, double T, double W)
{
    const double h = Air.Enthalpy(W, T);
    if (W > Air.AbsoluteHumidity(100.0, T)) {
        const double t = Air.FogTemp(h, W);
        // The liquid water adds to the mass, not noticeably to the volume.
        const double v = Air.SpecificVolume(100.0, t);
        return {t, t, t, 100.0, W, h, v > 0.0 ? (1.0 + W) / v : Air.AirDensity(100.0, t)};
    }
    const double RH = Air.RelativeHumidity(W, T);
    return {T, Air.WetBulbTemp(T, h), Air.DewPoint(W), RH, W, h, Air.AirDensity(RH, T)};
}

TDlgDiagram::TDlgDiagram(QWidget *parent)
    : QMainWindow(parent), ui(std::make_unique<Ui::TDlgDiagram>()), v_UPDBT(NoAirState), v_UPAH(NoAirState)
{
    ui->setupUi(this);

    setFont(TBasicDialog::FormFont());

    // Tool bar: fixed height, images from the style, action list.
    ui->Ctl_Toolbar->setFixedHeight(26);
    auto *commands = new QActionGroup(this);
    commands->setObjectName(QStringLiteral("AM_Commands"));
    commands->setExclusionPolicy(QActionGroup::ExclusionPolicy::None);
    const struct {
        QAction *action;
        QStyle::StandardPixmap icon;
        const char *button;
    } actions[] = {
        {ui->ACF_Report, QStyle::SP_FileDialogDetailedView, "TB_Report"},
        {ui->ACF_Preferences, QStyle::SP_FileDialogContentsView, "TB_Preferences"},
        {ui->ACF_Exit, QStyle::SP_DialogCloseButton, "TB_Exit"},
        {ui->ACH_About, QStyle::SP_MessageBoxInformation, "TB_About"},
    };
    for (const auto &a : actions) {
        commands->addAction(a.action);
        a.action->setIcon(style()->standardIcon(a.icon));
        if (QWidget *button = ui->Ctl_Toolbar->widgetForAction(a.action))
            button->setObjectName(QString::fromLatin1(a.button));
    }
    connect(ui->ACF_Report, &QAction::triggered, this, [this] { ACF_ReportExecute(); });
    connect(ui->ACF_Preferences, &QAction::triggered, this, [this] { ACF_PreferencesExecute(); });
    connect(ui->ACF_Exit, &QAction::triggered, this, [this] { ACF_ExitExecute(); });
    connect(ui->ACH_About, &QAction::triggered, this, [this] { ACH_AboutExecute(); });

    // The hidden labels only carry captions.
    ui->Pnl_Labels->hide();

    // The entry column lies on top of the chart.
    ui->PB_Diagram->SetColor(platform::clWhite);
    for (QWidget *w : {static_cast<QWidget *>(ui->Box_Altitude), static_cast<QWidget *>(ui->Box_SpecPoint1),
                       static_cast<QWidget *>(ui->Box_SpecPoint2), static_cast<QWidget *>(ui->Pnl_Commands),
                       static_cast<QWidget *>(ui->Box_PointData), static_cast<QWidget *>(ui->Img_Logo)})
        w->raise();
    ui->Img_Logo->installEventFilter(this);
    ui->Pnl_Client->installEventFilter(this);

    ui->PB_Diagram->OnPaint = [this](platform::TCanvas &canvas) { PB_DiagramPaint(canvas); };
    ui->PB_Diagram->OnMouseMove = [this](int X, int Y) { PB_DiagramMouseMove(X, Y); };
    ui->PB_Diagram->OnMouseUp = [this](Qt::MouseButton, int X, int Y) { PB_DiagramMouseUp(X, Y); };

    Entered(TMainPoint::P1) = {.v_DbtFrame = ui->Frm_Point1DBT,
                               .v_Select2Box = ui->Txt_Point1Select2,
                               .v_Select2Frame = ui->Frm_Point1Select2,
                               .v_AirflowFrame = ui->Frm_Point1Airflow,
                               .v_SetButton = ui->Btn_Point1Set,
                               .v_ClearButton = ui->Btn_Point1Clear,
                               .v_Changed = &TDlgDiagram::Point1Changed};
    Entered(TMainPoint::P2) = {.v_DbtFrame = ui->Frm_Point2DBT,
                               .v_Select2Box = ui->Txt_Point2Select2,
                               .v_Select2Frame = ui->Frm_Point2Select2,
                               .v_AirflowFrame = ui->Frm_Point2Airflow,
                               .v_SetButton = ui->Btn_Point2Set,
                               .v_ClearButton = ui->Btn_Point2Clear,
                               .v_Changed = &TDlgDiagram::Point2Changed};
    connect(ui->Btn_Point1Set, &QPushButton::clicked, this, [this] { Btn_Point1SetClick(); });
    connect(ui->Btn_Point2Set, &QPushButton::clicked, this, [this] { Btn_Point2SetClick(); });
    connect(ui->Btn_Point1Clear, &QPushButton::clicked, this, [this] { Btn_Point1ClearClick(); });
    connect(ui->Btn_Point2Clear, &QPushButton::clicked, this, [this] { Btn_Point2ClearClick(); });
    connect(ui->Btn_MixAir, &QPushButton::clicked, this, [this] { Btn_MixAirClick(); });
    connect(ui->Txt_Point1Select2, &QComboBox::activated, this, [this] { Txt_Point1Select2Click(); });
    connect(ui->Txt_Point2Select2, &QComboBox::activated, this, [this] { Txt_Point2Select2Click(); });
    // Only a change to "Hovering" counts: a click on it when it is already
    // chosen leaves the read-out alone.
    connect(ui->RB_Hovering, &QRadioButton::toggled, this, [this](bool checked) {
        if (checked)
            RB_HoveringClick();
    });

    // Client area 900 x 666, tool bar included; centred on the screen.
    resize(900, 666);
    setMinimumSize(800, 650);
    platform::CentreOnScreen(this);

    FormCreate();
    // A tool button would drop the dots of "Report..."; the buttons show the
    // (translated) captions as they stand.
    for (QAction *a : commands->actions())
        a->setIconText(a->text());
}

TDlgDiagram::~TDlgDiagram()
{
    ReleaseLoadedHook();
    // The chart draws on the paint box's canvas: it goes first.
    v_Redizaz.reset();
}

// ---------------------------------------------------------------------------
// Controls of a point

namespace {

// The place of an entered point in v_Entered.
std::size_t EnteredIndex(TMainPoint Point)
{
    // A mixture or user point has no fields: asking for them is a slip that
    // must not quietly act on point 2.
    if (Point != TMainPoint::P1 && Point != TMainPoint::P2)
        throw std::invalid_argument("not an entered point: " + std::string(MainPointDef(Point).v_Name));
    return static_cast<std::size_t>(Point);
}

} // namespace

TDlgDiagram::TEnteredPoint &TDlgDiagram::Entered(TMainPoint Point) { return v_Entered[EnteredIndex(Point)]; }

const TDlgDiagram::TEnteredPoint &TDlgDiagram::Entered(TMainPoint Point) const
{
    return v_Entered[EnteredIndex(Point)];
}

bool TDlgDiagram::PointIsSet(TMainPoint Point) const
{
    return Entered(Point).v_Set;
}

bool TDlgDiagram::MixComputed() const
{
    return PointIsSet(TMainPoint::P1) && PointIsSet(TMainPoint::P2) && v_MixComputed;
}

void TDlgDiagram::UpdatePointButtons()
{
    for (const TEnteredPoint &p : v_Entered) {
        p.v_SetButton->setEnabled(!p.v_Set);
        p.v_ClearButton->setEnabled(p.v_Set);
    }
    ui->Btn_MixAir->setEnabled(PointIsSet(TMainPoint::P1) && PointIsSet(TMainPoint::P2) && !v_MixComputed);
}

QLineEdit *TDlgDiagram::FrameEdit(TFrm_UnitTextScroll *Frame)
{
    return Frame->findChild<QLineEdit *>(QStringLiteral("Txt_Value"));
}

// ---------------------------------------------------------------------------
// Set-up

void TDlgDiagram::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    if (!v_Shown) {
        v_Shown = true;
        // Sized and placed before the window manager's frame was known.
        platform::KeepOnScreen(this);
        FormShow();
    }
}

void TDlgDiagram::SetupMainWindow()
{
    if (v_SetUp)
        return;
    v_SetUp = true;

    // The unit table is normally built by the program entry.
    if (TU_Form::DimensionCount(U_Temperature) == 0)
        TU_Form::InitializeUnits();

    v_Air = std::make_unique<TAir>(0.0);
    v_UPDBT = NoAirState;
    v_UPAH = NoAirState;
    ClearPointData();
    for (TEnteredPoint &p : v_Entered)
        p.v_Set = false;
    v_MixComputed = false;
    UpdatePointButtons();
    platform::AssignQFont(ui->PB_Diagram->Canvas().Font(), ui->PB_Diagram->font());

    // Imperial units, captions from the (translated) hidden labels.
    TU_Form::AddMainWindowUnits(this);

    TU_Form::LoadSettingsFromRegistry(UnitsKey());
    for (const char *key : {"RB_Pressure_mBar", "RB_Pressure_mmH2O"})
        TU_Form::SetDigits(U_Pressure, UnitIndexByKey(U_Pressure, key), 1);

    for (TEnteredPoint &p : v_Entered) {
        p.v_Select2Box->setCurrentIndex(0);
        p.v_Select2Mode = 0;
    }
    const QString percent = QStringLiteral("%");
    const auto point1Changed = [this] { Point1Changed(); };
    const auto point2Changed = [this] { Point2Changed(); };
    ui->Frm_Point1DBT->SetupWindow(point1Changed, U_Temperature, ChartMinT, ChartMaxT, 25, 10);
    ui->Frm_Point1Select2->SetupWindow(point1Changed, U_None, 15, 100, 50, 1);
    ui->Frm_Point1Select2->SetDim(percent);
    ui->Frm_Point1Airflow->SetupWindow([this] { AirflowChanged(); }, U_Airflow, 1, 8888, 110, 1);
    ui->Frm_Point2DBT->SetupWindow(point2Changed, U_Temperature, ChartMinT, ChartMaxT, 15, 10);
    ui->Frm_Point2Select2->SetupWindow(point2Changed, U_None, 15, 100, 50, 1);
    ui->Frm_Point2Select2->SetDim(percent);
    ui->Frm_Point2Airflow->SetupWindow([this] { AirflowChanged(); }, U_Airflow, 1, 8888, 110, 1);
    ui->Frm_Altitude->SetupWindow([this] { AltitudeChanged(); }, U_Length, -500, 2000, 0, 1);
    for (TMainPoint p : kEnteredPoints)
        Entered(p).v_Accepted = FramesEntry(p);

    RebuildDiagram();
    ComputeDeltaEnthalpy();
}

void TDlgDiagram::ComputeDeltaEnthalpy()
{
    // With imperial temperatures the enthalpy reads from zero at 0 F.
    if (TU_Form::GetNewIndex(U_Temperature) != 0)
        v_DeltaEnthalpy = std::fabs(v_Air->Enthalpy(0.0, ZeroFahrenheit));
    else
        v_DeltaEnthalpy = 0.0;
}

// ---------------------------------------------------------------------------
// Closing

void TDlgDiagram::closeEvent(QCloseEvent *event)
{
    if (FormCloseQuery())
        event->accept();
    else
        event->ignore();
}

bool TDlgDiagram::FormCloseQuery()
{
    if (v_SetUp)
        StoreChoices();
    return true;
}

void TDlgDiagram::StoreChoices()
{
    const bool units = TU_Form::SaveSettingsToRegistry(UnitsKey());
    NoteSettingsStored(TAirPropDiagram::LegendToRegistry(PreferencesKey()) && units, this);
}

void TDlgDiagram::ACF_ExitExecute()
{
    close();
}

void TDlgDiagram::ACH_AboutExecute()
{
    const QString dataVersion =
        Cls_KmxVersionInfo::GetCorvaneVersion() + QLatin1Char(' ') + CTVersionUtils::ConfigurationName();
    auto dlg = TBasicDialog::Create<TFrm_AboutBox>(this, 8, dataVersion,
                                                   [this](QObject *Sender) { ShowLicenseAgreement(Sender); });
    dlg->Execute();
}

void TDlgDiagram::ShowLicenseAgreement(QObject *Sender)
{
    auto *owner = qobject_cast<QWidget *>(Sender);
    auto dlg = TBasicDialog::Create<TFrm_License>(owner ? owner : this, true);
    dlg->Execute();
}

// ---------------------------------------------------------------------------
// Paint box

void TDlgDiagram::PB_DiagramPaint(platform::TCanvas &Canvas)
{
    ui->Shp_WhiteShape->setGeometry(ui->PB_Diagram->geometry());
    if (!v_Redizaz)
        return;
    v_Redizaz->SetDimensions(ui->PB_Diagram->width(), ui->PB_Diagram->height());
    // The logo keeps clear of the texts the chart has drawn this time.
    Canvas.StartTextLog();
    v_Redizaz->DrawDiagram(true);
    v_ChartTexts = Canvas.TakeTextLog();
    PlaceLogo();
    if (!v_Painted) {
        v_Painted = true;
        if (qEnvironmentVariableIsSet("NIMBREL_TRACE_STARTUP")) {
            std::fprintf(stderr, "nimbrel: first chart painted at %lld ms since the epoch\n",
                         static_cast<long long>(QDateTime::currentMSecsSinceEpoch()));
            std::fflush(stderr);
        }
    }
}

void TDlgDiagram::PB_DiagramMouseMove(int X, int Y)
{
    if (v_Redizaz)
        v_Redizaz->OnHoover(X, Y);
}

void TDlgDiagram::PB_DiagramMouseUp(int X, int Y)
{
    if (v_Redizaz)
        v_Redizaz->OnClick(X, Y);
}

void TDlgDiagram::RepaintDiagram()
{
    ui->PB_Diagram->Invalidate();
    ui->PB_Diagram->update();
}

bool TDlgDiagram::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == ui->Img_Logo && event->type() == QEvent::MouseButtonRelease) {
        const auto *me = static_cast<QMouseEvent *>(event);
        if (me->button() == Qt::LeftButton && ui->Img_Logo->rect().contains(me->position().toPoint())) {
            Img_LogoClick();
            return true;
        }
    } else if (watched == ui->Pnl_Client && event->type() == QEvent::Resize) {
        // The Mollier column is anchored to the bottom right corner.
        if (v_Redizaz)
            LayoutControls();
    }
    return QMainWindow::eventFilter(watched, event);
}

void TDlgDiagram::Img_LogoClick()
{
    // When nothing opens the page, its address is shown to be copied.
    const QString page = QString::fromLatin1(kMakerWebPage);
    platform::OpenWithDesktop(page, this, [this, page] {
        const QStringList params{TBaseMsg::FillInParams(ui->Lbl_ErrLinkOpen->text(), {page})};
        TBaseMsg::DisplayWarning(this, -100, &params);
    });
}

// ---------------------------------------------------------------------------
// Points

TDlgDiagram::TPointEntry TDlgDiagram::FramesEntry(TMainPoint Point) const
{
    return {DbtFrame(Point)->GetVal(), Select2Box(Point)->currentIndex() == 1 ? 1 : 0, Select2Frame(Point)->GetVal()};
}

void TDlgDiagram::EntrySpec(const TPointEntry &Entry, double &T, double &RH, double &W) const
{
    T = Entry.v_Dbt;
    if (Entry.v_Select2Mode == 1)
        RH = v_Air->ConvertDBWB2RH(T, Entry.v_Value2);
    else
        RH = Entry.v_Value2;
    W = v_Air->AbsoluteHumidity(RH, T);
}

void TDlgDiagram::GetPointSpec(TMainPoint Point, double &T, double &RH, double &W) const
{
    EntrySpec(FramesEntry(Point), T, RH, W);
}

void TDlgDiagram::GetAcceptedSpec(TMainPoint Point, double &T, double &RH, double &W) const
{
    EntrySpec(Entered(Point).v_Accepted, T, RH, W);
}

void TDlgDiagram::ComputeMixPoint(double &T, double &W) const
{
    double T1, RH1, W1;
    GetAcceptedSpec(TMainPoint::P1, T1, RH1, W1);
    const double m1 = AirflowFrame(TMainPoint::P1)->GetVal() * 3.6;

    double RH2;
    GetAcceptedSpec(TMainPoint::P2, T, RH2, W);
    double m2 = AirflowFrame(TMainPoint::P2)->GetVal() * 3.6;

    // Mixed by humidity ratio: where the mixing line crosses saturation the
    // mixture keeps the water beyond it, which its RH, capped at 100 % on
    // the way back, would lose.
    v_Air->AdiabaticMixAH(m2, T, W, m1, T1, W1);
}

void TDlgDiagram::Point1Changed() { PointChanged(TMainPoint::P1); }

void TDlgDiagram::Point2Changed() { PointChanged(TMainPoint::P2); }

bool TDlgDiagram::AcceptEntry(TMainPoint Point, const TPointEntry &Entry, double &T, double &W)
{
    double RH;
    EntrySpec(Entry, T, RH, W);
    Entered(Point).v_Refused = std::isnan(RH) || RH < 15.0 || RH > 100.0;
    if (Entered(Point).v_Refused) {
        // The entry stays in its fields, but the point keeps its accepted
        // state; what the user types next replaces the refused text.
        const bool inClick = QGuiApplication::mouseButtons() != Qt::NoButton;
        TBaseMsg::DisplayError(this, 9, nullptr);
        if (inClick)
            new TPressAfterMessageEater;
        if (QLineEdit *edit = FrameEdit(Select2Frame(Point))) {
            edit->setFocus(Qt::OtherFocusReason);
            edit->selectAll();
        }
        update();
        return false;
    }
    Entered(Point).v_Accepted = Entry;
    return true;
}

void TDlgDiagram::PointChanged(TMainPoint Point)
{
    if (!v_SetUp)
        return;
    double T, W;
    if (!AcceptEntry(Point, FramesEntry(Point), T, W))
        return;
    if (!PointIsSet(Point))
        return;
    FollowInReadOut(MainPointName(Point), T, W);
    if (v_Redizaz)
        v_Redizaz->UpdatePoint(ChartId(Point), T, W);
    // The mixture moves with either point, and so does its read-out.
    if (MixComputed())
        MoveMixPoint();
    RepaintDiagram();
}

void TDlgDiagram::AirflowChanged()
{
    if (!v_SetUp || !PointIsSet(TMainPoint::P1) || !PointIsSet(TMainPoint::P2))
        return;
    MoveMixPoint();
    RepaintDiagram();
}

void TDlgDiagram::MoveMixPoint()
{
    double T, W;
    ComputeMixPoint(T, W);
    FollowInReadOut(MainPointName(TMainPoint::P3), T, W);
    if (v_Redizaz)
        v_Redizaz->UpdatePoint(ChartId(TMainPoint::P3), T, W);
}

void TDlgDiagram::AltitudeChanged()
{
    if (!v_SetUp)
        return;
    const double altitude = ui->Frm_Altitude->GetVal();
    v_Air->SetAltitude(altitude);
    if (v_Redizaz)
        v_Redizaz->SetAltitude(altitude);
    // The state under the mouse, as every read-out, at the new pressure and
    // in the units in effect.
    if (v_MouseShown)
        ShowMouseData(v_MouseDbt, v_MouseAH);
    for (TMainPoint p : kEnteredPoints) {
        // A second value shown converted is converted at the new pressure:
        // what the fields show stays the accepted state.
        const TEnteredPoint &e = Entered(p);
        if (!e.v_Refused && e.v_Select2Mode != e.v_Accepted.v_Select2Mode)
            Select2Frame(p)->SetVal(AcceptedSecondValue(p));
        if (!PointIsSet(p))
            continue;
        double T, RH, W;
        GetAcceptedSpec(p, T, RH, W);
        FollowInReadOut(MainPointName(p), T, W);
        if (v_Redizaz)
            v_Redizaz->UpdatePoint(ChartId(p), T, W);
    }
    if (PointIsSet(TMainPoint::P1) && PointIsSet(TMainPoint::P2))
        MoveMixPoint();
    if (!IsNoValue(v_UPDBT) && !IsNoValue(v_UPAH)) {
        // Placed by a click on an empty spot the read-out names no point; a
        // click on the user point itself names it "UP".
        if (v_RedizazPoint.isEmpty() || IsUserPointName(v_RedizazPoint))
            ShowPointData(MainPointName(TMainPoint::UP), v_UPDBT, v_UPAH);
        if (v_Redizaz)
            v_Redizaz->UpdatePoint(ChartId(TMainPoint::UP), v_UPDBT, v_UPAH);
    }
    RepaintDiagram();
}

void TDlgDiagram::Btn_Point1SetClick() { SetPoint(TMainPoint::P1); }

void TDlgDiagram::Btn_Point2SetClick() { SetPoint(TMainPoint::P2); }

void TDlgDiagram::SetPoint(TMainPoint Point)
{
    // Set places what the fields stand for, refused as a change would be:
    // the accepted entry, which a switch of the second value shows
    // converted and rounded, or the refused one they hold.
    const TEnteredPoint &e = Entered(Point);
    double T, W;
    if (!AcceptEntry(Point, e.v_Refused ? FramesEntry(Point) : e.v_Accepted, T, W))
        return;
    Entered(Point).v_Set = true;
    v_MixComputed = false;
    UpdatePointButtons();
    if (v_Redizaz)
        AddMainPoint(*v_Redizaz, Point, T, W);
    RepaintDiagram();
}

void TDlgDiagram::Btn_Point1ClearClick() { ClearPoint(TMainPoint::P1); }

void TDlgDiagram::Btn_Point2ClearClick() { ClearPoint(TMainPoint::P2); }

void TDlgDiagram::ClearPoint(TMainPoint Point)
{
    Entered(Point).v_Set = false;
    v_MixComputed = false;
    UpdatePointButtons();
    if (v_Redizaz) {
        v_Redizaz->RemovePoint(ChartId(Point));
        v_Redizaz->RemovePoint(ChartId(TMainPoint::P3));
    }
    // No numbers under the name of a point that is gone.
    if (v_RedizazPoint == MainPointName(Point) || v_RedizazPoint == MainPointName(TMainPoint::P3))
        ClearPointData();
    RepaintDiagram();
}

void TDlgDiagram::Btn_MixAirClick()
{
    v_MixComputed = true;
    UpdatePointButtons();
    double T, W;
    ComputeMixPoint(T, W);
    if (v_Redizaz)
        AddMainPoint(*v_Redizaz, TMainPoint::P3, T, W);
    RepaintDiagram();
}

void TDlgDiagram::Txt_Point1Select2Click() { SwitchSecondValue(TMainPoint::P1); }

void TDlgDiagram::Txt_Point2Select2Click() { SwitchSecondValue(TMainPoint::P2); }

void TDlgDiagram::SwitchSecondValue(TMainPoint Point)
{
    if (!v_SetUp)
        return;
    const int mode = Select2Box(Point)->currentIndex() == 1 ? 1 : 0;
    if (mode == Entered(Point).v_Select2Mode)
        return;
    Entered(Point).v_Select2Mode = mode;

    // The accepted entry is shown converted, and stays what it is: the
    // rounded value in the field may stand for a state just outside the
    // range, and switching back shows the entry as it was. A refused entry
    // in the fields (dry bulb or second value) is dropped, not converted and
    // clamped.
    Entered(Point).v_Refused = false;
    DbtFrame(Point)->SetVal(Entered(Point).v_Accepted.v_Dbt);
    TFrm_UnitTextScroll *frame = Select2Frame(Point);
    auto callback = [this, changed = Entered(Point).v_Changed] { (this->*changed)(); };
    const double value = AcceptedSecondValue(Point);
    if (mode == 1) {
        // The wet bulb never exceeds the dry bulb: with the dry-bulb range's
        // top as the limit a warm, humid state is shown as it is instead of
        // being cut down (and changed) to 35 degrees.
        frame->SetupWindow(callback, U_Temperature, ChartMinT, ChartMaxT, RoundHalfEven(value), 10);
    } else {
        frame->SetupWindow(callback, U_None, 15, 100, RoundHalfEven(value), 1);
        frame->SetDim(QStringLiteral("%"));
    }
    frame->SetVal(value);
}

double TDlgDiagram::AcceptedSecondValue(TMainPoint Point) const
{
    const TEnteredPoint &e = Entered(Point);
    const TPointEntry &accepted = e.v_Accepted;
    if (accepted.v_Select2Mode == e.v_Select2Mode)
        return accepted.v_Value2; // the kind it was entered in
    if (e.v_Select2Mode == 1)
        return v_Air->ConvertDBRH2WB(accepted.v_Dbt, accepted.v_Value2);
    return v_Air->ConvertDBWB2RH(accepted.v_Dbt, accepted.v_Value2);
}

// ---------------------------------------------------------------------------
// Read-out

QString TDlgDiagram::FmtTemperature(double Value)
{
    return FmtDimensioned(Value, U_Temperature);
}

QString TDlgDiagram::FmtAbsHumidity(double Value)
{
    return Value == 0.0 ? QString() : FmtDimensioned(Value, U_Humidity);
}

QString TDlgDiagram::FmtEnthalpy(double Value)
{
    return FmtDimensioned(Value, U_Enthalpy);
}

QString TDlgDiagram::FmtPressure(double Value)
{
    return Value == 0.0 ? QString() : FmtDimensioned(Value, U_Pressure);
}

QString TDlgDiagram::FmtDensity(double Value)
{
    return Value == 0.0 ? QString() : FmtDimensioned(Value, U_Density);
}

QString TDlgDiagram::FmtAirflow(double Value)
{
    return Value == 0.0 ? QString() : FmtDimensioned(Value, U_Airflow);
}

void TDlgDiagram::AlignValueLabel(QLabel *Label)
{
    // Right-aligned in its panel with an 8 pixel margin.
    Label->adjustSize();
    const QWidget *panel = Label->parentWidget();
    Label->move(panel->width() - Label->width() - 8, Label->y());
}

void TDlgDiagram::SetValueLabel(QLabel *Label, const QString &Text)
{
    Label->setText(Text);
    AlignValueLabel(Label);
}

void TDlgDiagram::SetNumberLabel(QLabel *Label, double Value, const QString &Text)
{
    SetValueLabel(Label, Value == 0.0 ? QString() : Text);
}

void TDlgDiagram::ShowPointData(const QString &Name, double T, double W)
{
    v_MouseShown = false;
    ui->Box_PointData->setTitle(ui->Lbl_PointTitle->text() + QStringLiteral(" (") + Name + QStringLiteral(")"));
    const TStateReadOut s = StateReadOut(*v_Air, T, W);
    SetValueLabel(ui->Txt_DryBulb, FmtTemperature(s.v_DryBulb));
    SetValueLabel(ui->Txt_WetBulb, FmtTemperature(s.v_WetBulb));
    SetValueLabel(ui->Txt_DewPoint, FmtTemperature(s.v_DewPoint));
    SetNumberLabel(ui->Txt_RH, s.v_RH, TBaseMsg::Number2FmtStr(s.v_RH, 1, 1) + QStringLiteral("%"));
    SetValueLabel(ui->Txt_AH, FmtAbsHumidity(s.v_AbsHumidity));
    SetValueLabel(ui->Txt_e, FmtEnthalpy(s.v_Enthalpy + v_DeltaEnthalpy));
    SetValueLabel(ui->Txt_Pressure, FmtPressure(v_Air->GetTotalPressure()));
    SetValueLabel(ui->Txt_Rho, FmtDensity(s.v_Density));
}

void TDlgDiagram::FollowInReadOut(const QString &Name, double T, double W)
{
    if (v_RedizazPoint == Name)
        ShowPointData(Name, T, W);
}

void TDlgDiagram::ClearPointData()
{
    v_MouseShown = false;
    v_RedizazPoint.clear();
    ui->Box_PointData->setTitle(ui->Lbl_PointTitle->text());
    for (QLabel *l : {ui->Txt_DryBulb, ui->Txt_WetBulb, ui->Txt_DewPoint, ui->Txt_Pressure, ui->Txt_RH, ui->Txt_AH,
                      ui->Txt_e, ui->Txt_Rho})
        SetValueLabel(l, QString());
}

void TDlgDiagram::RB_HoveringClick()
{
    ClearPointData();
    RepaintDiagram();
}

// ---------------------------------------------------------------------------
// Chart events

void TDlgDiagram::DiagramHover(double Dbt, double AH)
{
    if (!ui->RB_Hovering->isChecked())
        return;
    if (!IsNoValue(Dbt) && !IsNoValue(AH))
        ShowMouseData(Dbt, AH);
    else
        ClearPointData();
}

void TDlgDiagram::ShowMouseData(double Dbt, double AH)
{
    ShowPointData(ui->Lbl_Mouse->text(), Dbt, AH);
    v_MouseShown = true;
    v_MouseDbt = Dbt;
    v_MouseAH = AH;
}

void TDlgDiagram::DiagramClick(double Dbt, double AH, const QString &Name)
{
    v_RedizazPoint = Name;
    if (!ui->RB_PointSelect->isChecked())
        return;
    if (IsNoValue(Dbt) || IsNoValue(AH)) {
        ClearPointData();
        return;
    }
    if (v_Redizaz)
        v_Redizaz->RemovePoint(ChartId(TMainPoint::UP));
    v_UPDBT = NoAirState;
    v_UPAH = NoAirState;
    if (Name.isEmpty() || IsUserPointName(Name)) {
        v_UPDBT = Dbt;
        v_UPAH = AH;
        if (v_Redizaz)
            AddMainPoint(*v_Redizaz, TMainPoint::UP, Dbt, AH);
        ShowPointData(MainPointName(TMainPoint::UP), Dbt, AH);
    } else {
        ShowPointData(Name, Dbt, AH);
    }
    RepaintDiagram();
}

void TDlgDiagram::DiagramLegendChanged()
{
    RepaintDiagram();
}

// ---------------------------------------------------------------------------
// Chart rebuild and layout

void TDlgDiagram::RebuildDiagram()
{
    if (v_Redizaz) {
        // The session's choices stand whether or not they could be stored:
        // read back, a store that refused them would undo them.
        StoreChoices();
        v_Redizaz.reset();
    } else {
        TU_Form::LoadSettingsFromRegistry(UnitsKey());
        TAirPropDiagram::LoadLegendFromRegistry(PreferencesKey());
    }

    platform::TCanvas *canvas = &ui->PB_Diagram->Canvas();
    auto hover = [this](double Dbt, double AH) { DiagramHover(Dbt, AH); };
    auto click = [this](double Dbt, double AH, const QString &Name) { DiagramClick(Dbt, AH, Name); };
    auto legend = [this] { DiagramLegendChanged(); };
    if (DiagramType)
        v_Redizaz = std::make_unique<TRedizazDiagram>(canvas, hover, click, legend);
    else
        v_Redizaz = std::make_unique<TMollierDiagram>(canvas, hover, click, legend);

    v_ChartTexts.clear(); // the texts of the chart that is gone
    LayoutControls();

    v_Redizaz->SetBorder(10);
    v_Redizaz->SetAltitude(ui->Frm_Altitude->GetVal());
    v_Redizaz->SetDBTempTitle(ui->Lbl_Temperature->text());
    v_Redizaz->SetAHTitle(ui->Lbl_AbsHumidity->text());
    v_Redizaz->SetRHTitle(ui->Lbl_RelHumidity->text());
    v_Redizaz->SetETitle(ui->Lbl_Enthalpy->text());

    double T, RH, W;
    for (TMainPoint p : kEnteredPoints) {
        if (PointIsSet(p)) {
            GetAcceptedSpec(p, T, RH, W);
            AddMainPoint(*v_Redizaz, p, T, W);
        }
    }
    if (MixComputed()) {
        ComputeMixPoint(T, W);
        AddMainPoint(*v_Redizaz, TMainPoint::P3, T, W);
    }
    if (!IsNoValue(v_UPDBT) && !IsNoValue(v_UPAH))
        AddMainPoint(*v_Redizaz, TMainPoint::UP, v_UPDBT, v_UPAH);

    RepaintDiagram();
}

std::array<QWidget *, 5> TDlgDiagram::EntryColumn() const
{
    return {ui->Box_Altitude, ui->Box_SpecPoint1, ui->Box_SpecPoint2, ui->Pnl_Commands, ui->Box_PointData};
}

void TDlgDiagram::LayoutControls()
{
    // Coordinates in the client area below the tool bar.
    const std::array<QWidget *, 5> column = EntryColumn();
    // The chart in use decides, not the setting: "Restore Defaults" may have
    // changed that without a rebuild.
    if (!dynamic_cast<TMollierDiagram *>(v_Redizaz.get())) {
        int top = 2;
        for (QWidget *w : column) {
            w->move(2, top);
            top += w->height();
        }
    } else {
        // Column at the bottom right, above a margin of two text lines.
        const QWidget *client = ui->Pnl_Client;
        const int pointSize = TBasicDialog::MulDiv(QFontInfo(font()).pixelSize(), 72, platform::ScreenPixelsPerInch());
        const int left = client->width() - ui->Box_PointData->width() - 2;
        int top = client->height() - 2 * pointSize - 10 - ui->Box_PointData->height();
        ui->Box_PointData->move(left, top);
        for (int i = 3; i >= 0; --i) {
            top -= column[i]->height();
            column[i]->move(left, top);
        }
    }
    // The chart leaves its texts out from under the column, or moves them.
    std::vector<platform::TRect> covered;
    const QPoint origin = ui->PB_Diagram->pos();
    for (const QWidget *w : column) {
        const QRect r = w->geometry().translated(-origin);
        covered.push_back({r.left(), r.top(), r.left() + r.width(), r.top() + r.height()});
    }
    v_Redizaz->SetCoveredAreas(std::move(covered));
    PlaceLogo();
}

void TDlgDiagram::PlaceLogo()
{
    QWidget *logo = ui->Img_Logo;
    QRect home(QPoint(), logo->size());
    if (!dynamic_cast<TMollierDiagram *>(v_Redizaz.get()))
        home.moveTopLeft(QPoint(ui->Box_Altitude->x() + ui->Box_Altitude->width(), ui->Box_Altitude->y()));
    else
        home.moveBottomRight(QPoint(ui->Box_Altitude->x() - 1, ui->Box_PointData->geometry().bottom()));

    // Its place, unless a text of the chart lies there: then the nearest
    // place beside the column that holds none.
    const QPoint origin = ui->PB_Diagram->pos();
    auto onText = [&](const QRect &r) {
        return std::any_of(v_ChartTexts.begin(), v_ChartTexts.end(), [&](const platform::TCanvas::TTextCell &t) {
            const platform::TRect &c = t.Cell;
            return QRect(c.Left, c.Top, c.Width(), c.Height()).translated(origin).intersects(r);
        });
    };
    const std::array<QWidget *, 5> column = EntryColumn();
    auto usable = [&](const QRect &r) {
        return ui->Pnl_Client->rect().contains(r) && !onText(r) &&
               std::none_of(std::begin(column), std::end(column),
                            [&](const QWidget *w) { return w->geometry().intersects(r); });
    };
    QRect place = home;
    if (onText(home)) {
        const QPoint steps[] = {{0, 1}, {0, -1}, {1, 0}, {-1, 0}};
        const int reach = std::max(ui->Pnl_Client->width(), ui->Pnl_Client->height());
        for (int d = 1; d <= reach && place == home; ++d)
            for (const QPoint &step : steps)
                if (const QRect r = home.translated(step * d); usable(r)) {
                    place = r;
                    break;
                }
    }
    logo->move(place.topLeft());
}

// ---------------------------------------------------------------------------
// Preferences

void TDlgDiagram::ACF_PreferencesExecute()
{
    if (!v_SetUp)
        return;
    auto dlg = TBasicDialog::Create<TFrm_Preferences>(this);
    if (!dlg->Execute())
        return;
    RebuildDiagram();
    ComputeDeltaEnthalpy();
    for (TFrm_UnitTextScroll *frame : {ui->Frm_Point1DBT, ui->Frm_Point1Select2, ui->Frm_Point1Airflow,
                                       ui->Frm_Point2DBT, ui->Frm_Point2Select2, ui->Frm_Point2Airflow,
                                       ui->Frm_Altitude})
        frame->ConvertUnit();
    RepaintDiagram();
    AltitudeChanged();
}
