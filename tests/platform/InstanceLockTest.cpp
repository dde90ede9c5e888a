#include "platform/InstanceLock.h"
#include "platform/OwnFile.h"

#include "common/TestAccount.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <latch>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <unistd.h>

using platform::InstanceLock;

namespace {

// ---- Child process ---------------------------------------------------------
//
// The cross-process cases need a second process that locks on its own. This
// test binary is started again with NIMBREL_LOCK_TEST_CHILD set; before main
// runs, it then tries the lock, prints the outcome on one line and either
// exits ("try") or keeps the lock until its stdin closes or it is killed
// ("hold"). Mode "idle" only prints "ready" and waits.

const char *ResultWord(InstanceLock::Result result)
{
    switch (result) {
    case InstanceLock::Result::Acquired:
        return "acquired";
    case InstanceLock::Result::AlreadyHeld:
        return "held";
    case InstanceLock::Result::Failed:
        break;
    }
    return "failed";
}

void WaitForStdinToClose()
{
    while (std::fgetc(stdin) != EOF) {
    }
}

bool RunChildIfAsked()
{
    const QByteArray mode = qgetenv("NIMBREL_LOCK_TEST_CHILD");
    if (mode.isEmpty())
        return false;
    if (mode == "idle") {
        std::printf("ready\n");
        std::fflush(stdout);
        WaitForStdinToClose();
        ::_exit(0);
    }
    InstanceLock lock;
    const InstanceLock::Result result = lock.acquire(QStringLiteral("NIMBREL"));
    std::printf("%s\n", ResultWord(result));
    std::fflush(stdout);
    if (mode == "hold")
        WaitForStdinToClose();
    ::_exit(0);
}

[[maybe_unused]] const bool g_isChild = RunChildIfAsked();

// Started copy of this binary in one of the modes above.
class LockChild
{
public:
    LockChild(const QByteArray &mode, const QString &runtimeDir)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("NIMBREL_LOCK_TEST_CHILD"), QString::fromLatin1(mode));
        env.insert(QStringLiteral("NIMBREL_RUNTIME_DIR"), runtimeDir);
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        // The filter keeps a child that ignored the mode from running tests.
        m_process.start(QCoreApplication::applicationFilePath(),
                        {QStringLiteral("--gtest_filter=-*")});
    }

    ~LockChild()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }

    // First line the child printed, empty on time-out.
    QString FirstLine()
    {
        if (!m_process.waitForStarted(10000))
            return QString();
        while (!m_process.canReadLine()) {
            if (!m_process.waitForReadyRead(20000))
                return QString();
        }
        return QString::fromLatin1(m_process.readLine()).trimmed();
    }

    QProcess &Process() { return m_process; }

private:
    QProcess m_process;
};

// Sets or removes environment variables for one test and puts them back.
class EnvironmentGuard
{
public:
    ~EnvironmentGuard()
    {
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
            if (it->second)
                qputenv(it->first.constData(), *it->second);
            else
                qunsetenv(it->first.constData());
        }
    }
    void Set(const char *name, const QString &value)
    {
        Save(name);
        qputenv(name, QFile::encodeName(value));
    }
    void Unset(const char *name)
    {
        Save(name);
        qunsetenv(name);
    }

private:
    void Save(const char *name)
    {
        std::optional<QByteArray> old;
        if (qEnvironmentVariableIsSet(name))
            old = qgetenv(name);
        m_saved.emplace_back(QByteArray(name), old);
    }
    std::vector<std::pair<QByteArray, std::optional<QByteArray>>> m_saved;
};

mode_t ModeOf(const QString &path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return st.st_mode;
}

class InstanceLockTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_env.Set("NIMBREL_RUNTIME_DIR", m_dir.path());
    }

    QString LockPath() const { return m_dir.filePath(QStringLiteral("NIMBREL")); }

    QTemporaryDir m_dir;
    EnvironmentGuard m_env;
};

} // namespace

TEST_F(InstanceLockTest, AcquiresReleasesAndAcquiresAgain)
{
    InstanceLock lock;
    EXPECT_FALSE(lock.isHeld());
    ASSERT_EQ(lock.acquire(QStringLiteral("NIMBREL")), InstanceLock::Result::Acquired)
        << lock.errorText().toStdString();
    EXPECT_TRUE(lock.isHeld());
    EXPECT_TRUE(lock.errorText().isEmpty());
    EXPECT_EQ(lock.filePath(), LockPath());
    EXPECT_TRUE(QFileInfo(LockPath()).isFile());

    lock.release();
    EXPECT_FALSE(lock.isHeld());
    // The file stays so that every process locks the same inode.
    EXPECT_TRUE(QFileInfo::exists(LockPath()));
    EXPECT_EQ(lock.acquire(QStringLiteral("NIMBREL")), InstanceLock::Result::Acquired);
}

TEST_F(InstanceLockTest, TrailingSlashOfFolderIsIgnored)
{
    m_env.Set("NIMBREL_RUNTIME_DIR", m_dir.path() + QStringLiteral("//"));
    EXPECT_EQ(InstanceLock::runtimeFolder(), m_dir.path());
    InstanceLock lock;
    ASSERT_EQ(lock.acquire(QStringLiteral("NIMBREL")), InstanceLock::Result::Acquired);
    EXPECT_EQ(lock.filePath(), LockPath());
}

TEST_F(InstanceLockTest, SecondHolderInSameProcessIsRefusedUntilFirstGoes)
{
    InstanceLock second;
    {
        InstanceLock first;
        ASSERT_EQ(first.acquire(QStringLiteral("NIMBREL")), InstanceLock::Result::Acquired);
        EXPECT_EQ(second.acquire(QStringLiteral("NIMBREL")), InstanceLock::Result::AlreadyHeld);
        EXPECT_FALSE(second.isHeld());
        // Another name is another lock.
        InstanceLock other;
        EXPECT_EQ(other.acquire(QStringLiteral("OTHER")), InstanceLock::Result::Acquired);
    } // destruction releases
    EXPECT_EQ(second.acquire(QStringLiteral("NIMBREL")), InstanceLock::Result::Acquired);
}

