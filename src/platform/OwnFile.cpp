#include "platform/OwnFile.h"

#include "platform/TrustedPath.h"

#include <QRandomGenerator>
#include <QtGlobal>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace platform {

namespace {

// Tries of a lock file whose name keeps naming another file: far beyond what
// any real contention needs.
constexpr int kMaxTries = 100;
// A replacement by another of the user's processes takes a few system calls;
// the guard of replacements is waited for this long.
constexpr auto kGuardPatience = std::chrono::seconds(2);
// The guard's file, beside the lock files it guards.
const char *const kGuardName = "lockfiles.guard";
// The kernel's list of locks is a line a lock; far beyond any real machine's.
constexpr std::size_t kMaxLocksList = std::size_t(64) << 20;

bool SameFile(const struct stat &a, const struct stat &b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether szName in nDirFd names the file open as nFd.
bool StillNamed(int nDirFd, const char *szName, int nFd)
{
    struct stat named, open;
    return ::fstatat(nDirFd, szName, &named, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(nFd, &open) == 0
           && SameFile(named, open);
}

UniqueFd OpenAt(int nDirFd, const char *szName, int nFlags, mode_t nMode = 0)
{
    UniqueFd fd;
    do
        fd.reset(::openat(nDirFd, szName, nFlags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, nMode));
    while (!fd.valid() && errno == EINTR);
    return fd;
}

// Reads a file of /proc whole (its size is not known beforehand); false when
// it cannot be read or is larger than nMax.
bool ReadProcFile(const char *szPath, std::size_t nMax, QByteArray &text)
{
    const UniqueFd fd(::open(szPath, O_RDONLY | O_CLOEXEC));
    if (!fd.valid())
        return false;
    text.clear();
    char buf[16384];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n == 0)
            return true;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (std::size_t(text.size()) + std::size_t(n) > nMax)
            return false;
        text.append(buf, n);
    }
}

// Whether process nPid runs as this user, by any of its user ids (real,
// effective, saved, file system); true too when that cannot be told.
bool ProcessOfTheUser(pid_t nPid, uid_t *pOwner)
{
    if (nPid <= 0)
        return true;
    QByteArray status;
    if (!ReadProcFile(("/proc/" + std::to_string(nPid) + "/status").c_str(), 1 << 20, status))
        return true;
    const qsizetype at = status.indexOf("\nUid:");
    if (at < 0)
        return true;
    const qsizetype end = status.indexOf('\n', at + 1);
    const QList<QByteArray> ids = status.mid(at + 5, end < 0 ? -1 : end - at - 5).simplified().split(' ');
    if (ids.size() != 4)
        return true;
    for (const QByteArray &id : ids) {
        bool ok = false;
        const unsigned long uid = id.toULong(&ok);
        if (!ok || uid == ::geteuid())
            return true;
    }
    *pOwner = uid_t(ids[1].toULong());
    return false;
}

// The guard of the replacements of lock files in the folder nDirFd (see
// OwnFile.h), waited for as long as a replacement takes at most. A guard
// file that others may write into (or not a regular file of the user's) is
// replaced first: whoever can write into it could hold its lock. Held until
// the descriptor goes; none with *pError set.
UniqueFd TakeGuard(int nDirFd, int *pError)
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        UniqueFd guard = OpenAt(nDirFd, kGuardName, O_RDWR | O_CREAT, 0600);
        struct stat st;
        if (guard.valid() && ::fstat(guard.get(), &st) == 0 && IsOwnFile(guard.get(), st, TOwnUse::Store)) {
            const auto deadline = std::chrono::steady_clock::now() + kGuardPatience;
            for (;;) {
                struct flock whole = {};
                whole.l_type = F_WRLCK;
                whole.l_whence = SEEK_SET;
                if (::fcntl(guard.get(), F_OFD_SETLK, &whole) == 0)
                    return guard;
                *pError = errno;
                if ((*pError != EAGAIN && *pError != EACCES && *pError != EINTR)
                    || std::chrono::steady_clock::now() >= deadline) {
                    if (*pError == EACCES)
                        *pError = EWOULDBLOCK;
                    return UniqueFd();
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        // A link, another kind of file or one not the user's alone at the
        // guard's name: a fresh guard file takes its place.
        *pError = guard.valid() ? EPERM : errno;
        if (guard.valid() || *pError == ELOOP || *pError == EPERM || *pError == EACCES || *pError == ETXTBSY) {
            QByteArray temp;
            const UniqueFd fresh = CreateUniqueFile(nDirFd, kGuardName, O_RDONLY, 0600, &temp);
            if (!fresh.valid() || ::fchmod(fresh.get(), 0600) != 0
                || ::renameat(nDirFd, temp.constData(), nDirFd, kGuardName) != 0) {
                *pError = errno;
                if (fresh.valid())
                    ::unlinkat(nDirFd, temp.constData(), 0);
                return UniqueFd();
            }
            continue;
        }
        return UniqueFd();
    }
    *pError = EAGAIN;
    return UniqueFd();
}

// A lock file at its name: open (read-only is enough for flock) unless it
// cannot be opened at all (another account's, or the user's own without any
// right), and its status.
struct TFound
{
    UniqueFd fd;
    struct stat st = {};
};

// Looks at the lock file szName in nDirFd, making it (mode 0600) with
// bCreate when missing. O_NONBLOCK keeps a planted FIFO from hanging the
// open. False with errno set when there is nothing to look at.
bool LookAt(int nDirFd, const char *szName, bool bCreate, TFound &found)
{
    found.fd = OpenAt(nDirFd, szName, O_RDONLY | (bCreate ? O_CREAT : 0), 0600);
    if (found.fd.valid())
        return ::fstat(found.fd.get(), &found.st) == 0;
    // Judged by its name alone: what no one can open, no one can lock. A
    // folder that takes no new file says so as the open did.
    const int error = errno;
    if ((error == EACCES || error == EPERM) && ::fstatat(nDirFd, szName, &found.st, AT_SYMLINK_NOFOLLOW) == 0)
        return true;
    errno = error;
    return false;
}

// What a regular lock file found at its name is to the user.
enum class TVerdict {
    Locked,  // the user's alone and free: locked now through found.fd
    Held,    // locked by a process that may be the user's
    Replace, // not the user's alone, or locked by other accounts alone
    Failed   // it could not be tried (errno set)
};

// Judges the lock file found; *pHeldBy names the other accounts that alone
// hold its lock, when that is why it is to be replaced. Another file at the
// name is replaced whoever holds it, unless a process of the user's does
// (it locked the file before its mode was widened): two of the user's
// processes never both hold the lock.
TVerdict Judge(const TFound &found, QString *pHeldBy)
{
    pHeldBy->clear();
    const bool own = found.fd.valid() && IsOwnFile(found.fd.get(), found.st, TOwnUse::LockFile);
    bool held = false;
    if (found.fd.valid()) {
        const int error = TryLockFile(found.fd.get());
        if (error != 0 && error != EWOULDBLOCK) {
            errno = error;
            return TVerdict::Failed;
        }
        held = error != 0;
    }
    if (found.fd.valid() && !held)
        return own ? TVerdict::Locked : TVerdict::Replace;
    // Only a lock held (or one that cannot be tried) needs the kernel's list.
    const FlockHolders holders = HoldersOfFlock(found.st);
    if (!found.fd.valid() && holders.unlisted)
        return TVerdict::Replace;
    if (!holders.OthersAlone())
        return TVerdict::Held;
    if (own)
        *pHeldBy = holders.others.join(QStringLiteral(", "));
    return TVerdict::Replace;
}

enum class TReplaced { Held, Retry, Failed };

// Puts a fresh lock file, locked as `held`, in place of the file `decided`
// at szName, which was judged to be replaced. Retry: the name holds another
// file by now, or the file is to be used after all (it was let go, or a
// process that may be the user's locked it meanwhile); the caller looks
// again.
TReplaced ReplaceLockFile(int nDirFd, const QByteArray &szName, const QString &szShown, const struct stat &decided,
                          UniqueFd &held, int *pError)
{
    const char *name = szName.constData();
    const UniqueFd guard = TakeGuard(nDirFd, pError);
    if (!guard.valid())
        return TReplaced::Failed;

    // Looked at again under the guard: while it is held, no replacement of
    // the user's changes the name, and no one else may.
    TFound old;
    if (!LookAt(nDirFd, name, false, old) || !SameFile(old.st, decided) || !S_ISREG(old.st.st_mode))
        return TReplaced::Retry;
    QString heldBy;
    switch (Judge(old, &heldBy)) {
    case TVerdict::Locked:
        if (!StillNamed(nDirFd, name, old.fd.get()))
            return TReplaced::Retry;
        held = std::move(old.fd);
        return TReplaced::Held;
    case TVerdict::Held: return TReplaced::Retry;
    case TVerdict::Failed: *pError = errno; return TReplaced::Failed;
    case TVerdict::Replace: break;
    }
    // A foreign file we locked while judging it is let go with it.
    old.fd.reset();

    QByteArray temp;
    UniqueFd fresh = CreateUniqueFile(nDirFd, szName, O_RDONLY, 0600, &temp);
    if (!fresh.valid()) {
        *pError = errno;
        return TReplaced::Failed;
    }
    // Locked before it has the name, so that no one else takes it for a free
    // lock; its mode whatever the umask.
    *pError = ::fchmod(fresh.get(), 0600) == 0 ? TryLockFile(fresh.get()) : errno;
    // The exchange gives the old file back under the fresh file's name, to be
    // put back should a process of the user's have locked it meanwhile (only
    // a file of the user's alone that others held, and they may let go at any
    // time). A file system that cannot exchange names has the old file
    // replaced outright.
    bool exchanged = false;
    if (*pError == 0) {
        exchanged = ::renameat2(nDirFd, temp.constData(), nDirFd, name, RENAME_EXCHANGE) == 0;
        if (!exchanged && ((errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
                           || ::renameat(nDirFd, temp.constData(), nDirFd, name) != 0))
            *pError = errno;
    }
    if (*pError != 0) {
        ::unlinkat(nDirFd, temp.constData(), 0);
        return TReplaced::Failed;
    }
    if (exchanged) {
        struct stat back;
        bool putBack = ::fstatat(nDirFd, temp.constData(), &back, AT_SYMLINK_NOFOLLOW) != 0 || !SameFile(back, decided);
        if (!putBack && !heldBy.isEmpty()) {
            const FlockHolders now = HoldersOfFlock(decided);
            putBack = !now.OthersAlone();
        }
        if (putBack) {
            ::renameat2(nDirFd, temp.constData(), nDirFd, name, RENAME_EXCHANGE);
            ::unlinkat(nDirFd, temp.constData(), 0);
            return TReplaced::Retry;
        }
        ::unlinkat(nDirFd, temp.constData(), 0);
    }
    NoteForeignFile({szShown, ListingOf(decided, true), QString(), heldBy});
    if (!StillNamed(nDirFd, name, fresh.get()))
        return TReplaced::Retry;
    held = std::move(fresh);
    return TReplaced::Held;
}

// Removes what replacements of szName killed half-way left in nDirFd: the
// user's own "<szName>.XXXXXX" files, unless a process that may be the
// user's holds one locked. Under the guard, so that no replacement is in
// progress meanwhile; the folder is looked at first without it, as there is
// nothing to remove almost always.
void RemoveLeftovers(int nDirFd, const QByteArray &szName)
{
    const auto leftovers = [&] {
        std::vector<QByteArray> names;
        const int scan = ::openat(nDirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        DIR *dir = scan < 0 ? nullptr : ::fdopendir(scan);
        if (!dir) {
            if (scan >= 0)
                ::close(scan);
            return names;
        }
        while (const dirent *e = ::readdir(dir)) {
            struct stat st;
            if (IsUniqueFileName(e->d_name, szName)
                && ::fstatat(nDirFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)
                && st.st_uid == ::geteuid())
                names.emplace_back(e->d_name);
        }
        ::closedir(dir);
        return names;
    };
    if (leftovers().empty())
        return;
    int error = 0;
    const UniqueFd guard = TakeGuard(nDirFd, &error);
    if (!guard.valid())
        return;
    for (const QByteArray &name : leftovers()) {
        const UniqueFd fd = OpenAt(nDirFd, name.constData(), O_RDONLY);
        struct stat st;
        if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
            continue;
        if (TryLockFile(fd.get()) != 0 && !HoldersOfFlock(st).OthersAlone())
            continue;
        if (StillNamed(nDirFd, name.constData(), fd.get()))
            ::unlinkat(nDirFd, name.constData(), 0);
    }
}

OwnLock Failed(int nError, const QString &szWhy)
{
    OwnLock lock;
    lock.error = nError;
    lock.why = szWhy;
    return lock;
}

OwnLock Locked(UniqueFd fd, int nDirFd, const QByteArray &szName)
{
    RemoveLeftovers(nDirFd, szName);
    OwnLock lock;
    lock.fd = std::move(fd);
    lock.outcome = OwnLock::Outcome::Locked;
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

std::vector<pid_t> FlockHolderPids(QByteArrayView szLocks, unsigned nMajor, unsigned nMinor, unsigned long long nIno)
{
    // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"; a waiter's line has
    // "->" after the number.
    std::vector<pid_t> pids;
    qsizetype at = 0;
    while (at < szLocks.size()) {
        qsizetype end = szLocks.indexOf('\n', at);
        if (end < 0)
            end = szLocks.size();
        const QList<QByteArray> fields = szLocks.sliced(at, end - at).toByteArray().simplified().split(' ');
        at = end + 1;
        if (fields.size() < 6 || fields[1] != "FLOCK")
            continue;
        const QList<QByteArray> file = fields[5].split(':');
        bool okMajor = false, okMinor = false, okIno = false;
        if (file.size() != 3 || file[0].toUInt(&okMajor, 16) != nMajor || file[1].toUInt(&okMinor, 16) != nMinor
            || file[2].toULongLong(&okIno, 10) != nIno || !okMajor || !okMinor || !okIno)
            continue;
        bool okPid = false;
        const int pid = fields[4].toInt(&okPid);
        pids.push_back(okPid && pid > 0 ? pid_t(pid) : 0);
    }
    return pids;
}

FlockHolders HoldersOfFlock(const struct stat &st)
{
    FlockHolders holders;
    QByteArray locks;
    std::vector<pid_t> pids;
    if (ReadProcFile("/proc/locks", kMaxLocksList, locks))
        pids = FlockHolderPids(locks, major(st.st_dev), minor(st.st_dev), st.st_ino);
    holders.unlisted = pids.empty();
    holders.user = pids.empty();
    for (const pid_t pid : pids) {
        uid_t owner = 0;
        if (ProcessOfTheUser(pid, &owner))
            holders.user = true;
        else if (const QString name = AccountName(owner); !holders.others.contains(name))
            holders.others << name;
    }
    return holders;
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

bool IsUniqueFileName(const char *szName, const QByteArray &szPrefix)
{
    const std::size_t prefix = std::size_t(szPrefix.size());
    if (std::strncmp(szName, szPrefix.constData(), prefix) != 0 || szName[prefix] != '.')
        return false;
    const char *suffix = szName + prefix + 1;
    if (std::strlen(suffix) != kUniqueSuffixLength)
        return false;
    return std::all_of(suffix, suffix + kUniqueSuffixLength,
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

OwnLock LockOwnFile(int nDirFd, const QByteArray &szName, const QString &szShown, const TWaitForLock &Wait)
{
    const char *name = szName.constData();
    for (int attempt = 0; attempt < kMaxTries; ++attempt) {
        TFound found;
        if (!LookAt(nDirFd, name, true, found)) {
            const int error = errno;
            return Failed(error,
                          error == ELOOP
                              ? QStringLiteral("lock file %1 is a symbolic link").arg(szShown)
                              : QStringLiteral("cannot open lock file %1: %2").arg(szShown, qt_error_string(error)));
        }
        if (!S_ISREG(found.st.st_mode))
            return Failed(S_ISDIR(found.st.st_mode) ? EISDIR : EINVAL,
                          QStringLiteral("lock file %1 is not a regular file").arg(szShown));

        QString heldBy;
        switch (Judge(found, &heldBy)) {
        case TVerdict::Locked:
            // A file that lost its name meanwhile is no lock of anyone's.
            if (!StillNamed(nDirFd, name, found.fd.get()))
                continue;
            return Locked(std::move(found.fd), nDirFd, szName);
        case TVerdict::Held: {
            const int error = Wait && found.fd.valid() ? Wait(found.fd) : EWOULDBLOCK;
            if (error == EWOULDBLOCK) {
                OwnLock lock;
                lock.outcome = OwnLock::Outcome::Busy;
                return lock;
            }
            if (error != 0)
                return Failed(error, QStringLiteral("cannot lock %1: %2").arg(szShown, qt_error_string(error)));
            // Let go by the user's other process: looked at again, as any
            // file had when it was first found.
            if (IsOwnFile(found.fd.get(), found.st, TOwnUse::LockFile) && StillNamed(nDirFd, name, found.fd.get()))
                return Locked(std::move(found.fd), nDirFd, szName);
            continue;
        }
        case TVerdict::Failed: {
            const int error = errno;
            return Failed(error, QStringLiteral("cannot lock %1: %2").arg(szShown, qt_error_string(error)));
        }
        case TVerdict::Replace: break;
        }

        found.fd.reset();
        UniqueFd held;
        int error = 0;
        switch (ReplaceLockFile(nDirFd, szName, szShown, found.st, held, &error)) {
        case TReplaced::Held: return Locked(std::move(held), nDirFd, szName);
        case TReplaced::Retry: continue;
        case TReplaced::Failed: break;
        }
        return Failed(error, QStringLiteral("cannot replace lock file %1 (%2): %3")
                                 .arg(szShown, ListingOf(found.st, true), qt_error_string(error)));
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
