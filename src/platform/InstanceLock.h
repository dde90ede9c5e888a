#pragma once

#include <QString>

namespace platform {

// A process-wide named lock for the current user: an exclusive, non-blocking
// flock() on a file named after the lock. The kernel drops the lock when the
// holder dies, so the file left behind by a killed process never blocks the
// next one. The lock file must be the user's alone (OwnFile.h): one that
// another account made, or that others can open, is replaced by a fresh one
// before it is locked, so that no one else can hold the program off.
//
// Folder of the lock file, first that applies:
//  1. $NIMBREL_RUNTIME_DIR (meant for tests and sandboxes). It must be an
//     existing folder, not a symlink, owned by the user, without any group or
//     other permission bits; otherwise acquiring fails.
//  2. The folder of the user's settings store (Registry::userConfigDir()),
//     reached from "/" as TrustedPath.h says and made with mode 0700 (with
//     the folders above it) when missing; it must be the user's and closed
//     to other writers. So every start that shares the settings finds the
//     same lock, with or without XDG_RUNTIME_DIR.
//  3. When the settings folder cannot be used, or takes no new lock file
//     (read-only, full): the user's private cache folder (UserFolders.h),
//     never a runtime or shared temporary folder.
// No folder of a name someone else could take first is ever used.
class InstanceLock
{
public:
    enum class Result {
        Acquired,    // this object now holds the lock
        AlreadyHeld, // another open lock (usually another process) holds it
        Failed       // the lock could not be tried at all; see errorText()
    };

    InstanceLock() = default;
    ~InstanceLock();

    InstanceLock(const InstanceLock &) = delete;
    InstanceLock &operator=(const InstanceLock &) = delete;
    InstanceLock(InstanceLock &&other) noexcept;
    InstanceLock &operator=(InstanceLock &&other) noexcept;

    // Tries once, never waits. A name is a single path component: not empty,
    // no '/', not "." or "..". Acquiring while holding releases the old lock
    // first.
    Result acquire(const QString &name);

    // Gives the lock up. The file stays: removing it could let two processes
    // lock two different files of the same name.
    void release();

    bool isHeld() const { return m_fd >= 0; }
    // Full path of the lock file of the last attempt (empty when the runtime
    // folder could not be determined).
    QString filePath() const { return m_path; }
    // Why the last attempt failed; empty after success.
    QString errorText() const { return m_error; }

    // Resolves (and creates when missing) the first usable folder of those
    // described above; whether it takes a new lock file is not tried.
    // Returns an empty string and sets *error when no safe folder is
    // available.
    static QString runtimeFolder(QString *error = nullptr);

private:
    int m_fd = -1;
    QString m_path;
    QString m_error;
};

} // namespace platform
