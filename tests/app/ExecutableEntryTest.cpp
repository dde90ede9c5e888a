// Starts the real program (offscreen, in a sandbox) to check
// the single-instance behaviour across processes. NIMBREL_TEST_AUTOCLOSE
// makes the program close its message boxes itself and log their texts to
// stderr, so a refused start ends without a click. The settings store, the
// menu links and the uninstall entry live in the test's folder; it holds
// what a later start finds (see StartupTestUtil.h), so that no first-start
// dialog ends the program before it takes the guard.

#include "app/ProgramEntry.h"
#include "app/StartupTestUtil.h"
#include "common/FakeWayland.h"
#include "common/FakeXServer.h"
#include "common/FreeXDisplay.h"
#include "common/Sandbox.h"
#include "common/TestAccount.h"
#include "dialogs/BaseMsgMan.h"
#include "dialogs/MsgMan.h"
#include "platform/Registry.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef NIMBREL_EXECUTABLE
#error "NIMBREL_EXECUTABLE must name the program under test"
#endif

namespace {

// This test program started again with NIMBREL_TEST_HOLD_FLOCKS set holds an
// exclusive flock on each file named there (one a line), opened as the
// account it runs as; it says "holding" and keeps them until its input
// closes, or says why not and ends.
bool HoldFlocksIfAsked()
{
    const QByteArray files = qgetenv("NIMBREL_TEST_HOLD_FLOCKS");
    if (files.isEmpty())
        return false;
    for (const QByteArray &file : files.split('\n')) {
        const int fd = ::open(file.constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
        if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            std::printf("cannot hold %s: %s\n", file.constData(), std::strerror(errno));
            std::fflush(stdout);
            ::_exit(1);
        }
    }
    std::printf("holding\n");
    std::fflush(stdout);
    while (std::fgetc(stdin) != EOF) {
    }
    ::_exit(0);
}

[[maybe_unused]] const bool g_isHolder = HoldFlocksIfAsked();

// A copy of this program holding flocks on files as another account, for as
// long as the object lives.
class ForeignHolder
{
public:
    ForeignHolder(const testaccount::TAccount &account, const QStringList &files)
    {
        QProcessEnvironment env;
        env.insert(QStringLiteral("NIMBREL_TEST_HOLD_FLOCKS"), files.join(QLatin1Char('\n')));
        m_process.setProcessEnvironment(env);
        const uid_t uid = account.uid;
        const gid_t gid = account.gid;
        m_process.setChildProcessModifier([uid, gid] {
            if (testaccount::BecomeInChild(uid, gid, nullptr, 0) != 0)
                ::_exit(126);
        });
        m_process.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=-*")});
        if (m_process.waitForStarted(20000)) {
            while (!m_process.canReadLine() && m_process.waitForReadyRead(20000)) {
            }
        }
        m_answer = QString::fromLocal8Bit(m_process.readLine()).trimmed();
    }
    ~ForeignHolder()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }
    bool Holding() const { return m_answer == QLatin1String("holding"); }
    QString Answer() const { return m_answer; }

private:
    QProcess m_process;
    QString m_answer;
};

const QString kAlreadyRunning = QStringLiteral("Nimbrel Program is already running on this machine");
const QString kCannotUninstall =
    QStringLiteral("Nimbrel Program is running on this machine, cannot uninstall");

class Nimbrel
{
public:
    Nimbrel(const Sandbox &box, const QStringList &arguments, const QStringList &unset = {})
    {
        QProcessEnvironment env = box.Environment();
        for (const QString &name : unset)
            env.remove(name);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("NIMBREL_TEST_AUTOCLOSE"), QStringLiteral("50"));
        m_process.setProcessEnvironment(env);
        m_process.start(QStringLiteral(NIMBREL_EXECUTABLE), arguments);
        m_started = m_process.waitForStarted(20000);
    }

    ~Nimbrel()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(20000);
        }
    }

    bool Started() const { return m_started; }
    bool Running() const { return m_process.state() == QProcess::Running; }
    qint64 Pid() const { return m_process.processId(); }
    QProcess &Process() { return m_process; }

private:
    QProcess m_process;
    bool m_started = false;
};

