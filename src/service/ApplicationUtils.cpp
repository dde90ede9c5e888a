#include "service/ApplicationUtils.h"

#include "platform/Registry.h"
#include "platform/SafeFile.h"
#include "platform/TrustedPath.h"
#include "platform/UniqueFd.h"
#include "platform/UserFolders.h"
#include "service/Log.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QProcess>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <semaphore.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

extern char **environ;

// ---- Command-line modes -------------------------------------------------------

QStringList CTApplicationUtils::ProcessArguments()
{
    // arguments() warns without an application object; there is nothing to
    // read then anyway.
    if (!QCoreApplication::instance())
        return QStringList();
    return QCoreApplication::arguments();
}

QString CTApplicationUtils::CommandLine(const QStringList &arguments)
{
    return arguments.join(QLatin1Char(' '));
}

QString CTApplicationUtils::CommandLine()
{
    return CommandLine(ProcessArguments());
}

bool CTApplicationUtils::IsRunningUninstall(const QStringList &arguments)
{
    // The first entry is the program path, not a parameter.
    return arguments.size() == 2
           && arguments.at(1).compare(QLatin1String("/uninstall"), Qt::CaseInsensitive) == 0;
}

bool CTApplicationUtils::IsRunningUninstall()
{
    return IsRunningUninstall(ProcessArguments());
}

bool CTApplicationUtils::IsRunningClone(const QStringList &arguments)
{
    const QString line = CommandLine(arguments);
    return line.contains(QLatin1String("PID:"), Qt::CaseSensitive)
           && line.contains(QLatin1String("EXE:"), Qt::CaseSensitive);
}

bool CTApplicationUtils::IsRunningClone()
{
    return IsRunningClone(ProcessArguments());
}

// ---- Installation and removal -------------------------------------------------

using platform::RegAccess::AllAccess;
using platform::Registry;
using platform::RegRoot;

