#pragma once
// Groups and accounts for tests of who may write into a folder.
//
// The program counts a folder's group as its user's own when that group is
// the user's private group (platform/TrustedPath.h): named as the user, the
// user's primary group, listing no other member, no other account's primary
// group. Which users and groups a
// machine has is not for a test to rely on, so the tests that need such a
// user run a copy of this program as an account of their own making: the
// child gets a mount namespace of its own in which /etc/passwd, /etc/group
// and /etc/nsswitch.conf are files written by the test, so every look-up in
// it sees exactly the accounts below. The machine's files and every other
// process stay as they are. This needs root and mount namespaces; where
// either is missing the run says why not and the test skips.

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>

#include <cstddef>
#include <optional>
#include <vector>

#include <sys/types.h>

namespace testaccount {

// A group this process may give its own files and that is not its user's
// private group: for root any group but its primary one, for an ordinary
// user one of its further groups. None when the user has no further group.
std::optional<gid_t> SharedGroup();

// Gives the file or folder at path (a link itself, not followed) the shared
// group; false when there is none or it fails.
bool GiveSharedGroup(const QString &path);

// How the account's primary group stands in the child's group file.
enum class TPrimaryGroup {
    Private,        // named as the user, no member listed
    ListingTheUser, // named as the user, the user its one listed member
    ListingAnother, // named as the user, another user listed as well
    NamedOtherwise, // a group of another name
    Missing,        // no entry at all
    OfAnotherToo,   // as Private, but the other user's primary group as well
};

// The account "nimbrel-user" (uid, primary group gid) with the further group
// "nimbrel-staff" (sharedGid), which lists another user too: "nimbrel-other",
// whose primary group is nimbrel-staff. The ids are ones no account or group
// of the machine has.
struct TAccount
{
    uid_t uid = 0;
    gid_t gid = 0;
    gid_t sharedGid = 0;
};

// For a child between fork and exec (system calls only, the libc wrappers
// for ids act on other threads too): becomes the user nUid with the primary
// group nGid and the further groups pGroups. The right to search folders is
// kept until the program the child starts, which runs without it, so that a
// test program in a folder only root may enter (a clone in a private
// folder) still starts, as setpriv's children do. 0 when done, else the
// step that failed: 1 the groups, 2 the group id, 3 the user id, 4 keeping
// that right.
int BecomeInChild(uid_t nUid, gid_t nGid, const gid_t *pGroups, std::size_t nGroups);

// Locks that another account holds on files this process opened, as an
// account holds what it opened while it could: a child of this process
// becomes the user nUid (group the same number, no further group and no
// right of root's) and takes, on each inherited
// descriptor, the flock (or, with bWriteLock, a write lock of the open file
// description) that the entry asks for; this process's copies of the
// descriptors are closed then, so that the child alone holds them. The locks
// go when the object does. Needs root.
class TLocksOfAnother
{
public:
    enum TLock { Exclusive, Shared, WriteLock };
    struct THeld
    {
        int fd;
        TLock lock = Exclusive;
    };
    // With bHandOver the process that took the locks hands them to a child
    // of its own and ends, as a program that forks and exits does.
    TLocksOfAnother(uid_t nUid, const std::vector<THeld> &pHeld, bool bHandOver = false);
    ~TLocksOfAnother();
    TLocksOfAnother(const TLocksOfAnother &) = delete;
    TLocksOfAnother &operator=(const TLocksOfAnother &) = delete;
    // False, with the reason, when the child could not take every lock.
    bool Holding(QString *pWhyNot = nullptr) const;

private:
    pid_t v_child = -1;
    int v_release = -1;
    int v_ended = -1;
    bool v_handedOver = false;
    QString v_whyNot;
};

// Free ids for the account, or the reason there are none.
std::optional<TAccount> FreeAccount(QString *pWhyNot);

struct TRun
{
    bool ran = false; // false: the child could not be set up, see whyNot
    QString whyNot;
    int exitCode = -1;
    QByteArray output;
};

// Runs the tests of `filter` of this program as the account, with the
// umask, in env, its primary group as `primary` says.
TRun RunAs(const TAccount &account, TPrimaryGroup primary, mode_t umask, const QString &filter,
           const QProcessEnvironment &env);

// A folder's group, mode and access ACL, and whether it counts as writable
// by its owner alone.
struct TGroupCase
{
    const char *what;
    TPrimaryGroup primary;
    bool sharedGroup; // the folder has the shared group, not the primary one
    mode_t mode;
    const char *acl; // entries to add, as setfacl -m takes them, or none
    bool ownerAlone;
};

// In a test run as root: runs `filter` as the account once per case of the
// table, with a umask of 002 and the case in the environment, and expects
// each run to pass one test. Skips where no account can be run, and the
// cases with an ACL where none can be set.
void RunGroupCases(const QString &filter);

// In the child of RunGroupCases: a folder of the account's with the case's
// group, mode and ACL, holding an empty folder "inner" (mode 0700), and whether
// it counts as writable by its owner alone. None in any other run.
struct TGroupCaseHere
{
    QString what;
    QString folder;
    bool ownerAlone = false;
};
std::optional<TGroupCaseHere> GroupCaseOfThisRun();

} // namespace testaccount
