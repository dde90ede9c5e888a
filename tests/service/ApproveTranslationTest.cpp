// The translation approval: the record line, the address test, and the
// dialog uploading the record to a loopback service.

#include "service/ApproveTranslation.h"

#include "dialogs/BaseMsgMan.h"
#include "dialogs/DialogTestUtil.h"
#include "dialogs/FrameBottomPanelExt.h"
#include "dialogs/LangSupport.h"
#include "platform/Registry.h"

#include "common/LoopbackHttpServer.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace {

// ---- a loopback upload service -----------------------------------------------

struct Upload
{
    // The request's target parameter, which names the file on the server side; body is the raw
    // request body, compared byte for byte with the expected record.
    std::string target;
    std::string body;
};

// Answers uploads at the fixed script path with whatever status SetStatus last set and logs each
// one. It also counts requests that reach the redirect target. The handlers and the accessors
// share m_mx, so the test thread reads the log and sets the status without racing the server's
// handlers.
class UploadService
{
public:
    UploadService()
    {
        m_srv.server.Post("/scripts/tesselo_receive_file_new.asp",
                          [this](const httplib::Request &req, httplib::Response &res) {
                              std::lock_guard<std::mutex> lock(m_mx);
                              // The upload is logged before the status is applied, so refused and
                              // redirected uploads also show up in Uploads().
                              m_uploads.push_back({req.get_param_value("target"), req.body});
                              res.status = m_status;
                              // Only a 3xx answer gets a Location header; it points at the
                              // elsewhere handler, so a client that followed the redirect would be
                              // counted there.
                              if (m_status >= 300 && m_status < 400)
                                  res.set_header("Location", "/elsewhere.asp");
                              res.set_content("ok", "text/plain");
                          });
        // Where a redirect answer points: it answers any method with 200.
        const auto elsewhere = [this](const httplib::Request &, httplib::Response &res) {
            std::lock_guard<std::mutex> lock(m_mx);
            ++m_elsewhere;
            res.set_content("ok", "text/plain");
        };
        // Both GET and POST are routed there, because a 302 or 303 is commonly followed with GET
        // while a 307 keeps the POST.
        m_srv.server.Get("/elsewhere.asp", elsewhere);
        m_srv.server.Post("/elsewhere.asp", elsewhere);
        // The result is kept rather than asserted here, so SetUp can fail the test cleanly when
        // the server did not start.
        m_started = m_srv.Start();
    }
    // The handlers use the members below the server: stop it first.
    ~UploadService() { m_srv.Stop(); }
    bool Started() const { return m_started; }
    int Port() const { return m_srv.port; }
    void SetStatus(int status)
    {
        std::lock_guard<std::mutex> lock(m_mx);
        m_status = status;
    }
    // Returns a copy taken under the lock, so the caller can inspect it while the server may still
    // append.
    std::vector<Upload> Uploads()
    {
        std::lock_guard<std::mutex> lock(m_mx);
        return m_uploads;
    }
    int RequestsElsewhere()
    {
        std::lock_guard<std::mutex> lock(m_mx);
        return m_elsewhere;
    }

private:
    LoopbackHttpServer m_srv;
    bool m_started = false;
    std::mutex m_mx;
    // Stays 200 until SetStatus changes it; the handler reads it for every upload.
    int m_status = 200;
    std::vector<Upload> m_uploads;
    int m_elsewhere = 0;
};

// One message box the driver closed: its DlgType and the text of its Txt_Message editor, which is
// left empty if that editor was not found.
struct ShownMessage
{
    int type;
    QString text;
};

// What one run of the dialog did.
struct DialogRun
{
    // Stays -1 until Execute returns; after that it holds the dialog's modal result.
    int result = -1;
    // Set when the dialog was still visible right after OK was clicked, which made the driver
    // cancel it.
    bool stayedOpen = false;
    std::vector<ShownMessage> shown;
    QString firstName, lastName, email; // edits as the dialog came up
    // Read once from the dialog before anything is typed.
    QString okCaption, tabCaption, projectName, language, memo;
};

// The test binary's bare file name, which the dialog shows and writes into the record as the
// program.
QString ProgramFileName()
{
    return QFileInfo(QCoreApplication::applicationFilePath()).fileName();
}

// ---- fixture ----------------------------------------------------------------

