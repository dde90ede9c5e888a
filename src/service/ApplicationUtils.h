#pragma once

#include <QString>
#include <QStringList>

#include <memory>

class QIcon;

namespace platform {
class Registry;
}

// A named mutex that every user on the machine may open, not owned when
// created: a POSIX named semaphore with the value 1.
class CTGlobalMutex
{
public:
    ~CTGlobalMutex();
    CTGlobalMutex(const CTGlobalMutex &) = delete;
    CTGlobalMutex &operator=(const CTGlobalMutex &) = delete;

    // Takes the mutex, waiting at most nTimeoutMs; false when it stays taken.
    bool Lock(int nTimeoutMs);
    void Unlock();
    QString Name() const { return v_name; }

private:
    friend class CTApplicationUtils;
    CTGlobalMutex(void *sem, QString name);
    void *v_sem;
    QString v_name;
};

// Installation utilities: command-line modes, installation and removal,
// registry readers and temporary files. All operations are class operations;
// the class has no state and is never instantiated.
class CTApplicationUtils
{
public:
    CTApplicationUtils() = delete;

    // ---- Command-line modes -------------------------------------------------
    //
    // An argument list is the program path followed by the parameters, as
    // QCoreApplication::arguments() gives it. The overloads without a list
    // read QCoreApplication::arguments() and see no parameters while no
    // application object exists.

    // True when the sole parameter is "/uninstall" (any letter case).
    static bool IsRunningUninstall();
    static bool IsRunningUninstall(const QStringList &arguments);

    // True when this process is the self-deleting copy: its whole command
    // line, program path included, holds both "PID:" and "EXE:" (exact case).
    static bool IsRunningClone();
    static bool IsRunningClone(const QStringList &arguments);

    // The whole command line as one text: the arguments joined by blanks.
    static QString CommandLine(const QStringList &arguments);
    static QString CommandLine();

    // ---- Installation and removal -------------------------------------------
    //
    // Start-menu links are .desktop files named <item name>.desktop in the
    // folder szItemDir of the programs folder:
    //   current user: $NIMBREL_USER_APPLICATIONS_DIR, else
    //                 ($XDG_DATA_HOME or ~/.local/share)/applications
    //   all users:    $NIMBREL_SYSTEM_APPLICATIONS_DIR, else /usr/share/applications
    // Folder and item names must be single path components. A link folder is
    // used only when it is a real folder (not a symlink) owned by this user
    // and not writable by others; a link is written through a temporary file
    // and renamed, so a symlink planted in its place is replaced, never
    // followed. Only regular files are deleted as links.
    //
    // A link of icon index 0 shows the program's own icon: creating it also
    // installs that icon at every size as <data>/icons/hicolor/<n>x<n>/apps/
    // <item name in lower case, blanks as dashes>.png, <data> being the
    // folder that holds the programs folder (so ~/.local/share or /usr/share),
    // through the same writer and under the same folder rules as the links;
    // removing the link removes exactly those files. Other indices name icon
    // theme pictures (1: the uninstall link's).
    //
    // The uninstall entry is the registry key UninstallKeyPath(item) in the
    // settings store (see platform/Registry.h), on the local machine for an
    // administrator (root) asking for all users, else on the current user.

    // The hicolor icon theme folder beside a scope's programs folder; empty
    // when there is no programs folder.
    static QString IconThemeFolder(bool bAllUsers);
    // The program's own icon at all its sizes, from the resources.
    static QIcon ProgramIcon();

    // True for root, who alone may write the local machine and the all-users
    // programs folder.
    static bool HaveAdministratorRights();

    static bool CreateStartMenuItem(bool bAllUsers, const QString &szItemDir, const QString &szItemName,
                                    const QString &szFullPath, const QString &szArguments, int nIconIndex,
                                    bool bCreateUninstallItem, const QString &szUninstallItemPrefix,
                                    int nUninstallIconIndex);
    // Deletes the links for the current user and, for root, for all users; the
    // link folder goes when it is empty. True when none of them is left
    // (StartMenuItemsLeft is empty afterwards).
    static bool DeleteStartMenuItem(const QString &szItemDir, const QString &szItemName,
                                    bool bDeleteUninstallItem, const QString &szUninstallItemPrefix);
    // The links DeleteStartMenuItem removes that are there: the full paths of
    // regular files at their names in the link folders of the current user
    // and, for root, of all users. A symlink or a folder at such a name, or a
    // link folder that is not ours, was not made by us and is not counted.
    static QStringList StartMenuItemsLeft(const QString &szItemDir, const QString &szItemName,
                                          bool bDeleteUninstallItem, const QString &szUninstallItemPrefix);

    // True when this user is not root while the program is installed for
    // all users: the local machine holds the uninstall entry UninstallKeyPath
    // (szItemName), or the all-users programs folder holds one of the links
    // DeleteStartMenuItem would remove there. Only root can remove those.
    static bool UninstallNeedsAdministrator(const QString &szItemDir, const QString &szItemName,
                                            const QString &szUninstallItemPrefix);

