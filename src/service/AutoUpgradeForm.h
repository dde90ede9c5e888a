#pragma once
// The upgrade dialog: hosts the upgrade frame (version list and download) on
// its single page, with the check box for the upgrade reminder at start-up.
//
//   int rc = TFrmUpgrade::Upgrade(owner, bAtStartup, bIsInitialConfig);
//
// Two modes: "Software Upgrade" (from the About box or the start-up reminder)
// and "Software Setup" (initial configuration of a build distributed through
// the online service; no reminder check box). Opened at start-up, a download
// does not ask about unsaved work.
//
// Result: 1 or 2 as the single button or the close box leave it; 1 after a
// hand-over that returned, 2 after the unsaved-work question was declined;
// 3 (mrAbort) when the user gave the version list up in the owner's window
// before the dialog showed, which it then never does.

#include "dialogs/BasicDlg.h"

#include <memory>

class TFrmAutoUpgrade;

namespace Ui {
class TFrmUpgrade;
}

class TFrmUpgrade : public TBasicDialog
{
    Q_OBJECT
public:
    TFrmUpgrade(QWidget *AOwner, bool bAtStartup, bool bIsInitialConfig);
    ~TFrmUpgrade() override;

    // Creates the dialog (the version list is fetched during its set-up,
    // with AOwner's window as the way out of the wait), runs it modally and
    // returns its result.
    static int Upgrade(QWidget *AOwner, bool bAtStartup, bool bIsInitialConfig);

    // The hosted frame, Ctl_AutoUpgrade.
    TFrmAutoUpgrade *UpgradeFrame() const;

    bool v_initialized = false; // set at the end of SetupWindow
    bool v_atStartup;
    bool v_isInitialConfig;

public slots:
    // Writes the reminder setting once the dialog is set up.
    void Chb_ShowAtStartupClick();
    void GlobalOnEnter(QObject *Sender);

protected:
    void LoadForm() override;
    void SetupWindow() override;
    void RefreshWindow() override;

private:
    // Puts the frame into a scroll box when the dialog is larger than the
    // available area of its screen.
    void ScrollFrameWhereNeeded();

    std::unique_ptr<Ui::TFrmUpgrade> ui;
};
