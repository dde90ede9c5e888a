// What an ordinary user's start writes, for users whose umask is 002 or 022
// and whose primary group is private to them or shared: the menu entry with
// its icon, the uninstall entry and other settings, the report, a temporary
// file and the instance lock. The user is an account of the test's own
// (common/TestAccount.h), so the machine's accounts do not matter.

#include "app/Report.h"
#include "common/TestAccount.h"
#include "platform/InstanceLock.h"
#include "platform/Registry.h"
#include "platform/SafeFile.h"
#include "service/ApplicationUtils.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

// A test run as root loops over five cases of umask and primary-group kind. For each case it
// builds a fresh home and a sticky shared temporary folder, strips the path variables from the
// environment and starts OrdinaryUserChild.Start as a free test account through
// testaccount::RunAs. The child runs the ordinary user's start steps: menu entry, uninstall entry,
// registry value, report, temporary file name and instance lock. It then checks where each file
// landed and the mode of every folder the program made. The three NIMBREL_ORDINARY_* variables are
// the only channel from parent to child; the parent judges the child by its exit code and its
// test-pass line.
static void InitOrdinaryUserResources()
{
    // The macro cannot expand inside a namespace, which is why it sits in this global function;
    // the child calls it before any step that reads the compiled-in resources.
    Q_INIT_RESOURCE(nimbrel);
}

