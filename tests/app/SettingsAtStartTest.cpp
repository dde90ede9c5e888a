// Starts with settings that cannot be used.
//
// A store that is refused because others may write into its folder, or
// because the folder is another user's (root with someone else's home):
// nothing can be read there, so everything read at start holds its default,
// and the warning at closing says why nothing could be saved. Settings read
// at start are process-wide and set once, so each case runs in a copy of
// this program, as a new start of the program would.
//
// A damaged settings file: the start says so once, naming the file and the
// copy kept aside. So does a settings file that is not the user's alone,
// also one the user cannot read.

#include "app/StartupTestUtil.h"
#include "app/WindowTestFixture.h"
#include "chart/RedizazGraph.h"
#include "common/TestAccount.h"
#include "platform/OwnFile.h"

#include "ui_Diagram.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using platform::Registry;
using platform::RegRoot;

// The settings folder the copy is started with, and the warning's reason it
// must show at closing.
const char *const kStoreFolder = "NIMBREL_UNUSABLE_STORE_FOLDER";
const char *const kExpectedReason = "NIMBREL_UNUSABLE_STORE_REASON";
// The settings folder where another account planted a store, for the copy
// that runs as "nobody".
const char *const kPlantedFolder = "NIMBREL_PLANTED_STORE_FOLDER";
constexpr uid_t kNobody = 65534;
// An account that is neither root nor nobody.
constexpr uid_t kThirdAccount = 65533;

class UnusableStoreTest : public windowtest::Fixture<>
{
};

class DamagedSettingsTest : public windowtest::Fixture<>
{
protected:
    void TearDown() override
    {
        ResetStartupOperations();
        Fixture::TearDown();
    }

    // Starts and closes the main window twice: the first start shows the one
    // warning `said`, the next one none.
    void StartTwice(const QString &said)
    {
        for (int start = 0; start < 2; ++start) {
            SCOPED_TRACE(start == 0 ? "the start that finds the file" : "the next start");
            const windowtest::MessageBoxReader boxes(mtWarning, 20);
            m_window = std::make_unique<TDlgDiagram>();
            m_window->show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
            QApplication::processEvents();
            ASSERT_TRUE(m_window->IsSetUp());
            if (start == 0)
                EXPECT_EQ(boxes.Texts(), QStringList{said});
            else
                EXPECT_TRUE(boxes.Texts().isEmpty());
            m_window->close();
            QApplication::processEvents();
            m_window.reset();
        }
    }
};

// Operations whose locale check and start-up actions pass without a dialog:
// the first-start dialogs are not what these tests are about.
TStartupOperations WithoutFirstStartDialogs()
{
    TStartupOperations ops = startuptest::RecordingOperations(std::make_shared<startuptest::StartupRecord>());
    ops.CheckDefaultLocale = [](QWidget *, const QString &) { return true; };
    ops.ApplicationStartupActions = [](QWidget *, const QString &, const QString &,
                                       const TStartupOperations::TNotifyCallback &, const QStringList &) {};
    return ops;
}

} // namespace

TEST_F(UnusableStoreTest, CopyStarts)
{
    const QString folder = qEnvironmentVariable(kStoreFolder);
    if (folder.isEmpty())
        GTEST_SKIP() << "runs only as a copy started by UnusableStoreTest.StartsFromTheDefaults";
    Registry::setUserConfigDir(folder);
    SetStartupOperations(WithoutFirstStartDialogs());
    m_window = std::make_unique<TDlgDiagram>();
    m_window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
    ASSERT_TRUE(m_window->IsSetUp());

    EXPECT_NE(dynamic_cast<TRedizazDiagram *>(m_window->Diagram()), nullptr);
    EXPECT_TRUE(DiagramType);
    EXPECT_EQ(ColorDBT, platform::TColor(0xC0C0C0));
    EXPECT_EQ(ColorAH, platform::TColor(0xC0C0C0));
    EXPECT_EQ(ColorRH, platform::TColor(0x000080));
    EXPECT_EQ(ColorE, platform::TColor(0x008000));
    EXPECT_EQ(m_window->Form()->Box_PointData->title(), QStringLiteral("Redizazmetric point"));
    for (U_RepUnit unit : {U_Temperature, U_Length, U_Humidity, U_Enthalpy, U_Airflow, U_Pressure, U_Density})
        EXPECT_EQ(TU_Form::GetNewIndex(unit), 0) << int(unit);

    {
        const windowtest::MessageBoxReader boxes(mtWarning, 20);
        m_window->close();
        QApplication::processEvents();
        ASSERT_EQ(boxes.Texts().size(), 1);
        const QStringList file{Registry::storeFile(RegRoot::CurrentUser)};
        const QString &text = boxes.Texts().first();
        EXPECT_TRUE(text.startsWith(TBaseMsg::GetUnicodeString(MsgSettingsNotStored, &file))) << text.toStdString();
        EXPECT_TRUE(text.endsWith(qEnvironmentVariable(kExpectedReason))) << text.toStdString();
    }
    m_window.reset();
    ResetStartupOperations();
}