// True when /proc/locks shows an flock of the given process on the file.
bool HoldsFlock(qint64 pid, const QString &path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly))
        return false;
    const QByteArray inodeSuffix = ':' + QByteArray::number(quint64(st.st_ino));
    for (const QByteArray &line : locks.readAll().split('\n')) {
        // "1: FLOCK  ADVISORY  WRITE 4711 00:2d:1234 0 EOF"; waiters carry "->".
        const QList<QByteArray> f = line.simplified().split(' ');
        if (f.size() >= 6 && f.at(1) == "FLOCK" && f.at(3) == "WRITE"
            && f.at(4) == QByteArray::number(pid) && f.at(5).endsWith(inodeSuffix))
            return true;
    }
    return false;
}

class ExecutableEntryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_box.IsValid());
        platform::Registry::setUserConfigDir(m_box.UserConfigDir());
        startuptest::StoreLaterStartSettings();
        platform::Registry::setUserConfigDir(QString());
        CommonRegistryKey.clear();
        ProgramRegistryKey.clear();
        CurrentVersionName.clear();
    }

    std::unique_ptr<Nimbrel> Start(const QStringList &arguments = {})
    {
        return std::make_unique<Nimbrel>(m_box, arguments);
    }

    QString LockPath() const { return m_box.RuntimeDir() + QLatin1Char('/') + QString::fromLatin1(kInstanceLockName); }

    // Waits until the program holds the guard; false when it ends or time runs out.
    bool WaitForGuard(Nimbrel &program)
    {
        for (int i = 0; i < 1000 && program.Running(); ++i) {
            if (HoldsFlock(program.Pid(), LockPath()))
                return true;
            QThread::msleep(20);
        }
        return false;
    }

    Sandbox m_box{Sandbox::Mode::FoldersOnly};
};

struct SecondStart
{
    QStringList arguments;
    QString message;
};

class ExecutableRefusalTest : public ExecutableEntryTest,
                              public ::testing::WithParamInterface<SecondStart>
{
};

TEST_P(ExecutableRefusalTest, SecondInstanceIsRefusedWhileFirstRuns)
{
    auto first = Start();
    ASSERT_TRUE(first->Started());
    ASSERT_TRUE(WaitForGuard(*first)) << first->Process().readAllStandardError().toStdString();

    auto second = Start(GetParam().arguments);
    ASSERT_TRUE(second->Started());
    ASSERT_TRUE(second->Process().waitForFinished(60000));
    const QString errors = QString::fromLocal8Bit(second->Process().readAllStandardError());
    EXPECT_EQ(second->Process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->Process().exitCode(), kExitRefused) << errors.toStdString();
    EXPECT_TRUE(errors.contains(QStringLiteral("nimbrel: message: ") + GetParam().message))
        << errors.toStdString();

    EXPECT_TRUE(first->Running());
    EXPECT_TRUE(HoldsFlock(first->Pid(), LockPath()));
}

std::string CaseName(const ::testing::TestParamInfo<SecondStart> &info)
{
    static const char *const names[] = {"NoParameter", "Uninstall", "UninstallUpperCase"};
    return names[info.index];
}

INSTANTIATE_TEST_SUITE_P(Parameters, ExecutableRefusalTest,
                         ::testing::Values(SecondStart{{}, kAlreadyRunning},
                                           SecondStart{{QStringLiteral("/uninstall")}, kCannotUninstall},
                                           SecondStart{{QStringLiteral("/UNINSTALL")}, kCannotUninstall}),
                         CaseName);

TEST_F(ExecutableEntryTest, KilledInstanceDoesNotBlockTheNextStart)
{
    auto first = Start();
    ASSERT_TRUE(first->Started());
    ASSERT_TRUE(WaitForGuard(*first));
    first->Process().kill();
    ASSERT_TRUE(first->Process().waitForFinished(20000));
    ASSERT_TRUE(QFile::exists(LockPath())); // left behind, as after a crash

    auto next = Start();
    ASSERT_TRUE(next->Started());
    EXPECT_TRUE(WaitForGuard(*next)) << next->Process().readAllStandardError().toStdString();
}

