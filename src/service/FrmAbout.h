#pragma once
// The About box: product name, version, interface language and data
// version; the local distributor (texts from the glossary only), the maker
// and the developer with their web and mail links; buttons to the upgrade
// dialog and to the disclaimer.
//
//   auto dlg = TBasicDialog::Create<TFrm_AboutBox>(owner, 8, dataVersion, showDisclaimer);
//   dlg->Execute();   // the dialog is released
//
// Links open through the desktop's program for them; when none opens a link,
// a warning shows its address to be copied. Tests can replace the opener
// (SetUrlOpener), so that they launch no browser or mail program.

#include "dialogs/BasicDlg.h"

#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

class QLabel;

namespace Ui {
class TFrm_AboutBox;
}

// A notification callback: the sender is the first argument.
using TNotifyEvent = std::function<void(QObject *Sender)>;

class TFrm_AboutBox : public TBasicDialog
{
    Q_OBJECT
public:
    // The maker's and the developer's web addresses, without scheme.
    static constexpr const char *kCorvaneWWW = "www.corvane.example";
    static constexpr const char *kHalbritWWW = "www.halbrit.example";

    // Opens a web or mail address; the parent is the dialog's window.
    using TUrlOpener = std::function<bool(const QUrl &Url, QWidget *Parent)>;
    // Opens the upgrade dialog with the About box as owner.
    using TUpgradeOpener = std::function<void(QWidget *AOwner)>;

    TFrm_AboutBox(QWidget *AOwner, int nTitleID, const QString &szDataVersion, TNotifyEvent pCbLicense);
    ~TFrm_AboutBox() override;

    // An empty opener restores the default: platform::OpenWithDesktop for
    // links, TFrmUpgrade::Upgrade for the upgrade dialog.
    static void SetUrlOpener(TUrlOpener pOpener);
    static void SetUpgradeOpener(TUpgradeOpener pOpener);

public slots:
    void Btn_LicenseClick();
    void Btn_UpdateClick();
    void Lbl_WWWDistribClick();
    void Lbl_MailDistribClick();
    void Lbl_WWWCorvaneClick();
    void Lbl_WWWHalbritClick();

protected:
    void LoadForm() override;
    void SetupWindow() override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Hides an empty or untranslated line, or centres a line with its icon.
    void LayoutPanelLine(QLabel *pLabel, QLabel *pIcon, int nIconW, int nIconH);
    // szAddress is what a message shows when nothing opens szUrl.
    void OpenLink(const QString &szUrl, const QString &szAddress);

    int v_titleID;
    QString v_dataVersion;
    TNotifyEvent v_licenseCallback;
    std::unique_ptr<Ui::TFrm_AboutBox> ui;
};