TEST_F(InstanceLockTest, MovedLockKeepsHoldingAndMovedFromReleasesNothing)
{
    InstanceLock target;
    {
        InstanceLock source;
        ASSERT_EQ(source.acquire(QStringLiteral("NIMBREL")), InstanceLock::Result::Acquired);
        target = std::move(source);
        EXPECT_TRUE(target.isHeld());
        InstanceLock built(std::move(target));
        EXPECT_TRUE(built.isHeld());
        target = std::move(built);
    }
    ASSERT_TRUE(target.isHeld());
    InstanceLock probe;
    EXPECT_EQ(probe.acquire(QStringLiteral("NIMBREL")), InstanceLock::Result::AlreadyHeld);
}

TEST_F(InstanceLockTest, OtherProcessIsRefusedWhileHeldAndGetsItAfterRelease)
{
    InstanceLock lock;
    ASSERT_EQ(lock.acquire(QStringLiteral("NIMBREL")), InstanceLock::Result::Acquired);
    {
        LockChild child("try", m_dir.path());
        EXPECT_EQ(child.FirstLine(), QStringLiteral("held"));
    }
    lock.release();
    LockChild child("try", m_dir.path());
    EXPECT_EQ(child.FirstLine(), QStringLiteral("acquired"));
}

TEST_F(InstanceLockTest, LockOfKilledHolderIsFreeAgain)
{
    LockChild holder("hold", m_dir.path());
    ASSERT_EQ(holder.FirstLine(), QStringLiteral("acquired"));

    InstanceLock lock;
    EXPECT_EQ(lock.acquire(QStringLiteral("NIMBREL")), InstanceLock::Result::AlreadyHeld);

    holder.Process().kill(); // SIGKILL: no chance to clean up
    ASSERT_TRUE(holder.Process().waitForFinished(20000));
    EXPECT_EQ(holder.Process().exitStatus(), QProcess::CrashExit);
    EXPECT_TRUE(QFileInfo::exists(LockPath()));

    EXPECT_EQ(lock.acquire(QStringLiteral("NIMBREL")), InstanceLock::Result::Acquired);
}

TEST_F(InstanceLockTest, LeftoverLockFileDoesNotBlock)
{
    QFile stale(LockPath());
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.write("12345\n");
    stale.close();

    InstanceLock lock;
    EXPECT_EQ(lock.acquire(QStringLiteral("NIMBREL")), InstanceLock::Result::Acquired);
}

TEST_F(InstanceLockTest, StartedProgramsDoNotInheritTheLock)
{
    InstanceLock lock;
    ASSERT_EQ(lock.acquire(QStringLiteral("NIMBREL")), InstanceLock::Result::Acquired);
    LockChild child("idle", m_dir.path());
    ASSERT_EQ(child.FirstLine(), QStringLiteral("ready"));

    const QString fdDir = QStringLiteral("/proc/%1/fd").arg(child.Process().processId());
    const QStringList fds = QDir(fdDir).entryList(QDir::System | QDir::NoDotAndDotDot);
    ASSERT_FALSE(fds.isEmpty()) << "cannot list " << fdDir.toStdString();
    for (const QString &fd : fds)
        EXPECT_NE(QFile::symLinkTarget(fdDir + QLatin1Char('/') + fd), LockPath());
}

