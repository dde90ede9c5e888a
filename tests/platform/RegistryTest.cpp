#include "platform/Registry.h"
#include "platform/OwnFile.h"
#include "platform/RegistryStore.h"
#include "platform/RegistryTree.h"

#include "common/TestAccount.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <limits>
#include <thread>
#include <vector>

#include <csignal>
#include <new>

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace platform;

namespace {

// Other processes in tests are copies of this program running one test of the
// "RegistryChild" suite; those tests do nothing unless kChildDir is set.
const char *const kChildDir = "NIMBREL_REGISTRY_CHILD_DIR";
// The folder of a store planted for RegistryChild.KeepsAsideAStoreItCannotRead.
const char *const kPlantedDir = "NIMBREL_REGISTRY_PLANTED_DIR";

struct ChildRun
{
    bool finished = false;
    QProcess::ExitStatus status = QProcess::NormalExit;
    int exitCode = -1;
    QByteArray output;
};

// Starts `program` (this test program when empty) with the arguments and
// extra environment; `prefix` goes before this program, e.g. to drop rights.
std::unique_ptr<QProcess> startSelf(const QString &filter, const QStringList &env, const QStringList &prefix = {},
                                    const std::function<void()> &inChild = {})
{
    auto child = std::make_unique<QProcess>();
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert(QStringLiteral("HOME"), QDir::tempPath());
    e.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    e.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    for (const QString &kv : env)
        e.insert(kv.section(QLatin1Char('='), 0, 0), kv.section(QLatin1Char('='), 1));
    child->setProcessEnvironment(e);
    child->setProcessChannelMode(QProcess::MergedChannels);
    if (inChild)
        child->setChildProcessModifier(inChild);
    QStringList args = prefix.mid(1);
    args << QCoreApplication::applicationFilePath() << QStringLiteral("--gtest_filter=") + filter;
    if (prefix.isEmpty())
        child->start(args.takeFirst(), args);
    else
        child->start(prefix.first(), args);
    return child;
}

ChildRun finish(QProcess &child)
{
    ChildRun r;
    r.finished = child.waitForFinished(120000);
    r.status = child.exitStatus();
    r.exitCode = child.exitCode();
    r.output = child.readAll();
    return r;
}

ChildRun runSelf(const QString &filter, const QStringList &env, const QStringList &prefix = {},
                 const std::function<void()> &inChild = {})
{
    const std::unique_ptr<QProcess> child = startSelf(filter, env, prefix, inChild);
    return finish(*child);
}

// Runs the tests of `filter` again as the unprivileged user "nobody" (when
// run as root), with the extra environment; false with a reason when that is
// not possible here.
bool runAsNobody(const QString &filter, ChildRun &run, QString &whyNot, const QStringList &env = {})
{
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    if (setpriv.isEmpty()) {
        whyNot = QStringLiteral("setpriv is not available to drop privileges");
        return false;
    }
    // One further group, which the tests can give folders as a group shared
    // with other users.
    run = runSelf(
        filter, env,
        {setpriv, QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"), QStringLiteral("--groups=65533")});
    if (run.exitCode == 126 || run.exitCode == 127) {
        whyNot = QStringLiteral("this program cannot be started as nobody: ") + QString::fromLocal8Bit(run.output);
        return false;
    }
    return true;
}

// Runs the tests of `filter` as "nobody" and expects `passed` in the summary;
// skips the calling test where rights cannot be dropped.
void expectPassedAsNobody(const QString &filter, const char *passed)
{
    ChildRun run;
    QString whyNot;
    if (!runAsNobody(filter, run, whyNot))
        GTEST_SKIP() << whyNot.toStdString();
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.output.constData();
    EXPECT_TRUE(run.output.contains(passed)) << run.output.constData();
}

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

    // A value as another process reads it: from a copy of the store file,
    // which nothing in this process has parsed before.
    std::optional<QString> freshString(const QString &key, const QString &name) const
    {
        QTemporaryDir copy;
        if (!QFile::copy(Registry::storeFile(RegRoot::CurrentUser), copy.path() + QStringLiteral("/registry.json")))
            return std::nullopt;
        Registry::setUserConfigDir(copy.path());
        Registry reg(RegRoot::CurrentUser, RegAccess::Read);
        const std::optional<QString> value = reg.openKey(key, false) ? reg.readString(name) : std::nullopt;
        Registry::setUserConfigDir(m_userDir);
        return value;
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
        QByteArray(
            "{\"nimbrel-registry\":1,\"root\":{\"values\":[{\"name\":\"A\",\"type\":\"integer\",\"data\":1.5}]}}"),
        QByteArray(
            "{\"nimbrel-registry\":1,\"root\":{\"values\":[{\"name\":\"A\",\"type\":\"integer\",\"data\":1e12}]}}"),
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

// The exact text of the file: older and newer builds read each other's files.
TEST_F(RegistryTest, TheFileIsWrittenInItsOneLayout)
{
    {
        Registry w;
        ASSERT_TRUE(w.openKey(QStringLiteral("Sw\\Inner"), true));
        ASSERT_TRUE(w.writeString(QStringLiteral("T"), QStringLiteral("a\"\\\n\r\t\x01\x7f/\u00e9\U0001F600")));
        ASSERT_TRUE(w.writeInteger(QStringLiteral("I"), -2147483647 - 1));
        ASSERT_TRUE(w.writeFloat(QStringLiteral("F"), 1e20));
        ASSERT_TRUE(w.writeFloat(QStringLiteral("G"), 0.1));
        ASSERT_TRUE(w.openKey(QStringLiteral("\\Empty"), true));
    }
    const QByteArray expected =
        "{\n"
        "    \"nimbrel-registry\": 1,\n"
        "    \"root\": {\n"
        "        \"keys\": [\n"
        "            {\n"
        "                \"keys\": [\n"
        "                    {\n"
        "                        \"keys\": [\n"
        "                        ],\n"
        "                        \"name\": \"Inner\",\n"
        "                        \"values\": [\n"
        "                            {\n"
        "                                \"data\": \"a\\\"\\\\\\n\\r\\t\\u0001\x7f/\xc3\xa9\xf0\x9f\x98\x80\",\n"
        "                                \"name\": \"T\",\n"
        "                                \"type\": \"string\"\n"
        "                            },\n"
        "                            {\n"
        "                                \"data\": -2147483648,\n"
        "                                \"name\": \"I\",\n"
        "                                \"type\": \"integer\"\n"
        "                            },\n"
        "                            {\n"
        "                                \"data\": 1e+20,\n"
        "                                \"name\": \"F\",\n"
        "                                \"type\": \"float\"\n"
        "                            },\n"
        "                            {\n"
        "                                \"data\": 0.1,\n"
        "                                \"name\": \"G\",\n"
        "                                \"type\": \"float\"\n"
        "                            }\n"
        "                        ]\n"
        "                    }\n"
        "                ],\n"
        "                \"name\": \"Sw\",\n"
        "                \"values\": [\n"
        "                ]\n"
        "            },\n"
        "            {\n"
        "                \"keys\": [\n"
        "                ],\n"
        "                \"name\": \"Empty\",\n"
        "                \"values\": [\n"
        "                ]\n"
        "            }\n"
        "        ],\n"
        "        \"values\": [\n"
        "        ]\n"
        "    }\n"
        "}\n";
    EXPECT_EQ(readFile(Registry::storeFile(RegRoot::CurrentUser)), expected);
}

// Files in other JSON layouts (compact, members reordered or repeated,
// escapes, as older builds and hand edits leave them) read like the store's own.
TEST_F(RegistryTest, AnyJsonLayoutOfAStoreReads)
{
    struct Case
    {
        const char *json;
        const char *name;
        RegValueType type;
        QString text;
        double number;
    };
    const auto doc = [](const char *values) {
        return QByteArray("{\"nimbrel-registry\":1,\"root\":{\"keys\":[{\"name\":\"K\",\"values\":[") + values +
               "]}]}}";
    };
    const Case cases[] = {
        {"{\"name\":\"A\",\"type\":\"string\",\"data\":\"x\"}", "A", RegValueType::String, QStringLiteral("x"), 0},
        {"{\"data\":\"x\",\"type\":\"string\",\"name\":\"A\",\"other\":[{\"n\":null},true,false]}", "A",
         RegValueType::String, QStringLiteral("x"), 0},
        {" { \"type\" : \"string\" ,\r\n\t\"data\" : \"\\b\\f\\/\\u00e9\\uD83D\\uDE00\\u0000\" , \"name\" : "
         "\"\\u0041\" } ",
         "A", RegValueType::String, QStringLiteral("\b\f/\u00e9\U0001F600") + QChar(0), 0},
        // A lone surrogate, as QJsonDocument wrote it.
        {"{\"name\":\"A\",\"type\":\"string\",\"data\":\"\\ud800x\"}", "A", RegValueType::String,
         QString(QChar(0xD800)) + QLatin1Char('x'), 0},
        // The last of repeated members counts, even when an earlier one was unfit.
        {"{\"name\":\"A\",\"type\":\"integer\",\"data\":\"no\",\"data\":7}", "A", RegValueType::Integer, {}, 7},
        {"{\"name\":\"A\",\"type\":\"integer\",\"data\":7.0}", "A", RegValueType::Integer, {}, 7},
        {"{\"name\":\"A\",\"type\":\"integer\",\"data\":-2147483648}", "A", RegValueType::Integer, {}, -2147483648.0},
        {"{\"name\":\"A\",\"type\":\"float\",\"data\":-1.5E+2}", "A", RegValueType::Float, {}, -150},
        {"{\"name\":\"A\",\"type\":\"float\",\"data\":5e-324}", "A", RegValueType::Float, {}, 5e-324},
        {"{\"name\":\"A\",\"type\":\"float\",\"data\":123456789012345678901234567890}",
         "A",
         RegValueType::Float,
         {},
         1.2345678901234568e+29},
        // What a hand-edited file may hold and QJsonDocument took: a raw
        // control character, an unknown escape, a number ending in a point.
        {"{\"name\":\"A\",\"type\":\"string\",\"data\":\"a\tb\nc\"}", "A", RegValueType::String,
         QStringLiteral("a\tb\nc"), 0},
        {"{\"name\":\"A\",\"type\":\"string\",\"data\":\"\\x\\q\"}", "A", RegValueType::String, QStringLiteral("xq"),
         0},
        {"{\"name\":\"A\",\"type\":\"float\",\"data\":2.}", "A", RegValueType::Float, {}, 2},
    };
    const QString file = Registry::storeFile(RegRoot::CurrentUser);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.json);
        writeFile(file, doc(c.json));
        Registry reg(RegRoot::CurrentUser, RegAccess::Read);
        ASSERT_TRUE(reg.openKey(QStringLiteral("K"), false));
        ASSERT_EQ(reg.valueType(QString::fromUtf8(c.name)), c.type);
        if (c.type == RegValueType::String)
            EXPECT_EQ(reg.readString(QString::fromUtf8(c.name)), c.text);
        else if (c.type == RegValueType::Integer)
            EXPECT_EQ(reg.readInteger(QString::fromUtf8(c.name)), std::int32_t(c.number));
        else
            EXPECT_EQ(reg.readFloat(QString::fromUtf8(c.name)), c.number);
    }
    // A byte-order mark, and a repeated root of which the last counts.
    writeFile(file, "\xEF\xBB\xBF{\"root\":{\"keys\":[{\"name\":\"Gone\"}]},\"root\":{\"keys\":[{\"name\":\"K\"}]},"
                    "\"nimbrel-registry\":1.0}");
    Registry reg;
    EXPECT_TRUE(reg.keyExists(QStringLiteral("K")));
    EXPECT_FALSE(reg.keyExists(QStringLiteral("Gone")));
    // A negative zero reads as zero, as it always did.
    writeFile(file, doc("{\"name\":\"Z\",\"type\":\"float\",\"data\":-0.0}"));
    ASSERT_TRUE(reg.openKey(QStringLiteral("\\K"), false));
    ASSERT_TRUE(reg.readFloat(QStringLiteral("Z")).has_value());
    EXPECT_FALSE(std::signbit(*reg.readFloat(QStringLiteral("Z"))));
}

// UTF-8 cannot hold half of a surrogate pair: such a unit is written as its
// escape, so that what was written reads back the same, in this process and
// in any other.
TEST_F(RegistryTest, LoneSurrogatesAreWrittenAsEscapesAndReadBackTheSame)
{
    const QChar high(0xD83D);
    const QChar low(0xDE00);
    const struct
    {
        const char *what;
        QString text;
        QByteArray json;
    } cases[] = {
        {"high half alone", QStringLiteral("x") + high + QStringLiteral("y"), "x\\ud83dy"},
        {"low half alone", low + QStringLiteral("z"), "\\ude00z"},
        {"high half at the end", QStringLiteral("a") + high, "a\\ud83d"},
        {"high half before a pair", QString(high) + high + low, "\\ud83d\xf0\x9f\x98\x80"},
        {"halves apart", QString(high) + QStringLiteral("a") + low, "\\ud83da\\ude00"},
        {"low half before a pair", QString(low) + high + low, "\\ude00\xf0\x9f\x98\x80"},
    };
    const QString file = Registry::storeFile(RegRoot::CurrentUser);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(file);
        Registry reg;
        ASSERT_TRUE(reg.openKey(QStringLiteral("Sw"), true));
        ASSERT_TRUE(reg.writeString(QStringLiteral("T"), c.text));
        ASSERT_TRUE(reg.writeString(c.text, QStringLiteral("named")));
        const QByteArray bytes = readFile(file);
        EXPECT_TRUE(bytes.contains("\"data\": \"" + c.json + "\"")) << bytes.constData();
        EXPECT_TRUE(bytes.contains("\"name\": \"" + c.json + "\"")) << bytes.constData();
        EXPECT_EQ(reg.readString(QStringLiteral("T")), c.text);
        EXPECT_EQ(freshString(QStringLiteral("Sw"), QStringLiteral("T")), c.text);
        EXPECT_EQ(freshString(QStringLiteral("Sw"), c.text), QStringLiteral("named"));
    }

    // Read from a file, kept through an unrelated write.
    writeFile(file, "{\"nimbrel-registry\":1,\"root\":{\"keys\":[{\"name\":\"Sw\",\"values\":[{\"name\":\"T\","
                    "\"type\":\"string\",\"data\":\"x\\ud800y\"}]}]}}");
    Registry reg;
    ASSERT_TRUE(reg.openKey(QStringLiteral("Sw"), false));
    const QString text = QStringLiteral("x") + QChar(0xD800) + QStringLiteral("y");
    EXPECT_EQ(reg.readString(QStringLiteral("T")), text);
    ASSERT_TRUE(reg.writeInteger(QStringLiteral("Other"), 1));
    EXPECT_EQ(reg.readString(QStringLiteral("T")), text);
    EXPECT_EQ(freshString(QStringLiteral("Sw"), QStringLiteral("T")), text);
}

// Text that is not JSON, or JSON that is no store, reads as empty and is
// kept aside on the next write.
TEST_F(RegistryTest, MalformedJsonIsADamagedFile)
{
    const auto doc = [](const QByteArray &value) {
        return "{\"nimbrel-registry\":1,\"root\":{\"values\":[{\"name\":\"A\",\"type\":\"string\",\"data\":" + value +
               "}]}}";
    };
    const QByteArray deep =
        "{\"nimbrel-registry\":1,\"root\":{},\"x\":" + QByteArray(1100, '[') + QByteArray(1100, ']') + "}";
    const QByteArray cases[] = {
        doc("\"x\"") + "x",
        doc("\"x\","),
        doc("\"\\u12\""),
        doc("\"\xc0\x80\""),
        doc("\"\xed\xa0\x80\""),
        doc("\"\xf4\x90\x80\x80\""),
        doc("\"\x80\""),
        doc("\"unterminated"),
        "{\"nimbrel-registry\":1,\"root\":{\"values\":[{\"name\":\"A\",\"type\":\"float\",\"data\":1e400}]}}",
        "{\"nimbrel-registry\":1,\"root\":{\"values\":[{\"name\":\"A\",\"type\":\"float\",\"data\":1e-400}]}}",
        "{\"nimbrel-registry\":1,\"root\":{\"values\":[{\"name\":\"A\",\"type\":\"float\",\"data\":01}]}}",
        "{\"nimbrel-registry\":1,\"root\":{\"values\":[{\"name\":\"A\",\"type\":\"float\",\"data\":-}]}}",
        "{\"nimbrel-registry\":1,\"root\":{\"values\":[1,]}}",
        "{\"nimbrel-registry\":1,\"root\":{\"values\":[{\"name\":\"A\",\"type\":\"float\",\"data\":1}],\"values\":null}"
        "}",
        "{\"nimbrel-registry\":1,\"root\":{\"keys\":[{\"name\":\"\"}]}}",
        "{\"nimbrel-registry\":1,\"root\":[]}",
        "{\"nimbrel-registry\":true,\"root\":{}}",
        "{\"root\":{}}",
        "{\"nimbrel-registry\":1,\"root\":{}",
        deep,
    };
    const QString file = Registry::storeFile(RegRoot::CurrentUser);
    for (const QByteArray &bytes : cases) {
        SCOPED_TRACE(bytes.left(120).constData());
        QFile::remove(file + QStringLiteral(".bad"));
        writeFile(file, bytes);
        Registry reg;
        EXPECT_TRUE(reg.openKey(QString(), false));
        EXPECT_FALSE(reg.valueExists(QStringLiteral("A")));
        EXPECT_TRUE(reg.writeInteger(QStringLiteral("B"), 1));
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
    expectPassedAsNobody(QStringLiteral("RegistryTest.LocalMachineIsRefusedToOrdinaryUsers"), "[  PASSED  ] 1 test");
}

TEST_F(RegistryTest, LocalMachineIsWritableByRootInItsOwnStore)
{
    if (!Registry::canWriteLocalMachine())
        GTEST_SKIP() << "not running as root";
    Registry lm(RegRoot::LocalMachine);
    ASSERT_TRUE(
        lm.openKey(QStringLiteral("Software\\MicroSoft\\Windows\\CurrentVersion\\Uninstall\\Nimbrel Program"), true));
    ASSERT_TRUE(lm.writeString(QStringLiteral("DisplayName"), QStringLiteral("Nimbrel Program")));
    EXPECT_TRUE(QFileInfo::exists(m_system.path() + QStringLiteral("/registry.json")));
    // The two roots are separate stores.
    Registry cu(RegRoot::CurrentUser);
    EXPECT_FALSE(cu.keyExists(QStringLiteral("Software\\Microsoft")));
    Registry again(RegRoot::LocalMachine, RegAccess::Read);
    ASSERT_TRUE(again.openKey(
        QStringLiteral("software\\microsoft\\windows\\currentversion\\uninstall\\nimbrel program"), false));
    EXPECT_EQ(again.readString(QStringLiteral("DisplayName")), QStringLiteral("Nimbrel Program"));
    // The system-wide store is readable by everyone.
    const QFileInfo info(Registry::storeFile(RegRoot::LocalMachine));
    EXPECT_TRUE(info.permissions() & QFileDevice::ReadOther);
}

// ---------------------------------------------------------------------------
// links and other files planted in the store's folder

class RegistryPlantedTest : public RegistryTest
{
protected:
    void SetUp() override
    {
        RegistryTest::SetUp();
        ASSERT_TRUE(m_elsewhere.isValid());
        m_victim = m_elsewhere.path() + QStringLiteral("/victim");
        writeFile(m_victim, kVictim);
        ASSERT_TRUE(QFile::setPermissions(m_victim, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                        | QFileDevice::ReadGroup | QFileDevice::ReadOther));
    }
    // The victim is a store of its own, so reading it would show its value.
    static constexpr const char *kVictim =
        "{\"nimbrel-registry\":1,\"root\":{\"keys\":[{\"name\":\"Software\",\"keys\":[{\"name\":\"Corvane\","
        "\"values\":[{\"name\":\"Old\",\"type\":\"integer\",\"data\":7}]}]}]}}";
    static bool plantLink(const QString &target, const QString &at)
    {
        QFile::remove(at);
        return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(at).constData()) == 0;
    }
    void expectVictimUntouched()
    {
        EXPECT_EQ(readFile(m_victim), QByteArray(kVictim));
        EXPECT_EQ(QFileInfo(m_victim).permissions() & QFileDevice::ReadOther, QFileDevice::ReadOther);
    }

    QTemporaryDir m_elsewhere;
    QString m_victim;
};

struct Writer
{
    const char *name;
    std::function<bool(Registry &)> write;
};

const Writer kWriters[] = {
    {"writeString", [](Registry &r) { return r.writeString(QStringLiteral("S"), QStringLiteral("x")); }},
    {"writeInteger", [](Registry &r) { return r.writeInteger(QStringLiteral("I"), 1); }},
    {"writeBool", [](Registry &r) { return r.writeBool(QStringLiteral("B"), true); }},
    {"writeFloat", [](Registry &r) { return r.writeFloat(QStringLiteral("F"), 1.5); }},
    {"deleteValue", [](Registry &r) { return r.deleteValue(QStringLiteral("Old")); }},
    {"createKey", [](Registry &r) { return r.createKey(QStringLiteral("New")); }},
    {"deleteKey", [](Registry &r) { return r.deleteKey(QStringLiteral("Sub")); }},
    {"openKey", [](Registry &r) { return r.openKey(QStringLiteral("Created"), true); }},
};

class RegistryLinkTest : public RegistryPlantedTest, public ::testing::WithParamInterface<Writer>
{
};

TEST_P(RegistryLinkTest, AWriteToAStoreThatIsALinkIsRefusedAndTheTargetKept)
{
    Registry reg;
    ASSERT_TRUE(reg.openKey(QStringLiteral("Software\\Corvane"), true));
    ASSERT_TRUE(reg.writeInteger(QStringLiteral("Old"), 1));
    ASSERT_TRUE(reg.createKey(QStringLiteral("Sub")));
    const QString file = Registry::storeFile(RegRoot::CurrentUser);
    ASSERT_TRUE(plantLink(m_victim, file));

    EXPECT_FALSE(GetParam().write(reg));
    expectVictimUntouched();
    EXPECT_TRUE(QFileInfo(file).isSymLink());
    EXPECT_FALSE(QFileInfo::exists(file + QStringLiteral(".bad")));
    // The link reads as an empty store, not as its target.
    EXPECT_EQ(reg.readInteger(QStringLiteral("Old")), std::nullopt);
    EXPECT_FALSE(Registry().keyExists(QStringLiteral("Software")));
}

INSTANTIATE_TEST_SUITE_P(EveryWriter, RegistryLinkTest, ::testing::ValuesIn(kWriters),
                         [](const ::testing::TestParamInfo<Writer> &i) { return std::string(i.param.name); });

TEST_F(RegistryPlantedTest, TheBadCopyReplacesALinkAndALinkedStoreIsNeverCopied)
{
    const QString file = Registry::storeFile(RegRoot::CurrentUser);
    const QString bad = file + QStringLiteral(".bad");
    // A corrupt store is kept aside as a file of its own, not into the link's target.
    writeFile(file, "corrupt");
    ASSERT_TRUE(plantLink(m_victim, bad));
    Registry reg;
    ASSERT_TRUE(reg.openKey(QStringLiteral("Software"), true));
    EXPECT_TRUE(reg.writeInteger(QStringLiteral("New"), 1));
    expectVictimUntouched();
    EXPECT_FALSE(QFileInfo(bad).isSymLink());
    EXPECT_EQ(readFile(bad), QByteArray("corrupt"));
    EXPECT_EQ(QFileInfo(bad).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), 0);

