#include "platform/OwnFile.h"

#include "platform/TrustedPath.h"
#include "platform/UserFolders.h"

#include <QRandomGenerator>
#include <QtGlobal>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace platform {

namespace {

// Tries of a lock file whose name keeps naming another file: far beyond what
// any real contention needs.
constexpr int kMaxTries = 100;
// A replacement by another of the user's processes takes a few system calls;
// the guard of replacements is waited for this long.
constexpr auto kGuardPatience = std::chrono::seconds(2);

bool SameFile(const struct stat &a, const struct stat &b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether szName in nDirFd names the file open as nFd.
bool StillNamed(int nDirFd, const char *szName, int nFd)
{
    struct stat named, open;
    return ::fstatat(nDirFd, szName, &named, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(nFd, &open) == 0
           && SameFile(named, open);
}

// The guard that keeps the user's replacements of lock files in the folder
// nDirFd apart: a flock on that folder when no one else may open it, else on
// the user's private cache folder (UserFolders.h), which no one else may
// open. Anyone who may open a folder could hold its flock and so keep every
// replacement waiting. Held until the descriptor goes; none with *pError set.
UniqueFd ReplacementGuard(int nDirFd, int *pError)
{
    struct stat st;
    UniqueFd folder;
    QString why;
    if (::fstat(nDirFd, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 044) == 0) {
        // With an access ACL the group bits are its mask: no entry of it
        // lets anyone else read either.
        folder.reset(::openat(nDirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    } else if (const QString cache = PrivateCacheFolder(&why); !cache.isEmpty()) {
        folder = OpenTrustedFolder(cache, false, 0, &why);
    } else {
        errno = ENOENT;
    }
    if (!folder.valid()) {
        *pError = errno;
        return UniqueFd();
    }
    const auto deadline = std::chrono::steady_clock::now() + kGuardPatience;
    while ((*pError = TryLockFile(folder.get())) == EWOULDBLOCK && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return *pError == 0 ? std::move(folder) : UniqueFd();
}

enum class TReplaced { Held, Retry, Failed };

// Puts a fresh lock file, locked as `held`, in place of the regular file at
// szName that is not the user's alone; *pFound tells what that file was.
// Retry: the name holds no such file any more (another replacement was
// quicker, or it is gone).
TReplaced ReplaceForeign(int nDirFd, const QByteArray &szName, UniqueFd &held, QString *pFound, int *pError)
{
    const char *name = szName.constData();
    const UniqueFd guard = ReplacementGuard(nDirFd, pError);
    if (!guard.valid())
        return TReplaced::Failed;
    // Looked at again under the guard: while it is held, nothing of the
    // user's changes the name but this replacement, and no one else may.
    struct stat now;
    const UniqueFd named(::openat(nDirFd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!named.valid() || ::fstat(named.get(), &now) != 0 || !S_ISREG(now.st_mode)
        || IsOwnFile(named.get(), now, TOwnUse::LockFile))
        return TReplaced::Retry;
    QByteArray temp;
    UniqueFd fresh = CreateUniqueFile(nDirFd, szName, O_RDONLY, 0600, &temp);
    if (!fresh.valid()) {
        *pError = errno;
        return TReplaced::Failed;
    }
    // Locked before it has the name, so that no one else takes it for a free
    // lock; its mode whatever the umask.
    *pError = ::fchmod(fresh.get(), 0600) == 0 ? TryLockFile(fresh.get()) : errno;
    if (*pError == 0 && ::renameat(nDirFd, temp.constData(), nDirFd, name) != 0)
        *pError = errno;
    if (*pError != 0) {
        ::unlinkat(nDirFd, temp.constData(), 0);
        return TReplaced::Failed;
    }
    *pFound = ListingOf(now, true);
    if (!StillNamed(nDirFd, name, fresh.get()))
        return TReplaced::Retry;
    held = std::move(fresh);
    return TReplaced::Held;
}

OwnLock Failed(int nError, const QString &szWhy)
{
    OwnLock lock;
    lock.error = nError;
    lock.why = szWhy;
    return lock;
}

std::mutex g_foreignMutex;
std::vector<ForeignFile> g_foreign;

} // namespace

bool IsOwnFile(int nFd, const struct stat &st, TOwnUse use)
{
    const bool owner = st.st_uid == ::geteuid() || (use == TOwnUse::MachineStore && st.st_uid == 0);
    if (!S_ISREG(st.st_mode) || !owner)
        return false;
    if (use == TOwnUse::LockFile)
        return st.st_nlink == 1 && !OthersHaveRights(nFd, st, kOthersRead | kOthersWrite);
    return !OthersHaveRights(nFd, st, kOthersWrite);
}

int TryLockFile(int nFd)
{
    int rc;
    do
        rc = ::flock(nFd, LOCK_EX | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    return rc == 0 ? 0 : errno;
}

QString ListingOf(const struct stat &st, bool bWithLinks)
{
    QString mode = QStringLiteral("?---------");
    if (S_ISREG(st.st_mode))
        mode[0] = QLatin1Char('-');
    else if (S_ISDIR(st.st_mode))
        mode[0] = QLatin1Char('d');
    else if (S_ISLNK(st.st_mode))
        mode[0] = QLatin1Char('l');
    const char letters[] = "rwxrwxrwx";
    for (int i = 0; i < 9; ++i)
        if (st.st_mode & (0400 >> i))
            mode[i + 1] = QLatin1Char(letters[i]);
    if (st.st_mode & S_ISVTX)
        mode[9] = (st.st_mode & S_IXOTH) ? QLatin1Char('t') : QLatin1Char('T');
    const QString links = bWithLinks ? QString::number(st.st_nlink) + QLatin1Char(' ') : QString();
    return mode + QLatin1Char(' ') + links + AccountName(st.st_uid) + QLatin1Char(' ') + GroupName(st.st_gid);
}

UniqueFd CreateUniqueFile(int nDirFd, const QByteArray &szPrefix, int nFlags, mode_t nMode, QByteArray *pName)
{
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        QByteArray name = szPrefix + '.';
        for (int i = 0; i < kUniqueSuffixLength; ++i)
            name += kAlphabet[QRandomGenerator::global()->bounded(int(sizeof kAlphabet - 1))];
        UniqueFd fd(::openat(nDirFd, name.constData(), nFlags | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, nMode));
        if (fd.valid() || errno != EEXIST) {
            *pName = name;
            return fd;
        }
    }
    errno = EEXIST;
    return UniqueFd();
}

OwnLock LockOwnFile(int nDirFd, const QByteArray &szName, const QString &szShown,
                    const std::function<int(UniqueFd &fd)> &Take)
{
    const char *name = szName.constData();
    for (int attempt = 0; attempt < kMaxTries; ++attempt) {
        // Read-only is enough for flock; O_NONBLOCK keeps a planted FIFO from
        // hanging the open.
        UniqueFd fd;
        do
            fd.reset(::openat(nDirFd, name, O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600));
        while (!fd.valid() && errno == EINTR);
        if (!fd.valid()) {
            const int error = errno;
            return Failed(error,
                          error == ELOOP
                              ? QStringLiteral("lock file %1 is a symbolic link").arg(szShown)
                              : QStringLiteral("cannot open lock file %1: %2").arg(szShown, qt_error_string(error)));
        }
        struct stat st;
        if (::fstat(fd.get(), &st) != 0) {
            const int error = errno;
            return Failed(error,
                          QStringLiteral("cannot inspect lock file %1: %2").arg(szShown, qt_error_string(error)));
        }
        if (!S_ISREG(st.st_mode))
            return Failed(S_ISDIR(st.st_mode) ? EISDIR : EINVAL,
                          QStringLiteral("lock file %1 is not a regular file").arg(szShown));

        OwnLock lock;
        if (!IsOwnFile(fd.get(), st, TOwnUse::LockFile)) {
            fd.reset();
            QString found;
            const TReplaced replaced = ReplaceForeign(nDirFd, szName, lock.fd, &found, &lock.error);
            if (!found.isEmpty())
                NoteForeignFile({szShown, found, QString()});
            if (replaced == TReplaced::Failed)
                return Failed(lock.error, QStringLiteral("cannot replace lock file %1 (%2): %3")
                                              .arg(szShown, ListingOf(st, true), qt_error_string(lock.error)));
            if (replaced == TReplaced::Retry)
                continue;
            lock.outcome = OwnLock::Outcome::Locked;
            return lock;
        }

        const int error = Take(fd);
        // A file that lost its name meanwhile is no lock of anyone's.
        if ((error == 0 || error == EWOULDBLOCK) && fd.valid() && !StillNamed(nDirFd, name, fd.get()))
            continue;
        if (error == EWOULDBLOCK) {
            lock.outcome = OwnLock::Outcome::Busy;
            return lock;
        }
        if (error != 0)
            return Failed(error, QStringLiteral("cannot lock %1: %2").arg(szShown, qt_error_string(error)));
        lock.fd = std::move(fd);
        lock.outcome = OwnLock::Outcome::Locked;
        return lock;
    }
    return Failed(EAGAIN, QStringLiteral("lock file %1 keeps being replaced").arg(szShown));
}

void NoteForeignFile(ForeignFile File)
{
    std::lock_guard<std::mutex> g(g_foreignMutex);
    g_foreign.push_back(std::move(File));
}

std::vector<ForeignFile> TakeForeignFiles()
{
    std::lock_guard<std::mutex> g(g_foreignMutex);
    return std::exchange(g_foreign, {});
}

} // namespace platform
