#include "app/StartupSequence.h"

#include "air/SI_Units.h"
#include "app/Diagram.h"
#include "app/Log.h"
#include "app/ProgramEntry.h"
#include "dialogs/BaseMsgMan.h"
#include "dialogs/BasicDlg.h"
#include "dialogs/ExcelXMLGlossaryIO.h"
#include "dialogs/LangSupport.h"
#include "dialogs/MsgMan.h"
#include "dialogs/UnicodeGlossary.h"
#include "platform/Registry.h"
#include "service/ApplicationUtils.h"
#include "service/AutoUpgrade.h"
#include "service/AutoUpgradeHint.h"
#include "service/VersionUtils.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <exception>

namespace {

// The window takes the keyboard, with the focus on the first control of its
// tab order unless a control has it already. Without a window manager no
// one else gives a new window the input focus, and when no dialog came
// first, nothing else asks for it: typed keys would go nowhere.
void TakeKeyboard(QWidget *pWindow)
{
    if (!pWindow->focusWidget()) {
        for (QWidget *w = pWindow->nextInFocusChain(); w && w != pWindow; w = w->nextInFocusChain()) {
            if ((w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(pWindow) && w->isEnabled()) {
                w->setFocus(Qt::TabFocusReason);
                break;
            }
        }
    }
    pWindow->activateWindow();
}

// Glossary of the user interface, embedded in the program.
constexpr char kGlossaryResource[] = ":/UIGlossaryXML";

// Answer of a message box for Yes.
constexpr int kAnswerYes = 6;

TStartupOperations &CurrentOperations()
{
    static TStartupOperations ops = DefaultStartupOperations();
    return ops;
}

// The window whose glossary the loaded hook translates with.
const TDlgDiagram *g_HookOwner = nullptr;

std::unique_ptr<QIODevice> OpenEmbeddedGlossary()
{
    auto file = std::make_unique<QFile>(QString::fromLatin1(kGlossaryResource));
    if (!file->open(QIODevice::ReadOnly))
        return nullptr;
    return file;
}

QString ApplicationTitle()
{
    return QString::fromLatin1(kApplicationTitle);
}

// The text of a message id with "$1" replaced by the places, one after the
// other.
QString MessageWithPlaces(int nMsgNr, const QStringList &places)
{
    return TBaseMsg::FillInParams(TBaseMsg::GetUnicodeString(nMsgNr, nullptr), {places.join(QStringLiteral(", "))});
}

// Where the menu entries that could not be removed lie; when none is found
// (the removal gave up for another reason), the folder they belong in.
QStringList MenuFoldersLeft(const QString &szVendor, const QString &szTitle, const QString &szUninstallPrefix)
{
    QStringList folders;
    for (const QString &link : CTApplicationUtils::StartMenuItemsLeft(szVendor, szTitle, true, szUninstallPrefix)) {
        const QString folder = QFileInfo(link).path();
        if (!folders.contains(folder))
            folders << folder;
    }
    if (folders.isEmpty())
        folders << CTApplicationUtils::ProgramsFolder(CTApplicationUtils::HaveAdministratorRights()) +
                       QLatin1Char('/') + szVendor;
    return folders;
}

// The settings files that still hold the uninstall entry; likewise.
QStringList UninstallEntryFilesLeft(const QString &szTitle)
{
    QStringList files = CTApplicationUtils::UninstallEntriesLeft(szTitle);
    if (files.isEmpty())
        files << platform::Registry::storeFile(CTApplicationUtils::HaveAdministratorRights()
                                                   ? platform::RegRoot::LocalMachine
                                                   : platform::RegRoot::CurrentUser);
    return files;
}

} // namespace

TStartupOperations DefaultStartupOperations()
{
    TStartupOperations ops;
    ops.OpenGlossaryResource = OpenEmbeddedGlossary;
    ops.DeleteStartMenuItem = CTApplicationUtils::DeleteStartMenuItem;
    ops.DeleteUninstallEntry = CTApplicationUtils::DeleteUninstallEntry;
    ops.UninstallNeedsAdministrator = CTApplicationUtils::UninstallNeedsAdministrator;
    ops.DeleteExecutable = [](bool bInitiate, const QStringList &arguments, const QString &szProgramPath) {
        return CTApplicationUtils::DeleteExecutable(bInitiate, arguments, szProgramPath);
    };
    ops.CreateStartMenuItem = CTApplicationUtils::CreateStartMenuItem;
    ops.CreateUninstallEntry = CTApplicationUtils::CreateUninstallEntry;
    ops.CheckDefaultLocale = TFrmAutoUpgradeHint::CheckDefaultLocale;
    ops.CheckTesseloConfiguration = TFrmAutoUpgradeHint::CheckTesseloConfiguration;
    ops.ApplicationStartupActions = [](QWidget *AOwner, const QString &szAppTitle, const QString &szRunCountID,
                                       const TStartupOperations::TNotifyCallback &pLicenseCallback,
                                       const QStringList &arguments) {
        TFrmAutoUpgradeHint::ApplicationStartupActions(AOwner, szAppTitle, szRunCountID, pLicenseCallback,
                                                       arguments);
    };
    ops.HaltProgram = [] { HaltProgram(); };
    return ops;
}

const TStartupOperations &StartupOperations()
{
    return CurrentOperations();
}

void SetStartupOperations(TStartupOperations ops)
{
    // A stand-in left unset falls back to the real operation.
    const TStartupOperations real = DefaultStartupOperations();
    const auto fill = [](auto &mine, const auto &dflt) {
        if (!mine)
            mine = dflt;
    };
    fill(ops.OpenGlossaryResource, real.OpenGlossaryResource);
    fill(ops.DeleteStartMenuItem, real.DeleteStartMenuItem);
    fill(ops.DeleteUninstallEntry, real.DeleteUninstallEntry);
    fill(ops.UninstallNeedsAdministrator, real.UninstallNeedsAdministrator);
    fill(ops.DeleteExecutable, real.DeleteExecutable);
    fill(ops.CreateStartMenuItem, real.CreateStartMenuItem);
    fill(ops.CreateUninstallEntry, real.CreateUninstallEntry);
    fill(ops.CheckDefaultLocale, real.CheckDefaultLocale);
    fill(ops.CheckTesseloConfiguration, real.CheckTesseloConfiguration);
    fill(ops.ApplicationStartupActions, real.ApplicationStartupActions);
    fill(ops.HaltProgram, real.HaltProgram);
    CurrentOperations() = std::move(ops);
}

void ResetStartupOperations()
{
    CurrentOperations() = DefaultStartupOperations();
}

QString StartupRunCountID()
{
    return CTVersionUtils::GetVersionStringEx(QStringLiteral(" - "), QString()) + QLatin1Char(' ')
           + Cls_KmxVersionInfo::GetCorvaneVersion();
}

QString StartupVersionText()
{
    return CTVersionUtils::GetVersionStringEx(QStringLiteral(" - "), QString());
}

void HaltProgram()
{
    std::fflush(nullptr);
    // A finalisation that throws would otherwise end in terminate's abort.
    std::set_terminate([] {
        std::fflush(nullptr);
        std::_Exit(EXIT_SUCCESS);
    });
    std::exit(EXIT_SUCCESS);
}

// ---------------------------------------------------------------------------
// The main window's part

void TDlgDiagram::FormCreate()
{
    const TStartupOperations &ops = StartupOperations();
    v_UIGlossary = std::make_unique<CTUnicodeGlossary>();
    try {
        CTExcelXMLGlossaryIO reader;
        std::unique_ptr<QIODevice> stream = ops.OpenGlossaryResource ? ops.OpenGlossaryResource() : nullptr;
        if (stream && reader.LoadGlossary(stream.get(), v_UIGlossary.get())) {
            TBasicDialog::SetLoadedHook([this](QWidget *pTopControl) { TranslateLoadedForm(pTopControl); });
            g_HookOwner = this;
            TU_Form::CleanupUnits();
            TU_Form::InitializeUnits();
            LanguageID = v_UIGlossary->TargetLanguage();
        } else {
            v_UIGlossary.reset();
        }
    } catch (...) {
        // Not the user's concern: the program runs in its design language.
        qCDebug(lcApp).noquote() << "Interface glossary not loaded:" << CurrentExceptionText();
        v_UIGlossary.reset();
    }
}

void TDlgDiagram::TranslateLoadedForm(QWidget *pTopControl)
{
    if (v_UIGlossary)
        v_UIGlossary->TranslateFormAtRuntime(pTopControl);
}

void TDlgDiagram::ReleaseLoadedHook()
{
    if (g_HookOwner != this)
        return;
    TBasicDialog::SetLoadedHook({});
    g_HookOwner = nullptr;
}

void TDlgDiagram::UninstallProgram(const TStartupOperations &ops, const QStringList &arguments,
                                   const QString &programPath)
{
    if (TBaseMsg::DisplayQuestion(this, 11, mbYes | mbNo) != kAnswerYes)
        return;
    const QString title = ApplicationTitle();
    const QString vendor = QString::fromLatin1(kVendorName);
    const QString uninstallPrefix = TBaseMsg::GetUnicodeString(0, nullptr);
    // Half an uninstall would leave the others a menu entry without its
    // user's uninstall entry, or a program without its menu entry.
    if (ops.UninstallNeedsAdministrator(vendor, title, uninstallPrefix)) {
        const QStringList params{MessageWithPlaces(MsgInstalledForAllUsers, {programPath})};
        TBaseMsg::DisplayError(this, -100, &params);
        return;
    }
    const bool menuGone = ops.DeleteStartMenuItem(vendor, title, true, uninstallPrefix);
    const bool entryGone = ops.DeleteUninstallEntry(title);
    if (!menuGone || !entryGone) {
        // The program file goes last: deleted now, it would leave a menu
        // entry or an uninstall entry that points at nothing.
        QStringList lines;
        if (!menuGone)
            lines << MessageWithPlaces(MsgMenuEntriesLeft, MenuFoldersLeft(vendor, title, uninstallPrefix));
        if (!entryGone)
            lines << MessageWithPlaces(MsgUninstallEntryLeft, UninstallEntryFilesLeft(title));
        lines << MessageWithPlaces(MsgProgramFileKept, {programPath});
        const QStringList params{lines.join(QLatin1Char('\n'))};
        TBaseMsg::DisplayError(this, -100, &params);
        return;
    }
    if (ops.DeleteExecutable(true, arguments, programPath)) {
        TBaseMsg::DisplayHint(this, 10, nullptr);
        return;
    }
    QStringList lines{MessageWithPlaces(MsgProgramFileLeft, {programPath})};
    // Without a private folder there was no copy to delete it.
    QString why;
    if (CTApplicationUtils::TemporaryFolder(&why).isEmpty())
        lines << MessageWithPlaces(MsgNoPrivateFolder, {why});
    const QStringList params{lines.join(QLatin1Char('\n'))};
    TBaseMsg::DisplayError(this, -100, &params);
}

void TDlgDiagram::FormShow()
{
    // A copy: a stand-in may replace the operations while the sequence runs.
    const TStartupOperations ops = StartupOperations();
    const QString title = ApplicationTitle();
    const QStringList arguments = ops.arguments.isEmpty() ? QCoreApplication::arguments() : ops.arguments;
    const QString programPath =
        ops.programPath.isEmpty() ? QCoreApplication::applicationFilePath() : ops.programPath;
    const QString vendor = QString::fromLatin1(kVendorName);

    // 1. Uninstall mode.
    if (CTApplicationUtils::IsRunningUninstall(arguments)) {
        UninstallProgram(ops, arguments, programPath);
        ops.HaltProgram();
        return;
    }

    // 2. The self-deleting copy.
    if (ops.DeleteExecutable(false, arguments, programPath)) {
        ops.HaltProgram();
        return;
    }

    // A damaged settings file reads as empty, and the first change keeps it
    // aside: that is done now, and said, before anything asks again what
    // the file held.
    NoteDamagedSettings(this);

    // 3. Installation refresh; downloads a killed upgrade left behind go.
    TFrmAutoUpgrade::RemoveStaleDownloads();
    const QString uninstallPrefix = TBaseMsg::GetUnicodeString(0, nullptr);
    ops.CreateStartMenuItem(true, vendor, title, programPath, QString(), 0, true, uninstallPrefix, 1);
    ops.CreateUninstallEntry(true, title, programPath, title, vendor, CTVersionUtils::GetVersion(),
                             QString::fromLatin1(kMakerWebPage), QString());
    // Settings and lock files found not to be the user's alone (by the
    // guard, the check above, or a machine-wide change just made): said once
    // they have all been dealt with.
    NoteForeignFiles(this);

    // 4. The maker's keys.
    CommonRegistryKey = QString::fromLatin1(kCommonRegistryKey);
    ProgramRegistryKey = QString::fromLatin1(kProgramRegistryKey);

    // 5. Locale check.
    if (!ops.CheckDefaultLocale(this, title)) {
        ops.HaltProgram();
        return;
    }

    // 6. Configuration check.
    if (!ops.CheckTesseloConfiguration(this, title)) {
        ops.HaltProgram();
        return;
    }

    // 7. Start-up actions, with the disclaimer for a version's first start.
    ops.ApplicationStartupActions(
        this, title, StartupRunCountID(), [this](QObject *Sender) { ShowLicenseAgreement(Sender); }, arguments);

    // 8. Translation, hidden caption labels included.
    TBasicDialog::CallLoadedHook(this);

    // 9. The set-up.
    SetupMainWindow();

    // 10. The version in the caption.
    setWindowTitle(windowTitle() + QLatin1Char(' ') + StartupVersionText());

    TakeKeyboard(this);
}