    // A store that links to an unreadable file is neither read nor copied.
    QFile::remove(bad);
    writeFile(m_victim, "corrupt victim");
    ASSERT_TRUE(plantLink(m_victim, file));
    EXPECT_FALSE(reg.writeInteger(QStringLiteral("New"), 2));
    EXPECT_FALSE(QFileInfo::exists(bad));
    EXPECT_EQ(readFile(m_victim), QByteArray("corrupt victim"));
}

TEST_F(RegistryPlantedTest, OtherKindsOfFileInPlaceOfTheStoreReadAsEmptyAndAreKept)
{
    const QString file = Registry::storeFile(RegRoot::CurrentUser);
    const QByteArray path = QFile::encodeName(file);
    struct Case
    {
        const char *what;
        std::function<bool()> plant;
    };
    const Case cases[] = {
        // Opening a pipe for reading would wait for a writer for ever.
        {"pipe", [&] { return ::mkfifo(path.constData(), 0600) == 0; }},
        {"dangling link", [&] { return plantLink(m_elsewhere.path() + QStringLiteral("/none"), file); }},
        {"link to a folder", [&] { return plantLink(m_elsewhere.path(), file); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QDir().mkpath(m_userDir);
        ASSERT_TRUE(c.plant());
        Registry reg;
        EXPECT_FALSE(reg.keyExists(QStringLiteral("Software")));
        EXPECT_FALSE(reg.openKey(QStringLiteral("Software"), true));
        EXPECT_FALSE(reg.createKey(QStringLiteral("Software")));
        struct stat st;
        ASSERT_EQ(::lstat(path.constData(), &st), 0);
        EXPECT_FALSE(S_ISREG(st.st_mode));
        EXPECT_FALSE(QFileInfo::exists(m_elsewhere.path() + QStringLiteral("/none")));
        EXPECT_FALSE(QFileInfo::exists(m_elsewhere.path() + QStringLiteral("/registry.json")));
        ::unlink(path.constData());
    }
}

// Run as root, the planted-file tests are repeated by an ordinary user.
TEST(RegistryAsOrdinaryUser, PlantedFilesAreRefusedToo)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "not root: the tests above ran as an ordinary user";
    expectPassedAsNobody(QStringLiteral("EveryWriter/RegistryLinkTest.*:RegistryPlantedTest.*"),
                         "[  PASSED  ] 11 tests");
}

// As root, a store folder that another user controls is not written: a link
// planted there could steer the files into any folder.
TEST_F(RegistryPlantedTest, AsRootAFolderAnotherUserControlsIsNotWritten)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give files to another user";
    const QString target = m_elsewhere.path() + QStringLiteral("/target");
    ASSERT_TRUE(QDir().mkpath(target));
    // A link owned by another user, to a folder of root's.
    const QByteArray link = QFile::encodeName(m_userDir);
    ASSERT_TRUE(plantLink(target, m_userDir));
    ASSERT_EQ(::lchown(link.constData(), 65534, 65534), 0);
    Registry reg;
    EXPECT_FALSE(reg.openKey(QStringLiteral("Software"), true));
    EXPECT_EQ(QDir(target).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System), QStringList());

    // A folder owned by another user.
    ASSERT_TRUE(QFile::remove(m_userDir));
    ASSERT_TRUE(QDir().mkpath(m_userDir));
    ASSERT_EQ(::chown(link.constData(), 65534, 65534), 0);
    EXPECT_FALSE(reg.openKey(QStringLiteral("Software"), true));
    EXPECT_EQ(QDir(m_userDir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System), QStringList());

    // A link of root's own to root's folder is followed.
    ASSERT_TRUE(QDir(m_userDir).removeRecursively());
    ASSERT_TRUE(plantLink(target, m_userDir));
    EXPECT_TRUE(reg.openKey(QStringLiteral("Software"), true));
    EXPECT_TRUE(QFileInfo::exists(target + QStringLiteral("/registry.json")));
}