class ApproveTranslationTest : public ::testing::Test
{
protected:
    // Points the settings store, the temporary folder and the upload server address at per-test
    // places before any dialog runs. It also pins the application name and LanguageID, which the
    // captions and the record depend on; TearDown puts each of these back.
    void SetUp() override
    {
        ASSERT_TRUE(m_regDir.isValid());
        ASSERT_TRUE(m_tmpDir.isValid());
        ASSERT_TRUE(m_svc.Started());
        platform::Registry::setUserConfigDir(m_regDir.path());
        qputenv("NIMBREL_TEMP_DIR", QFile::encodeName(m_tmpDir.path()));
        // Given as host:port, using the loopback service's port.
        qputenv("NIMBREL_TESSELO_SERVER_0", QByteArray("127.0.0.1:") + QByteArray::number(m_svc.Port()));
        m_savedAppName = QCoreApplication::applicationName();
        QCoreApplication::setApplicationName(QStringLiteral("Nimbrel Program"));
        m_savedLang = LanguageID;
        LanguageID = 1033;
    }
    void TearDown() override
    {
        qunsetenv("NIMBREL_TESSELO_SERVER_0");
        qunsetenv("NIMBREL_TEMP_DIR");
        QCoreApplication::setApplicationName(m_savedAppName);
        LanguageID = m_savedLang;
        platform::Registry::setUserConfigDir(QString());
    }

    // Writes the three remembered names where the dialog reads them. An ASSERT failure inside this
    // void helper only returns from the helper, and the calling test goes on.
    static void StoreNames(const QString &first, const QString &last, const QString &email)
    {
        platform::Registry reg;
        ASSERT_TRUE(reg.openKey(QStringLiteral("Software\\Corvane"), true));
        reg.writeString(QStringLiteral("First Name"), first);
        reg.writeString(QStringLiteral("Last Name"), last);
        reg.writeString(QStringLiteral("Email"), email);
    }
    // Uses distinct markers for a missing key and a missing value, so tests can tell "never
    // written" from "written empty".
    static QString StoredName(const char *value)
    {
        platform::Registry reg(platform::RegRoot::CurrentUser, platform::RegAccess::Read);
        if (!reg.openKeyReadOnly(QStringLiteral("Software\\Corvane")))
            return QStringLiteral("<no key>");
        return reg.readString(QString::fromLatin1(value), QStringLiteral("<missing>"));
    }

    // Opens the dialog, types the three fields (unless left null), presses
    // the OK button and closes every message box; a dialog that stays open
    // afterwards is cancelled.
    DialogRun Approve(const char *first, const char *last, const char *email)
    {
        DialogRun run;
        bool pressed = false;
        // Fires every 5 ms inside Execute's event loop and handles whichever modal widget is
        // active: message boxes are logged and closed with OK, and the dialog itself is driven
        // once.
        QTimer driver;
        driver.setInterval(5);
        QObject::connect(&driver, &QTimer::timeout, [&] {
            QWidget *w = QApplication::activeModalWidget();
            // Between windows nothing may be active or visible yet; the next tick tries again.
            if (!w || !w->isVisible())
                return;
            // Message boxes are checked first because they sit above the dialog while it waits for
            // them.
            if (auto *box = qobject_cast<TBaseMsg *>(w)) {
                const auto *txt = box->findChild<QPlainTextEdit *>(QStringLiteral("Txt_Message"));
                run.shown.push_back({box->DlgType(), txt ? txt->toPlainText() : QString()});
                box->DoCloseWindow(TBasicDialog::mrOK);
                return;
            }
            auto *dlg = qobject_cast<TFrmApproveTranslation *>(w);
            // pressed makes the dialog be driven only once; later ticks that still find it active,
            // for example after an error kept it open, do nothing.
            if (!dlg || pressed)
                return;
            pressed = true;
            const auto edit = [dlg](const char *name) {
                return dlg->findChild<QLineEdit *>(QString::fromLatin1(name));
            };
            const auto label = [dlg](const char *name) {
                return dlg->findChild<QLabel *>(QString::fromLatin1(name))->text();
            };
            // The fields are captured before typing, so the set-up test sees what the dialog
            // loaded.
            run.firstName = edit("Txt_TrFirstName")->text();
            run.lastName = edit("Txt_TrLastName")->text();
            run.email = edit("Txt_TrEmail")->text();
            auto *bottom = dlg->findChild<TFraBottomPanelExt *>(QStringLiteral("Frm_Bottom"));
            run.okCaption = bottom->Btn_OK()->text();
            auto *pages = dlg->findChild<QTabWidget *>(QStringLiteral("Nbk_Pages"));
            run.tabCaption = pages->tabText(0);
            run.projectName = label("Lbl_ProjectName");
            run.language = label("Lbl_Language");
            run.memo = dlg->findChild<QPlainTextEdit *>(QStringLiteral("Mmo_Text"))->toPlainText();
            // A null argument leaves the loaded value in place, which is how a second approval
            // reuses the remembered names.
            if (first)
                edit("Txt_TrFirstName")->setText(QString::fromUtf8(first));
            if (last)
                edit("Txt_TrLastName")->setText(QString::fromUtf8(last));
            if (email)
                edit("Txt_TrEmail")->setText(QString::fromUtf8(email));
            // Pressed from outside this timer's slot: a timer does not fire
            // again while its slot runs, and the message boxes need it.
            QTimer::singleShot(0, dlg, [dlg, bottom, &run] {
                bottom->Btn_OK()->click();
                // A dialog still visible after the click did not accept; it is cancelled so that
                // Execute returns.
                if (dlg->isVisible()) {
                    run.stayedOpen = true;
                    dlg->DoCloseWindow(TBasicDialog::mrCancel);
                }
            });
        });
        driver.start();
        // Execute runs a local event loop, so every driver tick and the deferred OK click happen
        // within this call.
        run.result = TBasicDialog::Create<TFrmApproveTranslation>(nullptr)->Execute();
        // Flushed before returning, so widgets left for deferred deletion are gone before the next
        // run or test.
        dlgtest::FlushDeferredDeletes();
        return run;
    }

