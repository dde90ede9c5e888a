// The start-up sequence driven through the main window's first showing,
// offscreen, with the registry store in a temporary folder. The dialogs that
// come up are answered as a user would; operations that would install into
// the desktop, delete the program file or end the process are stand-ins
// that record what they were asked (StartupTestUtil.h). The last tests run
// the real program, whose early ends go through the real HaltProgram.

#include "app/StartupSequence.h"
#include "air/SI_Units.h"
#include "app/Diagram.h"
#include "app/ProgramEntry.h"
#include "app/StartupTestUtil.h"
#include "common/EnvGuard.h"
#include "common/Sandbox.h"
#include "dialogs/BaseMsgMan.h"
#include "dialogs/DialogTestUtil.h"
#include "dialogs/ExcelXMLGlossaryIO.h"
#include "dialogs/FrameBottomPanelExt.h"
#include "dialogs/LangSupport.h"
#include "dialogs/MsgMan.h"
#include "dialogs/UnicodeGlossary.h"
#include "platform/Registry.h"
#include "service/ApplicationUtils.h"
#include "service/AutoUpgrade.h"
#include "service/AutoUpgradeHint.h"
#include "service/VersionUtils.h"

#include "ui_Diagram.h"

#include <QApplication>
#include <QBuffer>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>

#include <sys/stat.h>
#include <unistd.h>

using platform::Registry;
using startuptest::StartupRecord;

namespace {

// The program path the tests expect the sequence to pass on: it is the only argument
// ApplicationStartupActions receives, and it appears in the expected installation calls and in the
// uninstall error texts.
const QString kProgram = QStringLiteral("/opt/nimbrel/nimbrel");
// The title expected as CheckDefaultLocale's title; uninstall tests also use it to find the
// uninstall entry through UninstallKeyPath.
const QString kTitle = QStringLiteral("Nimbrel Program");

// Dialog class names as the watcher reports them.
const QString kLocaleDialog = QStringLiteral("dialog TFrmLocaleChoice");
// Each name is "dialog " plus the class name from the meta-object, the same form DialogScript
// writes to the record. These names are the keys of the handler maps.
const QString kDisclaimer = QStringLiteral("dialog TFrm_License");
const QString kReminder = QStringLiteral("dialog TFrmAutoUpgradeHint");
const QString kMessageBox = QStringLiteral("dialog TBaseMsg");

// Returns the first row whose item data, read as unsigned, equals n, or -1 if there is none.
// setCurrentIndex(-1) then clears the combo's selection instead of picking a wrong row.
int IndexCarrying(const QComboBox *cmb, std::uint32_t n)
{
    for (int i = 0; i < cmb->count(); ++i)
        if (cmb->itemData(i).toUInt() == n)
            return i;
    return -1;
}

// Finds the bottom panel by its object name "Frm_Bottom". Returns null when the dialog has none,
// and Click turns that into a failed assertion.
QPushButton *BottomOk(QWidget *dlg)
{
    auto *frame = dlg->findChild<TFraBottomPanelExt *>(QStringLiteral("Frm_Bottom"));
    return frame ? frame->Btn_OK() : nullptr;
}

// Same lookup as BottomOk, for the Cancel button of the same panel.
QPushButton *BottomCancel(QWidget *dlg)
{
    auto *frame = dlg->findChild<TFraBottomPanelExt *>(QStringLiteral("Frm_Bottom"));
    return frame ? frame->Btn_Cancel() : nullptr;
}

// The ASSERTs return from Click at once, so a missing or disabled button fails the test and is
// never clicked.
void Click(QPushButton *button)
{
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(button->isEnabled()) << button->objectName().toStdString();
    button->click();
}

// Answers every modal dialog that comes up while it lives, once each: the
// dialog's class (and a message box's text) goes to the record, then the
// handler for that class acts on it. Unhandled dialogs are closed, so a
// broken test fails instead of hanging.
class DialogScript
{
public:
    using Handler = std::function<void(QWidget *)>;

    // Polls for modal dialogs every 10 ms. A modal dialog runs its own event loop, and the timer
    // still fires inside it, so dialogs opened during the window's first showing are answered.
    DialogScript(std::shared_ptr<StartupRecord> record, std::map<QString, Handler> handlers)
        : m_record(std::move(record)), m_handlers(std::move(handlers))
    {
        // Each tick looks only at the active modal widget, so nested dialogs are handled one at a
        // time, innermost first.
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            QWidget *w = QApplication::activeModalWidget();
            // The "seenByScript" property marks a handled dialog. A dialog still open on a later
            // tick is then neither recorded nor answered twice.
            if (!w || !w->isVisible() || w->property("seenByScript").toBool())
                return;
            w->setProperty("seenByScript", true);
            // For example, a TFrm_License dialog is recorded as "dialog TFrm_License", which
            // matches kDisclaimer. It goes into the same list as the operations' calls, so the
            // order of dialogs and operations can be compared.
            const QString name = QStringLiteral("dialog ") + QString::fromLatin1(w->metaObject()->className());
            m_record->calls << name;
            // Only dialogs with a Txt_Message plain text edit add a text. This is how MessageTexts
            // collects the message boxes' texts in order.
            if (auto *text = w->findChild<QPlainTextEdit *>(QStringLiteral("Txt_Message")))
                m_texts << text->toPlainText();
            auto it = m_handlers.find(name);
            // An unhandled dialog is still recorded before it is closed, so an expected call list
            // shows it.
            if (it == m_handlers.end()) {
                w->close();
                return;
            }
            it->second(w);
            // A handler whose check failed may have left the dialog open.
            QTimer::singleShot(5000, w, [w] {
                if (w->isVisible()) {
                    ADD_FAILURE() << "dialog left open: " << w->metaObject()->className();
                    w->close();
                }
            });
        });
        // Started in the constructor, so the script answers dialogs from its creation until it is
        // destroyed.
        m_timer.start(10);
    }

    // Texts of the message boxes seen, in order.
    const QStringList &MessageTexts() const { return m_texts; }

private:
    // Shared with the operations made by Operations(), so dialogs and operation calls land in one
    // ordered list.
    std::shared_ptr<StartupRecord> m_record;
    // Keyed by the recorded dialog name, e.g. kReminder.
    std::map<QString, Handler> m_handlers;
    QStringList m_texts;
    // A member, so polling stops when the script is destroyed. In Start the script is local, so
    // dialogs are answered only during that call.
    QTimer m_timer;
};

// Chooses the United States and English and confirms.
void ChooseEnglish(QWidget *dlg)
{
    // Both combos are found by object name; if either is missing, the ASSERTs below end the
    // handler before any click.
    auto *country = dlg->findChild<QComboBox *>(QStringLiteral("Cmb_Country"));
    auto *language = dlg->findChild<QComboBox *>(QStringLiteral("Cmb_Language"));
    ASSERT_NE(country, nullptr);
    ASSERT_NE(language, nullptr);
    // The country combo carries country codes, so the code is derived from the language id. The
    // language combo carries the id itself.
    country->setCurrentIndex(IndexCarrying(country, CTLangSupport::CountryCode(1033)));
    language->setCurrentIndex(IndexCarrying(language, 1033));
    Click(BottomOk(dlg));
}