// ---------------------------------------------------------------------------
// the path to the store: folders and links of other users on the way

constexpr uid_t kNobody = 65534;
// An account that is neither root nor nobody.
constexpr uid_t kThirdAccount = 65533;

// Another user's process that runs `step` over and over until it is
// stopped: a child that drops to "nobody" at once and then makes system
// calls only, as nothing else is safe after fork() in a program with threads.
class OtherUserLoop
{
public:
    template <typename Step> explicit OtherUserLoop(const Step &step)
    {
        m_pid = ::fork();
        if (m_pid != 0)
            return;
        if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
            ::setresuid(kNobody, kNobody, kNobody) != 0)
            ::_exit(2);
        for (;;)
            step();
    }
    ~OtherUserLoop() { stop(); }
    OtherUserLoop(const OtherUserLoop &) = delete;
    OtherUserLoop &operator=(const OtherUserLoop &) = delete;

    bool started() const { return m_pid > 0; }
    // Stops it; true when it was still at work, not ended by a failure.
    bool stop()
    {
        if (m_pid <= 0)
            return false;
        ::kill(m_pid, SIGKILL);
        int status = 0;
        const bool reaped = ::waitpid(m_pid, &status, 0) == m_pid;
        m_pid = -1;
        return reaped && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    }

private:
    pid_t m_pid = -1;
};

// Counts across fork(): what the other user's process achieved.
class SharedCounter
{
public:
    SharedCounter()
        : m_count(static_cast<std::atomic<int> *>(
              ::mmap(nullptr, sizeof(std::atomic<int>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0)))
    {
        if (m_count == MAP_FAILED)
            m_count = nullptr;
        else
            new (m_count) std::atomic<int>(0);
    }
    ~SharedCounter()
    {
        if (m_count)
            ::munmap(m_count, sizeof(std::atomic<int>));
    }
    SharedCounter(const SharedCounter &) = delete;
    SharedCounter &operator=(const SharedCounter &) = delete;
    bool valid() const { return m_count != nullptr; }
    void add() { m_count->fetch_add(1); }
    int value() const { return m_count->load(); }

private:
    std::atomic<int> *m_count;
};

class RegistryPathTest : public RegistryPlantedTest
{
protected:
    void SetUp() override
    {
        RegistryPlantedTest::SetUp();
        // Other users may pass through to what the tests give them.
        ASSERT_EQ(::chmod(QFile::encodeName(m_elsewhere.path()).constData(), 0755), 0);
    }
    static bool isRoot() { return ::geteuid() == 0; }
    static bool giveAway(const QString &path)
    {
        return ::lchown(QFile::encodeName(path).constData(), kNobody, kNobody) == 0;
    }
    static bool makeFolder(const QString &path, mode_t mode)
    {
        return QDir().mkpath(path) && ::chmod(QFile::encodeName(path).constData(), mode) == 0;
    }
    static mode_t modeOf(const QString &path)
    {
        struct stat st;
        return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
    }
    QString elsewhere(const char *relative) const
    {
        return m_elsewhere.path() + QLatin1Char('/') + QString::fromLatin1(relative);
    }
    static QStringList entries(const QString &dir)
    {
        return QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System | QDir::Hidden);
    }
    // Removes whatever stands at `path`, a link or a folder.
    static void clear(const QString &path)
    {
        if (QFileInfo(path).isSymLink() || !QFileInfo(path).isDir())
            QFile::remove(path);
        else
            QDir(path).removeRecursively();
    }
};

// Root is made to create its settings folder in a folder another user owns
// (their XDG_CONFIG_HOME under sudo -E); that user swaps each new folder for
// a link to a file of root's. The file's mode must never change.
TEST_F(RegistryPathTest, AsRootANewFolderSwappedForALinkNeverHasAModeChangedThroughIt)
{
    if (!isRoot())
        GTEST_SKIP() << "needs root to act as another user";
    const QString home = elsewhere("home");
    ASSERT_TRUE(makeFolder(home, 0755));
    ASSERT_TRUE(giveAway(home));
    const QString victim = elsewhere("passwd");
    writeFile(victim, "root:x:0:0\n");
    ASSERT_EQ(modeOf(victim), 0644u);
    const QString dir = home + QStringLiteral("/corvane");
    Registry::setUserConfigDir(dir);

    const QByteArray d = QFile::encodeName(dir);
    const QByteArray aside = QFile::encodeName(home + QStringLiteral("/aside"));
    const QByteArray v = QFile::encodeName(victim);
    SharedCounter swaps;
    ASSERT_TRUE(swaps.valid());
    OtherUserLoop user([&] {
        if (::rename(d.constData(), aside.constData()) == 0 && ::symlink(v.constData(), d.constData()) == 0)
            swaps.add();
        ::rmdir(aside.constData());
    });
    ASSERT_TRUE(user.started());
    for (int i = 0; i < 2000 && modeOf(victim) == 0644u; ++i) {
        clear(dir);
        clear(QFile::decodeName(aside));
        Registry reg;
        EXPECT_FALSE(reg.createKey(QStringLiteral("Software"))) << "a folder of another user's is on the way";
    }
    EXPECT_TRUE(user.stop()) << "the other user's process ended early";
    EXPECT_EQ(modeOf(victim), 0644u) << swaps.value() << " swaps";
    EXPECT_EQ(readFile(victim), QByteArray("root:x:0:0\n"));
}

// The settings folder exists; another user, owning the folder above it,
// keeps swapping it for a link to a folder of root's and back. Nothing may
// land in root's folder.
TEST_F(RegistryPathTest, AsRootAFolderSwappedBetweenCheckAndOpenIsNotWrittenThrough)
{
    if (!isRoot())
        GTEST_SKIP() << "needs root to act as another user";
    const QString home = elsewhere("home");
    ASSERT_TRUE(makeFolder(home, 0755));
    ASSERT_TRUE(giveAway(home));
    const QString target = elsewhere("target");
    ASSERT_TRUE(makeFolder(target, 0700));
    const QString dir = home + QStringLiteral("/corvane");
    ASSERT_TRUE(makeFolder(dir, 0700));
    Registry::setUserConfigDir(dir);

    const QByteArray d = QFile::encodeName(dir);
    const QByteArray aside = QFile::encodeName(home + QStringLiteral("/aside"));
    const QByteArray t = QFile::encodeName(target);
    SharedCounter swaps;
    ASSERT_TRUE(swaps.valid());
    OtherUserLoop user([&] {
        if (::rename(d.constData(), aside.constData()) != 0)
            return;
        if (::symlink(t.constData(), d.constData()) == 0) {
            swaps.add();
            ::unlink(d.constData());
        }
        ::rename(aside.constData(), d.constData());
    });
    ASSERT_TRUE(user.started());
    for (int i = 0; i < 2000 && entries(target).isEmpty(); ++i) {
        Registry reg;
        reg.createKey(QStringLiteral("Software\\K%1").arg(i));
    }
    EXPECT_TRUE(user.stop()) << "the other user's process ended early";
    EXPECT_GT(swaps.value(), 0);
    EXPECT_EQ(entries(target), QStringList()) << swaps.value() << " swaps";
}

