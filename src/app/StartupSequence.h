#pragma once
// The program's start-up, run by the main window (TDlgDiagram):
//
// FormCreate (while the window is constructed): the interface glossary is
// loaded from the embedded resource "UIGlossaryXML". When it loads, every
// dialog from then on is translated while it loads (the loaded hook), the
// unit table is rebuilt so its captions come out translated, and LanguageID
// becomes the glossary's language. An empty or unreadable resource is not
// reported: the program runs untranslated, LanguageID stays kEnglishUS.
//
// FormShow (first showing), in this order:
//   1. "/uninstall" as the sole parameter: ask message 11 (Yes/No); on Yes
//      remove the menu links and the uninstall entry, have the
//      self-deleting copy delete the program file and tell message 10 once
//      it is gone. A user other than root facing an installation for all
//      users removes nothing and is told that only root can (message 23).
//      When a link or the entry stays, the program file is kept and an
//      error box says what is left (messages 14, 15 and 17); a program file
//      that could not be deleted is named likewise (16, with the reason
//      when there is no private folder for the copy: 24). Then the program
//      ends.
//   2. This process is the self-deleting copy: it deletes the program it was
//      copied from and ends. (A copy with "EXE:" on its command line has
//      done so before asking for a display: see RunProgram.)
//   3. Menu links and the uninstall entry are rewritten (every start); then
//      settings and lock files found not to be the user's alone are named in
//      one warning (NoteForeignFiles).
//   4. CommonRegistryKey and ProgramRegistryKey are set.
//   5. Locale check: asks for country and language until one is stored;
//      cancelling ends the program.
//   6. Configuration check (ends the program when it fails).
//   7. Start-up actions: the start is counted under StartupRunCountID(); the
//      disclaimer on the first start of a version and the upgrade reminder,
//      both only when the program got no parameter.
//   8. The main window is translated (when a glossary is loaded).
//   9. The main-window set-up.
//  10. The caption gets a blank and the version text.
// An end in steps 1, 2, 5 or 6 goes through HaltProgram: at once, before the
// set-up, so no unit choice or chart preference is stored.
//
// Everything the sequence does outside the window goes through
// TStartupOperations, so that tests can put stand-ins where the real
// operation would install into the desktop, delete the program file or end
// the process (SetStartupOperations before the window is created).
//
// Tests that need a working main window without the first-start dialogs set
// up what a later start of the same version finds, with the registry store
// in a temporary folder: a stored locale (TFrmAutoUpgradeHint::SetLocaleData),
// this version's start count (a start with a parameter counts without
// dialogs) and, unless the reminder is
// wanted, the reminder switched off (SetUpdateHint(false)); and stand-ins for
// the installation operations (or NIMBREL_USER_APPLICATIONS_DIR and
// NIMBREL_SYSTEM_APPLICATIONS_DIR pointing into the temporary folder).

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QIODevice;
class QObject;
class QWidget;

// The maker's keys in the settings store (current user).
inline constexpr char kCommonRegistryKey[] = "Software\\Corvane";
inline constexpr char kProgramRegistryKey[] = "Software\\Corvane\\Brantmoor\\Quillfeather";
// Folder of the menu links and publisher of the uninstall entry.
inline constexpr char kVendorName[] = "Corvane";

struct TStartupOperations
{
    using TNotifyCallback = std::function<void(QObject *Sender)>;

    // Program path followed by the parameters; empty means the process's own
    // (QCoreApplication::arguments()).
    QStringList arguments;
    // Full path of this executable; empty means the process's own.
    QString programPath;

    // The embedded glossary as an open stream; null when there is none.
    std::function<std::unique_ptr<QIODevice>()> OpenGlossaryResource;

    // Installation and removal (service/ApplicationUtils.h).
    std::function<bool(const QString &szItemDir, const QString &szItemName, bool bDeleteUninstallItem,
                       const QString &szUninstallItemPrefix)>
        DeleteStartMenuItem;
    std::function<bool(const QString &szItemName)> DeleteUninstallEntry;
    std::function<bool(const QString &szItemDir, const QString &szItemName, const QString &szUninstallItemPrefix)>
        UninstallNeedsAdministrator;
    std::function<bool(bool bInitiate, const QStringList &arguments, const QString &szProgramPath)>
        DeleteExecutable;
    std::function<bool(bool bAllUsers, const QString &szItemDir, const QString &szItemName,
                       const QString &szFullPath, const QString &szArguments, int nIconIndex,
                       bool bCreateUninstallItem, const QString &szUninstallItemPrefix,
                       int nUninstallIconIndex)>
        CreateStartMenuItem;
    std::function<bool(bool bAllUsers, const QString &szItemName, const QString &szUninstallFullPath,
                       const QString &szDescription, const QString &szVendorName, int nVersion,
                       const QString &szVendorURL, const QString &szSupportURL)>
        CreateUninstallEntry;

    // Locale check, configuration check and start-up actions
    // (service/AutoUpgradeHint.h).
    std::function<bool(QWidget *AOwner, const QString &szAppTitle)> CheckDefaultLocale;
    std::function<bool(QWidget *AOwner, const QString &szAppTitle)> CheckTesseloConfiguration;
    std::function<void(QWidget *AOwner, const QString &szAppTitle, const QString &szRunCountID,
                       const TNotifyCallback &pLicenseCallback, const QStringList &arguments)>
        ApplicationStartupActions;

    // Ends the program at once. A stand-in that returns makes the sequence
    // stop where the program would have ended.
    std::function<void()> HaltProgram;
};

// The real operations.
TStartupOperations DefaultStartupOperations();
// The operations the next start-up uses: the real ones unless replaced.
const TStartupOperations &StartupOperations();
void SetStartupOperations(TStartupOperations ops);
void ResetStartupOperations();

// Name under which this build's starts are counted: the version text, a
// blank and the device-database version ("2.3.0 " in this build).
QString StartupRunCountID();
// The version text appended to the caption.
QString StartupVersionText();

// Ends the program at once through the normal end of the process: no
// closing query runs, so nothing of the main window is stored. Should the
// end itself fail with an exception, the process ends a second time without
// further clean-up.
[[noreturn]] void HaltProgram();
