// Uninstalls the real program, as root and as an ordinary user ("nobody",
// through setpriv), and checks that it says what it did: success only once
// the program file is gone, a refusal that removes nothing where only root
// may uninstall, and the file's name where it stays. The all-users places
// lie in the test's folder (NIMBREL_SYSTEM_*); the program is copied into a
// folder of the case's owner. NIMBREL_TEST_AUTOCLOSE with
// NIMBREL_TEST_ANSWER=Yes answers the uninstall question and writes every
// message to stderr. Needs root; skips with the reason otherwise.

#include "app/ProgramEntry.h"
#include "common/FakeXServer.h"
#include "dialogs/BaseMsgMan.h"
#include "dialogs/MsgMan.h"
#include "platform/Registry.h"
#include "service/ApplicationUtils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

#include <sys/stat.h>
#include <unistd.h>

#ifndef NIMBREL_EXECUTABLE
#error "NIMBREL_EXECUTABLE must name the program under test"
#endif

namespace {

constexpr uid_t kNobody = 65534;
const QString kTitle = QString::fromLatin1(kApplicationTitle);

struct TRun
{
    bool ended = false;
    int exitCode = -1;
    QString messages; // the stderr lines of the message boxes
    QString output;
};

class UninstallExecutableTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to install for all users and to run the program as another user";
        m_setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
        if (m_setpriv.isEmpty())
            GTEST_SKIP() << "setpriv is not available to run the program as another user";
        ASSERT_TRUE(m_base.isValid());
        ASSERT_EQ(Chmod(m_base.path(), 0755), 0);
        for (const char *folder : {"system/apps", "system/config", "root-home", "home", "opt", "users-own", "tmp"})
            ASSERT_TRUE(QDir().mkpath(Path(folder)));
        ASSERT_EQ(Chmod(Path("tmp"), 01777), 0);
        for (const char *folder : {"home", "users-own"})
            ASSERT_EQ(Chown(Path(folder), kNobody), 0);
        if (!DlgForm)
            m_messages = std::make_unique<TDlgForm>();
        platform::Registry::setSystemConfigDir(Path("system/config"));
    }

    void TearDown() override { platform::Registry::setSystemConfigDir(QString()); }

    static int Chmod(const QString &path, mode_t mode) { return ::chmod(QFile::encodeName(path).constData(), mode); }
    static int Chown(const QString &path, uid_t owner)
    {
        return ::chown(QFile::encodeName(path).constData(), owner, owner);
    }
    QString Path(const char *relative) const { return m_base.filePath(QString::fromLatin1(relative)); }

    // The real program, copied to folder, owned by owner.
    QString Install(const char *folder, uid_t owner)
    {
        const QString program = Path(folder) + QStringLiteral("/nimbrel");
        EXPECT_TRUE(QFile::copy(QStringLiteral(NIMBREL_EXECUTABLE), program));
        EXPECT_EQ(Chmod(program, 0755), 0);
        EXPECT_EQ(Chown(program, owner), 0);
        return program;
    }

    // With xDisplay, the program is given "-platform offscreen" and finds
    // only that X display in its environment, which the self-deleting copy
    // inherits.
    TRun Run(const QString &program, bool asNobody, QStringList arguments, const QByteArray &xDisplay = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const QString &key : env.keys()) {
            if (key.startsWith(QLatin1String("XDG_")) || key.startsWith(QLatin1String("NIMBREL_")))
                env.remove(key);
        }
        if (!xDisplay.isEmpty()) {
            for (const char *name : {"WAYLAND_DISPLAY", "WAYLAND_SOCKET", "QT_QPA_PLATFORM"})
                env.remove(QString::fromLatin1(name));
            env.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(xDisplay));
            arguments = QStringList{QStringLiteral("-platform"), QStringLiteral("offscreen")} + arguments;
        }
        env.insert(QStringLiteral("HOME"), Path(asNobody ? "home" : "root-home"));
        env.insert(QStringLiteral("TMPDIR"), Path("tmp"));
        env.insert(QStringLiteral("NIMBREL_SYSTEM_APPLICATIONS_DIR"), Path("system/apps"));
        env.insert(QStringLiteral("NIMBREL_SYSTEM_CONFIG_DIR"), Path("system/config"));
        if (xDisplay.isEmpty())
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("NIMBREL_TEST_AUTOCLOSE"), QStringLiteral("50"));
        env.insert(QStringLiteral("NIMBREL_TEST_ANSWER"), QStringLiteral("Yes"));
        QProcess process;
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(Path("tmp"));
        if (asNobody)
            process.start(m_setpriv, QStringList{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                                 QStringLiteral("--clear-groups"), program}
                                         + arguments);
        else
            process.start(program, arguments);
        TRun run;
        run.ended = process.waitForFinished(60000);
        if (!run.ended) {
            process.kill();
            process.waitForFinished(10000);
        }
        run.exitCode = process.exitCode();
        run.output = QString::fromLocal8Bit(process.readAllStandardError());
        for (const QString &line : run.output.split(QLatin1Char('\n'))) {
            if (line.startsWith(QLatin1String("nimbrel: message: ")))
                run.messages += line.mid(18) + QLatin1Char('\n');
        }
        return run;
    }

    // A first start: the installation is refreshed before the first-start
    // question, which the test's auto-close cancels, ending the program.
    void StartOnce(const QString &program, bool asNobody)
    {
        const TRun run = Run(program, asNobody, {});
        ASSERT_TRUE(run.ended) << run.output.toStdString();
    }

    QStringList AllUsersLinks() const
    {
        return QDir(Path("system/apps") + QStringLiteral("/Corvane")).entryList(QDir::Files);
    }
    static bool AllUsersEntry()
    {
        return platform::Registry(platform::RegRoot::LocalMachine, platform::RegAccess::Read)
            .keyExists(CTApplicationUtils::UninstallKeyPath(kTitle));
    }
    static QString Text(int id, const QString &place)
    {
        const QStringList params{place};
        return TBaseMsg::GetUnicodeString(id, &params);
    }

    QTemporaryDir m_base;
    QString m_setpriv;
    std::unique_ptr<TDlgForm> m_messages;
};