// As root, a settings path that another user could redirect or rename away
// is neither read nor written, even where its last folder is root's.
TEST_F(RegistryPathTest, AsRootAPathThroughAnotherUsersFolderOrLinkIsNeitherReadNorWritten)
{
    if (!isRoot())
        GTEST_SKIP() << "needs root to give files to another user";
    // A store of root's elsewhere, as the machine-wide one would be.
    const QByteArray kStore =
        "{\"nimbrel-registry\":1,\"root\":{\"keys\":[{\"name\":\"Software\",\"values\":[{\"name\":\"K\","
        "\"type\":\"integer\",\"data\":7}]}]}}";
    struct Case
    {
        const char *what;
        RegRoot root;
        bool refused;
        // Builds the case; returns the settings folder whose store holds kStore.
        std::function<QString()> make;
    };
    const Case cases[] = {
        {"a link of another user's in the middle of the path", RegRoot::CurrentUser, true,
         [this] {
             makeFolder(elsewhere("xdg/corvane"), 0755);
             makeFolder(elsewhere("home"), 0755);
             plantLink(elsewhere("xdg"), elsewhere("home/.config"));
             giveAway(elsewhere("home/.config"));
             return elsewhere("home/.config/corvane");
         }},
        {"the machine-wide store through a link of another user's", RegRoot::LocalMachine, true,
         [this] {
             makeFolder(elsewhere("xdg/corvane"), 0755);
             makeFolder(elsewhere("etc"), 0755);
             plantLink(elsewhere("xdg"), elsewhere("etc/xdg"));
             giveAway(elsewhere("etc/xdg"));
             return elsewhere("etc/xdg/corvane");
         }},
        {"folders of root's inside another user's home", RegRoot::CurrentUser, true,
         [this] {
             makeFolder(elsewhere("home/.config/corvane"), 0700);
             giveAway(elsewhere("home"));
             return elsewhere("home/.config/corvane");
         }},
        {"a folder of another user's under a shared sticky folder", RegRoot::CurrentUser, true,
         [this] {
             makeFolder(elsewhere("shared/theirs/corvane"), 0700);
             ::chmod(QFile::encodeName(elsewhere("shared")).constData(), 01777);
             giveAway(elsewhere("shared/theirs"));
             return elsewhere("shared/theirs/corvane");
         }},
        {"a folder of root's under a shared sticky folder", RegRoot::CurrentUser, false,
         [this] {
             makeFolder(elsewhere("shared/roots/corvane"), 0700);
             ::chmod(QFile::encodeName(elsewhere("shared")).constData(), 01777);
             return elsewhere("shared/roots/corvane");
         }},
        {"a link of root's in the middle of the path", RegRoot::LocalMachine, false,
         [this] {
             makeFolder(elsewhere("xdg/corvane"), 0755);
             makeFolder(elsewhere("etc"), 0755);
             plantLink(elsewhere("xdg"), elsewhere("etc/xdg"));
             return elsewhere("etc/xdg/corvane");
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (const char *top : {"xdg", "home", "etc", "shared"}) {
            const QString path = elsewhere(top);
            ::chmod(QFile::encodeName(path).constData(), 0755);
            clear(path);
        }
        const QString dir = c.make();
        const QString file = dir + QStringLiteral("/registry.json");
        writeFile(file, kStore);
        ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0644), 0);
        Registry::setUserConfigDir(c.root == RegRoot::CurrentUser ? dir : m_userDir);
        Registry::setSystemConfigDir(c.root == RegRoot::LocalMachine ? dir : m_system.path());

        Registry reg(c.root);
        EXPECT_EQ(reg.keyExists(QStringLiteral("Software")), !c.refused);
        EXPECT_EQ(reg.openKey(QStringLiteral("Software"), false), !c.refused);
        EXPECT_EQ(reg.readInteger(QStringLiteral("K")), c.refused ? std::nullopt : std::optional<std::int32_t>(7));
        EXPECT_EQ(reg.createKey(QStringLiteral("\\Software\\New")), !c.refused);
        if (c.refused) {
            EXPECT_EQ(readFile(file), kStore);
            EXPECT_EQ(modeOf(file), 0644u);
            EXPECT_EQ(entries(dir), QStringList{QStringLiteral("registry.json")});
        }
    }
}

// As root, a settings folder that others may write into is not trusted: a
// store another user planted there is not merged into root's settings, no
// change is written, and their files are left alone.
TEST_F(RegistryPathTest, AsRootAFolderOthersMayWriteIntoIsNeitherReadNorWritten)
{
    if (!isRoot())
        GTEST_SKIP() << "needs root to give files to another user";
    for (const mode_t mode : {mode_t(0777), mode_t(01777), mode_t(0775)}) {
        SCOPED_TRACE(mode);
        clear(m_userDir);
        ASSERT_TRUE(makeFolder(m_userDir, mode));
        // Root's own group may be private to root: the group that may write
        // is one others belong to.
        if (mode == 0775) {
            ASSERT_TRUE(testaccount::GiveSharedGroup(m_userDir));
        }
        const QString store = Registry::storeFile(RegRoot::CurrentUser);
        const QString temp = store + QStringLiteral(".Abc123");
        writeFile(store, kVictim);
        writeFile(temp, "theirs");
        ASSERT_TRUE(giveAway(store));
        ASSERT_TRUE(giveAway(temp));

        Registry reg;
        EXPECT_FALSE(reg.keyExists(QStringLiteral("Software\\Corvane")));
        EXPECT_FALSE(reg.openKey(QStringLiteral("Software\\Corvane"), false));
        EXPECT_FALSE(reg.createKey(QStringLiteral("Software\\Corvane\\New")));
        EXPECT_EQ(readFile(store), QByteArray(kVictim));
        EXPECT_EQ(readFile(temp), QByteArray("theirs"));
        EXPECT_EQ(entries(m_userDir),
                  (QStringList{QStringLiteral("registry.json"), QStringLiteral("registry.json.Abc123")}));
    }
}

// The next write clears what a killed writer of this user left, and only that.
TEST_F(RegistryPathTest, AsRootOnlyRootsOwnStaleTemporaryFilesAreRemoved)
{
    if (!isRoot())
        GTEST_SKIP() << "needs root to give files to another user";
    ASSERT_TRUE(makeFolder(m_userDir, 0700));
    const QString mine = Registry::storeFile(RegRoot::CurrentUser) + QStringLiteral(".Mine01");
    const QString theirs = Registry::storeFile(RegRoot::CurrentUser) + QStringLiteral(".Their1");
    writeFile(mine, "half a store");
    writeFile(theirs, "theirs");
    ASSERT_TRUE(giveAway(theirs));
    Registry reg;
    ASSERT_TRUE(reg.createKey(QStringLiteral("Software")));
    EXPECT_FALSE(QFileInfo::exists(mine));
    EXPECT_EQ(readFile(theirs), QByteArray("theirs"));
}

// What the rule leaves to every user: a link of their own on the way (a
// settings folder kept with their dotfiles), and a shared sticky folder with
// their own folder in it. A folder others may write into without the
// sticky bit is refused on the way as well.
TEST_F(RegistryPathTest, ALinkOfOneselfOnThePathIsFollowedAndAFolderOpenToOthersIsNot)
{
    const struct
    {
        const char *what;
        const char *link;  // at home/.config, to this target, when given
        mode_t sharedMode; // of the folder "shared" above the store's folder
        bool ok;
        const char *landsIn; // where the store file is then found
    } cases[] = {
        {"a relative link", "dotfiles/config", 0755, true, "home/dotfiles/config/corvane"},
        {"an absolute link", nullptr, 0755, true, "xdg/corvane"},
        {"a folder of one's own in a sticky shared folder", "", 01777, true, "shared/home/.config/corvane"},
        {"a folder open to others on the way", "", 0777, false, nullptr},
        {"a folder open to a group shared with others on the way", "", 0775, false, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        for (const char *top : {"xdg", "home", "shared"}) {
            const QString path = elsewhere(top);
            ::chmod(QFile::encodeName(path).constData(), 0755);
            clear(path);
        }
        QString config;
        if (c.link && !*c.link) {
            ASSERT_TRUE(makeFolder(elsewhere("shared/home/.config"), 0700));
            if ((c.sharedMode & S_IWGRP) != 0 && !testaccount::GiveSharedGroup(elsewhere("shared")))
                GTEST_SKIP() << "this user has no group but its own to give a folder";
            ASSERT_EQ(::chmod(QFile::encodeName(elsewhere("shared")).constData(), c.sharedMode), 0);
            config = elsewhere("shared/home/.config");
        } else {
            ASSERT_TRUE(makeFolder(elsewhere("home/dotfiles/config"), 0700));
            ASSERT_TRUE(makeFolder(elsewhere("xdg"), 0700));
            ASSERT_TRUE(plantLink(c.link ? QString::fromLatin1(c.link) : elsewhere("xdg"), elsewhere("home/.config")));
            config = elsewhere("home/.config");
        }
        Registry::setUserConfigDir(config + QStringLiteral("/corvane"));
        Registry reg;
        ASSERT_EQ(reg.openKey(QStringLiteral("Software\\Corvane"), true), c.ok);
        EXPECT_EQ(reg.writeInteger(QStringLiteral("Count"), 3), c.ok);
        EXPECT_EQ(Registry(RegRoot::CurrentUser, RegAccess::Read).keyExists(QStringLiteral("Software\\Corvane")), c.ok);
        if (c.ok) {
            const QString landed = elsewhere(c.landsIn);
            EXPECT_EQ(modeOf(landed), 0700u) << "a new settings folder is private";
            EXPECT_TRUE(QFileInfo(landed + QStringLiteral("/registry.json")).isFile());
            EXPECT_TRUE(readFile(landed + QStringLiteral("/registry.json")).contains("\"Count\""));
        } else {
            EXPECT_FALSE(QFileInfo::exists(config + QStringLiteral("/corvane")));
        }
    }
}

// Run as root, the test above is repeated by an ordinary user.
TEST(RegistryAsOrdinaryUser, OwnLinksAndSharedFoldersOnThePathToo)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "not root: the test above ran as an ordinary user";
    expectPassedAsNobody(
        QStringLiteral("RegistryPathTest.ALinkOfOneselfOnThePathIsFollowedAndAFolderOpenToOthersIsNot"),
        "[  PASSED  ] 1 test");
}

// The group rule, seen by an ordinary user whose groups the test defines:
// settings in a folder its group may write into, or below one, are read and
// written only where that group is the user's private one.
TEST(RegistryGroupTest, AGroupWritableSettingsFolderIsUsedOnlyWhenItsGroupIsTheUsersPrivateGroup)
{
    testaccount::RunGroupCases(QStringLiteral("RegistryAsAccount.GroupWritableFolder"));
}