namespace {

using platform::Registry;
using platform::RegRoot;
using platform::RegAccess::Read;

// Set only by the parent for the child; an unset home variable is what tells the child it was
// started directly.
const char *const kHome = "NIMBREL_ORDINARY_HOME";
const char *const kDotFolders = "NIMBREL_ORDINARY_DOT_FOLDERS";
// Set to "1" when the case expects the settings, menu entry and icon to be written; every
// EXPECT_EQ against usable depends on it.
const char *const kHomeUsable = "NIMBREL_ORDINARY_HOME_USABLE";

const QString kProgram = QStringLiteral("/opt/nimbrel/nimbrel");
// Looked up read-only under the current user root once CreateUninstallEntry has returned.
const QString kUninstallKey = QStringLiteral("Software\\MicroSoft\\Windows\\CurrentVersion\\Uninstall\\Nimbrel");

mode_t ModeOf(const QString &path)
{
    struct stat st = {};
    // Keeps the permission, setuid, setgid and sticky bits (mask 07777) and yields 0 when lstat
    // fails, so a missing folder fails every mode comparison below.
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

bool Flag(const char *name)
{
    // Only exactly "1" counts; unset, empty or "0" all give false.
    return qEnvironmentVariable(name) == QLatin1String("1");
}

} // namespace

TEST(OrdinaryUserChild, Start)
{
    const QString home = qEnvironmentVariable(kHome);
    // Skipping here keeps a plain run of the suite away from the real home and the real settings.
    if (home.isEmpty())
        GTEST_SKIP() << "runs only as the test account of OrdinaryUserTest";
    InitOrdinaryUserResources();
    // Every check below expects per-user locations, so a run with administrator rights stops here.
    ASSERT_FALSE(CTApplicationUtils::HaveAdministratorRights());
    const bool dotFolders = Flag(kDotFolders);
    const bool usable = Flag(kHomeUsable);
    // The folders the user's desktop made, with the user's umask.
    if (dotFolders) {
        // QDir makes these with the process umask set by RunAs, so their modes follow the case's
        // 022 or 002.
        ASSERT_TRUE(QDir().mkpath(home + QStringLiteral("/.config")));
        ASSERT_TRUE(QDir().mkpath(home + QStringLiteral("/.local/share")));
    }

    // Each write into the home is expected to succeed exactly when the case marks the home usable;
    // in the shared-group case with desktop folders they all must fail.
    EXPECT_EQ(CTApplicationUtils::CreateStartMenuItem(false, QStringLiteral("Corvane"), QStringLiteral("Nimbrel"),
                                                      kProgram, QString(), 0, true, QStringLiteral("Uninstall"), 1),
              usable);
    EXPECT_EQ(CTApplicationUtils::CreateUninstallEntry(false, QStringLiteral("Nimbrel"), kProgram,
                                                       QStringLiteral("Nimbrel"), QStringLiteral("Corvane"), 230,
                                                       QString(), QString()),
              usable);
    {
        // The scope ends the writing Registry before the separate read-only lookup below.
        Registry reg;
        EXPECT_EQ(reg.openKey(QStringLiteral("Software\\Corvane\\Nimbrel\\Units"), true), usable);
        EXPECT_EQ(reg.writeInteger(QStringLiteral("Temperature"), 1), usable);
    }
    // A second, read-only Registry confirms through the registry layer that the uninstall entry
    // exists, not only that the call returned true.
    EXPECT_EQ(Registry(RegRoot::CurrentUser, Read).keyExists(kUninstallKey), usable);

    QString error;
    const QString reportFolder = CTReportFile::Folder(error);
    // Folder fills error on failure; every path check below depends on this folder.
    ASSERT_FALSE(reportFolder.isEmpty()) << error.toStdString();
    const QString report = reportFolder + QLatin1Char('/') + CTReportFile::FileName(QDate::currentDate());
    // The report must be written even when the home is unusable, because it goes to the private
    // cache folder with mode 0600.
    EXPECT_TRUE(platform::ReplaceFile(report, "{\\rtf1 }", 0600, platform::TFolderCheck::Private, &error))
        << error.toStdString();
    // Only the folder of this name is used below.
    const QString temporary = CTApplicationUtils::GetTemporaryFileName(QStringLiteral("Del"));
    EXPECT_FALSE(temporary.isEmpty());
    platform::InstanceLock lock;
    EXPECT_EQ(lock.acquire(QStringLiteral("NIMBREL")), platform::InstanceLock::Result::Acquired)
        << lock.errorText().toStdString();

    // The folders the program made have their own modes, whatever the umask.
    // Nothing in the shared temporary folder: the private folder lies in the
    // user's cache folder, the lock beside the settings it guards.
    const QString own = QFileInfo(temporary).path();
    // The program's private folder is under the home's cache folder, never under TMPDIR.
    EXPECT_EQ(own, home + QStringLiteral("/.cache/nimbrel"));
    EXPECT_EQ(QFileInfo(report).path(), own);
    // With a usable home the lock sits in the settings folder; otherwise it falls back to the
    // private cache folder.
    EXPECT_EQ(QFileInfo(lock.filePath()).path(), usable ? home + QStringLiteral("/.config/corvane") : own);
    EXPECT_EQ(ModeOf(own), 0700u);
    EXPECT_EQ(ModeOf(home + QStringLiteral("/.cache")), 0700u);
    // QDir::tempPath follows TMPDIR, so this looks in the case's own shared folder for a per-user
    // folder named with the effective uid.
    EXPECT_FALSE(QFileInfo::exists(QDir::tempPath() + QStringLiteral("/nimbrel-") + QString::number(::geteuid())));
    const QString apps = home + QStringLiteral("/.local/share/applications");
    if (usable) {
        // Folders the program creates itself, with the mode each must have under either umask:
        // 0700 for settings, 0755 for the menu and icon folders.
        const struct
        {
            const char *folder;
            mode_t mode;
        } made[] = {
            {"/.config/corvane", 0700},
            {"/.local/share/applications/Corvane", 0755},
            {"/.local/share/icons/hicolor/48x48/apps", 0755},
        };
        for (const auto &m : made)
            EXPECT_EQ(ModeOf(home + QString::fromLatin1(m.folder)), m.mode) << m.folder;
        // Without the desktop-made folders the program created these intermediate levels itself,
        // and they must be private.
        if (!dotFolders) {
            for (const char *level : {"/.config", "/.local", "/.local/share", "/.local/share/applications"})
                EXPECT_EQ(ModeOf(home + QString::fromLatin1(level)), 0700u) << level;
        }
        EXPECT_TRUE(QFileInfo(apps + QStringLiteral("/Corvane/Nimbrel.desktop")).isFile());
        EXPECT_TRUE(QFileInfo(home + QStringLiteral("/.local/share/icons/hicolor/48x48/apps/nimbrel.png")).isFile());
    } else {
        // In the unusable case nothing is left under the home's settings, menu or icon areas.
        EXPECT_FALSE(QFileInfo::exists(home + QStringLiteral("/.config/corvane")));
        EXPECT_FALSE(QFileInfo::exists(apps));
        EXPECT_FALSE(QFileInfo::exists(home + QStringLiteral("/.local/share/icons")));
    }
}

// Run as root: each case starts the steps above as the account.
TEST(OrdinaryUserTest, InstallSettingsReportAndMenuEntryForEachUmaskAndGroup)
{
    using testaccount::TPrimaryGroup;
    QString whyNot;
    // whyNot receives the reason when no account is free, and the test then skips.
    const std::optional<testaccount::TAccount> account = testaccount::FreeAccount(&whyNot);
    if (!account)
        GTEST_SKIP() << whyNot.toStdString();
    const struct
    {
        const char *what;
        mode_t umask;
        TPrimaryGroup group;
        bool dotFolders; // ~/.config and ~/.local/share made before, with the umask
        bool usable;     // the settings, menu entry and icon are written
    } cases[] = {
        {"umask 022, private group, folders of the desktop", 022, TPrimaryGroup::Private, true, true},
        {"umask 002, private group, folders of the desktop", 002, TPrimaryGroup::Private, true, true},
        {"umask 002, private group, a new account", 002, TPrimaryGroup::Private, false, true},
        {"umask 002, a group with another member, a new account", 002, TPrimaryGroup::ListingAnother, false, true},
        {"umask 002, a group with another member, folders of the desktop", 002, TPrimaryGroup::ListingAnother, true,
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own base folder, removed at the end of the iteration, so no file
        // carries over between cases.
        QTemporaryDir base;
        ASSERT_TRUE(base.isValid());
        const QByteArray root = QFile::encodeName(base.path());
        // QTemporaryDir is created with mode 0700; opening it to 0755 lets the account reach the
        // home inside it.
        ASSERT_EQ(::chmod(root.constData(), 0755), 0);
        // A home of the account's as an administrator makes it, and a shared
        // temporary folder.
        const QString home = base.filePath(QStringLiteral("home"));
        const QString tmp = base.filePath(QStringLiteral("tmp"));
        // Made 0755 and handed to the account's uid and gid, as an administrator would make a
        // home.
        ASSERT_EQ(::mkdir(QFile::encodeName(home).constData(), 0755), 0);
        ASSERT_EQ(::chown(QFile::encodeName(home).constData(), account->uid, account->gid), 0);
        ASSERT_EQ(::mkdir(QFile::encodeName(tmp).constData(), 0700), 0);
        // mkdir's mode is masked by the umask, so chmod sets the world-writable sticky mode 01777
        // afterwards.
        ASSERT_EQ(::chmod(QFile::encodeName(tmp).constData(), 01777), 0);

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // With these removed, the child derives every location from HOME and TMPDIR alone.
        for (const char *name :
             {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR",
              "NIMBREL_CONFIG_HOME", "NIMBREL_RUNTIME_DIR", "NIMBREL_TEMP_DIR", "NIMBREL_USER_APPLICATIONS_DIR"})
            env.remove(QString::fromLatin1(name));
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("TMPDIR"), tmp);
        env.insert(QString::fromLatin1(kHome), home);
        env.insert(QString::fromLatin1(kDotFolders), c.dotFolders ? QStringLiteral("1") : QStringLiteral("0"));
        env.insert(QString::fromLatin1(kHomeUsable), c.usable ? QStringLiteral("1") : QStringLiteral("0"));
        const testaccount::TRun run =
            testaccount::RunAs(*account, c.group, c.umask, QStringLiteral("OrdinaryUserChild.Start"), env);
        // A run that cannot start skips the whole test, including the cases not yet run.
        if (!run.ran)
            GTEST_SKIP() << run.whyNot.toStdString();
        EXPECT_EQ(run.exitCode, 0) << run.output.constData();
        // A child that skipped also exits 0 but reports no passed test, so the pass line is
        // checked as well as the exit code.
        EXPECT_TRUE(run.output.contains("[  PASSED  ] 1 test")) << run.output.constData();
    }
}