// The disclaimer is confirmed through the shared bottom panel.
void ConfirmDisclaimer(QWidget *dlg)
{
    Click(BottomOk(dlg));
}

// The reminder's OK is looked up directly by object name "Btn_OK", not inside a Frm_Bottom panel
// as in the other dialogs.
void ConfirmReminder(QWidget *dlg)
{
    Click(dlg->findChild<QPushButton *>(QStringLiteral("Btn_OK")));
}

// The answers of a user starting the program for the first time.
std::map<QString, DialogScript::Handler> FirstStartAnswers()
{
    // Message boxes have no handler here, so any that come up on a first start are closed
    // unanswered.
    return {{kLocaleDialog, ChooseEnglish}, {kDisclaimer, ConfirmDisclaimer}, {kReminder, ConfirmReminder}};
}

// A glossary workbook as the resource would hold it.
QByteArray GlossaryBytes(std::uint32_t language, const std::vector<std::pair<QString, QString>> &terms)
{
    // Builds a glossary with one target language and the given term pairs. It then writes it
    // through the same Excel XML writer into an in-memory buffer, and returns the bytes.
    CTUnicodeGlossary glossary;
    glossary.SetTargetLanguage(language);
    for (const auto &[term, translation] : terms)
        glossary.AddTermNoNonsense(term, translation);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    CTExcelXMLGlossaryIO().SaveGlossary(&buffer, &glossary);
    return buffer.data();
}

// Each call gives a new read-only buffer over the captured bytes, opened at position 0. A sequence
// that opens the resource more than once reads it whole each time.
std::function<std::unique_ptr<QIODevice>()> OpenerFor(const QByteArray &bytes)
{
    return [bytes]() -> std::unique_ptr<QIODevice> {
        auto buffer = std::make_unique<QBuffer>();
        buffer->setData(bytes);
        buffer->open(QIODevice::ReadOnly);
        return buffer;
    };
}

// Each test gets its own registry folders, a fresh unit table and a new record; TearDown puts
// every global the sequence touches back.
class StartupSequenceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // User and system stores go into separate subfolders of a temporary folder that is deleted
        // with the fixture.
        ASSERT_TRUE(m_dir.isValid());
        Registry::setUserConfigDir(m_dir.filePath(QStringLiteral("user")));
        Registry::setSystemConfigDir(m_dir.filePath(QStringLiteral("system")));
        // A message form is created only when none exists; m_messages owns it, and TearDown
        // destroys it.
        if (!DlgForm)
            m_messages = std::make_unique<TDlgForm>(); // message texts 0 .. 12
        // The unit table is rebuilt, so each test starts from the table InitializeUnits makes, not
        // one an earlier test's glossary translated.
        TU_Form::CleanupUnits();
        TU_Form::InitializeUnits();
        // A loaded glossary changes LanguageID (1031 in the small-glossary test); TearDown
        // restores the saved value.
        m_languageBefore = LanguageID;
        m_record = std::make_shared<StartupRecord>();
    }

    void TearDown() override
    {
        // The window goes first, while the store folders still point into the temporary folder, so
        // anything written as it goes lands there.
        m_window.reset();
        dlgtest::FlushDeferredDeletes();
        ResetStartupOperations();
        // The glossary load installs a hook that translates dialogs as they load; clearing it
        // keeps later tests untranslated.
        TBasicDialog::SetLoadedHook({});
        LanguageID = m_languageBefore;
        // These globals are set by the sequence; clearing them makes the next test begin as before
        // any start.
        CommonRegistryKey.clear();
        ProgramRegistryKey.clear();
        CurrentVersionName.clear();
        m_messages.reset();
        TU_Form::CleanupUnits();
        // Empty strings are passed last, once nothing else can write to the store.
        Registry::setUserConfigDir(QString());
        Registry::setSystemConfigDir(QString());
    }

    // Stand-ins for installation and the end of the program, the rest real.
    TStartupOperations Operations(const QStringList &parameters = {})
    {
        // All operations share m_record, and the parameters are what the sequence sees as the
        // command line.
        return startuptest::RecordingOperations(m_record, parameters);
    }

    // Creates the window with the operations and shows it: the first showing
    // runs the sequence, answering dialogs with the given handlers.
    TDlgDiagram &Start(const TStartupOperations &ops, std::map<QString, DialogScript::Handler> answers = {})
    {
        // The previous window is destroyed, and its deferred deletions are run, before the new
        // operations take effect.
        m_window.reset();
        dlgtest::FlushDeferredDeletes();
        // The operations must be in place before the window exists, because its first showing runs
        // the sequence.
        SetStartupOperations(ops);
        DialogScript script(m_record, std::move(answers));
        m_window = std::make_unique<TDlgDiagram>();
        m_window->show();
        // The window's first showing runs the sequence, and any modal dialogs block inside this
        // call until the script answers them.
        QApplication::processEvents();
        // Copied before the local script is destroyed at the end of this call.
        m_messageTexts = script.MessageTexts();
        return *m_window;
    }

    // Storing a locale lets the locale check pass without its dialog, as the tests that call it
    // expect no kLocaleDialog.
    static void StoreLocale() { TFrmAutoUpgradeHint::SetLocaleData(int(CTLangSupport::CountryCode(1033)), 1033); }

    // Returns nullopt when the Version key is missing, i.e. no start has been counted; otherwise
    // the stored Name.
    static std::optional<QString> VersionName()
    {
        Registry reg;
        if (!reg.openKeyReadOnly(QString::fromLatin1(kProgramRegistryKey) + QStringLiteral("\\Version")))
            return std::nullopt;
        return reg.readString(QStringLiteral("Name"));
    }

    // Same key as VersionName. The "Used" count goes 1, 2, 3 over three starts of one version and
    // back to 1 for a new version.
    static std::optional<int> UsedCount()
    {
        Registry reg;
        if (!reg.openKeyReadOnly(QString::fromLatin1(kProgramRegistryKey) + QStringLiteral("\\Version")))
            return std::nullopt;
        return reg.readInteger(QStringLiteral("Used"));
    }

    // Uses a Registry opened with its default arguments.
    static bool KeyExists(const char *key) { return Registry().keyExists(QString::fromLatin1(key)); }

    // The window was closed as a user would after an end before the set-up:
    // nothing of it may be stored.
    void ExpectNothingStoredOnClose()
    {
        // An end before the set-up must leave IsSetUp false, and closing must not create the units
        // or preferences keys.
        ASSERT_TRUE(m_window);
        EXPECT_FALSE(m_window->IsSetUp());
        m_window->close();
        EXPECT_FALSE(KeyExists(kUnitsRegistryKey));
        EXPECT_FALSE(KeyExists(kPreferencesRegistryKey));
    }

    // Holds the "user" and "system" store folders and the tests' application folders; removed when
    // the fixture goes.
    QTemporaryDir m_dir;
    std::unique_ptr<TDlgForm> m_messages;
    std::unique_ptr<TDlgDiagram> m_window;
    std::shared_ptr<StartupRecord> m_record;
    // Filled by Start from the script: the message boxes' texts, in the order they came up.
    QStringList m_messageTexts;
    // Overwritten in SetUp with the LanguageID in force before the test.
    std::uint32_t m_languageBefore = 1033;
};

