/*
 * Tests the platform helpers that write files and make folders against traps: a link planted at
 * the target name, a directory at the name, folders others may write into, folders or links of
 * another user on the way, and any umask. Each fixture test gets two fresh temporary folders:
 * m_dir, where the files under test go, and m_outside, which holds a victim file whose content and
 * mode must never change. A table of operations runs every helper against one folder, so the path
 * tests can demand the same verdict from all of them. The root-only case and the test-account case
 * skip in other runs.
 */
#include "platform/SafeFile.h"

#include "common/TestAccount.h"
#include "common/WholeFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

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
    // The victim is written outside m_dir so that links pointing at it can show whether a helper
    // wrote through them instead of replacing them.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(m_outside.isValid());
        m_victim = m_outside.filePath(QStringLiteral("victim"));
        WriteWholeFile(m_victim, "keep me");
    }

    QString Path(const char *name) const { return m_dir.filePath(QString::fromLatin1(name)); }
    // lstat reports a link's own mode (S_IFLNK) rather than its target's, and a missing path gives
    // 0, so S_ISREG fails for it.
    static mode_t Mode(const QString &path)
    {
        struct stat st{};
        return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode : 0;
    }
    // Hidden and system entries are listed too, so a leftover dot-named temporary file would break
    // the equality checks.
    QStringList Entries() const
    {
        return QDir(m_dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden | QDir::System);
    }

    QTemporaryDir m_dir;
    QTemporaryDir m_outside;
    QString m_victim;
};

} // namespace

// Both a link to an existing file and a dangling link must be replaced by a regular 0640 file: the
// victim keeps "keep me", and the dangling target "not-yet" is never created.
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
        // QFile::link does not overwrite an existing entry, so each case first clears the name.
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

// There are three folders: a link to m_outside, a 0755 folder and a 0777 folder. NotLink and Own
// refuse the link; 0755 passes both but fails Private; 0777 fails Own. m_dir, which QTemporaryDir
// makes owner-only, passes Private.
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
        // The error text must be empty exactly when the check passes, and ReplaceFile with the
        // same check must reach the same verdict.
        EXPECT_EQ(platform::CheckFolder(c.folder, c.check, false, &error), c.ok);
        EXPECT_EQ(error.isEmpty(), c.ok) << error.toStdString();
        const QString file = c.folder + QStringLiteral("/f");
        EXPECT_EQ(platform::ReplaceFile(file, "x", 0600, c.check, &error), c.ok) << error.toStdString();
        QFile::remove(file);
    }
    // m_outside still holding only the victim shows that nothing was written through the linked
    // folder.
    EXPECT_EQ(QDir(m_outside.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
              QStringList{QStringLiteral("victim")});
    // Tightening closes a folder of ours; the mode of the others stays.
    EXPECT_TRUE(platform::CheckFolder(open, TFolderCheck::Private, true));
    // Masking with 0777 drops the file-type bits so that only the permissions are compared.
    EXPECT_EQ(Mode(open) & 0777, 0700u);
}

// A non-empty directory at the target name makes ReplaceFile fail with an error naming the path;
// the directory keeps its content, and no temporary file is left beside it.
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

// Each scope ends the TSafeSaveFile before the checks, so both an explicit Cancel and destruction
// without Commit must leave "earlier" in place with no stray file.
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

// The link points at the victim, and each helper must act on the link name alone: creation fails
// with EEXIST, and SetFileMode on the link must fail instead of changing the victim.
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
    // The name now exists as a regular file, so exclusive creation must fail again.
    EXPECT_LT(platform::CreateExclusive(fresh, 0600), 0) << "a second creation of the same name";
    EXPECT_TRUE(platform::SetFileMode(fresh, 0700));
    EXPECT_EQ(Mode(fresh) & 0777, 0700u);
    EXPECT_EQ(ReadWholeFile(fresh), QByteArray("abc"));
}

// A second MakePrivateFolder on the folder it made succeeds. A link to m_outside is refused with
// an error naming the link, and m_outside keeps its own 0700 mode.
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

