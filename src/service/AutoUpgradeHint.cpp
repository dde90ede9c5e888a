/*
 * Keeps the settings shared by the maker's programs (locale, reminder switch) and this program's
 * start count in the current user's registry, and runs the start-up sequence.
 * ApplicationStartupActions sets CurrentVersionName, reads the count stored for it, calls the
 * first-start callback, writes the count back one higher, then shows the reminder dialog when the
 * program got no parameters and the switch is on. The reminder's update button stores its check
 * box and hands over to OpenUpgradeDialog, which calls the opener set by SetUpgradeOpener or, when
 * that is empty, TFrmUpgrade::Upgrade. The registry keys come from globals the caller must set
 * first.
 */
#include "service/AutoUpgradeHint.h"

#include "dialogs/LangSupport.h"
#include "dialogs/MsgMan.h"
#include "platform/Registry.h"
#include "platform/WindowPlacement.h"
#include "service/AutoUpgradeForm.h"
#include "service/LocaleChoice.h"
#include "service/VersionUtils.h"

#include "ui_AutoUpgradeHint.h"

#include <QCoreApplication>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QStyle>

#include <limits>

// While this is empty, GetUpdateHint and SetUpdateHint skip the registry and report the reminder
// as on, or the write as done.
QString CommonRegistryKey;
QString ProgramRegistryKey;
// Compared case-insensitively with the stored name in GetUsageCount, so a count written under
// another name reads as 0.
QString CurrentVersionName;

namespace {

using platform::RegAccess::CreateSubKey;
using platform::RegAccess::QueryValue;
using platform::RegAccess::SetValue;

// Built on each call, so keys assigned during start-up, after static initialisation, are the ones
// used.
QString LocaleKey() { return CommonRegistryKey + QStringLiteral("\\Locale"); }
QString VersionKey() { return ProgramRegistryKey + QStringLiteral("\\Version"); }

// A function-local static exists on first use whatever the order of static initialisation; it
// stays empty until SetUpgradeOpener fills it.
TFrmAutoUpgradeHint::TUpgradeOpener &UpgradeOpener()
{
    static TFrmAutoUpgradeHint::TUpgradeOpener fn;
    return fn;
}

int DefaultUpgradeOpener(QWidget *AOwner, bool bAtStartup, bool bIsInitialConfig)
{
    return TFrmUpgrade::Upgrade(AOwner, bAtStartup, bIsInitialConfig);
}

// The first argument is the program path, so {"prog"} counts as plain and {"prog", "file"} does
// not; an empty list also counts as plain.
bool StartedWithoutParameters(const QStringList &arguments)
{
    return arguments.size() <= 1;
}

// Name and count are written together, so the count always belongs to the name stored beside it; a
// key that cannot be opened leaves both unchanged.
void WriteUsageCount(const QString &szName, int nUsed)
{
    platform::Registry reg(platform::RegRoot::CurrentUser, SetValue | CreateSubKey);
    if (!reg.openKey(VersionKey(), true))
        return;
    reg.writeString(QStringLiteral("Name"), szName);
    reg.writeInteger(QStringLiteral("Used"), nUsed);
}

} // namespace

// ---- locale and reminder setting ----

bool TFrmAutoUpgradeHint::CheckDefaultLocale(QWidget *AOwner, const QString &szAppTitle)
{
    // The values themselves are discarded; only whether both are stored decides.
    int nCountry = 0;
    int nLanguage = 0;
    if (GetLocaleData(nCountry, nLanguage))
        return true;
    return TFrmLocaleChoice::ChooseLocale(AOwner, szAppTitle);
}

bool TFrmAutoUpgradeHint::SetLocaleData(int nCountryCode, int nLanguageID)
{
    platform::Registry reg(platform::RegRoot::CurrentUser, SetValue | CreateSubKey);
    if (!reg.openKey(LocaleKey(), true))
        return false;
    // Both writes are attempted even when the first fails; the result is true only when both
    // succeeded.
    const bool country = reg.writeInteger(QStringLiteral("Country"), nCountryCode);
    return reg.writeInteger(QStringLiteral("Language"), nLanguageID) && country;
}