TEST(RegistryAsAccount, GroupWritableFolder)
{
    const std::optional<testaccount::TGroupCaseHere> c = testaccount::GroupCaseOfThisRun();
    if (!c)
        GTEST_SKIP() << "runs only as the test account of RegistryGroupTest";
    SCOPED_TRACE(c->what.toStdString());
    // A store already there, as a member of the group could have put it.
    {
        QFile f(c->folder + QStringLiteral("/registry.json"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("{\"nimbrel-registry\":1,\"root\":{\"keys\":[{\"name\":\"Software\",\"values\":[{\"name\":\"K\","
                "\"type\":\"integer\",\"data\":7}]}]}}");
    }
    const struct
    {
        const char *what;
        QString dir;
    } places[] = {
        {"the settings folder itself", c->folder},
        {"a new settings folder below it", c->folder + QStringLiteral("/corvane")},
    };
    for (const auto &p : places) {
        SCOPED_TRACE(p.what);
        Registry::setUserConfigDir(p.dir);
        {
            Registry reg;
            EXPECT_EQ(reg.openKey(QStringLiteral("Software\\Corvane"), true), c->ownerAlone);
            EXPECT_EQ(reg.writeInteger(QStringLiteral("Count"), 3), c->ownerAlone);
        }
        Registry reader(RegRoot::CurrentUser, RegAccess::Read);
        EXPECT_EQ(reader.keyExists(QStringLiteral("Software\\Corvane")), c->ownerAlone);
        EXPECT_EQ(QFileInfo(p.dir + QStringLiteral("/registry.json")).isFile(), c->ownerAlone || p.dir == c->folder);
    }
    Registry::setUserConfigDir(c->folder);
    Registry reader(RegRoot::CurrentUser, RegAccess::Read);
    EXPECT_EQ(reader.openKey(QStringLiteral("Software"), false), c->ownerAlone);
    EXPECT_EQ(reader.readInteger(QStringLiteral("K")), c->ownerAlone ? std::optional<std::int32_t>(7) : std::nullopt);
    EXPECT_EQ(QFileInfo(c->folder + QStringLiteral("/corvane")).isDir(), c->ownerAlone);
    Registry::setUserConfigDir(QString());
}

// ---------------------------------------------------------------------------
// other processes

// A writer in another process: writes NIMBREL_REGISTRY_CHILD_COUNT integers
// "W<writer>_<i>", or one string of NIMBREL_REGISTRY_CHILD_BYTES characters.
TEST(RegistryChild, Writes)
{
    const QString dir = qEnvironmentVariable(kChildDir);
    if (dir.isEmpty())
        GTEST_SKIP() << "runs only as another process of a registry test";
    Registry::setUserConfigDir(dir);
    const int writer = qEnvironmentVariableIntValue("NIMBREL_REGISTRY_CHILD_WRITER");
    const int count = qEnvironmentVariableIntValue("NIMBREL_REGISTRY_CHILD_COUNT");
    const int bytes = qEnvironmentVariableIntValue("NIMBREL_REGISTRY_CHILD_BYTES");
    Registry reg;
    ASSERT_TRUE(reg.openKey(QStringLiteral("Software\\Shared"), true));
    if (bytes > 0) {
        EXPECT_TRUE(reg.writeString(QStringLiteral("Large"), QString(bytes, QLatin1Char('x'))));
    }
    for (int i = 0; i < count; ++i)
        EXPECT_TRUE(reg.writeInteger(QStringLiteral("W%1_%2").arg(writer).arg(i), writer * 1000 + i));
}

QStringList childEnv(const QString &dir, int writer, int count, int bytes = 0)
{
    return {QString::fromLatin1(kChildDir) + QLatin1Char('=') + dir,
            QStringLiteral("NIMBREL_REGISTRY_CHILD_WRITER=%1").arg(writer),
            QStringLiteral("NIMBREL_REGISTRY_CHILD_COUNT=%1").arg(count),
            QStringLiteral("NIMBREL_REGISTRY_CHILD_BYTES=%1").arg(bytes)};
}

TEST_F(RegistryTest, FourProcessesWritingAtOnceAreAllServed)
{
    constexpr int kWriters = 4;
    constexpr int kValues = 300;
    std::vector<std::unique_ptr<QProcess>> children;
    for (int w = 0; w < kWriters; ++w)
        children.push_back(startSelf(QStringLiteral("RegistryChild.Writes"), childEnv(m_userDir, w, kValues)));
    for (auto &c : children) {
        const ChildRun run = finish(*c);
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.status, QProcess::NormalExit);
        EXPECT_EQ(run.exitCode, 0) << run.output.constData();
        EXPECT_TRUE(run.output.contains("[  PASSED  ] 1 test")) << run.output.constData();
    }
    Registry reg;
    ASSERT_TRUE(reg.openKey(QStringLiteral("Software\\Shared"), false));
    EXPECT_EQ(reg.valueNames().size(), kWriters * kValues);
    for (int w = 0; w < kWriters; ++w)
        for (int i = 0; i < kValues; ++i)
            ASSERT_EQ(reg.readInteger(QStringLiteral("W%1_%2").arg(w).arg(i)), w * 1000 + i);
}

TEST_F(RegistryTest, AWriterKilledMidWriteLeavesAValidStoreAndTheNextWriteClearsItsTemporaryFile)
{
    Registry reg;
    ASSERT_TRUE(reg.openKey(QStringLiteral("Software\\Shared"), true));
    ASSERT_TRUE(reg.writeInteger(QStringLiteral("Before"), 1));
    // The other process may write 64 KiB: writing a 1 MB value kills it with
    // SIGXFSZ in the middle of its temporary file.
    const ChildRun run = runSelf(QStringLiteral("RegistryChild.Writes"), childEnv(m_userDir, 0, 0, 1 << 20), {}, [] {
        const rlimit limit{64 * 1024, 64 * 1024};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    });
    ASSERT_TRUE(run.finished);
    ASSERT_EQ(run.status, QProcess::CrashExit) << run.output.constData();
    const QStringList pattern{QStringLiteral("registry.json.??????")};
    const QStringList left = QDir(m_userDir).entryList(pattern, QDir::Files | QDir::Hidden);
    ASSERT_EQ(left.size(), 1);
    EXPECT_EQ(QFileInfo(m_userDir + QLatin1Char('/') + left.first()).size(), 64 * 1024);
    EXPECT_EQ(reg.readInteger(QStringLiteral("Before")), 1); // the store itself is whole

    // Files of that name that are no temporary file of the store stay.
    const QString victim = m_user.path() + QStringLiteral("/victim");
    writeFile(victim, "victim");
    ASSERT_EQ(::symlink(QFile::encodeName(victim).constData(),
                        QFile::encodeName(m_userDir + QStringLiteral("/registry.json.LINKED")).constData()),
              0);
    ASSERT_TRUE(QDir().mkpath(m_userDir + QStringLiteral("/registry.json.FOLDER")));
    writeFile(m_userDir + QStringLiteral("/registry.json.toolong"), "keep");

    ASSERT_TRUE(reg.writeInteger(QStringLiteral("After"), 2));
    EXPECT_FALSE(QFileInfo::exists(m_userDir + QLatin1Char('/') + left.first()));
    EXPECT_TRUE(QFileInfo(m_userDir + QStringLiteral("/registry.json.LINKED")).isSymLink());
    EXPECT_EQ(readFile(victim), QByteArray("victim"));
    EXPECT_TRUE(QFileInfo(m_userDir + QStringLiteral("/registry.json.FOLDER")).isDir());
    EXPECT_EQ(readFile(m_userDir + QStringLiteral("/registry.json.toolong")), QByteArray("keep"));
    EXPECT_EQ(reg.readInteger(QStringLiteral("Before")), 1);
    EXPECT_EQ(reg.readInteger(QStringLiteral("After")), 2);
}

TEST_F(RegistryTest, ChangesByAnotherProcessAreSeenByTheNextRead)
{
    Registry reg;
    ASSERT_TRUE(reg.openKey(QStringLiteral("Software\\Shared"), true));
    ASSERT_TRUE(reg.writeInteger(QStringLiteral("W5_0"), 1));
    EXPECT_EQ(reg.readInteger(QStringLiteral("W5_0")), 1);
    const ChildRun run = runSelf(QStringLiteral("RegistryChild.Writes"), childEnv(m_userDir, 5, 2));
    ASSERT_TRUE(run.finished);
    ASSERT_EQ(run.exitCode, 0) << run.output.constData();
    EXPECT_EQ(reg.readInteger(QStringLiteral("W5_0")), 5000);
    EXPECT_EQ(reg.readInteger(QStringLiteral("W5_1")), 5001);
}

// Same file, same size: only the time stamps tell the change. An editor may
// even put the modification time back; the status-change time it cannot.
// A damaged file is remembered as damaged just as long.
TEST_F(RegistryTest, AnEditInPlaceOfTheSameSizeIsSeenAndKeptByTheNextWrite)
{
    const QString file = Registry::storeFile(RegRoot::CurrentUser);
    const QByteArray path = QFile::encodeName(file);
    auto store = [](char digit) {
        return QByteArray(
                   "{\"nimbrel-registry\":1,\"root\":{\"values\":[{\"name\":\"V\",\"type\":\"integer\",\"data\":") +
               digit + "}]}}";
    };
    const struct
    {
        const char *what;
        char first;      // the digit stored first; not one makes the file damaged
        long mtimeNudge; // nanoseconds added to the old modification time
    } cases[] = {
        {"modification time moved on", '1', 1},
        {"modification time put back", '1', 0},
        {"damaged file mended, modification time put back", 'x', 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(file);
        writeFile(file, store(c.first));
        Registry reg;
        ASSERT_TRUE(reg.openKey(QStringLiteral("\\"), false));
        const std::optional<std::int32_t> first =
            c.first == '1' ? std::optional<std::int32_t>(1) : std::optional<std::int32_t>();
        EXPECT_EQ(reg.readInteger(QStringLiteral("V")), first);
        EXPECT_EQ(reg.readInteger(QStringLiteral("V")), first) << "asked again";
        struct stat before;
        ASSERT_EQ(::stat(path.constData(), &before), 0);
        {
            QFile f(file);
            ASSERT_TRUE(f.open(QIODevice::ReadWrite));
            ASSERT_EQ(f.write(store('2')), store('2').size());
        }
        const timespec times[2] = {before.st_atim,
                                   {before.st_mtim.tv_sec, (before.st_mtim.tv_nsec + c.mtimeNudge) % 1000000000}};
        // Setting the times is itself a status change; repeated until the
        // clock of the file system has moved, which it does at once on most.
        struct stat after;
        do {
            ASSERT_EQ(::utimensat(AT_FDCWD, path.constData(), times, 0), 0);
            ASSERT_EQ(::stat(path.constData(), &after), 0);
        } while (after.st_ctim.tv_sec == before.st_ctim.tv_sec && after.st_ctim.tv_nsec == before.st_ctim.tv_nsec);
        ASSERT_EQ(after.st_size, before.st_size);
        ASSERT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(reg.readInteger(QStringLiteral("V")), 2);
        // An unrelated write starts from the edited file, not the old tree.
        ASSERT_TRUE(reg.writeInteger(QStringLiteral("W"), 3));
        EXPECT_TRUE(readFile(file).contains("\"data\": 2")) << readFile(file).constData();
        EXPECT_EQ(reg.readInteger(QStringLiteral("V")), 2);
    }
}

TEST_F(RegistryTest, AWriteGivesUpOnAStuckLockHolderAndTheLockIsFreeAfterwards)
{
    Registry reg;
    ASSERT_TRUE(reg.openKey(QStringLiteral("Software"), true));
    const QByteArray lockPath = QFile::encodeName(Registry::storeFile(RegRoot::CurrentUser) + QStringLiteral(".lock"));
    const int fd = ::open(lockPath.constData(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    const auto threads = [] {
        return QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
    };
    const qsizetype before = threads();
    EXPECT_FALSE(reg.writeInteger(QStringLiteral("Stuck"), 1));
    // Another write while the holder is still stuck leaves no second waiter.
    EXPECT_FALSE(reg.writeInteger(QStringLiteral("Stuck"), 1));
    EXPECT_LE(threads(), before + 1);
    ::close(fd);
    // The abandoned wait does not keep the lock once it gets it.
    EXPECT_TRUE(reg.writeInteger(QStringLiteral("Free"), 2));
    EXPECT_EQ(reg.readInteger(QStringLiteral("Stuck")), std::nullopt);
    EXPECT_EQ(reg.readInteger(QStringLiteral("Free")), 2);
}

// The lock of the store in kChildDir, held through a descriptor of the test's
// own, as another program would hold it.
int g_heldLock = -1;

QByteArray lockFileOf(const QString &dir) { return QFile::encodeName(dir + QStringLiteral("/registry.json.lock")); }

// Lets go of the lock while the program ends, then gives the write's abandoned
// wait the time to take the lock and go.
void releaseHeldLockAtExit()
{
    ::close(g_heldLock);
    const QByteArray path = lockFileOf(qEnvironmentVariable(kChildDir));
    const int probe = ::open(path.constData(), O_RDWR | O_CLOEXEC);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (probe >= 0 && ::flock(probe, LOCK_EX | LOCK_NB) != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (probe >= 0)
        ::close(probe);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
}

// A write that gives up on a stuck lock holder, in a program that ends while
// the holder lets go.
TEST(RegistryChild, GivesUpThenEnds)
{
    const QString dir = qEnvironmentVariable(kChildDir);
    if (dir.isEmpty())
        GTEST_SKIP() << "runs only as another process of a registry test";
    Registry::setUserConfigDir(dir);
    Registry reg;
    ASSERT_TRUE(reg.openKey(QStringLiteral("Software"), true));
    g_heldLock = ::open(lockFileOf(dir).constData(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(g_heldLock, 0);
    ASSERT_EQ(::flock(g_heldLock, LOCK_EX), 0);
    // Registered before the write, it runs after whatever the write left to
    // be cleaned up at exit.
    ASSERT_EQ(std::atexit(releaseHeldLockAtExit), 0);
    EXPECT_FALSE(reg.writeInteger(QStringLiteral("Stuck"), 1));
}

TEST_F(RegistryTest, AWaitForTheLockAbandonedAtExitTouchesNothingFreed)
{
    const ChildRun run =
        runSelf(QStringLiteral("RegistryChild.GivesUpThenEnds"), {QString::fromLatin1(kChildDir) + '=' + m_userDir});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.status, QProcess::NormalExit);
    EXPECT_EQ(run.exitCode, 0) << run.output.constData();
    EXPECT_TRUE(run.output.contains("[  PASSED  ] 1 test")) << run.output.constData();
}

// A change that cannot be stored says why, naming the folder to mend. Each
// case runs where this user can make it: another user's folder as root, a
// folder read-only to its owner as an ordinary user (root may write there).
TEST_F(RegistryTest, AFailedChangeSaysWhy)
{
    const bool root = ::geteuid() == 0;
    const QString base = m_user.path();
    const auto writeIn = [](const QString &dir, const QString &value) {
        Registry::setUserConfigDir(dir);
        Registry reg;
        return reg.openKey(QStringLiteral("Software"), true) && reg.writeString(QStringLiteral("V"), value);
    };
    const auto expectFailure = [](RegFailure::Kind kind, const QString &folder, const QString &detail) {
        const RegFailure f = Registry::lastFailure(RegRoot::CurrentUser);
        EXPECT_EQ(int(f.kind), int(kind)) << folder.toStdString();
        EXPECT_EQ(f.folder, folder);
        EXPECT_EQ(f.detail, detail) << folder.toStdString();
    };

    // Others may write into a folder above the store.
    const QString shared = base + QStringLiteral("/shared");
    ASSERT_TRUE(QDir().mkpath(shared));
    ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 0777), 0);
    EXPECT_FALSE(writeIn(shared + QStringLiteral("/corvane"), QStringLiteral("x")));
    const QFileInfo sharedInfo(shared);
    expectFailure(RegFailure::Kind::SharedFolder, shared,
                  QStringLiteral("drwxrwxrwx %1 %2").arg(sharedInfo.owner(), sharedInfo.group()));

    // The store's folder belongs to another user.
    if (root) {
        const QString theirs = base + QStringLiteral("/theirs");
        ASSERT_TRUE(QDir().mkpath(theirs));
        ASSERT_EQ(::chown(QFile::encodeName(theirs).constData(), 65534, 65534), 0);
        EXPECT_FALSE(writeIn(theirs, QStringLiteral("x")));
        const QString owner = QFileInfo(theirs).owner();
        expectFailure(RegFailure::Kind::OthersFolder, theirs, owner.isEmpty() ? QStringLiteral("65534") : owner);
    }

    // A read-only folder where the store's folder would be made.
    if (!root) {
        const QString readOnly = base + QStringLiteral("/read-only");
        ASSERT_TRUE(QDir().mkpath(readOnly));
        ASSERT_EQ(::chmod(QFile::encodeName(readOnly).constData(), 0555), 0);
        EXPECT_FALSE(writeIn(readOnly + QStringLiteral("/corvane"), QStringLiteral("x")));
        expectFailure(RegFailure::Kind::ReadOnly, readOnly, qt_error_string(EACCES));

        // The store's own folder, there but read-only before any change
        // made its lock file: not a lock that was held too long.
        const QString storeReadOnly = base + QStringLiteral("/store-read-only");
        ASSERT_EQ(::mkdir(QFile::encodeName(storeReadOnly).constData(), 0500), 0);
        EXPECT_FALSE(writeIn(storeReadOnly, QStringLiteral("x")));
        expectFailure(RegFailure::Kind::ReadOnly, storeReadOnly, qt_error_string(EACCES));
    }

    // A full disk, as a file-size limit gives it.
    ASSERT_TRUE(writeIn(m_userDir, QStringLiteral("small")));
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    const rlimit small{4096, old.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool stored = writeIn(m_userDir, QString(8192, QLatin1Char('x')));
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(stored);
    expectFailure(RegFailure::Kind::Full, m_userDir, QString());
    // A change that is stored again leaves no old reason behind.
    ASSERT_TRUE(writeIn(m_userDir, QStringLiteral("small again")));
    expectFailure(RegFailure::Kind::None, QString(), QString());
}

TEST(RegistryAsOrdinaryUser, AFailedChangeSaysWhy)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "not root: the test above ran as an ordinary user";
    expectPassedAsNobody(QStringLiteral("RegistryTest.AFailedChangeSaysWhy"), "[  PASSED  ] 1 test");
}

// A damaged store is kept aside on request, once, and the store is valid
// and empty afterwards; an intact one is left as it is.
TEST_F(RegistryTest, ADamagedStoreIsKeptAsideOnRequest)
{
    Registry reg;
    ASSERT_TRUE(reg.openKey(QStringLiteral("Software"), true));
    ASSERT_TRUE(reg.writeInteger(QStringLiteral("Kept"), 1));
    const QString file = Registry::storeFile(RegRoot::CurrentUser);
    const QByteArray intact = readFile(file);
    EXPECT_EQ(Registry::keepDamagedStoreAside(RegRoot::CurrentUser), QString());
    EXPECT_EQ(readFile(file), intact);
    EXPECT_FALSE(QFileInfo::exists(file + QStringLiteral(".bad")));

    writeFile(file, "{ damaged");
    EXPECT_EQ(Registry::keepDamagedStoreAside(RegRoot::CurrentUser), file + QStringLiteral(".bad"));
    EXPECT_EQ(readFile(file + QStringLiteral(".bad")), QByteArray("{ damaged"));
    EXPECT_FALSE(reg.keyExists(QStringLiteral("\\Software")));
    EXPECT_TRUE(readFile(file).contains("nimbrel-registry"));
    EXPECT_EQ(Registry::keepDamagedStoreAside(RegRoot::CurrentUser), QString()); // once
}

// A store file far larger than any the program writes is damaged without
// being read, and kept aside by a rename, not a copy: a sparse file of 3 GiB
// costs neither the time nor the memory of reading it, nor any disk.
TEST_F(RegistryTest, AHugeStoreIsDamagedWithoutBeingReadAndKeptAsideByARename)
{
    const QString file = Registry::storeFile(RegRoot::CurrentUser);
    writeFile(file, "{\"nimbrel-registry\":1,\"root\":{\"keys\":[{\"name\":\"Software\"}]}}");
    ASSERT_EQ(::truncate(QFile::encodeName(file).constData(), off_t(3) << 30), 0);
    struct stat huge;
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &huge), 0);

    EXPECT_FALSE(Registry().keyExists(QStringLiteral("Software")));
    EXPECT_EQ(Registry::keepDamagedStoreAside(RegRoot::CurrentUser), file + QStringLiteral(".bad"));
    struct stat kept;
    ASSERT_EQ(::stat(QFile::encodeName(file + QStringLiteral(".bad")).constData(), &kept), 0);
    EXPECT_EQ(kept.st_ino, huge.st_ino);
    EXPECT_EQ(kept.st_blocks, huge.st_blocks);
    EXPECT_TRUE(readFile(file).contains("nimbrel-registry"));
}

// A store file that is not the user's alone is never read: another account
// that once could write into the folder may rewrite it through a name of its
// own, or anyone may write into it. It is kept aside by a rename, so that
// name no longer reaches the store, and the user is to be told.
TEST_F(RegistryPlantedTest, AStoreFileThatIsNotTheUsersAloneIsNeverReadAndIsKeptAside)
{
    struct Case
    {
        const char *what;
        mode_t mode;
        bool secondName; // a hard link in another folder ("their home")
        bool theirs;     // owned by another account
        const char *listed;
    };
    const Case cases[] = {
        {"another account's, writable by all, with a second name in its home", 0666, true, true, "-rw-rw-rw- 2 "},
        {"the user's own, writable by all", 0666, false, false, "-rw-rw-rw- 1 "},
    };
    const QString file = Registry::storeFile(RegRoot::CurrentUser);
    const QString theirName = m_elsewhere.path() + QStringLiteral("/their-registry.json");
    const QByteArray kRewritten = QByteArray(kVictim).replace("\"data\":7", "\"data\":8");
    bool skipped = false;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.theirs && ::geteuid() != 0) {
            skipped = true;
            continue;
        }
        QFile::remove(file);
        QFile::remove(file + QStringLiteral(".bad")); // another account's is not replaced
        QFile::remove(theirName);
        ASSERT_TRUE(Registry().createKey(QStringLiteral("Software"))); // the folder as a start makes it
        writeFile(file, kVictim);
        const QByteArray path = QFile::encodeName(file);
        ASSERT_EQ(::chmod(path.constData(), c.mode), 0);
        if (c.secondName) {
            ASSERT_EQ(::link(path.constData(), QFile::encodeName(theirName).constData()), 0);
        }
        if (c.theirs) {
            ASSERT_EQ(::chown(path.constData(), 65534, 65534), 0);
        }
        struct stat planted;
        ASSERT_EQ(::stat(path.constData(), &planted), 0);
        platform::TakeForeignFiles();

        Registry reg;
        EXPECT_FALSE(reg.openKey(QStringLiteral("Software\\Corvane"), false));
        EXPECT_EQ(Registry::keepDamagedStoreAside(RegRoot::CurrentUser), QString());
        const std::vector<platform::ForeignFile> noted = platform::TakeForeignFiles();
        ASSERT_EQ(noted.size(), 1u);
        EXPECT_EQ(noted[0].path, file);
        EXPECT_EQ(noted[0].keptAs, file + QStringLiteral(".bad"));
        EXPECT_TRUE(noted[0].found.startsWith(QLatin1String(c.listed))) << noted[0].found.toStdString();
        struct stat kept, store;
        ASSERT_EQ(::stat(QFile::encodeName(file + QStringLiteral(".bad")).constData(), &kept), 0);
        EXPECT_EQ(kept.st_ino, planted.st_ino);
        // The user's own is made private; another account's is left as it is.
        EXPECT_EQ(kept.st_mode & 07777, c.theirs ? c.mode : 0600u);
        ASSERT_EQ(::stat(path.constData(), &store), 0);
        EXPECT_NE(store.st_ino, planted.st_ino);
        EXPECT_EQ(store.st_uid, ::geteuid());
        EXPECT_EQ(store.st_nlink, 1u);

        // What is written through the other name reaches the store no more.
        if (c.secondName)
            writeFile(theirName, kRewritten);
        ASSERT_TRUE(reg.openKey(QStringLiteral("Software\\Corvane"), true));
        EXPECT_EQ(reg.readInteger(QStringLiteral("Old")), std::nullopt);
        ASSERT_TRUE(reg.writeInteger(QStringLiteral("New"), 1));
        EXPECT_TRUE(Registry(RegRoot::CurrentUser, RegAccess::Read).keyExists(QStringLiteral("Software\\Corvane")));
        EXPECT_FALSE(readFile(file).contains("\"Old\""));
        EXPECT_TRUE(platform::TakeForeignFiles().empty());
    }
    if (skipped)
        GTEST_SKIP() << "the case of another account's file needs root to give the file away";
}