TEST_F(UnusableStoreTest, StartsFromTheDefaults)
{
    if (!qEnvironmentVariable(kStoreFolder).isEmpty())
        GTEST_SKIP() << "the copy runs CopyStarts only";
    const QString base = m_dir.path();
    const auto encoded = [](const QString &path) { return QFile::encodeName(path); };

    // A ~/.config that a group of other users may write into.
    const QString sharedConfig = base + QStringLiteral("/home/.config");
    ASSERT_TRUE(QDir().mkpath(sharedConfig));
    const bool groupShared = testaccount::GiveSharedGroup(sharedConfig);
    ASSERT_EQ(::chmod(encoded(sharedConfig).constData(), groupShared ? 0775 : 0777), 0);
    const QFileInfo shared(sharedConfig);
    const QStringList sharedReason{sharedConfig,
                                   QStringLiteral("%1 %2 %3")
                                       .arg(QString::fromLatin1(groupShared ? "drwxrwxr-x" : "drwxrwxrwx"),
                                            shared.owner(), shared.group())};
    struct Case
    {
        const char *what;
        QString folder;
        QString reason;
    };
    std::vector<Case> cases{{"a group may write into ~/.config", sharedConfig + QStringLiteral("/corvane"),
                             TBaseMsg::GetUnicodeString(MsgSettingsFolderShared, &sharedReason)}};

    // Root with another user's home.
    if (::geteuid() == 0) {
        const QString theirs = base + QStringLiteral("/theirs");
        ASSERT_TRUE(QDir().mkpath(theirs + QStringLiteral("/.config")));
        ASSERT_EQ(::chown(encoded(theirs + QStringLiteral("/.config")).constData(), 65534, 65534), 0);
        ASSERT_EQ(::chown(encoded(theirs).constData(), 65534, 65534), 0);
        const QString owner = QFileInfo(theirs).owner();
        const QStringList reason{theirs, owner.isEmpty() ? QStringLiteral("65534") : owner};
        cases.push_back({"another user's home", theirs + QStringLiteral("/.config/corvane"),
                         TBaseMsg::GetUnicodeString(MsgSettingsFolderNotYours, &reason)});
    }

    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QProcess copy;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QString::fromLatin1(kStoreFolder), c.folder);
        env.insert(QString::fromLatin1(kExpectedReason), c.reason);
        copy.setProcessEnvironment(env);
        copy.setProcessChannelMode(QProcess::MergedChannels);
        copy.start(QCoreApplication::applicationFilePath(),
                   {QStringLiteral("--gtest_filter=UnusableStoreTest.CopyStarts")});
        ASSERT_TRUE(copy.waitForFinished(120000));
        const QByteArray output = copy.readAll();
        EXPECT_EQ(copy.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(copy.exitCode(), 0) << output.constData();
        EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.constData();
        EXPECT_FALSE(QFileInfo::exists(c.folder));
    }
}

