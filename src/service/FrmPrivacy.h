#pragma once
// The notice on data processing that must be accepted before an upgrade is
// downloaded from the service. The text comes from the labels of two hidden
// pages (translated with the form), is written as a rich-text document and
// shown read-only; "$1" stands for the program name.
//
//   auto dlg = TBasicDialog::Create<TFrm_Privacy>(owner, programName);
//   if (dlg->Execute() == 1) ...   // accepted; the dialog is released
//
// However the dialog closes, its result is 1 when "I accept these
// conditions" is checked and 2 otherwise.

#include "dialogs/BasicDlg.h"

#include <QString>

#include <memory>

class CTDocOutput;

namespace Ui {
class TFrm_Privacy;
}

class TFrm_Privacy : public TBasicDialog
{
    Q_OBJECT
public:
    TFrm_Privacy(QWidget *AOwner, const QString &szProgName);
    ~TFrm_Privacy() override;

    // Writes the notice into pOut.
    void OutputContent(CTDocOutput *pOut, bool bOnScreen);

    const QString &ProgName() const { return v_progName; }

public slots:
    void Rbn_AcceptClick();
    void GlobalOnEnter(QObject *Sender);

protected:
    void LoadForm() override;
    void SetupWindow() override;
    void RefreshWindow() override;
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void FormShow();
    void FormClose();
    void FormResize();
    // Keeps the radio buttons left of the button as the bottom panel resizes.
    void PlaceRadioButtons();

    std::unique_ptr<Ui::TFrm_Privacy> ui;
    QString v_progName;
};