QString ExpectedCreateStartMenuItem()
{
    // The fields are joined by '|' as the recording operations write them; the program path is
    // kProgram.
    return QStringLiteral("CreateStartMenuItem true|Corvane|Nimbrel Program|/opt/nimbrel/nimbrel||0|true|Uninstall|1");
}

QString ExpectedCreateUninstallEntry()
{
    // The version and the maker's web page are filled in at run time, so the string follows the
    // build.
    return QStringLiteral(
               "CreateUninstallEntry true|Nimbrel Program|/opt/nimbrel/nimbrel|Nimbrel Program|Corvane|%1|%2|")
        .arg(CTVersionUtils::GetVersion())
        .arg(QString::fromLatin1(kMakerWebPage));
}

TEST_F(StartupSequenceTest, FirstStartRunsTheStepsInOrder)
{
    // Recording operations for installation and ending; the three steps below are wrapped around
    // the real ones.
    TStartupOperations ops = Operations();
    // The checks and actions stay real; the wrappers note when they run and
    // what the window looked like then.
    const TStartupOperations real = DefaultStartupOperations();
    // Each step adds three entries: its name, the two registry keys at that moment, and whether
    // the window was set up, with its caption.
    auto snapshot = [this](const QString &step) {
        m_record->calls << step;
        m_record->calls << QStringLiteral("keys ") + CommonRegistryKey + QLatin1Char('|') + ProgramRegistryKey;
        m_record->calls << QStringLiteral("set up ") + startuptest::Flag(m_window->IsSetUp()) + QLatin1Char('|')
                               + m_window->windowTitle();
    };
    // Also checks that the locale check is given the main window as owner and kTitle as title.
    ops.CheckDefaultLocale = [&](QWidget *owner, const QString &title) {
        EXPECT_EQ(owner, m_window.get());
        EXPECT_EQ(title, kTitle);
        snapshot(QStringLiteral("CheckDefaultLocale"));
        return real.CheckDefaultLocale(owner, title);
    };
    ops.CheckTesseloConfiguration = [&](QWidget *owner, const QString &title) {
        snapshot(QStringLiteral("CheckTesseloConfiguration"));
        return real.CheckTesseloConfiguration(owner, title);
    };
    ops.ApplicationStartupActions = [&](QWidget *owner, const QString &title, const QString &runCountID,
                                        const TStartupOperations::TNotifyCallback &license,
                                        const QStringList &arguments) {
        snapshot(QStringLiteral("ApplicationStartupActions ") + runCountID);
        // The arguments are the program path alone, so no parameter reaches the actions on a plain
        // start.
        EXPECT_EQ(arguments, QStringList{kProgram});
        EXPECT_TRUE(static_cast<bool>(license));
        real.ApplicationStartupActions(owner, title, runCountID, license, arguments);
    };

    m_window.reset();
    SetStartupOperations(ops);
    DialogScript script(m_record, FirstStartAnswers());
    m_window = std::make_unique<TDlgDiagram>();
    m_window->show();
    QApplication::processEvents();

    // Both keys are already set when the first check runs, and stay the same through the three
    // steps.
    const QString keys = QStringLiteral("keys Software\\Corvane|Software\\Corvane\\Brantmoor\\Quillfeather");
    // The window is still not set up and its caption is bare "Nimbrel" through every step, i.e.
    // the set-up comes after all three.
    const QString before = QStringLiteral("set up false|Nimbrel");
    // Order: installation refresh (no self-delete, menu item, uninstall entry), then the locale
    // check and its dialog, the configuration check with no dialog, and the start-up actions with
    // disclaimer and reminder.
    const QStringList expected{
        QStringLiteral("DeleteExecutable false"),
        ExpectedCreateStartMenuItem(),
        ExpectedCreateUninstallEntry(),
        QStringLiteral("CheckDefaultLocale"), keys, before,
        kLocaleDialog,
        QStringLiteral("CheckTesseloConfiguration"), keys, before,
        QStringLiteral("ApplicationStartupActions ") + StartupRunCountID(), keys, before,
        kDisclaimer,
        kReminder,
    };
    EXPECT_EQ(m_record->calls, expected);
    EXPECT_FALSE(m_record->halted);
    EXPECT_TRUE(m_window->IsSetUp());
    // After the sequence the caption gains a blank and the version text, and the run count ID is
    // that text with a trailing blank.
    EXPECT_EQ(m_window->windowTitle(), QStringLiteral("Nimbrel ") + StartupVersionText());
    EXPECT_EQ(StartupRunCountID(), StartupVersionText() + QLatin1Char(' '));
}

TEST_F(StartupSequenceTest, CaptionEndsInTheVersionTextAfterABlank)
{
    // Leaves what an earlier start would have stored, so no first-start dialog comes up.
    startuptest::StoreLaterStartSettings();
    TDlgDiagram &w = Start(Operations());
    ASSERT_TRUE(w.IsSetUp());
    const QString version = StartupVersionText();
    // The version text must begin with three dot-separated numbers, e.g. "2.3.1".
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d+\\.\\d+\\.\\d+")).match(version).hasMatch())
        << version.toStdString();
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Nimbrel ") + version);
    // No dialog on a later start, and the installation is rewritten again.
    EXPECT_EQ(m_record->calls, (QStringList{QStringLiteral("DeleteExecutable false"), ExpectedCreateStartMenuItem(),
                                            ExpectedCreateUninstallEntry()}));
}

TEST_F(StartupSequenceTest, StartRemovesOnlyStaleDownloadFiles)
{
    // The shared temporary folder of the program, not m_dir, so the test removes its own files at
    // the end.
    const QString folder = CTApplicationUtils::TemporaryFolder();
    ASSERT_FALSE(folder.isEmpty());
    const QString stale = folder + QStringLiteral("/Upd1A.tmp"), fresh = folder + QStringLiteral("/Upd2B.tmp");
    for (const QString &path : {stale, fresh}) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        if (path == stale) {
            // Dated StaleDownloadSeconds plus one minute in the past, so it is just over the
            // limit; the fresh file keeps the current time.
            ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTime().addSecs(-TFrmAutoUpgrade::StaleDownloadSeconds - 60),
                                      QFileDevice::FileModificationTime));
        }
    }
    startuptest::StoreLaterStartSettings();
    Start(Operations());
    EXPECT_FALSE(QFileInfo::exists(stale));
    EXPECT_TRUE(QFileInfo::exists(fresh));
    // Removed here because nothing else cleans this shared folder.
    QFile::remove(fresh);
}

TEST_F(StartupSequenceTest, SequenceRunsOnlyAtTheFirstShowing)
{
    startuptest::StoreLaterStartSettings();
    TDlgDiagram &w = Start(Operations());
    const QString caption = w.windowTitle();
    const QStringList calls = m_record->calls;
    // Hiding and showing again must neither change the caption nor add calls: only the first
    // showing runs the sequence.
    w.hide();
    w.show();
    QApplication::processEvents();
    EXPECT_EQ(w.windowTitle(), caption);
    EXPECT_EQ(m_record->calls, calls);
}