// A "$2" in the settings folder's path is part of the name: the message
// shows both files as they are.
TEST_F(DamagedSettingsTest, TheMessageNamesAFolderWithAPlaceholderAsItIs)
{
    const QString before = Registry::userConfigDir();
    QTemporaryDir base;
    ASSERT_TRUE(base.isValid());
    const QString folder = base.path() + QStringLiteral("/a$2b");
    ASSERT_TRUE(QDir().mkdir(folder));
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0700), 0);
    Registry::setUserConfigDir(folder);
    const QString file = Registry::storeFile(RegRoot::CurrentUser);
    QFile store(file);
    ASSERT_TRUE(store.open(QIODevice::WriteOnly));
    ASSERT_GT(store.write("{\"Software\": {"), 0);
    store.close();
    ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0600), 0);

    QStringList texts;
    {
        const windowtest::MessageBoxReader boxes(mtWarning, 20);
        NoteDamagedSettings(nullptr);
        texts = boxes.Texts();
    }
    Registry::setUserConfigDir(before);
    ASSERT_EQ(texts.size(), 1);
    EXPECT_EQ(texts.first(), TBaseMsg::FillInParams(TBaseMsg::GetUnicodeString(MsgSettingsFileDamaged, nullptr),
                                                     {file, file + QStringLiteral(".bad")}));
    EXPECT_TRUE(texts.first().contains(file + QStringLiteral(" was damaged"))) << texts.first().toStdString();
}

TEST_F(DamagedSettingsTest, TheStartSaysSoOnceAndKeepsTheFileAside)
{
    startuptest::StoreLaterStartSettings(); // what an earlier start left
    const QString file = Registry::storeFile(RegRoot::CurrentUser);
    QFile store(file);
    ASSERT_TRUE(store.open(QIODevice::ReadWrite));
    const QByteArray damaged = store.read(store.size() / 2);
    ASSERT_TRUE(store.resize(damaged.size()));
    store.close();
    SetStartupOperations(WithoutFirstStartDialogs());

    const QStringList params{file, file + QStringLiteral(".bad")};
    StartTwice(TBaseMsg::GetUnicodeString(MsgSettingsFileDamaged, &params));
    QFile kept(file + QStringLiteral(".bad"));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), damaged);
    // The store is whole again: what the closing saved reads back.
    Registry units(RegRoot::CurrentUser, platform::RegAccess::Read);
    ASSERT_TRUE(units.openKey(QStringLiteral("Software\\Corvane\\Nimbrel\\Units"), false));
    EXPECT_EQ(units.readInteger(QStringLiteral("Units1")), 0);
}

