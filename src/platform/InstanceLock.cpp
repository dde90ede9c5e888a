#include "platform/InstanceLock.h"

#include "platform/OwnFile.h"
#include "platform/Registry.h"
#include "platform/RegistryStore.h"
#include "platform/TrustedPath.h"
#include "platform/UniqueFd.h"
#include "platform/UserFolders.h"

#include <QByteArray>
#include <QFile>
#include <QtGlobal>

#include <cerrno>
#include <utility>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString SystemError(int error)
{
    return qt_error_string(error);
}

QString WithoutTrailingSlashes(QString path)
{
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

// Checks that the open folder fd is a folder only this user can reach into;
// closes it and returns -1 with *why set when it is not.
int CheckPrivateFolder(int fd, const QString &path, QString *why)
{
    struct stat st = {};
    if (::fstat(fd, &st) != 0) {
        *why = QStringLiteral("cannot inspect runtime folder %1: %2").arg(path, SystemError(errno));
    } else if (!S_ISDIR(st.st_mode)) {
        *why = QStringLiteral("runtime folder %1 is not a folder").arg(path);
    } else if (st.st_uid != ::geteuid()) {
        *why = QStringLiteral("runtime folder %1 belongs to another user").arg(path);
    } else if ((st.st_mode & 077) != 0) {
        *why = QStringLiteral("runtime folder %1 is open to other users (mode %2)")
                   .arg(path)
                   .arg(st.st_mode & 07777, 4, 8, QLatin1Char('0'));
    } else {
        return fd;
    }
    ::close(fd);
    return -1;
}

// Opens a folder without following a symlink in its last component and
// checks that only this user can reach into it. Returns the folder's fd (so
// that later look-ups cannot be redirected by swapping the folder), or -1
// with *why set.
int OpenPrivateFolder(const QString &path, QString *why)
{
    // A trailing slash would make O_NOFOLLOW follow the link after all.
    const QString clean = WithoutTrailingSlashes(path);
    if (!clean.startsWith(QLatin1Char('/'))) {
        *why = QStringLiteral("runtime folder \"%1\" is not an absolute path").arg(path);
        return -1;
    }
    const QByteArray encoded = QFile::encodeName(clean);
    int fd;
    do {
        fd = ::open(encoded.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int error = errno;
        struct stat link {};
        if ((error == ELOOP || error == ENOTDIR) && ::lstat(encoded.constData(), &link) == 0
            && S_ISLNK(link.st_mode))
            *why = QStringLiteral("runtime folder %1 is a symbolic link").arg(clean);
        else
            *why = QStringLiteral("cannot open runtime folder %1: %2").arg(clean, SystemError(error));
        return -1;
    }
    return CheckPrivateFolder(fd, clean, why);
}

// Opens (making it, and the missing folders above it, with mode 0700) the
// folder of the current user's settings store as the store itself does.
// Returns its fd, or -1 with *why set.
int OpenStoreFolder(const QString &folder, QString *why)
{
    QString reason;
    platform::UniqueFd fd = platform::store::openStoreDir(folder, true, 0700, reason);
    if (!fd.valid()) {
        *why = QStringLiteral("cannot use settings folder: %1").arg(reason);
        return -1;
    }
    return fd.release();
}

// The user's private cache folder, the lock's folder when the settings
// folder cannot hold it; its fd and path, or -1 with *why set.
int OpenCacheFolder(QString *pathOut, QString *why)
{
    const QString cache = platform::PrivateCacheFolder(why);
    const int fd = cache.isEmpty() ? -1 : OpenPrivateFolder(cache, why);
    if (fd >= 0)
        *pathOut = cache;
    return fd;
}

// Finds the folder of the lock as documented in the header; returns its fd
// and path, or -1 with *why set. *besideSettings tells whether it is the
// settings folder.
int OpenRuntimeFolder(QString *pathOut, bool *besideSettings, QString *why)
{
    *besideSettings = false;
    const QString override = qEnvironmentVariable("NIMBREL_RUNTIME_DIR");
    if (!override.isEmpty()) {
        // An explicit choice must not silently end up somewhere else.
        const int fd = OpenPrivateFolder(override, why);
        if (fd >= 0)
            *pathOut = WithoutTrailingSlashes(override);
        return fd;
    }

    // Beside the settings it guards: every start that shares the settings
    // finds the same lock, whatever its session's environment.
    const QString store = WithoutTrailingSlashes(platform::Registry::userConfigDir());
    QString storeWhy;
    if (const int fd = OpenStoreFolder(store, &storeWhy); fd >= 0) {
        *pathOut = store;
        *besideSettings = true;
        return fd;
    }

    // No usable settings folder: the user's private cache folder, which is
    // the same for every start too.
    QString cacheWhy;
    const int fd = OpenCacheFolder(pathOut, &cacheWhy);
    if (fd < 0)
        *why = storeWhy + QStringLiteral("; ") + cacheWhy;
    return fd;
}

bool IsPlainName(const QString &name)
{
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0))
           && name != QLatin1String(".") && name != QLatin1String("..");
}

} // namespace