// The same user started once from a session with a runtime folder and once
// without one (as from "su"): both find the one lock beside the settings, so
// no two windows work on one settings file.
TEST_F(ExecutableEntryTest, StartsWithAndWithoutARuntimeFolderShareTheGuard)
{
    const QString runtime = QStringLiteral("NIMBREL_RUNTIME_DIR");
    const QString lock = m_box.UserConfigDir() + QLatin1Char('/') + QString::fromLatin1(kInstanceLockName);
    auto first = std::make_unique<Nimbrel>(m_box, QStringList{}, QStringList{runtime});
    ASSERT_TRUE(first->Started());
    bool held = false;
    for (int i = 0; i < 1000 && first->Running() && !held; ++i) {
        held = HoldsFlock(first->Pid(), lock);
        if (!held)
            QThread::msleep(20);
    }
    ASSERT_TRUE(held) << first->Process().readAllStandardError().toStdString();

    auto second =
        std::make_unique<Nimbrel>(m_box, QStringList{}, QStringList{runtime, QStringLiteral("XDG_RUNTIME_DIR")});
    ASSERT_TRUE(second->Started());
    ASSERT_TRUE(second->Process().waitForFinished(60000));
    const QString errors = QString::fromLocal8Bit(second->Process().readAllStandardError());
    EXPECT_EQ(second->Process().exitCode(), kExitRefused) << errors.toStdString();
    EXPECT_TRUE(errors.contains(QStringLiteral("nimbrel: message: ") + kAlreadyRunning)) << errors.toStdString();
    EXPECT_TRUE(first->Running());
}

TEST_F(ExecutableEntryTest, SelfDeletingCopyIsNotRefused)
{
    auto first = Start();
    ASSERT_TRUE(first->Started());
    ASSERT_TRUE(WaitForGuard(*first));

    const QString missing = m_box.Path(QStringLiteral("no-such-program"));
    auto copy = Start({QStringLiteral("PID:0"), QStringLiteral("EXE:\"%1\"").arg(missing)});
    ASSERT_TRUE(copy->Started());
    // Refused starts end within moments; a copy may end too, but never as refused.
    if (copy->Process().waitForFinished(3000)) {
        EXPECT_NE(copy->Process().exitCode(), kExitRefused);
    }
    const QString errors = QString::fromLocal8Bit(copy->Process().readAllStandardError());
    EXPECT_FALSE(errors.contains(kAlreadyRunning)) << errors.toStdString();
    EXPECT_FALSE(HoldsFlock(copy->Pid(), LockPath()));
    EXPECT_TRUE(HoldsFlock(first->Pid(), LockPath()));
}

// Lock files in the settings folder that another account holds: made by
// that account while it could write into the folder (its own, with a second
// name in its home), or the user's own but readable by others (0644 in a
// folder of mode 0755, as after a restore), and still so or made private
// again by the user after the account opened them. In the last case the
// account also holds the flocks of the settings folder and of the private
// cache folder, which it opened while they were open to it. The start runs
// all the same, with its single-instance guard, saves the settings and names
// the lock files it replaced.
struct ForeignLocks
{
    const char *name;
    bool theirs;
    bool tightened; // made 0600 again, the folders 0700, once opened
};

class ForeignLockTest : public ExecutableEntryTest, public ::testing::WithParamInterface<ForeignLocks>
{};

