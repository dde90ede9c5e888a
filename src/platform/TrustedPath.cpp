#include "platform/TrustedPath.h"

#include "platform/UniqueFd.h"

#include <QByteArray>
#include <QFile>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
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

int Fail(int nErrno, const QString &szWhy, QString *pWhy)
{
    if (pWhy)
        *pWhy = szWhy;
    errno = nErrno;
    return -1;
}

int FailErrno(const QString &szWhat, QString *pWhy)
{
    const int error = errno;
    return Fail(error, QStringLiteral("\"%1\": %2").arg(szWhat, QString::fromLocal8Bit(std::strerror(error))), pWhy);
}

// Runs one reentrant look-up of the user or group database into `buffer`,
// growing it while the entry does not fit. False when there is no entry.
template <typename Entry, typename Lookup> bool LookUp(Entry &entry, std::vector<char> &buffer, Lookup lookup)
{
    // Far beyond any real entry; a group listing more members is no private one.
    constexpr std::size_t kMaxBuffer = std::size_t(1) << 22;
    buffer.resize(1024);
    for (;;) {
        Entry *found = nullptr;
        const int error = lookup(&entry, buffer.data(), buffer.size(), &found);
        if (error == 0)
            return found != nullptr;
        if (error != ERANGE || buffer.size() >= kMaxBuffer)
            return false;
        buffer.resize(buffer.size() * 2);
    }
}

} // namespace

bool IsTrustedOwner(uid_t nUid)
{
    return nUid == 0 || nUid == ::geteuid();
}

bool IsPrivateGroup(gid_t nGid)
{
    const uid_t uid = ::geteuid();
    struct passwd user;
    std::vector<char> userBuffer;
    if (!LookUp(user, userBuffer, [uid](struct passwd *e, char *b, std::size_t n, struct passwd **r) {
            return ::getpwuid_r(uid, e, b, n, r);
        }))
        return false;
    if (user.pw_gid != nGid)
        return false;
    struct group group;
    std::vector<char> groupBuffer;
    if (!LookUp(group, groupBuffer, [nGid](struct group *e, char *b, std::size_t n, struct group **r) {
            return ::getgrgid_r(nGid, e, b, n, r);
        }))
        return false;
    if (std::strcmp(group.gr_name, user.pw_name) != 0)
        return false;
    for (char **member = group.gr_mem; member && *member; ++member)
        if (std::strcmp(*member, user.pw_name) != 0)
            return false;
    return true;
}

bool WritableByOthers(const struct stat &st)
{
    if ((st.st_mode & S_IWOTH) != 0)
        return true;
    return (st.st_mode & S_IWGRP) != 0 && !IsPrivateGroup(st.st_gid);
}

namespace {

// The walk; missing folders are made with nLastMode for the last component
// and nAboveMode for those before it (not at all where the mode is 0).
int Walk(const QString &szPath, bool bFollowLastLink, mode_t nAboveMode, mode_t nLastMode, QString *pWhy)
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
    std::deque<QByteArray> todo;
    PushComponents(path, todo);

    std::vector<Step> chain;
    {
        Step root{UniqueFd(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)), {}, QByteArray()};
        if (!root.fd.valid() || ::fstat(root.fd.get(), &root.st) != 0)
            return FailErrno(QStringLiteral("/"), pWhy);
        if (!IsTrustedOwner(root.st.st_uid))
            return Fail(EPERM, QStringLiteral("\"/\" belongs to another user"), pWhy);
        chain.push_back(std::move(root));
    }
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
        const Step &parent = chain.back();
        // Under a folder others may write into, only a sticky bit keeps them
        // from renaming what is ours, and only what is root's or ours is safe
        // from them there.
        if (WritableByOthers(parent.st) && (parent.st.st_mode & S_ISVTX) == 0)
            return Fail(EPERM, QStringLiteral("\"%1\" can be written by other users").arg(Shown(chain)), pWhy);
        UniqueFd fd(::openat(parent.fd.get(), name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        bool created = false;
        const mode_t createMode = todo.empty() ? nLastMode : nAboveMode;
        if (!fd.valid() && errno == ENOENT && createMode != 0) {
            created = ::mkdirat(parent.fd.get(), name.constData(), createMode) == 0;
            if (!created && errno != EEXIST)
                return FailErrno(Shown(chain, name), pWhy);
            fd.reset(::openat(parent.fd.get(), name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        }
        struct stat st;
        if (!fd.valid() || ::fstat(fd.get(), &st) != 0)
            return FailErrno(Shown(chain, name), pWhy);
        if (!IsTrustedOwner(st.st_uid))
            return Fail(EPERM, QStringLiteral("\"%1\" belongs to another user").arg(Shown(chain, name)), pWhy);
        if (S_ISLNK(st.st_mode)) {
            if (todo.empty() && !bFollowLastLink)
                return Fail(ELOOP, QStringLiteral("\"%1\" is a link").arg(Shown(chain, name)), pWhy);
            if (++links > kMaxLinks)
                return Fail(ELOOP, QStringLiteral("\"%1\": too many links").arg(Shown(chain, name)), pWhy);
            char target[PATH_MAX];
            const ssize_t n = ::readlinkat(fd.get(), "", target, sizeof target);
            if (n < 0)
                return FailErrno(Shown(chain, name), pWhy);
            if (n == 0 || std::size_t(n) >= sizeof target)
                return Fail(ENOENT, QStringLiteral("\"%1\" is a link to no usable name").arg(Shown(chain, name)), pWhy);
            const QByteArray to(target, n);
            if (to.startsWith('/'))
                chain.erase(chain.begin() + 1, chain.end());
            PushComponents(to, todo);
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
    const Step &folder = chain.back();
    if (WritableByOthers(folder.st) && (folder.st.st_mode & S_ISVTX) == 0)
        return Fail(EPERM, QStringLiteral("\"%1\" can be written by other users").arg(Shown(chain)), pWhy);
    const int fd = ::openat(folder.fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return FailErrno(Shown(chain), pWhy);
    return fd;
}

} // namespace

int OpenTrustedFolder(const QString &szPath, bool bFollowLastLink, mode_t nCreateMode, QString *pWhy)
{
    return Walk(szPath, bFollowLastLink, nCreateMode, nCreateMode, pWhy);
}

int MakeTrustedFolder(const QString &szPath, mode_t nMode, mode_t nParentMode, QString *pWhy)
{
    return Walk(szPath, false, nParentMode, nMode, pWhy);
}

} // namespace platform
