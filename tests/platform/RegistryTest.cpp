#include "platform/Registry.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace platform;

namespace {

class RegistryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_user.isValid());
        ASSERT_TRUE(m_system.isValid());
        m_userDir = m_user.path() + QStringLiteral("/corvane");
        Registry::setUserConfigDir(m_userDir);
        Registry::setSystemConfigDir(m_system.path());
    }
    void TearDown() override
    {
        Registry::setUserConfigDir(QString());
        Registry::setSystemConfigDir(QString());
    }
    static void writeFile(const QString &path, const QByteArray &bytes)
    {
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    static QByteArray readFile(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QTemporaryDir m_user;
    QTemporaryDir m_system;
    QString m_userDir;
};

TEST_F(RegistryTest, EveryTypeSurvivesARoundTripThroughTheFile)
{
    {
        Registry w;
        ASSERT_TRUE(w.openKey(QStringLiteral("Software\\Corvane\\Nimbrel"), true));
        EXPECT_TRUE(w.writeString(QStringLiteral("Text"), QStringLiteral("Ä \"quoted\" back\\slash\nline 2")));
        EXPECT_TRUE(w.writeString(QStringLiteral("Empty"), QString()));
        EXPECT_TRUE(w.writeInteger(QStringLiteral("Min"), std::numeric_limits<std::int32_t>::min()));
        EXPECT_TRUE(w.writeInteger(QStringLiteral("Max"), std::numeric_limits<std::int32_t>::max()));
        EXPECT_TRUE(w.writeInteger(QStringLiteral("Minus"), -1));
        EXPECT_TRUE(w.writeBool(QStringLiteral("Yes"), true));
        EXPECT_TRUE(w.writeBool(QStringLiteral("No"), false));
        EXPECT_TRUE(w.writeFloat(QStringLiteral("Pi"), 3.141592653589793));
        EXPECT_TRUE(w.writeString(QString(), QStringLiteral("default value")));
    }
    EXPECT_TRUE(QFileInfo::exists(m_userDir + QStringLiteral("/registry.json")));

    Registry r(RegRoot::CurrentUser, RegAccess::Read);
    ASSERT_TRUE(r.openKey(QStringLiteral("Software\\Corvane\\Nimbrel"), false));
    EXPECT_EQ(r.readString(QStringLiteral("Text")), QStringLiteral("Ä \"quoted\" back\\slash\nline 2"));
    EXPECT_EQ(r.readString(QStringLiteral("Empty")), QString());
    EXPECT_EQ(r.readInteger(QStringLiteral("Min")), std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(r.readInteger(QStringLiteral("Max")), std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(r.readInteger(QStringLiteral("Minus")), -1);
    EXPECT_EQ(r.readBool(QStringLiteral("Yes")), true);
    EXPECT_EQ(r.readBool(QStringLiteral("No")), false);
    EXPECT_EQ(r.readFloat(QStringLiteral("Pi")), 3.141592653589793);
    EXPECT_EQ(r.readString(QString()), QStringLiteral("default value"));
    EXPECT_EQ(r.valueType(QStringLiteral("Pi")), RegValueType::Float);
    EXPECT_EQ(r.valueType(QStringLiteral("Yes")), RegValueType::Integer);
    EXPECT_EQ(r.valueType(QStringLiteral("Missing")), RegValueType::None);
}

TEST_F(RegistryTest, TypedReadsFollowTheStoredType)
{
    Registry reg;
    ASSERT_TRUE(reg.openKey(QStringLiteral("Software\\T"), true));
    reg.writeInteger(QStringLiteral("Int5"), 5);
    reg.writeInteger(QStringLiteral("Int0"), 0);
    reg.writeBool(QStringLiteral("BoolTrue"), true);
    reg.writeString(QStringLiteral("Str"), QStringLiteral("1"));
    reg.writeFloat(QStringLiteral("Flt"), 2.0);

    // A Boolean is an integer: any non-zero integer reads as true.
    EXPECT_EQ(reg.readBool(QStringLiteral("Int5")), true);
    EXPECT_EQ(reg.readBool(QStringLiteral("Int0")), false);
    EXPECT_EQ(reg.readInteger(QStringLiteral("BoolTrue")), 1);
    // Other type mismatches are failures, and the default applies.
    EXPECT_EQ(reg.readInteger(QStringLiteral("Str")), std::nullopt);
    EXPECT_EQ(reg.readBool(QStringLiteral("Str")), std::nullopt);
    EXPECT_EQ(reg.readString(QStringLiteral("Int5")), std::nullopt);
    EXPECT_EQ(reg.readInteger(QStringLiteral("Flt")), std::nullopt);
    EXPECT_EQ(reg.readFloat(QStringLiteral("Int5")), std::nullopt);
    EXPECT_EQ(reg.readInteger(QStringLiteral("Str"), 42), 42);
    EXPECT_EQ(reg.readBool(QStringLiteral("Missing"), true), true);
    EXPECT_EQ(reg.readString(QStringLiteral("Missing"), QStringLiteral("d")), QStringLiteral("d"));
    EXPECT_EQ(reg.readFloat(QStringLiteral("Str"), 1.5), 1.5);

    // Writing a value of another type replaces it.
    EXPECT_TRUE(reg.writeString(QStringLiteral("Int5"), QStringLiteral("now text")));
    EXPECT_EQ(reg.readString(QStringLiteral("Int5")), QStringLiteral("now text"));
    EXPECT_EQ(reg.readInteger(QStringLiteral("Int5")), std::nullopt);
}

TEST_F(RegistryTest, KeysAndValuesMatchWithoutCaseAndKeepTheirFirstSpelling)
{
    Registry a;
    ASSERT_TRUE(a.openKey(QStringLiteral("Software\\MicroSoft\\Windows"), true));
    a.writeInteger(QStringLiteral("Units19"), 1);
    a.writeInteger(QStringLiteral("UNITS19"), 2); // same value, other spelling

    Registry b;
    ASSERT_TRUE(b.openKey(QStringLiteral("SOFTWARE\\microsoft\\WINDOWS"), false));
    EXPECT_EQ(b.currentPath(), QStringLiteral("Software\\MicroSoft\\Windows"));
    EXPECT_EQ(b.readInteger(QStringLiteral("units19")), 2);
    EXPECT_EQ(b.valueNames(), QStringList{QStringLiteral("Units19")});
    ASSERT_TRUE(b.openKey(QStringLiteral("\\software"), false));
    EXPECT_EQ(b.keyNames(), QStringList{QStringLiteral("MicroSoft")});
    EXPECT_TRUE(b.keyExists(QStringLiteral("\\software\\MICROSOFT")));

    // Creating with another spelling finds the existing key.
    EXPECT_TRUE(b.createKey(QStringLiteral("\\SoftWare\\Microsoft\\Windows\\Sub")));
    ASSERT_TRUE(b.openKey(QStringLiteral("\\software\\microsoft"), false));
    EXPECT_EQ(b.keyNames(), QStringList{QStringLiteral("Windows")});
}

TEST_F(RegistryTest, OpeningFindsCreatesOrRefusesKeys)
{
    Registry reg;
    EXPECT_FALSE(reg.openKey(QStringLiteral("Software\\Corvane\\Locale"), false));
    EXPECT_FALSE(reg.hasCurrentKey());
    EXPECT_FALSE(reg.keyExists(QStringLiteral("Software")));

    // Reading rights with creation still create a missing key and its parents.
    reg.setAccess(RegAccess::QueryValue | RegAccess::CreateSubKey);
    ASSERT_TRUE(reg.openKey(QStringLiteral("Software\\Corvane\\Locale"), true));
    EXPECT_TRUE(reg.keyExists(QStringLiteral("\\Software\\Corvane")));
    EXPECT_EQ(reg.readInteger(QStringLiteral("Country"), -1), -1);

    // Relative to the open key, or absolute with a leading separator.
    reg.setAccess(RegAccess::AllAccess);
    ASSERT_TRUE(reg.openKey(QStringLiteral("\\Software\\Corvane"), false));
    ASSERT_TRUE(reg.openKey(QStringLiteral("Locale"), false));
    EXPECT_EQ(reg.currentPath(), QStringLiteral("Software\\Corvane\\Locale"));
    EXPECT_FALSE(reg.openKey(QStringLiteral("Nothing"), false));
    EXPECT_EQ(reg.currentPath(), QStringLiteral("Software\\Corvane\\Locale"));

    reg.closeKey();
    EXPECT_FALSE(reg.writeInteger(QStringLiteral("X"), 1));
    EXPECT_EQ(reg.readInteger(QStringLiteral("X")), std::nullopt);
}

TEST_F(RegistryTest, AccessRightsOfTheOpenKeyAreEnforced)
{
    Registry setup;
    ASSERT_TRUE(setup.openKey(QStringLiteral("Software\\Corvane\\Nimbrel\\Units"), true));
    ASSERT_TRUE(setup.writeInteger(QStringLiteral("Units1"), 2));
    ASSERT_TRUE(setup.createKey(QStringLiteral("Child")));

    struct Case
    {
        std::uint32_t access;
        bool canRead, canWrite, canList;
    };
    const Case cases[] = {
        {RegAccess::QueryValue | RegAccess::CreateSubKey, true, false, false},
        {RegAccess::SetValue | RegAccess::CreateSubKey, false, true, false},
        {RegAccess::Read, true, false, true},
        {RegAccess::AllAccess, true, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.access);
        Registry reg(RegRoot::CurrentUser, c.access);
        ASSERT_TRUE(reg.openKey(QStringLiteral("Software\\Corvane\\Nimbrel\\Units"), false));
        EXPECT_EQ(reg.readInteger(QStringLiteral("Units1")).has_value(), c.canRead);
        EXPECT_EQ(reg.writeInteger(QStringLiteral("Units2"), 1), c.canWrite);
        EXPECT_EQ(reg.deleteValue(QStringLiteral("Units2")), c.canWrite);
        EXPECT_EQ(reg.keyNames() == QStringList{QStringLiteral("Child")}, c.canList);
    }
}

TEST_F(RegistryTest, DeleteKeyRemovesAllSubKeys)
{
    Registry reg;
    ASSERT_TRUE(reg.openKey(QStringLiteral("Software\\Corvane\\Nimbrel\\Units"), true));
    reg.writeInteger(QStringLiteral("Units1"), 1);
    ASSERT_TRUE(reg.openKey(QStringLiteral("\\Software\\Corvane\\Nimbrel\\Preferences\\Deep"), true));
    reg.writeString(QStringLiteral("S"), QStringLiteral("x"));
    ASSERT_TRUE(reg.openKey(QStringLiteral("\\Software\\Corvane\\Locale"), true));

    ASSERT_TRUE(reg.openKey(QStringLiteral("\\Software\\Corvane"), false));
    EXPECT_TRUE(reg.hasSubKeys());
    EXPECT_EQ(reg.keyNames(), (QStringList{QStringLiteral("Nimbrel"), QStringLiteral("Locale")}));
    EXPECT_TRUE(reg.deleteKey(QStringLiteral("NIMBREL")));
    EXPECT_EQ(reg.keyNames(), QStringList{QStringLiteral("Locale")});
    EXPECT_FALSE(reg.keyExists(QStringLiteral("\\Software\\Corvane\\Nimbrel\\Preferences\\Deep")));
    EXPECT_FALSE(reg.deleteKey(QStringLiteral("Nimbrel"))); // already gone
    EXPECT_TRUE(reg.deleteKey(QStringLiteral("\\Software\\Corvane\\Locale")));
    EXPECT_FALSE(reg.hasSubKeys());
    EXPECT_FALSE(reg.deleteKey(QStringLiteral("\\"))); // the root stays
}

TEST_F(RegistryTest, ValuesCanBeListedTestedAndDeleted)
{
    Registry reg;
    ASSERT_TRUE(reg.openKey(QStringLiteral("Software\\Corvane"), true));
    reg.writeString(QStringLiteral("First Name"), QStringLiteral("Ada"));
    reg.writeBool(QStringLiteral("UpdateHint"), false);
    EXPECT_EQ(reg.valueNames(), (QStringList{QStringLiteral("First Name"), QStringLiteral("UpdateHint")}));
    EXPECT_TRUE(reg.valueExists(QStringLiteral("updatehint")));
    EXPECT_TRUE(reg.deleteValue(QStringLiteral("UPDATEHINT")));
    EXPECT_FALSE(reg.valueExists(QStringLiteral("UpdateHint")));
    EXPECT_FALSE(reg.deleteValue(QStringLiteral("UpdateHint")));
    EXPECT_EQ(reg.valueNames(), QStringList{QStringLiteral("First Name")});
}

TEST_F(RegistryTest, OverlyDeepKeysAreRefusedAndTheStoreStaysReadable)
{
    Registry reg;
    ASSERT_TRUE(reg.openKey(QStringLiteral("Software"), true));
    ASSERT_TRUE(reg.writeInteger(QStringLiteral("Keep"), 1));
    QStringList deep(300, QStringLiteral("k"));
    EXPECT_FALSE(reg.createKey(QStringLiteral("\\") + deep.join(QLatin1Char('\\'))));
    EXPECT_FALSE(reg.openKey(QStringLiteral("\\") + deep.join(QLatin1Char('\\')), true));
    // Relative paths count from the root too.
    ASSERT_TRUE(reg.openKey(QStringLiteral("\\Software"), false));
    EXPECT_FALSE(reg.openKey(QStringList(256, QStringLiteral("k")).join(QLatin1Char('\\')), true));
    const QString ok = QStringList(255, QStringLiteral("k")).join(QLatin1Char('\\'));
    ASSERT_TRUE(reg.openKey(ok, true));
    ASSERT_TRUE(reg.writeString(QStringLiteral("Leaf"), QStringLiteral("deepest")));

    Registry again;
    ASSERT_TRUE(again.openKey(QStringLiteral("Software"), false));
    EXPECT_EQ(again.readInteger(QStringLiteral("Keep")), 1);
    ASSERT_TRUE(again.openKey(ok, false));
    EXPECT_EQ(again.readString(QStringLiteral("Leaf")), QStringLiteral("deepest"));
}

TEST_F(RegistryTest, NonFiniteFloatsAreRefused)
{
    Registry reg;
    ASSERT_TRUE(reg.openKey(QStringLiteral("Software"), true));
    EXPECT_FALSE(reg.writeFloat(QStringLiteral("NaN"), std::numeric_limits<double>::quiet_NaN()));
    EXPECT_FALSE(reg.writeFloat(QStringLiteral("Inf"), std::numeric_limits<double>::infinity()));
    EXPECT_FALSE(reg.valueExists(QStringLiteral("NaN")));
    EXPECT_FALSE(reg.valueExists(QStringLiteral("Inf")));
}

TEST_F(RegistryTest, WritingIntoAKeyDeletedMeanwhileFailsAndDoesNotRevive)
{
    Registry a;
    ASSERT_TRUE(a.openKey(QStringLiteral("Software\\Gone"), true));
    Registry b;
    ASSERT_TRUE(b.deleteKey(QStringLiteral("Software\\Gone")));
    EXPECT_FALSE(a.writeInteger(QStringLiteral("V"), 1));
    EXPECT_FALSE(b.keyExists(QStringLiteral("Software\\Gone")));
}

TEST_F(RegistryTest, CorruptFileReadsAsMissingAndIsReplacedOnTheNextWrite)
{
    const QString file = Registry::storeFile(RegRoot::CurrentUser);
    const QByteArray corrupt[] = {
        QByteArray("not json at all"),
        QByteArray(),
        QByteArray("{\"nimbrel-registry\":1,\"root\":{\"keys\":[{\"name\":\"Software\""),
        QByteArray("{\"nimbrel-registry\":1,\"root\":{\"values\":[{\"name\":\"A\",\"type\":\"integer\",\"data\":1.5}]}}"),
        QByteArray("{\"nimbrel-registry\":1,\"root\":{\"values\":[{\"name\":\"A\",\"type\":\"integer\",\"data\":1e12}]}}"),
        QByteArray("{\"nimbrel-registry\":1,\"root\":{\"keys\":[{\"name\":\"a\\\\b\"}]}}"),
        QByteArray("{\"nimbrel-registry\":2,\"root\":{}}"),
        QByteArray("[1,2,3]"),
        QByteArray("\xff\xfe\x00garbage", 10),
    };
    for (const QByteArray &bytes : corrupt) {
        SCOPED_TRACE(bytes.constData());
        QFile::remove(file + QStringLiteral(".bad"));
        writeFile(file, bytes);

        Registry reg;
        EXPECT_FALSE(reg.keyExists(QStringLiteral("Software")));
        EXPECT_FALSE(reg.openKey(QStringLiteral("Software"), false));
        ASSERT_TRUE(reg.openKey(QStringLiteral("Software\\Corvane\\Nimbrel\\Units"), true));
        EXPECT_EQ(reg.readInteger(QStringLiteral("Units19"), 0), 0);
        ASSERT_TRUE(reg.writeInteger(QStringLiteral("Units19"), 1));

        Registry again;
        ASSERT_TRUE(again.openKey(QStringLiteral("Software\\Corvane\\Nimbrel\\Units"), false));
        EXPECT_EQ(again.readInteger(QStringLiteral("Units19")), 1);
        // The unreadable content is kept aside, not silently dropped.
        EXPECT_EQ(readFile(file + QStringLiteral(".bad")), bytes);
    }
}

TEST_F(RegistryTest, AStoreThatCannotBeReadIsNeverOverwritten)
{
    // A directory in place of the file cannot be read as a store.
    const QString file = Registry::storeFile(RegRoot::CurrentUser);
    ASSERT_TRUE(QDir().mkpath(file));
    writeFile(file + QStringLiteral("/keep"), "data");
    Registry reg;
    EXPECT_FALSE(reg.openKey(QStringLiteral("Software"), true));
    EXPECT_FALSE(reg.createKey(QStringLiteral("Software")));
    EXPECT_EQ(readFile(file + QStringLiteral("/keep")), QByteArray("data"));
}

TEST_F(RegistryTest, TwoStoreObjectsKeepEachOthersValues)
{
    Registry a;
    Registry b;
    ASSERT_TRUE(a.openKey(QStringLiteral("Software\\Corvane"), true));
    ASSERT_TRUE(b.openKey(QStringLiteral("Software\\Corvane"), true));
    ASSERT_TRUE(a.writeString(QStringLiteral("First Name"), QStringLiteral("Ada")));
    ASSERT_TRUE(b.writeString(QStringLiteral("Last Name"), QStringLiteral("Lovelace")));
    ASSERT_TRUE(a.writeBool(QStringLiteral("UpdateHint"), false));
    EXPECT_EQ(b.readString(QStringLiteral("First Name")), QStringLiteral("Ada"));
    EXPECT_EQ(a.readString(QStringLiteral("Last Name")), QStringLiteral("Lovelace"));
    EXPECT_EQ(b.readBool(QStringLiteral("UpdateHint")), false);
}

TEST_F(RegistryTest, ConcurrentWritersLoseNothing)
{
    constexpr int kWriters = 4;
    constexpr int kValues = 30;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w) {
        threads.emplace_back([w, &failures] {
            Registry reg;
            if (!reg.openKey(QStringLiteral("Software\\Shared"), true)) {
                ++failures;
                return;
            }
            for (int i = 0; i < kValues; ++i)
                if (!reg.writeInteger(QStringLiteral("W%1_%2").arg(w).arg(i), w * 1000 + i))
                    ++failures;
        });
    }
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);

    Registry reg;
    ASSERT_TRUE(reg.openKey(QStringLiteral("Software\\Shared"), false));
    EXPECT_EQ(reg.valueNames().size(), kWriters * kValues);
    for (int w = 0; w < kWriters; ++w)
        for (int i = 0; i < kValues; ++i)
            EXPECT_EQ(reg.readInteger(QStringLiteral("W%1_%2").arg(w).arg(i)), w * 1000 + i);
}

TEST_F(RegistryTest, AWriterWaitsForTheLockHolder)
{
    Registry reg;
    ASSERT_TRUE(reg.openKey(QStringLiteral("Software"), true));
    const QByteArray lockPath = QFile::encodeName(Registry::storeFile(RegRoot::CurrentUser) + QStringLiteral(".lock"));
    const int fd = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    std::atomic<bool> released{false};
    std::thread holder([fd, &released] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        released = true;
        ::flock(fd, LOCK_UN);
    });
    EXPECT_TRUE(reg.writeInteger(QStringLiteral("After"), 7));
    EXPECT_TRUE(released.load()); // the write could not have happened earlier
    holder.join();
    ::close(fd);
    EXPECT_EQ(reg.readInteger(QStringLiteral("After")), 7);
}