TEST_F(StartupSequenceTest, UninstallConfirmedRemovesAndTellsThenEnds)
{
    StoreLocale();
    Start(Operations({QStringLiteral("/uninstall")}),
          {{kMessageBox, [](QWidget *box) {
                // One handler answers both boxes: the question shows Yes, while the closing notice
                // has only OK.
                auto *yes = dlgtest::Button(box, "Btn_Yes");
                if (yes && yes->isVisible())
                    Click(yes);
                else
                    Click(dlgtest::Button(box, "Btn_OK"));
            }}});

    // Removal happens only after the confirming box: menu item, entry, then the program file
    // (true), then the success box and the end.
    EXPECT_EQ(m_record->calls,
              (QStringList{kMessageBox, QStringLiteral("DeleteStartMenuItem Corvane|Nimbrel Program|true|Uninstall"),
                           QStringLiteral("DeleteUninstallEntry Nimbrel Program"),
                           QStringLiteral("DeleteExecutable true"), kMessageBox, QStringLiteral("HaltProgram")}));
    // Message 11 is the question and 10 the success notice, checked by id and by their English
    // texts.
    EXPECT_EQ(m_messageTexts, (QStringList{TBaseMsg::GetUnicodeString(11, nullptr),
                                           TBaseMsg::GetUnicodeString(10, nullptr)}));
    EXPECT_EQ(m_messageTexts.value(0), QStringLiteral("Are you sure to uninstall the Nimbrel Program?"));
    EXPECT_EQ(m_messageTexts.value(1), QStringLiteral("Nimbrel Program successfully uninstalled"));
    ExpectNothingStoredOnClose();
}

TEST_F(StartupSequenceTest, UninstallDeclinedEndsWithTheInstallationUntouched)
{
    StoreLocale();
    // The upper-case parameter is taken as an uninstall too, since the same question comes up.
    Start(Operations({QStringLiteral("/UNINSTALL")}),
          {{kMessageBox, [](QWidget *box) { Click(dlgtest::Button(box, "Btn_No")); }}});

    // Declining ends at once: no installation call is made, removal or refresh.
    EXPECT_EQ(m_record->calls, (QStringList{kMessageBox, QStringLiteral("HaltProgram")}));
    EXPECT_EQ(m_messageTexts, QStringList{TBaseMsg::GetUnicodeString(11, nullptr)});
    EXPECT_TRUE(CommonRegistryKey.isEmpty()); // ended before the keys were set
    ExpectNothingStoredOnClose();
}

TEST_F(StartupSequenceTest, UninstallThatCannotDeleteTheProgramFileSaysSo)
{
    TStartupOperations ops = Operations({QStringLiteral("/uninstall")});
    // A failing delete of the program file; the calls are still recorded with their flag.
    ops.DeleteExecutable = [this](bool initiate, const QStringList &, const QString &) {
        m_record->calls << QStringLiteral("DeleteExecutable ") + startuptest::Flag(initiate);
        return false;
    };
    Start(ops, {{kMessageBox, [](QWidget *box) {
                     auto *yes = dlgtest::Button(box, "Btn_Yes");
                     Click(yes && yes->isVisible() ? yes : dlgtest::Button(box, "Btn_OK"));
                 }}});

    ASSERT_EQ(m_messageTexts.size(), 2);
    // The second box must not claim success and must name the program path.
    EXPECT_NE(m_messageTexts[1], TBaseMsg::GetUnicodeString(10, nullptr));
    EXPECT_TRUE(m_messageTexts[1].contains(kProgram)) << m_messageTexts[1].toStdString();
    EXPECT_EQ(m_record->calls.last(), QStringLiteral("HaltProgram"));
}

// The real link and entry operations, in folders of the test.
TEST_F(StartupSequenceTest, UninstallRemovesWhatAnEarlierStartInstalled)
{
    const QString userApps = m_dir.filePath(QStringLiteral("user-apps"));
    const QString systemApps = m_dir.filePath(QStringLiteral("system-apps"));
    ASSERT_TRUE(QDir().mkpath(userApps));
    ASSERT_TRUE(QDir().mkpath(systemApps));
    // Point the real link code at the test's folders, restored when the guards go.
    EnvGuard user("NIMBREL_USER_APPLICATIONS_DIR", QFile::encodeName(userApps));
    EnvGuard system("NIMBREL_SYSTEM_APPLICATIONS_DIR", QFile::encodeName(systemApps));
    // The link folder and the entry root follow the same rights check, as the real installation
    // does.
    const QString linkFolder =
        (CTApplicationUtils::HaveAdministratorRights() ? systemApps : userApps) + QStringLiteral("/Corvane");
    const QString link = linkFolder + QStringLiteral("/Nimbrel Program.desktop");
    const QString uninstallLink = linkFolder + QStringLiteral("/Uninstall Nimbrel Program.desktop");
    const platform::RegRoot entryRoot = CTApplicationUtils::HaveAdministratorRights()
                                            ? platform::RegRoot::LocalMachine
                                            : platform::RegRoot::CurrentUser;
    auto entryExists = [&] {
        return Registry(entryRoot, platform::RegAccess::Read).keyExists(CTApplicationUtils::UninstallKeyPath(kTitle));
    };

    startuptest::StoreLaterStartSettings();
    // An earlier start installs the real links and entry in these folders.
    Start(startuptest::WithRealInstallation(Operations()));
    ASSERT_TRUE(m_window->IsSetUp());
    ASSERT_TRUE(QFile::exists(link));
    ASSERT_TRUE(QFile::exists(uninstallLink));
    ASSERT_TRUE(entryExists());
    {
        QFile f(uninstallLink);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        // The uninstall link must start the program with the /uninstall parameter.
        EXPECT_TRUE(f.readAll().contains("/uninstall"));
    }

    // Declined: all of it stays.
    Start(startuptest::WithRealInstallation(Operations({QStringLiteral("/uninstall")})),
          {{kMessageBox, [](QWidget *box) { Click(dlgtest::Button(box, "Btn_No")); }}});
    // Declining still ends the program, with the links and entry kept.
    EXPECT_TRUE(m_record->halted);
    EXPECT_TRUE(QFile::exists(link));
    EXPECT_TRUE(QFile::exists(uninstallLink));
    EXPECT_TRUE(entryExists());

    // Confirmed: links, their folder and the entry go.
    Start(startuptest::WithRealInstallation(Operations({QStringLiteral("/uninstall")})),
          {{kMessageBox, [](QWidget *box) {
                auto *yes = dlgtest::Button(box, "Btn_Yes");
                Click(yes && yes->isVisible() ? yes : dlgtest::Button(box, "Btn_OK"));
            }}});
    EXPECT_FALSE(QFile::exists(link));
    EXPECT_FALSE(QFile::exists(uninstallLink));
    // The vendor folder goes too once it is empty.
    EXPECT_FALSE(QFileInfo::exists(linkFolder));
    EXPECT_FALSE(entryExists());
    EXPECT_TRUE(m_record->calls.contains(QStringLiteral("DeleteExecutable true")));
}