TEST_P(ForeignLockTest, LockFilesAnotherAccountHoldsDoNotHoldTheProgramOff)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to hold the locks as another account";
    QString whyNot;
    const std::optional<testaccount::TAccount> account = testaccount::FreeAccount(&whyNot);
    if (!account)
        GTEST_SKIP() << whyNot.toStdString();
    const bool theirs = GetParam().theirs;
    const bool tightened = GetParam().tightened;
    const QString folder = m_box.UserConfigDir();
    const QString cache = m_box.Home() + QStringLiteral("/.cache/nimbrel");
    ASSERT_TRUE(QDir().mkpath(cache));
    for (const QString &onTheWay : {m_box.Home(), m_box.Home() + QStringLiteral("/.config"), folder,
                                    m_box.Home() + QStringLiteral("/.cache"), cache})
        ASSERT_EQ(::chmod(QFile::encodeName(onTheWay).constData(), 0755), 0);
    const QString theirHome = m_box.Path(QStringLiteral("theirs"));
    ASSERT_EQ(::mkdir(QFile::encodeName(theirHome).constData(), 0700), 0);
    ASSERT_EQ(::chown(QFile::encodeName(theirHome).constData(), account->uid, account->gid), 0);

    QStringList opened;   // by the account
    QStringList expected; // what the start says
    for (const QString &name : {QString::fromLatin1(kInstanceLockName), QStringLiteral("registry.json.lock")}) {
        const QString path = folder + QLatin1Char('/') + name;
        const QByteArray encoded = QFile::encodeName(path);
        const int fd = ::open(encoded.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ::close(fd);
        if (theirs) {
            const QString theirName = theirHome + QLatin1Char('/') + name;
            ASSERT_EQ(::link(encoded.constData(), QFile::encodeName(theirName).constData()), 0);
            ASSERT_EQ(::chown(encoded.constData(), account->uid, account->gid), 0);
            opened << theirName;
        } else {
            ASSERT_EQ(::chmod(encoded.constData(), 0644), 0);
            opened << path;
        }
        const QFileInfo info(path);
        const QString owner = info.owner().isEmpty() ? QString::number(info.ownerId()) : info.owner();
        const QString group = info.group().isEmpty() ? QString::number(info.groupId()) : info.group();
        expected << path
                 << QStringLiteral("%1 %2 %3")
                        .arg(QLatin1String(theirs ? "-rw------- 2" : tightened ? "-rw------- 1" : "-rw-r--r-- 1"),
                             owner, group);
    }
    if (tightened)
        opened << folder << cache;
    const ForeignHolder holder(*account, opened);
    ASSERT_TRUE(holder.Holding()) << holder.Answer().toStdString();
    if (tightened) {
        for (const QString &path : opened.mid(0, 2))
            ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0600), 0);
        for (const QString &path : {folder, cache})
            ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0700), 0);
    }

    Nimbrel program(m_box, {}, {QStringLiteral("NIMBREL_RUNTIME_DIR")});
    ASSERT_TRUE(program.Started());
    const QString guard = folder + QLatin1Char('/') + QString::fromLatin1(kInstanceLockName);
    bool guarded = false;
    for (int i = 0; i < 1000 && program.Running() && !guarded; ++i) {
        guarded = HoldsFlock(program.Pid(), guard);
        if (!guarded)
            program.Process().waitForFinished(20);
    }
    ASSERT_TRUE(guarded) << program.Process().readAllStandardError().toStdString();

    // The start is counted: the settings were saved.
    platform::Registry::setUserConfigDir(folder);
    int counted = 0;
    for (int i = 0; i < 600 && program.Running() && counted < 2; ++i) {
        platform::Registry version(platform::RegRoot::CurrentUser, platform::RegAccess::Read);
        if (version.openKey(QString::fromLatin1(kProgramRegistryKey) + QStringLiteral("\\Version"), false))
            counted = version.readInteger(QStringLiteral("Used"), 0);
        if (counted < 2)
            program.Process().waitForFinished(100);
    }
    platform::Registry::setUserConfigDir(QString());
    program.Process().kill();
    program.Process().waitForFinished(20000);
    const QString errors = QString::fromLocal8Bit(program.Process().readAllStandardError());
    EXPECT_EQ(counted, 2) << errors.toStdString();

    const TDlgForm texts; // the program's message texts
    for (qsizetype i = 0; i + 1 < expected.size(); i += 2) {
        const QStringList params{expected[i], expected[i + 1], QString::number(account->uid)};
        EXPECT_TRUE(errors.contains(
            TBaseMsg::GetUnicodeString(tightened ? MsgLockFileHeldByOthers : MsgLockFileForeign, &params)))
            << errors.toStdString();
    }
    const QStringList store{folder + QStringLiteral("/registry.json")};
    EXPECT_FALSE(errors.contains(TBaseMsg::GetUnicodeString(MsgSettingsNotStored, &store))) << errors.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Accounts, ForeignLockTest,
                         ::testing::Values(ForeignLocks{"TheirsWithASecondName", true, false},
                                           ForeignLocks{"OwnReadableByAll", false, false},
                                           ForeignLocks{"OwnTightenedAfterTheyOpenedIt", false, true}),
                         [](const ::testing::TestParamInfo<ForeignLocks> &info) {
                             return std::string(info.param.name);
                         });

