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
#include <QString>

#include <functional>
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

// An exclusive flock on the lock file szName in the folder nDirFd, which no
// one else may write into.
//
// The file is made (mode 0600) when missing. A regular file there that is
// not the user's alone is replaced by a fresh one before anything is locked,
// so that a descriptor someone else holds refers to a file nobody uses any
// more; the replacement is noted as a foreign file. A link or any other
// kind of file fails.
//
// The lock is held only while the name names the locked file: after taking
// the flock the name is checked, and a file that is no longer there is let
// go and the name tried again. Replacements are kept apart by a guard no
// one else can hold (a flock on a folder no one else may open); under it the
// name is looked at again and replaced only while it still holds a foreign
// file, by a fresh file that is locked before it gets the name. So two of
// the user's processes never both hold the lock.
//
// Take tries or waits for the flock on an open lock file: 0 once locked,
// EWOULDBLOCK when another holds it (it may give the descriptor away, for a
// waiter left behind), or the errno of another failure.
struct OwnLock
{
    enum class Outcome { Locked, Busy, Failed };
    Outcome outcome = Outcome::Failed;
    UniqueFd fd;   // the locked file
    int error = 0; // Failed: why, as errno
    QString why;   // Failed: why, naming szShown
};
OwnLock LockOwnFile(int nDirFd, const QByteArray &szName, const QString &szShown,
                    const std::function<int(UniqueFd &fd)> &Take);

// A file that was not the user's alone: its path, its listing as found and,
// when it was kept aside rather than replaced, its new name.
struct ForeignFile
{
    QString path;
    QString found;
    QString keptAs;
};
void NoteForeignFile(ForeignFile File);
// The files noted so far, oldest first; the list is empty afterwards.
std::vector<ForeignFile> TakeForeignFiles();

} // namespace platform