// Yes when the box shows it, else OK, so one handler answers both the question and the notice.
void AnswerYesThenOK(QWidget *box)
{
    auto *yes = dlgtest::Button(box, "Btn_Yes");
    Click(yes && yes->isVisible() ? yes : dlgtest::Button(box, "Btn_OK"));
}

// What an uninstall could not remove, as its operations report it.
struct LeftCase
{
    // Shown as the parameter's name in test names and failure output.
    const char *name;
    // True when DeleteStartMenuItem reports failure.
    bool menuLeft;
    // True when DeleteUninstallEntry reports failure.
    bool entryLeft;
};

// gtest prints the parameter with this instead of its raw bytes.
void PrintTo(const LeftCase &c, std::ostream *os)
{
    *os << c.name;
}

// Each failure alone and both together.
const LeftCase kLeftCases[] = {{"MenuEntries", true, false}, {"UninstallEntry", false, true}, {"Both", true, true}};

std::string LeftCaseName(const ::testing::TestParamInfo<LeftCase> &info)
{
    return info.param.name;
}

// The parameter and the fixture together: each case runs with the fixture's store folders and
// record.
class UninstallLeftTest : public StartupSequenceTest, public ::testing::WithParamInterface<LeftCase>
{};

// Whatever is left, the program file is not deleted (so the user can
// uninstall again), no success is claimed and the error box says what is
// left, naming the program file.
TEST_P(UninstallLeftTest, ProgramFileIsKeptAndWhatIsLeftIsNamed)
{
    const LeftCase &c = GetParam();
    TStartupOperations ops = Operations({QStringLiteral("/uninstall")});
    ops.DeleteStartMenuItem = [this, c](const QString &, const QString &, bool, const QString &) {
        m_record->calls << QStringLiteral("DeleteStartMenuItem");
        // Returning false reports that menu entries were left.
        return !c.menuLeft;
    };
    ops.DeleteUninstallEntry = [this, c](const QString &) {
        m_record->calls << QStringLiteral("DeleteUninstallEntry");
        return !c.entryLeft;
    };
    Start(ops, {{kMessageBox, AnswerYesThenOK}});

    // DeleteExecutable is missing from the expected list: after a failed removal the program file
    // is not deleted.
    EXPECT_EQ(m_record->calls,
              (QStringList{kMessageBox, QStringLiteral("DeleteStartMenuItem"), QStringLiteral("DeleteUninstallEntry"),
                           kMessageBox, QStringLiteral("HaltProgram")}));
    ASSERT_EQ(m_messageTexts.size(), 2);
    const QString &text = m_messageTexts[1];
    EXPECT_NE(text, TBaseMsg::GetUnicodeString(10, nullptr));
    // Takes the template's text before its first "$1" and looks for it in the box. For "Menu
    // entries left in $1" it looks for "Menu entries left in ". An empty start counts as not said.
    const auto says = [&text](int id) {
        const QString start = TBaseMsg::GetUnicodeString(id, nullptr).section(QStringLiteral("$1"), 0, 0);
        return !start.isEmpty() && text.contains(start);
    };
    EXPECT_EQ(says(MsgMenuEntriesLeft), c.menuLeft) << text.toStdString();
    EXPECT_EQ(says(MsgUninstallEntryLeft), c.entryLeft) << text.toStdString();
    const QStringList kept{kProgram};
    // The box ends with the kept-file message filled with the program path.
    EXPECT_TRUE(text.endsWith(TBaseMsg::GetUnicodeString(MsgProgramFileKept, &kept))) << text.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Left, UninstallLeftTest, ::testing::ValuesIn(kLeftCases), LeftCaseName);

