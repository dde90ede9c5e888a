#include "platform/OwnFile.h"

#include "platform/TrustedPath.h"

#include <QRandomGenerator>
#include <QScopeGuard>
#include <QtGlobal>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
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
// The kernel's list of locks, a line a lock: far beyond any real machine's.
// A longer one is not read, and tells nothing.
constexpr std::size_t kMaxLocksList = std::size_t(64) << 20;
// A status or fdinfo file of /proc: a few kilobytes.
constexpr std::size_t kMaxProcFile = std::size_t(1) << 20;

bool SameFile(const struct stat &a, const struct stat &b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether szName in nDirFd names the file of status st.
bool Names(int nDirFd, const char *szName, const struct stat &st)
{
    struct stat named;
    return ::fstatat(nDirFd, szName, &named, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(named, st);
}

// Whether szName in nDirFd names the file open as nFd.
bool StillNamed(int nDirFd, const char *szName, int nFd)
{
    struct stat open;
    return ::fstat(nFd, &open) == 0 && Names(nDirFd, szName, open);
}

UniqueFd OpenAt(int nDirFd, const char *szName, int nFlags, mode_t nMode = 0)
{
    UniqueFd fd;
    do
        fd.reset(::openat(nDirFd, szName, nFlags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, nMode));
    while (!fd.valid() && errno == EINTR);
    return fd;
}

// Opens a lock file for its flock: for writing where the user may (a file
// system over the network grants an exclusive flock only so), else for
// reading. O_NONBLOCK keeps a planted FIFO from hanging the open.
UniqueFd OpenLockFile(int nDirFd, const char *szName, bool bCreate)
{
    const int create = bCreate ? O_CREAT : 0;
    UniqueFd fd = OpenAt(nDirFd, szName, O_RDWR | create, 0600);
    if (!fd.valid() && (errno == EACCES || errno == EROFS || errno == ETXTBSY || errno == EISDIR))
        fd = OpenAt(nDirFd, szName, O_RDONLY | create, 0600);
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
    constexpr qsizetype kChunk = 65536;
    for (;;) {
        const qsizetype had = text.size();
        text.resize(had + kChunk);
        const ssize_t n = ::read(fd.get(), text.data() + had, std::size_t(kChunk));
        text.resize(had + std::max<ssize_t>(n, 0));
        if (n == 0)
            return true;
        if (n < 0 && errno != EINTR)
            return false;
        if (std::size_t(text.size()) > nMax)
            return false;
    }
}

enum class TOwner { User, Other, Unknown };

// Whose process nPid is: the user's when it runs as this user by any of its
// user ids (real, effective, saved, file system); another's, with its user id
// in *pOwner when that can be read (*pKnown). Unknown when it has ended or
// cannot be seen.
TOwner OwnerOfProcess(pid_t nPid, uid_t *pOwner, bool *pKnown)
{
    *pKnown = false;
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
    *pKnown = true;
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

bool IsNumber(const QByteArray &name)
{
    return !name.isEmpty() && std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Whether the descriptor szFd of process szPid (its /proc folder open as
// nProcFd) is one of the file with a lock on it. The descriptor's fdinfo is
// read first, and only one with a lock is followed to its file: following
// every descriptor could hang on a file system that does not answer.
bool DescriptorLocksFile(int nProcFd, const QByteArray &szPid, const QByteArray &szFd, const struct stat &file)
{
    QByteArray info;
    if (!ReadProcFile("/proc/" + szPid + "/fdinfo/" + szFd, kMaxProcFile, info)
        || !(info.startsWith("lock:") || info.contains("\nlock:")))
        return false;
    if (const qsizetype at = info.indexOf("\nino:"); at >= 0) {
        const qsizetype end = info.indexOf('\n', at + 1);
        if (info.mid(at + 5, end < 0 ? -1 : end - at - 5).trimmed().toULongLong() != file.st_ino)
            return false;
    }
    struct stat st;
    return ::fstatat(nProcFd, szPid + "/fd/" + szFd, &st, 0) == 0 && SameFile(st, file);
}

// Whether process szPid (folder open as nProcFd) is the user's and has a
// descriptor of the file with a lock on it; this process's descriptor
// nSkipFd is passed over. A process whose descriptors cannot be seen (not
// dumpable) is passed over too.
bool ProcessLocksFile(int nProcFd, const QByteArray &szPid, const struct stat &file, int nSkipFd)
{
    const UniqueFd fds(::openat(nProcFd, szPid + "/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    uid_t owner = 0;
    bool known = false;
    if (!fds.valid() || OwnerOfProcess(pid_t(szPid.toLong()), &owner, &known) != TOwner::User)
        return false;
    const bool self = szPid.toLong() == long(::getpid());
    for (const QByteArray &fd : FolderEntryNames(fds.get())) {
        if (IsNumber(fd) && !(self && fd.toInt() == nSkipFd) && DescriptorLocksFile(nProcFd, szPid, fd, file))
            return true;
    }
    return false;
}

// Whether a process of the user's holds a lock on the file, as its
// descriptors show: first those of the processes the kernel's list names,
// then every process's.
bool UserProcessHoldsLockOn(const struct stat &file, int nSkipFd, const std::vector<pid_t> &pNamed)
{
    const UniqueFd proc(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!proc.valid())
        return false;
    for (const pid_t pid : pNamed)
        if (pid > 0 && ProcessLocksFile(proc.get(), QByteArray::number(pid), file, nSkipFd))
            return true;
    for (const QByteArray &pid : FolderEntryNames(proc.get()))
        if (IsNumber(pid) && ProcessLocksFile(proc.get(), pid, file, nSkipFd))
            return true;
    return false;
}

// A lock file at its name: open unless it cannot be (another account's, the
// user's own without any right, or no file to open: a link, a socket), and
// its status.
struct TFound
{
    UniqueFd fd;
    struct stat st = {};
};

// Looks at the lock file szName in nDirFd, making it (mode 0600) with
// bCreate when missing. False with errno set when there is nothing to look
// at.
bool LookAt(int nDirFd, const char *szName, bool bCreate, TFound &found)
{
    found.fd = OpenLockFile(nDirFd, szName, bCreate);
    if (found.fd.valid())
        return ::fstat(found.fd.get(), &found.st) == 0;
    // Judged by its name alone: what no one can open, no one can lock. A
    // folder that takes no new file says so as the open did.
    const int error = errno;
    if ((error == EACCES || error == EPERM || error == ELOOP || error == ENXIO)
        && ::fstatat(nDirFd, szName, &found.st, AT_SYMLINK_NOFOLLOW) == 0)
        return true;
    errno = error;
    return false;
}

// What a lock file found at its name is to the user.
struct TJudged
{
    enum class TVerdict {
        Locked,  // the user's alone and free: locked now through found.fd
        Held,    // locked by a process of the user's
        Replace, // not the user's alone, or locked by other accounts alone
        Failed   // it cannot be used nor replaced (errno set)
    };
    TVerdict verdict = TVerdict::Failed;
    // Replace: the user's alone, but locked by other accounts' processes
    // alone, of whom the kernel named `others`.
    bool lockedByOthers = false;
    std::vector<uid_t> others;
};
using TVerdict = TJudged::TVerdict;

// Judges the lock file found. A regular file that is not the user's alone
// is replaced whoever holds it, unless a process of the user's does (it
// locked the file before its mode was widened): two of the user's processes
// never both hold the lock. A link, a pipe or a socket is no lock of
// anyone's and is replaced; a folder cannot be.
TJudged Judge(const TFound &found)
{
    TJudged judged;
    if (S_ISDIR(found.st.st_mode)) {
        errno = EISDIR;
        return judged;
    }
    judged.verdict = TVerdict::Replace;
    if (!S_ISREG(found.st.st_mode))
        return judged;
    const bool own = found.fd.valid() && IsOwnFile(found.fd.get(), found.st, TOwnUse::LockFile);
    bool held = false;
    if (found.fd.valid()) {
        const int error = TryLockFile(found.fd.get());
        if (error != 0 && error != EWOULDBLOCK) {
            errno = error;
            judged.verdict = TVerdict::Failed;
            return judged;
        }
        if (error == 0) {
            judged.verdict = own ? TVerdict::Locked : TVerdict::Replace;
            return judged;
        }
        held = true;
    }
    LockHolders holders = HoldersOfLock(found.st, found.fd.get(), held);
    if (holders.user) {
        judged.verdict = TVerdict::Held;
        return judged;
    }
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
    return std::strncmp(szName, szPrefix.constData(), prefix) == 0 && szName[prefix] == '-'
           && IsNumber(QByteArray(szName + prefix + 1));
}

// Makes the name szName in nDirFd free: a folder goes aside under a unique
// name (another account's cannot be emptied), anything else goes.
void ClearName(int nDirFd, const QByteArray &szName)
{
    struct stat st;
    if (::fstatat(nDirFd, szName.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return;
    if (!S_ISDIR(st.st_mode)) {
        ::unlinkat(nDirFd, szName.constData(), 0);
        return;
    }
    for (int attempt = 0; attempt < 100; ++attempt)
        if (::renameat2(nDirFd, szName.constData(), nDirFd, UniqueName(szName).constData(), RENAME_NOREPLACE) == 0
            || errno != EEXIST)
            return;
}

// Takes the turn of replacing the file at szName whose turn file is
// szTurn: a flock on that file, waited for with bWait. What is there and not
// a file of the user's alone, or one that other accounts alone hold locked
// (made readable by a restore), is no turn of the user's: it goes, and the
// next try makes a fresh one (Retry). Busy: another replacement has the turn.
TReplaced TakeTurn(int nDirFd, const QByteArray &szTurn, bool bWait, UniqueFd &turn, int *pError)
{
    turn = OpenLockFile(nDirFd, szTurn.constData(), true);
    struct stat st;
    if (!turn.valid() && errno != EACCES && errno != EPERM && errno != ELOOP && errno != ENXIO && errno != EISDIR) {
        *pError = errno;
        return TReplaced::Failed;
    }
    if (!turn.valid() || ::fstat(turn.get(), &st) != 0 || !IsOwnFile(turn.get(), st, TOwnUse::LockFile)) {
        turn.reset();
        ClearName(nDirFd, szTurn);
        return TReplaced::Retry;
    }
    *pError = TryLockFile(turn.get());
    if (*pError == EWOULDBLOCK && !HoldersOfLock(st, turn.get(), true).user) {
        if (StillNamed(nDirFd, szTurn.constData(), turn.get()))
            ::unlinkat(nDirFd, szTurn.constData(), 0);
        return TReplaced::Retry;
    }
    const auto deadline = std::chrono::steady_clock::now() + kTurnPatience;
    while (*pError == EWOULDBLOCK && bWait && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        *pError = TryLockFile(turn.get());
    }
    if (*pError == EWOULDBLOCK)
        return TReplaced::Busy;
    if (*pError != 0)
        return TReplaced::Failed;
    return StillNamed(nDirFd, szTurn.constData(), turn.get()) ? TReplaced::Held : TReplaced::Retry;
}

// A fresh lock file in nDirFd, mode 0600 and locked before it has any name
// (so that no one takes it for a free lock or a leftover), then named
// "<szPrefix>.XXXXXX" (in *pName). Where the folder's file system makes no
// unnamed files, it is locked at once after being made under that name; a
// leftover removal may take it meanwhile (EWOULDBLOCK, ENOENT: try again).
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
    fresh = CreateUniqueFile(nDirFd, szPrefix, O_RDWR, 0600, pName);
    *pError = !fresh.valid() ? errno : ::fchmod(fresh.get(), 0600) == 0 ? TryLockFile(fresh.get()) : errno;
    if (*pError == 0 && !StillNamed(nDirFd, pName->constData(), fresh.get()))
        *pError = ENOENT;
    if (*pError != 0) {
        if (fresh.valid() && StillNamed(nDirFd, pName->constData(), fresh.get()))
            ::unlinkat(nDirFd, pName->constData(), 0);
        return UniqueFd();
    }
    return fresh;
}

bool IsRaceLost(int nError) { return nError == EWOULDBLOCK || nError == ENOENT; }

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
    // it gone and looks at the name again. One kept for a put-back that
    // failed stays, for a later start to finish that.
    bool keepTurn = false;
    const auto endTurn = qScopeGuard([&] {
        if (!keepTurn && StillNamed(nDirFd, turnName.constData(), turn.get()))
            ::unlinkat(nDirFd, turnName.constData(), 0);
    });

    // Looked at again in this turn: what another replacement did is done.
    TFound old;
    if (!LookAt(nDirFd, name, false, old) || !SameFile(old.st, decided))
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
        return IsRaceLost(*pError) ? TReplaced::Retry : TReplaced::Failed;
    // The exchange gives the old file back under the fresh file's name, to be
    // put back should a process of the user's have locked it meanwhile (only
    // a file of the user's alone that others held, and they may let go at any
    // time). A file system that cannot exchange names keeps the old file
    // under a second name of its own before the fresh one takes the name.
    QByteArray aside = temp;
    bool exchanged = ::renameat2(nDirFd, temp.constData(), nDirFd, name, RENAME_EXCHANGE) == 0;
    if (!exchanged) {
        *pError = errno;
        if (*pError == EINVAL || *pError == ENOSYS || *pError == EOPNOTSUPP) {
            aside = UniqueName(szName);
            if (::linkat(nDirFd, name, nDirFd, aside.constData(), 0) != 0)
                aside.clear();
            else if (!Names(nDirFd, aside.constData(), decided)) {
                ::unlinkat(nDirFd, aside.constData(), 0);
                ::unlinkat(nDirFd, temp.constData(), 0);
                return TReplaced::Retry;
            }
            *pError = ::renameat(nDirFd, temp.constData(), nDirFd, name) == 0 ? 0 : errno;
        }
        if (*pError != 0) {
            ::unlinkat(nDirFd, temp.constData(), 0);
            if (!aside.isEmpty() && aside != temp)
                ::unlinkat(nDirFd, aside.constData(), 0);
            return IsRaceLost(*pError) ? TReplaced::Retry : TReplaced::Failed;
        }
    }
    if (!aside.isEmpty()) {
        const bool putBack = !Names(nDirFd, aside.constData(), decided)
                             || (judged.lockedByOthers && HoldersOfLock(decided, -1, true).user);
        if (putBack) {
            const bool back = exchanged
                                  ? ::renameat2(nDirFd, aside.constData(), nDirFd, name, RENAME_EXCHANGE) == 0
                                  : ::renameat(nDirFd, aside.constData(), nDirFd, name) == 0;
            if (back)
                ::unlinkat(nDirFd, aside.constData(), 0);
            else
                keepTurn = true;
            return TReplaced::Retry;
        }
        ::unlinkat(nDirFd, aside.constData(), 0);
    }
    *pReplaced = std::move(judged);
    if (!StillNamed(nDirFd, name, fresh.get()))
        return TReplaced::Retry;
    held = std::move(fresh);
    return TReplaced::Held;
}

// Whether the user's own file open as fd, of status st, is free to be
// removed as a leftover: no process of the user's holds it locked.
bool FreeLeftover(const UniqueFd &fd, const struct stat &st)
{
    return TryLockFile(fd.get()) == 0 || !HoldersOfLock(st, fd.get(), true).user;
}

enum class TLeftovers { Cleared, PutBack };

// Clears what replacements of szName killed half-way left in nDirFd: the
// user's own "<szName>.XXXXXX" (a fresh file, or the old one after the
// exchange) and "<szName>-<digits>" (a turn file), unless a process of the
// user's holds one locked, or, for the first kind, a replacement of the file
// it is has the turn. An old file that a process of the user's holds while
// the replacement of it was killed before it could put it back is put back
// in place of the lock nHeld just taken at szName (PutBack: it is the lock).
TLeftovers ClearLeftovers(int nDirFd, const QByteArray &szName, int nHeld)
{
    std::vector<QByteArray> names = FolderEntryNames(nDirFd);
    std::erase_if(names, [&](const QByteArray &name) {
        return !IsUniqueFileName(name.constData(), szName) && !IsTurnName(name.constData(), szName);
    });
    // The old files first: their turn files say what they are.
    std::stable_partition(names.begin(), names.end(),
                          [&](const QByteArray &name) { return IsUniqueFileName(name.constData(), szName); });
    for (const QByteArray &name : names) {
        const UniqueFd fd = OpenAt(nDirFd, name.constData(), O_RDONLY);
        struct stat st;
        if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
            continue;
        const bool free = FreeLeftover(fd, st);
        if (IsUniqueFileName(name.constData(), szName)) {
            const QByteArray turnName = TurnName(szName, st.st_ino);
            const UniqueFd turn = OpenAt(nDirFd, turnName.constData(), O_RDONLY);
            struct stat turnSt;
            const bool replacing = turn.valid() && ::fstat(turn.get(), &turnSt) == 0;
            if (replacing && !FreeLeftover(turn, turnSt))
                continue; // a replacement at work
            if (replacing && !free) {
                // Taken from its name by a replacement killed before it could
                // put it back, while a process of the user's holds it.
                if (::renameat2(nDirFd, name.constData(), nDirFd, szName.constData(), RENAME_EXCHANGE) == 0) {
                    if (StillNamed(nDirFd, name.constData(), nHeld))
                        ::unlinkat(nDirFd, name.constData(), 0);
                    ::unlinkat(nDirFd, turnName.constData(), 0);
                    return TLeftovers::PutBack;
                }
                continue;
            }
        }
        if (free && StillNamed(nDirFd, name.constData(), fd.get()))
            ::unlinkat(nDirFd, name.constData(), 0);
    }
    return TLeftovers::Cleared;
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

std::vector<ListedFlock> FlocksListed(QByteArrayView szLocks, unsigned long long nIno)
{
    // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"; a waiter's line has
    // "->" after the number. Only the lines with the inode are split.
    std::vector<ListedFlock> listed;
    const QByteArray needle = ':' + QByteArray::number(nIno) + ' ';
    qsizetype from = 0;
    while ((from = szLocks.indexOf(needle, from)) >= 0) {
        const qsizetype start = from > 0 ? szLocks.lastIndexOf('\n', from - 1) + 1 : 0;
        qsizetype end = szLocks.indexOf('\n', from);
        if (end < 0)
            end = szLocks.size();
        from = end;
        const QList<QByteArray> fields = szLocks.sliced(start, end - start).toByteArray().simplified().split(' ');
        if (fields.size() < 6 || fields[1] != "FLOCK")
            continue;
        const QList<QByteArray> file = fields[5].split(':');
        bool okMajor = false, okMinor = false, okIno = false;
        ListedFlock flock;
        flock.major = file.size() == 3 ? file[0].toUInt(&okMajor, 16) : 0;
        flock.minor = file.size() == 3 ? file[1].toUInt(&okMinor, 16) : 0;
        if (!okMajor || !okMinor || file[2].toULongLong(&okIno, 10) != nIno || !okIno)
            continue;
        bool okPid = false;
        const int pid = fields[4].toInt(&okPid);
        flock.pid = okPid && pid > 0 ? pid_t(pid) : 0;
        listed.push_back(flock);
    }
    return listed;
}

LockHolders HoldersOfLock(const struct stat &st, int nSkipFd, bool bKnownHeld, const QByteArray *pLocks)
{
    LockHolders holders;
    QByteArray read;
    const bool readable = pLocks || ReadProcFile("/proc/locks", kMaxLocksList, read);
    const std::vector<ListedFlock> listed = FlocksListed(pLocks ? *pLocks : read, st.st_ino);
    // A held lock that no process here holds is out of sight: held on
    // another machine sharing the file, or in a process namespace this one
    // cannot see into. It may be the user's.
    if (InPidNamespaceOfItsOwn() || (bKnownHeld && readable && listed.empty())) {
        holders.user = true;
        return holders;
    }
    std::vector<pid_t> named;
    for (const ListedFlock &flock : listed) {
        // The device as the kernel numbers it there may differ (btrfs): the
        // holders are only named from lines of the very device.
        if (flock.major != major(st.st_dev) || flock.minor != minor(st.st_dev))
            continue;
        named.push_back(flock.pid);
        uid_t owner = 0;
        bool known = false;
        if (OwnerOfProcess(flock.pid, &owner, &known) == TOwner::Other && known
            && std::find(holders.others.begin(), holders.others.end(), owner) == holders.others.end())
            holders.others.push_back(owner);
    }
    // The list names who took a lock, whose process may have ended and its
    // number gone to any other: only a descriptor with the lock on it tells
    // that a process of the user's holds it.
    holders.user = UserProcessHoldsLockOn(st, nSkipFd, named);
    if (holders.user)
        holders.others.clear();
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
    // The lock is had: unless a leftover of the user's turns out to be the
    // lock after all, which goes back to its name and is looked at again.
    const auto locked = [&](UniqueFd fd) -> std::optional<OwnLock> {
        if (ClearLeftovers(nDirFd, szName, fd.get()) == TLeftovers::PutBack)
            return std::nullopt;
        OwnLock lock;
        lock.fd = std::move(fd);
        lock.outcome = OwnLock::Outcome::Locked;
        return lock;
    };
    for (int attempt = 0; attempt < kMaxTries; ++attempt) {
        TFound found;
        if (!LookAt(nDirFd, name, true, found)) {
            const int error = errno;
            return Failed(error, QStringLiteral("cannot open lock file %1: %2").arg(szShown, qt_error_string(error)));
        }

        switch (Judge(found).verdict) {
        case TVerdict::Locked:
            // A file that lost its name meanwhile is no lock of anyone's.
            if (!StillNamed(nDirFd, name, found.fd.get()))
                continue;
            if (std::optional<OwnLock> lock = locked(std::move(found.fd)))
                return std::move(*lock);
            continue;
        case TVerdict::Held: {
            const int error = Wait && found.fd.valid() ? Wait(found.fd) : EWOULDBLOCK;
            if (error == EWOULDBLOCK)
                return Busy();
            if (error != 0)
                return Failed(error, QStringLiteral("cannot lock %1: %2").arg(szShown, qt_error_string(error)));
            // Let go by the user's other process: the lock, unless the file
            // has to be replaced after all.
            if (IsOwnFile(found.fd.get(), found.st, TOwnUse::LockFile) && StillNamed(nDirFd, name, found.fd.get()))
                if (std::optional<OwnLock> lock = locked(std::move(found.fd)))
                    return std::move(*lock);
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
            if (std::optional<OwnLock> lock = locked(std::move(held)))
                return std::move(*lock);
            continue;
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
