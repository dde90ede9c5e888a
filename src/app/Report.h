#pragma once
// Where the day's report goes, what it is called and how it is opened.
//
// The report lives in the user's private folder (platform/UserFolders.h):
// "$XDG_RUNTIME_DIR/nimbrel" when the runtime folder is a real directory of
// this user closed to others, else "nimbrel" in the user's cache folder,
// never a folder of a name someone else could take first. The folder is
// created with mode 0700; one that is a symbolic link, belongs to someone
// else or cannot be made private is refused, so nothing is ever written
// through a link planted in a shared folder. The document is written to a
// temporary file beside the report and renamed over it only once every byte
// is on disk.

#include <QDate>
#include <QString>

#include <functional>

class QObject;

class CTReportFile
{
public:
    CTReportFile() = delete;

    // The report folder (no trailing separator), created when missing;
    // empty with the reason in szError when no private folder can be had.
    static QString Folder(QString &szError);
    // "Nimbrel_" + ddmmyyyy + ".rtf".
    static QString FileName(const QDate &Date);

    // Opens a written report with the desktop's program for it, as
    // platform::OpenWithDesktop does: when nothing opens it, pOnFailure runs,
    // provided pContext still exists. Tests put their own opener, which
    // reports no failure.
    using TOpener = std::function<void(const QString &szFileName)>;
    // Null restores the default. Returns the previous opener.
    static TOpener SetOpener(TOpener pOpener);
    static void Open(const QString &szFileName, QObject *pContext, std::function<void()> pOnFailure);
};