TEST_F(RegistryTest, UserStoreIsPrivate)
{
    Registry reg;
    ASSERT_TRUE(reg.openKey(QStringLiteral("Software"), true));
    ASSERT_TRUE(reg.writeString(QStringLiteral("Email"), QStringLiteral("a@b.c")));
    const QFileInfo info(Registry::storeFile(RegRoot::CurrentUser));
    EXPECT_EQ(info.permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup | QFileDevice::WriteOther), 0);
}

TEST_F(RegistryTest, LocalMachineIsRefusedToOrdinaryUsers)
{
    if (Registry::canWriteLocalMachine())
        GTEST_SKIP() << "running as root: the refusal cannot be observed";
    // An administrator wrote a key; an ordinary user may read it only.
    writeFile(Registry::storeFile(RegRoot::LocalMachine),
              "{\"nimbrel-registry\":1,\"root\":{\"keys\":[{\"name\":\"Software\",\"values\":"
              "[{\"name\":\"Common Programs\",\"type\":\"string\",\"data\":\"/usr/share/applications\"}]}]}}");
    Registry reg(RegRoot::LocalMachine);
    EXPECT_FALSE(reg.openKey(QStringLiteral("Software"), false)); // full access asked
    EXPECT_FALSE(reg.openKey(QStringLiteral("Software\\New"), true));
    EXPECT_FALSE(reg.createKey(QStringLiteral("Software\\New")));
    EXPECT_FALSE(reg.deleteKey(QStringLiteral("Software")));
    ASSERT_TRUE(reg.openKeyReadOnly(QStringLiteral("Software")));
    EXPECT_EQ(reg.readString(QStringLiteral("Common Programs")), QStringLiteral("/usr/share/applications"));
    EXPECT_FALSE(reg.writeString(QStringLiteral("Common Programs"), QStringLiteral("x")));
}

