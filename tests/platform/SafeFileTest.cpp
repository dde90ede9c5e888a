#include "platform/SafeFile.h"

#include "common/WholeFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using platform::TFolderCheck;

namespace {

using filetest::ReadWholeFile;
using filetest::WriteWholeFile;

class SafeFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(m_outside.isValid());
        m_victim = m_outside.filePath(QStringLiteral("victim"));
        WriteWholeFile(m_victim, "keep me");
    }

    QString Path(const char *name) const { return m_dir.filePath(QString::fromLatin1(name)); }
    static mode_t Mode(const QString &path)
    {
        struct stat st{};
        return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode : 0;
    }
    QStringList Entries() const
    {
        return QDir(m_dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden | QDir::System);
    }

    QTemporaryDir m_dir;
    QTemporaryDir m_outside;
    QString m_victim;
};

} // namespace

TEST_F(SafeFileTest, ReplaceWritesAFreshFileInPlaceOfAPlantedLink)
{
    const struct
    {
        const char *what;
        bool dangling;
    } cases[] = {{"link to a file", false}, {"dangling link", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QString name = Path("out.txt");
        QFile::remove(name);
        const QString target = c.dangling ? m_outside.filePath(QStringLiteral("not-yet")) : m_victim;
        ASSERT_TRUE(QFile::link(target, name));
        QString error;
        ASSERT_TRUE(platform::ReplaceFile(name, "fresh", 0640, TFolderCheck::Private, &error)) << error.toStdString();
        EXPECT_TRUE(S_ISREG(Mode(name)));
        EXPECT_EQ(Mode(name) & 0777, 0640u);
        EXPECT_EQ(ReadWholeFile(name), QByteArray("fresh"));
        EXPECT_EQ(ReadWholeFile(m_victim), QByteArray("keep me"));
        EXPECT_FALSE(QFileInfo::exists(m_outside.filePath(QStringLiteral("not-yet"))));
        EXPECT_EQ(Entries(), QStringList{QStringLiteral("out.txt")}) << "no temporary file is left";
    }
}

TEST_F(SafeFileTest, FolderThatIsALinkOrOpenToOthersIsRefused)
{
    const QString linked = Path("linked");
    ASSERT_TRUE(QFile::link(m_outside.path(), linked));
    const QString open = Path("open");
    ASSERT_TRUE(QDir().mkdir(open));
    ASSERT_EQ(::chmod(QFile::encodeName(open).constData(), 0755), 0);
    const QString writable = Path("writable");
    ASSERT_TRUE(QDir().mkdir(writable));
    ASSERT_EQ(::chmod(QFile::encodeName(writable).constData(), 0777), 0);

    const struct
    {
        QString folder;
        TFolderCheck check;
        bool ok;
    } cases[] = {
        {linked, TFolderCheck::NotLink, false}, {linked, TFolderCheck::Own, false},
        {open, TFolderCheck::NotLink, true},    {open, TFolderCheck::Own, true},
        {open, TFolderCheck::Private, false},   {writable, TFolderCheck::Own, false},
        {m_dir.path(), TFolderCheck::Private, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.folder.toStdString() + " check " + std::to_string(int(c.check)));
        QString error;
        EXPECT_EQ(platform::CheckFolder(c.folder, c.check, false, &error), c.ok);
        EXPECT_EQ(error.isEmpty(), c.ok) << error.toStdString();
        const QString file = c.folder + QStringLiteral("/f");
        EXPECT_EQ(platform::ReplaceFile(file, "x", 0600, c.check, &error), c.ok) << error.toStdString();
        QFile::remove(file);
    }
    EXPECT_EQ(QDir(m_outside.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
              QStringList{QStringLiteral("victim")});
    // Tightening closes a folder of ours; the mode of the others stays.
    EXPECT_TRUE(platform::CheckFolder(open, TFolderCheck::Private, true));
    EXPECT_EQ(Mode(open) & 0777, 0700u);
}

TEST_F(SafeFileTest, ADirectoryAtTheNameFailsAndLeavesNothingBehind)
{
    const QString name = Path("taken");
    ASSERT_TRUE(QDir().mkpath(name + QStringLiteral("/inside")));
    QString error;
    EXPECT_FALSE(platform::ReplaceFile(name, "x", 0600, TFolderCheck::Private, &error));
    EXPECT_TRUE(error.contains(name)) << error.toStdString();
    EXPECT_TRUE(QFileInfo(name + QStringLiteral("/inside")).isDir());
    EXPECT_EQ(Entries(), QStringList{QStringLiteral("taken")});
}

TEST_F(SafeFileTest, CancelledOrDroppedWritesKeepTheEarlierFile)
{
    const QString name = Path("report.rtf");
    WriteWholeFile(name, "earlier");
    {
        platform::TSafeSaveFile file(name);
        ASSERT_TRUE(file.Open());
        file.Device()->write("half");
        file.Cancel();
    }
    {
        platform::TSafeSaveFile file(name);
        ASSERT_TRUE(file.Open());
        file.Device()->write("half"); // destroyed without Commit()
    }
    EXPECT_EQ(ReadWholeFile(name), QByteArray("earlier"));
    EXPECT_EQ(Entries(), QStringList{QStringLiteral("report.rtf")});
}

TEST_F(SafeFileTest, ExclusiveCreationAndModesNeverFollowALink)
{
    const QString link = Path("link");
    ASSERT_TRUE(QFile::link(m_victim, link));
    ::chmod(QFile::encodeName(m_victim).constData(), 0600);
    EXPECT_LT(platform::CreateExclusive(link, 0600), 0);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_FALSE(platform::SetFileMode(link, 0755));
    EXPECT_EQ(Mode(m_victim) & 0777, 0600u);
    EXPECT_EQ(ReadWholeFile(m_victim), QByteArray("keep me"));

    const QString fresh = Path("fresh");
    const int fd = platform::CreateExclusive(fresh, 0600);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(platform::WriteAll(fd, "abc", 3));
    ::close(fd);
    EXPECT_LT(platform::CreateExclusive(fresh, 0600), 0) << "a second creation of the same name";
    EXPECT_TRUE(platform::SetFileMode(fresh, 0700));
    EXPECT_EQ(Mode(fresh) & 0777, 0700u);
    EXPECT_EQ(ReadWholeFile(fresh), QByteArray("abc"));
}

TEST_F(SafeFileTest, PrivateFolderIsMadeOnceAndAPlantedOneRefused)
{
    const QString made = Path("made");
    QString error;
    ASSERT_TRUE(platform::MakePrivateFolder(made, &error)) << error.toStdString();
    EXPECT_EQ(Mode(made) & 0777, 0700u);
    EXPECT_TRUE(platform::MakePrivateFolder(made, &error));

    const QString planted = Path("planted");
    ASSERT_TRUE(QFile::link(m_outside.path(), planted));
    EXPECT_FALSE(platform::MakePrivateFolder(planted, &error));
    EXPECT_TRUE(error.contains(planted)) << error.toStdString();
    EXPECT_EQ(Mode(m_outside.path()) & 0777, 0700u);
}