    static bool CreateUninstallEntry(bool bAllUsers, const QString &szItemName, const QString &szUninstallFullPath,
                                     const QString &szDescription, const QString &szVendorName, int nVersion,
                                     const QString &szVendorURL, const QString &szSupportURL);
    static bool CanDeleteUninstallEntry(const QString &szItemName);
    // Deletes the entry for the current user and, for root, on the local
    // machine. True when neither is left (UninstallEntriesLeft is empty
    // afterwards); an empty name or one holding "\" is ignored (true).
    static bool DeleteUninstallEntry(const QString &szItemName);
    // The settings files (Registry::storeFile) that hold the entry
    // DeleteUninstallEntry removes.
    static QStringList UninstallEntriesLeft(const QString &szItemName);

    // File-type association in the settings store; root only.
    static bool RegisterApplication(const QString &szFileExtension, const QString &szFileType,
                                    const QString &szFullPath, const QString &szDescription);
    static bool UnregisterApplication(const QString &szFileExtension, const QString &szFileType);
    // Deletes the current user's "Software\<vendor>\<application>", then the
    // vendor key once it has no sub-keys. Always true.
    static bool DeleteRegistry(const QString &szVendorName, const QString &szApplicationName);

    // Opens or creates the machine-wide mutex named szName (a single path
    // component); null on failure.
    static std::unique_ptr<CTGlobalMutex> CreateGlobalMutex(const QString &szName);

    // Read a value of pReg's open key; a null registry, a missing value or one
    // of another type gives the default.
    static bool ReadBooleanFromRegistry(const platform::Registry *pReg, const QString &szRegValue, bool bDftVal);
    static int ReadIntegerFromRegistry(const platform::Registry *pReg, const QString &szRegValue, int nDftVal);
    static double ReadDoubleFromRegistry(const platform::Registry *pReg, const QString &szRegValue, double nDftVal);
    static QString ReadStringFromRegistry(const platform::Registry *pReg, const QString &szRegValue,
                                          const QString &szDftVal);

    // Creates a new, empty file "<first three characters of szPfx><hex>.tmp"
    // (mode 0600) in TemporaryFolder() and returns its full path; empty on
    // error or when the prefix holds a "/".
    static QString GetTemporaryFileName(const QString &szPfx);
    // Removes what runs that were killed left behind of the files made with
    // the (non-empty) prefix szPfx, and of the hidden partial copies of
    // downloads into them: this user's regular files in TemporaryFolder()
    // (and, unless NIMBREL_TEMP_DIR names it, in the private cache folder
    // when that is there), unchanged for at least nMinAgeSeconds. Returns
    // how many went.
    static int RemoveStaleTemporaryFiles(const QString &szPfx, qint64 nMinAgeSeconds);

    // Self-deletion, both sides.
    // The installed side (bInitiate, no "PID:"): copies the program to a
    // temporary file and starts it as
    //   <copy> PID:<pidfd> EXE:"<program>" OUT:<fd>
    // where <fd> is the writing end of a pipe only the copy inherits. It
    // waits at most 20 s for the copy's report through that pipe, removes
    // the copy's file (the running copy keeps its image) and returns true
    // only when the copy reports the program file deleted and it is gone.
    // Without bInitiate and "PID:", false at once.
    // The copy's side (a parameter holds "PID:"): deletes the file named
    // after EXE:"...", only when it is a regular file with the same contents
    // as this program, so the copy cannot be talked into deleting anything
    // else, and returns true whatever happened. With a pipe after OUT: it
    // deletes at once and writes the outcome there (0, or the system error);
    // without one it first waits at most 20 s for the process given after
    // "PID:" (an inherited pidfd, or a process id) to end, and tries a
    // failed deletion again after 5 s.
    static bool DeleteExecutable(bool bInitiate);
    static bool DeleteExecutable(bool bInitiate, const QStringList &arguments, const QString &szProgramPath);

    // Deletes an existing folder with everything in it (symlinks inside are
    // removed, never followed). Refuses "/", relative paths and a folder that
    // is itself a symlink.
    static bool DeleteDirectory(const QString &szPath);

    // ---- Places -------------------------------------------------------------

    // "Software\MicroSoft\Windows\CurrentVersion\Uninstall\" + szItemName.
    static QString UninstallKeyPath(const QString &szItemName);
    // The programs folder of a scope (see above); empty when unknown.
    static QString ProgramsFolder(bool bAllUsers);
    // The private temporary folder: $NIMBREL_TEMP_DIR, else the user's
    // private folder (platform/UserFolders.h: "$XDG_RUNTIME_DIR/nimbrel" or
    // "nimbrel" in the user's cache folder, made with mode 0700). It must be
    // a real folder owned by this user without group or other rights;
    // otherwise empty, with the reason in *error.
    static QString TemporaryFolder(QString *error = nullptr);

private:
    static QStringList ProcessArguments();
    static QString ProgramPath();
    static bool DeleteExecutableCopySide(const QString &szParameters);
    static bool DeleteExecutableInstalledSide(const QString &szProgramPath);
    static void DeleteStartMenuScope(bool bAllUsers, const QString &szItemDir, const QString &szItemName);
    static void DeleteRegistryStep(const QString &szPath, bool bOnlyIfEmpty);
};