// mkdir's mode is reduced by the umask; with 0277, 0700 & ~0277 = 0500, so a folder made by mkdir
// alone would lack owner write. Comparing with 07777 also requires the setuid, setgid and sticky
// bits to be clear.
TEST_F(SafeFileTest, APrivateFolderIsMadeWithMode0700WhateverTheUmask)
{
    for (const mode_t mask : {mode_t(002), mode_t(077), mode_t(0277)}) {
        SCOPED_TRACE(mask);
        const QString made = Path("made") + QString::number(mask, 8);
        // The umask is restored right after the call, before any check, so later tests run under
        // the saved mask.
        const mode_t saved = ::umask(mask);
        QString error;
        const bool ok = platform::MakePrivateFolder(made, &error);
        ::umask(saved);
        EXPECT_TRUE(ok) << error.toStdString();
        EXPECT_EQ(Mode(made) & 07777, 0700u);
    }
}

// ---- the path to the folder --------------------------------------------------

namespace {

// uid and gid given to the link and folder that must belong to another user in the root test.
constexpr uid_t kNobody = 65534;

// chmod after mkdir sets the exact bits, such as 0777 or 01777, that the umask would otherwise
// reduce.
bool MakeFolder(const QString &path, mode_t mode)
{
    const QByteArray encoded = QFile::encodeName(path);
    return ::mkdir(encoded.constData(), mode) == 0 && ::chmod(encoded.constData(), mode) == 0;
}

// The file holds "old", and its mode is set exactly so that a later SetFileMode to 0600 can be
// told apart from 0644.
bool PutFile(const QString &path, mode_t mode)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write("old") == 3 &&
           ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

// Unlike the fixture's Mode, this keeps only the permission and special bits.
mode_t ModeOf(const QString &path)
{
    struct stat st = {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

QStringList EntriesOf(const QString &folder)
{
    return QDir(folder).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden | QDir::System);
}

// Every operation of SafeFile.h on a folder; true when it went through.
struct Operation
{
    const char *name;
    std::function<bool(const QString &)> run;
};

// Each entry leaves its own trace in the folder: "new", "made", "created", or a changed mode on
// "old". CheckFolder adds nothing, so a folder where every operation went through holds four
// entries.
const Operation kOperations[] = {
    {"ReplaceFile", [](const QString &f) { return platform::ReplaceFile(f + QStringLiteral("/new"), "x"); }},
    {"ReplaceFile into a folder of ours",
     [](const QString &f) { return platform::ReplaceFile(f + QStringLiteral("/new"), "x", 0600, TFolderCheck::Own); }},
    {"CheckFolder", [](const QString &f) { return platform::CheckFolder(f, TFolderCheck::NotLink); }},
    {"MakePrivateFolder", [](const QString &f) { return platform::MakePrivateFolder(f + QStringLiteral("/made")); }},
    {"CreateExclusive",
     [](const QString &f) {
         // Only success matters, so the descriptor is closed at once and none is left open.
         const int fd = platform::CreateExclusive(f + QStringLiteral("/created"), 0600);
         if (fd >= 0)
             ::close(fd);
         return fd >= 0;
     }},
    {"SetFileMode", [](const QString &f) { return platform::SetFileMode(f + QStringLiteral("/old"), 0600); }},
};

} // namespace

// Every folder on the way must be safe from other users, not only the last:
// one that others may write into lets them swap what follows it, unless its
// sticky bit keeps them from renaming what is not theirs.
TEST_F(SafeFileTest, AFolderOthersMayWriteIntoOnTheWayIsRefusedUnlessItIsSticky)
{
    // Each case makes m_dir/<mode in octal>/folder, with both at 0700, puts "old" inside, and only
    // then sets the mode of the folder on the way. The inner folder stays 0700, so the folder on
    // the way alone decides.
    const struct
    {
        const char *what;
        mode_t mode;      // of the folder on the way
        bool sharedGroup; // which has a group shared with other users
        bool ok;
    } cases[] = {
        {"open to all", 0777, false, false},
        {"open to all, sticky", 01777, false, true},
        {"closed", 0755, false, true},
        {"open to a group shared with others", 0770, true, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Naming by the octal mode keeps the cases apart: 0777 gives "777" and 01777 gives "1777".
        const QString way = m_dir.filePath(QString::number(c.mode, 8));
        const QString folder = way + QStringLiteral("/folder");
        ASSERT_TRUE(MakeFolder(way, 0700));
        ASSERT_TRUE(MakeFolder(folder, 0700));
        ASSERT_TRUE(PutFile(folder + QStringLiteral("/old"), 0644));
        if (c.sharedGroup && !testaccount::GiveSharedGroup(way))
            GTEST_SKIP() << "this user has no group but its own to give a folder";
        ASSERT_EQ(::chmod(QFile::encodeName(way).constData(), c.mode), 0);
        for (const Operation &op : kOperations)
            EXPECT_EQ(op.run(folder), c.ok) << op.name;
        // A refusal must leave only "old", still at 0644; success leaves four entries, and
        // SetFileMode has made "old" 0600.
        if (!c.ok) {
            EXPECT_EQ(EntriesOf(folder), QStringList{QStringLiteral("old")});
            EXPECT_EQ(ModeOf(folder + QStringLiteral("/old")), 0644u);
        } else {
            EXPECT_EQ(EntriesOf(folder).size(), 4) << EntriesOf(folder).join(QLatin1Char(' ')).toStdString();
            EXPECT_EQ(ModeOf(folder + QStringLiteral("/old")), 0600u);
        }
    }
    // The last folder itself likewise.
    const QString open = m_dir.filePath(QStringLiteral("last"));
    // Even the weakest check, NotLink, refuses a 0777 final folder; the error names it and nothing
    // is written there.
    ASSERT_TRUE(MakeFolder(open, 0777));
    QString error;
    EXPECT_FALSE(platform::ReplaceFile(open + QStringLiteral("/new"), "x", 0600, TFolderCheck::NotLink, &error));
    EXPECT_TRUE(error.contains(open)) << error.toStdString();
    EXPECT_EQ(EntriesOf(open), QStringList());
}

// A link of one's own on the way is followed, as a folder kept elsewhere
// and linked into place is meant to be.
TEST_F(SafeFileTest, ALinkOfOnesOwnOnTheWayIsFollowed)
{
    // The link is made both absolute and relative. The relative form goes up from m_dir to
    // m_outside's name, and the isFile check confirms it resolves before the operations run.
    const QString target = m_outside.filePath(QStringLiteral("kept"));
    ASSERT_TRUE(MakeFolder(target, 0700));
    for (const QString &to : {m_outside.path(), QStringLiteral("../") + QFileInfo(m_outside.path()).fileName()}) {
        SCOPED_TRACE(to.toStdString());
        const QString link = Path("linked");
        QFile::remove(link);
        ASSERT_TRUE(QFile::link(to, link));
        // This is rewritten each round because the previous round's SetFileMode left it at 0600.
        ASSERT_TRUE(PutFile(target + QStringLiteral("/old"), 0644));
        ASSERT_TRUE(QFileInfo(link + QStringLiteral("/kept/old")).isFile());
        for (const Operation &op : kOperations)
            EXPECT_TRUE(op.run(link + QStringLiteral("/kept"))) << op.name;
        EXPECT_TRUE(QFileInfo(target + QStringLiteral("/new")).isFile());
        EXPECT_TRUE(QFileInfo(target + QStringLiteral("/made")).isDir());
        EXPECT_EQ(ModeOf(target + QStringLiteral("/old")), 0600u);
        // Clearing the traces lets the next round's CreateExclusive succeed, since it fails on an
        // existing name.
        QFile::remove(target + QStringLiteral("/new"));
        QFile::remove(target + QStringLiteral("/created"));
        QDir().rmdir(target + QStringLiteral("/made"));
    }
}

// Root writing into a path that another user could redirect: a link of
// theirs, or a folder of theirs above a folder of root's.
TEST_F(SafeFileTest, AsRootAFolderOrLinkOfAnotherUserOnTheWayIsRefused)
{
    // Only root can give files to another uid.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give files to another user";
    const QString target = m_outside.filePath(QStringLiteral("roots"));
    ASSERT_TRUE(MakeFolder(target, 0755));
    ASSERT_TRUE(PutFile(target + QStringLiteral("/old"), 0644));
    const QString link = Path("their-link");
    ASSERT_TRUE(QFile::link(m_outside.path(), link));
    // lchown changes the owner of the link itself, not of the folder it points at.
    ASSERT_EQ(::lchown(QFile::encodeName(link).constData(), kNobody, kNobody), 0);
    const QString home = Path("their-home");
    ASSERT_TRUE(MakeFolder(home, 0755));
    ASSERT_TRUE(MakeFolder(home + QStringLiteral("/roots"), 0755));
    ASSERT_TRUE(PutFile(home + QStringLiteral("/roots/old"), 0644));
    ASSERT_EQ(::chown(QFile::encodeName(home).constData(), kNobody, kNobody), 0);

    // folder is the path handed to the operations; real is where its files actually live, and it
    // must stay untouched: "old" alone, at 0644.
    const struct
    {
        const char *what;
        QString folder;
        QString real;
    } cases[] = {
        {"a link of theirs", link + QStringLiteral("/roots"), target},
        {"a folder of theirs", home + QStringLiteral("/roots"), home + QStringLiteral("/roots")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        for (const Operation &op : kOperations)
            EXPECT_FALSE(op.run(c.folder)) << op.name;
        EXPECT_EQ(EntriesOf(c.real), QStringList{QStringLiteral("old")});
        EXPECT_EQ(ModeOf(c.real + QStringLiteral("/old")), 0644u);
        QString error;
        EXPECT_FALSE(platform::CheckFolder(c.folder, TFolderCheck::NotLink, false, &error));
        // The refusal must be worded as a foreign owner, not as a generic failure.
        EXPECT_TRUE(error.contains(QStringLiteral("belongs to another user"))) << error.toStdString();
    }
}

// The group rule, seen by an ordinary user whose groups the test defines:
// every operation goes through a folder its group may write into only where
// that group is the user's private one.
TEST(SafeFileGroupTest, AGroupWritableFolderIsTheUsersAloneOnlyWhenItsGroupIsTheirPrivateGroup)
{
    // This test only passes the case name to RunGroupCases; the checks live in
    // SafeFileAsAccount.GroupWritableFolder.
    testaccount::RunGroupCases(QStringLiteral("SafeFileAsAccount.GroupWritableFolder"));
}

TEST(SafeFileAsAccount, GroupWritableFolder)
{
    // A case exists only in a run prepared for the test account, so ordinary runs skip.
    const std::optional<testaccount::TGroupCaseHere> c = testaccount::GroupCaseOfThisRun();
    if (!c)
        GTEST_SKIP() << "runs only as the test account of SafeFileGroupTest";
    SCOPED_TRACE(c->what.toStdString());
    const QString inner = c->folder + QStringLiteral("/inner");
    ASSERT_TRUE(PutFile(inner + QStringLiteral("/old"), 0644));
    for (const Operation &op : kOperations)
        EXPECT_EQ(op.run(inner), c->ownerAlone) << op.name;
    // ownerAlone sets every expectation: four entries and 0600 when the operations go through,
    // otherwise only "old" at 0644.
    EXPECT_EQ(EntriesOf(inner).size(), c->ownerAlone ? 4 : 1) << EntriesOf(inner).join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(ModeOf(inner + QStringLiteral("/old")), c->ownerAlone ? 0600u : 0644u);

    // The folder itself, as one of the user's own.
    QString error;
    // The folder itself is checked with Own, and writing into it with ReplaceFile must reach the
    // same verdict.
    EXPECT_EQ(platform::CheckFolder(c->folder, TFolderCheck::Own, false, &error), c->ownerAlone) << error.toStdString();
    EXPECT_EQ(platform::ReplaceFile(c->folder + QStringLiteral("/new"), "x", 0644, TFolderCheck::Own, &error),
              c->ownerAlone)
        << error.toStdString();
    EXPECT_EQ(QFileInfo(c->folder + QStringLiteral("/new")).isFile(), c->ownerAlone);
}
