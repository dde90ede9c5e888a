#pragma once

#include <QString>

namespace platform {

// A process-wide named lock for the current user: an exclusive, non-blocking
// flock() on a file named after the lock in the user's runtime folder. The
// kernel drops the lock when the holder dies, so the file left behind by a
// killed process never blocks the next one.
//
// Runtime folder, first that applies:
//  1. $NIMBREL_RUNTIME_DIR (meant for tests and sandboxes). It must be an
//     existing folder, not a symlink, owned by the user, without any group or
//     other permission bits; otherwise acquiring fails.
//  2. $XDG_RUNTIME_DIR when it passes the same checks.
//  3. "nimbrel-<uid>" under $TMPDIR (when absolute) or /tmp, reached from "/"
//     as TrustedPath.h says, created with mode 0700 when missing and then held
//     to the same checks, so that a folder or symlink planted there by
//     someone else is refused.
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

    // Resolves (and, for the fallback under the temporary folder, creates) the
    // runtime folder described above. Returns an empty string and sets
    // *error when no safe folder is available.
    static QString runtimeFolder(QString *error = nullptr);

private:
    int m_fd = -1;
    QString m_path;
    QString m_error;
};

} // namespace platform