// The same with the real removal, in folders of the test that cannot be
// changed: a read-only menu folder, a read-only settings folder. Root may
// write into read-only folders, so under root the case runs in a copy of
// this program started as the user "nobody".
class UninstallReadOnlyTest : public UninstallLeftTest
{
protected:
    // Runs this test in a copy of the program as "nobody"; false when that
    // cannot be done here.
    bool RunAsNobody(std::string *output, int *exitCode)
    {
        // Without setpriv nothing is run and false is returned, so the test is skipped.
        const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
        if (setpriv.isEmpty())
            return false;
        // The copy reruns this very test, with its parameter's suffix, through a gtest filter
        // built from the running test's names.
        const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The copy makes a sandbox of its own in the shared temporary folder.
        env.remove(QStringLiteral("NIMBREL_TEST_SANDBOX"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        QProcess child;
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.setWorkingDirectory(QDir::tempPath());
        // setpriv sets real and effective user and group to 65534 with no supplementary groups,
        // then runs this test program.
        child.start(setpriv,
                    {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups"),
                     QCoreApplication::applicationFilePath(),
                     QStringLiteral("--gtest_filter=%1.%2")
                         .arg(QString::fromLatin1(info->test_suite_name()), QString::fromLatin1(info->name()))});
        // Killed after two minutes so a hanging copy cannot hold up the run.
        if (!child.waitForFinished(120000)) {
            child.kill();
            child.waitForFinished(10000);
        }
        *output = child.readAll().toStdString();
        *exitCode = child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
        // Exit codes 126 and 127 are taken to mean the copy could not be started, which the caller
        // reports as a skip.
        return *exitCode != 126 && *exitCode != 127;
    }
};

TEST_P(UninstallReadOnlyTest, ProgramFileIsKeptAndWhatIsLeftIsNamed)
{
    const LeftCase &c = GetParam();
    // In the copy the effective user is no longer 0, so the copy takes the path below.
    if (::geteuid() == 0) {
        std::string output;
        int exitCode = -1;
        if (!RunAsNobody(&output, &exitCode))
            GTEST_SKIP() << "this program cannot be run as nobody here: " << output;
        // The parent passes only if the copy exited with 0 and its output reports one passed test.
        EXPECT_EQ(exitCode, 0) << output;
        EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
        return;
    }

    const QString userApps = m_dir.filePath(QStringLiteral("user-apps"));
    ASSERT_TRUE(QDir().mkpath(userApps));
    EnvGuard user("NIMBREL_USER_APPLICATIONS_DIR", QFile::encodeName(userApps));
    const QString linkFolder = userApps + QStringLiteral("/Corvane");
    const QStringList links{linkFolder + QStringLiteral("/Nimbrel Program.desktop"),
                            linkFolder + QStringLiteral("/Uninstall Nimbrel Program.desktop")};
    // Its folder is made read-only to keep the uninstall entry from being removed.
    const QString store = Registry::storeFile(platform::RegRoot::CurrentUser);
    const auto entryExists = [] {
        return Registry(platform::RegRoot::CurrentUser, platform::RegAccess::Read)
            .keyExists(CTApplicationUtils::UninstallKeyPath(kTitle));
    };

    // Installed by an earlier start.
    startuptest::StoreLaterStartSettings();
    Start(startuptest::WithRealInstallation(Operations()));
    ASSERT_TRUE(m_window->IsSetUp());
    for (const QString &link : links)
        ASSERT_TRUE(QFile::exists(link)) << link.toStdString();
    ASSERT_TRUE(entryExists());

    const QString configFolder = QFileInfo(store).path();
    const auto setMode = [](const QString &folder, mode_t mode) {
        return ::chmod(QFile::encodeName(folder).constData(), mode) == 0;
    };
    if (c.menuLeft) {
        // 0555 lets the links be read but not removed from the folder.
        ASSERT_TRUE(setMode(linkFolder, 0555));
    }
    if (c.entryLeft) {
        ASSERT_TRUE(setMode(configFolder, 0555));
    }
    Start(startuptest::WithRealInstallation(Operations({QStringLiteral("/uninstall")})),
          {{kMessageBox, AnswerYesThenOK}});
    // Modes are restored right after the start, before any check that could return, so the
    // temporary folder can still be deleted.
    setMode(linkFolder, 0755);
    setMode(configFolder, 0700);

    EXPECT_TRUE(m_record->halted);
    // With anything left, the program file must not be deleted.
    EXPECT_FALSE(m_record->calls.contains(QStringLiteral("DeleteExecutable true")));
    for (const QString &link : links)
        EXPECT_EQ(QFile::exists(link), c.menuLeft) << link.toStdString();
    EXPECT_EQ(entryExists(), c.entryLeft);
    ASSERT_EQ(m_messageTexts.size(), 2);
    const QString &text = m_messageTexts[1];
    const QStringList folder{linkFolder};
    const QStringList file{store};
    const QStringList kept{kProgram};
    // The folder named is the link folder for menu entries and the store file for the uninstall
    // entry.
    EXPECT_EQ(text.contains(TBaseMsg::GetUnicodeString(MsgMenuEntriesLeft, &folder)), c.menuLeft) << text.toStdString();
    EXPECT_EQ(text.contains(TBaseMsg::GetUnicodeString(MsgUninstallEntryLeft, &file)), c.entryLeft)
        << text.toStdString();
    EXPECT_TRUE(text.contains(TBaseMsg::GetUnicodeString(MsgProgramFileKept, &kept))) << text.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Left, UninstallReadOnlyTest, ::testing::ValuesIn(kLeftCases), LeftCaseName);

// A user other than root facing an installation for all users: nothing is
// removed, and the box says that only root can uninstall.
TEST_F(StartupSequenceTest, UninstallForAllUsersRemovesNothingAndSaysRootMust)
{
    TStartupOperations ops = Operations({QStringLiteral("/uninstall")});
    // Reports that removal needs administrator rights and records the arguments it was asked
    // about.
    ops.UninstallNeedsAdministrator = [this](const QString &dir, const QString &item, const QString &prefix) {
        m_record->calls << QStringLiteral("UninstallNeedsAdministrator ") + QStringList{dir, item, prefix}.join('|');
        return true;
    };
    Start(ops, {{kMessageBox, AnswerYesThenOK}});
    // Nothing is removed: between the two boxes there is only the rights check.
    EXPECT_EQ(m_record->calls,
              (QStringList{kMessageBox, QStringLiteral("UninstallNeedsAdministrator Corvane|Nimbrel Program|Uninstall"),
                           kMessageBox, QStringLiteral("HaltProgram")}));
    ASSERT_EQ(m_messageTexts.size(), 2);
    const QStringList program{kProgram};
    EXPECT_EQ(m_messageTexts[1], TBaseMsg::GetUnicodeString(MsgInstalledForAllUsers, &program));
    EXPECT_TRUE(m_messageTexts[1].contains(QStringLiteral("root"))) << m_messageTexts[1].toStdString();
}

// The program file stays when there is no private folder for the copy: the
// box names the file and why.
TEST_F(StartupSequenceTest, UninstallWithoutAPrivateFolderNamesTheFileAndWhy)
{
    const QString open = m_dir.filePath(QStringLiteral("open"));
    ASSERT_TRUE(QDir().mkpath(open));
    // A folder any user may write into, used as the program's temporary folder.
    ASSERT_EQ(::chmod(QFile::encodeName(open).constData(), 0777), 0);
    EnvGuard temp("NIMBREL_TEMP_DIR", QFile::encodeName(open));
    TStartupOperations ops = Operations({QStringLiteral("/uninstall")});
    const TStartupOperations real = DefaultStartupOperations();
    // The real delete, run on this test program's own file, which must survive.
    ops.DeleteExecutable = real.DeleteExecutable;
    ops.programPath = QCoreApplication::applicationFilePath();
    Start(ops, {{kMessageBox, AnswerYesThenOK}});
    ASSERT_EQ(m_messageTexts.size(), 2);
    const QString &text = m_messageTexts[1];
    const QStringList program{ops.programPath};
    EXPECT_TRUE(text.startsWith(TBaseMsg::GetUnicodeString(MsgProgramFileLeft, &program))) << text.toStdString();
    const QString why = TBaseMsg::GetUnicodeString(MsgNoPrivateFolder, nullptr).section(QStringLiteral("$1"), 0, 0);
    ASSERT_FALSE(why.isEmpty());
    // The reason is the template's text before "$1", followed by the quoted folder path.
    EXPECT_TRUE(text.contains(why + QLatin1Char('"') + open)) << text.toStdString();
    EXPECT_TRUE(QFileInfo::exists(ops.programPath));
    // Nothing was put into the open folder.
    EXPECT_TRUE(QDir(open).isEmpty());
}

TEST_F(StartupSequenceTest, SelfDeletingCopyEndsBeforeTheInstallationRefresh)
{
    StoreLocale();
    // The program path in the EXE parameter carries its quotes, as a command line would.
    Start(Operations({QStringLiteral("PID:12"), QStringLiteral("EXE:\"/opt/nimbrel/nimbrel\"")}));
    // The run ends right after DeleteExecutable(false), before the menu item and entry are
    // refreshed.
    EXPECT_EQ(m_record->calls, (QStringList{QStringLiteral("DeleteExecutable false"), QStringLiteral("HaltProgram")}));
    ExpectNothingStoredOnClose();
}

TEST_F(StartupSequenceTest, CancellingTheLocaleChoiceEndsBeforeTheSetUp)
{
    // Both the Cancel button and closing the dialog count as cancelling.
    const std::function<void(QWidget *)> ends[] = {
        [](QWidget *dlg) { Click(BottomCancel(dlg)); },
        [](QWidget *dlg) { dlg->close(); },
    };
    for (const auto &end : ends) {
        // The record is cleared for each way. The store is not reset, but the first round stores
        // nothing, so the second is a first start too.
        m_record->calls.clear();
        m_record->halted = false;
        Start(Operations(), {{kLocaleDialog, end}});
        EXPECT_EQ(m_record->calls, (QStringList{QStringLiteral("DeleteExecutable false"),
                                                ExpectedCreateStartMenuItem(), ExpectedCreateUninstallEntry(),
                                                kLocaleDialog, QStringLiteral("HaltProgram")}));
        // Not counted, nothing chosen, nothing of the window stored.
        EXPECT_FALSE(UsedCount().has_value());
        // No locale data may be stored after a cancel.
        int country = 0, language = 0;
        EXPECT_FALSE(TFrmAutoUpgradeHint::GetLocaleData(country, language));
        EXPECT_EQ(m_window->windowTitle(), QStringLiteral("Nimbrel"));
        ExpectNothingStoredOnClose();
    }
}

TEST_F(StartupSequenceTest, DisclaimerOnlyOnTheFirstStartOfAVersion)
{
    // The locale is read and written under this key, as before GetLocaleData at the end of the
    // file, so it is set before StoreLocale.
    CommonRegistryKey = QString::fromLatin1(kCommonRegistryKey);
    StoreLocale();
    struct Step {
        const char *what;
        QStringList parameters;
        std::optional<QString> olderVersion; // stored before the start
        QStringList dialogs;
        int usedAfter;
    };
    // Used counts starts of one version. A start with a parameter is counted but shows no dialog.
    // An older Name resets the count to 1 with the disclaimer. The current ID in other letter case
    // counts as the same version: 1 stored becomes 2, with no disclaimer.
    const Step steps[] = {
        {"first start", {}, std::nullopt, {kDisclaimer, kReminder}, 1},
        {"second start", {}, std::nullopt, {kReminder}, 2},
        {"start with a parameter", {QStringLiteral("report.txt")}, std::nullopt, {}, 3},
        {"first start of a new version", {}, QStringLiteral("2.2.9 "), {kDisclaimer, kReminder}, 1},
        {"same version, other letter case", {}, StartupRunCountID().toUpper(), {kReminder}, 2},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        // Written before the start: the given Name with a Used count of 1.
        if (step.olderVersion) {
            Registry reg;
            ASSERT_TRUE(reg.openKey(QString::fromLatin1(kProgramRegistryKey) + QStringLiteral("\\Version"), true));
            ASSERT_TRUE(reg.writeString(QStringLiteral("Name"), *step.olderVersion));
            ASSERT_TRUE(reg.writeInteger(QStringLiteral("Used"), 1));
        }
        m_record->calls.clear();
        Start(Operations(step.parameters), FirstStartAnswers());
        QStringList dialogs;
        // Only the dialog entries are compared; the installation calls are the same in every step.
        for (const QString &call : m_record->calls)
            if (call.startsWith(QStringLiteral("dialog ")))
                dialogs << call;
        EXPECT_EQ(dialogs, step.dialogs);
        // After each start the Name is the current run count ID, even when it was stored in other
        // letter case.
        EXPECT_EQ(VersionName(), StartupRunCountID());
        EXPECT_EQ(UsedCount(), step.usedAfter);
        EXPECT_TRUE(m_window->IsSetUp());
    }
}

TEST_F(StartupSequenceTest, FirstStartWithAParameterShowsNeitherDisclaimerNorReminder)
{
    StoreLocale();
    // Even the first start of a version shows no disclaimer or reminder when started with a
    // parameter, yet it is counted.
    Start(Operations({QStringLiteral("-x")}), FirstStartAnswers());
    EXPECT_FALSE(m_record->calls.contains(kDisclaimer));
    EXPECT_FALSE(m_record->calls.contains(kReminder));
    EXPECT_EQ(UsedCount(), 1);
    EXPECT_TRUE(m_window->IsSetUp());
}

TEST_F(StartupSequenceTest, EmptyEmbeddedGlossaryLeavesTheProgramUntranslated)
{
    // The real embedded resource of this build is empty.
    QFile resource(QStringLiteral(":/UIGlossaryXML"));
    ASSERT_TRUE(resource.open(QIODevice::ReadOnly));
    ASSERT_EQ(resource.size(), 0);

    startuptest::StoreLaterStartSettings();
    TDlgDiagram &w = Start(Operations());
    ASSERT_TRUE(w.IsSetUp());
    EXPECT_EQ(w.UIGlossary(), nullptr);
    // With no glossary the language stays 1033 and texts and units keep their design text.
    EXPECT_EQ(LanguageID, 1033u);
    EXPECT_EQ(w.Form()->Box_Altitude->title(), QStringLiteral("Altitude"));
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Nimbrel ") + StartupVersionText());
    EXPECT_EQ(TU_Form::GetSpecificString(U_Airflow, 0), QStringLiteral("l/s"));
}

TEST_F(StartupSequenceTest, UnreadableGlossaryIsNotReported)
{
    // The language number in the workbook text is replaced with a word, so no language can be read
    // from it.
    const QByteArray noLanguage = GlossaryBytes(1031, {{QStringLiteral("Altitude"), QStringLiteral("Höhe")}})
                                      .replace("1031", "German");
    // Only the first 400 bytes, so the workbook ends partway through.
    const QByteArray cutShort = GlossaryBytes(1031, {{QStringLiteral("Altitude"), QStringLiteral("Höhe")}}).left(400);
    const struct {
        const char *what;
        std::function<std::unique_ptr<QIODevice>()> opener;
    } cases[] = {
        {"no resource", [] { return std::unique_ptr<QIODevice>(); }},
        {"not a workbook", OpenerFor(QByteArray("\x89PNG\r\n\x1a\n\0\0\0", 11))},
        {"no language in the first row", OpenerFor(noLanguage)},
        {"cut short", OpenerFor(cutShort)},
        {"reading throws", []() -> std::unique_ptr<QIODevice> { throw std::runtime_error("unreadable"); }},
    };
    // In every case the start goes on untranslated, with the language unchanged and no message
    // shown.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The settings are written again in each round, so every start is a later one with no
        // first-start dialog.
        startuptest::StoreLaterStartSettings();
        TStartupOperations ops = Operations();
        ops.OpenGlossaryResource = c.opener;
        TDlgDiagram &w = Start(ops);
        EXPECT_EQ(w.UIGlossary(), nullptr);
        EXPECT_EQ(LanguageID, m_languageBefore);
        EXPECT_TRUE(w.IsSetUp());
        EXPECT_EQ(w.Form()->Box_Altitude->title(), QStringLiteral("Altitude"));
        EXPECT_TRUE(m_messageTexts.isEmpty());
    }
}

TEST_F(StartupSequenceTest, SmallGlossaryTranslatesWindowUnitsAndLaterDialogs)
{
    // Five terms: the caption's name, a group box title, two unit names and a sentence with a $1
    // placeholder.
    const QByteArray workbook = GlossaryBytes(
        1031, {{QStringLiteral("Nimbrel"), QStringLiteral("Nimbrel-Rechner")},
               {QStringLiteral("Altitude"), QStringLiteral("Höhe")},
               {QStringLiteral("CFM"), QStringLiteral("KFM")},
               {QStringLiteral("l/s"), QStringLiteral("l/sek")},
               {QStringLiteral("Welcome to the $1 program."), QStringLiteral("Willkommen beim Programm $1.")}});
    startuptest::StoreLaterStartSettings();
    // Makes the reminder come up on this later start.
    TFrmAutoUpgradeHint::SetUpdateHint(true); // the reminder shows how a later dialog comes up

    TStartupOperations ops = Operations();
    ops.OpenGlossaryResource = OpenerFor(workbook);
    const TStartupOperations real = DefaultStartupOperations();
    QString altitudeDuringActions;
    // Reads the altitude title while the start-up actions run, then runs the real actions.
    ops.ApplicationStartupActions = [&](QWidget *owner, const QString &title, const QString &runCountID,
                                        const TStartupOperations::TNotifyCallback &license,
                                        const QStringList &arguments) {
        altitudeDuringActions = m_window->Form()->Box_Altitude->title();
        real.ApplicationStartupActions(owner, title, runCountID, license, arguments);
    };
    QString welcome;
    // The reminder's welcome label is read before it is confirmed, to show how a dialog created
    // after the load comes up.
    TDlgDiagram &w = Start(ops, {{kReminder, [&](QWidget *dlg) {
                                      if (auto *l = dlg->findChild<QLabel *>(QStringLiteral("Lbl_Welcome")))
                                          welcome = l->text();
                                      ConfirmReminder(dlg);
                                  }}});

    ASSERT_NE(w.UIGlossary(), nullptr);
    EXPECT_EQ(LanguageID, 1031u);
    // The unit table was rebuilt through the translation.
    EXPECT_EQ(TU_Form::GetSpecificString(U_Airflow, 0), QStringLiteral("l/sek"));
    // A dialog created after the load comes up translated.
    EXPECT_EQ(welcome, QStringLiteral("Willkommen beim Programm Nimbrel Program."));
    // The window is translated after the start-up actions, before the set-up.
    EXPECT_EQ(altitudeDuringActions, QStringLiteral("Altitude"));
    EXPECT_EQ(w.Form()->Box_Altitude->title(), QStringLiteral("Höhe"));
    // CFM is checked as the last airflow unit, after the table was rebuilt.
    const int n = TU_Form::DimensionCount(U_Airflow);
    ASSERT_GT(n, 0);
    EXPECT_EQ(TU_Form::GetSpecificString(U_Airflow, n - 1), QStringLiteral("KFM"));
    // The caption's name comes from the translated term, followed by the version text.
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Nimbrel-Rechner ") + StartupVersionText());
    // Untranslated terms keep their design text.
    EXPECT_EQ(w.Form()->Btn_MixAir->text(), QStringLiteral("Mix Air"));

    // Once the window is gone, dialogs are no longer translated through it.
    m_window.reset();
    // A label passed to the hook by hand; it keeps its text once the window is gone.
    QLabel probe(QStringLiteral("Altitude"));
    TBasicDialog::CallLoadedHook(&probe);
    EXPECT_EQ(probe.text(), QStringLiteral("Altitude"));
}

// ---------------------------------------------------------------------------
// The real program

#ifndef NIMBREL_EXECUTABLE
#error "NIMBREL_EXECUTABLE must name the program under test"
#endif

// Runs the program offscreen with everything it writes in a sandbox (this
// process's store and menu folders point there too);
// NIMBREL_TEST_AUTOCLOSE closes each modal dialog as it comes up, which
// cancels it.
class StartupExecutableTest : public ::testing::Test
{
protected:
    // A sandbox that cannot be set up fails every test at once.
    void SetUp() override { ASSERT_TRUE(m_box.IsValid()); }