// Nothing that could show a window: the program says so in one line and
// ends with its own status before it reads or writes anything. Started once
// with an empty environment (in a working folder of its own) and once with
// only the sandbox's home, settings and runtime variables.
QStringList Tree(const QString &root)
{
    QStringList entries;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        entries << it.next();
    entries.sort();
    return entries;
}

// Runs the program with env in the sandbox's home until it ends; a program
// that does not end within a minute is killed and fails the test.
// afterStart runs once the program has started (or failed to), to close
// what only the program should hold open.
::testing::AssertionResult RunToEnd(QProcess &program, const Sandbox &box, const QProcessEnvironment &env,
                                    const QStringList &arguments, const std::function<void()> &afterStart = {})
{
    program.setProcessEnvironment(env);
    program.setWorkingDirectory(box.Home());
    program.start(QStringLiteral(NIMBREL_EXECUTABLE), arguments);
    const bool started = program.waitForStarted(20000);
    if (afterStart)
        afterStart();
    if (!started)
        return ::testing::AssertionFailure() << "the program did not start";
    if (!program.waitForFinished(60000)) {
        program.kill();
        program.waitForFinished(10000);
        return ::testing::AssertionFailure() << "the program did not end";
    }
    return ::testing::AssertionSuccess();
}

// The caller's environment (sanitizer options among it) in the sandbox,
// without any display or platform of its own.
QProcessEnvironment EnvironmentWithoutDisplay(const Sandbox &box)
{
    QProcessEnvironment base = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE"})
        base.remove(QString::fromLatin1(name));
    return box.Environment(base);
}

class NoDisplayTest : public ::testing::TestWithParam<bool>
{
};

TEST_P(NoDisplayTest, StartWithoutDisplayExplainsAndEndsWithoutSettings)
{
    const bool sandboxVariables = GetParam();
    Sandbox box(Sandbox::Mode::FoldersOnly);
    ASSERT_TRUE(box.IsValid());
    const QStringList before = Tree(box.Root());

    const QProcessEnvironment env = sandboxVariables ? box.Environment(QProcessEnvironment()) : QProcessEnvironment();
    QProcess program;
    ASSERT_TRUE(RunToEnd(program, box, env, {}));
    const QString errors = QString::fromLocal8Bit(program.readAllStandardError());

    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), kExitNoDisplay);
    EXPECT_EQ(errors, NoDisplayText() + QLatin1Char('\n'));
    EXPECT_TRUE(program.readAllStandardOutput().isEmpty());
    EXPECT_EQ(Tree(box.Root()), before);
}

INSTANTIATE_TEST_SUITE_P(Environments, NoDisplayTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return std::string(info.param ? "OnlySandboxVariables" : "Empty");
                         });

// A display that is named but does not answer is no better than none: one
// line naming it, the same exit status, nothing read or written; Qt's
// plugin message and abort never come. A chosen platform that needs no
// display still starts.
struct UnansweredCase
{
    const char *name;
    bool xVariable;         // DISPLAY names the free X display
    bool xArgument;         // "-display" names it
    bool waylandVariable;   // WAYLAND_DISPLAY names a socket nobody listens on
    const char *platform;   // QT_QPA_PLATFORM, or none
    bool offscreenArgument; // "-platform offscreen"
};

void PrintTo(const UnansweredCase &c, std::ostream *os)
{
    *os << c.name;
}

class UnansweredDisplayTest : public ::testing::TestWithParam<UnansweredCase>
{};