bool TFrmAutoUpgradeHint::GetLocaleData(int &nCountryCode, int &nLanguageID)
{
    // Set first so that every false return leaves 0 and kEnglishUS in the out-parameters.
    nCountryCode = 0;
    nLanguageID = kEnglishUS;
    platform::Registry reg(platform::RegRoot::CurrentUser, QueryValue);
    if (!reg.openKey(LocaleKey(), true))
        return false;
    const int nCountry = reg.readInteger(QStringLiteral("Country"), -1);
    const int nLanguage = reg.readInteger(QStringLiteral("Language"), -1);
    // -1 is the read default, so a value stored as -1 also counts as missing.
    if (nCountry == -1 || nLanguage == -1)
        return false;
    nCountryCode = nCountry;
    nLanguageID = nLanguage;
    return true;
}

bool TFrmAutoUpgradeHint::GetUpdateHint()
{
    if (CommonRegistryKey.isEmpty())
        return true;
    platform::Registry reg(platform::RegRoot::CurrentUser, QueryValue);
    if (!reg.openKey(CommonRegistryKey, false))
        return true;
    return reg.readBool(QStringLiteral("UpdateHint"), true);
}

bool TFrmAutoUpgradeHint::SetUpdateHint(bool bShow)
{
    if (CommonRegistryKey.isEmpty())
        return true; // no program key: nothing to store
    platform::Registry reg(platform::RegRoot::CurrentUser, SetValue | CreateSubKey);
    // writeBool runs only when the key opened; otherwise the result is false.
    return reg.openKey(CommonRegistryKey, true) && reg.writeBool(QStringLiteral("UpdateHint"), bShow);
}

// ---- start-up actions ----

bool TFrmAutoUpgradeHint::CheckTesseloConfiguration(QWidget *AOwner, const QString &)
{
    // When both hold, the initial configuration is shown as at start-up, and false is returned
    // whatever that dialog gives.
    if (Cls_KmxVersionInfo::HasKmx() && CTVersionUtils::IsTesseloDownload()) {
        OpenUpgradeDialog(AOwner, true, true);
        return false;
    }
    return true;
}

int TFrmAutoUpgradeHint::GetUsageCount()
{
    platform::Registry reg(platform::RegRoot::CurrentUser, QueryValue);
    if (!reg.openKey(VersionKey(), true))
        return 0;
    const QString szName = reg.readString(QStringLiteral("Name"), QString());
    // A stored name from another version, say "X 2.0" against "X 2.1", gives 0, so the next write
    // replaces that count.
    if (szName.compare(CurrentVersionName, Qt::CaseInsensitive) != 0)
        return 0;
    // A negative count can only come from a damaged store: count afresh.
    return std::max(0, reg.readInteger(QStringLiteral("Used"), 0));
}

void TFrmAutoUpgradeHint::ApplicationStartupActions(QWidget *AOwner, const QString &szAppTitle,
                                                    const QString &szRunCountID,
                                                    const TNotifyCallback &pLicenseCallback)
{
    // Uses the process's real command line.
    ApplicationStartupActions(AOwner, szAppTitle, szRunCountID, pLicenseCallback,
                              QCoreApplication::arguments());
}

void TFrmAutoUpgradeHint::ApplicationStartupActions(QWidget *AOwner, const QString &szAppTitle,
                                                    const QString &szRunCountID,
                                                    const TNotifyCallback &pLicenseCallback,
                                                    const QStringList &arguments)
{
    const bool bPlain = StartedWithoutParameters(arguments);
    // Must be set before GetUsageCount, which compares the stored name against it.
    CurrentVersionName = szRunCountID;
    if (!szRunCountID.isEmpty()) {
        const int n = GetUsageCount();
        // n is 0 only on the first counted start of this name; the callback then runs once and the
        // written count becomes 1.
        if (bPlain && n == 0 && pLicenseCallback)
            pLicenseCallback(AOwner);
        // The count stops at the top of its range instead of wrapping round.
        WriteUsageCount(szRunCountID, n < std::numeric_limits<int>::max() ? n + 1 : n);
    }
    // The reminder does not depend on szRunCountID; an empty ID skips only the counting and the
    // callback.
    if (bPlain && GetUpdateHint())
        TBasicDialog::Create<TFrmAutoUpgradeHint>(AOwner, szAppTitle)->Execute();
}

