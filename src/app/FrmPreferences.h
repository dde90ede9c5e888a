#pragma once
// Preferences dialog: the display unit of seven dimensions and the chart type.
//
//   auto dlg = TBasicDialog::Create<TFrm_Preferences>(mainWindow);
//   if (dlg->Execute()) ...   // true exactly on OK; the dialog is released
//
// OK writes the choices into the unit table (subscribers notified) and the
// DiagramType setting; storing them is the main window's business. "Restore
// Defaults" selects the SI units and the redizazmetric chart in the dialog
// (applied only by OK) and resets the chart settings at once, whether the
// dialog then ends with OK or Cancel.

#include "air/SI_Units.h"
#include "dialogs/BasicDlg.h"

#include <memory>

class QGroupBox;

namespace Ui {
class TFrm_Preferences;
}

class TFrm_Preferences : public TBasicDialog
{
    Q_OBJECT
public:
    explicit TFrm_Preferences(QWidget *AOwner = nullptr);
    ~TFrm_Preferences() override;

    // Runs modally and releases the dialog; true when closed with OK.
    bool Execute();

public slots:
    void Btn_DefaultsClick();
    void GlobalOnEnter(QObject *Sender);

protected:
    void LoadForm() override;
    void SetupWindow() override;
    bool ValidateWindow() override;

private:
    void InitUnitGroup(U_RepUnit TheUnit, QGroupBox *pGroup);
    // The groups with their dimensions, in the order OK applies them.
    QList<QPair<U_RepUnit, QGroupBox *>> UnitGroups() const;

    std::unique_ptr<Ui::TFrm_Preferences> ui;
};
