#include "platform/TrustedPath.h"

#include "platform/Accounts.h"
#include "platform/UniqueFd.h"

#include <QByteArray>
#include <QFile>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace platform {

namespace {

// As many links as the kernel follows on one path.
constexpr int kMaxLinks = 40;

// One folder passed on the way, held open so that it cannot be swapped.
struct Step
{
    UniqueFd fd;
    struct stat st;
    QByteArray name;
};

// Puts the components of `path` in front of what is left to walk.
void PushComponents(const QByteArray &path, std::deque<QByteArray> &todo)
{
    std::vector<QByteArray> parts;
    for (const QByteArray &part : path.split('/'))
        if (!part.isEmpty() && part != ".")
            parts.push_back(part);
    todo.insert(todo.begin(), parts.begin(), parts.end());
}

// The path walked so far, followed by `name`, as the user knows it.
QString Shown(const std::vector<Step> &chain, const QByteArray &name = QByteArray())
{
    QByteArray out;
    for (std::size_t i = 1; i < chain.size(); ++i)
        out += '/' + chain[i].name;
    if (!name.isEmpty())
        out += '/' + name;
    return out.isEmpty() ? QStringLiteral("/") : QFile::decodeName(out);
}

// A refusal, with errno and the reason set: false for a step that answers
// whether it passed, no descriptor for one that answers with a folder.
struct Refusal
{
    operator bool() const { return false; }
    operator UniqueFd() const { return UniqueFd(); }
};

Refusal Fail(int nErrno, const QString &szWhy, QString *pWhy)
{
    if (pWhy)
        *pWhy = szWhy;
    errno = nErrno;
    return Refusal();
}

Refusal FailErrno(const QString &szWhat, QString *pWhy)
{
    const int error = errno;
    return Fail(error, QStringLiteral("\"%1\": %2").arg(szWhat, QString::fromLocal8Bit(std::strerror(error))), pWhy);
}

// True when an account other than nUid has nGid as its primary group, or
// when that cannot be ruled out: the database could not be read to its end,
// or it holds more accounts than any real system has.
bool PrimaryGroupOfAnother(gid_t nGid, uid_t nUid)
{
    constexpr long kMaxAccounts = 1L << 20;
    bool another = false;
    const TLookUp walked = ForEachAccount(
        [&](const TAccountEntry &account) {
            another = account.gid == nGid && account.uid != nUid;
            return !another;
        },
        kMaxAccounts);
    return another || walked != TLookUp::Found;
}

// The private group of the user nUid, if it has one.
std::optional<gid_t> LookUpPrivateGroup(uid_t nUid)
{
    TAccountEntry user;
    if (LookUpAccount(nUid, &user) != TLookUp::Found)
        return std::nullopt;
    TGroupEntry group;
    if (LookUpGroup(user.gid, &group) != TLookUp::Found || group.name != user.name)
        return std::nullopt;
    for (const QByteArray &member : group.members)
        if (member != user.name)
            return std::nullopt;
    if (PrimaryGroupOfAnother(user.gid, nUid))
        return std::nullopt;
    return user.gid;
}

// This process's user's private group, if it has one, looked up once per
// user id (a forked child that becomes another user asks anew): every
// group-writable folder on every path checked asks, and the walk of the
// password database takes long in a large network directory. None, even
// from a look-up that failed, is kept too: it only refuses.
std::optional<gid_t> OwnPrivateGroup()
{
    struct Known
    {
        uid_t uid;
        std::optional<gid_t> group;
    };
    static std::mutex looking;
    static std::optional<Known> known;
    const uid_t uid = ::geteuid();
    const std::lock_guard<std::mutex> lock(looking);
    if (!known || known->uid != uid)
        known = Known{uid, LookUpPrivateGroup(uid)};
    return known->group;
}

// The kernel's form of an access ACL, the value of the extended attribute
// "system.posix_acl_access": a version, then entries of a tag, permissions
// and an id, all little-endian.
constexpr const char *kAccessAcl = "system.posix_acl_access";
constexpr std::size_t kAclHeader = 4;
constexpr std::size_t kAclEntry = 8;
constexpr std::uint32_t kAclVersion = 2;
constexpr std::uint16_t kAclUserObj = 0x01;
constexpr std::uint16_t kAclUser = 0x02;
constexpr std::uint16_t kAclGroupObj = 0x04;
constexpr std::uint16_t kAclGroup = 0x08;
constexpr std::uint16_t kAclMask = 0x10;
constexpr std::uint16_t kAclOther = 0x20;
// The largest value an extended attribute can have.
constexpr std::size_t kMaxAcl = 65536;

std::uint32_t LittleEndian(const unsigned char *p, std::size_t nBytes)
{
    std::uint32_t value = 0;
    for (std::size_t i = nBytes; i-- > 0;)
        value = value << 8 | p[i];
    return value;
}

// The rights (kOthersRead, kOthersWrite) that the access ACL in `acl` gives
// anyone but the owner of `st` and this user. The owner's and everyone's
// entries are the mode's bits, which the caller checks; the mask bounds all
// other entries. A value in no form the kernel writes gives every right.
unsigned AclRightsOfOthers(const unsigned char *acl, std::size_t nSize, const struct stat &st)
{
    constexpr unsigned kAll = kOthersRead | kOthersWrite;
    if (nSize < kAclHeader || (nSize - kAclHeader) % kAclEntry != 0 || LittleEndian(acl, 4) != kAclVersion)
        return kAll;
    std::optional<std::optional<gid_t>> ownGroup;
    const auto isOwnGroup = [&ownGroup](gid_t gid) {
        if (!ownGroup)
            ownGroup = OwnPrivateGroup();
        return *ownGroup == gid;
    };
    unsigned mask = kAll; // without a mask every entry stands as it is
    unsigned others = 0;
    for (std::size_t at = kAclHeader; at < nSize; at += kAclEntry) {
        const unsigned char *entry = acl + at;
        const std::uint32_t tag = LittleEndian(entry, 2);
        const unsigned rights = LittleEndian(entry + 2, 2) & kAll;
        const std::uint32_t id = LittleEndian(entry + 4, 4);
        switch (tag) {
        case kAclUserObj:
        case kAclOther: break;
        case kAclUser:
            if (id != st.st_uid && id != ::geteuid())
                others |= rights;
            break;
        case kAclGroupObj:
            if (rights && !isOwnGroup(st.st_gid))
                others |= rights;
            break;
        case kAclGroup:
            if (rights && !isOwnGroup(gid_t(id)))
                others |= rights;
            break;
        case kAclMask: mask = rights; break;
        default: return kAll;
        }
    }
    return others & mask;
}

enum class TAcl { None, Read, Unreadable };

// Reads the access ACL of the file open as fd, which may be open only as a
// path (O_PATH), into `acl`.
TAcl ReadAccessAcl(int fd, std::vector<unsigned char> &acl)
{
    acl.resize(kMaxAcl);
    ssize_t n = ::fgetxattr(fd, kAccessAcl, acl.data(), acl.size());
    if (n < 0 && errno == EBADF) {
        // Opened as a path only: through its name in /proc, which needs no
        // right on the file, or else opened again for reading.
        const QByteArray path = "/proc/self/fd/" + QByteArray::number(fd);
        n = ::getxattr(path.constData(), kAccessAcl, acl.data(), acl.size());
        if (n < 0 && errno == ENOENT) {
            const UniqueFd readable(::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            n = readable.valid() ? ::fgetxattr(readable.get(), kAccessAcl, acl.data(), acl.size()) : -1;
        }
    }
    if (n < 0)
        return errno == ENODATA || errno == ENOTSUP ? TAcl::None : TAcl::Unreadable;
    acl.resize(std::size_t(n));
    return TAcl::Read;
}

} // namespace

bool IsTrustedOwner(uid_t nUid) { return nUid == 0 || nUid == ::geteuid(); }

bool IsPrivateGroup(gid_t nGid) { return OwnPrivateGroup() == nGid; }

bool AccessAclLetsOthersWrite(const QByteArray &acl, const struct stat &st)
{
    return (AclRightsOfOthers(reinterpret_cast<const unsigned char *>(acl.constData()), std::size_t(acl.size()), st)
            & kOthersWrite)
           != 0;
}

bool OthersHaveRights(int fd, const struct stat &st, unsigned nRights)
{
    // kOthersRead and kOthersWrite are the bits of everyone's class.
    if ((st.st_mode & nRights) != 0)
        return true;
    // With an ACL the group bits are its mask: without them no entry but the
    // owner's and everyone's gives anyone these rights.
    if ((st.st_mode & (nRights << 3)) == 0)
        return false;
    std::vector<unsigned char> acl;
    switch (ReadAccessAcl(fd, acl)) {
    case TAcl::None: return !IsPrivateGroup(st.st_gid);
    case TAcl::Read: return (AclRightsOfOthers(acl.data(), acl.size(), st) & nRights) != 0;
    case TAcl::Unreadable: break;
    }
    return true;
}

bool WritableByOthers(int fd, const struct stat &st) { return OthersHaveRights(fd, st, kOthersWrite); }

namespace {

// The components of szPath from "/"; a relative path counts from the working
// folder.
bool AbsolutePath(const QString &szPath, std::deque<QByteArray> &todo, QString *pWhy)
{
    QByteArray path = QFile::encodeName(szPath);
    if (path.isEmpty() || path.contains('\0'))
        return Fail(EINVAL, QStringLiteral("\"%1\" is no folder name").arg(szPath), pWhy);
    if (!path.startsWith('/')) {
        char *cwd = ::getcwd(nullptr, 0);
        if (!cwd)
            return FailErrno(QStringLiteral("."), pWhy);
        path = QByteArray(cwd) + '/' + path;
        std::free(cwd);
    }
    PushComponents(path, todo);
    return true;
}

// Starts a walk at "/", which must be root's or ours.
bool StartAtRoot(std::vector<Step> &chain, QString *pWhy)
{
    Step root{UniqueFd(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)), {}, QByteArray()};
    if (!root.fd.valid() || ::fstat(root.fd.get(), &root.st) != 0)
        return FailErrno(QStringLiteral("/"), pWhy);
    if (!IsTrustedOwner(root.st.st_uid))
        return Fail(EPERM, QStringLiteral("\"/\" belongs to another user"), pWhy);
    chain.push_back(std::move(root));
    return true;
}

// Under a folder others may write into, only a sticky bit keeps them from
// renaming what is ours, and only what is root's or ours is safe from them
// there.
bool MayPassThrough(const std::vector<Step> &chain, QString *pWhy)
{
    const Step &folder = chain.back();
    if (WritableByOthers(folder.fd.get(), folder.st) && (folder.st.st_mode & S_ISVTX) == 0)
        return Fail(EPERM, QStringLiteral("\"%1\" can be written by other users").arg(Shown(chain)), pWhy);
    return true;
}

// Opens `name` in the last folder of the chain, never through a link at that
// name, making it as a folder with nCreateMode when it is missing and the mode
// is not 0. *pCreated tells whether it was made here.
UniqueFd OpenComponent(const std::vector<Step> &chain, const QByteArray &name, mode_t nCreateMode, bool *pCreated,
                       QString *pWhy)
{
    const int parent = chain.back().fd.get();
    UniqueFd fd(::openat(parent, name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    *pCreated = false;
    if (!fd.valid() && errno == ENOENT && nCreateMode != 0) {
        *pCreated = ::mkdirat(parent, name.constData(), nCreateMode) == 0;
        if (!*pCreated && errno != EEXIST)
            return FailErrno(Shown(chain, name), pWhy);
        fd.reset(::openat(parent, name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    }
    if (!fd.valid())
        return FailErrno(Shown(chain, name), pWhy);
    return fd;
}

// Follows the link `name`, open as `link`: its target's components go in
// front of what is left to walk, and an absolute target starts again at "/".
// *pLinks counts the links followed on this walk.
bool FollowLink(const UniqueFd &link, const QByteArray &name, std::vector<Step> &chain, std::deque<QByteArray> &todo,
                int *pLinks, QString *pWhy)
{
    if (++*pLinks > kMaxLinks)
        return Fail(ELOOP, QStringLiteral("\"%1\": too many links").arg(Shown(chain, name)), pWhy);
    char target[PATH_MAX];
    const ssize_t n = ::readlinkat(link.get(), "", target, sizeof target);
    if (n < 0)
        return FailErrno(Shown(chain, name), pWhy);
    if (n == 0 || std::size_t(n) >= sizeof target)
        return Fail(ENOENT, QStringLiteral("\"%1\" is a link to no usable name").arg(Shown(chain, name)), pWhy);
    const QByteArray to(target, n);
    if (to.startsWith('/'))
        chain.erase(chain.begin() + 1, chain.end());
    PushComponents(to, todo);
    return true;
}

// The walk; missing folders are made with nLastMode for the last component
// and nAboveMode for those before it (not at all where the mode is 0).
UniqueFd Walk(const QString &szPath, bool bFollowLastLink, mode_t nAboveMode, mode_t nLastMode, QString *pWhy)
{
    std::deque<QByteArray> todo;
    std::vector<Step> chain;
    if (!AbsolutePath(szPath, todo, pWhy) || !StartAtRoot(chain, pWhy))
        return UniqueFd();
    int links = 0;
    while (!todo.empty()) {
        const QByteArray name = todo.front();
        todo.pop_front();
        if (name == "..") {
            // The folder passed before, held open: the real parent.
            if (chain.size() > 1)
                chain.pop_back();
            continue;
        }
        if (!MayPassThrough(chain, pWhy))
            return UniqueFd();
        const mode_t createMode = todo.empty() ? nLastMode : nAboveMode;
        bool created = false;
        UniqueFd fd = OpenComponent(chain, name, createMode, &created, pWhy);
        if (!fd.valid())
            return UniqueFd();
        struct stat st;
        if (::fstat(fd.get(), &st) != 0)
            return FailErrno(Shown(chain, name), pWhy);
        if (!IsTrustedOwner(st.st_uid))
            return Fail(EPERM, QStringLiteral("\"%1\" belongs to another user").arg(Shown(chain, name)), pWhy);
        if (S_ISLNK(st.st_mode)) {
            if (todo.empty() && !bFollowLastLink)
                return Fail(ELOOP, QStringLiteral("\"%1\" is a link").arg(Shown(chain, name)), pWhy);
            if (!FollowLink(fd, name, chain, todo, &links, pWhy))
                return UniqueFd();
            continue;
        }
        if (!S_ISDIR(st.st_mode))
            return Fail(ENOTDIR, QStringLiteral("\"%1\" is not a folder").arg(Shown(chain, name)), pWhy);
        if (created) {
            // Exactly the mode asked for, whatever the umask.
            const UniqueFd made(::openat(fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (!made.valid() || ::fchmod(made.get(), createMode) != 0 || ::fstat(made.get(), &st) != 0)
                return FailErrno(Shown(chain, name), pWhy);
        }
        chain.push_back(Step{std::move(fd), st, name});
    }
    if (!MayPassThrough(chain, pWhy))
        return UniqueFd();
    UniqueFd folder(::openat(chain.back().fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid())
        return FailErrno(Shown(chain), pWhy);
    return folder;
}

} // namespace

UniqueFd OpenTrustedFolder(const QString &szPath, bool bFollowLastLink, mode_t nCreateMode, QString *pWhy)
{
    return Walk(szPath, bFollowLastLink, nCreateMode, nCreateMode, pWhy);
}

UniqueFd MakeTrustedFolder(const QString &szPath, mode_t nMode, mode_t nParentMode, QString *pWhy)
{
    return Walk(szPath, false, nParentMode, nMode, pWhy);
}

} // namespace platform
