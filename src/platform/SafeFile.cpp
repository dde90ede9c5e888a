/*
 * Implements the safe writes: each operation opens the target's folder once through
 * OpenTrustedFolder and then works only through that descriptor with the *at calls and O_NOFOLLOW,
 * so a link at the file's name is never followed. SplitPath and IsPlainName turn a path into
 * folder and last name, and FolderProblem judges the open folder. TSafeSaveFile keeps the folder
 * descriptor, a temporary name and the open QFile between Open() and Commit(); Cancel() releases
 * all three and is the common exit of every failure.
 */
#include "platform/SafeFile.h"

#include "platform/TrustedPath.h"
#include "platform/UniqueFd.h"

#include <QRandomGenerator>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

QString ErrnoText(int nError)
{
    return QString::fromLocal8Bit(std::strerror(nError));
}

// Opens the folder itself, never a link standing at its name, through a path
// no other user can steer; the reason it fails in *pError.
UniqueFd OpenFolder(const QString &szPath, QString *pError)
{
    QString why;
    // errno is read after the call, so an EPERM from OpenTrustedFolder makes the message say
    // "safe" rather than "usable".
    UniqueFd fd = OpenTrustedFolder(szPath, false, 0, &why);
    if (!fd.valid() && pError)
        *pError = QStringLiteral("\"%1\" is not a %2 folder: %3")
                      .arg(szPath, errno == EPERM ? QStringLiteral("safe") : QStringLiteral("usable"), why);
    return fd;
}

// Checks the open folder; the reason it fails, or an empty text.
QString FolderProblem(int fd, TFolderCheck Check, bool bTighten)
{
    struct stat st{};
    if (::fstat(fd, &st) != 0)
        return ErrnoText(errno);
    if (!S_ISDIR(st.st_mode))
        return QStringLiteral("not a folder");
    // NotLink only needs a real folder, so ownership and rights are never looked at for it.
    if (Check == TFolderCheck::NotLink)
        return QString();
    if (st.st_uid != ::geteuid())
        return QStringLiteral("owned by another user");
    // Private passes only with no group or other bits at all; Own passes when WritableByOthers
    // says no one else may write.
    if (Check == TFolderCheck::Private ? (st.st_mode & (S_IRWXG | S_IRWXO)) == 0 : !WritableByOthers(fd, st))
        return QString();
    const mode_t forbidden = Check == TFolderCheck::Private ? mode_t(S_IRWXG | S_IRWXO) : mode_t(S_IWGRP | S_IWOTH);
    // Only the forbidden bits are taken away: a folder of mode 0775 becomes 0755 under Own and
    // 0700 under Private. A failed fchmod falls through to the error.
    if (bTighten && ::fchmod(fd, st.st_mode & 07777 & ~forbidden) == 0)
        return QString();
    return QStringLiteral("open to other users");
}

// Folder and last component of a path; the folder is "." for a bare name.
void SplitPath(const QString &szPath, QString &szFolder, QString &szName)
{
    const qsizetype slash = szPath.lastIndexOf(QLatin1Char('/'));
    // "/etc" gives "/" and "etc", "a" gives "." and "a", and "a/" gives "a" and an empty name,
    // which IsPlainName rejects.
    szFolder = slash < 0 ? QStringLiteral(".") : slash == 0 ? QStringLiteral("/") : szPath.left(slash);
    szName = szPath.mid(slash + 1);
}

bool IsPlainName(const QString &szName)
{
    return !szName.isEmpty() && szName != QLatin1String(".") && szName != QLatin1String("..");
}

// Opens the folder of the file szPath through a path no other user can steer
// (a link of root's or ours at the folder's own name included); the file's
// name in szName. None with errno set and the reason in *pWhy.
UniqueFd OpenParent(const QString &szPath, QString &szName, QString *pWhy = nullptr)
{
    QString folder;
    SplitPath(szPath, folder, szName);
    // An empty name, "." or ".." would make the *at calls act on a folder, not a file in it.
    if (!IsPlainName(szName)) {
        if (pWhy)
            *pWhy = ErrnoText(EINVAL);
        errno = EINVAL;
        return UniqueFd();
    }
    return OpenTrustedFolder(folder, true, 0, pWhy);
}

} // namespace