// Run as root, the refusal above is checked in a copy of this program that
// runs as the unprivileged user "nobody".
TEST_F(RegistryTest, LocalMachineIsRefusedToAnOrdinaryUserProcess)
{
    if (!Registry::canWriteLocalMachine())
        GTEST_SKIP() << "not root: the refusal is checked directly";
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    if (setpriv.isEmpty())
        GTEST_SKIP() << "setpriv is not available to drop privileges";
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), QDir::tempPath());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(setpriv, {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups"),
                          QCoreApplication::applicationFilePath(),
                          QStringLiteral("--gtest_filter=RegistryTest.LocalMachineIsRefusedToOrdinaryUsers")});
    ASSERT_TRUE(child.waitForFinished(60000));
    const QByteArray out = child.readAll();
    if (child.exitCode() == 126 || child.exitCode() == 127)
        GTEST_SKIP() << "this program cannot be started as nobody: " << out.constData();
    EXPECT_EQ(child.exitCode(), 0) << out.constData();
    EXPECT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.constData();
}

TEST_F(RegistryTest, LocalMachineIsWritableByRootInItsOwnStore)
{
    if (!Registry::canWriteLocalMachine())
        GTEST_SKIP() << "not running as root";
    Registry lm(RegRoot::LocalMachine);
    ASSERT_TRUE(lm.openKey(QStringLiteral("Software\\MicroSoft\\Windows\\CurrentVersion\\Uninstall\\Nimbrel Program"), true));
    ASSERT_TRUE(lm.writeString(QStringLiteral("DisplayName"), QStringLiteral("Nimbrel Program")));
    EXPECT_TRUE(QFileInfo::exists(m_system.path() + QStringLiteral("/registry.json")));
    // The two roots are separate stores.
    Registry cu(RegRoot::CurrentUser);
    EXPECT_FALSE(cu.keyExists(QStringLiteral("Software\\Microsoft")));
    Registry again(RegRoot::LocalMachine, RegAccess::Read);
    ASSERT_TRUE(again.openKey(QStringLiteral("software\\microsoft\\windows\\currentversion\\uninstall\\nimbrel program"), false));
    EXPECT_EQ(again.readString(QStringLiteral("DisplayName")), QStringLiteral("Nimbrel Program"));
    // The system-wide store is readable by everyone.
    const QFileInfo info(Registry::storeFile(RegRoot::LocalMachine));
    EXPECT_TRUE(info.permissions() & QFileDevice::ReadOther);
}