TEST_F(InstanceLockTest, InvalidNamesFailWithoutTouchingTheFolder)
{
    for (const QString &name : {QString(), QStringLiteral("a/b"), QStringLiteral("."),
                                QStringLiteral(".."), QStringLiteral("/NIMBREL")}) {
        InstanceLock lock;
        EXPECT_EQ(lock.acquire(name), InstanceLock::Result::Failed) << name.toStdString();
        EXPECT_FALSE(lock.errorText().isEmpty());
        EXPECT_FALSE(lock.isHeld());
    }
    EXPECT_TRUE(QDir(m_dir.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
}

// A link, a pipe or a socket planted at the lock's name is no lock of
// anyone's: it is replaced, never followed, and what a link points at stays
// untouched. A folder there cannot be replaced: the lock fails and says so.
TEST_F(InstanceLockTest, AnEntryPlantedAtTheNameIsReplacedOrRefused)
{
    QTemporaryDir elsewhere;
    ASSERT_TRUE(elsewhere.isValid());
    const QString victim = elsewhere.filePath(QStringLiteral("victim"));

    struct Case
    {
        const char *what;
        std::function<bool(const QString &)> plant;
        bool replaced;
    };
    const std::vector<Case> cases = {
        {"symlink", [&](const QString &p) { return QFile::link(victim, p); }, true},
        {"fifo", [](const QString &p) { return ::mkfifo(QFile::encodeName(p).constData(), 0600) == 0; }, true},
        {"socket",
         [](const QString &p) {
             const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
             struct sockaddr_un at = {};
             at.sun_family = AF_UNIX;
             const QByteArray path = QFile::encodeName(p);
             if (fd < 0 || std::size_t(path.size()) >= sizeof at.sun_path)
                 return false;
             std::memcpy(at.sun_path, path.constData(), std::size_t(path.size()));
             const bool bound = ::bind(fd, reinterpret_cast<const sockaddr *>(&at), sizeof at) == 0;
             ::close(fd);
             return bound;
         },
         true},
        {"folder", [](const QString &p) { return QDir().mkdir(p); }, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(LockPath());
        QDir(LockPath()).removeRecursively();
        ASSERT_TRUE(c.plant(LockPath()));
        platform::TakeForeignFiles();
        InstanceLock lock;
        if (c.replaced) {
            EXPECT_EQ(lock.acquire(QStringLiteral("NIMBREL")), InstanceLock::Result::Acquired)
                << lock.errorText().toStdString();
            EXPECT_TRUE(S_ISREG(ModeOf(LockPath())));
            EXPECT_EQ(ModeOf(LockPath()) & 07777, 0600u);
            EXPECT_EQ(platform::TakeForeignFiles().size(), 1u);
        } else {
            EXPECT_EQ(lock.acquire(QStringLiteral("NIMBREL")), InstanceLock::Result::Failed);
            EXPECT_TRUE(lock.errorText().contains(LockPath())) << lock.errorText().toStdString();
            EXPECT_TRUE(S_ISDIR(ModeOf(LockPath())));
        }
        EXPECT_FALSE(QFileInfo::exists(victim));
    }
}

TEST_F(InstanceLockTest, UnsafeOverrideFolderIsRefused)
{
    QTemporaryDir base;
    ASSERT_TRUE(base.isValid());
    const QString open = base.filePath(QStringLiteral("open"));
    ASSERT_TRUE(QDir().mkdir(open));
    ASSERT_TRUE(QFile::setPermissions(open, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                | QFile::ReadOther | QFile::ExeOther));
    const QString link = base.filePath(QStringLiteral("link"));
    ASSERT_TRUE(QFile::link(m_dir.path(), link));
    const QString file = base.filePath(QStringLiteral("file"));
    QFile plain(file);
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();

    for (const QString &folder : {open, link, link + QLatin1Char('/'), file,
                                  base.filePath(QStringLiteral("missing")),
                                  QStringLiteral("relative/folder")}) {
        SCOPED_TRACE(folder.toStdString());
        m_env.Set("NIMBREL_RUNTIME_DIR", folder);
        InstanceLock lock;
        EXPECT_EQ(lock.acquire(QStringLiteral("NIMBREL")), InstanceLock::Result::Failed);
        EXPECT_FALSE(lock.errorText().isEmpty());
        QString error;
        EXPECT_TRUE(InstanceLock::runtimeFolder(&error).isEmpty());
        EXPECT_FALSE(error.isEmpty());
    }
    // Nothing was created through the link or in the open folder.
    EXPECT_FALSE(QFileInfo::exists(LockPath()));
    EXPECT_FALSE(QFileInfo::exists(open + QStringLiteral("/NIMBREL")));
}

TEST_F(InstanceLockTest, FolderOfAnotherUserIsRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to hand a folder to another user";
    ASSERT_EQ(::chown(QFile::encodeName(m_dir.path()).constData(), 65534, 65534), 0);
    InstanceLock lock;
    EXPECT_EQ(lock.acquire(QStringLiteral("NIMBREL")), InstanceLock::Result::Failed);
    EXPECT_TRUE(lock.errorText().contains(QStringLiteral("another user")))
        << lock.errorText().toStdString();
    ASSERT_EQ(::chown(QFile::encodeName(m_dir.path()).constData(), 0, 0), 0);
}

// The account the tests hold locks as.
constexpr uid_t kOtherAccount = 65534;

// Plants a lock file at path with the mode, through a rename as a restore
// would; its descriptor, open for reading, or -1.
int PlantLockFile(const QString &path, mode_t mode)
{
    const QByteArray planted = QFile::encodeName(path + QStringLiteral(".planted"));
    const int fd = ::open(planted.constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::fchmod(fd, mode) != 0 || ::rename(planted.constData(), QFile::encodeName(path).constData()) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    return fd;
}

// A lock file that another account made, or that others can open, is
// replaced by a fresh one of the user's before it is locked: a descriptor
// someone else holds (this test's stands in for it) refers to a file nobody
// uses any more.
TEST_F(InstanceLockTest, LockFileNotTheUsersAloneIsReplacedBeforeItIsLocked)
{
    struct Case
    {
        const char *what;
        mode_t mode;
        bool secondName;
        const char *acl; // entries setfacl adds, or none
        bool theirs;
        const char *listed;
    };
    const Case cases[] = {
        {"readable by all", 0644, false, nullptr, false, "-rw-r--r-- 1 "},
        {"readable by a group of others", 0640, false, nullptr, false, "-rw-r----- 1 "},
        {"writable by all", 0602, false, nullptr, false, "-rw-----w- 1 "},
        {"an ACL letting another user read", 0600, false, "u:65534:r", false, "-rw-r----- 1 "},
        {"a second name", 0600, true, nullptr, false, "-rw------- 2 "},
        {"another account's, with a second name in its home", 0600, true, nullptr, true, "-rw------- 2 "},
    };
    QTemporaryDir theirHome;
    ASSERT_TRUE(theirHome.isValid());
    QStringList skipped;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.theirs && ::geteuid() != 0) {
            skipped << QStringLiteral("another account's file needs root to give it away");
            continue;
        }
        const int held = PlantLockFile(LockPath(), c.mode);
        ASSERT_GE(held, 0);
        const QByteArray path = QFile::encodeName(LockPath());
        if (c.acl) {
            QProcess setfacl;
            setfacl.start(QStringLiteral("setfacl"), {QStringLiteral("-m"), QString::fromLatin1(c.acl), LockPath()});
            if (!setfacl.waitForFinished(30000) || setfacl.exitStatus() != QProcess::NormalExit
                || setfacl.exitCode() != 0) {
                skipped << QStringLiteral("no ACL can be set here");
                ::close(held);
                continue;
            }
        }
        if ((c.mode & 0070) != 0 && !testaccount::GiveSharedGroup(LockPath())) {
            // The user's private group is the user alone.
            skipped << QStringLiteral("no group of others to give the file");
            ::close(held);
            continue;
        }
        const QString theirName = theirHome.filePath(QStringLiteral("NIMBREL"));
        QFile::remove(theirName);
        if (c.secondName) {
            ASSERT_EQ(::link(path.constData(), QFile::encodeName(theirName).constData()), 0);
        }
        if (c.theirs) {
            ASSERT_EQ(::chown(path.constData(), 65534, 65534), 0);
        }
        struct stat planted;
        ASSERT_EQ(::fstat(held, &planted), 0);
        // Another account holds it where one can be had (the descriptor is
        // its own then); else no one does.
        std::optional<testaccount::TLocksOfAnother> others;
        if (::geteuid() == 0)
            others.emplace(kOtherAccount, std::vector<testaccount::TLocksOfAnother::THeld>{{held}});
        else
            ::close(held);
        QString whyNot;
        if (others && !others->Holding(&whyNot))
            GTEST_SKIP() << whyNot.toStdString();
        platform::TakeForeignFiles();

        InstanceLock lock;
        EXPECT_EQ(lock.acquire(QStringLiteral("NIMBREL")), InstanceLock::Result::Acquired)
            << lock.errorText().toStdString();
        struct stat now;
        ASSERT_EQ(::lstat(path.constData(), &now), 0);
        EXPECT_NE(now.st_ino, planted.st_ino);
        EXPECT_TRUE(S_ISREG(now.st_mode));
        EXPECT_EQ(now.st_mode & 07777, 0600u);
        EXPECT_EQ(now.st_uid, ::geteuid());
        EXPECT_EQ(now.st_nlink, 1u);
        const std::vector<platform::ForeignFile> noted = platform::TakeForeignFiles();
        ASSERT_EQ(noted.size(), 1u);
        EXPECT_EQ(noted[0].path, LockPath());
        EXPECT_TRUE(noted[0].found.startsWith(QLatin1String(c.listed))) << noted[0].found.toStdString();
        EXPECT_FALSE(noted[0].lockedByOthers);
        // The fresh file is the lock now.
        InstanceLock second;
        EXPECT_EQ(second.acquire(QStringLiteral("NIMBREL")), InstanceLock::Result::AlreadyHeld);
    }
    if (!skipped.isEmpty())
        GTEST_SKIP() << skipped.join(QStringLiteral("; ")).toStdString();
}

// A lock file others can open that a process of the user's holds (it locked
// the file before its mode was widened) still keeps the start out: it is
// not replaced, or two of the user's processes would hold the lock. Once it
// is let go, it is replaced.
TEST_F(InstanceLockTest, ALockFileOthersCanOpenThatTheUserHoldsKeepsTheStartOut)
{
    LockChild holder("hold", m_dir.path());
    ASSERT_EQ(holder.FirstLine(), QStringLiteral("acquired"));
    struct stat held;
    ASSERT_EQ(::stat(QFile::encodeName(LockPath()).constData(), &held), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(LockPath()).constData(), 0644), 0);
    platform::TakeForeignFiles();

    InstanceLock lock;
    EXPECT_EQ(lock.acquire(QStringLiteral("NIMBREL")), InstanceLock::Result::AlreadyHeld)
        << lock.errorText().toStdString();
    struct stat now;
    ASSERT_EQ(::stat(QFile::encodeName(LockPath()).constData(), &now), 0);
    EXPECT_EQ(now.st_ino, held.st_ino);
    EXPECT_TRUE(platform::TakeForeignFiles().empty());

    holder.Process().closeWriteChannel();
    ASSERT_TRUE(holder.Process().waitForFinished(20000));
    EXPECT_EQ(lock.acquire(QStringLiteral("NIMBREL")), InstanceLock::Result::Acquired)
        << lock.errorText().toStdString();
    ASSERT_EQ(::stat(QFile::encodeName(LockPath()).constData(), &now), 0);
    EXPECT_NE(now.st_ino, held.st_ino);
    EXPECT_EQ(platform::TakeForeignFiles().size(), 1u);
}

// Starts that race to replace a lock file that others can open, or that is
// the user's but another account holds: exactly one gets the lock each
// time, never two, though each decided on the file it found.
TEST_F(InstanceLockTest, StartsRacingToReplaceALockFileLetOnlyOneIn)
{
    struct Case
    {
        const char *what;
        bool tightened; // made the user's alone once the other account has it
        int rounds;
    };
    constexpr int kStarts = 8;
    for (const Case &c : {Case{"others can open it", false, 100}, Case{"another account holds it", true, 30}}) {
        SCOPED_TRACE(c.what);
        for (int round = 0; round < c.rounds; ++round) {
            SCOPED_TRACE(round);
            const int held = PlantLockFile(LockPath(), 0644);
            ASSERT_GE(held, 0);
            // Another account holds it where one can be had; else no one does.
            std::optional<testaccount::TLocksOfAnother> others;
            if (::geteuid() == 0)
                others.emplace(kOtherAccount, std::vector<testaccount::TLocksOfAnother::THeld>{{held}});
            else if (c.tightened)
                GTEST_SKIP() << "needs root to hold the lock as another account";
            else
                ::close(held);
            QString whyNot;
            if (others && !others->Holding(&whyNot))
                GTEST_SKIP() << whyNot.toStdString();
            if (c.tightened) {
                ASSERT_EQ(::chmod(QFile::encodeName(LockPath()).constData(), 0600), 0);
            }
            platform::TakeForeignFiles();
            std::latch go(kStarts + 1);
            std::latch tried(kStarts + 1);
            std::atomic<int> acquired{0};
            std::atomic<int> failed{0};
            std::vector<std::thread> starts;
            for (int i = 0; i < kStarts; ++i) {
                starts.emplace_back([&] {
                    InstanceLock lock;
                    go.arrive_and_wait();
                    switch (lock.acquire(QStringLiteral("NIMBREL"))) {
                    case InstanceLock::Result::Acquired: ++acquired; break;
                    case InstanceLock::Result::AlreadyHeld: break;
                    case InstanceLock::Result::Failed: ++failed; break;
                    }
                    tried.arrive_and_wait(); // held until every start has tried
                });
            }
            go.arrive_and_wait();
            tried.arrive_and_wait();
            for (std::thread &t : starts)
                t.join();
            EXPECT_EQ(acquired.load(), 1);
            EXPECT_EQ(failed.load(), 0);
            EXPECT_EQ(platform::TakeForeignFiles().size(), 1u);
            if (HasFailure())
                return;
        }
    }
}

// A lock file of the user's that another account opened while it could (a
// restore left it readable by all) and holds locked after the user made it
// private again: a lock that only others hold is no lock of the user's, and
// the file is replaced as one others can open is. A lock that a process of
// the user's holds, alone or beside others, still keeps the start out.
TEST_F(InstanceLockTest, AnOwnLockFileOnlyOtherAccountsHoldIsReplaced)
{
    struct Case
    {
        const char *what;
        testaccount::TLocksOfAnother::TLock theirs;
        bool handedOver; // the process that locked it has ended, its child holds it
        bool alsoMine;   // this process holds it shared as well
        bool replaced;
    };
    const Case cases[] = {
        {"held by another account", testaccount::TLocksOfAnother::Exclusive, false, false, true},
        {"shared by another account", testaccount::TLocksOfAnother::Shared, false, false, true},
        {"held by the child of another account's ended process", testaccount::TLocksOfAnother::Exclusive, true,
         false, true},
        {"shared by another account and the user", testaccount::TLocksOfAnother::Shared, false, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const int opened = PlantLockFile(LockPath(), 0644);
        ASSERT_GE(opened, 0);
        struct stat planted;
        ASSERT_EQ(::fstat(opened, &planted), 0);
        const testaccount::TLocksOfAnother others(kOtherAccount, {{opened, c.theirs}}, c.handedOver);
        QString whyNot;
        if (!others.Holding(&whyNot))
            GTEST_SKIP() << whyNot.toStdString();
        ASSERT_EQ(::chmod(QFile::encodeName(LockPath()).constData(), 0600), 0);
        const int mine = ::open(QFile::encodeName(LockPath()).constData(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(mine, 0);
        if (c.alsoMine) {
            ASSERT_EQ(::flock(mine, LOCK_SH | LOCK_NB), 0);
        }
        platform::TakeForeignFiles();

        InstanceLock lock;
        const InstanceLock::Result result = lock.acquire(QStringLiteral("NIMBREL"));
        struct stat now;
        ASSERT_EQ(::lstat(QFile::encodeName(LockPath()).constData(), &now), 0);
        const std::vector<platform::ForeignFile> noted = platform::TakeForeignFiles();
        if (c.replaced) {
            EXPECT_EQ(result, InstanceLock::Result::Acquired) << lock.errorText().toStdString();
            EXPECT_NE(now.st_ino, planted.st_ino);
            EXPECT_EQ(now.st_mode & 07777, 0600u);
            ASSERT_EQ(noted.size(), 1u);
            EXPECT_EQ(noted[0].path, LockPath());
            EXPECT_TRUE(noted[0].found.startsWith(QLatin1String("-rw------- 1 "))) << noted[0].found.toStdString();
            EXPECT_TRUE(noted[0].lockedByOthers);
            // The kernel names the process that took the lock, gone or not.
            EXPECT_EQ(noted[0].lockedBy, c.handedOver ? QString() : platform::AccountName(kOtherAccount));
            InstanceLock second;
            EXPECT_EQ(second.acquire(QStringLiteral("NIMBREL")), InstanceLock::Result::AlreadyHeld);
        } else {
            EXPECT_EQ(result, InstanceLock::Result::AlreadyHeld) << lock.errorText().toStdString();
            EXPECT_EQ(now.st_ino, planted.st_ino);
            EXPECT_TRUE(noted.empty());
        }
        ::close(mine);
    }
}

// Nothing another account could open or make before keeps a replacement
// waiting or failing: not the flock of the lock's folder, which it opened
// while the folder was open to it, nor whatever is at the name the
// replacements of one lock file take turns on: a leftover of the user's
// made readable by a restore, which it holds locked, or a file, a folder or
// a link it planted there. Such a name is cleared and made afresh.
TEST_F(InstanceLockTest, NoLockAnotherAccountHoldsKeepsAReplacementWaiting)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another account";
    enum TTurn { None, HeldLeftover, TheirFile, TheirFolder, Link };
    const std::pair<const char *, TTurn> cases[] = {
        {"the folder's flock", None},         {"a leftover turn file they hold", HeldLeftover},
        {"their file at the turn", TheirFile}, {"their folder at the turn", TheirFolder},
        {"a link at the turn", Link},
    };
    for (const auto &[what, kind] : cases) {
        SCOPED_TRACE(what);
        const int planted = PlantLockFile(LockPath(), 0644);
        ASSERT_GE(planted, 0);
        struct stat lockFile;
        ASSERT_EQ(::fstat(planted, &lockFile), 0);
        ::close(planted);
        const QString turnPath = LockPath() + QStringLiteral("-") + QString::number(lockFile.st_ino);
        const QByteArray turn = QFile::encodeName(turnPath);
        int opened = ::open(QFile::encodeName(m_dir.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        switch (kind) {
        case None: break;
        case HeldLeftover:
            ::close(opened);
            opened = ::open(turn.constData(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
            break;
        case TheirFile:
            ASSERT_EQ(::close(::open(turn.constData(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600)), 0);
            ASSERT_EQ(::chown(turn.constData(), kOtherAccount, kOtherAccount), 0);
            break;
        case TheirFolder:
            ASSERT_EQ(::mkdir(turn.constData(), 0700), 0);
            ASSERT_EQ(::close(::open((turn + "/inside").constData(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600)), 0);
            ASSERT_EQ(::chown((turn + "/inside").constData(), kOtherAccount, kOtherAccount), 0);
            ASSERT_EQ(::chown(turn.constData(), kOtherAccount, kOtherAccount), 0);
            break;
        case Link: ASSERT_EQ(::symlink("/", turn.constData()), 0); break;
        }
        ASSERT_GE(opened, 0);
        const testaccount::TLocksOfAnother others(kOtherAccount, {{opened}});
        QString whyNot;
        if (!others.Holding(&whyNot))
            GTEST_SKIP() << whyNot.toStdString();
        if (kind == HeldLeftover) {
            ASSERT_EQ(::chmod(turn.constData(), 0600), 0);
        }

        InstanceLock lock;
        EXPECT_EQ(lock.acquire(QStringLiteral("NIMBREL")), InstanceLock::Result::Acquired)
            << lock.errorText().toStdString();
        EXPECT_EQ(ModeOf(LockPath()) & 07777, 0600u);
        EXPECT_FALSE(QFileInfo::exists(turnPath));
        QDir aside(m_dir.path());
        for (const QString &name : aside.entryList({QStringLiteral("NIMBREL-*")}, QDir::Dirs | QDir::NoDotAndDotDot))
            QDir(m_dir.filePath(name)).removeRecursively();
    }
}

// A replacement killed after it took the old lock file from its name, and
// before it could put it back, while a process of the user's holds that file:
// the next start finds the old file by its turn file and puts it back in
// place of the fresh one, so that it is the lock again, still held.
TEST_F(InstanceLockTest, AnOldLockFileAKilledReplacementTookAwayGoesBack)
{
    LockChild holder("hold", m_dir.path());
    ASSERT_EQ(holder.FirstLine(), QStringLiteral("acquired"));
    struct stat old;
    ASSERT_EQ(::stat(QFile::encodeName(LockPath()).constData(), &old), 0);
    const QString taken = m_dir.filePath(QStringLiteral("NIMBREL.Abc123"));
    const QString turn = LockPath() + QStringLiteral("-") + QString::number(old.st_ino);
    ASSERT_EQ(::rename(QFile::encodeName(LockPath()).constData(), QFile::encodeName(taken).constData()), 0);
    ASSERT_EQ(::close(::open(QFile::encodeName(LockPath()).constData(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600)), 0);
    ASSERT_EQ(::close(::open(QFile::encodeName(turn).constData(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600)), 0);

    InstanceLock lock;
    EXPECT_EQ(lock.acquire(QStringLiteral("NIMBREL")), InstanceLock::Result::AlreadyHeld)
        << lock.errorText().toStdString();
    struct stat now;
    ASSERT_EQ(::stat(QFile::encodeName(LockPath()).constData(), &now), 0);
    EXPECT_EQ(now.st_ino, old.st_ino);
    EXPECT_FALSE(QFileInfo::exists(taken));
    EXPECT_FALSE(QFileInfo::exists(turn));

    holder.Process().closeWriteChannel();
    ASSERT_TRUE(holder.Process().waitForFinished(20000));
    EXPECT_EQ(lock.acquire(QStringLiteral("NIMBREL")), InstanceLock::Result::Acquired);
}

// Leftovers of replacements killed half-way ("NIMBREL.XXXXXX", a fresh or
// an old lock file, and "NIMBREL-<digits>", the file they take turns on) are
// removed once the lock is had: the user's own ones, but none that a process
// of the user's holds locked (as a replacement in progress holds its files).
TEST_F(InstanceLockTest, LeftoversOfKilledReplacementsAreRemoved)
{
    struct Case
    {
        const char *name;
        enum { Free, HeldByMe, HeldByAnother, Theirs, Link } kind;
        bool removed;
    };
    const Case cases[] = {
        {"NIMBREL.Abc123", Case::Free, true},          {"NIMBREL.Def456", Case::HeldByMe, false},
        {"NIMBREL.Ghi789", Case::HeldByAnother, true}, {"NIMBREL.Jkl012", Case::Theirs, false},
        {"NIMBREL.Mno345", Case::Link, false},         {"NIMBREL.Pqr6789", Case::Free, false},
        {"NIMBREL.Stu-90", Case::Free, false},         {"NIMBREL-123", Case::Free, true},
        {"NIMBREL-456", Case::HeldByMe, false},        {"NIMBREL-7x", Case::Free, false},
    };
    std::vector<int> mine;
    std::vector<testaccount::TLocksOfAnother::THeld> theirs;
    for (const Case &c : cases) {
        const QByteArray path = QFile::encodeName(m_dir.filePath(QString::fromLatin1(c.name)));
        if (c.kind == Case::Link) {
            ASSERT_EQ(::symlink("NIMBREL", path.constData()), 0);
            continue;
        }
        const int fd = ::open(path.constData(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        if (c.kind == Case::Theirs) {
            if (::geteuid() != 0)
                GTEST_SKIP() << "needs root to give a file away";
            ASSERT_EQ(::fchown(fd, kOtherAccount, kOtherAccount), 0);
        }
        if (c.kind == Case::HeldByMe) {
            ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
        }
        if (c.kind == Case::HeldByAnother)
            theirs.push_back({fd});
        else
            mine.push_back(fd);
    }
    // The old file at a fresh file's name, in a replacement that still has
    // the turn of that file: kept, as is the turn file.
    const QString inProgress = m_dir.filePath(QStringLiteral("NIMBREL.Yza567"));
    const int oldFile = ::open(QFile::encodeName(inProgress).constData(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(oldFile, 0);
    struct stat oldSt;
    ASSERT_EQ(::fstat(oldFile, &oldSt), 0);
    const QString turn = LockPath() + QStringLiteral("-") + QString::number(oldSt.st_ino);
    const int turnFd = ::open(QFile::encodeName(turn).constData(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(turnFd, 0);
    ASSERT_EQ(::flock(turnFd, LOCK_EX | LOCK_NB), 0);
    mine.push_back(oldFile);
    mine.push_back(turnFd);
    const testaccount::TLocksOfAnother others(kOtherAccount, theirs);
    QString whyNot;
    if (!others.Holding(&whyNot))
        GTEST_SKIP() << whyNot.toStdString();

    InstanceLock lock;
    ASSERT_EQ(lock.acquire(QStringLiteral("NIMBREL")), InstanceLock::Result::Acquired)
        << lock.errorText().toStdString();
    EXPECT_TRUE(QFileInfo::exists(inProgress));
    EXPECT_TRUE(QFileInfo::exists(turn));
    for (const Case &c : cases) {
        struct stat st;
        const bool there = ::lstat(QFile::encodeName(m_dir.filePath(QString::fromLatin1(c.name))).constData(), &st) == 0;
        EXPECT_EQ(there, !c.removed) << c.name;
    }
    for (const int fd : mine)
        ::close(fd);
}

// The flocks the kernel lists on a file, on any device: waiters, other
// kinds of lock and other files are not listed; a holder without a process
// shows 0.
TEST(FlocksListed, ReadsTheKernelsList)
{
    const QByteArray locks = "1: POSIX  ADVISORY  WRITE 300 08:01:1234 0 EOF\n"
                             "2: FLOCK  ADVISORY  WRITE 301 08:01:1234 0 EOF\n"
                             "2: -> FLOCK  ADVISORY  WRITE 302 08:01:1234 0 EOF\n"
                             "3: FLOCK  ADVISORY  READ  303 08:01:1234 0 EOF\n"
                             "4: FLOCK  ADVISORY  WRITE 304 08:01:12345 0 EOF\n"
                             "5: FLOCK  ADVISORY  WRITE 305 fd:01:1234 0 EOF\n"
                             "6: OFDLCK ADVISORY  WRITE -1 08:01:1234 0 EOF\n"
                             "7: FLOCK  ADVISORY  WRITE 0 08:01:1234 0 EOF\n"
                             "8: FLOCK  ADVISORY  WRITE 307 08:01\n"
                             "9: FLOCK  ADVISORY  WRITE 308 <none>:0 0 EOF\n"
                             "1234: FLOCK  ADVISORY  WRITE 309 08:01:99 0 EOF";
    const auto listed = [&](unsigned long long ino) {
        std::vector<std::string> out;
        for (const platform::ListedFlock &f : platform::FlocksListed(locks, ino))
            out.push_back(std::to_string(f.major) + ":" + std::to_string(f.minor) + " " + std::to_string(f.pid));
        return out;
    };
    EXPECT_EQ(listed(1234), (std::vector<std::string>{"8:1 301", "8:1 303", "253:1 305", "8:1 0"}));
    EXPECT_EQ(listed(12345), (std::vector<std::string>{"8:1 304"}));
    EXPECT_TRUE(listed(5).empty());
    EXPECT_TRUE(platform::FlocksListed(QByteArray(), 1234).empty());
}

// The kernel's list names who took a lock; that process may have ended and
// its number gone to any other, of the user's too (this process stands in
// for one). Only a descriptor of the user's with the lock on it makes the
// lock the user's.
TEST_F(InstanceLockTest, AProcessTheKernelNamesHoldsTheLockOnlyWithADescriptorOfIt)
{
    const int opened = PlantLockFile(LockPath(), 0644);
    ASSERT_GE(opened, 0);
    struct stat st;
    ASSERT_EQ(::fstat(opened, &st), 0);
    const int mine = ::open(QFile::encodeName(LockPath()).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(mine, 0);
    const testaccount::TLocksOfAnother others(kOtherAccount, {{opened, testaccount::TLocksOfAnother::Shared}});
    QString whyNot;
    if (!others.Holding(&whyNot))
        GTEST_SKIP() << whyNot.toStdString();
    char line[128];
    std::snprintf(line, sizeof line, "1: FLOCK  ADVISORY  READ  %d %02x:%02x:%llu 0 EOF\n", int(::getpid()),
                  major(st.st_dev), minor(st.st_dev), static_cast<unsigned long long>(st.st_ino));
    const QByteArray namingThisProcess(line);
    EXPECT_FALSE(platform::HoldersOfLock(st, -1, true, &namingThisProcess).user);
    ASSERT_EQ(::flock(mine, LOCK_SH | LOCK_NB), 0);
    EXPECT_TRUE(platform::HoldersOfLock(st, -1, true, &namingThisProcess).user);
    // Held, but by no process here (on another machine sharing the file):
    // it may be the user's.
    const QByteArray none;
    EXPECT_TRUE(platform::HoldersOfLock(st, mine, true, &none).user);
    ::close(mine);
}

// Without NIMBREL_RUNTIME_DIR the lock lies beside the user's settings, or
// in the user's cache folder when the settings folder cannot be used: never
// in a folder whose name someone else could take first.
class InstanceLockFallbackTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_tmp.isValid());
        m_env.Unset("NIMBREL_RUNTIME_DIR");
        m_env.Unset("NIMBREL_CONFIG_HOME");
        m_env.Unset("XDG_CONFIG_HOME");
        m_env.Unset("XDG_CACHE_HOME");
        m_env.Unset("XDG_RUNTIME_DIR");
        m_env.Set("HOME", Home());
        m_env.Set("TMPDIR", m_tmp.filePath(QStringLiteral("tmp")));
        ASSERT_TRUE(QDir().mkpath(Home()));
        ASSERT_TRUE(QDir().mkpath(m_tmp.filePath(QStringLiteral("tmp"))));
    }

    QString Home() const { return m_tmp.filePath(QStringLiteral("home")); }
    QString Store() const { return Home() + QStringLiteral("/.config/corvane"); }
    QString Cache() const { return Home() + QStringLiteral("/.cache/nimbrel"); }

    QTemporaryDir m_tmp;
    EnvironmentGuard m_env;
};

TEST_F(InstanceLockFallbackTest, LockLiesBesideTheSettingsWithOrWithoutASessionFolder)
{
    InstanceLock lock;
    ASSERT_EQ(lock.acquire(QStringLiteral("NIMBREL")), InstanceLock::Result::Acquired)
        << lock.errorText().toStdString();
    EXPECT_EQ(lock.filePath(), Store() + QStringLiteral("/NIMBREL"));
    for (const QString &made : {Home() + QStringLiteral("/.config"), Store()}) {
        const mode_t mode = ModeOf(made);
        EXPECT_TRUE(S_ISDIR(mode)) << made.toStdString();
        EXPECT_EQ(mode & 0777, 0700u) << made.toStdString();
    }
    EXPECT_EQ(InstanceLock::runtimeFolder(), Store());

    // The same user started from a session with its own runtime folder (or
    // from "su" without one) finds the same lock.
    QTemporaryDir session;
    ASSERT_TRUE(session.isValid());
    m_env.Set("XDG_RUNTIME_DIR", session.path());
    InstanceLock second;
    EXPECT_EQ(second.acquire(QStringLiteral("NIMBREL")), InstanceLock::Result::AlreadyHeld);
    EXPECT_EQ(second.filePath(), lock.filePath());
}

// Another user's folders, made before the user's first start, in the shared
// temporary folder are of no concern.
TEST_F(InstanceLockFallbackTest, FoldersTakenFirstInTheSharedTemporaryFolderChangeNothing)
{
    const QString taken = m_tmp.filePath(QStringLiteral("tmp/nimbrel-%1").arg(::geteuid()));
    ASSERT_EQ(::mkdir(QFile::encodeName(taken).constData(), 0700), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(taken).constData(), 0777), 0);
    InstanceLock lock;
    EXPECT_EQ(lock.acquire(QStringLiteral("NIMBREL")), InstanceLock::Result::Acquired)
        << lock.errorText().toStdString();
    EXPECT_FALSE(QFileInfo::exists(taken + QStringLiteral("/NIMBREL")));
}

TEST_F(InstanceLockFallbackTest, SettingsFolderOpenToOthersLeavesTheLockInTheCache)
{
    ASSERT_TRUE(QDir().mkpath(Store()));
    ASSERT_EQ(::chmod(QFile::encodeName(Store()).constData(), 0777), 0);

    InstanceLock lock;
    ASSERT_EQ(lock.acquire(QStringLiteral("NIMBREL")), InstanceLock::Result::Acquired)
        << lock.errorText().toStdString();
    EXPECT_EQ(lock.filePath(), Cache() + QStringLiteral("/NIMBREL"));
    EXPECT_EQ(ModeOf(Cache()) & 0777, 0700u);
    EXPECT_FALSE(QFileInfo::exists(Store() + QStringLiteral("/NIMBREL")));
}

// A settings folder that can be read but takes no new file (read-only, on a
// full disk or a read-only mount) leaves the lock in the cache folder rather
// than the program without its guard.
TEST_F(InstanceLockFallbackTest, SettingsFolderThatTakesNoNewFileLeavesTheLockInTheCache)
{
    if (::geteuid() == 0) {
        // Root writes into a read-only folder all the same: an ordinary
        // account runs the case.
        QString whyNot;
        const std::optional<testaccount::TAccount> account = testaccount::FreeAccount(&whyNot);
        if (!account)
            GTEST_SKIP() << whyNot.toStdString();
        // A temporary folder the account may write into.
        const QString shared = m_tmp.filePath(QStringLiteral("shared"));
        ASSERT_EQ(::chmod(QFile::encodeName(m_tmp.path()).constData(), 0755), 0);
        ASSERT_EQ(::mkdir(QFile::encodeName(shared).constData(), 0700), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 01777), 0);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TMPDIR"), shared);
        const testaccount::TRun run = testaccount::RunAs(
            *account, testaccount::TPrimaryGroup::Private, 077,
            QStringLiteral("InstanceLockFallbackTest.SettingsFolderThatTakesNoNewFileLeavesTheLockInTheCache"), env);
        if (!run.ran)
            GTEST_SKIP() << run.whyNot.toStdString();
        EXPECT_EQ(run.exitCode, 0) << run.output.constData();
        EXPECT_TRUE(run.output.contains("[  PASSED  ] 1 test")) << run.output.constData();
        return;
    }
    ASSERT_TRUE(QDir().mkpath(Store()));
    ASSERT_EQ(::chmod(QFile::encodeName(Store()).constData(), 0500), 0);

    InstanceLock lock;
    EXPECT_EQ(lock.acquire(QStringLiteral("NIMBREL")), InstanceLock::Result::Acquired)
        << lock.errorText().toStdString();
    EXPECT_EQ(lock.filePath(), Cache() + QStringLiteral("/NIMBREL"));
    InstanceLock second;
    EXPECT_EQ(second.acquire(QStringLiteral("NIMBREL")), InstanceLock::Result::AlreadyHeld);
    ASSERT_EQ(::chmod(QFile::encodeName(Store()).constData(), 0700), 0);
}

// As root, a link of another user's at the settings folder's name, or on the
// way to the home, gets nothing made wherever it points.
TEST_F(InstanceLockFallbackTest, AsRootALinkOfAnotherUserOnTheWayGetsNothingMade)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give a link to another user";
    QTemporaryDir target;
    ASSERT_TRUE(target.isValid());
    ASSERT_TRUE(QDir().mkpath(Home() + QStringLiteral("/.config")));
    ASSERT_TRUE(QFile::link(target.path(), Store()));
    ASSERT_EQ(::lchown(QFile::encodeName(Store()).constData(), 65534, 65534), 0);
    {
        InstanceLock lock;
        ASSERT_EQ(lock.acquire(QStringLiteral("NIMBREL")), InstanceLock::Result::Acquired)
            << lock.errorText().toStdString();
        EXPECT_EQ(lock.filePath(), Cache() + QStringLiteral("/NIMBREL"));
    }

    const QString link = m_tmp.filePath(QStringLiteral("their-home"));
    ASSERT_TRUE(QFile::link(target.path(), link));
    ASSERT_EQ(::lchown(QFile::encodeName(link).constData(), 65534, 65534), 0);
    m_env.Set("HOME", link);
    InstanceLock lock;
    EXPECT_EQ(lock.acquire(QStringLiteral("NIMBREL")), InstanceLock::Result::Failed);
    EXPECT_TRUE(lock.errorText().contains(QStringLiteral("another user"))) << lock.errorText().toStdString();
    EXPECT_TRUE(QDir(target.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System).isEmpty());
}
