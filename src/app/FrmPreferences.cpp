/*
 * Builds the preferences dialog from its form, fills each unit group box with the choices of its
 * dimension, and mirrors the DiagramType setting in two radio buttons. LoadForm must run before
 * SetupWindow, because SetupWindow uses the form's widgets. ValidateWindow then writes the
 * selected units back through TU_Form and stores the chart choice. Focus entering a group, one of
 * its items or the defaults button is routed through GlobalOnEnter to the bottom panel.
 */
#include "app/FrmPreferences.h"

#include "chart/RedizazGraph.h"
#include "dialogs/FrameBottomPanelExt.h"
#include "platform/RadioGroup.h"
#include "platform/WindowPlacement.h"

#include "ui_FrmPreferences.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QLayout>
#include <QRadioButton>

#include <algorithm>

TFrm_Preferences::TFrm_Preferences(QWidget *AOwner)
    : TBasicDialog(AOwner, false, this), ui(std::make_unique<Ui::TFrm_Preferences>())
{
}

TFrm_Preferences::~TFrm_Preferences() = default;

void TFrm_Preferences::LoadForm()
{
    ui->setupUi(this);
    SetupDialogForm(this, fbFixed, QSize(494, 393));
    ui->Pg_Preferences->setCurrentWidget(ui->Tab_Units);

    connect(ui->Btn_Defaults, &QPushButton::clicked, this, &TFrm_Preferences::Btn_DefaultsClick);
}

QList<QPair<U_RepUnit, QGroupBox *>> TFrm_Preferences::UnitGroups() const
{
    return {{U_Temperature, ui->Grb_Temperature}, {U_Length, ui->Grb_Lengths},
            {U_Humidity, ui->Grb_AbsoluteHumidity}, {U_Enthalpy, ui->Grb_Enthalpy},
            {U_Airflow, ui->Grb_AirFlow},          {U_Pressure, ui->Grb_Pressure},
            {U_Density, ui->Grb_Density}};
}

// A grid layout gets (count + 1) / 2 rows per column, and at least one. Five items give three
// rows, so three stand in the left column and two in the right.
void TFrm_Preferences::InitUnitGroup(U_RepUnit TheUnit, QGroupBox *pGroup)
{
    // Two-column groups fill column by column (the first half of the items
    // down the left column); the others stack from the top.
    if (auto *grid = qobject_cast<QGridLayout *>(pGroup->layout()))
        grid->setDefaultPositioning(std::max(1, (TU_Form::DimensionCount(TheUnit) + 1) / 2), Qt::Vertical);
    if (pGroup->layout())
        pGroup->layout()->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    TU_Form::AssignControl(TheUnit, pGroup);

    // Entering any of its items shows the group's hint.
    SetOnEnter(pGroup, [this](QObject *Sender) { GlobalOnEnter(Sender); });
    for (QRadioButton *b : platform::RadioGroupItems(pGroup))
        SetOnEnter(b, [this, pGroup](QObject *) { GlobalOnEnter(pGroup); });
}

void TFrm_Preferences::SetupWindow()
{
    InitUnitGroup(U_Temperature, ui->Grb_Temperature);
    InitUnitGroup(U_Length, ui->Grb_Lengths);
    InitUnitGroup(U_Enthalpy, ui->Grb_Enthalpy);
    InitUnitGroup(U_Humidity, ui->Grb_AbsoluteHumidity);
    InitUnitGroup(U_Airflow, ui->Grb_AirFlow);
    InitUnitGroup(U_Pressure, ui->Grb_Pressure);
    InitUnitGroup(U_Density, ui->Grb_Density);

    if (DiagramType)
        ui->RB_Redizaz->setChecked(true);
    else
        ui->RB_Mollier->setChecked(true);

    SetOnEnter(ui->Btn_Defaults, [this](QObject *Sender) { GlobalOnEnter(Sender); });

    platform::CentreOnScreen(this);

    // The base setup runs last, once the groups and radio buttons already hold their values.
    TBasicDialog::SetupWindow();
}

bool TFrm_Preferences::ValidateWindow()
{
    // When the base check fails, it returns before any unit or the chart type is changed.
    if (!TBasicDialog::ValidateWindow())
        return false;
    for (const auto &[unit, group] : UnitGroups())
        TU_Form::DoDimensionChange(unit, group);
    DiagramType = ui->RB_Redizaz->isChecked();
    return true;
}

bool TFrm_Preferences::Execute()
{
    return TBasicDialog::Execute() == mrOK;
}

void TFrm_Preferences::Btn_DefaultsClick()
{
    // Only the selections change here; the unit table is not touched until ValidateWindow runs.
    for (const auto &entry : UnitGroups())
        platform::SetRadioGroupItemIndex(entry.second, 0);
    ui->RB_Redizaz->setChecked(true);
    TAirPropDiagram::RestoreRegistryDefaults();
}

void TFrm_Preferences::GlobalOnEnter(QObject *Sender)
{
    // Forwards the sender unchanged to the bottom panel's handler.
    ui->Frm_Bottom->GlobalOnEnter(Sender);
}