// A store of the user's that no one else may write into cannot be changed by
// anyone else through any of its names: one with a second name the user made
// (a hard link into a folder of theirs) is read and used.
TEST_F(RegistryPlantedTest, AStoreOfTheUsersWithASecondNameIsUsed)
{
    const QString file = Registry::storeFile(RegRoot::CurrentUser);
    ASSERT_TRUE(Registry().createKey(QStringLiteral("Software"))); // the folder as a start makes it
    writeFile(file, kVictim);
    const QByteArray path = QFile::encodeName(file);
    ASSERT_EQ(::chmod(path.constData(), 0600), 0);
    const QString secondName = m_elsewhere.path() + QStringLiteral("/registry-backup.json");
    ASSERT_EQ(::link(path.constData(), QFile::encodeName(secondName).constData()), 0);
    platform::TakeForeignFiles();

    Registry reg;
    ASSERT_TRUE(reg.openKey(QStringLiteral("Software\\Corvane"), false));
    EXPECT_EQ(reg.readInteger(QStringLiteral("Old")).value_or(0), 7);
    EXPECT_EQ(Registry::keepDamagedStoreAside(RegRoot::CurrentUser), QString());
    ASSERT_TRUE(reg.openKey(QStringLiteral("Software\\Corvane"), true));
    ASSERT_TRUE(reg.writeInteger(QStringLiteral("New"), 1));
    const QByteArray saved = readFile(file);
    EXPECT_TRUE(saved.contains("\"Old\"")) << saved.toStdString();
    EXPECT_TRUE(saved.contains("\"New\"")) << saved.toStdString();
    EXPECT_FALSE(QFile::exists(file + QStringLiteral(".bad")));
    EXPECT_TRUE(platform::TakeForeignFiles().empty());
}

