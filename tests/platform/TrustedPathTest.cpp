#include "platform/TrustedPath.h"

#include "common/TestAccount.h"
#include "platform/UniqueFd.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

using platform::OpenTrustedFolder;
using platform::UniqueFd;

namespace {

mode_t ModeOf(const QString &path)
{
    struct stat st = {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode : 0;
}

} // namespace

// The group rule, seen by an ordinary user whose groups the test defines:
// a folder its group may write into is passed, on the way and as the last
// folder, only where that group is the user's private one.
TEST(TrustedPathTest, AGroupWritableFolderIsTheUsersAloneOnlyWhenItsGroupIsTheirPrivateGroup)
{
    testaccount::RunGroupCases(QStringLiteral("TrustedPathAsAccount.GroupWritableFolder"));
}

TEST(TrustedPathAsAccount, GroupWritableFolder)
{
    const std::optional<testaccount::TGroupCaseHere> c = testaccount::GroupCaseOfThisRun();
    if (!c)
        GTEST_SKIP() << "runs only as the test account of TrustedPathTest";
    SCOPED_TRACE(c->what.toStdString());
    struct stat st = {};
    ASSERT_EQ(::stat(QFile::encodeName(c->folder).constData(), &st), 0);
    EXPECT_EQ(platform::WritableByOthers(st), !c->ownerAlone);

    const struct
    {
        const char *what;
        QString path;
    } walks[] = {
        {"the last folder", c->folder},
        {"a folder on the way", c->folder + QStringLiteral("/inner")},
    };
    for (const auto &w : walks) {
        SCOPED_TRACE(w.what);
        QString why;
        const UniqueFd fd(OpenTrustedFolder(w.path, false, 0, &why));
        const int error = errno;
        EXPECT_EQ(fd.valid(), c->ownerAlone) << why.toStdString();
        if (!c->ownerAlone) {
            EXPECT_EQ(error, EPERM);
            EXPECT_TRUE(why.contains(QStringLiteral("can be written by other users"))) << why.toStdString();
        }
    }
    // Nothing is made below a folder that is refused.
    const QString made = c->folder + QStringLiteral("/made");
    QString why;
    const UniqueFd fd(OpenTrustedFolder(made, false, 0700, &why));
    EXPECT_EQ(fd.valid(), c->ownerAlone) << why.toStdString();
    EXPECT_EQ(QFileInfo(made).isDir(), c->ownerAlone);
    if (c->ownerAlone) {
        EXPECT_EQ(ModeOf(made) & 07777, 0700u);
    }
}
