#pragma once
// The "Welcome" dialog that asks once for the user's country and interface
// language; OK stores both for all of the maker's programs.
//
//   if (!TFrmLocaleChoice::ChooseLocale(owner, title)) ...   // cancelled

#include "dialogs/BasicDlg.h"

#include <QString>

#include <memory>

class QComboBox;

namespace Ui {
class TFrmLocaleChoice;
}

class TFrmLocaleChoice : public TBasicDialog
{
    Q_OBJECT
public:
    TFrmLocaleChoice(QWidget *AOwner, const QString &szAppTitle);
    ~TFrmLocaleChoice() override;

    // Shows the dialog modally; true when closed with OK (choice stored).
    static bool ChooseLocale(QWidget *AOwner, const QString &szAppTitle);

public slots:
    void Chb_ShowSubLanguagesClick();
    void CauseCheckEnabling();
    void GlobalOnEnter(QObject *Sender);

protected:
    void LoadForm() override;
    void SetupWindow() override;
    bool ValidateWindow() override;
    void RefreshWindow() override;

private:
    void FillLanguages(bool bUserClick);

    QString v_appTitle;
    std::unique_ptr<Ui::TFrmLocaleChoice> ui;
};
