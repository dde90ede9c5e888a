#include "platform/UserFolders.h"

#include "platform/Accounts.h"
#include "platform/SafeFile.h"
#include "platform/TrustedPath.h"
#include "platform/UniqueFd.h"

#include <QDir>
#include <QFile>

#include <unistd.h>

namespace platform {

namespace {

const QString kFolderName = QStringLiteral("nimbrel");

QString AbsoluteEnvPath(const char *szName)
{
    const QString value = qEnvironmentVariable(szName);
    return QDir::isAbsolutePath(value) ? QDir::cleanPath(value) : QString();
}

// Makes szPath (and, with nParentMode, the missing folders above it) and
// checks that it is this user's alone.
bool MakePrivate(const QString &szPath, mode_t nParentMode, QString *pWhy)
{
    QString why;
    const UniqueFd made(MakeTrustedFolder(szPath, 0700, nParentMode, &why));
    if (!made.valid()) {
        *pWhy = QStringLiteral("\"%1\" cannot be used: %2").arg(szPath, why);
        return false;
    }
    return CheckFolder(szPath, TFolderCheck::Private, true, pWhy);
}

QString Fail(const QStringList &reasons, QString *pWhy)
{
    if (pWhy)
        *pWhy = reasons.join(QStringLiteral("; "));
    return QString();
}

} // namespace

QString HomeFolder()
{
    const QString home = AbsoluteEnvPath("HOME");
    if (!home.isEmpty())
        return home;
    // Without HOME (a service, "env -i"), the account's own home, never "/".
    TAccountEntry account;
    if (LookUpAccount(::geteuid(), &account) != TLookUp::Found)
        return QString();
    const QString fromDatabase = QFile::decodeName(account.home);
    return QDir::isAbsolutePath(fromDatabase) ? QDir::cleanPath(fromDatabase) : QString();
}

QString CacheFolderPath()
{
    QString cache = AbsoluteEnvPath("XDG_CACHE_HOME");
    if (cache.isEmpty()) {
        const QString home = HomeFolder();
        if (home.isEmpty())
            return QString();
        cache = QDir::cleanPath(home + QStringLiteral("/.cache"));
    }
    return QDir::cleanPath(cache + QLatin1Char('/') + kFolderName);
}

QString PrivateCacheFolder(QString *pWhy)
{
    const QString folder = CacheFolderPath();
    if (folder.isEmpty())
        return Fail({QStringLiteral("there is no home folder (HOME is not set and the account has none)")}, pWhy);
    QString why;
    // Missing folders on the way are the user's alone, as the base-directory
    // convention has it.
    if (!MakePrivate(folder, 0700, &why))
        return Fail({why}, pWhy);
    return folder;
}

QString PrivateFolder(QString *pWhy)
{
    QStringList reasons;
    const QString runtime = AbsoluteEnvPath("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty()) {
        // Only a runtime folder of ours that no one else can enter: its
        // content cannot have been made by someone else.
        QString why;
        if (CheckFolder(runtime, TFolderCheck::Private, false, &why)) {
            const QString folder = QDir::cleanPath(runtime + QLatin1Char('/') + kFolderName);
            if (MakePrivate(folder, 0, &why))
                return folder;
        }
        reasons << why;
    }
    QString why;
    const QString cache = PrivateCacheFolder(&why);
    if (!cache.isEmpty())
        return cache;
    reasons << why;
    return Fail(reasons, pWhy);
}

} // namespace platform
