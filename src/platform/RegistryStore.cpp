#include "platform/RegistryStore.h"

#include "platform/Log.h"
#include "platform/OwnFile.h"
#include "platform/TrustedPath.h"
#include "platform/UniqueFd.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::store {

namespace {

// A writer that holds the lock longer than this is taken as stuck: give up
// instead of freezing the caller.
constexpr auto kLockPatience = std::chrono::seconds(5);

// Corrupt: does not parse, or is larger than kMaxStoreBytes.
// Foreign: not the user's alone (see ownStoreFile).
enum class LoadStatus { Missing, Ok, Corrupt, Foreign, Unreadable };

const char *const kStoreName = "registry.json";
// A store kept aside goes to the first of "registry.json.bad",
// "registry.json.bad.1" ... that takes it.
const char *const kBadName = "registry.json.bad";
constexpr int kKeptNames = 10;
const char *const kLockName = "registry.json.lock";

// What identifies one version of the store file: replacing the file gives a
// new inode, editing it in place a new size or modification time, and a new
// status-change time, which unlike the modification time cannot be set back.
struct FileKey
{
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    std::int64_t mtimeSec = 0;
    long mtimeNsec = 0;
    std::int64_t ctimeSec = 0;
    long ctimeNsec = 0;

    static FileKey of(const struct stat &st)
    {
        FileKey k;
        k.dev = st.st_dev;
        k.ino = st.st_ino;
        k.size = st.st_size;
        k.mtimeSec = static_cast<std::int64_t>(st.st_mtim.tv_sec);
        k.mtimeNsec = st.st_mtim.tv_nsec;
        k.ctimeSec = static_cast<std::int64_t>(st.st_ctim.tv_sec);
        k.ctimeNsec = st.st_ctim.tv_nsec;
        return k;
    }
    bool operator==(const FileKey &) const = default;
};

// Whether the store file open as fd is the user's alone (OwnFile.h). Another
// account could rewrite any other, and its values would enter the next save.
bool ownStoreFile(RegRoot root, int fd, const struct stat &st)
{
    return IsOwnFile(fd, st, root == RegRoot::LocalMachine ? TOwnUse::MachineStore : TOwnUse::Store);
}

// Opens the store file in the folder `dirfd`, never through a link, and
// tells from its status alone what it is. Missing. Unreadable: a link, a
// folder or any other kind of file but a regular one, which reads as empty
// and is never replaced, or a file the user may not read; errno says why.
// Foreign: a file that is not the user's alone, whether or not the user may
// read it, open as a path only: it is never read. Ok: open for reading.
LoadStatus openStoreFile(RegRoot root, int dirfd, UniqueFd &fd, struct stat &st)
{
    // Another of the user's processes may replace the file between the two
    // opens below; a few tries see it settle.
    for (int attempt = 0; attempt < 8; ++attempt) {
        fd.reset(::openat(dirfd, kStoreName, O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (!fd.valid())
            return errno == ENOENT ? LoadStatus::Missing : LoadStatus::Unreadable;
        if (::fstat(fd.get(), &st) != 0)
            return LoadStatus::Unreadable;
        if (!S_ISREG(st.st_mode)) {
            errno = S_ISDIR(st.st_mode) ? EISDIR : S_ISLNK(st.st_mode) ? ELOOP : EINVAL;
            fd.reset();
            return LoadStatus::Unreadable;
        }
        if (!ownStoreFile(root, fd.get(), st))
            return LoadStatus::Foreign;
        UniqueFd readable(::openat(dirfd, kStoreName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (!readable.valid() && errno != ENOENT && errno != ELOOP) {
            fd.reset();
            return LoadStatus::Unreadable;
        }
        struct stat now;
        if (readable.valid() && ::fstat(readable.get(), &now) == 0 && now.st_dev == st.st_dev
            && now.st_ino == st.st_ino) {
            fd = std::move(readable);
            st = now;
            return LoadStatus::Ok;
        }
    }
    fd.reset();
    errno = EAGAIN;
    return LoadStatus::Unreadable;
}

// Reads the file to its end; a file that grows beyond kMaxStoreBytes while
// it is read is Corrupt.
LoadStatus readAll(int fd, QByteArray &bytes, off_t sizeHint)
{
    bytes.clear();
    bytes.reserve(static_cast<qsizetype>(std::clamp<off_t>(sizeHint, 0, kMaxStoreBytes)) + 1);
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n == 0)
            return LoadStatus::Ok;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return LoadStatus::Unreadable;
        }
        if (bytes.size() + n > kMaxStoreBytes)
            return LoadStatus::Corrupt;
        bytes.append(buf, n);
    }
}

LoadStatus parseTree(const QByteArray &bytes, Node &root)
{
    root = Node();
    if (!readTree(bytes, root)) {
        root = Node();
        return LoadStatus::Corrupt;
    }
    return LoadStatus::Ok;
}

bool writeAll(int fd, QByteArrayView bytes)
{
    const char *p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, static_cast<size_t>(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false; // a write that makes no progress would loop for ever
        p += n;
        left -= n;
    }
    return true;
}

// Writes `bytes` as `finalName` in the folder `dirfd`: into a new file
// created exclusively under a "registry.json.XXXXXX" name, then renamed over
// the final name. A link at the final name is replaced, never followed.
// On success `written` keeps the new file open and `st` describes it.
bool replaceFile(int dirfd, const char *finalName, QByteArrayView bytes, mode_t mode, UniqueFd &written,
                 struct stat &st)
{
    QByteArray temp;
    UniqueFd fd = CreateUniqueFile(dirfd, kStoreName, O_WRONLY, 0600, &temp);
    if (!fd.valid())
        return false;
    // A file system that cannot sync (EINVAL) still gets the file.
    const bool ok = ::fchmod(fd.get(), mode) == 0 && writeAll(fd.get(), bytes) &&
                    (::fsync(fd.get()) == 0 || errno == EINVAL) &&
                    ::renameat(dirfd, temp.constData(), dirfd, finalName) == 0;
    if (!ok) {
        const int error = errno;
        ::unlinkat(dirfd, temp.constData(), 0);
        errno = error;
        return false;
    }
    // After the rename, which gives the file a new status-change time. Should
    // that fail, a key that matches nothing makes the next read parse the file.
    if (::fstat(fd.get(), &st) != 0)
        st = {};
    written = std::move(fd);
    return true;
}

// Removes temporary files that a writer killed mid-write left behind. Runs
// under the store's lock, when no writer of ours has one open. Only regular
// files of this user are removed; a link of that name is left alone.
void removeStaleTemps(int dirfd)
{
    for (const QByteArray &name : FolderEntryNames(dirfd)) {
        struct stat st;
        if (IsUniqueFileName(name.constData(), kStoreName)
            && ::fstatat(dirfd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)
            && st.st_uid == ::geteuid())
            ::unlinkat(dirfd, name.constData(), 0);
    }
}

// Exclusive lock on "<store>.lock" in the store's folder (shown as
// `shown`), held for the life of the object. The wait blocks in the kernel,
// which hands the lock on as soon as it is free, and ends after
// kLockPatience. Only the writers need the lock file: it is the user's alone
// (OwnFile.h), or another user could hold the store's lock.
class StoreLock
{
public:
    StoreLock(int dirfd, const QString &shown)
    {
        OwnLock lock = LockOwnFile(dirfd, kLockName, shown, [](UniqueFd &fd) {
            struct stat st;
            if (::fstat(fd.get(), &st) != 0)
                return errno;
            return waitForLock(fd, LockId{st.st_dev, st.st_ino}) ? 0 : EWOULDBLOCK;
        });
        if (lock.outcome == OwnLock::Outcome::Locked)
            m_fd = std::move(lock.fd);
        else if (lock.outcome == OwnLock::Outcome::Failed)
            m_openError = lock.error;
    }
    StoreLock(const StoreLock &) = delete;
    StoreLock &operator=(const StoreLock &) = delete;
    // Closing the descriptor releases the lock.
    bool locked() const { return m_fd.valid(); }
    // Why the lock file could not be had (a read-only folder, say); 0 when
    // it was there but the lock was not granted in time.
    int openError() const { return m_openError; }

private:
    using LockId = std::pair<dev_t, ino_t>;

    // Lock files whose helper was left waiting after the deadline. While one
    // waits, later writes to the same store poll until the deadline instead
    // of leaving one more thread and descriptor behind each. A helper may
    // still edit the list while the program ends, so the list and its mutex
    // are made once and never destroyed.
    static std::mutex &strandedMutex()
    {
        static auto *const m = new std::mutex;
        return *m;
    }
    static std::vector<LockId> &stranded()
    {
        static auto *const v = new std::vector<LockId>;
        return *v;
    }
    static bool isStranded(LockId id)
    {
        std::lock_guard<std::mutex> g(strandedMutex());
        const auto &v = stranded();
        return std::find(v.begin(), v.end(), id) != v.end();
    }
    static bool pollForLock(int fd)
    {
        const auto deadline = std::chrono::steady_clock::now() + kLockPatience;
        while (std::chrono::steady_clock::now() < deadline) {
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        qCDebug(lcPlatform).noquote() << "The settings lock is still held since an earlier write timed out";
        return false;
    }

    // flock has no time-out: a helper thread blocks in it while this thread
    // waits with a deadline. A helper that gets the lock after the deadline
    // closes its descriptor, which releases the lock at once.
    static bool waitForLock(UniqueFd &fd, LockId id)
    {
        if (isStranded(id))
            return pollForLock(fd.get());
        struct Wait
        {
            std::mutex m;
            std::condition_variable cv;
            bool done = false;
            bool abandoned = false;
            bool ok = false;
        };
        auto w = std::make_shared<Wait>();
        const int raw = fd.get();
        try {
            std::thread([w, raw, id] {
                int r;
                do
                    r = ::flock(raw, LOCK_EX);
                while (r != 0 && errno == EINTR);
                std::lock_guard<std::mutex> g(w->m);
                if (w->abandoned) {
                    ::close(raw);
                    std::lock_guard<std::mutex> s(strandedMutex());
                    auto &v = stranded();
                    v.erase(std::remove(v.begin(), v.end(), id), v.end());
                    return;
                }
                w->done = true;
                w->ok = r == 0;
                w->cv.notify_all();
            }).detach();
        } catch (const std::system_error &e) {
            qCDebug(lcPlatform).noquote() << "No thread to wait for the settings lock:" << e.what();
            return false;
        }
        std::unique_lock<std::mutex> g(w->m);
        if (!w->cv.wait_for(g, kLockPatience, [&] { return w->done; })) {
            w->abandoned = true;
            fd.release(); // the helper closes it
            std::lock_guard<std::mutex> s(strandedMutex());
            stranded().push_back(id);
            return false;
        }
        return w->ok;
    }

    UniqueFd m_fd;
    int m_openError = 0;
};

// Why the last failed change of each root was not stored.
std::mutex g_failureMutex;
RegFailure g_failure[2];

void noteFailure(RegRoot root, RegFailure failure)
{
    std::lock_guard<std::mutex> g(g_failureMutex);
    g_failure[root == RegRoot::CurrentUser ? 0 : 1] = std::move(failure);
}

RegFailure failureOf(int error, const QString &folder)
{
    RegFailure f;
    f.folder = folder;
    if (error == ENOSPC || error == EDQUOT || error == EFBIG) {
        f.kind = RegFailure::Kind::Full;
    } else {
        f.kind = error == EACCES || error == EROFS || error == EPERM ? RegFailure::Kind::ReadOnly
                                                                    : RegFailure::Kind::Other;
        f.detail = qt_error_string(error);
    }
    return f;
}

// What kept a change out of the store folder `dir`, which could not be
// opened for it with `error`. A refusal names the first folder on the way
// that another user owns or others may write into; any other failure the
// deepest folder that is there, where one could not be made or written.
// Only for the user's eyes: the walk itself decided.
RegFailure folderFailure(const QString &dir, int error)
{
    const QString clean = QDir::cleanPath(QDir(dir).absolutePath());
    if (error == EPERM) {
        const QStringList parts = clean.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        QString path;
        for (qsizetype i = 0; i <= parts.size(); ++i) {
            if (i > 0)
                path += QLatin1Char('/') + parts[i - 1];
            const QString shown = path.isEmpty() ? QStringLiteral("/") : path;
            const UniqueFd fd(::open(QFile::encodeName(shown).constData(), O_PATH | O_CLOEXEC));
            struct stat st;
            if (!fd.valid() || ::fstat(fd.get(), &st) != 0)
                break;
            const bool last = i == parts.size();
            if (!IsTrustedOwner(st.st_uid) || (last && st.st_uid != ::geteuid())) {
                RegFailure f;
                f.kind = RegFailure::Kind::OthersFolder;
                f.folder = shown;
                f.detail = AccountName(st.st_uid);
                return f;
            }
            if (WritableByOthers(fd.get(), st) && (last || (st.st_mode & S_ISVTX) == 0)) {
                RegFailure f;
                f.kind = RegFailure::Kind::SharedFolder;
                f.folder = shown;
                f.detail = ListingOf(st, false);
                return f;
            }
        }
        return failureOf(error, clean);
    }
    QString existing = clean;
    struct stat st;
    while (existing != QLatin1String("/") && ::stat(QFile::encodeName(existing).constData(), &st) != 0)
        existing = QFileInfo(existing).path();
    return failureOf(error, existing);
}

QString storeDir(RegRoot root)
{
    return root == RegRoot::CurrentUser ? Registry::userConfigDir() : Registry::systemConfigDir();
}

// The parsed store of each root, reused while its file is unchanged. The
// cache keeps the file open so that its inode cannot be reused by a newer
// file with the same size and time stamp.
struct CachedStore
{
    QString file;
    FileKey key;
    UniqueFd fd;
    Node tree;
    // The file the last change replaced. Closing its last descriptor frees
    // its blocks, which takes milliseconds for a large store: that waits for
    // the next change or the end of the process instead of delaying this one.
    UniqueFd replaced;
    // Ok, or why the file reads as empty (Corrupt, Foreign) until it
    // changes, without being looked at again for every query.
    LoadStatus verdict = LoadStatus::Ok;
    // Why the store was last not read, so that it is logged once.
    QString refusal;

    void clear()
    {
        file.clear();
        fd.reset();
        tree = Node();
        verdict = LoadStatus::Ok;
    }
    bool holds(const QString &f, const FileKey &k) const { return fd.valid() && file == f && key == k; }
};

std::mutex g_storeMutex; // guards g_cache
CachedStore g_cache[2];

CachedStore &cacheOf(RegRoot root) { return g_cache[root == RegRoot::CurrentUser ? 0 : 1]; }

// Brings the cache up to date from the store file that openStoreFile found
// `opened` (Ok or Foreign): Ok, or Corrupt or Foreign, which read as empty,
// or Unreadable. A file that is not the user's alone is not read at all, nor
// one beyond kMaxStoreBytes.
LoadStatus loadInto(CachedStore &c, const QString &file, LoadStatus opened, UniqueFd &fd, const struct stat &st)
{
    const FileKey key = FileKey::of(st);
    if (c.holds(file, key))
        return c.verdict;
    c.clear();
    LoadStatus status = opened;
    if (opened == LoadStatus::Ok && st.st_size > kMaxStoreBytes) {
        status = LoadStatus::Corrupt;
    } else if (opened == LoadStatus::Ok) {
        QByteArray data;
        status = readAll(fd.get(), data, st.st_size);
        if (status == LoadStatus::Unreadable)
            return status;
        if (status == LoadStatus::Ok)
            status = parseTree(data, c.tree);
    }
    if (status != LoadStatus::Ok)
        c.tree = Node();
    c.verdict = status;
    c.file = file;
    c.key = key;
    c.fd = std::move(fd);
    return status;
}

} // namespace

// Opens the store's folder through a path no other user can steer. For a
// change the folder must be ours, and it is made, with any missing folder
// above it, when it is not there; for a read root's will do too. Either way
// no one else may write into it: they could plant a store there or remove
// ours. The reason in `why` when it fails.
UniqueFd openStoreDir(const QString &dir, bool forChange, mode_t createMode, QString &why)
{
    UniqueFd fd = OpenTrustedFolder(dir, true, forChange ? createMode : 0, &why);
    if (!fd.valid())
        return fd;
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) {
        why = QStringLiteral("\"%1\": %2").arg(dir, qt_error_string(errno));
        return UniqueFd();
    }
    if (forChange ? st.st_uid != ::geteuid() : !IsTrustedOwner(st.st_uid)) {
        why = QStringLiteral("\"%1\" belongs to another user").arg(dir);
        errno = EPERM;
        return UniqueFd();
    }
    if (WritableByOthers(fd.get(), st)) {
        why = QStringLiteral("\"%1\" can be written by other users").arg(dir);
        errno = EPERM;
        return UniqueFd();
    }
    return fd;
}

bool takesNoNewFile(int error)
{
    return error == EACCES || error == EPERM || error == EROFS || error == ENOSPC || error == EDQUOT;
}

std::mutex &storeMutex() { return g_storeMutex; }

const Node &currentTree(RegRoot root)
{
    static const Node kEmpty;
    CachedStore &c = cacheOf(root);
    const QString file = Registry::storeFile(root);
    const QByteArray path = QFile::encodeName(file);
    struct stat st;
    if (::fstatat(AT_FDCWD, path.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
        c.clear();
        return kEmpty;
    }
    // The file parsed last, unchanged: it was opened through a trusted path
    // and is still held open, so its inode is that very file.
    if (c.holds(file, FileKey::of(st)))
        return c.tree;
    // A store in a folder another user could have filled is not read.
    QString why;
    const UniqueFd dirfd = openStoreDir(storeDir(root), false, 0, why);
    if (!dirfd.valid()) {
        c.clear();
        if (c.refusal != why) {
            qCDebug(lcPlatform).noquote() << "Settings not read:" << why;
            c.refusal = why;
        }
        return kEmpty;
    }
    UniqueFd fd;
    LoadStatus status = openStoreFile(root, dirfd.get(), fd, st);
    if (status == LoadStatus::Ok || status == LoadStatus::Foreign)
        status = loadInto(c, file, status, fd, st);
    if (status == LoadStatus::Foreign && c.refusal != file) {
        qCDebug(lcPlatform).noquote() << "Settings not read:" << file << "is not the user's alone";
        c.refusal = file;
    }
    if (status != LoadStatus::Ok && status != LoadStatus::Corrupt && status != LoadStatus::Foreign) {
        c.clear();
        return kEmpty;
    }
    return c.tree; // empty while damaged or foreign
}

namespace {

using Change = std::function<bool(Node &, bool &)>;

// What a change found, and where it kept an unusable store aside.
struct Outcome
{
    LoadStatus found = LoadStatus::Missing;
    QString keptAs;
};

// The store file as a change finds it under the lock, loaded into the
// cache. `fd` holds the file unless the cache does.
struct Found
{
    LoadStatus status = LoadStatus::Missing;
    UniqueFd fd;
    struct stat st = {};
    int error = 0; // Unreadable: why
};

bool refuse(RegRoot root, RegFailure failure, const QString &why)
{
    noteFailure(root, std::move(failure));
    qCDebug(lcPlatform).noquote() << "Settings not stored:" << why;
    return false;
}

// The store's folder for a change: the user's, made when missing.
UniqueFd openFolderForChange(RegRoot root, const QString &dir)
{
    QString why;
    UniqueFd dirfd = openStoreDir(dir, true, root == RegRoot::CurrentUser ? 0700 : 0755, why);
    if (!dirfd.valid())
        refuse(root, folderFailure(dir, errno), why);
    return dirfd;
}

bool refuseWithoutLock(RegRoot root, const QString &dir, const QString &lockFile, int openError)
{
    // A folder that takes no new file says so as any other write into it
    // would.
    if (openError)
        return refuse(root, failureOf(openError, takesNoNewFile(openError) ? dir : lockFile),
                      lockFile + QLatin1Char(' ') + qt_error_string(openError));
    return refuse(root, failureOf(EWOULDBLOCK, lockFile),
                  QStringLiteral("the lock in %1 was not granted in time").arg(dir));
}

Found loadForChange(RegRoot root, int dirfd, CachedStore &c, const QString &file)
{
    Found f;
    f.status = openStoreFile(root, dirfd, f.fd, f.st);
    if (f.status == LoadStatus::Ok || f.status == LoadStatus::Foreign)
        f.status = loadInto(c, file, f.status, f.fd, f.st);
    if (f.status == LoadStatus::Unreadable)
        f.error = errno;
    return f;
}

// Never replace what could not be read, nor a link.
bool refuseUnreadable(RegRoot root, const QString &file, int error)
{
    RegFailure f = failureOf(error, file);
    if (f.kind == RegFailure::Kind::ReadOnly)
        f.kind = RegFailure::Kind::Other; // the file, not the folder
    return refuse(root, std::move(f), file + QStringLiteral(" is unreadable, a link or not a file"));
}

// A missing, damaged or foreign store: the change starts from an empty
// tree, and the cache lets go of the file, which `found` keeps.
void startEmpty(CachedStore &c, Found &found)
{
    if (!found.fd.valid())
        found.fd = std::move(c.fd);
    c.clear();
}

// The text of the store: in the usual layout, or in one line when that
// would be larger than a store that is read; none when even that would be.
// What is written must read back.
std::optional<std::string> storeText(const Node &tree, off_t sizeHint)
{
    const auto hint = std::size_t(std::max<off_t>(sizeHint, 0));
    for (const Layout layout : {Layout::Indented, Layout::Compact})
        if (std::optional<std::string> text = writeTree(tree, layout, hint, std::size_t(kMaxStoreBytes)))
            return text;
    return std::nullopt;
}

bool refuseTooLarge(RegRoot root, const QString &file)
{
    RegFailure f;
    f.kind = RegFailure::Kind::Other;
    f.folder = file;
    f.detail = qt_error_string(EFBIG);
    return refuse(root, std::move(f),
                  QStringLiteral("%1 would be larger than %2 bytes").arg(file).arg(qint64(kMaxStoreBytes)));
}

QByteArray keptName(int i) { return i == 0 ? QByteArray(kBadName) : kBadName + ('.' + QByteArray::number(i)); }

enum class Spot { Free, Replaceable, Taken };

// What lies at a name a store may be kept aside as. Only a store kept aside
// earlier (a regular file of the user's) or a link, which holds nothing and
// is replaced, never followed, gives way; a folder, a pipe or another
// account's file is not the program's to remove.
Spot spotAt(int dirfd, const char *name)
{
    struct stat st;
    if (::fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? Spot::Free : Spot::Taken;
    if (S_ISLNK(st.st_mode) || (S_ISREG(st.st_mode) && st.st_uid == ::geteuid()))
        return Spot::Replaceable;
    return Spot::Taken;
}

// Renames the store to the first kept-aside name that takes it: that name,
// or none with errno set.
QByteArray renameAside(int dirfd)
{
    for (int i = 0; i < kKeptNames; ++i) {
        const QByteArray name = keptName(i);
        const Spot spot = spotAt(dirfd, name.constData());
        if (spot == Spot::Taken)
            continue;
        int rc = spot == Spot::Free ? ::renameat2(dirfd, kStoreName, dirfd, name.constData(), RENAME_NOREPLACE)
                                    : ::renameat(dirfd, kStoreName, dirfd, name.constData());
        // A file system without RENAME_NOREPLACE: the name was free a moment
        // ago, in a folder no one else may change.
        if (rc != 0 && errno == EINVAL && spot == Spot::Free)
            rc = ::renameat(dirfd, kStoreName, dirfd, name.constData());
        if (rc == 0)
            return name;
        if (errno != EEXIST)
            return QByteArray();
    }
    errno = EEXIST;
    return QByteArray();
}

// Takes every right of others from a kept file of the user's own, open as
// fd (O_PATH will do): the settings it holds are no one else's business.
void makePrivate(int fd)
{
    if (::fchmod(fd, 0600) == 0 || errno != EBADF)
        return;
    // Open as a path only: through its name in /proc, which is that file.
    const QByteArray path = "/proc/self/fd/" + QByteArray::number(fd);
    ::chmod(path.constData(), 0600);
}

// Keeps the unusable store aside by a rename, never a copy: a file of any
// size costs nothing, and a name another account has for it no longer
// reaches the store. The name it got, or none with errno set.
QByteArray keepAside(int dirfd, const Found &found)
{
    const QByteArray name = renameAside(dirfd);
    if (!name.isEmpty() && found.st.st_uid == ::geteuid())
        makePrivate(found.fd.get());
    return name;
}

// The cache holds the store just written; the file it replaced stays open
// until the next change (see CachedStore::replaced).
void remember(CachedStore &c, const QString &file, Found &found, UniqueFd &written, const struct stat &st)
{
    c.replaced = c.fd.valid() ? std::move(c.fd) : std::move(found.fd);
    c.file = file;
    c.key = FileKey::of(st);
    c.fd = std::move(written);
}

// One change of the store in the folder dirfd, under the store's lock and
// storeMutex(); with onlyUnusable nothing is done unless the file is
// damaged or foreign.
bool changeLocked(RegRoot root, int dirfd, const Change &change, bool onlyUnusable, Outcome &outcome)
{
    const QString dir = storeDir(root);
    const QString file = Registry::storeFile(root);
    CachedStore &c = cacheOf(root);
    Found found = loadForChange(root, dirfd, c, file);
    outcome.found = found.status;
    if (found.status == LoadStatus::Unreadable)
        return refuseUnreadable(root, file, found.error);
    const bool unusable = found.status == LoadStatus::Corrupt || found.status == LoadStatus::Foreign;
    if (onlyUnusable && !unusable)
        return false;
    if (found.status != LoadStatus::Ok)
        startEmpty(c, found);

    bool dirty = false;
    const bool accepted = change(c.tree, dirty);
    if (!accepted || !dirty) {
        if (dirty || found.status != LoadStatus::Ok)
            c.clear(); // a refused change may have left traces
        return accepted;
    }
    const std::optional<std::string> text = storeText(c.tree, found.status == LoadStatus::Ok ? found.st.st_size : 0);
    if (!text) {
        c.clear();
        return refuseTooLarge(root, file);
    }
    QByteArray kept;
    if (unusable && (kept = keepAside(dirfd, found)).isEmpty()) {
        const int error = errno;
        c.clear();
        return refuse(root, failureOf(error, dir), QStringLiteral("the unusable %1 cannot be kept aside").arg(file));
    }
    UniqueFd written;
    struct stat st;
    const QByteArrayView bytes(text->data(), qsizetype(text->size()));
    if (!replaceFile(dirfd, kStoreName, bytes, root == RegRoot::CurrentUser ? 0600 : 0644, written, st)) {
        const int error = errno;
        c.clear();
        // The file kept aside goes back, so that the next start finds it
        // again and says so.
        if (!kept.isEmpty())
            ::renameat2(dirfd, kept.constData(), dirfd, kStoreName, RENAME_NOREPLACE);
        return refuse(root, failureOf(error, dir),
                      QStringLiteral("%1 cannot be written: %2").arg(file, qt_error_string(error)));
    }
    if (!kept.isEmpty())
        outcome.keptAs = dir + QLatin1Char('/') + QFile::decodeName(kept);
    if (found.status == LoadStatus::Foreign)
        NoteForeignFile({file, ListingOf(found.st, true), outcome.keptAs, false, QString()});
    remember(c, file, found, written, st);
    noteFailure(root, RegFailure()); // the store works again
    return true;
}

// modifyStore; with onlyUnusable nothing is done unless the file is damaged
// or foreign.
bool changeStore(RegRoot root, const Change &change, bool onlyUnusable, Outcome &outcome)
{
    const QString dir = storeDir(root);
    const UniqueFd dirfd = openFolderForChange(root, dir);
    if (!dirfd.valid())
        return false;
    const QString lockFile = dir + QLatin1Char('/') + QLatin1String(kLockName);
    StoreLock lock(dirfd.get(), lockFile);
    if (!lock.locked())
        return refuseWithoutLock(root, dir, lockFile, lock.openError());
    std::lock_guard<std::mutex> g(g_storeMutex);
    removeStaleTemps(dirfd.get());
    return changeLocked(root, dirfd.get(), change, onlyUnusable, outcome);
}

} // namespace

bool modifyStore(RegRoot root, const std::function<bool(Node &, bool &)> &change)
{
    Outcome outcome;
    return changeStore(root, change, false, outcome);
}

QString keepDamagedAside(RegRoot root)
{
    Outcome outcome;
    const bool kept = changeStore(
        root,
        [](Node &, bool &dirty) {
            dirty = true;
            return true;
        },
        true, outcome);
    return kept && outcome.found == LoadStatus::Corrupt ? outcome.keptAs : QString();
}

RegFailure lastFailure(RegRoot root)
{
    std::lock_guard<std::mutex> g(g_failureMutex);
    return g_failure[root == RegRoot::CurrentUser ? 0 : 1];
}

} // namespace platform::store