namespace platform {

InstanceLock::~InstanceLock()
{
    release();
}

InstanceLock::InstanceLock(InstanceLock &&other) noexcept
    : m_fd(other.m_fd), m_path(std::move(other.m_path)), m_error(std::move(other.m_error))
{
    other.m_fd = -1;
}

InstanceLock &InstanceLock::operator=(InstanceLock &&other) noexcept
{
    if (this != &other) {
        release();
        m_fd = other.m_fd;
        m_path = std::move(other.m_path);
        m_error = std::move(other.m_error);
        other.m_fd = -1;
    }
    return *this;
}

InstanceLock::Result InstanceLock::acquire(const QString &name)
{
    release();
    m_path.clear();
    m_error.clear();

    if (!IsPlainName(name)) {
        m_error = QStringLiteral("invalid lock name \"%1\"").arg(name);
        return Result::Failed;
    }

    QString folder;
    bool besideSettings = false;
    const int dirFd = OpenRuntimeFolder(&folder, &besideSettings, &m_error);
    if (dirFd < 0)
        return Result::Failed;
    m_path = folder + QLatin1Char('/') + name;

    const QByteArray encoded = QFile::encodeName(name);
    platform::OwnLock lock = platform::LockOwnFile(dirFd, encoded, m_path);
    ::close(dirFd);
    if (lock.outcome == platform::OwnLock::Outcome::Failed && besideSettings
        && platform::store::takesNoNewFile(lock.error)) {
        // A settings folder that is read-only (or full) before the lock file
        // is made (or replaced) there: the cache folder, as when it cannot be
        // used at all, rather than no guard.
        QString cacheWhy;
        if (const int cacheFd = OpenCacheFolder(&folder, &cacheWhy); cacheFd >= 0) {
            m_path = folder + QLatin1Char('/') + name;
            lock = platform::LockOwnFile(cacheFd, encoded, m_path);
            ::close(cacheFd);
        }
    }
    switch (lock.outcome) {
    case platform::OwnLock::Outcome::Locked: m_fd = lock.fd.release(); return Result::Acquired;
    case platform::OwnLock::Outcome::Busy: return Result::AlreadyHeld;
    case platform::OwnLock::Outcome::Failed: break;
    }
    m_error = lock.why;
    return Result::Failed;
}

void InstanceLock::release()
{
    if (m_fd < 0)
        return;
    ::flock(m_fd, LOCK_UN);
    ::close(m_fd);
    m_fd = -1;
}

QString InstanceLock::runtimeFolder(QString *error)
{
    QString path;
    QString why;
    bool besideSettings = false;
    const int fd = OpenRuntimeFolder(&path, &besideSettings, &why);
    if (fd < 0) {
        if (error)
            *error = why;
        return QString();
    }
    ::close(fd);
    if (error)
        error->clear();
    return path;
}

} // namespace platform