    // The dialog stayed open after the one error that says the upload failed.
    static void ExpectReportedNotSent(const DialogRun &run)
    {
        EXPECT_TRUE(run.stayedOpen);
        // Stops the helper before shown[0] is read on an empty log.
        ASSERT_EQ(run.shown.size(), 1u);
        EXPECT_EQ(run.shown[0].type, mtError);
        EXPECT_EQ(
            run.shown[0].text,
            QStringLiteral("Unable to connect to the Tesselo upload server at this time. Please try again later"));
    }

    // Built with the fixture, so each test starts with a fresh server, an empty log and status
    // 200.
    UploadService m_svc;
    QTemporaryDir m_regDir;
    QTemporaryDir m_tmpDir;

private:
    QString m_savedAppName;
    std::uint32_t m_savedLang = 1033;
};

} // namespace

// ---- the record and the address test -----------------------------------------

TEST(ApprovalRecordTest, ExactLineWithEscapedNames)
{
    // Non-ASCII letters and the characters quote, ampersand and less-than become decimal character
    // references, for example é becomes &#233;. Greater-than and the apostrophe are left as they
    // are, and the line ends in CR LF.
    const QString rec = TFrmApproveTranslation::ApprovalRecord(
        QStringLiteral("Prog\u00E9.bin"), QStringLiteral("2.3.0"), 1031,
        QStringLiteral("Zo\u00EB \"Q\" & <x>'"), QStringLiteral("Lee"), QStringLiteral("a@b.c"));
    EXPECT_EQ(rec, QStringLiteral("<approval program=\"Prog&#233;.bin\" nr=\"2.3.0\" language=\"1031\" "
                                  "firstname=\"Zo&#235; &#34;Q&#34; &#38; &#60;x>'\" lastname=\"Lee\" "
                                  "email=\"a@b.c\" />\r\n"));
}

TEST(ApprovalRecordTest, VersionAndLanguageAreWrittenAsTheyAre)
{
    // Only the names are escaped: the angle brackets in the version go into the line untouched,
    // and empty names give empty attributes.
    const QString rec = TFrmApproveTranslation::ApprovalRecord(
        QStringLiteral("p"), QStringLiteral("2.3.0 <beta>"), 2055, QString(), QString(), QString());
    EXPECT_EQ(rec, QStringLiteral("<approval program=\"p\" nr=\"2.3.0 <beta>\" language=\"2055\" "
                                  "firstname=\"\" lastname=\"\" email=\"\" />\r\n"));
}

