#pragma once
// A file stream whose opening is retried with doubling waits, so that a
// file briefly held by another program (a scanner, an indexer, the program
// that just wrote it) can still be opened. Once open it is a plain QFile.
//
// Sharing is mapped onto advisory flock() locks, which every stream of
// this program takes: "deny write" takes a shared lock, "exclusive" (and
// "deny read", which flock cannot express on its own) an exclusive one,
// "deny none" none. A lock that is held elsewhere counts as a failed
// attempt; on a file system without locks the file is used unlocked. A
// create truncates only once its lock is held, so a file that another
// stream is still reading is never emptied under it.
//
// Only regular files are opened (a directory, a pipe or a device fails).
// The file is opened through its descriptor (so that the lock is taken
// before anything is truncated), which leaves QFile without a name: use
// fileName() of this class, and the static QFile operations for renaming or
// removing.

#include <QFile>
#include <QString>

#include <cstdint>
#include <functional>
#include <stdexcept>

// Failure of the last attempt to open or create a file.
class EFileStreamError : public std::runtime_error
{
public:
    EFileStreamError(const QString &szFileName, int nErrorCode, bool bCreating, const QString &szReason);
    const QString &FileName() const { return v_fileName; }
    // errno of the failing call (EWOULDBLOCK when the file is locked).
    int ErrorCode() const { return v_errorCode; }
    bool Creating() const { return v_creating; }

private:
    QString v_fileName;
    int v_errorCode;
    bool v_creating;
};

class CTMyFileStream : public QFile
{
    Q_OBJECT
public:
    // Open modes: access in the low nibble, sharing in the next, 0xFF00
    // creates or truncates (read and write).
    enum : std::uint16_t {
        OpenRead = 0x0000,
        OpenWrite = 0x0001,
        OpenReadWrite = 0x0002,
        ShareCompat = 0x0000, // no sharing, as ShareExclusive
        ShareExclusive = 0x0010,
        ShareDenyWrite = 0x0020,
        ShareDenyRead = 0x0030,
        ShareDenyNone = 0x0040,
        CreateOrTruncate = 0xFF00
    };

    // Opens (or creates) the file, retrying failed attempts: waits of
    // InitialWaitInterval, doubled after each, while the wait stays below
    // MaxWaitInterval; then one last attempt whose failure is thrown as
    // EFileStreamError. A success during the retries keeps the wait
    // reached as the first wait of every later open.
    CTMyFileStream(const QString &FileName, std::uint16_t Mode, QObject *parent = nullptr);
    ~CTMyFileStream() override;

    // The process-wide settings in milliseconds (start values 100, 1600).
    static std::int32_t InitialWaitInterval();
    static std::int32_t MaxWaitInterval();
    // Limit := n kept within 100 .. 4000, first wait := limit / 16; returns
    // the previous limit. SetMaxWaitInterval(1600) restores the start values.
    static std::int32_t SetMaxWaitInterval(std::int32_t n);

    // The wait between attempts; tests replace it so they need not sleep.
    // Null restores the real sleep. Returns the previous one.
    using TSleepProc = std::function<void(std::int32_t nMilliseconds)>;
    static TSleepProc SetSleepProc(TSleepProc pProc);

    // The name the stream was opened with.
    QString fileName() const override { return v_fileName; }

private:
    void Attempt(const QString &FileName, std::uint16_t Mode);

    QString v_fileName;
};
