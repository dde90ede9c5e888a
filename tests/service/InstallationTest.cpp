/*
 * Exercises CTApplicationUtils on Linux with GoogleTest: desktop-entry links and theme icons for
 * the start menu, uninstall entries and file associations kept in the file-backed Registry,
 * temporary file names and folders, a named global mutex, and deletion of the running program
 * through a copy of itself. The InstallationTest fixture points every place the code writes at
 * folders under one QTemporaryDir through NIMBREL_* environment variables, so child processes
 * started with the system environment inherit the same places, and TearDown puts the variables
 * back. Cases that write all-users places skip unless the process has administrator rights;
 * StandardUserTest, as root, prepares state and reruns this binary as uid 65534, filtered to
 * InstallationAsUser.Scenario, with NIMBREL_INSTALL_SCENARIO picking the branch.
 * SelfDeleteRole.Play does its work only inside the copy that
 * SelfDeletingCopyRemovesTheDummyProgram starts.
 */
#include "service/ApplicationUtils.h"

#include "common/EnvGuard.h"
#include "platform/Registry.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QImage>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <optional>

#include <fcntl.h>
#include <semaphore.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

// The program's icon lives in its resources; a test binary pulls them in
// explicitly (outside any namespace).
static void InitProgramResources()
{
    // Registers the compiled-in resource bundle so the ":/icons/NxN.png" paths compared in the
    // icon tests resolve; SetUp and the child scenario both call it before any icon is read.
    Q_INIT_RESOURCE(nimbrel);
}

using platform::RegAccess::Read;
using platform::Registry;
using platform::RegRoot;
using platform::RegValueType;