TEST_F(UninstallExecutableTest, AnOrdinaryUserCannotUninstallAnInstallationForAllUsers)
{
    const QString program = Install("opt", 0);
    StartOnce(program, false);
    const QStringList links{QStringLiteral("Nimbrel Program.desktop"),
                            QStringLiteral("Uninstall Nimbrel Program.desktop")};
    ASSERT_EQ(AllUsersLinks(), links);
    ASSERT_TRUE(AllUsersEntry());

    const TRun run = Run(program, true, {QStringLiteral("/uninstall")});
    ASSERT_TRUE(run.ended) << run.output.toStdString();
    EXPECT_TRUE(run.messages.contains(Text(MsgInstalledForAllUsers, program))) << run.output.toStdString();
    EXPECT_FALSE(run.messages.contains(TBaseMsg::GetUnicodeString(10, nullptr))) << run.output.toStdString();
    // Nothing was removed, for all users or for the user.
    EXPECT_EQ(AllUsersLinks(), links);
    EXPECT_TRUE(AllUsersEntry());
    EXPECT_TRUE(QFileInfo::exists(program));
    EXPECT_FALSE(QFileInfo::exists(Path("home/.local/share/applications/Corvane")));
}

TEST_F(UninstallExecutableTest, RootUninstallsAnInstallationForAllUsersWhole)
{
    const QString program = Install("opt", 0);
    StartOnce(program, false);
    ASSERT_FALSE(AllUsersLinks().isEmpty());
    ASSERT_TRUE(AllUsersEntry());

    const TRun run = Run(program, false, {QStringLiteral("/uninstall")});
    ASSERT_TRUE(run.ended) << run.output.toStdString();
    EXPECT_TRUE(run.messages.contains(TBaseMsg::GetUnicodeString(10, nullptr))) << run.output.toStdString();
    EXPECT_FALSE(QFileInfo::exists(program));
    EXPECT_FALSE(QFileInfo::exists(Path("system/apps/Corvane")));
    EXPECT_FALSE(AllUsersEntry());
}

// The self-deleting copy has deleted the program file and reported it long
// before the display it inherits would have answered: this one never does.
TEST_F(UninstallExecutableTest, ProgramFileGoesThoughTheDisplayNeverAnswers)
{
    const QString program = Install("opt", 0);
    const TFakeXServer silent(TFakeXServer::Setup::Unanswered);
    ASSERT_TRUE(silent.IsValid());

    const TRun run = Run(program, false, {QStringLiteral("/uninstall")}, silent.Display());
    ASSERT_TRUE(run.ended) << run.output.toStdString();
    EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
    EXPECT_TRUE(run.messages.contains(TBaseMsg::GetUnicodeString(10, nullptr))) << run.output.toStdString();
    EXPECT_FALSE(QFileInfo::exists(program));
    EXPECT_EQ(silent.Clients(), 0);
}

// An ordinary user's own installation of a program file the user may not
// delete (root's, in root's folder): the menu entries and the uninstall
// entry go, and the box names the file that stays instead of a success.
TEST_F(UninstallExecutableTest, AProgramFileTheUserCannotDeleteIsNamedNotReportedGone)
{
    const struct
    {
        const char *what;
        const char *folder;
        uid_t owner;
        bool deletable;
    } cases[] = {
        {"root's program in root's folder", "opt", 0, false},
        {"the user's program in the user's folder", "users-own", kNobody, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QString program = Install(c.folder, c.owner);
        StartOnce(program, true);
        const QString userLinks = Path("home/.local/share/applications/Corvane");
        ASSERT_TRUE(QFileInfo::exists(userLinks + QStringLiteral("/Nimbrel Program.desktop")));

        const TRun run = Run(program, true, {QStringLiteral("/uninstall")});
        ASSERT_TRUE(run.ended) << run.output.toStdString();
        EXPECT_EQ(QFileInfo::exists(program), !c.deletable);
        EXPECT_EQ(run.messages.contains(TBaseMsg::GetUnicodeString(10, nullptr)), c.deletable)
            << run.output.toStdString();
        EXPECT_EQ(run.messages.contains(Text(MsgProgramFileLeft, program)), !c.deletable) << run.output.toStdString();
        EXPECT_FALSE(QFileInfo::exists(userLinks));
        EXPECT_TRUE(AllUsersLinks().isEmpty());
        QFile::remove(program);
    }
}

} // namespace