    // Exit code, or -1 when the program crashed or did not end within a minute.
    int Run(const QStringList &parameters)
    {
        // The sandbox's environment points the program's store and menu folders at the sandbox.
        QProcessEnvironment env = m_box.Environment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("NIMBREL_TEST_AUTOCLOSE"), QStringLiteral("50"));
        QProcess program;
        program.setProcessEnvironment(env);
        program.start(QStringLiteral(NIMBREL_EXECUTABLE), parameters);
        // One minute for the whole run; on timeout the program is killed and -1 returned.
        if (!program.waitForFinished(60000)) {
            program.kill();
            program.waitForFinished(10000);
            return -1;
        }
        // Standard error is kept to show with a failing exit code.
        m_errors = QString::fromLocal8Bit(program.readAllStandardError());
        return program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1;
    }

    // Reads the user's store the program wrote.
    template <class F> auto WithUserStore(F f)
    {
        // This process's store is pointed at the sandbox's user folder only while f runs, then
        // back to the default; f's result is returned.
        Registry::setUserConfigDir(m_box.UserConfigDir());
        auto result = f();
        Registry::setUserConfigDir(QString());
        return result;
    }

    Sandbox m_box;
    QString m_errors;
};

TEST_F(StartupExecutableTest, CancelledLocaleChoiceEndsTheProgramWithoutStoringAnything)
{
    // A cancelled locale choice still ends with exit code 0.
    EXPECT_EQ(Run({}), 0) << m_errors.toStdString();
    // It got as far as the installation refresh, which comes before the question.
    const QString folder = CTApplicationUtils::HaveAdministratorRights() ? m_box.SystemApplicationsDir()
                                                                         : m_box.UserApplicationsDir();
    // The link is there because the refresh runs before the locale question.
    EXPECT_TRUE(QFile::exists(folder + QStringLiteral("/Corvane/Nimbrel Program.desktop")));
    WithUserStore([] {
        Registry reg;
        EXPECT_FALSE(reg.keyExists(QString::fromLatin1(kUnitsRegistryKey)));
        EXPECT_FALSE(reg.keyExists(QString::fromLatin1(kPreferencesRegistryKey)));
        EXPECT_FALSE(reg.keyExists(QString::fromLatin1(kProgramRegistryKey) + QStringLiteral("\\Version")));
        // GetLocaleData reads under the common key, so it is set for the check and cleared after.
        CommonRegistryKey = QString::fromLatin1(kCommonRegistryKey);
        int country = 0, language = 0;
        EXPECT_FALSE(TFrmAutoUpgradeHint::GetLocaleData(country, language));
        CommonRegistryKey.clear();
        return true;
    });
}

