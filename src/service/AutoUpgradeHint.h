#pragma once
// Start-up actions and the upgrade reminder, plus the settings shared by the
// maker's programs (country, language, reminder on/off).
//
// Start-up order (main window, first show):
//   CommonRegistryKey = "Software\\Corvane"; ProgramRegistryKey = "...\\Quillfeather";
//   if (!TFrmAutoUpgradeHint::CheckDefaultLocale(w, title)) end the program;
//   if (!TFrmAutoUpgradeHint::CheckTesseloConfiguration(w, title)) end the program;
//   TFrmAutoUpgradeHint::ApplicationStartupActions(w, title, runCountID, firstStartFn);
//
// Registry failures are silent: reads give their defaults (no locale, reminder
// on, count 0) and writes whose key cannot be opened are skipped.

#include "dialogs/BasicDlg.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace Ui {
class TFrmAutoUpgradeHint;
}

// The maker's key shared by all its programs (current user); empty until the
// start-up sequence sets it.
extern QString CommonRegistryKey;
// This program's key, under which the start count lies; empty until set.
extern QString ProgramRegistryKey;
// The name under which this build's starts are counted; set by
// ApplicationStartupActions.
extern QString CurrentVersionName;

class TFrmAutoUpgradeHint : public TBasicDialog
{
    Q_OBJECT
public:
    // A notification callback; receives the owner as sender.
    using TNotifyCallback = std::function<void(QObject *Sender)>;
    // Opens the upgrade dialog and returns its result code.
    using TUpgradeOpener = std::function<int(QWidget *AOwner, bool bAtStartup, bool bIsInitialConfig)>;

    TFrmAutoUpgradeHint(QWidget *AOwner, const QString &szAppTitle);
    ~TFrmAutoUpgradeHint() override;

    // ---- locale and reminder setting ----
    // True when a locale is stored; otherwise asks for one (false: cancelled,
    // the program must end).
    static bool CheckDefaultLocale(QWidget *AOwner, const QString &szAppTitle);
    // False when the locale could not be stored.
    static bool SetLocaleData(int nCountryCode, int nLanguageID);
    // True with the stored values when both exist (-1 counts as absent);
    // else false with 0 and kEnglishUS.
    static bool GetLocaleData(int &nCountryCode, int &nLanguageID);
    static bool GetUpdateHint();
    // False when the switch could not be stored.
    static bool SetUpdateHint(bool bShow);

    // ---- start-up actions ----
    // False when a service build with a device database still needs its
    // initial configuration (the program then ends); never in this program.
    static bool CheckTesseloConfiguration(QWidget *AOwner, const QString &szAppTitle);
    // Counts this start under szRunCountID, calls pLicenseCallback(AOwner) on
    // the first start of a version and shows the reminder while it is on.
    // Callback and reminder are skipped when the program got any parameter
    // (arguments: program path first, as QCoreApplication::arguments()).
    static void ApplicationStartupActions(QWidget *AOwner, const QString &szAppTitle,
                                          const QString &szRunCountID,
                                          const TNotifyCallback &pLicenseCallback);
    static void ApplicationStartupActions(QWidget *AOwner, const QString &szAppTitle,
                                          const QString &szRunCountID,
                                          const TNotifyCallback &pLicenseCallback,
                                          const QStringList &arguments);
    // Starts counted for CurrentVersionName (0 for another version's count).
    static int GetUsageCount();

    // The upgrade dialog behind the reminder's button and the configuration
    // check; an empty opener restores the default.
    static void SetUpgradeOpener(TUpgradeOpener fn);
    static int OpenUpgradeDialog(QWidget *AOwner, bool bAtStartup, bool bIsInitialConfig);

public slots:
    void Btn_OKClick();
    void Btn_UpdateClick();

protected:
    void LoadForm() override;
    void SetupWindow() override;
    bool ValidateWindow() override;

private:
    QString v_appTitle;
    std::unique_ptr<Ui::TFrmAutoUpgradeHint> ui;
};
