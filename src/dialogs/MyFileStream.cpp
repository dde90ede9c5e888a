/*
 * Opens a file through a raw descriptor on behalf of CTMyFileStream, retrying until it can. The
 * constructor calls Attempt again and again with doubling sleeps between the calls. Attempt opens
 * the file without blocking, makes sure it is a regular file and turns blocking back on. It then
 * takes the flock that the sharing bits ask for, truncates only when creating, and hands the
 * descriptor to QFile. Every failure goes through Fail, which closes any descriptor already open
 * and throws EFileStreamError. The wait settings and the sleep function are process-wide
 * variables, shared by every stream and changed through the static setters.
 */
#include "dialogs/MyFileStream.h"

#include "dialogs/Log.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// First wait of every open. A retry that succeeds stores the wait it reached here: after one
// failure with the start value 100 this reads 200, so the next open waits 200 first.
std::int32_t InitialWait = 100;
std::int32_t MaxWait = 1600;

void RealSleep(std::int32_t nMilliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(nMilliseconds));
}

CTMyFileStream::TSleepProc SleepProc = RealSleep;

QString ReasonOf(int nErrorCode)
{
    // Attempt passes EWOULDBLOCK when flock finds the lock held elsewhere, and that case gets its
    // own wording instead of strerror's.
    if (nErrorCode == EWOULDBLOCK)
        return QStringLiteral("it is in use by another program");
    return QString::fromLocal8Bit(std::strerror(nErrorCode));
}

QString Message(const QString &szFileName, bool bCreating, const QString &szReason)
{
    return (bCreating ? QStringLiteral("The file \"%1\" cannot be created: %2.")
                      : QStringLiteral("The file \"%1\" cannot be opened: %2."))
        .arg(szFileName, szReason);
}

// Closing fd before throwing keeps a failed attempt from leaving a descriptor open; an empty
// szReason falls back to the errno text.
[[noreturn]] void Fail(const QString &szFileName, bool bCreating, int nErrorCode, int fd = -1,
                       const QString &szReason = QString())
{
    if (fd >= 0)
        ::close(fd);
    throw EFileStreamError(szFileName, nErrorCode, bCreating,
                           szReason.isEmpty() ? ReasonOf(nErrorCode) : szReason);
}

} // namespace

EFileStreamError::EFileStreamError(const QString &szFileName, int nErrorCode, bool bCreating,
                                   const QString &szReason)
    : std::runtime_error(Message(szFileName, bCreating, szReason).toStdString()), v_fileName(szFileName),
      v_errorCode(nErrorCode), v_creating(bCreating)
{
}

CTMyFileStream::CTMyFileStream(const QString &FileName, std::uint16_t Mode, QObject *parent) : QFile(parent)
{
    std::int32_t wait = InitialWait;
    // With the start values 100 and 1600 this loop makes four attempts, sleeping 100, 200, 400 and
    // 800 ms; the wait then reaches 1600, which ends the loop, and a fifth attempt follows.
    do {
        try {
            Attempt(FileName, Mode);
            InitialWait = wait;
            return;
        } catch (const EFileStreamError &e) {
            // retried below; only the last attempt's failure is reported
            qCDebug(lcDialogs).noquote() << "Retrying in" << wait << "ms:" << e.what();
        }
        SleepProc(wait);
        wait *= 2;
    } while (wait < MaxWait);
    // Not caught, so the EFileStreamError of this attempt leaves the constructor.
    Attempt(FileName, Mode);
}

CTMyFileStream::~CTMyFileStream() = default; // QFile closes, which drops the lock

void CTMyFileStream::Attempt(const QString &FileName, std::uint16_t Mode)
{
    // All bits of 0xFF00 must be set; the access bits are then ignored and the file is opened
    // read-write.
    const bool creating = (Mode & CreateOrTruncate) == CreateOrTruncate;
    if (FileName.isEmpty())
        Fail(FileName, creating, ENOENT);

    // O_NONBLOCK keeps open from hanging on a FIFO that has no writer, and it is cleared again
    // once the file is known to be regular. O_CLOEXEC keeps the descriptor out of child processes.
    int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK; // a pipe must not block the open
    QIODevice::OpenMode qtMode;
    if (creating) {
        flags |= O_RDWR | O_CREAT;
        qtMode = QIODevice::ReadWrite;
    } else {
        // Any access value other than 1 or 2 opens the file read-only.
        switch (Mode & 0x000F) {
        case OpenWrite:
            flags |= O_WRONLY;
            qtMode = QIODevice::WriteOnly;
            break;
        case OpenReadWrite:
            flags |= O_RDWR;
            qtMode = QIODevice::ReadWrite;
            break;
        default:
            flags |= O_RDONLY;
            qtMode = QIODevice::ReadOnly;
            break;
        }
    }

    const QByteArray path = QFile::encodeName(FileName);
    // The mode 0666 is further reduced by the process umask.
    const int fd = ::open(path.constData(), flags, 0666);
    if (fd < 0)
        Fail(FileName, creating, errno);

    struct stat st {};
    if (::fstat(fd, &st) != 0)
        Fail(FileName, creating, errno, fd);
    // Checked before the general test so that a directory reports EISDIR rather than EINVAL.
    if (S_ISDIR(st.st_mode))
        Fail(FileName, creating, EISDIR, fd);
    if (!S_ISREG(st.st_mode))
        Fail(FileName, creating, EINVAL, fd, QStringLiteral("it is not a regular file"));
    const int fl = ::fcntl(fd, F_GETFL);
    if (fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0)
        Fail(FileName, creating, errno, fd);

    int lock = LOCK_EX;
    // The default covers 0x00 (compatibility), 0x10, 0x30 (deny read) and any unknown value, all
    // taking an exclusive lock.
    switch (Mode & 0x00F0) {
    case ShareDenyWrite:
        lock = LOCK_SH;
        break;
    case ShareDenyNone:
        lock = 0;
        break;
    default: // exclusive, deny read, compatibility
        break;
    }
    // Only a lock held elsewhere stops the open; a file system without
    // locks (some network and user-space mounts) is used unlocked rather
    // than not at all.
    if (lock != 0 && ::flock(fd, lock | LOCK_NB) != 0 && errno == EWOULDBLOCK)
        Fail(FileName, creating, EWOULDBLOCK, fd);

    if (creating && ::ftruncate(fd, 0) != 0)
        Fail(FileName, creating, errno, fd);

    // From here QFile owns the descriptor, so closing the stream closes it and drops the flock.
    if (!open(fd, qtMode, QFileDevice::AutoCloseHandle))
        Fail(FileName, creating, EIO, fd, errorString());
    // Kept because QFile, opened by descriptor, has no name of its own; fileName() returns this.
    v_fileName = FileName;
}

std::int32_t CTMyFileStream::InitialWaitInterval() { return InitialWait; }

std::int32_t CTMyFileStream::MaxWaitInterval() { return MaxWait; }

std::int32_t CTMyFileStream::SetMaxWaitInterval(std::int32_t n)
{
    const std::int32_t previous = MaxWait;
    // For example, 5000 is clamped to 4000 with a first wait of 250, and 50 becomes 100 with a
    // first wait of 6.
    MaxWait = std::clamp<std::int32_t>(n, 100, 4000);
    InitialWait = MaxWait / 16;
    return previous;
}

CTMyFileStream::TSleepProc CTMyFileStream::SetSleepProc(TSleepProc pProc)
{
    // A null pProc would leave nothing to call between attempts, so RealSleep is put back instead.
    TSleepProc previous = std::exchange(SleepProc, pProc ? std::move(pProc) : TSleepProc(RealSleep));
    return previous;
}
