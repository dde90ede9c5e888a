#pragma once
// Writing files into folders a user can write to without ever writing
// through a symbolic link planted at the file's name or the folder's.
//
// A file is either created exclusively (it did not exist, and a link at its
// name is an error, not followed), or written whole to a temporary file in
// the same folder and renamed over its name, which replaces whatever stood
// there (a link included) instead of writing into it. The folder is opened
// once without following a link and every later step works relative to it,
// so it cannot be swapped between the check and the write. Its path is
// walked from "/" as TrustedPath.h says: a folder or link of another user on
// the way, or a folder others may write into without its sticky bit, fails
// every operation here.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <sys/types.h>

namespace platform {

// What a folder must be before a file is written into it.
enum class TFolderCheck {
    NotLink,  // a real folder, not a link
    Own,      // and owned by this user, no one else may write into it
    Private,  // and owned by this user, no rights at all for anyone else
};

// True when szPath is a folder (never a link) that passes the check; the
// reason otherwise. bTighten takes group and other rights away from a folder
// of ours first, so a folder that only lost its mode passes Private.
bool CheckFolder(const QString &szPath, TFolderCheck Check, bool bTighten = false, QString *pError = nullptr);

// Creates the folder (one level, mode 0700) unless it is there, then checks
// it as private, tightening its mode when it is ours.
bool MakePrivateFolder(const QString &szPath, QString *pError = nullptr);

// Creates szPath exclusively with nMode and opens it for writing; a name
// that exists, a link included, fails with EEXIST. The descriptor, or -1
// with errno set.
int CreateExclusive(const QString &szPath, mode_t nMode);

// Writes all of data to fd, going on after interrupted writes.
bool WriteAll(int fd, const char *pData, qint64 nSize);

// Sets the mode of a regular file without following a link at its name.
bool SetFileMode(const QString &szPath, mode_t nMode);

// Like QSaveFile, but a link at the final name is replaced, never followed,
// and the folder must pass the check. Write through Device() after Open();
// Commit() gives the file its mode and renames it into place; anything else
// (Cancel(), an error, destruction) leaves the name as it was.
class TSafeSaveFile
{
public:
    explicit TSafeSaveFile(const QString &szFileName, mode_t nMode = 0600,
                           TFolderCheck Check = TFolderCheck::NotLink);
    ~TSafeSaveFile();
    TSafeSaveFile(const TSafeSaveFile &) = delete;
    TSafeSaveFile &operator=(const TSafeSaveFile &) = delete;

    bool Open();
    QIODevice *Device() { return &m_file; }
    bool Commit();
    void Cancel();
    QString ErrorString() const { return m_error; }
    QString FileName() const { return m_fileName; }

private:
    bool Fail(const QString &szWhat, int nErrno);

    QString m_fileName;
    mode_t m_mode;
    TFolderCheck m_check;
    int m_dirFd = -1;
    QByteArray m_tempName; // relative to the folder
    QFile m_file;
    QString m_error;
};

// Writes data whole as szFileName through a TSafeSaveFile.
bool ReplaceFile(const QString &szFileName, const QByteArray &Data, mode_t nMode = 0600,
                 TFolderCheck Check = TFolderCheck::NotLink, QString *pError = nullptr);

} // namespace platform
