#include "platform/SafeFile.h"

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

// Opens the folder itself, never a link standing at its name.
int OpenFolder(const QString &szPath)
{
    return ::open(QFile::encodeName(szPath).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Checks the open folder; the reason it fails, or an empty text.
QString FolderProblem(int fd, TFolderCheck Check, bool bTighten)
{
    struct stat st{};
    if (::fstat(fd, &st) != 0)
        return ErrnoText(errno);
    if (!S_ISDIR(st.st_mode))
        return QStringLiteral("not a folder");
    if (Check == TFolderCheck::NotLink)
        return QString();
    if (st.st_uid != ::geteuid())
        return QStringLiteral("owned by another user");
    const mode_t forbidden = Check == TFolderCheck::Private ? mode_t(S_IRWXG | S_IRWXO) : mode_t(S_IWGRP | S_IWOTH);
    if ((st.st_mode & forbidden) == 0)
        return QString();
    if (bTighten && ::fchmod(fd, st.st_mode & 07777 & ~forbidden) == 0)
        return QString();
    return QStringLiteral("open to other users");
}

// Folder and last component of a path; the folder is "." for a bare name.
void SplitPath(const QString &szPath, QString &szFolder, QString &szName)
{
    const qsizetype slash = szPath.lastIndexOf(QLatin1Char('/'));
    szFolder = slash < 0 ? QStringLiteral(".") : slash == 0 ? QStringLiteral("/") : szPath.left(slash);
    szName = szPath.mid(slash + 1);
}

bool IsPlainName(const QString &szName)
{
    return !szName.isEmpty() && szName != QLatin1String(".") && szName != QLatin1String("..");
}

} // namespace

bool CheckFolder(const QString &szPath, TFolderCheck Check, bool bTighten, QString *pError)
{
    const int fd = OpenFolder(szPath);
    if (fd < 0) {
        if (pError)
            *pError = QStringLiteral("\"%1\" is not a usable folder: %2").arg(szPath, ErrnoText(errno));
        return false;
    }
    const QString problem = FolderProblem(fd, Check, bTighten);
    ::close(fd);
    if (!problem.isEmpty() && pError)
        *pError = QStringLiteral("\"%1\" is not a safe folder: %2").arg(szPath, problem);
    return problem.isEmpty();
}

bool MakePrivateFolder(const QString &szPath, QString *pError)
{
    if (::mkdir(QFile::encodeName(szPath).constData(), 0700) != 0 && errno != EEXIST) {
        if (pError)
            *pError = QStringLiteral("The folder \"%1\" cannot be created: %2").arg(szPath, ErrnoText(errno));
        return false;
    }
    return CheckFolder(szPath, TFolderCheck::Private, true, pError);
}

int CreateExclusive(const QString &szPath, mode_t nMode)
{
    return ::open(QFile::encodeName(szPath).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  nMode);
}

bool WriteAll(int fd, const char *pData, qint64 nSize)
{
    qint64 done = 0;
    while (done < nSize) {
        const ssize_t n = ::write(fd, pData + done, static_cast<size_t>(nSize - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

bool SetFileMode(const QString &szPath, mode_t nMode)
{
    const int fd = ::open(QFile::encodeName(szPath).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st{};
    const bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::fchmod(fd, nMode) == 0;
    ::close(fd);
    return ok;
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
    m_error = QStringLiteral("%1: %2").arg(szWhat, ErrnoText(nErrno));
    Cancel();
    return false;
}

bool TSafeSaveFile::Open()
{
    Cancel();
    m_error.clear();
    QString folder, name;
    SplitPath(m_fileName, folder, name);
    if (!IsPlainName(name))
        return Fail(m_fileName, EINVAL);
    m_dirFd = OpenFolder(folder);
    if (m_dirFd < 0)
        return Fail(folder, errno);
    if (const QString problem = FolderProblem(m_dirFd, m_check, false); !problem.isEmpty()) {
        m_error = QStringLiteral("\"%1\" is not a safe folder: %2").arg(folder, problem);
        Cancel();
        return false;
    }
    // A hidden name beside the final one; short enough for any file system.
    const QByteArray base = QFile::encodeName(name).left(200);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArray temp = '.' + base + '.' + QByteArray::number(QRandomGenerator::system()->generate(), 36);
        const int fd = ::openat(m_dirFd, temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                0600);
        if (fd >= 0) {
            m_tempName = temp;
            if (!m_file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
                ::close(fd);
                return Fail(m_fileName, EIO);
            }
            return true;
        }
        if (errno != EEXIST)
            return Fail(folder, errno);
    }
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
    if (::fchmod(fd, m_mode) != 0 || ::fsync(fd) != 0)
        return Fail(m_fileName, errno);
    m_file.close();
    QString folder, name;
    SplitPath(m_fileName, folder, name);
    if (::renameat(m_dirFd, m_tempName.constData(), m_dirFd, QFile::encodeName(name).constData()) != 0)
        return Fail(m_fileName, errno);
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