TEST(RegistryLocation, FoldersFollowOverridesThenEnvironment)
{
    const QByteArray savedXdg = qgetenv("XDG_CONFIG_HOME");
    const QByteArray savedUser = qgetenv("NIMBREL_CONFIG_HOME");
    const QByteArray savedSys = qgetenv("NIMBREL_SYSTEM_CONFIG_DIR");
    qunsetenv("NIMBREL_CONFIG_HOME");
    qunsetenv("NIMBREL_SYSTEM_CONFIG_DIR");

    qputenv("XDG_CONFIG_HOME", "/x/config");
    EXPECT_EQ(Registry::userConfigDir(), QStringLiteral("/x/config/corvane"));
    qputenv("XDG_CONFIG_HOME", "relative/ignored");
    EXPECT_EQ(Registry::userConfigDir(), QDir::homePath() + QStringLiteral("/.config/corvane"));
    EXPECT_EQ(Registry::systemConfigDir(), QStringLiteral("/etc/xdg/corvane"));

    qputenv("NIMBREL_CONFIG_HOME", "/t/user");
    qputenv("NIMBREL_SYSTEM_CONFIG_DIR", "/t/sys");
    EXPECT_EQ(Registry::userConfigDir(), QStringLiteral("/t/user"));
    EXPECT_EQ(Registry::storeFile(RegRoot::LocalMachine), QStringLiteral("/t/sys/registry.json"));

    Registry::setUserConfigDir(QStringLiteral("/o/user"));
    EXPECT_EQ(Registry::storeFile(RegRoot::CurrentUser), QStringLiteral("/o/user/registry.json"));
    Registry::setUserConfigDir(QString());
    EXPECT_EQ(Registry::userConfigDir(), QStringLiteral("/t/user"));

    auto restore = [](const char *name, const QByteArray &v) {
        if (v.isNull())
            qunsetenv(name);
        else
            qputenv(name, v);
    };
    restore("XDG_CONFIG_HOME", savedXdg);
    restore("NIMBREL_CONFIG_HOME", savedUser);
    restore("NIMBREL_SYSTEM_CONFIG_DIR", savedSys);
}

} // namespace