// Another account's store that the user may not read (mode 0600), planted
// while the folder was open to that account: it is kept aside by its name
// without being read, named as not the user's alone, and the user's next
// save succeeds. Root may read any file, so the user is "nobody", in a copy
// of this program; root plants the store as a third account's.
TEST(RegistryAsOrdinaryUser, AnotherAccountsStoreTheUserCannotReadIsKeptAside)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to plant another account's store";
    QTemporaryDir base;
    ASSERT_TRUE(base.isValid());
    ASSERT_EQ(::chmod(QFile::encodeName(base.path()).constData(), 0755), 0);
    const QString dir = base.path() + QStringLiteral("/corvane");
    const QByteArray dirPath = QFile::encodeName(dir);
    ASSERT_EQ(::mkdir(dirPath.constData(), 0700), 0);
    ASSERT_EQ(::chown(dirPath.constData(), kNobody, kNobody), 0);
    const QByteArray store = QFile::encodeName(dir + QStringLiteral("/registry.json"));
    {
        QFile f(QFile::decodeName(store));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("{\"nimbrel-registry\":1,\"root\":{\"keys\":[{\"name\":\"Software\"}]}}");
    }
    ASSERT_EQ(::chmod(store.constData(), 0600), 0);
    ASSERT_EQ(::chown(store.constData(), kThirdAccount, kThirdAccount), 0);
    struct stat planted;
    ASSERT_EQ(::stat(store.constData(), &planted), 0);

    ChildRun run;
    QString whyNot;
    if (!runAsNobody(QStringLiteral("RegistryChild.KeepsAsideAStoreItCannotRead"), run, whyNot,
                     {QString::fromLatin1(kPlantedDir) + QLatin1Char('=') + dir}))
        GTEST_SKIP() << whyNot.toStdString();
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.output.constData();
    EXPECT_TRUE(run.output.contains("[  PASSED  ] 1 test")) << run.output.constData();

    // Kept as it was, under the kept-aside name; the store is the user's.
    struct stat kept, now;
    ASSERT_EQ(::stat(QFile::encodeName(dir + QStringLiteral("/registry.json.bad")).constData(), &kept), 0);
    EXPECT_EQ(kept.st_ino, planted.st_ino);
    EXPECT_EQ(kept.st_uid, kThirdAccount);
    EXPECT_EQ(kept.st_mode & 07777, 0600u);
    ASSERT_EQ(::stat(store.constData(), &now), 0);
    EXPECT_EQ(now.st_uid, kNobody);
    EXPECT_EQ(now.st_mode & 07777, 0600u);
}

TEST(RegistryChild, KeepsAsideAStoreItCannotRead)
{
    const QString dir = qEnvironmentVariable(kPlantedDir);
    if (dir.isEmpty())
        GTEST_SKIP()
            << "runs only as the user of RegistryAsOrdinaryUser.AnotherAccountsStoreTheUserCannotReadIsKeptAside";
    Registry::setUserConfigDir(dir);
    const QString file = Registry::storeFile(RegRoot::CurrentUser);
    ASSERT_NE(::access(QFile::encodeName(file).constData(), R_OK), 0) << "the store must be unreadable here";
    platform::TakeForeignFiles();

    EXPECT_FALSE(Registry(RegRoot::CurrentUser, RegAccess::Read).keyExists(QStringLiteral("Software")));
    // Not damaged: it is named as not the user's alone instead.
    EXPECT_EQ(Registry::keepDamagedStoreAside(RegRoot::CurrentUser), QString());
    const std::vector<platform::ForeignFile> noted = platform::TakeForeignFiles();
    ASSERT_EQ(noted.size(), 1u);
    EXPECT_EQ(noted[0].path, file);
    EXPECT_EQ(noted[0].keptAs, file + QStringLiteral(".bad"));
    EXPECT_TRUE(noted[0].found.startsWith(QLatin1String("-rw------- 1 "))) << noted[0].found.toStdString();

    Registry reg;
    ASSERT_TRUE(reg.openKey(QStringLiteral("Software\\Corvane"), true));
    ASSERT_TRUE(reg.writeInteger(QStringLiteral("New"), 1));
    EXPECT_EQ(int(Registry::lastFailure(RegRoot::CurrentUser).kind), int(RegFailure::Kind::None));
    Registry reader(RegRoot::CurrentUser, RegAccess::Read);
    ASSERT_TRUE(reader.openKey(QStringLiteral("Software\\Corvane"), false));
    EXPECT_EQ(reader.readInteger(QStringLiteral("New")), 1);
    EXPECT_EQ(reader.readInteger(QStringLiteral("Old")), std::nullopt);
    Registry::setUserConfigDir(QString());
}

// The names a store is kept aside as: one that holds a store kept aside
// earlier (the user's own file) or a link gives way; a folder, a pipe or
// another account's file stays as it is, and the next name is taken.
class RegistryKeptAsideTest : public RegistryPlantedTest
{
protected:
    QString keptName(int i) const
    {
        const QString bad = Registry::storeFile(RegRoot::CurrentUser) + QStringLiteral(".bad");
        return i == 0 ? bad : bad + QLatin1Char('.') + QString::number(i);
    }
    // A folder holding a file, another account's when run as root.
    static bool plantFolder(const QString &at)
    {
        if (!QDir().mkpath(at))
            return false;
        writeFile(at + QStringLiteral("/inside"), "kept");
        return ::geteuid() != 0 || ::chown(QFile::encodeName(at).constData(), kNobody, kNobody) == 0;
    }
    static void removeAny(const QString &path)
    {
        if (QFileInfo(path).isDir() && !QFileInfo(path).isSymLink())
            QDir(path).removeRecursively();
        else
            ::unlink(QFile::encodeName(path).constData());
    }
};

TEST_F(RegistryKeptAsideTest, ANameThatIsNotTheProgramsToReplaceIsLeftAndTheNextOneTaken)
{
    const QString file = Registry::storeFile(RegRoot::CurrentUser);
    const QString bad = keptName(0);
    struct Case
    {
        const char *what;
        std::function<bool()> plant;
        int keptAt;
        bool needsRoot;
    };
    const Case cases[] = {
        {"a store kept aside earlier", [&] { return writeFile(bad, "earlier"), true; }, 0, false},
        {"a link", [&] { return plantLink(m_victim, bad); }, 0, false},
        {"a folder (another account's, as root) that is not empty", [&] { return plantFolder(bad); }, 1, false},
        {"another account's file",
         [&] { return writeFile(bad, "theirs"), ::chown(QFile::encodeName(bad).constData(), kNobody, kNobody) == 0; },
         1, true},
        {"a pipe", [&] { return ::mkfifo(QFile::encodeName(bad).constData(), 0600) == 0; }, 1, false},
        {"folders at the first two names", [&] { return plantFolder(bad) && plantFolder(keptName(1)); }, 2, false},
    };
    bool skipped = false;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && ::geteuid() != 0) {
            skipped = true;
            continue;
        }
        for (int i = 0; i < 3; ++i)
            removeAny(keptName(i));
        writeFile(file, "{ damaged");
        ASSERT_TRUE(c.plant());
        struct stat planted;
        ASSERT_EQ(::lstat(QFile::encodeName(bad).constData(), &planted), 0);
        const QByteArray plantedBytes = S_ISREG(planted.st_mode) ? readFile(bad) : QByteArray();

        EXPECT_EQ(Registry::keepDamagedStoreAside(RegRoot::CurrentUser), keptName(c.keptAt));
        EXPECT_EQ(readFile(keptName(c.keptAt)), QByteArray("{ damaged"));
        EXPECT_TRUE(readFile(file).contains("nimbrel-registry"));
        expectVictimUntouched();
        if (c.keptAt > 0) {
            struct stat left;
            ASSERT_EQ(::lstat(QFile::encodeName(bad).constData(), &left), 0);
            EXPECT_EQ(left.st_ino, planted.st_ino);
            EXPECT_EQ(left.st_uid, planted.st_uid);
            if (S_ISREG(planted.st_mode)) {
                EXPECT_EQ(readFile(bad), plantedBytes);
            }
            if (S_ISDIR(planted.st_mode)) {
                EXPECT_EQ(readFile(bad + QStringLiteral("/inside")), QByteArray("kept"));
            }
        }
    }
    if (skipped)
        GTEST_SKIP() << "the case of another account's file needs root to give the file away";
}

// The kept-aside names are bounded: with all ten taken, the damaged store
// stays where it is and no change is stored; once one is free it is taken.
TEST_F(RegistryKeptAsideTest, WithEveryNameTakenTheDamagedStoreStaysAndChangesAreRefused)
{
    const QString file = Registry::storeFile(RegRoot::CurrentUser);
    writeFile(file, "{ damaged");
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(plantFolder(keptName(i)));
    EXPECT_FALSE(QFileInfo::exists(keptName(10)));

    EXPECT_EQ(Registry::keepDamagedStoreAside(RegRoot::CurrentUser), QString());
    Registry reg;
    EXPECT_FALSE(reg.openKey(QStringLiteral("Software"), true));
    const RegFailure failure = Registry::lastFailure(RegRoot::CurrentUser);
    EXPECT_EQ(int(failure.kind), int(RegFailure::Kind::Other));
    EXPECT_EQ(failure.folder, m_userDir);
    EXPECT_EQ(readFile(file), QByteArray("{ damaged"));
    EXPECT_FALSE(QFileInfo::exists(keptName(10)));

    removeAny(keptName(9));
    EXPECT_EQ(Registry::keepDamagedStoreAside(RegRoot::CurrentUser), keptName(9));
    EXPECT_EQ(readFile(keptName(9)), QByteArray("{ damaged"));
    EXPECT_TRUE(reg.openKey(QStringLiteral("Software"), true));
}

