#pragma once
// Opening a folder by a path that no other user can steer.
//
// The kernel resolves a path in one go and follows every link on it. A user
// who owns a folder or a link anywhere on the way can rename a folder away
// or put a link in its place between a check and a write, and so send a
// write of root's into any folder. The path is therefore walked from "/"
// one component at a time, each opened without following a link, and a
// link is read and followed here. On the way
//   - every folder and every link must belong to root or to this user;
//   - a folder that others may write into is passed only when it has its
//     sticky bit and the next component belongs to root or to this user.
// So a folder inside another user's home is refused to root even when root
// owns it: the home's owner could rename it away.
//
// "Others" are all but the folder's owner, and its group unless that group
// is this user's private group. Systems that give every user a group of
// their own and a umask of 002 make group-writable folders that nobody else
// may write into. An access ACL can let further users and groups write: they
// count as others too, unless they are the owner, this user or this user's
// private group.

#include "platform/UniqueFd.h"

#include <QByteArray>
#include <QString>

#include <sys/stat.h>
#include <sys/types.h>

namespace platform {

// True for root and for this process's effective user: the owners the walk
// trusts.
bool IsTrustedOwner(uid_t nUid);

// True when nGid is the private group of this process's effective user: the
// user's primary group, named as the user, listing no other member, and the
// primary group of no other account. A user or group the system cannot look
// up, or a password database that cannot be read to its end, has none. Looked
// up once per process and user: accounts changed later are not seen.
bool IsPrivateGroup(gid_t nGid);

// Rights on a file or folder, as the bits of everyone's class in its mode.
constexpr unsigned kOthersRead = S_IROTH;
constexpr unsigned kOthersWrite = S_IWOTH;

// True when someone but the owner of the file or folder open as fd and this
// user has one of nRights on it: anyone at all, its group unless that is
// this user's private group, or a user or group its access ACL names (as far
// as the ACL's mask allows). fd may be open in any way (O_PATH will do), st
// is its status. An ACL that cannot be read counts as giving every right.
// The one rule of who else may use what the program keeps.
bool OthersHaveRights(int fd, const struct stat &st, unsigned nRights);

// OthersHaveRights(fd, st, kOthersWrite): the rule of who else may write
// into a folder.
bool WritableByOthers(int fd, const struct stat &st);

// Whether an access ACL, as the kernel gives it (the value of the extended
// attribute "system.posix_acl_access"), lets anyone but the owner of st and
// this user write, as far as its mask allows. Everyone's entry is the mode's
// and not looked at. A value in no form the kernel writes counts as letting
// others write.
bool AccessAclLetsOthersWrite(const QByteArray &acl, const struct stat &st);

// Opens the folder szPath (read-only, as a directory) through that walk; a
// relative path counts from the working folder. A link as the last
// component is followed only with bFollowLastLink. With nCreateMode non-zero,
// missing folders are made on the way with exactly that mode. The folder
// itself must not be writable by others unless it has its sticky bit; what
// more it must be (its owner, its mode) the caller checks on the descriptor.
// Returns the descriptor, or none with errno set (EPERM where the rule
// refuses) and the reason, naming the component, in *pWhy.
UniqueFd OpenTrustedFolder(const QString &szPath, bool bFollowLastLink, mode_t nCreateMode = 0,
                           QString *pWhy = nullptr);

// Opens the folder szPath through the same walk, making it when it is
// missing with exactly nMode, whatever the umask; missing folders above it
// are made with nParentMode, or refused when that is 0. A link at its own
// name is not followed. The descriptor, or none as above.
UniqueFd MakeTrustedFolder(const QString &szPath, mode_t nMode, mode_t nParentMode = 0, QString *pWhy = nullptr);

} // namespace platform