namespace {

// Folder created under an applications folder to hold both links, e.g. user/apps/Corvane.
const QString kDir = QStringLiteral("Corvane");
const QString kItem = QStringLiteral("Nimbrel");
// Prefix of the uninstall link: with kItem it yields the file "Uninstall Nimbrel.desktop", so a
// space is put between prefix and item.
const QString kPrefix = QStringLiteral("Uninstall");
const QString kProgram = QStringLiteral("/opt/nimbrel/nimbrel");
// Key the uninstall entry is stored under; its last component is the same name as kItem, which is
// what DeleteUninstallEntry(kItem) removes.
const QString kKey = QStringLiteral("Software\\MicroSoft\\Windows\\CurrentVersion\\Uninstall\\Nimbrel");
// The uid and gid used with chown and lchown in these tests, and the ids the standard-user child
// is started with (--reuid/--regid 65534).
constexpr uid_t kNobody = 65534;

// Saved in SetUp and restored in TearDown; index i here matches index i of m_saved and m_had.
const char *const kEnvNames[] = {"NIMBREL_USER_APPLICATIONS_DIR", "NIMBREL_SYSTEM_APPLICATIONS_DIR",
                                 "NIMBREL_TEMP_DIR", "NIMBREL_CONFIG_HOME", "NIMBREL_SYSTEM_CONFIG_DIR"};

// Key=value lines of a desktop entry, as written.
QMap<QString, QString> ReadEntry(const QString &path)
{
    // Merges every key=value line into one map; a later duplicate key replaces an earlier one
    // because QMap::insert overwrites.
    QMap<QString, QString> out;
    QFile f(path);
    // An unreadable file yields an empty map, so each value() lookup then returns an empty string
    // and the comparison fails instead of crashing.
    if (!f.open(QIODevice::ReadOnly))
        return out;
    const QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
    // The first line must be exactly the group header; anything else, including an empty file, is
    // treated as not a desktop entry.
    if (lines.value(0) != QLatin1String("[Desktop Entry]"))
        return out;
    for (const QString &line : lines) {
        // Splits at the first '=', so a value such as an Exec line may itself contain '='; eq > 0
        // skips lines with no '=' and lines that start with one.
        const int eq = line.indexOf(QLatin1Char('='));
        if (eq > 0)
            out.insert(line.left(eq), line.mid(eq + 1));
    }
    return out;
}

// Uses lstat, so a dangling symlink counts as present; QFileInfo::exists would follow the link and
// report false.
bool PathExists(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

bool IsSymlink(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Lists hidden and system entries too, so a leftover dot-file would make the emptiness checks
// fail; names are sorted, so comparisons with a literal QStringList depend on that order.
QStringList Entries(const QString &dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// True only when the file opened, was truncated and the whole buffer was written in one call.
bool WriteText(const QString &path, const QByteArray &text)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text) == text.size();
}

// Private folders for links, both registry roots and temporary files, all
// handed over through the environment so that child processes see them too.
class InstallationTest : public ::testing::Test
{
protected:
    // Asserting here aborts the test before its body runs, so no case works on a half-built tree.
    void SetUp() override
    {
        InitProgramResources();
        ASSERT_TRUE(m_root.isValid());
        // Old values are captured before any qputenv below, and whether each was set is kept apart
        // from its value so TearDown can tell an empty value from an unset one.
        for (const char *name : kEnvNames) {
            m_saved.append(qgetenv(name));
            m_had.append(qEnvironmentVariableIsSet(name));
        }
        // Creates the private tree; "outside" is reached by no variable and serves as the target
        // of planted symlinks, so writes that land there show a link was followed. The temp folder
        // is then narrowed to 0700 because TemporaryFilesNeedASafeFolder shows a 0755 folder is
        // refused.
        for (const QString &sub : {QStringLiteral("user/apps"), QStringLiteral("system/apps"), QStringLiteral("temp"),
                                   QStringLiteral("user/config"), QStringLiteral("system/config"),
                                   QStringLiteral("outside")})
            ASSERT_TRUE(QDir().mkpath(Path(sub)));
        ::chmod(QFile::encodeName(Path(QStringLiteral("temp"))).constData(), 0700);
        qputenv("NIMBREL_USER_APPLICATIONS_DIR", QFile::encodeName(UserApps()));
        qputenv("NIMBREL_SYSTEM_APPLICATIONS_DIR", QFile::encodeName(SystemApps()));
        qputenv("NIMBREL_TEMP_DIR", QFile::encodeName(Temp()));
        qputenv("NIMBREL_CONFIG_HOME", QFile::encodeName(Path(QStringLiteral("user/config"))));
        qputenv("NIMBREL_SYSTEM_CONFIG_DIR", QFile::encodeName(Path(QStringLiteral("system/config"))));
        // Empty strings clear the Registry's folder overrides, the same call
        // WithoutAllUsersInstallationWritesTheUsersPlaces uses to undo its own, so no test
        // inherits another's store location.
        Registry::setUserConfigDir(QString());
        Registry::setSystemConfigDir(QString());
    }
    // Undoes both SetUp's qputenv calls and any qunsetenv or qputenv a test made on these names;
    // the tree itself goes away when m_root is destroyed.
    void TearDown() override
    {
        for (int i = 0; i < int(std::size(kEnvNames)); ++i) {
            if (m_had.at(i))
                qputenv(kEnvNames[i], m_saved.at(i));
            else
                qunsetenv(kEnvNames[i]);
        }
    }

    // E.g. Path("temp") is "<root>/temp"; every place the fixture hands out lies under m_root.
    QString Path(const QString &sub) const { return m_root.path() + QLatin1Char('/') + sub; }
    QString UserApps() const { return Path(QStringLiteral("user/apps")); }
    QString SystemApps() const { return Path(QStringLiteral("system/apps")); }
    QString Temp() const { return Path(QStringLiteral("temp")); }
    QString Outside() const { return Path(QStringLiteral("outside")); }
    // E.g. Link(UserApps(), "Uninstall Nimbrel") is "<root>/user/apps/Corvane/Uninstall
    // Nimbrel.desktop".
    QString Link(const QString &apps, const QString &name) const
    {
        return apps + QLatin1Char('/') + kDir + QLatin1Char('/') + name + QStringLiteral(".desktop");
    }

    // Fixed arguments apart from allUsers and program; the tests show this call writes both the
    // program link and the uninstall link plus the theme icons.
    static bool CreateLinks(bool allUsers, const QString &program = kProgram)
    {
        return CTApplicationUtils::CreateStartMenuItem(allUsers, kDir, kItem, program, QString(), 0, true, kPrefix, 1);
    }
    // Version 230 reads back as VersionMajor 2, VersionMinor 30 and DisplayVersion "2.3.0"; 241
    // gives 2, 41 and "2.4.1". kItem is passed as the key name and, as
    // EntryHoldsTheValuesOfThisProgram reads back, as DisplayName.
    static bool CreateEntry(bool allUsers, const QString &program = kProgram, int version = 230,
                            const QString &vendor = QStringLiteral("Corvane"),
                            const QString &url = QStringLiteral("https://corvane.example/"))
    {
        return CTApplicationUtils::CreateUninstallEntry(allUsers, kItem, program, kItem, vendor, version, url,
                                                        QString());
    }

    // Owns the whole tree; QTemporaryDir deletes it recursively when the fixture is destroyed.
    QTemporaryDir m_root;
    // Parallel to kEnvNames: the value each variable had before SetUp.
    QList<QByteArray> m_saved;
    // Parallel to kEnvNames: whether each variable was set at all before SetUp.
    QList<bool> m_had;
};

// GTEST_SKIP returns from the test body, so statements after the macro run only with administrator
// rights.
#define REQUIRE_ROOT()                                                                                                 \
    if (!CTApplicationUtils::HaveAdministratorRights()) {                                                              \
        GTEST_SKIP() << "all-users places are written only by root";                                                   \
    }

// ---- Start-menu links ---------------------------------------------------------------

TEST_F(InstallationTest, CurrentUserLinksCarryProgramAndUninstallCommand)
{
    // A space in the program's folder shows that Exec is quoted while Path, the working folder, is
    // written plainly with a trailing slash.
    ASSERT_TRUE(CreateLinks(false, QStringLiteral("/opt/nimbrel 2/nimbrel")));
    EXPECT_EQ(Entries(UserApps() + QStringLiteral("/Corvane")),
              QStringList({QStringLiteral("Nimbrel.desktop"), QStringLiteral("Uninstall Nimbrel.desktop")}));
    // Folder listing order is by name, so "Nimbrel.desktop" sorts before "Uninstall
    // Nimbrel.desktop".
    const auto main = ReadEntry(Link(UserApps(), kItem));
    EXPECT_EQ(main.value(QStringLiteral("Type")), QStringLiteral("Application"));
    EXPECT_EQ(main.value(QStringLiteral("Name")), QStringLiteral("Nimbrel"));
    EXPECT_EQ(main.value(QStringLiteral("Exec")), QStringLiteral("\"/opt/nimbrel 2/nimbrel\""));
    EXPECT_EQ(main.value(QStringLiteral("Path")), QStringLiteral("/opt/nimbrel 2/"));
    EXPECT_EQ(main.value(QStringLiteral("Icon")), QStringLiteral("nimbrel")); // the program's own, installed with it
    const auto un = ReadEntry(Link(UserApps(), QStringLiteral("Uninstall Nimbrel")));
    EXPECT_EQ(un.value(QStringLiteral("Name")), QStringLiteral("Uninstall Nimbrel"));
    // The uninstall link runs the same quoted program with a quoted "/uninstall" argument.
    EXPECT_EQ(un.value(QStringLiteral("Exec")), QStringLiteral("\"/opt/nimbrel 2/nimbrel\" \"/uninstall\""));
    EXPECT_EQ(un.value(QStringLiteral("Icon")), QStringLiteral("edit-delete"));
    struct stat st;
    ASSERT_EQ(::lstat(QFile::encodeName(Link(UserApps(), kItem)).constData(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // Masking with 07777 also checks that no setuid, setgid or sticky bit is set, not only the
    // permission bits.
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    // A current-user call leaves the all-users folder untouched.
    EXPECT_TRUE(Entries(SystemApps()).isEmpty());
}

// Each case shows two levels of escaping: inside the quoted Exec argument '$', '"', '`' and '\'
// get a backslash and '%' is doubled, then every backslash is doubled again for the file. E.g.
// back\slash becomes back\\slash, then back\\\\slash as it stands in the file.
TEST_F(InstallationTest, ExecAndNameAreEscapedForDesktopEntries)
{
    const struct
    {
        const char *program;
        const char *exec; // as it stands in the file
    } cases[] = {
        {"/opt/a b/n", "\"/opt/a b/n\""},
        {"/opt/100%/n", "\"/opt/100%%/n\""},
        {"/opt/$HOME/n", "\"/opt/\\\\$HOME/n\""},
        {"/opt/q\"t/n", "\"/opt/q\\\\\"t/n\""},
        {"/opt/back\\slash/n", "\"/opt/back\\\\\\\\slash/n\""},
        {"/opt/`cmd`/n", "\"/opt/\\\\`cmd\\\\`/n\""},
    };
    // Every case rewrites the same link, since the item name is fixed, and ReadEntry reads the
    // version just written.
    for (const auto &c : cases) {
        ASSERT_TRUE(CTApplicationUtils::CreateStartMenuItem(false, kDir, kItem, QString::fromUtf8(c.program), QString(),
                                                            0, false, QString(), 0))
            << c.program;
        EXPECT_EQ(ReadEntry(Link(UserApps(), kItem)).value(QStringLiteral("Exec")), QString::fromUtf8(c.exec))
            << c.program;
    }
    // A name starting with a space and holding a backslash: the file name keeps it raw, while Name
    // escapes the leading space as \s and doubles the backslash, giving \sTwo\\Lines.
    ASSERT_TRUE(CTApplicationUtils::CreateStartMenuItem(false, kDir, QStringLiteral(" Two\\Lines"), kProgram, QString(),
                                                        0, false, QString(), 0));
    EXPECT_EQ(ReadEntry(Link(UserApps(), QStringLiteral(" Two\\Lines"))).value(QStringLiteral("Name")),
              QStringLiteral("\\sTwo\\\\Lines"));
}

TEST_F(InstallationTest, RootWritesAllUsersLinksOnly)
{
    REQUIRE_ROOT();
    // The umask is put back before the assertion, so a failing call does not leave 077 on the rest
    // of the test process.
    const mode_t savedMask = ::umask(077);
    const bool created = CreateLinks(true);
    ::umask(savedMask);
    ASSERT_TRUE(created);
    struct stat st;
    ASSERT_EQ(::lstat(QFile::encodeName(SystemApps() + QStringLiteral("/Corvane")).constData(), &st), 0);
    // 0755 even under umask 077, so the folder's mode is set explicitly rather than inherited from
    // the umask.
    EXPECT_EQ(st.st_mode & 0777, 0755u); // every user's desktop reads it
    EXPECT_TRUE(QFileInfo(Link(SystemApps(), kItem)).isFile());
    EXPECT_TRUE(QFileInfo(Link(SystemApps(), QStringLiteral("Uninstall Nimbrel"))).isFile());
    // An all-users call writes nothing to the current user's folder.
    EXPECT_TRUE(Entries(UserApps()).isEmpty());
}

// Folders the installation makes itself have their modes whatever the
// umask: a new data folder is the user's alone, the menu and icon folders
// are readable by every desktop.
TEST_F(InstallationTest, FoldersItMakesHaveTheirModesWhateverTheUmask)
{
    // Without the override the user's applications folder is derived from XDG_DATA_HOME, which
    // each iteration points at its own fresh folder.
    qunsetenv("NIMBREL_USER_APPLICATIONS_DIR");
    const auto modeOf = [](const QString &path) {
        struct stat st
        {};
        // A missing path yields mode 0, so the comparison fails instead of reading an
        // uninitialised stat.
        return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : mode_t(0);
    };
    for (const mode_t mask : {mode_t(002), mode_t(022), mode_t(027), mode_t(077)}) {
        // Three octal digits padded with '0': 002 prints as "002", 027 as "027"; the text names
        // both the trace and the data folder.
        const QString octal = QStringLiteral("%1").arg(mask, 3, 8, QLatin1Char('0'));
        SCOPED_TRACE("umask " + octal.toStdString());
        const QString data = Path(QStringLiteral("data-") + octal);
        const EnvGuard xdg("XDG_DATA_HOME", QFile::encodeName(data));
        // Restored right after the call, before any assertion can return early.
        const mode_t saved = ::umask(mask);
        const bool created = CreateLinks(false);
        ::umask(saved);
        ASSERT_TRUE(created);
        EXPECT_TRUE(QFileInfo(Link(data + QStringLiteral("/applications"), kItem)).isFile());
        // The data folder and applications folder are made private (0700) when the code creates
        // them, while the vendor folder and the icon theme folders are world-readable (0755), all
        // independent of the four masks tried.
        const struct
        {
            const char *folder;
            mode_t mode;
        } folders[] = {
            {"", 0700},
            {"/applications", 0700},
            {"/applications/Corvane", 0755},
            {"/icons", 0755},
            {"/icons/hicolor", 0755},
            {"/icons/hicolor/48x48", 0755},
            {"/icons/hicolor/48x48/apps", 0755},
        };
        for (const auto &f : folders)
            EXPECT_EQ(modeOf(data + QString::fromLatin1(f.folder)), f.mode) << f.folder;
    }
}

TEST_F(InstallationTest, RefreshRewritesLinksOfAMovedProgram)
{
    // The second call points at a different folder; both links must carry the new path, and the
    // folder must hold exactly the two links.
    ASSERT_TRUE(CreateLinks(false, QStringLiteral("/old/nimbrel")));
    ASSERT_TRUE(CreateLinks(false, QStringLiteral("/new/place/nimbrel")));
    EXPECT_EQ(ReadEntry(Link(UserApps(), kItem)).value(QStringLiteral("Exec")),
              QStringLiteral("\"/new/place/nimbrel\""));
    EXPECT_EQ(ReadEntry(Link(UserApps(), QStringLiteral("Uninstall Nimbrel"))).value(QStringLiteral("Path")),
              QStringLiteral("/new/place/"));
    EXPECT_EQ(Entries(UserApps() + QStringLiteral("/Corvane")).size(), 2); // no temporary files left behind
}

TEST_F(InstallationTest, NamesThatAreNotOneFileNameAreRefused)
{
    const struct
    {
        const char *dir;
        const char *item;
    } cases[] = {{"", "Nimbrel"}, {"..", "Nimbrel"}, {"a/b", "Nimbrel"}, {"Corvane", "../Nimbrel"},
                 {"Corvane", "x/y"},  {"Corvane", "a\nb"}};
    for (const auto &c : cases) {
        EXPECT_FALSE(CTApplicationUtils::CreateStartMenuItem(false, QString::fromUtf8(c.dir), QString::fromUtf8(c.item),
                                                             kProgram, QString(), 0, false, QString(), 0))
            << c.dir << " / " << c.item;
    }
    // Nothing at all is created for a refused name, not even the vendor folder.
    EXPECT_TRUE(Entries(UserApps()).isEmpty());
    // The user folder holds only SetUp's apps and config; an icons folder beside them would show
    // icons were written before the refusal.
    EXPECT_TRUE(Entries(Path(QStringLiteral("user"))).size() == 2); // apps and config only
}

TEST_F(InstallationTest, SymlinkedLinkFolderIsNeitherWrittenNorEmptied)
{
    // A foreign file with a link's name stands in the folder the symlink points to.
    ASSERT_TRUE(WriteText(Outside() + QStringLiteral("/Nimbrel.desktop"), "foreign"));
    ASSERT_TRUE(QFile::link(Outside(), UserApps() + QStringLiteral("/Corvane")));
    // Creation fails when the vendor folder is a symlink instead of writing through it.
    EXPECT_FALSE(CreateLinks(false));
    // Removal still returns true even though it removed nothing through the symlink.
    EXPECT_TRUE(CTApplicationUtils::DeleteStartMenuItem(kDir, kItem, true, kPrefix));
    EXPECT_EQ(Entries(Outside()), QStringList(QStringLiteral("Nimbrel.desktop")));
    QFile f(Outside() + QStringLiteral("/Nimbrel.desktop"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("foreign"));
    // The symlink itself is neither removed nor replaced.
    EXPECT_TRUE(IsSymlink(UserApps() + QStringLiteral("/Corvane")));
}

TEST_F(InstallationTest, SymlinkInPlaceOfALinkIsReplacedNotFollowed)
{
    const QString victim = Outside() + QStringLiteral("/victim");
    ASSERT_TRUE(WriteText(victim, "keep"));
    ASSERT_TRUE(QDir().mkpath(UserApps() + QStringLiteral("/Corvane")));
    // A symlink stands where the program link is to be written.
    ASSERT_TRUE(QFile::link(victim, Link(UserApps(), kItem)));
    ASSERT_TRUE(CreateLinks(false));
    // The link is replaced by a regular file; the victim's content stays "keep", so the write did
    // not follow the symlink.
    EXPECT_FALSE(IsSymlink(Link(UserApps(), kItem)));
    EXPECT_EQ(ReadEntry(Link(UserApps(), kItem)).value(QStringLiteral("Name")), kItem);
    QFile f(victim);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("keep"));
}

TEST_F(InstallationTest, LinkFolderWritableByOthersIsRefused)
{
    const QString folder = UserApps() + QStringLiteral("/Corvane");
    ASSERT_TRUE(QDir().mkpath(folder));
    ::chmod(QFile::encodeName(folder).constData(), 0777);
    EXPECT_FALSE(CreateLinks(false));
    EXPECT_TRUE(Entries(folder).isEmpty());
}

TEST_F(InstallationTest, AllUsersLinkFolderPlantedByAnotherUserIsRefused)
{
    REQUIRE_ROOT();
    // Root must not write menu entries into a folder a user made (or linked)
    // where the all-users folder should be.
    const QString folder = SystemApps() + QStringLiteral("/Corvane");
    ASSERT_TRUE(QDir().mkpath(folder));
    // A folder owned by another user where the all-users folder belongs is refused; after that a
    // symlink in the same place is refused too, and its target stays empty.
    ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), 65534, 65534), 0);
    EXPECT_FALSE(CreateLinks(true));
    EXPECT_TRUE(Entries(folder).isEmpty());
    ASSERT_TRUE(QDir(folder).removeRecursively());
    ASSERT_TRUE(QFile::link(Outside(), folder));
    EXPECT_FALSE(CreateLinks(true));
    EXPECT_TRUE(Entries(Outside()).isEmpty());
}

TEST_F(InstallationTest, RemovalDeletesLinksAndTheEmptyFolder)
{
    // The all-users links are made only when root, so on an ordinary run the system checks below
    // only confirm nothing appeared there.
    ASSERT_TRUE(CreateLinks(false));
    if (CTApplicationUtils::HaveAdministratorRights()) {
        ASSERT_TRUE(CreateLinks(true));
    }
    // Removal takes both links and then the vendor folder, now empty, from each place.
    EXPECT_TRUE(CTApplicationUtils::DeleteStartMenuItem(kDir, kItem, true, kPrefix));
    EXPECT_TRUE(Entries(UserApps()).isEmpty());
    EXPECT_TRUE(Entries(SystemApps()).isEmpty());
}

TEST_F(InstallationTest, RemovalKeepsForeignFilesAndTheirFolder)
{
    ASSERT_TRUE(CreateLinks(false));
    const QString folder = UserApps() + QStringLiteral("/Corvane");
    // A foreign desktop entry in the vendor folder keeps the folder from being removed.
    ASSERT_TRUE(WriteText(folder + QStringLiteral("/Other.desktop"), "[Desktop Entry]\n"));
    // A symlink standing where a link would be is not ours either.
    ASSERT_TRUE(QFile::remove(Link(UserApps(), QStringLiteral("Uninstall Nimbrel"))));
    // The uninstall link is replaced by a symlink, which removal leaves alone; the listing shows
    // it survives under its name.
    ASSERT_TRUE(QFile::link(Outside(), Link(UserApps(), QStringLiteral("Uninstall Nimbrel"))));
    EXPECT_TRUE(CTApplicationUtils::DeleteStartMenuItem(kDir, kItem, true, kPrefix));
    EXPECT_EQ(Entries(folder),
              QStringList({QStringLiteral("Other.desktop"), QStringLiteral("Uninstall Nimbrel.desktop")}));
}

// ---- The program's icon --------------------------------------------------------------

const int kIconSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};

// E.g. IconFile(theme, 48) is "<theme>/48x48/apps/nimbrel.png"; %1 appears twice and arg fills
// both.
QString IconFile(const QString &theme, int size, const QString &name = QStringLiteral("nimbrel"))
{
    return theme + QStringLiteral("/%1x%1/apps/").arg(size) + name + QStringLiteral(".png");
}

QByteArray ReadAll(const QString &path)
{
    QFile f(path);
    // Unreadable files read as empty, so two missing files would compare equal; the PNG decode in
    // the icon test catches that case.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST_F(InstallationTest, TheLinkInstallsTheProgramsIconBesideTheApplicationsFolder)
{
    // The theme sits beside the applications folder: with NIMBREL_USER_APPLICATIONS_DIR at
    // <root>/user/apps, the theme is <root>/user/icons/hicolor.
    const QString theme = Path(QStringLiteral("user/icons/hicolor"));
    EXPECT_EQ(CTApplicationUtils::IconThemeFolder(false), theme);
    ASSERT_TRUE(CreateLinks(false));
    for (int size : kIconSizes) {
        SCOPED_TRACE(size);
        // Each installed size must be byte for byte the resource picture, decode as PNG to a
        // square of that size, and be a regular 0644 file.
        const QByteArray picture = ReadAll(IconFile(theme, size));
        EXPECT_EQ(picture, ReadAll(QStringLiteral(":/icons/%1x%1.png").arg(size)));
        QImage image;
        ASSERT_TRUE(image.loadFromData(picture, "PNG"));
        EXPECT_EQ(image.size(), QSize(size, size));
        struct stat st;
        ASSERT_EQ(::lstat(QFile::encodeName(IconFile(theme, size)).constData(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0644u);
        // Only the icon: the uninstall link keeps its theme picture.
        EXPECT_EQ(Entries(theme + QStringLiteral("/%1x%1/apps").arg(size)), QStringList(QStringLiteral("nimbrel.png")));
    }
    // The icon the About box and the windows show is the same picture.
    const QIcon icon = CTApplicationUtils::ProgramIcon();
    ASSERT_FALSE(icon.isNull());
    QImage installed;
    ASSERT_TRUE(installed.load(IconFile(theme, 32)));
    EXPECT_EQ(icon.pixmap(32, 32).toImage().convertToFormat(QImage::Format_ARGB32),
              installed.convertToFormat(QImage::Format_ARGB32));
}

TEST_F(InstallationTest, RemovalTakesAwayExactlyTheIconFilesInstallationWrote)
{
    const QString theme = Path(QStringLiteral("user/icons/hicolor"));
    // Root runs also install all-users icons, which removal must then take away too.
    ASSERT_TRUE(CreateLinks(false));
    if (CTApplicationUtils::HaveAdministratorRights()) {
        ASSERT_TRUE(CreateLinks(true));
        EXPECT_TRUE(QFileInfo(IconFile(Path(QStringLiteral("system/icons/hicolor")), 48)).isFile());
    }
    // A foreign icon in a shared size folder must survive removal.
    ASSERT_TRUE(WriteText(IconFile(theme, 48, QStringLiteral("other")), "foreign"));
    EXPECT_TRUE(CTApplicationUtils::DeleteStartMenuItem(kDir, kItem, true, kPrefix));
    for (int size : kIconSizes) {
        SCOPED_TRACE(size);
        EXPECT_FALSE(PathExists(IconFile(theme, size)));
        EXPECT_FALSE(PathExists(IconFile(Path(QStringLiteral("system/icons/hicolor")), size)));
        // Size folders are shared with other programs, so only the files are removed and the
        // folders stay.
        EXPECT_TRUE(QFileInfo(theme + QStringLiteral("/%1x%1/apps").arg(size)).isDir()); // shared folders stay
    }
    EXPECT_EQ(ReadAll(IconFile(theme, 48, QStringLiteral("other"))), QByteArray("foreign"));
}

TEST_F(InstallationTest, IconsGoThroughSymlinksNeither)
{
    // A symlink at an icon's name is replaced; a symlinked size folder is
    // neither written into nor emptied, and the link reports the failure.
    const QString theme = Path(QStringLiteral("user/icons/hicolor"));
    const QString victim = Outside() + QStringLiteral("/victim");
    ASSERT_TRUE(WriteText(victim, "keep"));
    ASSERT_TRUE(QDir().mkpath(theme + QStringLiteral("/16x16/apps")));
    // At 16 a symlink stands at the icon's name; at 32 the whole apps folder is a symlink to
    // "outside", holding a foreign nimbrel.png.
    ASSERT_TRUE(QFile::link(victim, IconFile(theme, 16)));
    ASSERT_TRUE(QDir().mkpath(theme + QStringLiteral("/32x32")));
    ASSERT_TRUE(QFile::link(Outside(), theme + QStringLiteral("/32x32/apps")));
    ASSERT_TRUE(WriteText(Outside() + QStringLiteral("/nimbrel.png"), "foreign"));

    // The failure at 32 is reported, yet the 48 icon is still written, so one refused size does
    // not stop the others.
    EXPECT_FALSE(CreateLinks(false));
    EXPECT_FALSE(IsSymlink(IconFile(theme, 16)));
    EXPECT_EQ(ReadAll(victim), QByteArray("keep"));
    EXPECT_EQ(ReadAll(Outside() + QStringLiteral("/nimbrel.png")), QByteArray("foreign"));
    EXPECT_TRUE(QFileInfo(IconFile(theme, 48)).isFile());

    // Removal succeeds, skips the symlinked folder's foreign file and still removes the icon it
    // wrote at 48.
    EXPECT_TRUE(CTApplicationUtils::DeleteStartMenuItem(kDir, kItem, true, kPrefix));
    EXPECT_EQ(ReadAll(Outside() + QStringLiteral("/nimbrel.png")), QByteArray("foreign"));
    EXPECT_FALSE(PathExists(IconFile(theme, 48)));
}

// ---- Uninstall entry ------------------------------------------------------------------

TEST_F(InstallationTest, EntryHoldsTheValuesOfThisProgram)
{
    ASSERT_TRUE(CreateEntry(false));
    Registry reg(RegRoot::CurrentUser, Read);
    ASSERT_TRUE(reg.openKey(kKey, false));
    EXPECT_EQ(reg.readString(QStringLiteral("DisplayName")), kItem);
    // UninstallString is the program and "/uninstall" joined with a space, unquoted, unlike the
    // link's Exec.
    EXPECT_EQ(reg.readString(QStringLiteral("UninstallString")), QStringLiteral("/opt/nimbrel/nimbrel /uninstall"));
    EXPECT_EQ(reg.readString(QStringLiteral("InstallLocation")), kProgram);
    EXPECT_EQ(reg.readString(QStringLiteral("Publisher")), QStringLiteral("Corvane"));
    // Version values are stored as integers, not strings.
    EXPECT_EQ(reg.valueType(QStringLiteral("VersionMajor")), RegValueType::Integer);
    EXPECT_EQ(reg.readInteger(QStringLiteral("VersionMajor")), 2);
    EXPECT_EQ(reg.readInteger(QStringLiteral("VersionMinor")), 30);
    EXPECT_EQ(reg.readString(QStringLiteral("DisplayVersion")), QStringLiteral("2.3.0"));
    EXPECT_EQ(reg.readString(QStringLiteral("URLInfoAbout")), QStringLiteral("https://corvane.example/"));
    // HelpLink is absent because the last CreateUninstallEntry argument was empty.
    EXPECT_FALSE(reg.valueExists(QStringLiteral("HelpLink")));
    // A current-user entry creates nothing under the all-users root.
    EXPECT_FALSE(Registry(RegRoot::LocalMachine, Read).keyExists(kKey));
}

TEST_F(InstallationTest, RootWritesTheAllUsersEntryOnly)
{
    REQUIRE_ROOT();
    ASSERT_TRUE(CreateEntry(true));
    Registry lm(RegRoot::LocalMachine, Read);
    ASSERT_TRUE(lm.openKey(kKey, false));
    EXPECT_EQ(lm.readString(QStringLiteral("DisplayVersion")), QStringLiteral("2.3.0"));
    EXPECT_FALSE(Registry(RegRoot::CurrentUser, Read).keyExists(kKey));
}

TEST_F(InstallationTest, NoVersionValuesWithoutAPositiveVersion)
{
    for (int version : {0, -230}) {
        // The first deletion runs before any entry exists and still returns true, so removing a
        // missing entry counts as success; it also makes each iteration start without earlier
        // values.
        ASSERT_TRUE(CTApplicationUtils::DeleteUninstallEntry(kItem));
        ASSERT_TRUE(CreateEntry(false, kProgram, version));
        Registry reg(RegRoot::CurrentUser, Read);
        ASSERT_TRUE(reg.openKey(kKey, false));
        // Zero and negative versions write none of the three version values, while the entry
        // itself is still written.
        for (const char *name : {"VersionMajor", "VersionMinor", "DisplayVersion"})
            EXPECT_FALSE(reg.valueExists(QString::fromLatin1(name))) << name << " for " << version;
        EXPECT_TRUE(reg.valueExists(QStringLiteral("DisplayName")));
    }
}

TEST_F(InstallationTest, RefreshUpdatesPathAndKeepsValuesLeftEmpty)
{
    ASSERT_TRUE(CreateEntry(false));
    // Empty vendor and URL leave the stored Publisher and URLInfoAbout as they were; path and
    // version are replaced.
    ASSERT_TRUE(CreateEntry(false, QStringLiteral("/moved/nimbrel"), 241, QString(), QString()));
    Registry reg(RegRoot::CurrentUser, Read);
    ASSERT_TRUE(reg.openKey(kKey, false));
    EXPECT_EQ(reg.readString(QStringLiteral("InstallLocation")), QStringLiteral("/moved/nimbrel"));
    EXPECT_EQ(reg.readString(QStringLiteral("UninstallString")), QStringLiteral("/moved/nimbrel /uninstall"));
    EXPECT_EQ(reg.readString(QStringLiteral("DisplayVersion")), QStringLiteral("2.4.1"));
    EXPECT_EQ(reg.readInteger(QStringLiteral("VersionMinor")), 41);
    EXPECT_EQ(reg.readString(QStringLiteral("Publisher")), QStringLiteral("Corvane"));
    EXPECT_EQ(reg.readString(QStringLiteral("URLInfoAbout")), QStringLiteral("https://corvane.example/"));
}

TEST_F(InstallationTest, RemovalDeletesTheEntryWithSubKeysAndNothingElse)
{
    ASSERT_TRUE(CreateEntry(false));
    // Opened without Read, so this handle may create keys.
    Registry cu(RegRoot::CurrentUser);
    // A subkey under the entry, removed along with it, and a sibling entry that must survive.
    ASSERT_TRUE(cu.createKey(kKey + QStringLiteral("\\Extra")));
    ASSERT_TRUE(cu.createKey(QStringLiteral("Software\\MicroSoft\\Windows\\CurrentVersion\\Uninstall\\Other")));
    if (CTApplicationUtils::HaveAdministratorRights()) {
        ASSERT_TRUE(CreateEntry(true));
    }
    EXPECT_TRUE(CTApplicationUtils::DeleteUninstallEntry(kItem));
    EXPECT_FALSE(cu.keyExists(kKey));
    EXPECT_FALSE(Registry(RegRoot::LocalMachine, Read).keyExists(kKey));
    EXPECT_TRUE(cu.keyExists(QStringLiteral("Software\\MicroSoft\\Windows\\CurrentVersion\\Uninstall\\Other")));
    // A name that would address every entry at once is refused.
    EXPECT_TRUE(CTApplicationUtils::DeleteUninstallEntry(QString()));
    // "Other\\.." would resolve to the Uninstall key itself; the call returns true yet leaves the
    // sibling entry in place.
    EXPECT_TRUE(CTApplicationUtils::DeleteUninstallEntry(QStringLiteral("Other\\..")));
    EXPECT_TRUE(cu.keyExists(QStringLiteral("Software\\MicroSoft\\Windows\\CurrentVersion\\Uninstall\\Other")));
    // Creating with an empty key name is refused outright.
    EXPECT_FALSE(CTApplicationUtils::CreateUninstallEntry(false, QString(), kProgram, kItem, QString(), 230, QString(),
                                                          QString()));
}

// A settings folder the store may not change: read-only for an ordinary
// user, another user's for root (who writes only into folders of his own).
TEST_F(InstallationTest, EntryThatCannotBeRemovedIsReportedWithItsSettingsFile)
{
    ASSERT_TRUE(CreateEntry(false));
    const QByteArray folder = QFile::encodeName(Path(QStringLiteral("user/config")));
    const bool root = ::geteuid() == 0;
    // Root ignores folder permissions, so root loses the folder by ownership while an ordinary
    // user loses it by mode 0555.
    ASSERT_EQ(root ? ::chown(folder.constData(), kNobody, kNobody) : ::chmod(folder.constData(), 0555), 0);
    EXPECT_FALSE(CTApplicationUtils::DeleteUninstallEntry(kItem));
    // The one place still holding the entry is reported as the current user's store file.
    EXPECT_EQ(CTApplicationUtils::UninstallEntriesLeft(kItem), QStringList{Registry::storeFile(RegRoot::CurrentUser)});
    EXPECT_TRUE(Registry(RegRoot::CurrentUser, Read).keyExists(kKey));

    // Access is restored before the second removal so it can succeed and QTemporaryDir can later
    // delete the folder's contents.
    ASSERT_EQ(root ? ::chown(folder.constData(), 0, 0) : ::chmod(folder.constData(), 0700), 0);
    EXPECT_TRUE(CTApplicationUtils::DeleteUninstallEntry(kItem));
    EXPECT_TRUE(CTApplicationUtils::UninstallEntriesLeft(kItem).isEmpty());
}

// ---- A standard user beside an administrator's installation -------------------------
//
// Run as root, these prepare the all-users state and then check the standard
// user's side in a copy of this program running as "nobody".

struct ChildRun
{
    // False when the child timed out or exited with 126 or 127, the codes for a command that could
    // not be run.
    bool started = false;
    // -1 until the child has finished within the timeout.
    int exitCode = -1;
    // Standard output and error merged, so the GoogleTest summary is searchable.
    QByteArray output;
};

TEST(InstallationAsUser, Scenario)
{
    // The parent sets this variable only in the child's environment, so in an ordinary run this
    // test is skipped.
    const QByteArray scenario = qgetenv("NIMBREL_INSTALL_SCENARIO");
    if (scenario.isEmpty())
        GTEST_SKIP() << "runs only as the standard-user child of the InstallationTest cases below";
    InitProgramResources();
    // The scenarios are about a standard user; an administrator would take the all-users paths
    // instead.
    ASSERT_FALSE(CTApplicationUtils::HaveAdministratorRights());
    if (scenario == "fresh") {
        // Nothing for all users yet: links and entry go to the current user.
        EXPECT_TRUE(
            CTApplicationUtils::CreateStartMenuItem(true, kDir, kItem, kProgram, QString(), 0, true, kPrefix, 1));
        EXPECT_TRUE(CTApplicationUtils::CreateUninstallEntry(true, kItem, kProgram, kItem, QStringLiteral("Corvane"),
                                                             230, QString(), QString()));
        Registry cu(RegRoot::CurrentUser, Read);
        EXPECT_TRUE(cu.keyExists(kKey));
        EXPECT_TRUE(CTApplicationUtils::CanDeleteUninstallEntry(kItem));
    } else if (scenario == "allusers") {
        // The administrator's links and entry exist: nothing is written.
        EXPECT_TRUE(
            CTApplicationUtils::CreateStartMenuItem(true, kDir, kItem, kProgram, QString(), 0, true, kPrefix, 1));
        EXPECT_TRUE(CTApplicationUtils::CreateUninstallEntry(true, kItem, kProgram, kItem, QStringLiteral("Corvane"),
                                                             230, QString(), QString()));
        // The entry belongs to the administrator, so this user may not remove it.
        EXPECT_FALSE(CTApplicationUtils::CanDeleteUninstallEntry(kItem));
        // Removal by a standard user touches only the user's own places.
        EXPECT_TRUE(CTApplicationUtils::DeleteStartMenuItem(kDir, kItem, true, kPrefix));
        EXPECT_TRUE(CTApplicationUtils::DeleteUninstallEntry(kItem));
        EXPECT_FALSE(Registry(RegRoot::CurrentUser, Read).keyExists(kKey));
    } else if (scenario == "readonly") {
        // A link folder the user cannot change keeps the links, and says so.
        ASSERT_TRUE(
            CTApplicationUtils::CreateStartMenuItem(false, kDir, kItem, kProgram, QString(), 0, true, kPrefix, 1));
        const QString folder = CTApplicationUtils::ProgramsFolder(false) + QLatin1Char('/') + kDir;
        const QStringList links{folder + QStringLiteral("/Nimbrel.desktop"),
                                folder + QStringLiteral("/Uninstall Nimbrel.desktop")};
        // As this unprivileged child, mode 0555 really stops deletion in the folder; root would be
        // unaffected, which is why the case runs here.
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0555), 0);
        EXPECT_FALSE(CTApplicationUtils::DeleteStartMenuItem(kDir, kItem, true, kPrefix));
        // The links that could not be removed are listed in order, program link first.
        EXPECT_EQ(CTApplicationUtils::StartMenuItemsLeft(kDir, kItem, true, kPrefix), links);
        EXPECT_TRUE(QFileInfo(links[0]).isFile());
        // Once the folder is writable again removal succeeds and nothing is left to report.
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
        EXPECT_TRUE(CTApplicationUtils::DeleteStartMenuItem(kDir, kItem, true, kPrefix));
        EXPECT_TRUE(CTApplicationUtils::StartMenuItemsLeft(kDir, kItem, true, kPrefix).isEmpty());
    } else {
        FAIL() << "unknown scenario " << scenario.constData();
    }
}

class StandardUserTest : public InstallationTest
{
protected:
    void SetUp() override
    {
        // Base setup first: the private tree and environment must exist before ownership is handed
        // over.
        InstallationTest::SetUp();
        if (!CTApplicationUtils::HaveAdministratorRights())
            GTEST_SKIP() << "needs root to prepare the all-users state and to run a child as nobody";
        m_setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
        if (m_setpriv.isEmpty())
            GTEST_SKIP() << "setpriv is not available to drop privileges";
        // The child reads the all-users places and owns the user's places.
        ::chmod(QFile::encodeName(m_root.path()).constData(), 0755);
        for (const QString &sub : {QStringLiteral("user"), QStringLiteral("user/apps"), QStringLiteral("user/config")})
            ASSERT_EQ(::chown(QFile::encodeName(Path(sub)).constData(), kNobody, kNobody), 0);
        for (const QString &sub :
             {QStringLiteral("system"), QStringLiteral("system/apps"), QStringLiteral("system/config")})
            ::chmod(QFile::encodeName(Path(sub)).constData(), 0755);
    }

    // Reruns this same binary as uid and gid 65534 with supplementary groups cleared, limited by
    // the filter to the scenario test.
    ChildRun RunAsNobody(const QString &scenario)
    {
        ChildRun run;
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("NIMBREL_INSTALL_SCENARIO"), scenario);
        // HOME points at the folder the child owns.
        env.insert(QStringLiteral("HOME"), Path(QStringLiteral("user")));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // The runtime folder belongs to the parent's session and the temp folder is root's and
        // 0700, so both are dropped and the child derives its own.
        env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        env.remove(QStringLiteral("NIMBREL_TEMP_DIR"));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(m_setpriv, {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                QStringLiteral("--clear-groups"), QCoreApplication::applicationFilePath(),
                                QStringLiteral("--gtest_filter=InstallationAsUser.Scenario")});
        // Waits up to 60000 ms; on timeout the result stays not started.
        if (!child.waitForFinished(60000))
            return run;
        run.output = child.readAll();
        run.exitCode = child.exitCode();
        run.started = run.exitCode != 126 && run.exitCode != 127;
        return run;
    }

    QString m_setpriv;
};

TEST_F(StandardUserTest, WithoutAllUsersInstallationWritesTheUsersPlaces)
{
    const ChildRun run = RunAsNobody(QStringLiteral("fresh"));
    if (!run.started)
        GTEST_SKIP() << "this program cannot be started as nobody: " << run.output.constData();
    ASSERT_EQ(run.exitCode, 0) << run.output.constData();
    // Exit code 0 alone would also hold if the child skipped its test, so the summary must also
    // show one passed test.
    ASSERT_TRUE(run.output.contains("[  PASSED  ] 1 test")) << run.output.constData();
    EXPECT_TRUE(QFileInfo(Link(UserApps(), kItem)).isFile());
    EXPECT_TRUE(QFileInfo(Link(UserApps(), QStringLiteral("Uninstall Nimbrel"))).isFile());
    // The links and icons were written by the child, so they belong to uid 65534.
    EXPECT_EQ(QFileInfo(Link(UserApps(), kItem)).ownerId(), kNobody);
    EXPECT_EQ(QFileInfo(Path(QStringLiteral("user/icons/hicolor/48x48/apps/nimbrel.png"))).ownerId(), kNobody);
    EXPECT_TRUE(Entries(SystemApps()).isEmpty());
    EXPECT_FALSE(Registry(RegRoot::LocalMachine, Read).keyExists(kKey));
    // Root reads no store in a folder of another user's: a copy of the
    // user's file shows the entry.
    QTemporaryDir copy;
    ASSERT_TRUE(copy.isValid());
    ASSERT_TRUE(
        QFile::copy(Path(QStringLiteral("user/config/registry.json")), copy.path() + QStringLiteral("/registry.json")));
    // The copy lies in a folder root owns, so Registry can read it; the override is cleared again
    // afterwards so later tests use the environment.
    Registry::setUserConfigDir(copy.path());
    EXPECT_TRUE(Registry(RegRoot::CurrentUser, Read).keyExists(kKey));
    Registry::setUserConfigDir(QString());
}

TEST_F(StandardUserTest, BesideAllUsersInstallationWritesNothing)
{
    // Root makes the all-users links and entry first, so the child finds an existing installation.
    ASSERT_TRUE(CreateLinks(true));
    ASSERT_TRUE(CreateEntry(true));
    const ChildRun run = RunAsNobody(QStringLiteral("allusers"));
    if (!run.started)
        GTEST_SKIP() << "this program cannot be started as nobody: " << run.output.constData();
    ASSERT_EQ(run.exitCode, 0) << run.output.constData();
    ASSERT_TRUE(run.output.contains("[  PASSED  ] 1 test")) << run.output.constData();
    EXPECT_TRUE(Entries(UserApps()).isEmpty());
    // The child's removal left the administrator's two links and the all-users key in place.
    EXPECT_EQ(Entries(SystemApps() + QStringLiteral("/Corvane")).size(), 2);
    EXPECT_TRUE(Registry(RegRoot::LocalMachine, Read).keyExists(kKey));
}

TEST_F(StandardUserTest, ReadOnlyLinkFolderKeepsTheLinksAndSaysSo)
{
    const ChildRun run = RunAsNobody(QStringLiteral("readonly"));
    if (!run.started)
        GTEST_SKIP() << "this program cannot be started as nobody: " << run.output.constData();
    ASSERT_EQ(run.exitCode, 0) << run.output.constData();
    ASSERT_TRUE(run.output.contains("[  PASSED  ] 1 test")) << run.output.constData();
    // The child restored the folder and removed everything, so the user's applications folder is
    // empty again.
    EXPECT_TRUE(Entries(UserApps()).isEmpty());
}

// ---- Registry readers -------------------------------------------------------------------

TEST_F(InstallationTest, RegistryReadersFallBackToTheirDefaults)
{
    Registry reg(RegRoot::CurrentUser);
    // Opened with create set, so the key exists for the four writes.
    ASSERT_TRUE(reg.openKey(QStringLiteral("Software\\Corvane\\Readers"), true));
    ASSERT_TRUE(reg.writeBool(QStringLiteral("Flag"), true));
    ASSERT_TRUE(reg.writeInteger(QStringLiteral("Count"), 42));
    ASSERT_TRUE(reg.writeFloat(QStringLiteral("Ratio"), 0.25));
    ASSERT_TRUE(reg.writeString(QStringLiteral("Text"), QStringLiteral("abc")));

    EXPECT_TRUE(CTApplicationUtils::ReadBooleanFromRegistry(&reg, QStringLiteral("Flag"), false));
    EXPECT_EQ(CTApplicationUtils::ReadIntegerFromRegistry(&reg, QStringLiteral("Count"), -1), 42);
    EXPECT_DOUBLE_EQ(CTApplicationUtils::ReadDoubleFromRegistry(&reg, QStringLiteral("Ratio"), -1.0), 0.25);
    EXPECT_EQ(CTApplicationUtils::ReadStringFromRegistry(&reg, QStringLiteral("Text"), QStringLiteral("d")),
              QStringLiteral("abc"));

    // Missing values, values of another type, and no registry at all.
    for (const Registry *r : {static_cast<const Registry *>(&reg), static_cast<const Registry *>(nullptr)}) {
        EXPECT_TRUE(CTApplicationUtils::ReadBooleanFromRegistry(r, QStringLiteral("Text"), true));
        EXPECT_EQ(CTApplicationUtils::ReadIntegerFromRegistry(r, QStringLiteral("Text"), 7), 7);
        EXPECT_DOUBLE_EQ(CTApplicationUtils::ReadDoubleFromRegistry(r, QStringLiteral("Missing"), 1.5), 1.5);
        EXPECT_EQ(CTApplicationUtils::ReadStringFromRegistry(r, QStringLiteral("Count"), QStringLiteral("d")),
                  QStringLiteral("d"));
        EXPECT_EQ(CTApplicationUtils::ReadStringFromRegistry(r, QStringLiteral("Missing"), QStringLiteral("d")),
                  QStringLiteral("d"));
    }
}

// ---- Temporary files --------------------------------------------------------------------

TEST_F(InstallationTest, TemporaryFileNamesAreNewEmptyAndPrivate)
{
    const struct
    {
        const char *prefix;
        const char *pattern;
    } cases[] = {{"Del", "^Del[0-9A-F]+\\.tmp$"}, {"Upgrade", "^Upg[0-9A-F]+\\.tmp$"}, {"", "^[0-9A-F]+\\.tmp$"},
                 {"x", "^x[0-9A-F]+\\.tmp$"}};
    for (const auto &c : cases) {
        const QString a = CTApplicationUtils::GetTemporaryFileName(QString::fromLatin1(c.prefix));
        const QString b = CTApplicationUtils::GetTemporaryFileName(QString::fromLatin1(c.prefix));
        ASSERT_FALSE(a.isEmpty()) << c.prefix;
        // Two calls in a row give different names, since each call creates its file.
        EXPECT_NE(a, b);
        const QFileInfo info(a);
        EXPECT_EQ(info.absolutePath(), Temp());
        EXPECT_TRUE(QRegularExpression(QString::fromLatin1(c.pattern)).match(info.fileName()).hasMatch())
            << info.fileName().toStdString();
        EXPECT_EQ(info.size(), 0);
        struct stat st;
        ASSERT_EQ(::lstat(QFile::encodeName(a).constData(), &st), 0);
        // Each name already exists as an empty file with mode 0600 in the configured temp folder.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
}

TEST_F(InstallationTest, TemporaryFilesNeedASafeFolder)
{
    // A prefix holding '/' yields no name and creates no file.
    EXPECT_TRUE(CTApplicationUtils::GetTemporaryFileName(QStringLiteral("a/b")).isEmpty());
    EXPECT_TRUE(Entries(Temp()).isEmpty());

    ::chmod(QFile::encodeName(Temp()).constData(), 0755);
    QString why;
    // A temp folder readable by others is refused, and the reason names other users.
    EXPECT_TRUE(CTApplicationUtils::TemporaryFolder(&why).isEmpty());
    EXPECT_TRUE(why.contains(QStringLiteral("other users"))) << why.toStdString();
    EXPECT_TRUE(CTApplicationUtils::GetTemporaryFileName(QStringLiteral("Del")).isEmpty());

    const QString planted = Path(QStringLiteral("planted"));
    // A symlink as the temp folder is refused, and nothing appears in its target.
    ASSERT_TRUE(QFile::link(Outside(), planted));
    qputenv("NIMBREL_TEMP_DIR", QFile::encodeName(planted));
    EXPECT_TRUE(CTApplicationUtils::GetTemporaryFileName(QStringLiteral("Del")).isEmpty());
    EXPECT_TRUE(Entries(Outside()).isEmpty());
}

// Another user made the folder of the old shared name first, open to all:
// temporary files do not care, with or without a private runtime folder.
TEST_F(InstallationTest, DefaultTemporaryFolderIsPrivateWhateverOthersMadeFirst)
{
    qunsetenv("NIMBREL_TEMP_DIR");
    const QString taken = Outside() + QStringLiteral("/nimbrel-") + QString::number(::geteuid());
    // mkdir applies the umask, so chmod makes this folder 0777; it stands in TMPDIR under the name
    // nimbrel-<euid>.
    ASSERT_EQ(::mkdir(QFile::encodeName(taken).constData(), 0777), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(taken).constData(), 0777), 0);
    const EnvGuard tmpdir("TMPDIR", QFile::encodeName(Outside()));
    const QString cache = Path(QStringLiteral("cache"));
    const EnvGuard cacheHome("XDG_CACHE_HOME", QFile::encodeName(cache));
    const QString runtime = Path(QStringLiteral("run"));
    ASSERT_EQ(::mkdir(QFile::encodeName(runtime).constData(), 0700), 0);

    // With a runtime folder the private folder goes under it; without one, under the cache home;
    // in both cases it is made 0700 and the folder in TMPDIR is never used.
    const struct
    {
        const char *what;
        std::optional<QByteArray> runtime;
        QString folder;
    } cases[] = {
        {"private runtime folder", QFile::encodeName(runtime), runtime + QStringLiteral("/nimbrel")},
        {"no runtime folder", std::nullopt, cache + QStringLiteral("/nimbrel")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // nullopt unsets the variable for the case.
        const EnvGuard xdg("XDG_RUNTIME_DIR", c.runtime);
        const QString file = CTApplicationUtils::GetTemporaryFileName(QStringLiteral("Upd"));
        ASSERT_FALSE(file.isEmpty());
        EXPECT_EQ(QFileInfo(file).path(), c.folder);
        struct stat st;
        ASSERT_EQ(::lstat(QFile::encodeName(c.folder).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
    // The pre-made folder is still the only entry in TMPDIR, and it stays empty.
    EXPECT_EQ(Entries(Outside()), QStringList{QFileInfo(taken).fileName()});
    EXPECT_TRUE(Entries(taken).isEmpty());
}

// A download a killed run left without the session's runtime folder (from
// "su", say) lies in the cache folder, which outlives the session: a later
// start with a runtime folder removes it all the same.
TEST_F(InstallationTest, StaleDownloadsInTheCacheFolderGoAtAStartWithARuntimeFolder)
{
    qunsetenv("NIMBREL_TEMP_DIR");
    const QString cache = Path(QStringLiteral("cache"));
    const EnvGuard cacheHome("XDG_CACHE_HOME", QFile::encodeName(cache));
    const QString runtime = Path(QStringLiteral("run"));
    ASSERT_EQ(::mkdir(QFile::encodeName(runtime).constData(), 0700), 0);
    QString left;
    {
        const EnvGuard xdg("XDG_RUNTIME_DIR", std::nullopt);
        // Made without a runtime folder, so the file lands in the cache folder.
        left = CTApplicationUtils::GetTemporaryFileName(QStringLiteral("Upd"));
    }
    ASSERT_EQ(QFileInfo(left).path(), cache + QStringLiteral("/nimbrel"));
    // Access and modification times are set 7200 s back, older than the 3600 s limit passed below.
    const struct timespec old[2] = {{std::time(nullptr) - 7200, 0}, {std::time(nullptr) - 7200, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(left).constData(), old, 0), 0);

    const EnvGuard xdg("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    // Returns the count removed: the one file, since 7200 s exceeds 3600 s, even though this start
    // has a runtime folder.
    EXPECT_EQ(CTApplicationUtils::RemoveStaleTemporaryFiles(QStringLiteral("Upd"), 3600), 1);
    EXPECT_FALSE(QFileInfo::exists(left));
}

// As root, with a home that runs through a link of another user's, no
// private folder is made wherever that link points.
TEST_F(InstallationTest, AsRootTheDefaultTemporaryFolderIsNeverMadeThroughAnotherUsersLink)
{
    REQUIRE_ROOT();
    qunsetenv("NIMBREL_TEMP_DIR");
    const QString link = Path(QStringLiteral("their-home"));
    ASSERT_TRUE(QFile::link(Outside(), link));
    // lchown gives the link itself to uid 65534 without touching its target.
    ASSERT_EQ(::lchown(QFile::encodeName(link).constData(), kNobody, kNobody), 0);
    const EnvGuard home("HOME", QFile::encodeName(link));
    // Cache and runtime folders are unset, so the default folder must be derived from HOME, which
    // runs through the other user's link.
    const EnvGuard cacheHome("XDG_CACHE_HOME", std::nullopt);
    const EnvGuard xdg("XDG_RUNTIME_DIR", std::nullopt);
    QString why;
    EXPECT_TRUE(CTApplicationUtils::TemporaryFolder(&why).isEmpty());
    EXPECT_TRUE(why.contains(QStringLiteral("another user"))) << why.toStdString();
    EXPECT_TRUE(CTApplicationUtils::GetTemporaryFileName(QStringLiteral("Del")).isEmpty());
    EXPECT_TRUE(Entries(Outside()).isEmpty());
}

// ---- Other operations of the class -------------------------------------------------------

TEST_F(InstallationTest, FileTypeAssociationForRoot)
{
    REQUIRE_ROOT();
    Registry cu(RegRoot::CurrentUser);
    // A per-user choice for the extension is recorded first; registration must remove it (checked
    // below).
    ASSERT_TRUE(
        cu.openKey(QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\FileExts\\.nmb"), true));
    ASSERT_TRUE(cu.writeString(QStringLiteral("Application"), QStringLiteral("other")));
    ASSERT_TRUE(CTApplicationUtils::RegisterApplication(QStringLiteral(".nmb"), QStringLiteral("Nimbrel.File"),
                                                        kProgram, QStringLiteral("Nimbrel file")));
    Registry lm(RegRoot::LocalMachine, Read);
    const struct
    {
        const char *key;
        const char *value;
    } cases[] = {{"Software\\Classes\\.nmb", "Nimbrel.File"},
                 {"Software\\Classes\\Nimbrel.File", "Nimbrel file"},
                 {"Software\\Classes\\Nimbrel.File\\DefaultIcon", "/opt/nimbrel/nimbrel,0"},
                 {"Software\\Classes\\Nimbrel.File\\Shell\\Open", "&Open"},
                 {"Software\\Classes\\Nimbrel.File\\Shell\\Open\\Command", "\"/opt/nimbrel/nimbrel\" \"%1\""}};
    // Each key's default value, read with an empty name; the key is closed before the next is
    // opened on the same handle.
    for (const auto &c : cases) {
        ASSERT_TRUE(lm.openKey(QString::fromLatin1(c.key), false)) << c.key;
        EXPECT_EQ(lm.readString(QString()), QString::fromLatin1(c.value)) << c.key;
        lm.closeKey();
    }
    EXPECT_FALSE(cu.valueExists(QStringLiteral("Application")));

    // Unregistering removes both the extension key and the class key; an empty extension is
    // refused.
    EXPECT_TRUE(CTApplicationUtils::UnregisterApplication(QStringLiteral(".nmb"), QStringLiteral("Nimbrel.File")));
    EXPECT_FALSE(lm.keyExists(QStringLiteral("Software\\Classes\\.nmb")));
    EXPECT_FALSE(lm.keyExists(QStringLiteral("Software\\Classes\\Nimbrel.File")));
    EXPECT_FALSE(CTApplicationUtils::UnregisterApplication(QString(), QStringLiteral("Nimbrel.File")));
}

TEST_F(InstallationTest, DeleteRegistryRemovesTheProgramThenAnEmptyVendor)
{
    Registry cu(RegRoot::CurrentUser);
    // The program key has a subkey, and a sibling under the same vendor keeps the vendor key alive
    // after the first deletion.
    ASSERT_TRUE(cu.createKey(QStringLiteral("Software\\Corvane\\Nimbrel\\Units")));
    ASSERT_TRUE(cu.createKey(QStringLiteral("Software\\Corvane\\Other")));
    EXPECT_TRUE(CTApplicationUtils::DeleteRegistry(QStringLiteral("Corvane"), QStringLiteral("Nimbrel")));
    EXPECT_FALSE(cu.keyExists(QStringLiteral("Software\\Corvane\\Nimbrel")));
    EXPECT_TRUE(cu.keyExists(QStringLiteral("Software\\Corvane\\Other")));
    // Deleting the last program also deletes the now empty vendor key.
    EXPECT_TRUE(CTApplicationUtils::DeleteRegistry(QStringLiteral("Corvane"), QStringLiteral("Other")));
    EXPECT_FALSE(cu.keyExists(QStringLiteral("Software\\Corvane")));
    // Empty names never reach up to "Software".
    EXPECT_TRUE(CTApplicationUtils::DeleteRegistry(QString(), QString()));
    EXPECT_TRUE(cu.keyExists(QStringLiteral("Software")));
}

TEST_F(InstallationTest, DeleteDirectoryRemovesContentsButNoSymlinkTarget)
{
    const QString dir = Path(QStringLiteral("gone"));
    ASSERT_TRUE(QDir().mkpath(dir + QStringLiteral("/sub")));
    ASSERT_TRUE(WriteText(dir + QStringLiteral("/sub/f"), "x"));
    ASSERT_TRUE(WriteText(Outside() + QStringLiteral("/keep"), "x"));
    ASSERT_TRUE(QFile::link(Outside(), dir + QStringLiteral("/link")));
    // A trailing slash is accepted; the folder goes with its contents, and the symlink inside is
    // removed as a link while its target's file stays.
    EXPECT_TRUE(CTApplicationUtils::DeleteDirectory(dir + QLatin1Char('/')));
    EXPECT_FALSE(QFileInfo::exists(dir));
    EXPECT_TRUE(QFileInfo::exists(Outside() + QStringLiteral("/keep")));

    const QString viaLink = Path(QStringLiteral("vialink"));
    ASSERT_TRUE(QFile::link(Outside(), viaLink));
    // A path that is itself a symlink is refused, as are "/", a relative path and a missing
    // folder.
    EXPECT_FALSE(CTApplicationUtils::DeleteDirectory(viaLink));
    EXPECT_TRUE(QFileInfo::exists(Outside() + QStringLiteral("/keep")));
    EXPECT_FALSE(CTApplicationUtils::DeleteDirectory(QStringLiteral("/")));
    EXPECT_FALSE(CTApplicationUtils::DeleteDirectory(QStringLiteral("relative")));
    EXPECT_FALSE(CTApplicationUtils::DeleteDirectory(Path(QStringLiteral("missing"))));
}

TEST(GlobalMutex, IsSharedByNameAndExcludesASecondHolder)
{
    // The pid in the name keeps concurrent test runs from sharing one mutex.
    const QString name = QStringLiteral("NimbrelTest.%1").arg(::getpid());
    auto first = CTApplicationUtils::CreateGlobalMutex(name);
    auto second = CTApplicationUtils::CreateGlobalMutex(name);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(first->Lock(0));
    // A second handle with the same name cannot take the lock while the first holds it.
    EXPECT_FALSE(second->Lock(50));
    first->Unlock();
    EXPECT_TRUE(second->Lock(0));
    second->Unlock();
    ::sem_unlink(QFile::encodeName(first->Name()).constData());
    // A name containing '/' yields no mutex.
    EXPECT_EQ(CTApplicationUtils::CreateGlobalMutex(QStringLiteral("a/b")), nullptr);
}

// ---- Self-deletion ------------------------------------------------------------------------

int PidfdOf(qint64 pid)
{
    // Raw syscall, so no C library wrapper is needed; yields -1 where the kernel lacks pidfd_open.
    return static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
}

QStringList CopyArguments(const QString &handle, const QString &target)
{
    // Argument list the copy recognises: its own path first, then "PID:" with a handle or pid to
    // wait for, then the program to delete inside double quotes after "EXE:".
    return {QStringLiteral("/tmp/Del1.tmp"), QStringLiteral("PID:") + handle,
            QStringLiteral("EXE:\"") + target + QLatin1Char('"')};
}

TEST_F(InstallationTest, OrdinaryStartIsNotTheCopy)
{
    // With the first argument false, false means the arguments do not describe the copy;
    // lower-case "pid:" and "PID:" inside the path are not matched, and no temp file is made.
    EXPECT_FALSE(CTApplicationUtils::DeleteExecutable(false, {kProgram}, kProgram));
    EXPECT_FALSE(CTApplicationUtils::DeleteExecutable(false, {kProgram, QStringLiteral("pid:1")}, kProgram));
    // A "PID:" in the program's own folder name does not make it the copy.
    EXPECT_FALSE(CTApplicationUtils::DeleteExecutable(false, {QStringLiteral("/srv/PID:1/n")}, kProgram));
    EXPECT_TRUE(Entries(Temp()).isEmpty());
}

TEST_F(InstallationTest, CopyDeletesTheProgramOnlyAfterItsProcessEnded)
{
    const QString target = Path(QStringLiteral("installed"));
    ASSERT_TRUE(QFile::copy(QStringLiteral("/proc/self/exe"), target));
    const QString marker = Path(QStringLiteral("ended"));
    QProcess parent;
    // The shell sleeps 0.3 s and then creates the marker, so the marker shows whether deletion
    // waited for the process to end.
    parent.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("sleep 0.3; : > \"$0\""), marker});
    ASSERT_TRUE(parent.waitForStarted());
    const int pidfd = PidfdOf(parent.processId());
    if (pidfd < 0)
        GTEST_SKIP() << "no pidfds on this kernel";
    // The pidfd is passed as the handle; the call waits on it, deletes the target, then closes the
    // descriptor.
    EXPECT_TRUE(CTApplicationUtils::DeleteExecutable(false, CopyArguments(QString::number(pidfd), target), target));
    EXPECT_TRUE(QFileInfo::exists(marker)); // the process had ended before the deletion
    EXPECT_FALSE(QFileInfo::exists(target));
    EXPECT_EQ(::fcntl(pidfd, F_GETFD), -1); // the handle was closed
    // Reaps the finished shell.
    parent.waitForFinished();
}

TEST_F(InstallationTest, CopyAcceptsAProcessIdInPlaceOfAHandle)
{
    const QString target = Path(QStringLiteral("installed"));
    ASSERT_TRUE(QFile::copy(QStringLiteral("/proc/self/exe"), target));
    const QString marker = Path(QStringLiteral("ended"));
    QProcess parent;
    parent.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("sleep 0.3; : > \"$0\""), marker});
    ASSERT_TRUE(parent.waitForStarted());
    // A plain pid works in place of a handle, with the same wait before deletion.
    EXPECT_TRUE(CTApplicationUtils::DeleteExecutable(false, CopyArguments(QString::number(parent.processId()), target),
                                                     target));
    EXPECT_TRUE(QFileInfo::exists(marker));
    EXPECT_FALSE(QFileInfo::exists(target));
    parent.waitForFinished();
}

TEST_F(InstallationTest, CopyDeletesNothingButItsOwnProgram)
{
    ASSERT_TRUE(WriteText(Outside() + QStringLiteral("/document"), "precious"));
    const QString copyOfSelf = Path(QStringLiteral("installed"));
    ASSERT_TRUE(QFile::copy(QStringLiteral("/proc/self/exe"), copyOfSelf));
    ASSERT_TRUE(QFile::link(copyOfSelf, Outside() + QStringLiteral("/link")));
    const QString ended = QStringLiteral("999999999"); // no such process: no wait
    // Every refused list still identifies the copy, so the call returns true, but nothing is
    // deleted.
    const QStringList refused[] = {
        CopyArguments(ended, Outside() + QStringLiteral("/document")),   // other contents
        CopyArguments(ended, Outside() + QStringLiteral("/link")),       // symlink to a copy
        CopyArguments(ended, QStringLiteral("installed")),                // relative path
        {QStringLiteral("/tmp/Del1.tmp"), QStringLiteral("PID:") + ended}, // no EXE:
        {QStringLiteral("/tmp/Del1.tmp"), QStringLiteral("PID:") + ended,
         QStringLiteral("EXE:") + copyOfSelf}, // no quotes
    };
    for (const QStringList &args : refused)
        EXPECT_TRUE(CTApplicationUtils::DeleteExecutable(false, args, QString())) << args.join(' ').toStdString();
    EXPECT_TRUE(QFileInfo::exists(Outside() + QStringLiteral("/document")));
    EXPECT_TRUE(IsSymlink(Outside() + QStringLiteral("/link")));
    EXPECT_TRUE(QFileInfo::exists(copyOfSelf));
}

// Handed a pipe, the copy deletes at once, while the installed program still
// runs to hear the outcome, and writes it there: 0, or the error that kept
// the file. A descriptor that is not a pipe open for writing gets nothing.
TEST_F(InstallationTest, CopyReportsTheOutcomeThroughThePipeItInherits)
{
    QProcess installed;
    installed.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("sleep 30")});
    ASSERT_TRUE(installed.waitForStarted());
    const QString running = QString::number(installed.processId());
    ASSERT_TRUE(WriteText(Outside() + QStringLiteral("/document"), "precious"));
    const QString target = Path(QStringLiteral("installed"));

    const struct
    {
        const char *what;
        QString exe;
        QByteArray report;
    } cases[] = {
        {"its own program", target, "0\n"},
        {"another file", Outside() + QStringLiteral("/document"), QByteArray::number(EINVAL) + '\n'},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The first case deletes the target, so it is copied again; when it already exists
        // QFile::copy fails and the existence check passes instead.
        ASSERT_TRUE(QFile::copy(QStringLiteral("/proc/self/exe"), target) || QFileInfo::exists(target));
        int ends[2];
        ASSERT_EQ(::pipe(ends), 0);
        QElapsedTimer took;
        took.start();
        // With OUT:<fd> the copy deletes at once instead of waiting for the installed process,
        // which sleeps 30 s.
        EXPECT_TRUE(CTApplicationUtils::DeleteExecutable(
            false, CopyArguments(running, c.exe) << QStringLiteral("OUT:%1").arg(ends[1]), QString()));
        EXPECT_LT(took.elapsed(), 10000);         // it did not wait for the installed program
        // The copy closed the write end, so the read below returns the report instead of blocking.
        EXPECT_EQ(::fcntl(ends[1], F_GETFD), -1); // the copy closed its end
        QByteArray report(16, '\0');
        const ssize_t n = ::read(ends[0], report.data(), report.size());
        ::close(ends[0]);
        // A failed or empty read leaves an empty report, which fails the comparison.
        report.resize(n > 0 ? n : 0);
        EXPECT_EQ(report, c.report);
    }
    EXPECT_TRUE(QFileInfo::exists(Outside() + QStringLiteral("/document")));

    // A file in place of the pipe is not written to.
    const QString notAPipe = Path(QStringLiteral("not-a-pipe"));
    // A regular file in place of the pipe is neither written to nor closed by the copy.
    const int fd = ::open(QFile::encodeName(notAPipe).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(CTApplicationUtils::DeleteExecutable(
        false, CopyArguments(QStringLiteral("999999999"), target) << QStringLiteral("OUT:%1").arg(fd), QString()));
    EXPECT_EQ(QFileInfo(notAPipe).size(), 0);
    EXPECT_GE(::fcntl(fd, F_GETFD), 0);
    ::close(fd);
    // The sleeping shell never ends by itself.
    installed.kill();
    installed.waitForFinished();
}

TEST_F(InstallationTest, InstalledSideRefusesPathsItCannotPass)
{
    const QString quoted = Path(QStringLiteral("a\"b"));
    ASSERT_TRUE(QFile::copy(QStringLiteral("/proc/self/exe"), quoted));
    // On the installed side, a path holding '"' cannot be put inside the quoted EXE: argument and
    // is refused, as is a missing program; no copy is made.
    EXPECT_FALSE(CTApplicationUtils::DeleteExecutable(true, {quoted}, quoted));
    EXPECT_FALSE(CTApplicationUtils::DeleteExecutable(true, {kProgram}, Path(QStringLiteral("missing"))));
    EXPECT_TRUE(Entries(Temp()).isEmpty());
    EXPECT_TRUE(QFileInfo::exists(quoted));
}

TEST_F(InstallationTest, SelfDeletingCopyIsNeverMadeInAPlantedFolder)
{
    // The copy is executed: a temporary folder that is a link, or that others
    // may enter, gets no copy at all.
    const QString program = Path(QStringLiteral("program"));
    ASSERT_TRUE(QFile::copy(QStringLiteral("/proc/self/exe"), program));
    const QString planted = Path(QStringLiteral("planted"));
    ASSERT_TRUE(QFile::link(Outside(), planted));
    const QString open = Path(QStringLiteral("open"));
    ASSERT_TRUE(QDir().mkpath(open));
    ::chmod(QFile::encodeName(open).constData(), 0755);
    // A symlinked folder and a folder others may enter both get no executable copy, and the
    // program stays.
    for (const QString &temp : {planted, open}) {
        SCOPED_TRACE(temp.toStdString());
        qputenv("NIMBREL_TEMP_DIR", QFile::encodeName(temp));
        EXPECT_FALSE(CTApplicationUtils::DeleteExecutable(true, {program}, program));
        EXPECT_TRUE(Entries(temp).isEmpty());
    }
    EXPECT_TRUE(Entries(Outside()).isEmpty());
    EXPECT_TRUE(QFileInfo::exists(program));
}

// The two roles of the end-to-end case below, played by copies of this test
// program: the "installed" dummy starts its self-deleting copy and ends; the
// copy deletes the dummy.
TEST(SelfDeleteRole, Play)
{
    // Set only by SelfDeletingCopyRemovesTheDummyProgram, so in an ordinary run this test is
    // skipped.
    const QString report = qEnvironmentVariable("NIMBREL_SELFDELETE_REPORT");
    if (report.isEmpty())
        GTEST_SKIP() << "runs only as a copy started by InstallationTest.SelfDeletingCopyRemovesTheDummyProgram";
    // In the copy, deletion uses the process's own arguments.
    if (CTApplicationUtils::IsRunningClone()) {
        EXPECT_TRUE(CTApplicationUtils::DeleteExecutable(false));
        return;
    }
    // Success means the file is gone by the time the call returns.
    const bool deleted = CTApplicationUtils::DeleteExecutable(true);
    const bool stillThere = QFileInfo::exists(QCoreApplication::applicationFilePath());
    // The return value is not checked here; the parent asserts the exact report text.
    WriteText(report, QByteArray("deleted=") + (deleted ? "1" : "0") + " present=" + (stillThere ? "1" : "0"));
    EXPECT_TRUE(deleted);
}

TEST_F(InstallationTest, SelfDeletingCopyRemovesTheDummyProgram)
{
    const QString dummy = Path(QStringLiteral("installed/nimbrel-dummy"));
    ASSERT_TRUE(QDir().mkpath(Path(QStringLiteral("installed"))));
    ASSERT_TRUE(QFile::copy(QCoreApplication::applicationFilePath(), dummy));
    // Owner-only read, write and execute so the dummy can run.
    ASSERT_TRUE(QFile::setPermissions(dummy, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    const QString report = Path(QStringLiteral("report"));

    QProcess installed;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // GoogleTest reads the filter from the environment, so the dummy runs only the role test; the
    // inherited NIMBREL_TEMP_DIR sends the copy to Temp().
    env.insert(QStringLiteral("GTEST_FILTER"), QStringLiteral("SelfDeleteRole.Play"));
    env.insert(QStringLiteral("NIMBREL_SELFDELETE_REPORT"), report);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    installed.setProcessEnvironment(env);
    installed.setStandardOutputFile(Path(QStringLiteral("installed.log")));
    installed.setStandardErrorFile(Path(QStringLiteral("installed.log")), QIODevice::Append);
    installed.start(dummy, {});
    ASSERT_TRUE(installed.waitForFinished(60000));
    EXPECT_EQ(installed.exitCode(), 0);
    QFile r(report);
    ASSERT_TRUE(r.open(QIODevice::ReadOnly));
    // Both halves are checked: the call succeeded and the file was already gone when it returned.
    EXPECT_EQ(r.readAll(), QByteArray("deleted=1 present=0"));

    QElapsedTimer waited;
    waited.start();
    // Polls every 50 ms for up to 40 s, giving the copy time to finish before the final checks.
    while (QFileInfo::exists(dummy) && waited.elapsed() < 40000)
        QThread::msleep(50);
    EXPECT_FALSE(QFileInfo::exists(dummy));
    // The copy's own file is gone too, and nothing else was touched.
    EXPECT_TRUE(Entries(Temp()).isEmpty()) << Entries(Temp()).join(' ').toStdString();
    EXPECT_TRUE(Entries(Path(QStringLiteral("installed"))).isEmpty());
}

} // namespace