// The cases pin down this rule: there must be at least one character before the at sign, and the
// first point after it must neither follow it directly nor be the last character.
TEST(ApprovalRecordTest, AddressTest)
{
    struct Case
    {
        const char *address;
        bool valid;
    };
    const Case cases[] = {
        {"a@b.c", true},
        {"ann.lee@mail.example.org", true},
        {"a@b.c.", true}, // only the first point after the at sign counts
        {"@b.c", false},  // nothing before the at sign
        {"a@.bc", false}, // point right after the at sign
        {"a@bc", false},  // no point after the at sign
        {"a.b@cd", false},
        {"a@b.", false}, // the first point is the last character
        {"abc", false},  // no at sign
        {"", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(TFrmApproveTranslation::IsValidEmail(QString::fromLatin1(c.address)), c.valid) << c.address;
}

TEST(ApprovalRecordTest, TargetNamesAreFreshGuids)
{
    // A braced upper-case GUID with a .txt extension; the two calls must differ, so each upload
    // gets its own name on the server.
    const QRegularExpression re(
        QStringLiteral("^\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}\\.txt$"));
    const QString a = TFrmApproveTranslation::NewTargetName();
    const QString b = TFrmApproveTranslation::NewTargetName();
    EXPECT_TRUE(re.match(a).hasMatch()) << a.toStdString();
    EXPECT_TRUE(re.match(b).hasMatch()) << b.toStdString();
    EXPECT_NE(a, b);
}

// ---- the dialog -------------------------------------------------------------------

TEST_F(ApproveTranslationTest, SetUpShowsProgramLanguageAndRememberedNames)
{
    StoreNames(QStringLiteral("Ann"), QStringLiteral("Lee"), QStringLiteral("ann@example.org"));
    // The dialog refuses this address, nothing is sent, and the driver then cancels it, so only
    // the loaded state is examined.
    const DialogRun run = Approve(nullptr, nullptr, "bad address"); // keeps it from sending
    EXPECT_EQ(run.firstName, QStringLiteral("Ann"));
    EXPECT_EQ(run.lastName, QStringLiteral("Lee"));
    EXPECT_EQ(run.email, QStringLiteral("ann@example.org"));
    EXPECT_EQ(run.okCaption, QStringLiteral("Approve"));
    // The application name set in SetUp, followed by the version.
    EXPECT_EQ(run.tabCaption, QStringLiteral("Nimbrel Program 2.3.0"));
    EXPECT_EQ(run.projectName, ProgramFileName());
    EXPECT_EQ(run.language, CTLangSupport::ID2String(1033, true, false));
    EXPECT_TRUE(run.memo.startsWith(QStringLiteral("Approve the translation of this program.\n")));
    EXPECT_TRUE(run.memo.contains(QStringLiteral("\n\nCaution: Make sure")));
}

TEST_F(ApproveTranslationTest, SendsTheRecordUnderAUniqueNameAndRemembersTheNames)
{
    // Blanks around each value are trimmed before the record is built and before the names are
    // stored.
    DialogRun run = Approve("  Ann ", " Lee", " ann@example.org  ");
    EXPECT_EQ(run.result, TBasicDialog::mrOK);
    EXPECT_FALSE(run.stayedOpen);
    ASSERT_EQ(run.shown.size(), 1u);
    EXPECT_EQ(run.shown[0].type, mtInformation);
    EXPECT_EQ(run.shown[0].text, QStringLiteral("Approval has been sent"));

    std::vector<Upload> ups = m_svc.Uploads();
    ASSERT_EQ(ups.size(), 1u);
    const std::string expected = "<approval program=\"" + ProgramFileName().toStdString()
                                 + "\" nr=\"2.3.0\" language=\"1033\" firstname=\"Ann\" lastname=\"Lee\" "
                                   "email=\"ann@example.org\" />\r\n";
    EXPECT_EQ(ups[0].body, expected);
    // Only the outline of the name is checked here: braces, 36 GUID characters and .txt.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\{[0-9A-F-]{36}\\}\\.txt$"))
                    .match(QString::fromStdString(ups[0].target))
                    .hasMatch())
        << ups[0].target;

    EXPECT_EQ(StoredName("First Name"), QStringLiteral("Ann"));
    EXPECT_EQ(StoredName("Last Name"), QStringLiteral("Lee"));
    EXPECT_EQ(StoredName("Email"), QStringLiteral("ann@example.org"));
    // The temporary record is gone.
    EXPECT_TRUE(QDir(m_tmpDir.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());

    // A second approval never overwrites the first on the server.
    run = Approve(nullptr, nullptr, nullptr);
    EXPECT_EQ(run.result, TBasicDialog::mrOK);
    ups = m_svc.Uploads();
    ASSERT_EQ(ups.size(), 2u);
    EXPECT_NE(ups[0].target, ups[1].target);
    EXPECT_EQ(ups[1].body, expected);
}

TEST_F(ApproveTranslationTest, InvalidAddressKeepsTheDialogOpenAndSendsNothing)
{
    // The error quotes the address already trimmed; no upload is attempted, and the settings key
    // is never created.
    const DialogRun run = Approve("Ann", "Lee", " ann@example ");
    EXPECT_TRUE(run.stayedOpen);
    EXPECT_EQ(run.result, TBasicDialog::mrCancel);
    ASSERT_EQ(run.shown.size(), 1u);
    EXPECT_EQ(run.shown[0].type, mtError);
    EXPECT_EQ(run.shown[0].text, QStringLiteral("'ann@example' does not appear to be a valid e-mail address"));
    EXPECT_TRUE(m_svc.Uploads().empty());
    // Nothing was validated, so nothing is remembered.
    EXPECT_EQ(StoredName("Email"), QStringLiteral("<no key>"));
}

TEST_F(ApproveTranslationTest, RefusedUploadReportsAndStillRemembersTheNames)
{
    // The server logs the upload and then refuses it with 500. The dialog reports the failure, but
    // the names were already stored and the temporary record was removed.
    m_svc.SetStatus(500);
    ExpectReportedNotSent(Approve("Ann", "Lee", "ann@example.org"));
    EXPECT_EQ(m_svc.Uploads().size(), 1u);
    EXPECT_EQ(StoredName("First Name"), QStringLiteral("Ann"));
    EXPECT_EQ(StoredName("Email"), QStringLiteral("ann@example.org"));
    EXPECT_TRUE(QDir(m_tmpDir.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

TEST_F(ApproveTranslationTest, RedirectedUploadIsNotReportedAsSent)
{
    // Each redirect status counts as a failure. The upload is logged once and the elsewhere
    // handler is never reached, so the redirect was not followed.
    for (int status : {302, 303, 307}) {
        SCOPED_TRACE(status);
        m_svc.SetStatus(status);
        // The log accumulates across statuses, so the count is compared with its value before this
        // run.
        const std::size_t before = m_svc.Uploads().size();
        ExpectReportedNotSent(Approve("Ann", "Lee", "ann@example.org"));
        EXPECT_EQ(m_svc.Uploads().size(), before + 1);
        EXPECT_EQ(m_svc.RequestsElsewhere(), 0);
        EXPECT_TRUE(QDir(m_tmpDir.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
    }
}

TEST_F(ApproveTranslationTest, NoTemporaryFileReportsAndSendsNothing)
{
    // A temporary folder that is a plain file cannot hold the record.
    const QString notAFolder = m_tmpDir.filePath(QStringLiteral("plain-file"));
    {
        // An empty file at that path means no folder can be created there.
        QFile f(notAFolder);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    qputenv("NIMBREL_TEMP_DIR", QFile::encodeName(notAFolder));
    const DialogRun run = Approve("Ann", "Lee", "ann@example.org");
    EXPECT_TRUE(run.stayedOpen);
    ASSERT_EQ(run.shown.size(), 1u);
    EXPECT_EQ(run.shown[0].type, mtError);
    EXPECT_EQ(run.shown[0].text,
              QStringLiteral("Unable to prepare approval for sending. Please contact your Corvane representative"));
    EXPECT_TRUE(m_svc.Uploads().empty());
    EXPECT_EQ(StoredName("Last Name"), QStringLiteral("Lee")); // still remembered
}

TEST_F(ApproveTranslationTest, TemporaryFolderThatIsALinkGetsNoRecord)
{
    // A link planted where the temporary folder should be leads elsewhere:
    // the record is not written there, and nothing is sent.
    QTemporaryDir elsewhere;
    ASSERT_TRUE(elsewhere.isValid());
    const QString planted = m_tmpDir.filePath(QStringLiteral("planted"));
    // On this platform QFile::link makes a symbolic link.
    ASSERT_TRUE(QFile::link(elsewhere.path(), planted));
    qputenv("NIMBREL_TEMP_DIR", QFile::encodeName(planted));
    const DialogRun run = Approve("Ann", "Lee", "ann@example.org");
    EXPECT_TRUE(run.stayedOpen);
    ASSERT_EQ(run.shown.size(), 1u);
    EXPECT_EQ(run.shown[0].text,
              QStringLiteral("Unable to prepare approval for sending. Please contact your Corvane representative"));
    EXPECT_TRUE(m_svc.Uploads().empty());
    // The link's target stays empty, hidden entries included, so nothing was written through the
    // link.
    EXPECT_TRUE(QDir(elsewhere.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
}