// A settings file another account made while it could write into the folder,
// and can still rewrite through a second name in its home: the start keeps
// it aside without reading it, and says so once, naming what was found.
TEST_F(DamagedSettingsTest, TheStartNamesASettingsFileThatWasNotTheUsersAlone)
{
    startuptest::StoreLaterStartSettings();
    const QString file = Registry::storeFile(RegRoot::CurrentUser);
    const QByteArray path = QFile::encodeName(file);
    QTemporaryDir theirHome;
    ASSERT_TRUE(theirHome.isValid());
    ASSERT_EQ(::link(path.constData(), QFile::encodeName(theirHome.filePath(QStringLiteral("settings"))).constData()),
              0);
    ASSERT_EQ(::chmod(path.constData(), 0666), 0);
    // As root the file is given to another account; else it is the user's
    // own, which its second name and its mode make no less foreign.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(path.constData(), 65534, 65534), 0);
    }
    const QFileInfo planted(file);
    const QString found = QStringLiteral("-rw-rw-rw- 2 %1 %2").arg(planted.owner(), planted.group());
    SetStartupOperations(WithoutFirstStartDialogs());
    platform::TakeForeignFiles();

    const QStringList params{file, found, file + QStringLiteral(".bad")};
    StartTwice(TBaseMsg::GetUnicodeString(MsgSettingsFileForeign, &params));
    // The store the closing saved is the user's alone.
    struct stat st;
    ASSERT_EQ(::stat(path.constData(), &st), 0);
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// Another account's settings file that the user may not read (mode 0600),
// planted while the folder was open to it, and a folder of that account's
// at the first kept-aside name: the start keeps the file aside under the
// next name without reading it, says so once, and the closing saves the
// user's settings. Root may read any file, so the start runs in a copy of
// this program as "nobody".
TEST_F(DamagedSettingsTest, TheStartKeepsAsideAnotherAccountsSettingsFileThatTheUserCannotRead)
{
    if (!qEnvironmentVariable(kPlantedFolder).isEmpty())
        GTEST_SKIP() << "the copy runs CopyFindsAPlantedSettingsFile only";
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to plant another account's file";
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    if (setpriv.isEmpty())
        GTEST_SKIP() << "setpriv is not available to run the program as another user";
    const auto encoded = [](const QString &path) { return QFile::encodeName(path); };
    QTemporaryDir base;
    ASSERT_TRUE(base.isValid());
    ASSERT_EQ(::chmod(encoded(base.path()).constData(), 0755), 0);
    const QString folder = base.path() + QStringLiteral("/corvane");
    ASSERT_EQ(::mkdir(encoded(folder).constData(), 0700), 0);
    ASSERT_EQ(::chown(encoded(folder).constData(), kNobody, kNobody), 0);
    const QString file = folder + QStringLiteral("/registry.json");
    {
        QFile store(file);
        ASSERT_TRUE(store.open(QIODevice::WriteOnly));
        store.write("{\"nimbrel-registry\":1,\"root\":{\"keys\":[{\"name\":\"Software\"}]}}");
    }
    ASSERT_EQ(::chmod(encoded(file).constData(), 0600), 0);
    ASSERT_EQ(::chown(encoded(file).constData(), kThirdAccount, kThirdAccount), 0);
    const QString bad = file + QStringLiteral(".bad");
    ASSERT_TRUE(QDir().mkpath(bad));
    {
        QFile inside(bad + QStringLiteral("/theirs"));
        ASSERT_TRUE(inside.open(QIODevice::WriteOnly));
    }
    ASSERT_EQ(::chown(encoded(bad).constData(), kThirdAccount, kThirdAccount), 0);
    struct stat planted;
    ASSERT_EQ(::stat(encoded(file).constData(), &planted), 0);

    QProcess copy;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The copy makes a sandbox of its own in the shared temporary folder.
    env.remove(QStringLiteral("NIMBREL_TEST_SANDBOX"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QString::fromLatin1(kPlantedFolder), folder);
    copy.setProcessEnvironment(env);
    copy.setProcessChannelMode(QProcess::MergedChannels);
    copy.setWorkingDirectory(QDir::tempPath());
    copy.start(setpriv, {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                         QStringLiteral("--clear-groups"), QCoreApplication::applicationFilePath(),
                         QStringLiteral("--gtest_filter=DamagedSettingsTest.CopyFindsAPlantedSettingsFile")});
    ASSERT_TRUE(copy.waitForFinished(120000));
    const QByteArray output = copy.readAll();
    if (copy.exitCode() == 126 || copy.exitCode() == 127)
        GTEST_SKIP() << "this program cannot be run as nobody here: " << output.constData();
    EXPECT_EQ(copy.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(copy.exitCode(), 0) << output.constData();
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.constData();

    struct stat kept;
    ASSERT_EQ(::stat(encoded(bad + QStringLiteral(".1")).constData(), &kept), 0);
    EXPECT_EQ(kept.st_ino, planted.st_ino);
    EXPECT_EQ(kept.st_uid, kThirdAccount);
    EXPECT_TRUE(QFileInfo::exists(bad + QStringLiteral("/theirs")));
}

TEST_F(DamagedSettingsTest, CopyFindsAPlantedSettingsFile)
{
    const QString folder = qEnvironmentVariable(kPlantedFolder);
    if (folder.isEmpty())
        GTEST_SKIP() << "runs only as a copy started by "
                        "TheStartKeepsAsideAnotherAccountsSettingsFileThatTheUserCannotRead";
    Registry::setUserConfigDir(folder);
    const QString file = Registry::storeFile(RegRoot::CurrentUser);
    const QByteArray path = QFile::encodeName(file);
    ASSERT_NE(::access(path.constData(), R_OK), 0) << "the settings file must be unreadable here";
    struct stat planted;
    ASSERT_EQ(::lstat(path.constData(), &planted), 0);
    const QString found = platform::ListingOf(planted, true);
    EXPECT_TRUE(found.startsWith(QLatin1String("-rw------- 1 "))) << found.toStdString();
    SetStartupOperations(WithoutFirstStartDialogs());
    platform::TakeForeignFiles();

    const QStringList params{file, found, file + QStringLiteral(".bad.1")};
    StartTwice(TBaseMsg::GetUnicodeString(MsgSettingsFileForeign, &params));
    // What the closing saved is the user's alone and reads back.
    struct stat st;
    ASSERT_EQ(::stat(path.constData(), &st), 0);
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    Registry units(RegRoot::CurrentUser, platform::RegAccess::Read);
    EXPECT_TRUE(units.openKey(QStringLiteral("Software\\Corvane\\Nimbrel\\Units"), false));
}
