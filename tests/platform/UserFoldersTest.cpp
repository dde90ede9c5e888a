#include "platform/UserFolders.h"

#include "common/EnvGuard.h"
#include "platform/Registry.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString AccountHome()
{
    const struct passwd *pw = ::getpwuid(::geteuid());
    return pw && pw->pw_dir ? QDir::cleanPath(QFile::decodeName(pw->pw_dir)) : QString();
}

mode_t ModeOf(const QString &path)
{
    struct stat st{};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

} // namespace

// Started with HOME unset (as services and "env -i" do), the program keeps
// its files in the account's home, never below "/".
TEST(UserFoldersTest, WithoutHomeTheAccountsHomeIsUsed)
{
    const QString account = AccountHome();
    if (account.isEmpty())
        GTEST_SKIP() << "this user has no entry in the password database";
    const EnvGuard configHome("NIMBREL_CONFIG_HOME", std::nullopt);
    const EnvGuard xdgConfig("XDG_CONFIG_HOME", std::nullopt);
    const EnvGuard xdgCache("XDG_CACHE_HOME", std::nullopt);
    platform::Registry::setUserConfigDir(QString());
    for (const std::optional<QByteArray> &home :
         {std::optional<QByteArray>(), std::optional<QByteArray>(""), std::optional<QByteArray>("relative/home")}) {
        SCOPED_TRACE(home ? home->constData() : "(unset)");
        const EnvGuard guard("HOME", home);
        EXPECT_EQ(platform::HomeFolder(), account);
        EXPECT_EQ(platform::Registry::userConfigDir(), account + QStringLiteral("/.config/corvane"));
        EXPECT_EQ(platform::CacheFolderPath(), account + QStringLiteral("/.cache/nimbrel"));
    }
    const EnvGuard guard("HOME", QByteArray("/srv/someone//"));
    EXPECT_EQ(platform::HomeFolder(), QStringLiteral("/srv/someone"));
}

TEST(UserFoldersTest, PrivateFolderIsInThePrivateRuntimeFolderElseInTheCache)
{
    QTemporaryDir base;
    ASSERT_TRUE(base.isValid());
    const QString runtime = base.filePath(QStringLiteral("run"));
    const QString cache = base.filePath(QStringLiteral("home/.cache"));
    ASSERT_EQ(::mkdir(QFile::encodeName(runtime).constData(), 0700), 0);
    const EnvGuard home("HOME", QFile::encodeName(base.filePath(QStringLiteral("home"))));
    const EnvGuard xdgCache("XDG_CACHE_HOME", std::nullopt);
    {
        const EnvGuard xdg("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
        EXPECT_EQ(platform::PrivateFolder(), runtime + QStringLiteral("/nimbrel"));
        // The cache folder is the same for every start, session or not.
        EXPECT_EQ(platform::PrivateCacheFolder(), cache + QStringLiteral("/nimbrel"));
    }
    // A runtime folder others may enter is not ours alone: the cache is used.
    ASSERT_EQ(::chmod(QFile::encodeName(runtime).constData(), 0755), 0);
    const EnvGuard xdg("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    QString why;
    EXPECT_EQ(platform::PrivateFolder(&why), cache + QStringLiteral("/nimbrel")) << why.toStdString();
    // Made for the user alone, the missing home included, whatever the umask.
    for (const QString &made : {base.filePath(QStringLiteral("home")), cache, cache + QStringLiteral("/nimbrel")})
        EXPECT_EQ(ModeOf(made), 0700u) << made.toStdString();
    EXPECT_EQ(ModeOf(runtime), 0755u);

    // Neither place usable: the reasons name both.
    QFile blocker(cache + QStringLiteral("/nimbrel"));
    ASSERT_TRUE(QDir(cache).rmdir(QStringLiteral("nimbrel")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    EXPECT_TRUE(platform::PrivateFolder(&why).isEmpty());
    EXPECT_TRUE(why.contains(runtime)) << why.toStdString();
    EXPECT_TRUE(why.contains(cache + QStringLiteral("/nimbrel"))) << why.toStdString();
}