TEST_F(StartupExecutableTest, DeclinedUninstallEndsTheProgramAndKeepsTheInstallation)
{
    // An installed program: its link, written by the real refresh.
    ASSERT_TRUE(CTApplicationUtils::CreateStartMenuItem(true, QString::fromLatin1(kVendorName), kTitle,
                                                        QStringLiteral(NIMBREL_EXECUTABLE), QString(), 0, true,
                                                        QStringLiteral("Uninstall"), 1));
    // The folder follows the same rights check as the link written above.
    const QString folder = CTApplicationUtils::ProgramsFolder(CTApplicationUtils::HaveAdministratorRights());
    const QString link = folder + QStringLiteral("/Corvane/Nimbrel Program.desktop");
    ASSERT_TRUE(QFile::exists(link)) << link.toStdString();

    EXPECT_EQ(Run({QStringLiteral("/uninstall")}), 0) << m_errors.toStdString();
    // Declining keeps the link and the program file, and the program stores no units.
    EXPECT_TRUE(QFile::exists(link));
    EXPECT_TRUE(QFile::exists(QStringLiteral(NIMBREL_EXECUTABLE)));
    WithUserStore([] {
        EXPECT_FALSE(Registry().keyExists(QString::fromLatin1(kUnitsRegistryKey)));
        return true;
    });
}

} // namespace