void TFrmAutoUpgradeHint::SetUpgradeOpener(TUpgradeOpener fn)
{
    // Assigning an empty function makes OpenUpgradeDialog fall back to DefaultUpgradeOpener.
    UpgradeOpener() = std::move(fn);
}

int TFrmAutoUpgradeHint::OpenUpgradeDialog(QWidget *AOwner, bool bAtStartup, bool bIsInitialConfig)
{
    if (const TUpgradeOpener &fn = UpgradeOpener())
        return fn(AOwner, bAtStartup, bIsInitialConfig);
    return DefaultUpgradeOpener(AOwner, bAtStartup, bIsInitialConfig);
}

// ---- reminder dialog ----

TFrmAutoUpgradeHint::TFrmAutoUpgradeHint(QWidget *AOwner, const QString &szAppTitle)
    : TBasicDialog(AOwner, false, this), v_appTitle(szAppTitle),
      ui(std::make_unique<Ui::TFrmAutoUpgradeHint>())
{
}

TFrmAutoUpgradeHint::~TFrmAutoUpgradeHint() = default;

void TFrmAutoUpgradeHint::LoadForm()
{
    ui->setupUi(this);
    // Fixed border without border icons.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    // Lbx_Text only holds the message lines; SetupWindow shows them in Mmo_Text.
    ui->Lbx_Text->hide();
    connect(ui->Btn_OK, &QPushButton::clicked, this, &TFrmAutoUpgradeHint::Btn_OKClick);
    connect(ui->Btn_Update, &QPushButton::clicked, this, &TFrmAutoUpgradeHint::Btn_UpdateClick);
}

void TFrmAutoUpgradeHint::SetupWindow()
{
    // The "$1" in the designed text becomes the application title.
    ui->Lbl_Welcome->setText(ui->Lbl_Welcome->text().replace(QStringLiteral("$1"), v_appTitle));
    ui->Img_Icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(32, 32));

    // Measured before ShowInMemo so the memo's growth can be applied to the rest of the form.
    const int nOldHeight = ui->Mmo_Text->height();
    QStringList lines;
    for (int i = 0; i < ui->Lbx_Text->count(); ++i)
        lines << ui->Lbx_Text->item(i)->text();
    ShowInMemo(lines.join(QLatin1Char('\n')), ui->Mmo_Text, 20);
    // Say the memo grows from 80 to 130 pixels: nGrow is 50, the main panel and the window grow by
    // 50 and both bottom rows move down 50; a memo that shrinks or keeps its height moves nothing.
    const int nGrow = ui->Mmo_Text->height() - nOldHeight;
    if (nGrow > 0) {
        // Everything below the memo moves down with it.
        ui->Pnl_Main->resize(ui->Pnl_Main->width(), ui->Pnl_Main->height() + nGrow);
        ui->Pnl_Bottom->move(ui->Pnl_Bottom->x(), ui->Pnl_Bottom->y() + nGrow);
        ui->Sbx_Bottom->move(ui->Sbx_Bottom->x(), ui->Sbx_Bottom->y() + nGrow);
        resize(width(), height() + nGrow);
    }
    // Fixed only after any growth, so the final size is the one locked.
    setFixedSize(size());

    platform::CentreOnScreen(this);

    TBasicDialog::SetupWindow();
}

bool TFrmAutoUpgradeHint::ValidateWindow()
{
    // Always true, so OK is never held back; the outcome of the write goes to NoteSettingsStored.
    NoteSettingsStored(SetUpdateHint(ui->Chb_ShowAtStartup->isChecked()), this);
    return true;
}

void TFrmAutoUpgradeHint::Btn_OKClick()
{
    TBasicDialog::Btn_OKClick();
}

void TFrmAutoUpgradeHint::Btn_UpdateClick()
{
    // Stored before the hand-over, since the reminder may close right after it.
    ValidateWindow();
    // Opened with this reminder as owner, marked as a start-up opening and not as initial
    // configuration.
    const int nResult = OpenUpgradeDialog(this, true, false);
    // The version list given up with Escape leaves the reminder open, as it
    // was before the click (given up by closing, it has closed already).
    if (nResult != mrAbort)
        done(nResult);
}
