// The sandbox shared by tests and benchmarks: every place the program
// writes resolves inside it while it lives, and the caller's environment
// and nothing of the sandbox remain once it is gone.

#include "app/Report.h"
#include "common/EnvGuard.h"
#include "common/Sandbox.h"
#include "platform/InstanceLock.h"
#include "platform/Registry.h"
#include "service/ApplicationUtils.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <functional>

namespace {

// True only for a non-empty path whose cleaned form lies strictly below root, so "/r/a" counts for
// root "/r" but "/r" itself and "/rx" do not.
bool Inside(const QString &path, const QString &root)
{
    return !path.isEmpty() && QDir::cleanPath(path).startsWith(root + QLatin1Char('/'));
}

TEST(SandboxTest, EveryPlaceTheProgramWritesLiesInside)
{
    Sandbox box;
    ASSERT_TRUE(box.IsValid());
    const QString root = box.Root();
    struct Place
    {
        const char *what;
        std::function<QString()> path;
    };
    // Each path is a lambda so it is resolved only after the sandbox has changed the environment,
    // not when the table is built.
    const Place places[] = {
        {"user settings", [] { return platform::Registry::userConfigDir(); }},
        {"machine settings", [] { return platform::Registry::systemConfigDir(); }},
        {"user menu entries", [] { return CTApplicationUtils::ProgramsFolder(false); }},
        {"all users' menu entries", [] { return CTApplicationUtils::ProgramsFolder(true); }},
        {"icons beside the user's menu entries",
         [] { return QFileInfo(CTApplicationUtils::ProgramsFolder(false)).path() + QStringLiteral("/icons/hicolor"); }},
        {"icons beside all users' menu entries",
         [] { return QFileInfo(CTApplicationUtils::ProgramsFolder(true)).path() + QStringLiteral("/icons/hicolor"); }},
        {"temporary folder", [] { return CTApplicationUtils::TemporaryFolder(); }},
        {"lock folder", [] { return platform::InstanceLock::runtimeFolder(); }},
        {"report folder",
         [] {
             // The error text is dropped: an empty folder already fails Inside.
             QString error;
             return CTReportFile::Folder(error);
         }},
        {"home", [] { return QDir::homePath(); }},
        {"Qt's temporary folder", [] { return QDir::tempPath(); }},
    };
    // path() runs a second time only to name the failing place in the message.
    for (const Place &p : places)
        EXPECT_TRUE(Inside(p.path(), root)) << p.what << ": " << p.path().toStdString();
}

TEST(SandboxTest, PutsTheEnvironmentBackAndLeavesNothing)
{
    // HOME gets a known value and XDG_DATA_HOME is unset, so the test can check that both a set
    // and an unset variable come back as they were.
    EnvGuard home("HOME", QByteArray("/home/before"));
    EnvGuard data("XDG_DATA_HOME", std::nullopt);
    QString root;
    {
        // The inner scope ends the sandbox before the checks below run.
        Sandbox box;
        ASSERT_TRUE(box.IsValid());
        root = box.Root();
        EXPECT_EQ(qEnvironmentVariable("HOME"), box.Home());
        EXPECT_TRUE(qEnvironmentVariableIsSet("XDG_DATA_HOME"));
        // A nested folder means removing the sandbox has to delete more than one empty level.
        ASSERT_TRUE(QDir().mkpath(box.UserConfigDir() + QStringLiteral("/deeper")));
    }
    EXPECT_EQ(qgetenv("HOME"), QByteArray("/home/before"));
    EXPECT_FALSE(qEnvironmentVariableIsSet("XDG_DATA_HOME"));
    EXPECT_FALSE(QFileInfo::exists(root));
}

TEST(SandboxTest, FoldersOnlyLeavesThisProcessAloneAndEquipsAChild)
{
    const QByteArray homeBefore = qgetenv("HOME");
    Sandbox box(Sandbox::Mode::FoldersOnly);
    ASSERT_TRUE(box.IsValid());
    EXPECT_EQ(qgetenv("HOME"), homeBefore);
    // Starting from an empty environment, every value in env comes from the sandbox's own
    // variables.
    const QProcessEnvironment env = box.Environment(QProcessEnvironment());
    ASSERT_FALSE(box.Variables().empty());
    for (const auto &[name, value] : box.Variables()) {
        EXPECT_EQ(env.value(QString::fromLatin1(name)), value) << name;
        // Each variable has to point inside the sandbox root.
        EXPECT_TRUE(Inside(value, box.Root())) << name;
    }
}

} // namespace