namespace {

const QString kUninstallRoot = QStringLiteral("Software\\MicroSoft\\Windows\\CurrentVersion\\Uninstall\\");
const QString kLinkSuffix = QStringLiteral(".desktop");
constexpr int kCopyWaitMs = 20000;

QByteArray Native(const QString &path)
{
    return QFile::encodeName(path);
}

// A name usable as one path component of a folder or file we create.
bool IsSafeComponent(const QString &name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    for (const QChar c : name) {
        if (c == QLatin1Char('/') || c.unicode() < 0x20 || c.unicode() == 0x7F)
            return false;
    }
    return true;
}

// A folder of ours: a real folder (not a symlink) owned by this user that no
// one else may write into, on a path no other user can steer.
bool IsOwnFolder(const QString &path)
{
    return platform::CheckFolder(path, platform::TFolderCheck::Own);
}

bool IsRegularFile(const QString &path)
{
    struct stat st;
    return ::lstat(Native(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

bool PathExists(const QString &path)
{
    struct stat st;
    return ::lstat(Native(path).constData(), &st) == 0;
}

QString EnvPath(const char *name)
{
    const QString v = qEnvironmentVariable(name);
    return QDir::isAbsolutePath(v) ? QDir::cleanPath(v) : QString();
}

// Escapes a value of a desktop entry (a string or locale string).
QString EscapeEntryValue(const QString &value)
{
    QString out;
    for (int i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (c == QLatin1Char('\\'))
            out += QLatin1String("\\\\");
        else if (c == QLatin1Char('\n'))
            out += QLatin1String("\\n");
        else if (c == QLatin1Char('\t'))
            out += QLatin1String("\\t");
        else if (c == QLatin1Char('\r'))
            out += QLatin1String("\\r");
        else if (c == QLatin1Char(' ') && i == 0)
            out += QLatin1String("\\s");
        else
            out += c;
    }
    return out;
}

// One argument of an Exec line: quoted, with the characters that are special
// inside quotes escaped and "%" doubled (it starts field codes).
QString QuoteExecArgument(const QString &arg)
{
    QString out = QStringLiteral("\"");
    for (const QChar c : arg) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            out += QLatin1Char('\\');
        if (c == QLatin1Char('%'))
            out += QLatin1Char('%');
        out += c;
    }
    return out + QLatin1Char('"');
}

// Sizes of the program's own icon, in the resources as :/icons/<n>x<n>.png.
constexpr int kIconSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};

QString IconResource(int nSize)
{
    return QStringLiteral(":/icons/%1x%1.png").arg(nSize);
}

// The theme name under which a link of icon index 0 installs the program's
// icon: its item name in lower case, anything but letters, digits, "-", "_"
// and "." turned into "-", so that the name is one plain file name.
QString ProgramIconName(const QString &szItemName)
{
    QString name = szItemName.toLower();
    for (QChar &c : name) {
        if (!c.isLetterOrNumber() && c != QLatin1Char('-') && c != QLatin1Char('_') && c != QLatin1Char('.'))
            c = QLatin1Char('-');
    }
    return name;
}

// Icon names of a link: index 0 is the program's own icon, installed with the
// link; the others stand for the icon theme's pictures.
QString IconName(const QString &szItemName, int nIconIndex)
{
    switch (nIconIndex) {
    case 0:
        return ProgramIconName(szItemName);
    case 1:
        return QStringLiteral("edit-delete");
    default:
        return QStringLiteral("application-x-executable");
    }
}

QByteArray DesktopEntry(const QString &szItemName, const QString &szFullPath, const QString &szArguments,
                        int nIconIndex)
{
    QString exec = QuoteExecArgument(szFullPath);
    if (!szArguments.isEmpty()) {
        for (const QString &a : QProcess::splitCommand(szArguments))
            exec += QLatin1Char(' ') + QuoteExecArgument(a);
    }
    const int slash = szFullPath.lastIndexOf(QLatin1Char('/'));
    const QString workDir = slash >= 0 ? szFullPath.left(slash + 1) : QString();

    QString text = QStringLiteral("[Desktop Entry]\nType=Application\nVersion=1.0\n");
    text += QStringLiteral("Name=") + EscapeEntryValue(szItemName) + QLatin1Char('\n');
    text += QStringLiteral("Exec=") + EscapeEntryValue(exec) + QLatin1Char('\n');
    if (!workDir.isEmpty())
        text += QStringLiteral("Path=") + EscapeEntryValue(workDir) + QLatin1Char('\n');
    text += QStringLiteral("Icon=") + IconName(szItemName, nIconIndex) + QLatin1Char('\n');
    text += QStringLiteral("Terminal=false\n");
    return text.toUtf8();
}

// Writes a menu entry (or the icon beside it) through a temporary file in the
// same folder and a rename, so that whatever sits under the final name (a
// symlink included) is replaced, never written through; the folder is checked
// to be ours on the descriptor the file is created through.
bool ReplaceFile(const QString &folder, const QString &name, const QByteArray &data)
{
    return platform::ReplaceFile(folder + QLatin1Char('/') + name, data, 0644, platform::TFolderCheck::Own);
}

// Creates the folder unless it is there, readable by every user's desktop
// whatever the umask; missing folders above it with nParentMode, or none
// when that is 0. Made relative to its open parent, never through a link of
// another user's.
void MakeReadableFolder(const QString &folder, mode_t nParentMode = 0)
{
    const platform::UniqueFd made(platform::MakeTrustedFolder(folder, 0755, nParentMode));
}

// The folder of the links of one scope, created when missing.
// Empty when it is not usable.
QString LinkFolder(bool bAllUsers, const QString &szItemDir, bool bCreate)
{
    const QString programs = CTApplicationUtils::ProgramsFolder(bAllUsers);
    if (programs.isEmpty() || !IsSafeComponent(szItemDir))
        return QString();
    const QString folder = programs + QLatin1Char('/') + szItemDir;
    if (bCreate && !PathExists(folder)) {
        // The user's own data folder may not exist yet on a new account; it
        // is the user's alone, as the base-directory convention has it.
        const bool newAccount = !bAllUsers && qEnvironmentVariableIsEmpty("NIMBREL_USER_APPLICATIONS_DIR");
        MakeReadableFolder(folder, newAccount ? 0700 : 0);
    }
    return IsOwnFolder(folder) ? folder : QString();
}

// The folder of one size of the program's icon in a scope's icon theme
// folder, created when missing (below an existing data folder). Empty when
// it is not usable.
QString IconFolder(bool bAllUsers, int nSize, bool bCreate)
{
    const QString theme = CTApplicationUtils::IconThemeFolder(bAllUsers);
    if (theme.isEmpty())
        return QString();
    const QString sized = theme + QStringLiteral("/%1x%1").arg(nSize);
    const QString folder = sized + QStringLiteral("/apps");
    if (bCreate) {
        for (const QString &level : {QFileInfo(theme).path(), theme, sized, folder}) {
            if (!PathExists(level))
                MakeReadableFolder(level);
        }
    }
    return IsOwnFolder(folder) ? folder : QString();
}

// Installs the program's icon at every size under its theme name.
bool InstallProgramIcon(bool bAllUsers, const QString &szIconName)
{
    bool ok = true;
    for (int size : kIconSizes) {
        QFile picture(IconResource(size));
        const QString folder = IconFolder(bAllUsers, size, true);
        ok = !folder.isEmpty() && picture.open(QIODevice::ReadOnly)
             && ReplaceFile(folder, szIconName + QStringLiteral(".png"), picture.readAll()) && ok;
    }
    return ok;
}

// Removes the files InstallProgramIcon wrote; folders stay, they are shared.
void RemoveProgramIcon(bool bAllUsers, const QString &szIconName)
{
    for (int size : kIconSizes) {
        const QString folder = IconFolder(bAllUsers, size, false);
        const QString file = folder + QLatin1Char('/') + szIconName + QStringLiteral(".png");
        if (!folder.isEmpty() && IsRegularFile(file))
            ::unlink(Native(file).constData());
    }
}

// Copies the file into out, a file created exclusively for it, and makes the
// copy executable by its owner only.
bool CopyFileContents(const QString &from, int out)
{
    const int in = ::open(Native(from).constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    bool ok = true;
    char buf[65536];
    while (ok) {
        const ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        ok = platform::WriteAll(out, buf, n);
    }
    ::close(in);
    return ok && ::fchmod(out, 0700) == 0;
}

bool SameContents(const QString &a, const QString &b)
{
    QFile fa(a);
    QFile fb(b);
    if (!fa.open(QIODevice::ReadOnly) || !fb.open(QIODevice::ReadOnly) || fa.size() != fb.size())
        return false;
    while (!fa.atEnd()) {
        const QByteArray x = fa.read(1 << 16);
        const QByteArray y = fb.read(1 << 16);
        if (x.isEmpty() || x != y)
            return false;
    }
    return fb.atEnd();
}

int PidfdOpen(pid_t pid)
{
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

// True when fd is an open pidfd of this process.
bool IsPidfd(long n)
{
    if (n < 0 || n > 1 << 20)
        return false;
    QFile info(QStringLiteral("/proc/self/fdinfo/%1").arg(n));
    if (!info.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray &line : info.readAll().split('\n')) {
        if (line.startsWith("Pid:"))
            return true;
    }
    return false;
}

// Waits at most ms for the process behind the handle value to end.
void WaitForProcessEnd(long n, int ms)
{
    int fd = -1;
    if (IsPidfd(n)) {
        fd = static_cast<int>(n);
    } else if (n > 1 && n <= INT_MAX && n != ::getpid()) {
        fd = PidfdOpen(static_cast<pid_t>(n));
        if (fd < 0 && errno == ENOSYS) {
            // No pidfds on this kernel: look at the process id now and then.
            for (int waited = 0; waited < ms && ::kill(static_cast<pid_t>(n), 0) == 0; waited += 100)
                ::usleep(100 * 1000);
            return;
        }
    }
    if (fd < 0)
        return;
    struct pollfd p = {fd, POLLIN, 0};
    while (::poll(&p, 1, ms) < 0 && errno == EINTR) {
    }
    ::close(fd);
}

bool TimedWait(sem_t *sem, int ms)
{
    struct timespec deadline;
    ::clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += ms / 1000;
    deadline.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    int rc;
    while ((rc = ::sem_timedwait(sem, &deadline)) != 0 && errno == EINTR) {
    }
    return rc == 0;
}

} // namespace

bool CTApplicationUtils::HaveAdministratorRights()
{
    return Registry::canWriteLocalMachine();
}

QString CTApplicationUtils::UninstallKeyPath(const QString &szItemName)
{
    return kUninstallRoot + szItemName;
}

QString CTApplicationUtils::IconThemeFolder(bool bAllUsers)
{
    const QString programs = ProgramsFolder(bAllUsers);
    return programs.isEmpty() ? QString() : QFileInfo(programs).path() + QStringLiteral("/icons/hicolor");
}

QIcon CTApplicationUtils::ProgramIcon()
{
    QIcon icon;
    for (int size : kIconSizes)
        icon.addFile(IconResource(size), QSize(size, size));
    return icon;
}

QString CTApplicationUtils::ProgramsFolder(bool bAllUsers)
{
    if (bAllUsers) {
        const QString over = EnvPath("NIMBREL_SYSTEM_APPLICATIONS_DIR");
        return over.isEmpty() ? QStringLiteral("/usr/share/applications") : over;
    }
    QString dir = EnvPath("NIMBREL_USER_APPLICATIONS_DIR");
    if (!dir.isEmpty())
        return dir;
    QString data = EnvPath("XDG_DATA_HOME");
    if (data.isEmpty()) {
        const QString home = platform::HomeFolder();
        if (home.isEmpty())
            return QString();
        data = home + QStringLiteral("/.local/share");
    }
    return data + QStringLiteral("/applications");
}

bool CTApplicationUtils::CreateStartMenuItem(bool bAllUsers, const QString &szItemDir, const QString &szItemName,
                                             const QString &szFullPath, const QString &szArguments, int nIconIndex,
                                             bool bCreateUninstallItem, const QString &szUninstallItemPrefix,
                                             int nUninstallIconIndex)
{
    const bool admin = HaveAdministratorRights();
    if (!IsSafeComponent(szItemDir) || !IsSafeComponent(szItemName + kLinkSuffix))
        return false;
    if (bAllUsers && !admin) {
        const QString common = ProgramsFolder(true);
        if (!common.isEmpty()
            && PathExists(common + QLatin1Char('/') + szItemDir + QLatin1Char('/') + szItemName + kLinkSuffix))
            return true;
    }
    const bool allUsers = bAllUsers && admin;
    bool result = false;
    const QString folder = LinkFolder(allUsers, szItemDir, true);
    if (ProgramsFolder(allUsers).isEmpty())
        return false;
    if (!folder.isEmpty())
        result = ReplaceFile(folder, szItemName + kLinkSuffix,
                             DesktopEntry(szItemName, szFullPath, szArguments, nIconIndex));
    if (result && nIconIndex == 0)
        result = InstallProgramIcon(allUsers, ProgramIconName(szItemName));
    if (bCreateUninstallItem) {
        const bool second =
            CreateStartMenuItem(allUsers, szItemDir, szUninstallItemPrefix + QLatin1Char(' ') + szItemName, szFullPath,
                                QStringLiteral("/uninstall"), nUninstallIconIndex, false, QString(), 0);
        result = result && second;
    }
    return result;
}

void CTApplicationUtils::DeleteStartMenuScope(bool bAllUsers, const QString &szItemDir, const QString &szItemName)
{
    if (IsSafeComponent(szItemName + kLinkSuffix))
        RemoveProgramIcon(bAllUsers, ProgramIconName(szItemName));
    const QString folder = LinkFolder(bAllUsers, szItemDir, false);
    if (folder.isEmpty() || !IsSafeComponent(szItemName + kLinkSuffix))
        return;
    const QString link = folder + QLatin1Char('/') + szItemName + kLinkSuffix;
    if (!IsRegularFile(link))
        return;
    if (::unlink(Native(link).constData()) != 0)
        qCDebug(lcService).noquote() << "Menu entry" << link << "not removed:" << qt_error_string(errno);
    ::rmdir(Native(folder).constData()); // only when empty
}

bool CTApplicationUtils::DeleteStartMenuItem(const QString &szItemDir, const QString &szItemName,
                                             bool bDeleteUninstallItem, const QString &szUninstallItemPrefix)
{
    DeleteStartMenuScope(false, szItemDir, szItemName);
    if (HaveAdministratorRights())
        DeleteStartMenuScope(true, szItemDir, szItemName);
    if (bDeleteUninstallItem)
        DeleteStartMenuItem(szItemDir, szUninstallItemPrefix + QLatin1Char(' ') + szItemName, false, QString());
    return StartMenuItemsLeft(szItemDir, szItemName, bDeleteUninstallItem, szUninstallItemPrefix).isEmpty();
}

QStringList CTApplicationUtils::StartMenuItemsLeft(const QString &szItemDir, const QString &szItemName,
                                                   bool bDeleteUninstallItem, const QString &szUninstallItemPrefix)
{
    QStringList names{szItemName};
    if (bDeleteUninstallItem)
        names << szUninstallItemPrefix + QLatin1Char(' ') + szItemName;
    QStringList left;
    const auto scope = [&](bool bAllUsers) {
        const QString folder = LinkFolder(bAllUsers, szItemDir, false);
        if (folder.isEmpty())
            return;
        for (const QString &name : names) {
            const QString link = folder + QLatin1Char('/') + name + kLinkSuffix;
            if (IsSafeComponent(name + kLinkSuffix) && IsRegularFile(link))
                left << link;
        }
    };
    scope(false);
    if (HaveAdministratorRights())
        scope(true);
    return left;
}

bool CTApplicationUtils::UninstallNeedsAdministrator(const QString &szItemDir, const QString &szItemName,
                                                     const QString &szUninstallItemPrefix)
{
    if (HaveAdministratorRights())
        return false;
    if (Registry(RegRoot::LocalMachine, platform::RegAccess::Read).keyExists(UninstallKeyPath(szItemName)))
        return true;
    // Root's folder is not ours: the links are looked for by name alone.
    const QString common = ProgramsFolder(true);
    if (common.isEmpty() || !IsSafeComponent(szItemDir))
        return false;
    for (const QString &name : {szItemName, szUninstallItemPrefix + QLatin1Char(' ') + szItemName}) {
        if (IsSafeComponent(name + kLinkSuffix)
            && IsRegularFile(common + QLatin1Char('/') + szItemDir + QLatin1Char('/') + name + kLinkSuffix))
            return true;
    }
    return false;
}

namespace {

// An entry name is one key below Uninstall: an empty one would address all
// entries at once.
bool IsEntryName(const QString &szItemName)
{
    return !szItemName.trimmed().isEmpty() && !szItemName.contains(QLatin1Char('\\'));
}

} // namespace

bool CTApplicationUtils::CreateUninstallEntry(bool bAllUsers, const QString &szItemName,
                                              const QString &szUninstallFullPath, const QString &szDescription,
                                              const QString &szVendorName, int nVersion, const QString &szVendorURL,
                                              const QString &szSupportURL)
{
    if (!IsEntryName(szItemName))
        return false;
    const QString key = UninstallKeyPath(szItemName);
    const bool admin = HaveAdministratorRights();
    if (bAllUsers && !admin && Registry(RegRoot::LocalMachine, platform::RegAccess::Read).keyExists(key))
        return true;
    Registry reg(bAllUsers && admin ? RegRoot::LocalMachine : RegRoot::CurrentUser, AllAccess);
    if (!reg.openKey(key, true))
        return false;
    bool ok = reg.writeString(QStringLiteral("DisplayName"), szDescription);
    ok = reg.writeString(QStringLiteral("UninstallString"), szUninstallFullPath + QStringLiteral(" /uninstall")) && ok;
    ok = reg.writeString(QStringLiteral("InstallLocation"), szUninstallFullPath) && ok;
    if (!szVendorName.isEmpty())
        ok = reg.writeString(QStringLiteral("Publisher"), szVendorName) && ok;
    if (nVersion > 0) {
        ok = reg.writeInteger(QStringLiteral("VersionMajor"), nVersion / 100) && ok;
        ok = reg.writeInteger(QStringLiteral("VersionMinor"), nVersion % 100) && ok;
        ok = reg.writeString(
                 QStringLiteral("DisplayVersion"),
                 QStringLiteral("%1.%2.%3").arg(nVersion / 100).arg((nVersion / 10) % 10).arg(nVersion % 10)) &&
             ok;
    }
    if (!szVendorURL.isEmpty())
        ok = reg.writeString(QStringLiteral("URLInfoAbout"), szVendorURL) && ok;
    if (!szSupportURL.isEmpty())
        ok = reg.writeString(QStringLiteral("HelpLink"), szSupportURL) && ok;
    return ok;
}

bool CTApplicationUtils::CanDeleteUninstallEntry(const QString &szItemName)
{
    const QString key = UninstallKeyPath(szItemName);
    return HaveAdministratorRights() || Registry(RegRoot::CurrentUser, platform::RegAccess::Read).keyExists(key)
           || !Registry(RegRoot::LocalMachine, platform::RegAccess::Read).keyExists(key);
}

bool CTApplicationUtils::DeleteUninstallEntry(const QString &szItemName)
{
    if (!IsEntryName(szItemName))
        return true;
    const QString key = UninstallKeyPath(szItemName);
    {
        Registry cu(RegRoot::CurrentUser, AllAccess);
        if (cu.keyExists(key))
            cu.deleteKey(key);
    }
    if (HaveAdministratorRights()) {
        Registry lm(RegRoot::LocalMachine, AllAccess);
        if (lm.keyExists(key))
            lm.deleteKey(key);
    }
    return UninstallEntriesLeft(szItemName).isEmpty();
}

QStringList CTApplicationUtils::UninstallEntriesLeft(const QString &szItemName)
{
    QStringList left;
    if (!IsEntryName(szItemName))
        return left;
    const QString key = UninstallKeyPath(szItemName);
    if (Registry(RegRoot::CurrentUser, platform::RegAccess::Read).keyExists(key))
        left << Registry::storeFile(RegRoot::CurrentUser);
    if (HaveAdministratorRights() && Registry(RegRoot::LocalMachine, platform::RegAccess::Read).keyExists(key))
        left << Registry::storeFile(RegRoot::LocalMachine);
    return left;
}

bool CTApplicationUtils::RegisterApplication(const QString &szFileExtension, const QString &szFileType,
                                             const QString &szFullPath, const QString &szDescription)
{
    if (!HaveAdministratorRights() || !IsEntryName(szFileExtension) || !IsEntryName(szFileType))
        return false;
    const QString classes = QStringLiteral("Software\\Classes\\");
    const QString type = classes + szFileType;
    const struct
    {
        QString key;
        QString value;
    } steps[] = {
        {classes + szFileExtension, szFileType},
        {type, szDescription},
        {type + QStringLiteral("\\DefaultIcon"), szFullPath + QStringLiteral(",0")},
        {type + QStringLiteral("\\Shell\\Open"), QStringLiteral("&Open")},
        {type + QStringLiteral("\\Shell\\Open\\Command"),
         QLatin1Char('"') + szFullPath + QStringLiteral("\" \"%1\"")},
    };
    bool ok = true;
    for (const auto &step : steps) {
        Registry reg(RegRoot::LocalMachine, platform::RegAccess::SetValue | platform::RegAccess::CreateSubKey);
        if (reg.openKey(step.key, true))
            ok = reg.writeString(QString(), step.value) && ok;
    }
    Registry cu(RegRoot::CurrentUser, AllAccess);
    if (cu.openKey(QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\FileExts\\") +
                       szFileExtension,
                   false))
        cu.deleteValue(QStringLiteral("Application"));
    return ok;
}

bool CTApplicationUtils::UnregisterApplication(const QString &szFileExtension, const QString &szFileType)
{
    if (!HaveAdministratorRights() || !IsEntryName(szFileExtension) || !IsEntryName(szFileType))
        return false;
    Registry lm(RegRoot::LocalMachine, AllAccess);
    const QString classes = QStringLiteral("Software\\Classes\\");
    for (const QString &key : {classes + szFileExtension, classes + szFileType}) {
        if (lm.keyExists(key))
            lm.deleteKey(key);
    }
    return true;
}

void CTApplicationUtils::DeleteRegistryStep(const QString &szPath, bool bOnlyIfEmpty)
{
    const int cut = szPath.lastIndexOf(QLatin1Char('\\'));
    const QString parent = cut >= 0 ? szPath.left(cut) : QString();
    Registry reg(RegRoot::CurrentUser, AllAccess);
    if (!reg.openKey(QStringLiteral("Software\\") + szPath, false))
        return;
    if (bOnlyIfEmpty && reg.hasSubKeys())
        return;
    reg.closeKey();
    reg.deleteKey(QStringLiteral("Software\\") + szPath);
    if (!parent.isEmpty())
        DeleteRegistryStep(parent, true);
}

bool CTApplicationUtils::DeleteRegistry(const QString &szVendorName, const QString &szApplicationName)
{
    // Empty names would reach up to "Software" itself.
    if (IsEntryName(szVendorName) && IsEntryName(szApplicationName))
        DeleteRegistryStep(szVendorName + QLatin1Char('\\') + szApplicationName, false);
    return true;
}

// ---- Global mutex ---------------------------------------------------------------

CTGlobalMutex::CTGlobalMutex(void *sem, QString name)
    : v_sem(sem)
    , v_name(std::move(name))
{
}

CTGlobalMutex::~CTGlobalMutex()
{
    ::sem_close(static_cast<sem_t *>(v_sem));
}

bool CTGlobalMutex::Lock(int nTimeoutMs)
{
    return TimedWait(static_cast<sem_t *>(v_sem), nTimeoutMs < 0 ? 0 : nTimeoutMs);
}

void CTGlobalMutex::Unlock()
{
    ::sem_post(static_cast<sem_t *>(v_sem));
}

std::unique_ptr<CTGlobalMutex> CTApplicationUtils::CreateGlobalMutex(const QString &szName)
{
    if (!IsSafeComponent(szName))
        return nullptr;
    const QString name = QStringLiteral("/Global.") + szName;
    // Every user may open it: the mode is set explicitly, past the umask.
    sem_t *sem = ::sem_open(Native(name).constData(), O_CREAT | O_EXCL, 0666, 1);
    if (sem != SEM_FAILED)
        ::chmod(Native(QStringLiteral("/dev/shm/sem.") + name.mid(1)).constData(), 0666);
    else if (errno == EEXIST)
        sem = ::sem_open(Native(name).constData(), 0);
    if (sem == SEM_FAILED)
        return nullptr;
    return std::unique_ptr<CTGlobalMutex>(new CTGlobalMutex(sem, name));
}

// ---- Registry readers -----------------------------------------------------------

bool CTApplicationUtils::ReadBooleanFromRegistry(const Registry *pReg, const QString &szRegValue, bool bDftVal)
{
    return pReg ? pReg->readBool(szRegValue, bDftVal) : bDftVal;
}

int CTApplicationUtils::ReadIntegerFromRegistry(const Registry *pReg, const QString &szRegValue, int nDftVal)
{
    return pReg ? pReg->readInteger(szRegValue, nDftVal) : nDftVal;
}

double CTApplicationUtils::ReadDoubleFromRegistry(const Registry *pReg, const QString &szRegValue, double nDftVal)
{
    return pReg ? pReg->readFloat(szRegValue, nDftVal) : nDftVal;
}

QString CTApplicationUtils::ReadStringFromRegistry(const Registry *pReg, const QString &szRegValue,
                                                   const QString &szDftVal)
{
    return pReg ? pReg->readString(szRegValue, szDftVal) : szDftVal;
}

// ---- Temporary files ------------------------------------------------------------

QString CTApplicationUtils::TemporaryFolder(QString *error)
{
    const QString folder = EnvPath("NIMBREL_TEMP_DIR");
    if (folder.isEmpty())
        return platform::PrivateFolder(error);
    QString why;
    if (platform::CheckFolder(folder, platform::TFolderCheck::Private, false, &why))
        return folder;
    if (error)
        *error = why;
    return QString();
}

namespace {

// Creates a new file of this user only in the temporary folder; its name, and
// the open descriptor in *pFd (or closed when pFd is null). Empty on failure.
QString CreateTemporaryFile(const QString &szPfx, int *pFd)
{
    const QString prefix = szPfx.left(3);
    if (prefix.contains(QLatin1Char('/')) || prefix.contains(QChar(0)))
        return QString();
    const QString folder = CTApplicationUtils::TemporaryFolder();
    if (folder.isEmpty())
        return QString();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const quint32 unique = QRandomGenerator::system()->generate();
        const QString path = folder + QLatin1Char('/') + prefix
                             + QString::number(unique, 16).toUpper() + QStringLiteral(".tmp");
        const int fd = platform::CreateExclusive(path, 0600);
        if (fd >= 0) {
            if (pFd)
                *pFd = fd;
            else
                ::close(fd);
            return path;
        }
        if (errno != EEXIST)
            return QString();
    }
    return QString();
}

} // namespace

QString CTApplicationUtils::GetTemporaryFileName(const QString &szPfx)
{
    return CreateTemporaryFile(szPfx, nullptr);
}

namespace {

bool AllOf(QStringView s, bool (*accept)(char16_t))
{
    return !s.isEmpty() && std::all_of(s.begin(), s.end(), [accept](QChar c) { return accept(c.unicode()); });
}

// A name CreateTemporaryFile gives with this prefix, or the hidden partial
// copy a save in progress keeps beside such a file ("." + name + "." +
// base-36 digits).
bool IsTemporaryName(QStringView name, const QString &prefix)
{
    const auto hex = [](char16_t c) { return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F'); };
    const auto base36 = [](char16_t c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z'); };
    const auto plain = [&](QStringView n) {
        return n.startsWith(prefix) && n.endsWith(u".tmp") && n.size() <= prefix.size() + 8 + 4
               && AllOf(n.sliced(prefix.size(), n.size() - prefix.size() - 4), hex);
    };
    if (plain(name))
        return true;
    if (!name.startsWith(u'.'))
        return false;
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot > 0 && plain(name.sliced(1, dot - 1)) && AllOf(name.sliced(dot + 1), base36);
}

// Removes the stale files named for prefix from folder; how many went.
int RemoveStaleIn(const QString &folder, const QString &prefix, std::time_t before)
{
    const platform::UniqueFd dir(::open(Native(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir.valid())
        return 0;
    int removed = 0;
    const QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::NoSort);
    for (const QString &name : names) {
        if (!IsTemporaryName(name, prefix))
            continue;
        // Only this user's own plain files; a file still written to, or
        // waiting for the updater, is younger than the age.
        struct stat st;
        const QByteArray native = Native(name);
        if (::fstatat(dir.get(), native.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)
            || st.st_uid != ::geteuid() || st.st_nlink != 1 || st.st_mtime > before)
            continue;
        if (::unlinkat(dir.get(), native.constData(), 0) == 0)
            ++removed;
    }
    return removed;
}

} // namespace

int CTApplicationUtils::RemoveStaleTemporaryFiles(const QString &szPfx, qint64 nMinAgeSeconds)
{
    const QString prefix = szPfx.left(3);
    if (prefix.isEmpty() || prefix.contains(QLatin1Char('/')))
        return 0;
    const std::time_t before = std::time(nullptr) - std::time_t(nMinAgeSeconds);
    const QString folder = TemporaryFolder();
    int removed = folder.isEmpty() ? 0 : RemoveStaleIn(folder, prefix, before);
    // A run without the session's runtime folder (from "su", say) left its
    // files in the cache folder, which outlives the session: that is looked
    // at too, but not made.
    if (EnvPath("NIMBREL_TEMP_DIR").isEmpty()) {
        const QString cache = platform::CacheFolderPath();
        if (!cache.isEmpty() && cache != folder && platform::CheckFolder(cache, platform::TFolderCheck::Private))
            removed += RemoveStaleIn(cache, prefix, before);
    }
    return removed;
}
// ---- Self-deletion --------------------------------------------------------------

QString CTApplicationUtils::ProgramPath()
{
    if (!QCoreApplication::instance())
        return QString();
    return QCoreApplication::applicationFilePath();
}

bool CTApplicationUtils::DeleteExecutable(bool bInitiate)
{
    return DeleteExecutable(bInitiate, ProcessArguments(), ProgramPath());
}

bool CTApplicationUtils::DeleteExecutable(bool bInitiate, const QStringList &arguments,
                                          const QString &szProgramPath)
{
    // Only the parameters count: a "PID:" in the folder name of the program
    // must not turn an ordinary start into the copy.
    const QString parameters = arguments.mid(1).join(QLatin1Char(' '));
    if (parameters.contains(QLatin1String("PID:")))
        return DeleteExecutableCopySide(parameters);
    if (!bInitiate)
        return false;
    return DeleteExecutableInstalledSide(szProgramPath);
}

namespace {

// The copy's report on the program file: 0 when it is gone, else the system
// error that kept it, as one line of decimal digits.
constexpr int kNoReport = -1;

// The descriptor after "OUT:" that the installed program handed over to
// read the copy's report from: a pipe open for writing, else -1.
int ReportChannel(const QString &szParameters, int nAfter)
{
    const int at = szParameters.lastIndexOf(QLatin1String("OUT:"));
    if (at < nAfter)
        return -1;
    bool ok = false;
    const int fd = szParameters.mid(at + 4, 10).section(QLatin1Char(' '), 0, 0).toInt(&ok);
    struct stat st;
    if (!ok || fd < 0 || ::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode))
        return -1;
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && (flags & O_ACCMODE) == O_WRONLY ? fd : -1;
}

void SendReport(int fd, int nOutcome)
{
    // The installed program may have stopped waiting: no signal for that.
    ::signal(SIGPIPE, SIG_IGN);
    const QByteArray line = QByteArray::number(nOutcome) + '\n';
    platform::WriteAll(fd, line.constData(), line.size());
    ::close(fd);
}

// Waits at most ms for the copy's report; kNoReport when none came (the copy
// ended without one, or did not answer in time).
int ReadReport(int fd, int ms)
{
    QElapsedTimer waited;
    waited.start();
    QByteArray line;
    while (!line.contains('\n') && line.size() < 16) {
        const qint64 left = ms - waited.elapsed();
        if (left <= 0)
            return kNoReport;
        struct pollfd p = {fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return kNoReport;
        char buf[16];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        line.append(buf, n);
    }
    bool ok = false;
    const int outcome = line.left(line.indexOf('\n')).toInt(&ok);
    return ok && line.contains('\n') && outcome >= 0 ? outcome : kNoReport;
}

} // namespace

bool CTApplicationUtils::DeleteExecutableCopySide(const QString &szParameters)
{
    const int pidAt = szParameters.indexOf(QLatin1String("PID:")) + 4;
    int end = pidAt;
    while (end < szParameters.size() && end - pidAt < 10 && szParameters.at(end).isDigit()
           && szParameters.at(end).unicode() < 0x80)
        ++end;
    bool ok = false;
    const long handle = szParameters.mid(pidAt, end - pidAt).toLong(&ok);

    QString target;
    int targetEnd = -1;
    if (const int exeAt = szParameters.indexOf(QLatin1String("EXE:")); exeAt >= 0) {
        const int open = szParameters.indexOf(QLatin1Char('"'), exeAt + 4);
        const int close = open < 0 ? -1 : szParameters.indexOf(QLatin1Char('"'), open + 1);
        if (close >= 0) {
            target = szParameters.mid(open + 1, close - open - 1);
            targetEnd = close + 1;
        }
    }
    const int report = targetEnd < 0 ? -1 : ReportChannel(szParameters, targetEnd);

    // With someone to report to, the file goes at once: the running program
    // keeps its image, and the installed program waits for the outcome. With
    // no one, the file goes once the installed program has ended.
    if (ok && report < 0)
        WaitForProcessEnd(handle, kCopyWaitMs);
    else if (ok && IsPidfd(handle))
        ::close(static_cast<int>(handle));

    int outcome = EINVAL;
    // The target must be the program this copy was made from.
    if (QDir::isAbsolutePath(target) && IsRegularFile(target)
        && SameContents(target, QStringLiteral("/proc/self/exe"))) {
        outcome = ::unlink(Native(target).constData()) == 0 ? 0 : errno;
        if (outcome != 0 && report < 0) {
            ::sleep(5);
            outcome = ::unlink(Native(target).constData()) == 0 ? 0 : errno;
        }
    }
    if (report >= 0)
        SendReport(report, outcome);

    // Normally the installed program has removed this copy's file already; if
    // it could not, the copy removes itself, but only from the private folder.
    const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    const QFileInfo selfInfo(self);
    const QString temp = TemporaryFolder();
    if (!temp.isEmpty() && selfInfo.absolutePath() == temp && selfInfo.fileName().startsWith(QLatin1String("Del"))
        && selfInfo.fileName().endsWith(QLatin1String(".tmp")) && IsRegularFile(self))
        ::unlink(Native(self).constData());
    return true;
}

bool CTApplicationUtils::DeleteExecutableInstalledSide(const QString &szProgramPath)
{
    // The path travels in double quotes.
    if (szProgramPath.isEmpty() || szProgramPath.contains(QLatin1Char('"')) || !IsRegularFile(szProgramPath))
        return false;
    // The copy goes into the very file created for it, never through a name
    // that could have been swapped in the meantime.
    int out = -1;
    const QString copy = CreateTemporaryFile(QStringLiteral("Del"), &out);
    if (copy.isEmpty())
        return false;
    const bool copied = CopyFileContents(szProgramPath, out);
    if (::close(out) != 0 || !copied) {
        ::unlink(Native(copy).constData());
        return false;
    }

    // The handle the copy inherits: a pidfd without close-on-exec, or the
    // process id where the kernel has no pidfds.
    long handle = ::getpid();
    platform::UniqueFd inheritedHandle;
    if (const platform::UniqueFd pidfd(PidfdOpen(::getpid())); pidfd.valid()) {
        inheritedHandle.reset(::fcntl(pidfd.get(), F_DUPFD, 3)); // F_DUPFD leaves close-on-exec off
        if (inheritedHandle.valid())
            handle = inheritedHandle.get();
    }

    // The copy reports through a pipe that only it inherits: nothing anyone
    // else could have made beforehand, or could open to answer in its place.
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        ::unlink(Native(copy).constData());
        return false;
    }
    const platform::UniqueFd reportIn(ends[0]);
    platform::UniqueFd reportOut(::fcntl(ends[1], F_DUPFD, 3));
    ::close(ends[1]);

    bool ok = reportOut.valid();
    if (ok) {
        const QByteArray a0 = Native(copy);
        const QByteArray a1 = "PID:" + QByteArray::number(static_cast<qlonglong>(handle));
        const QByteArray a2 = "EXE:\"" + Native(szProgramPath) + '"';
        const QByteArray a3 = "OUT:" + QByteArray::number(reportOut.get());
        char *argv[] = {const_cast<char *>(a0.constData()), const_cast<char *>(a1.constData()),
                        const_cast<char *>(a2.constData()), const_cast<char *>(a3.constData()), nullptr};
        pid_t child = 0;
        ok = ::posix_spawn(&child, a0.constData(), nullptr, nullptr, argv, environ) == 0;
    }
    // Only the copy holds the writing end now: its end ends the wait too.
    reportOut.reset();
    inheritedHandle.reset();
    const int outcome = ok ? ReadReport(reportIn.get(), kCopyWaitMs) : kNoReport;
    // A started copy keeps running from its image; the file is not needed.
    ::unlink(Native(copy).constData());
    if (outcome != 0)
        qCDebug(lcService).noquote() << "Program file" << szProgramPath << "not deleted:"
                                     << (outcome == kNoReport ? QStringLiteral("no report from the copy")
                                                              : qt_error_string(outcome));
    // Done only when the file is really gone.
    return outcome == 0 && !PathExists(szProgramPath);
}

// ---- Folders --------------------------------------------------------------------

bool CTApplicationUtils::DeleteDirectory(const QString &szPath)
{
    QString path = szPath;
    if (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    if (path.isEmpty() || !QDir::isAbsolutePath(path) || QDir::cleanPath(path) == QLatin1String("/"))
        return false;
    struct stat st;
    if (::lstat(Native(path).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    return QDir(path).removeRecursively();
}
