#include "platform/OwnFile.h"

#include "platform/TrustedPath.h"

#include <QRandomGenerator>
#include <QScopeGuard>
#include <QtGlobal>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <mutex>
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
// Another of the user's processes replacing the same file takes a few system
// calls; its turn is waited for this long by a save.
constexpr auto kTurnPatience = std::chrono::seconds(2);
// The kernel's list of locks is a line a lock; far beyond any real machine's.
constexpr std::size_t kMaxLocksList = std::size_t(64) << 20;
// A status or fdinfo file of /proc: a few kilobytes.
constexpr std::size_t kMaxProcFile = std::size_t(1) << 20;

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
bool ReadProcFile(const QByteArray &szPath, std::size_t nMax, QByteArray &text)
{
    const UniqueFd fd(::open(szPath.constData(), O_RDONLY | O_CLOEXEC));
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

enum class TOwner { User, Other, Unknown };

// Whose process nPid is: the user's when it runs as this user by any of its
// user ids (real, effective, saved, file system). Unknown when it has ended
// or cannot be seen.
TOwner OwnerOfProcess(pid_t nPid, uid_t *pOwner)
{
    if (nPid <= 0)
        return TOwner::Unknown;
    QByteArray status;
    if (!ReadProcFile("/proc/" + QByteArray::number(nPid) + "/status", kMaxProcFile, status)) {
        // Hidden from this user (hidepid): there, but another's.
        return ::kill(nPid, 0) != 0 && errno == EPERM ? TOwner::Other : TOwner::Unknown;
    }
    const qsizetype at = status.indexOf("\nUid:");
    if (at < 0)
        return TOwner::Unknown;
    const qsizetype end = status.indexOf('\n', at + 1);
    const QList<QByteArray> ids = status.mid(at + 5, end < 0 ? -1 : end - at - 5).simplified().split(' ');
    if (ids.size() != 4)
        return TOwner::Unknown;
    for (const QByteArray &id : ids) {
        bool ok = false;
        if (id.toULong(&ok) == ::geteuid() || !ok)
            return ok ? TOwner::User : TOwner::Unknown;
    }
    *pOwner = uid_t(ids[1].toULong());
    return TOwner::Other;
}

// Whether this process runs in a pid namespace of its own, where processes
// of the user's outside it are out of sight.
bool InPidNamespaceOfItsOwn()
{
    static const bool nested = [] {
        QByteArray status;
        if (!ReadProcFile("/proc/self/status", kMaxProcFile, status))
            return true;
        const qsizetype at = status.indexOf("\nNSpid:");
        if (at < 0)
            return false; // a kernel too old to have them
        const qsizetype end = status.indexOf('\n', at + 1);
        return status.mid(at + 7, end < 0 ? -1 : end - at - 7).simplified().split(' ').size() > 1;
    }();
    return nested;
}

// Whether a process of the user's has a descriptor of the file with a lock
// on it, as its fdinfo lists them; this process's descriptor nSkipFd is not
// looked at. Processes whose descriptors cannot be seen (not dumpable) are
// passed over: the kernel's list of locks speaks for them.
bool UserProcessHoldsLockOn(const struct stat &file, int nSkipFd)
{
    const UniqueFd proc(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!proc.valid())
        return false;
    const auto number = [](const QByteArray &name) {
        return !name.isEmpty() && std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    const pid_t self = ::getpid();
    for (const QByteArray &process : FolderEntryNames(proc.get())) {
        if (!number(process))
            continue;
        const pid_t pid = pid_t(process.toLong());
        const UniqueFd fds(::openat(proc.get(), process + "/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        uid_t owner = 0;
        if (!fds.valid() || OwnerOfProcess(pid, &owner) != TOwner::User)
            continue;
        for (const QByteArray &fd : FolderEntryNames(fds.get())) {
            struct stat st;
            if (!number(fd) || (pid == self && fd.toInt() == nSkipFd) || ::fstatat(fds.get(), fd.constData(), &st, 0) != 0
                || !SameFile(st, file))
                continue;
            QByteArray info;
            if (ReadProcFile("/proc/" + process + "/fdinfo/" + fd, kMaxProcFile, info)
                && (info.startsWith("lock:") || info.contains("\nlock:")))
                return true;
        }
    }
    return false;
}

// A fresh lock file in nDirFd, mode 0600 and locked before it has any name
// (so that no one takes it for a free lock or a leftover), then named
// "<szPrefix>.XXXXXX" (in *pName). Where the folder's file system makes no
// unnamed files, it is locked at once after being made under that name.
UniqueFd MakeLockedFile(int nDirFd, const QByteArray &szPrefix, QByteArray *pName, int *pError)
{
    UniqueFd fresh(::openat(nDirFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (fresh.valid()) {
        *pError = ::fchmod(fresh.get(), 0600) == 0 ? TryLockFile(fresh.get()) : errno;
        if (*pError != 0)
            return UniqueFd();
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(fresh.get());
        for (int attempt = 0; attempt < 100; ++attempt) {
            *pName = UniqueName(szPrefix);
            if (::linkat(AT_FDCWD, self.constData(), nDirFd, pName->constData(), AT_SYMLINK_FOLLOW) == 0)
                return fresh;
            if (errno != EEXIST)
                break;
        }
        if (errno != ENOENT) {
            *pError = errno;
            return UniqueFd();
        }
        // No /proc to name it through: made under its name instead.
    } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        *pError = errno;
        return UniqueFd();
    }
    fresh = CreateUniqueFile(nDirFd, szPrefix, O_RDONLY, 0600, pName);
    *pError = !fresh.valid() ? errno : ::fchmod(fresh.get(), 0600) == 0 ? TryLockFile(fresh.get()) : errno;
    if (*pError != 0) {
        if (fresh.valid())
            ::unlinkat(nDirFd, pName->constData(), 0);
        return UniqueFd();
    }
    return fresh;
}

// A lock file at its name: open (read-only, as flock needs no more on a
// local file system) unless it cannot be opened at all (another account's,
// or the user's own without any right), and its status.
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
struct TJudged
{
    enum class TVerdict {
        Locked,  // the user's alone and free: locked now through found.fd
        Held,    // locked by a process of the user's
        Replace, // not the user's alone, or locked by other accounts alone
        Failed   // it could not be tried (errno set)
    };
    TVerdict verdict = TVerdict::Failed;
    // Replace: the user's alone, but locked by other accounts' processes
    // alone, which the kernel names as others.
    bool lockedByOthers = false;
    std::vector<uid_t> others;
};
using TVerdict = TJudged::TVerdict;

// Judges the lock file found. A file that is not the user's alone is
// replaced whoever holds it, unless a process of the user's does (it locked
// the file before its mode was widened): two of the user's processes never
// both hold the lock.
TJudged Judge(const TFound &found)
{
    TJudged judged;
    const bool own = found.fd.valid() && IsOwnFile(found.fd.get(), found.st, TOwnUse::LockFile);
    if (found.fd.valid()) {
        const int error = TryLockFile(found.fd.get());
        if (error != 0 && error != EWOULDBLOCK) {
            errno = error;
            return judged;
        }
        if (error == 0) {
            judged.verdict = own ? TVerdict::Locked : TVerdict::Replace;
            return judged;
        }
    }
    // Held, or a file that cannot be tried (what the user cannot open, no
    // process of the user's can hold, but for one opened before).
    LockHolders holders = HoldersOfLock(found.st, found.fd.get());
    if (holders.user) {
        judged.verdict = TVerdict::Held;
        return judged;
    }
    judged.verdict = TVerdict::Replace;
    if (own) {
        judged.lockedByOthers = true;
        judged.others = std::move(holders.others);
    }
    return judged;
}

enum class TReplaced { Held, Retry, Busy, Failed };

// The name of the file on which the user's replacements of the lock file
// szName with inode nIno take turns.
QByteArray TurnName(const QByteArray &szName, ino_t nIno)
{
    return szName + '-' + QByteArray::number(qulonglong(nIno));
}

// Whether szName is such a name for szPrefix.
bool IsTurnName(const char *szName, const QByteArray &szPrefix)
{
    const std::size_t prefix = std::size_t(szPrefix.size());
    if (std::strncmp(szName, szPrefix.constData(), prefix) != 0 || szName[prefix] != '-' || !szName[prefix + 1])
        return false;
    const char *digits = szName + prefix + 1;
    return std::all_of(digits, digits + std::strlen(digits), [](char c) { return c >= '0' && c <= '9'; });
}

// Takes the turn of replacing the file `decided` at szName: a flock on its
// turn file, waited for with bWait. Retry: the turn file went or was not to
// be trusted (it is removed then); Busy: another replacement has the turn.
TReplaced TakeTurn(int nDirFd, const QByteArray &szTurn, bool bWait, UniqueFd &turn, int *pError)
{
    turn = OpenAt(nDirFd, szTurn.constData(), O_RDONLY | O_CREAT, 0600);
    struct stat st;
    if (!turn.valid() || ::fstat(turn.get(), &st) != 0) {
        *pError = errno;
        return TReplaced::Failed;
    }
    const auto deadline = std::chrono::steady_clock::now() + kTurnPatience;
    for (;;) {
        *pError = TryLockFile(turn.get());
        if (*pError != EWOULDBLOCK)
            break;
        // One that others could open, or that others alone hold, is no
        // turn of the user's: it goes, and the next try makes a fresh one.
        if (!IsOwnFile(turn.get(), st, TOwnUse::LockFile) || !HoldersOfLock(st, turn.get()).user) {
            if (StillNamed(nDirFd, szTurn.constData(), turn.get()))
                ::unlinkat(nDirFd, szTurn.constData(), 0);
            return TReplaced::Retry;
        }
        if (!bWait || std::chrono::steady_clock::now() >= deadline)
            return TReplaced::Busy;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (*pError != 0)
        return TReplaced::Failed;
    if (!IsOwnFile(turn.get(), st, TOwnUse::LockFile) || !StillNamed(nDirFd, szTurn.constData(), turn.get())) {
        if (StillNamed(nDirFd, szTurn.constData(), turn.get()))
            ::unlinkat(nDirFd, szTurn.constData(), 0);
        return TReplaced::Retry;
    }
    return TReplaced::Held;
}

// Puts a fresh lock file, locked as `held`, in place of the file `decided`
// at szName, which was judged to be replaced. Retry: the name holds another
// file by now, or the file is to be used after all (it was let go, or a
// process of the user's locked it meanwhile); the caller looks again. What
// was replaced is told in *pReplaced (verdict Replace) when it was.
TReplaced ReplaceLockFile(int nDirFd, const QByteArray &szName, const struct stat &decided, bool bWait,
                          UniqueFd &held, TJudged *pReplaced, int *pError)
{
    const char *name = szName.constData();
    const QByteArray turnName = TurnName(szName, decided.st_ino);
    UniqueFd turn;
    if (const TReplaced taken = TakeTurn(nDirFd, turnName, bWait, turn, pError); taken != TReplaced::Held)
        return taken;
    // The turn file goes before its lock does: who waits for it then finds
    // it gone and looks at the name again.
    const auto endTurn = qScopeGuard([&] {
        if (StillNamed(nDirFd, turnName.constData(), turn.get()))
            ::unlinkat(nDirFd, turnName.constData(), 0);
    });

    // Looked at again in this turn: what another replacement did is done.
    TFound old;
    if (!LookAt(nDirFd, name, false, old) || !SameFile(old.st, decided) || !S_ISREG(old.st.st_mode))
        return TReplaced::Retry;
    TJudged judged = Judge(old);
    switch (judged.verdict) {
    case TVerdict::Locked:
        if (!StillNamed(nDirFd, name, old.fd.get()))
            return TReplaced::Retry;
        held = std::move(old.fd);
        return TReplaced::Held;
    case TVerdict::Held: return TReplaced::Retry;
    case TVerdict::Failed: *pError = errno; return TReplaced::Failed;
    case TVerdict::Replace: break;
    }
    // A file not the user's that was locked while judging it is let go.
    old.fd.reset();

    QByteArray temp;
    UniqueFd fresh = MakeLockedFile(nDirFd, szName, &temp, pError);
    if (!fresh.valid())
        return TReplaced::Failed;
    // The exchange gives the old file back under the fresh file's name, to be
    // put back should a process of the user's have locked it meanwhile (only
    // a file of the user's alone that others held, and they may let go at any
    // time). A file system that cannot exchange names has the old file
    // replaced outright.
    bool exchanged = ::renameat2(nDirFd, temp.constData(), nDirFd, name, RENAME_EXCHANGE) == 0;
    if (!exchanged && ((errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
                       || ::renameat(nDirFd, temp.constData(), nDirFd, name) != 0)) {
        *pError = errno;
        ::unlinkat(nDirFd, temp.constData(), 0);
        return TReplaced::Failed;
    }
    if (exchanged) {
        struct stat back;
        const bool putBack = ::fstatat(nDirFd, temp.constData(), &back, AT_SYMLINK_NOFOLLOW) != 0
                             || !SameFile(back, decided)
                             || (judged.lockedByOthers && HoldersOfLock(decided, -1).user);
        if (putBack) {
            ::renameat2(nDirFd, temp.constData(), nDirFd, name, RENAME_EXCHANGE);
            ::unlinkat(nDirFd, temp.constData(), 0);
            return TReplaced::Retry;
        }
        ::unlinkat(nDirFd, temp.constData(), 0);
    }
    *pReplaced = std::move(judged);
    if (!StillNamed(nDirFd, name, fresh.get()))
        return TReplaced::Retry;
    held = std::move(fresh);
    return TReplaced::Held;
}

// Whether the user's own file `name` in nDirFd, open as fd, is free to be
// removed as a leftover: no process of the user's holds it locked.
bool FreeLeftover(const UniqueFd &fd, const struct stat &st)
{
    return TryLockFile(fd.get()) == 0 || !HoldersOfLock(st, fd.get()).user;
}

// Removes what replacements of szName killed half-way left in nDirFd: the
// user's own "<szName>.XXXXXX" (a fresh file, or the old one after the
// exchange) and "<szName>-<digits>" (a turn file), unless a process of the
// user's holds one locked or, for the first kind, holds the turn of
// replacing the file it is (a replacement in progress).
void RemoveLeftovers(int nDirFd, const QByteArray &szName)
{
    std::vector<QByteArray> names = FolderEntryNames(nDirFd);
    std::erase_if(names, [&](const QByteArray &name) {
        return !IsUniqueFileName(name.constData(), szName) && !IsTurnName(name.constData(), szName);
    });
    for (const QByteArray &name : names) {
        const UniqueFd fd = OpenAt(nDirFd, name.constData(), O_RDONLY);
        struct stat st;
        if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()
            || !FreeLeftover(fd, st))
            continue;
        if (IsUniqueFileName(name.constData(), szName)) {
            const QByteArray turnName = TurnName(szName, st.st_ino);
            const UniqueFd turn = OpenAt(nDirFd, turnName.constData(), O_RDONLY);
            struct stat turnSt;
            if (turn.valid() && ::fstat(turn.get(), &turnSt) == 0 && !FreeLeftover(turn, turnSt))
                continue;
        }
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

OwnLock Busy()
{
    OwnLock lock;
    lock.outcome = OwnLock::Outcome::Busy;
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

LockHolders HoldersOfLock(const struct stat &st, int nSkipFd)
{
    LockHolders holders;
    QByteArray locks;
    if (ReadProcFile("/proc/locks", kMaxLocksList, locks)) {
        for (const pid_t pid : FlockHolderPids(locks, major(st.st_dev), minor(st.st_dev), st.st_ino)) {
            uid_t owner = 0;
            switch (OwnerOfProcess(pid, &owner)) {
            case TOwner::User: holders.user = true; break;
            case TOwner::Other:
                if (std::find(holders.others.begin(), holders.others.end(), owner) == holders.others.end())
                    holders.others.push_back(owner);
                break;
            case TOwner::Unknown: break;
            }
        }
    }
    if (!holders.user)
        holders.user = InPidNamespaceOfItsOwn() || UserProcessHoldsLockOn(st, nSkipFd);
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

std::vector<QByteArray> FolderEntryNames(int nDirFd)
{
    std::vector<QByteArray> names;
    const int scan = ::openat(nDirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *dir = scan < 0 ? nullptr : ::fdopendir(scan);
    if (!dir) {
        if (scan >= 0)
            ::close(scan);
        return names;
    }
    while (const dirent *e = ::readdir(dir))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names.emplace_back(e->d_name);
    ::closedir(dir);
    return names;
}

QByteArray UniqueName(const QByteArray &szPrefix)
{
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QByteArray name = szPrefix + '.';
    for (int i = 0; i < kUniqueSuffixLength; ++i)
        name += kAlphabet[QRandomGenerator::global()->bounded(int(sizeof kAlphabet - 1))];
    return name;
}

UniqueFd CreateUniqueFile(int nDirFd, const QByteArray &szPrefix, int nFlags, mode_t nMode, QByteArray *pName)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArray name = UniqueName(szPrefix);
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

        switch (Judge(found).verdict) {
        case TVerdict::Locked:
            // A file that lost its name meanwhile is no lock of anyone's.
            if (!StillNamed(nDirFd, name, found.fd.get()))
                continue;
            return Locked(std::move(found.fd), nDirFd, szName);
        case TVerdict::Held: {
            const int error = Wait && found.fd.valid() ? Wait(found.fd) : EWOULDBLOCK;
            if (error == EWOULDBLOCK)
                return Busy();
            if (error != 0)
                return Failed(error, QStringLiteral("cannot lock %1: %2").arg(szShown, qt_error_string(error)));
            // Let go by the user's other process: the lock, unless the file
            // has to be replaced after all.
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
        TJudged replaced;
        int error = 0;
        switch (ReplaceLockFile(nDirFd, szName, found.st, bool(Wait), held, &replaced, &error)) {
        case TReplaced::Held:
            // Named once every turn is over: the look-ups may take long.
            if (replaced.verdict == TVerdict::Replace) {
                QStringList others;
                for (const uid_t uid : replaced.others)
                    others << AccountName(uid);
                NoteForeignFile({szShown, ListingOf(found.st, true), QString(), replaced.lockedByOthers,
                                 others.join(QStringLiteral(", "))});
            }
            return Locked(std::move(held), nDirFd, szName);
        case TReplaced::Retry: continue;
        case TReplaced::Busy: return Busy();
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
