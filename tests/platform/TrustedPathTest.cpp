#include "platform/TrustedPath.h"

#include "common/TestAccount.h"
#include "platform/UniqueFd.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <optional>

#include <fcntl.h>
#include <pwd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

using platform::MakeTrustedFolder;
using platform::OpenTrustedFolder;
using platform::UniqueFd;

namespace {

mode_t ModeOf(const QString &path)
{
    struct stat st = {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode : 0;
}

// Sets the umask for one scope.
class UmaskScope
{
public:
    explicit UmaskScope(mode_t mask) : m_saved(::umask(mask)) {}
    ~UmaskScope() { ::umask(m_saved); }
    UmaskScope(const UmaskScope &) = delete;
    UmaskScope &operator=(const UmaskScope &) = delete;

private:
    mode_t m_saved;
};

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
    const UniqueFd folder(::open(QFile::encodeName(c->folder).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat st = {};
    ASSERT_EQ(::fstat(folder.get(), &st), 0);
    EXPECT_EQ(platform::WritableByOthers(folder.get(), st), !c->ownerAlone);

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

namespace {

// Sees the openings and reads of the files of the account database (the
// child's own, in its mount namespace) from its making on.
class AccountFileReads
{
public:
    AccountFileReads() : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        m_watching = m_fd.valid();
        for (const char *file : {"/etc/passwd", "/etc/group"})
            m_watching = m_watching && ::inotify_add_watch(m_fd.get(), file, IN_OPEN | IN_ACCESS) >= 0;
    }

    bool watching() const { return m_watching; }

    // Whether any was read since the last call.
    bool anyRead()
    {
        alignas(struct inotify_event) char events[4096];
        bool read = false;
        while (::read(m_fd.get(), events, sizeof events) > 0)
            read = true;
        return read;
    }

private:
    UniqueFd m_fd;
    bool m_watching = false;
};

} // namespace

// Whether the user's group is private is looked up for the first folder
// whose group decides and kept for the process: later checks, of that
// folder again or on the way to another, read no account file.
TEST(TrustedPathTest, TheUsersGroupsAreLookedUpOncePerProcess)
{
    testaccount::RunGroupCases(QStringLiteral("TrustedPathAsAccount.GroupsLookedUpOnce"));
}

TEST(TrustedPathAsAccount, GroupsLookedUpOnce)
{
    const std::optional<testaccount::TGroupCaseHere> c = testaccount::GroupCaseOfThisRun();
    if (!c)
        GTEST_SKIP() << "runs only as the test account of TrustedPathTest";
    SCOPED_TRACE(c->what.toStdString());
    AccountFileReads reads;
    ASSERT_TRUE(reads.watching()) << std::strerror(errno);
    QString why;
    const UniqueFd first(OpenTrustedFolder(c->folder, false, 0, &why));
    EXPECT_EQ(first.valid(), c->ownerAlone) << why.toStdString();
    reads.anyRead();

    const UniqueFd again(OpenTrustedFolder(c->folder, false, 0, &why));
    EXPECT_EQ(again.valid(), c->ownerAlone) << why.toStdString();
    const UniqueFd inner(OpenTrustedFolder(c->folder + QStringLiteral("/inner"), false, 0, &why));
    EXPECT_EQ(inner.valid(), c->ownerAlone) << why.toStdString();
    EXPECT_FALSE(reads.anyRead());

    // The watch sees a look-up.
    EXPECT_NE(::getpwuid(::geteuid()), nullptr);
    EXPECT_TRUE(reads.anyRead());
}

namespace {

// An access ACL as the kernel gives it: a version, then entries of a tag, the
// permissions and an id, little-endian.
struct TAclEntry
{
    std::uint16_t tag;
    std::uint16_t perm;
    std::uint32_t id;
};

QByteArray AclValue(std::initializer_list<TAclEntry> entries, std::uint32_t version = 2)
{
    QByteArray out;
    const auto put = [&out](std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            out += char((v >> (8 * i)) & 0xFF);
    };
    put(version, 4);
    for (const TAclEntry &e : entries) {
        put(e.tag, 2);
        put(e.perm, 2);
        put(e.id, 4);
    }
    return out;
}

constexpr std::uint16_t kUserObj = 0x01, kUser = 0x02, kGroupObj = 0x04, kGroup = 0x08, kMask = 0x10, kOther = 0x20;
constexpr std::uint16_t kRwx = 7, kRx = 5;

} // namespace

// Who an ACL lets write, read from the value itself: the mask bounds the
// named entries and the owning group's, the owner and this user are no
// others, and a value in no form the kernel writes counts as open.
TEST(TrustedPathTest, AnAccessAclLetsOthersWriteAsItsEntriesAndMaskSay)
{
    const uid_t owner = ::geteuid() + 4242;
    const gid_t foreign = ::getegid() + 7919; // nobody's private group here
    struct stat st = {};
    st.st_uid = owner;
    st.st_gid = foreign;
    st.st_mode = S_IFDIR | 0770;
    const auto with = [](TAclEntry named, std::uint16_t group, std::uint16_t mask) {
        return AclValue({{kUserObj, kRwx, 0}, named, {kGroupObj, group, 0}, {kMask, mask, 0}, {kOther, 0, 0}});
    };
    const struct
    {
        const char *what;
        QByteArray acl;
        bool othersWrite;
    } cases[] = {
        {"another user may write", with({kUser, kRwx, 5555}, kRx, kRwx), true},
        {"another user may write, the mask allows no write", with({kUser, kRwx, 5555}, kRx, kRx), false},
        {"another user may read", with({kUser, kRx, 5555}, kRx, kRwx), false},
        {"the owner named as a user", with({kUser, kRwx, owner}, kRx, kRwx), false},
        {"this user named", with({kUser, kRwx, ::geteuid()}, kRx, kRwx), false},
        {"a shared group may write", with({kGroup, kRwx, foreign}, kRx, kRwx), true},
        {"the owning group, a shared one, may write", with({kUser, kRx, 5555}, kRwx, kRwx), true},
        {"no mask: the entries stand", AclValue({{kUserObj, kRwx, 0}, {kUser, kRwx, 5555}, {kOther, 0, 0}}), true},
        {"the owner's and everyone's entries only", AclValue({{kUserObj, kRwx, 0}, {kOther, kRwx, 0}}), false},
        {"no value", QByteArray(), true},
        {"another version", AclValue({{kUserObj, kRwx, 0}}, 1), true},
        {"a cut entry", AclValue({{kUserObj, kRwx, 0}}).chopped(1), true},
        {"an unknown tag", AclValue({{kUserObj, kRwx, 0}, {0x40, 0, 0}}), true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(platform::AccessAclLetsOthersWrite(c.acl, st), c.othersWrite);
    }
}

// Folders the program makes get the mode it asks for, whatever the umask,
// and only the levels it may make.
TEST(TrustedPathTest, AMadeFolderHasExactlyItsModeWhateverTheUmask)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const struct
    {
        const char *what;
        mode_t umask;
        mode_t mode;
        mode_t parentMode;
        bool parentMissing;
        bool ok;
    } cases[] = {
        {"private, umask 002", 002, 0700, 0, false, true},
        {"readable, umask 002", 002, 0755, 0, false, true},
        {"readable, umask 077", 077, 0755, 0, false, true},
        {"readable below new private parents, umask 002", 002, 0755, 0700, true, true},
        {"readable below new private parents, umask 027", 027, 0755, 0700, true, true},
        {"parent missing and not to be made", 002, 0755, 0, true, false},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QString base = dir.filePath(QString::number(++n));
        ASSERT_TRUE(QDir().mkdir(base));
        const QString parent = c.parentMissing ? base + QStringLiteral("/a/b") : base;
        const QString folder = parent + QStringLiteral("/folder");
        QString why;
        int error = 0;
        {
            const UmaskScope mask(c.umask);
            const UniqueFd fd(MakeTrustedFolder(folder, c.mode, c.parentMode, &why));
            error = errno;
            EXPECT_EQ(fd.valid(), c.ok) << why.toStdString();
        }
        EXPECT_EQ(QFileInfo(folder).isDir(), c.ok);
        if (!c.ok) {
            EXPECT_EQ(error, ENOENT);
            EXPECT_FALSE(QFileInfo::exists(base + QStringLiteral("/a")));
            continue;
        }
        EXPECT_EQ(ModeOf(folder) & 07777, c.mode);
        if (c.parentMissing) {
            EXPECT_EQ(ModeOf(base + QStringLiteral("/a")) & 07777, c.parentMode);
            EXPECT_EQ(ModeOf(parent) & 07777, c.parentMode);
        }
        // Found the second time, its mode left as it is.
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0711), 0);
        const UniqueFd again(MakeTrustedFolder(folder, c.mode, c.parentMode, &why));
        EXPECT_TRUE(again.valid()) << why.toStdString();
        EXPECT_EQ(ModeOf(folder) & 07777, 0711u);
    }
}

// A link at the folder's name is never followed, nor anything made through
// it; as root, neither is a link of another user's on the way.
TEST(TrustedPathTest, AFolderIsNeverMadeThroughAPlantedLink)
{
    QTemporaryDir dir;
    QTemporaryDir target;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(target.isValid());
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
    const QString atName = dir.filePath(QStringLiteral("at-name"));
    ASSERT_TRUE(QFile::link(target.filePath(QStringLiteral("made")), atName));
    QString why;
    const UniqueFd linked(MakeTrustedFolder(atName, 0700, 0, &why));
    const int linkedError = errno;
    EXPECT_FALSE(linked.valid());
    EXPECT_EQ(linkedError, ELOOP);
    EXPECT_FALSE(QFileInfo::exists(target.filePath(QStringLiteral("made"))));

    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give a link to another user";
    const QString onTheWay = dir.filePath(QStringLiteral("their-link"));
    ASSERT_TRUE(QFile::link(target.path(), onTheWay));
    ASSERT_EQ(::lchown(QFile::encodeName(onTheWay).constData(), 65534, 65534), 0);
    const UniqueFd through(MakeTrustedFolder(onTheWay + QStringLiteral("/made"), 0700, 0, &why));
    const int throughError = errno;
    EXPECT_FALSE(through.valid());
    EXPECT_EQ(throughError, EPERM);
    EXPECT_TRUE(why.contains(QStringLiteral("belongs to another user"))) << why.toStdString();
    EXPECT_FALSE(QFileInfo::exists(target.filePath(QStringLiteral("made"))));
}