TEST_P(UnansweredDisplayTest, DisplayThatDoesNotAnswerIsNamedInOneLine)
{
    const UnansweredCase &c = GetParam();
    const TFreeXDisplay free;
    ASSERT_TRUE(free.IsValid());
    const QString xDisplay = QString::fromLatin1(free.Name());
    Sandbox box(Sandbox::Mode::FoldersOnly);
    ASSERT_TRUE(box.IsValid());
    const QString wayland = box.Path(QStringLiteral("run/wayland-3"));

    QProcessEnvironment env = EnvironmentWithoutDisplay(box);
    if (c.xVariable)
        env.insert(QStringLiteral("DISPLAY"), xDisplay);
    if (c.waylandVariable)
        env.insert(QStringLiteral("WAYLAND_DISPLAY"), wayland);
    if (c.platform)
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QString::fromLatin1(c.platform));
    env.insert(QStringLiteral("NIMBREL_TEST_AUTOCLOSE"), QStringLiteral("50"));
    QStringList arguments;
    if (c.xArgument)
        arguments << QStringLiteral("-display") << xDisplay;
    if (c.offscreenArgument)
        arguments << QStringLiteral("-platform") << QStringLiteral("offscreen");
    const QStringList before = Tree(box.Root());

    QProcess program;
    ASSERT_TRUE(RunToEnd(program, box, env, arguments));
    const QString errors = QString::fromLocal8Bit(program.readAllStandardError());
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << errors.toStdString();
    EXPECT_FALSE(errors.contains(QStringLiteral("platform plugin"))) << errors.toStdString();

    if (c.offscreenArgument) {
        // It went on to its first start (whose dialogs close by themselves).
        EXPECT_EQ(program.exitCode(), 0) << errors.toStdString();
        EXPECT_FALSE(errors.contains(QStringLiteral("cannot connect"))) << errors.toStdString();
        return;
    }
    QStringList named;
    if (c.waylandVariable)
        named << QStringLiteral("the Wayland display \"%1\"").arg(wayland);
    named << QStringLiteral("the X display \"%1\"").arg(xDisplay);
    EXPECT_EQ(program.exitCode(), kExitNoDisplay);
    EXPECT_EQ(errors, QStringLiteral("nimbrel: cannot connect to %1; start Nimbrel from a desktop session, or over "
                                     "ssh with X forwarding (ssh -X)\n")
                          .arg(named.join(QStringLiteral(" or "))));
    EXPECT_TRUE(program.readAllStandardOutput().isEmpty());
    EXPECT_EQ(Tree(box.Root()), before);
}

INSTANTIATE_TEST_SUITE_P(Starts, UnansweredDisplayTest,
                         ::testing::Values(UnansweredCase{"DisplayVariable", true, false, false, nullptr, false},
                                           UnansweredCase{"DisplayArgument", false, true, false, nullptr, false},
                                           UnansweredCase{"XChosen", true, false, false, "xcb", false},
                                           UnansweredCase{"WaylandThenX", true, false, true, nullptr, false},
                                           UnansweredCase{"OffscreenChosen", true, false, false, nullptr, true}),
                         [](const ::testing::TestParamInfo<UnansweredCase> &info) {
                             return std::string(info.param.name);
                         });

// A display that accepts the connection and never answers, and a platform
// Qt cannot start (as on a desktop with only Wayland where Qt's Wayland
// plugin is missing): one line and the same exit status as a display that
// is not there, after the probe's deadline; never a hang, nor Qt's abort.
enum class Hung { XServer, Compositor, Platform };

class HungDisplayTest : public ::testing::TestWithParam<Hung>
{};

TEST_P(HungDisplayTest, EndsWithOneLineAndTheNoDisplayStatus)
{
    Sandbox box(Sandbox::Mode::FoldersOnly);
    ASSERT_TRUE(box.IsValid());
    const QString wayland = box.Path(QStringLiteral("run/wayland-3"));

    QProcessEnvironment env = EnvironmentWithoutDisplay(box);
    env.insert(QStringLiteral("NIMBREL_TEST_DISPLAY_DEADLINE_MS"), QStringLiteral("500"));
    env.insert(QStringLiteral("NIMBREL_TEST_AUTOCLOSE"), QStringLiteral("50"));
    std::optional<TFakeXServer> xServer;
    std::optional<TFakeCompositor> compositor;
    QString expected;
    switch (GetParam()) {
    case Hung::XServer:
        xServer.emplace(TFakeXServer::Setup::Unanswered);
        ASSERT_TRUE(xServer->IsValid());
        env.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(xServer->Display()));
        expected = QStringLiteral("the X display \"%1\"").arg(QString::fromLatin1(xServer->Display()));
        break;
    case Hung::Compositor:
        compositor.emplace(QFile::encodeName(wayland), TFakeCompositor::Requests::Unanswered);
        ASSERT_TRUE(compositor->IsValid());
        env.insert(QStringLiteral("WAYLAND_DISPLAY"), wayland);
        expected = QStringLiteral("the Wayland display \"%1\" or an X display (DISPLAY is not set)").arg(wayland);
        break;
    case Hung::Platform: env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("nosuchplatform")); break;
    }
    const QStringList before = Tree(box.Root());

    QProcess program;
    ASSERT_TRUE(RunToEnd(program, box, env, {}));
    const QString errors = QString::fromLocal8Bit(program.readAllStandardError());
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << errors.toStdString();
    EXPECT_EQ(program.exitCode(), kExitNoDisplay) << errors.toStdString();
    if (GetParam() == Hung::Platform) {
        EXPECT_EQ(errors, NoPlatformText("nosuchplatform") + QLatin1Char('\n'));
    } else {
        EXPECT_EQ(errors, QStringLiteral("nimbrel: cannot connect to %1; start Nimbrel from a desktop session, or "
                                         "over ssh with X forwarding (ssh -X)\n")
                              .arg(expected));
    }
    EXPECT_TRUE(program.readAllStandardOutput().isEmpty());
    EXPECT_EQ(Tree(box.Root()), before);
}