// A store in one line of the key "Software\Corvane" (the integer "Old" = 7)
// and, beside it, empty keys "K0000000"... up to about `bytes`; their
// number in *pKeys.
QByteArray compactStoreOfEmptyKeys(qsizetype bytes, int *pKeys)
{
    QByteArray out = "{\"nimbrel-registry\":1,\"root\":{\"keys\":[{\"keys\":[{\"keys\":[],\"name\":\"Corvane\","
                     "\"values\":[{\"data\":7,\"name\":\"Old\",\"type\":\"integer\"}]}],\"name\":\"Software\","
                     "\"values\":[]}";
    const QByteArray tail = "],\"values\":[]}}\n";
    out.reserve(bytes);
    int n = 0;
    char key[64];
    for (;; ++n) {
        const int length = std::snprintf(key, sizeof key, ",{\"keys\":[],\"name\":\"K%07d\",\"values\":[]}", n);
        if (out.size() + length + tail.size() > bytes)
            break;
        out.append(key, length);
    }
    *pKeys = n;
    return out + tail;
}

// Puts such a store just below the bound of what is read in place of the
// user's and reads "Old" from it; the number of empty keys.
int useAStoreNearTheBound(Registry &reg)
{
    int keys = 0;
    QFile file(Registry::storeFile(RegRoot::CurrentUser));
    QDir().mkpath(QFileInfo(file).path());
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(compactStoreOfEmptyKeys(platform::store::kMaxStoreBytes - 1024, &keys));
    file.close();
    EXPECT_TRUE(reg.openKey(QStringLiteral("Software\\Corvane"), false));
    EXPECT_EQ(reg.readInteger(QStringLiteral("Old")), 7);
    return keys;
}

// What the program writes it reads back: a store near the bound of what is
// read, whose usual layout would be four times as large, is read whole,
// changed and written so that it reads back whole.
TEST_F(RegistryTest, AStoreNearTheBoundIsWrittenSoThatItReadsBackWhole)
{
    const QString file = Registry::storeFile(RegRoot::CurrentUser);
    Registry reg;
    const int keys = useAStoreNearTheBound(reg);
    ASSERT_FALSE(HasFailure());
    EXPECT_TRUE(reg.keyExists(QStringLiteral("\\K%1").arg(keys - 1, 7, 10, QLatin1Char('0'))));
    ASSERT_TRUE(reg.writeInteger(QStringLiteral("New"), 1));

    const QByteArray written = readFile(file);
    EXPECT_LE(written.size(), platform::store::kMaxStoreBytes);
    EXPECT_EQ(written.count('\n'), 1); // in one line

    // As the next start reads it.
    QTemporaryDir copy;
    ASSERT_TRUE(QFile::copy(file, copy.path() + QStringLiteral("/registry.json")));
    Registry::setUserConfigDir(copy.path());
    Registry again(RegRoot::CurrentUser, RegAccess::Read);
    ASSERT_TRUE(again.openKey(QString(), false));
    EXPECT_EQ(again.keyNames().size(), keys + 1);
    ASSERT_TRUE(again.openKey(QStringLiteral("\\Software\\Corvane"), false));
    EXPECT_EQ(again.readInteger(QStringLiteral("Old")), 7);
    EXPECT_EQ(again.readInteger(QStringLiteral("New")), 1);
    Registry::setUserConfigDir(m_userDir);
}

// A change that would make the store larger than a store that is read, even
// in one line, is refused with a reason, and the store stays as it was.
TEST_F(RegistryTest, AChangeThatWouldMakeTheStoreTooLargeToReadIsRefused)
{
    const QString file = Registry::storeFile(RegRoot::CurrentUser);
    int keys = 0;
    const QByteArray store = compactStoreOfEmptyKeys(platform::store::kMaxStoreBytes - 1024, &keys);
    writeFile(file, store);
    Registry reg;
    ASSERT_TRUE(reg.openKey(QStringLiteral("Software\\Corvane"), false));
    EXPECT_FALSE(reg.writeString(QStringLiteral("Large"), QString(4096, QLatin1Char('x'))));
    const RegFailure failure = Registry::lastFailure(RegRoot::CurrentUser);
    EXPECT_EQ(int(failure.kind), int(RegFailure::Kind::Other));
    EXPECT_EQ(failure.folder, file);
    EXPECT_EQ(failure.detail, qt_error_string(EFBIG));
    EXPECT_EQ(readFile(file), store);
    EXPECT_EQ(reg.readString(QStringLiteral("Large")), std::nullopt);
    EXPECT_EQ(reg.readInteger(QStringLiteral("Old")), 7);
    // A change that fits is stored.
    EXPECT_TRUE(reg.writeString(QStringLiteral("Small"), QStringLiteral("x")));
}

// Among many siblings keys and values are found through an index of their
// names; it matches names without regard to case exactly as comparing them
// one by one does (QString::compare), surrogate pairs and letters that fold
// into ASCII included, and the first of two equal names counts.
TEST_F(RegistryTest, NamesAmongManySiblingsMatchAsAmongFew)
{
    struct Pair
    {
        QString stored;
        QString asked;
    };
    const QChar loneHigh(char16_t(0xD800));
    const Pair pairs[] = {
        {QStringLiteral("Software"), QStringLiteral("SOFTWARE")},
        {QStringLiteral("Stra\u00dfe"), QStringLiteral("STRASSE")},
        {QStringLiteral("\u212Aey"), QStringLiteral("key")},                          // Kelvin sign
        {QStringLiteral("\u017Fet"), QStringLiteral("SET")},                          // long s
        {QStringLiteral("\u03A3\u0391\u03A3"), QStringLiteral("\u03C3\u03B1\u03C2")}, // final sigma
        {QStringLiteral("\u0130x"), QStringLiteral("ix")},                            // capital I with dot
        {QStringLiteral("\u01C4z"), QStringLiteral("\u01C5Z")},                       // a letter with a title case
        {QStringLiteral("a\U00010400"), QStringLiteral("A\U00010428")},               // a pair of surrogates
        {QString(loneHigh) + QStringLiteral("x"), QString(loneHigh) + QStringLiteral("X")},
        {QStringLiteral("Same"), QStringLiteral("Other")},
    };
    // A key and an integer value of each name (-1, -2 ...) after `siblings`
    // others of each.
    const auto storeWith = [](int siblings, const QStringList &names) {
        QJsonArray keys, values;
        const auto add = [&](const QString &name, int data) {
            keys.append(QJsonObject{{QStringLiteral("name"), name}});
            values.append(QJsonObject{{QStringLiteral("name"), name},
                                      {QStringLiteral("type"), QStringLiteral("integer")},
                                      {QStringLiteral("data"), data}});
        };
        for (int i = 0; i < siblings; ++i)
            add(QStringLiteral("Sibling%1").arg(i), i);
        for (int i = 0; i < names.size(); ++i)
            add(names[i], -1 - i);
        const QJsonObject root{{QStringLiteral("keys"), keys}, {QStringLiteral("values"), values}};
        return QJsonDocument(QJsonObject{{QStringLiteral("nimbrel-registry"), 1}, {QStringLiteral("root"), root}})
            .toJson(QJsonDocument::Compact);
    };
    // Each look-up is made often enough that the node's index answers the
    // last ones.
    const auto often = [](const auto &lookUp) {
        for (int i = 0; i < platform::store::NameIndex::kScans; ++i)
            lookUp();
        return lookUp();
    };
    const auto keyFound = [&](const QString &asked) {
        Registry reg;
        return often([&] { return reg.openKey(QStringLiteral("\\") + asked, false) ? reg.currentPath() : QString(); });
    };
    const auto valueFound = [&](const QString &asked) {
        Registry reg;
        return often([&] { return reg.openKey(QString(), false) ? reg.readInteger(asked) : std::nullopt; });
    };
    const QString file = Registry::storeFile(RegRoot::CurrentUser);
    for (const Pair &p : pairs) {
        const bool same = p.stored.compare(p.asked, Qt::CaseInsensitive) == 0;
        for (const int siblings : {3, 200}) {
            SCOPED_TRACE(QStringLiteral("%1 / %2 among %3").arg(p.stored, p.asked).arg(siblings).toStdString());
            writeFile(file, storeWith(siblings, {p.stored}));
            EXPECT_EQ(keyFound(p.asked), same ? p.stored : QString());
            EXPECT_EQ(valueFound(p.asked), same ? std::optional<std::int32_t>(-1) : std::nullopt);
        }
    }

    // Two equal names among many: the first counts until it is deleted; a
    // key added later is found.
    writeFile(file, storeWith(200, {QStringLiteral("Twin"), QStringLiteral("TWIN")}));
    EXPECT_EQ(keyFound(QStringLiteral("twin")), QStringLiteral("Twin"));
    EXPECT_EQ(valueFound(QStringLiteral("twin")), -1);
    Registry root;
    ASSERT_TRUE(root.openKey(QString(), false));
    ASSERT_TRUE(root.deleteKey(QStringLiteral("twin")));
    ASSERT_TRUE(root.deleteValue(QStringLiteral("twin")));
    EXPECT_EQ(keyFound(QStringLiteral("twin")), QStringLiteral("TWIN"));
    EXPECT_EQ(valueFound(QStringLiteral("twin")), -2);
    ASSERT_TRUE(root.createKey(QStringLiteral("Later")));
    ASSERT_TRUE(root.writeInteger(QStringLiteral("Later"), 3));
    EXPECT_EQ(keyFound(QStringLiteral("LATER")), QStringLiteral("Later"));
    EXPECT_EQ(valueFound(QStringLiteral("later")), 3);
}

// The store's lock file that others can open, or one of the user's alone
// that another account opened while it could and holds locked, is replaced
// before it is locked: a lock that only others hold keeps no save waiting.
TEST_F(RegistryTest, AStoreLockFileOthersHoldOrCanOpenIsReplacedBeforeItIsLocked)
{
    for (const bool tightened : {false, true}) {
        SCOPED_TRACE(tightened ? "the user's alone, held by another account" : "others can open it");
        Registry reg;
        ASSERT_TRUE(reg.openKey(QStringLiteral("Software"), true));
        const QString lockFile = m_userDir + QStringLiteral("/registry.json.lock");
        const QByteArray path = QFile::encodeName(lockFile);
        ASSERT_EQ(::chmod(path.constData(), 0644), 0);
        const int opened = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(opened, 0);
        struct stat old;
        ASSERT_EQ(::fstat(opened, &old), 0);
        // Another account holds it where one can be had; else no one does.
        std::optional<testaccount::TLocksOfAnother> others;
        if (::geteuid() == 0)
            others.emplace(65534, std::vector<testaccount::TLocksOfAnother::THeld>{{opened}});
        else if (tightened)
            GTEST_SKIP() << "needs root to hold the lock as another account";
        else
            ::close(opened);
        QString whyNot;
        if (others && !others->Holding(&whyNot))
            GTEST_SKIP() << whyNot.toStdString();
        if (tightened) {
            ASSERT_EQ(::chmod(path.constData(), 0600), 0);
        }
        platform::TakeForeignFiles();

        EXPECT_TRUE(reg.writeInteger(QStringLiteral("Saved"), 1));
        struct stat now;
        ASSERT_EQ(::stat(path.constData(), &now), 0);
        EXPECT_NE(now.st_ino, old.st_ino);
        EXPECT_EQ(now.st_mode & 07777, 0600u);
        const std::vector<platform::ForeignFile> noted = platform::TakeForeignFiles();
        ASSERT_EQ(noted.size(), 1u);
        EXPECT_EQ(noted[0].path, lockFile);
        EXPECT_TRUE(noted[0].keptAs.isEmpty());
        EXPECT_EQ(noted[0].lockedByOthers, tightened);
        EXPECT_EQ(noted[0].lockedBy, tightened ? platform::AccountName(65534) : QString());
        // The save after it takes the fresh file's lock as any other.
        EXPECT_TRUE(reg.writeInteger(QStringLiteral("Saved"), 2));
        EXPECT_TRUE(platform::TakeForeignFiles().empty());
    }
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