bool CheckFolder(const QString &szPath, TFolderCheck Check, bool bTighten, QString *pError)
{
    const UniqueFd fd(OpenFolder(szPath, pError));
    if (!fd.valid())
        return false;
    const QString problem = FolderProblem(fd.get(), Check, bTighten);
    if (!problem.isEmpty() && pError)
        *pError = QStringLiteral("\"%1\" is not a safe folder: %2").arg(szPath, problem);
    return problem.isEmpty();
}

bool MakePrivateFolder(const QString &szPath, QString *pError)
{
    QString name, why;
    const UniqueFd parent(OpenParent(szPath, name, &why));
    const QByteArray encoded = QFile::encodeName(name);
    const bool made = parent.valid() && ::mkdirat(parent.get(), encoded.constData(), 0700) == 0;
    // A name that is already there is accepted here; the openat with O_NOFOLLOW below then fails
    // if it is a link, and the check fails if it is not a folder.
    if (parent.valid() && !made && errno != EEXIST)
        why = ErrnoText(errno);
    if (!parent.valid() || !why.isEmpty()) {
        if (pError)
            *pError = QStringLiteral("The folder \"%1\" cannot be created: %2").arg(szPath, why);
        return false;
    }
    const UniqueFd fd(::openat(parent.get(), encoded.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) {
        if (pError)
            *pError = QStringLiteral("\"%1\" is not a usable folder: %2").arg(szPath, ErrnoText(errno));
        return false;
    }
    // Exactly 0700, whatever the umask took away.
    if (made && ::fchmod(fd.get(), 0700) != 0) {
        if (pError)
            *pError = QStringLiteral("\"%1\" is not a usable folder: %2").arg(szPath, ErrnoText(errno));
        return false;
    }
    const QString problem = FolderProblem(fd.get(), TFolderCheck::Private, true);
    if (!problem.isEmpty() && pError)
        *pError = QStringLiteral("\"%1\" is not a safe folder: %2").arg(szPath, problem);
    return problem.isEmpty();
}

int CreateExclusive(const QString &szPath, mode_t nMode)
{
    QString name;
    const UniqueFd folder(OpenParent(szPath, name));
    if (!folder.valid())
        return -1;
    // The caller owns the returned descriptor; the folder's descriptor is closed on return.
    return ::openat(folder.get(), QFile::encodeName(name).constData(),
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, nMode);
}

bool WriteAll(int fd, const char *pData, qint64 nSize)
{
    qint64 done = 0;
    while (done < nSize) {
        const ssize_t n = ::write(fd, pData + done, static_cast<size_t>(nSize - done));
        if (n < 0 && errno == EINTR)
            continue;
        // A write of zero bytes counts as a failure so that the loop cannot spin forever.
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

bool SetFileMode(const QString &szPath, mode_t nMode)
{
    QString name;
    const UniqueFd folder(OpenParent(szPath, name));
    if (!folder.valid())
        return false;
    const UniqueFd fd(
        ::openat(folder.get(), QFile::encodeName(name).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st{};
    return fd.valid() && ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && ::fchmod(fd.get(), nMode) == 0;
}

// ---- TSafeSaveFile ------------------------------------------------------------

TSafeSaveFile::TSafeSaveFile(const QString &szFileName, mode_t nMode, TFolderCheck Check)
    : m_fileName(szFileName), m_mode(nMode), m_check(Check)
{
}

TSafeSaveFile::~TSafeSaveFile()
{
    Cancel();
}

bool TSafeSaveFile::Fail(const QString &szWhat, int nErrno)
{
    // The error is set before Cancel(), which clears everything except m_error, so ErrorString()
    // still reports it.
    m_error = QStringLiteral("%1: %2").arg(szWhat, ErrnoText(nErrno));
    Cancel();
    return false;
}

bool TSafeSaveFile::Open()
{
    // Calling Open() again first drops the previous temporary file and folder.
    Cancel();
    m_error.clear();
    QString folder, name;
    SplitPath(m_fileName, folder, name);
    if (!IsPlainName(name))
        return Fail(m_fileName, EINVAL);
    // release() hands the descriptor to m_dirFd, which from now on only Cancel() closes.
    m_dirFd = OpenFolder(folder, &m_error).release();
    if (m_dirFd < 0) {
        Cancel();
        return false;
    }
    if (const QString problem = FolderProblem(m_dirFd, m_check, false); !problem.isEmpty()) {
        m_error = QStringLiteral("\"%1\" is not a safe folder: %2").arg(folder, problem);
        Cancel();
        return false;
    }
    // A hidden name beside the final one; short enough for any file system.
    const QByteArray base = QFile::encodeName(name).left(200);
    for (int attempt = 0; attempt < 100; ++attempt) {
        // For a name "data" this gives ".data." plus a random 32-bit value in base 36, at most
        // seven characters; base is capped at 200 bytes.
        const QByteArray temp = '.' + base + '.' + QByteArray::number(QRandomGenerator::system()->generate(), 36);
        const int fd = ::openat(m_dirFd, temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                0600);
        if (fd >= 0) {
            m_tempName = temp;
            // m_tempName is already set, so the Cancel() inside Fail also unlinks the new
            // temporary file.
            if (!m_file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
                ::close(fd);
                return Fail(m_fileName, EIO);
            }
            return true;
        }
        // Only a name clash is retried; any other error ends the attempt.
        if (errno != EEXIST)
            return Fail(folder, errno);
    }
    // One hundred clashes in a row also end the attempt, with EEXIST.
    return Fail(folder, EEXIST);
}

bool TSafeSaveFile::Commit()
{
    if (!m_file.isOpen())
        return Fail(m_fileName, EBADF);
    if (!m_file.flush() || m_file.error() != QFileDevice::NoError) {
        m_error = QStringLiteral("%1: %2").arg(m_fileName, m_file.errorString());
        Cancel();
        return false;
    }
    const int fd = m_file.handle();
    // The file was created 0600; its final mode is set and its data synced before the rename, so
    // the name never points at a file with a partial content or the wrong mode.
    if (::fchmod(fd, m_mode) != 0 || ::fsync(fd) != 0)
        return Fail(m_fileName, errno);
    m_file.close();
    QString folder, name;
    SplitPath(m_fileName, folder, name);
    // Both names are relative to the same folder descriptor, so the rename replaces whatever
    // stands at the name, a link included, instead of writing through it.
    if (::renameat(m_dirFd, m_tempName.constData(), m_dirFd, QFile::encodeName(name).constData()) != 0)
        return Fail(m_fileName, errno);
    // Cleared first so that Cancel() unlinks nothing under the name just used.
    m_tempName.clear();
    Cancel(); // closes the folder; nothing is left to remove
    return true;
}

void TSafeSaveFile::Cancel()
{
    if (m_file.isOpen())
        m_file.close();
    if (m_dirFd >= 0) {
        if (!m_tempName.isEmpty())
            ::unlinkat(m_dirFd, m_tempName.constData(), 0);
        ::close(m_dirFd);
        m_dirFd = -1;
    }
    m_tempName.clear();
}

bool ReplaceFile(const QString &szFileName, const QByteArray &Data, mode_t nMode, TFolderCheck Check,
                 QString *pError)
{
    TSafeSaveFile file(szFileName, nMode, Check);
    bool ok = file.Open();
    if (ok) {
        // A failed write leaves its error on the device, which Commit() reports.
        file.Device()->write(Data);
        ok = file.Commit();
    }
    if (!ok && pError)
        *pError = file.ErrorString();
    return ok;
}

} // namespace platform