INSTANTIATE_TEST_SUITE_P(Starts, HungDisplayTest, ::testing::Values(Hung::XServer, Hung::Compositor, Hung::Platform),
                         [](const ::testing::TestParamInfo<Hung> &info) {
                             switch (info.param) {
                             case Hung::XServer: return std::string("XServer");
                             case Hung::Compositor: return std::string("Compositor");
                             case Hung::Platform: return std::string("Platform");
                             }
                             return std::string();
                         });

// The self-deleting copy, handed a pipe by the installed program (still
// running: this test), deletes the program file and reports it there at once,
// whatever the display: none at all, or one that never answers and would hold
// up any start that asked it.
enum class CopyDisplay { None, Silent };

class SelfDeletingCopyTest : public ::testing::TestWithParam<CopyDisplay>
{};

TEST_P(SelfDeletingCopyTest, DeletesAndReportsWithoutADisplay)
{
    Sandbox box(Sandbox::Mode::FoldersOnly);
    ASSERT_TRUE(box.IsValid());
    const QString installed = box.Path(QStringLiteral("opt/nimbrel"));
    ASSERT_TRUE(QDir().mkpath(box.Path(QStringLiteral("opt"))));
    ASSERT_TRUE(QFile::copy(QStringLiteral(NIMBREL_EXECUTABLE), installed));

    QProcessEnvironment env = EnvironmentWithoutDisplay(box);
    std::optional<TFakeXServer> xServer;
    if (GetParam() == CopyDisplay::Silent) {
        xServer.emplace(TFakeXServer::Setup::Unanswered);
        ASSERT_TRUE(xServer->IsValid());
        env.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(xServer->Display()));
    }

    // Only the copy keeps the writing end open, so the report ends with it.
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    const int reportOut = ::fcntl(ends[1], F_DUPFD, 3); // inherited: no close-on-exec
    ::close(ends[1]);
    ASSERT_GE(reportOut, 0);
    QProcess copy;
    const bool ran = RunToEnd(copy, box, env,
                              {QStringLiteral("PID:%1").arg(QCoreApplication::applicationPid()),
                               QStringLiteral("EXE:\"%1\"").arg(installed), QStringLiteral("OUT:%1").arg(reportOut)},
                              [reportOut] { ::close(reportOut); });
    QByteArray report(16, '\0');
    const ssize_t n = ::read(ends[0], report.data(), report.size());
    ::close(ends[0]);
    report.resize(n > 0 ? n : 0);
    ASSERT_TRUE(ran);

    const QString errors = QString::fromLocal8Bit(copy.readAllStandardError());
    EXPECT_EQ(copy.exitStatus(), QProcess::NormalExit) << errors.toStdString();
    EXPECT_EQ(copy.exitCode(), 0) << errors.toStdString();
    EXPECT_EQ(report, QByteArray("0\n"));
    EXPECT_FALSE(QFileInfo::exists(installed));
    if (xServer) {
        EXPECT_EQ(xServer->Clients(), 0); // the display was not even asked
    }
}

INSTANTIATE_TEST_SUITE_P(Displays, SelfDeletingCopyTest, ::testing::Values(CopyDisplay::None, CopyDisplay::Silent),
                         [](const ::testing::TestParamInfo<CopyDisplay> &info) {
                             return std::string(info.param == CopyDisplay::None ? "NoDisplay" : "SilentDisplay");
                         });

} // namespace
