#pragma once
// Files in the user's own folders that must be the user's alone: the
// settings store and the lock files.
//
// A folder that no one else may write into can still hold files another
// account made while it could (before the user tightened the folder), or
// files a restore left readable by others. Such a file may have a second
// name in that account's home, through which it keeps being rewritten, and
// anyone who can open a lock file can hold its lock: a descriptor opened
// once keeps working whatever later happens to the file's mode. So these
// files are used only while they are the user's alone; what is done with one
// that is not (it is kept aside or replaced) is noted here, for the user to
// be told at start.

#include "platform/Accounts.h"
#include "platform/UniqueFd.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

#include <sys/stat.h>
#include <sys/types.h>

namespace platform {

// What a file of the user's is for, which says who else may not use it.
enum class TOwnUse {
    LockFile,     // no one else may open it, and it has one name
    Store,        // no one else may write into it, through any of its names
    MachineStore, // as Store, and root's will do
};

// The one rule of a file being the user's alone: a regular file of this
// user's that no one else may use as `use` says (TrustedPath.h's
// OthersHaveRights: groups and access ACLs count). nFd is the file, open in
// any way (O_PATH will do), st its status.
bool IsOwnFile(int nFd, const struct stat &st, TOwnUse use);

// An exclusive flock on the open file nFd, without waiting: 0 once locked,
// else the errno (EWOULDBLOCK while another holds it).
int TryLockFile(int nFd);

// "-rw-r--r-- 2 ann users" (with the number of names) or "drwxrwxr-x ann
// users": what shows who may use a file.
QString ListingOf(const struct stat &st, bool bWithLinks);

// Creates a new file "<szPrefix>.XXXXXX" (six letters or digits) in the
// folder nDirFd, exclusively, never through a link; open with nFlags. Its
// name in *pName; none with errno set.
constexpr int kUniqueSuffixLength = 6;
UniqueFd CreateUniqueFile(int nDirFd, const QByteArray &szPrefix, int nFlags, mode_t nMode, QByteArray *pName);
// The names in the folder nDirFd but "." and ".."; none when it cannot be
// read.
std::vector<QByteArray> FolderEntryNames(int nDirFd);

// "<szPrefix>.XXXXXX" with six random letters or digits.
QByteArray UniqueName(const QByteArray &szPrefix);
// Whether szName is one CreateUniqueFile makes for szPrefix.
bool IsUniqueFileName(const char *szName, const QByteArray &szPrefix);

// Who holds a flock on a file, as the kernel lists the flocks of every
// process (/proc/locks, by device and inode) and the process's owner.
// Who holds the lock of a file.
struct LockHolders
{
    // A process of this user's holds it: one of its descriptors of the file
    // carries a lock, as /proc/<pid>/fdinfo lists them. Also set where not
    // every holder can be seen: this process runs in a pid namespace of its
    // own, or the lock is known to be held and no process here holds it (a
    // holder on another machine sharing the file).
    bool user = false;
    // The other accounts whose processes the kernel's list of locks
    // (/proc/locks) names as holders; it may name none (the process that
    // took the lock has ended while a child keeps it).
    std::vector<uid_t> others;
};
// nSkipFd is this process's descriptor that found the lock held, or -1;
// bKnownHeld whether the lock is held. pLocks stands for the kernel's list.
LockHolders HoldersOfLock(const struct stat &st, int nSkipFd, bool bKnownHeld, const QByteArray *pLocks = nullptr);

// The flocks listed in szLocks, in the form of /proc/locks, on a file with
// the inode nIno, whatever its device: the device and the process that took
// the lock (0 where the kernel gives none). Waiters are not holders.
struct ListedFlock
{
    unsigned major = 0;
    unsigned minor = 0;
    pid_t pid = 0;
};
std::vector<ListedFlock> FlocksListed(QByteArrayView szLocks, unsigned long long nIno);

// Waits for the flock on the open lock file fd held by a process that may be
// the user's: 0 once locked, EWOULDBLOCK when it was not granted in time
// (it may give the descriptor away, for a waiter left behind), or the errno
// of another failure.
using TWaitForLock = std::function<int(UniqueFd &fd)>;

// An exclusive flock on the lock file szName in the folder nDirFd, which no
// one else may write into.
//
// The file is made (mode 0600) when missing. It is replaced by a fresh one
// before anything is locked when it is a regular file that is not the user's
// alone, one the user cannot open, or one of the user's alone whose lock only
// other accounts' processes hold (they opened it while they could): a
// descriptor someone else holds then refers to a file nobody uses any more.
// So is a link, a pipe or a socket at the name, never followed. The
// replacement is noted as a foreign file. A folder there fails. A lock that a
// process of the user's holds is waited for with Wait, or is Busy without
// one, whatever the file's mode: it is not replaced.
//
// The lock is held only while the name names the locked file: after taking
// the flock the name is checked, and a file that is no longer there is let
// go and the name tried again. The user's replacements of one file take
// turns: each takes a flock on "<szName>-<inode of that file>", made by the
// first of them (so no one else could ever open it) and removed by each
// before it lets go, and looks at the name again in its turn. The fresh file
// is locked before it has any name, and takes the name in an exchange that
// gives the old file back, which is put back should a process of the user's
// have locked it meanwhile (where names cannot be exchanged, the old file
// keeps a second name until then). So two of the user's processes never
// both hold the lock. Leftovers of replacements that were killed half-way
// (the user's "<szName>.XXXXXX" and "<szName>-<digits>") are removed once
// the lock is had, unless a process of the user's holds one or a
// replacement is in progress there; an old file that a process of the
// user's still holds, taken from its name by a replacement killed before it
// could put it back, goes back to its name.
struct OwnLock
{
    enum class Outcome { Locked, Busy, Failed };
    Outcome outcome = Outcome::Failed;
    UniqueFd fd;   // the locked file
    int error = 0; // Failed: why, as errno
    QString why;   // Failed: why, naming szShown
};
OwnLock LockOwnFile(int nDirFd, const QByteArray &szName, const QString &szShown, const TWaitForLock &Wait = {});

// A file that was not the user's alone: its path, its listing as found,
// when it was kept aside rather than replaced its new name, and whether it
// was replaced because only other accounts' processes held its lock, with
// the names of those the kernel named (none where it named none).
struct ForeignFile
{
    QString path;
    QString found;
    QString keptAs;
    bool lockedByOthers = false;
    QString lockedBy;
};
void NoteForeignFile(ForeignFile File);
// The files noted so far, oldest first; the list is empty afterwards.
std::vector<ForeignFile> TakeForeignFiles();

} // namespace platform
