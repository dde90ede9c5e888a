// The upgrade frame's version list against a loopback service: request,
// parsing of good, empty and malformed replies, filtering by country and
// language, and the best-match mark.

#include "service/AutoUpgrade.h"

#include "service/AutoUpgradeHint.h"
#include "service/TesseloIntegration.h"

#include "common/LoopbackHttpServer.h"
#include "dialogs/BaseMsgMan.h"
#include "dialogs/DialogTestUtil.h"
#include "dialogs/LangSupport.h"
#include "platform/Http.h"
#include "platform/Registry.h"
#include "platform/TestCertificates.h"

#include <httplib.h>

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QFileInfo>
#include <QFocusEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

// ---- a loopback version-list service ----------------------------------------

class FakeService
{
public:
    // The route is registered before Start, so no request can arrive before a handler exists. Each
    // request's name parameter is recorded, then it is answered with the stored status or the
    // stored XML.
    FakeService()
    {
        m_srv.server.Get("/scripts/tesselo_get_versions_new.asp",
                         [this](const httplib::Request &req, httplib::Response &res) {
                             // The handler runs on the server's thread while the test thread calls
                             // SetReply and Names, so all three take the same mutex.
                             std::lock_guard<std::mutex> lock(m_mx);
                             // The name is recorded before the status check, so refused requests
                             // are counted too; tests use Names to tell whether a request reached
                             // this server at all.
                             m_names.push_back(req.get_param_value("name"));
                             // Any status other than 200 is sent with no body, which the frame has
                             // to treat as a failed request.
                             if (m_status != 200) {
                                 res.status = m_status;
                                 return;
                             }
                             res.set_content(m_reply, "text/xml");
                         });
        // The result is kept rather than asserted because a constructor cannot use gtest
        // assertions; SetUp checks Started() instead.
        m_started = m_srv.Start();
    }
    // The handlers use the members below the server: stop it first.
    ~FakeService() { m_srv.Stop(); }
    bool Started() const { return m_started; }
    int Port() const { return m_srv.port; }
    // The new reply and status apply to the next request; the status defaults to 200, so the reply
    // is served as content.
    void SetReply(const std::string &reply, int status = 200)
    {
        std::lock_guard<std::mutex> lock(m_mx);
        m_reply = reply;
        m_status = status;
    }
    // Returns a copy taken under the lock, so the caller can read it while the server thread may
    // still append.
    std::vector<std::string> Names()
    {
        std::lock_guard<std::mutex> lock(m_mx);
        return m_names;
    }

private:
    LoopbackHttpServer m_srv;
    bool m_started = false;
    std::mutex m_mx;
    std::string m_reply;
    // Starts at 200, so a service whose reply was never set answers with an empty body.
    int m_status = 200;
    std::vector<std::string> m_names;
};

// ---- message boxes shown while a step runs ----------------------------------

struct ShownMessage
{
    int type;
    QString text;
};

// Closes every message box that comes up while it lives and records it.
class MessageCatcher
{
public:
    // A 5 ms timer keeps firing inside the nested event loop a modal box runs, so each box is seen
    // and closed while the code that showed it is still blocked.
    MessageCatcher()
    {
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            // Only a TBaseMsg that is the active modal widget is handled; other dialogs are left
            // alone.
            auto *box = qobject_cast<TBaseMsg *>(QApplication::activeModalWidget());
            // A box that is already hidden is skipped, so a box that is closing is not recorded a
            // second time.
            if (!box || !box->isVisible())
                return;
            // The text comes from the box's Txt_Message child; a box without one is recorded with
            // an empty string.
            const auto *txt = box->findChild<QPlainTextEdit *>(QStringLiteral("Txt_Message"));
            m_shown.push_back({box->DlgType(), txt ? txt->toPlainText() : QString()});
            // Closing with mrOK returns control to the code that showed the box.
            box->DoCloseWindow(TBasicDialog::mrOK);
        });
        m_timer.start();
    }
    // The reference is valid only while the catcher lives; Open copies the vector before its
    // catcher is destroyed.
    const std::vector<ShownMessage> &Shown() const { return m_shown; }

private:
    QTimer m_timer;
    std::vector<ShownMessage> m_shown;
};

// ---- reply building ---------------------------------------------------------

struct El
{
    // The defaults form a valid default build, 2.4.0, newer than the running 2.3.0. Each test
    // overrides only the fields it exercises.
    std::string key = "nimbrel";
    std::string nr = "2.4.0";
    std::string languages;
    std::string countries;
    std::string config;
    std::string isdft = "1";
    std::string centraldb;
    std::string companydb;
    std::string path = "progs/nimbrel240.bin";
    std::string size = "1000";
    std::string descr = "New version";
};

// Every attribute is always written, empty ones included, in a fixed order and without escaping.
// Entity text such as &#10; therefore reaches the reply verbatim, and the exact companydb="" text
// can be cut out again.
std::string Element(const El &e)
{
    return "<version key=\"" + e.key + "\" nr=\"" + e.nr + "\" languages=\"" + e.languages
           + "\" countries=\"" + e.countries + "\" config=\"" + e.config + "\" isdft=\"" + e.isdft
           + "\" centraldb=\"" + e.centraldb + "\" companydb=\"" + e.companydb + "\" path=\""
           + e.path + "\" size=\"" + e.size + "\" descr=\"" + e.descr + "\" />\n";
}

// Elements keep their vector order, which the tests rely on when they compare listed order and
// best-match indexes.
std::string Reply(const std::vector<El> &els)
{
    std::string s = "<?xml version=\"1.0\"?>\n<versions>\n";
    for (const El &e : els)
        s += Element(e);
    return s + "</versions>\n";
}

// With this key the frame takes the element as its update helper rather than as a list entry. Its
// empty nr is accepted here, unlike the "empty nr" case for ordinary elements, and yields helper
// version 0.
El Updater()
{
    El e;
    e.key = "UPDATER2.EXE";
    e.nr = "";
    e.path = "tools/upd.bin";
    e.size = "500";
    return e;
}

// Casts the list's base pointer without a bounds check, so callers check Count() first.
const LTVersionEntry *EntryAt(const TFrmAutoUpgrade &f, int i)
{
    return static_cast<const LTVersionEntry *>(f.v_versions->Get(i));
}

// ---- fixture ----------------------------------------------------------------

class AutoUpgradeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Settings go to a temporary directory, so the stored country and language the tests write
        // are dropped with it.
        ASSERT_TRUE(m_regDir.isValid());
        platform::Registry::setUserConfigDir(m_regDir.path());
        // These globals are saved before they are overwritten, so TearDown can restore them for
        // later tests.
        m_savedKey = CommonRegistryKey;
        CommonRegistryKey = QStringLiteral("Software\\Corvane");
        m_savedAppName = QCoreApplication::applicationName();
        QCoreApplication::setApplicationName(QStringLiteral("Nimbrel Program"));
        m_savedLang = LanguageID;
        LanguageID = 1033;
        // m_svc is a member and already listening when SetUp runs, so its port is known. Server
        // slot 0 is pointed at it through the environment.
        qputenv("NIMBREL_TESSELO_SERVER_0", QByteArray("127.0.0.1:") + QByteArray::number(m_svc.Port()));
        // Country codes come from language ids through CTLangSupport. They are asserted non-zero
        // so the filter tests work with real codes.
        Germany = CTLangSupport::CountryCode(1031);
        France = CTLangSupport::CountryCode(1036);
        Usa = CTLangSupport::CountryCode(1033);
        ASSERT_NE(Germany, 0u);
        ASSERT_NE(France, 0u);
        ASSERT_NE(Usa, 0u);
        // This stored locale is the one the frame selects when it opens, which is why the
        // Set-as-default buttons start disabled.
        SetLocale(Usa, 1033);
        ASSERT_TRUE(m_svc.Started());
    }
    void TearDown() override
    {
        // The frame is destroyed first, while the test's registry directory, environment and
        // globals are still in place.
        m_frame.reset();
        qunsetenv("NIMBREL_TESSELO_SERVER_0");
        CommonRegistryKey = m_savedKey;
        QCoreApplication::setApplicationName(m_savedAppName);
        LanguageID = m_savedLang;
        platform::Registry::setUserConfigDir(QString());
    }

    // Writes the stored country and language that the frame reads when it opens. GetLocaleData
    // reads them back in SetAsDefaultStoresCountryAndLanguage.
    static void SetLocale(std::uint32_t nCountry, std::uint32_t nLang)
    {
        TFrmAutoUpgradeHint::SetLocaleData(int(nCountry), int(nLang));
    }

    // A new frame, initialised against the service; the messages it showed.
    std::vector<ShownMessage> Open(const std::string &reply, bool bIsInitialConfig = false)
    {
        // The reply is set before the frame exists, so the request made in InitializeFrame gets
        // it. The catcher lives only for the call, so its timer stops on return.
        m_svc.SetReply(reply);
        m_frame = std::make_unique<TFrmAutoUpgrade>();
        MessageCatcher msgs;
        m_frame->InitializeFrame(true, bIsInitialConfig);
        return msgs.Shown();
    }

    // Looks a control up by object name and returns null if none exists; Label and most callers
    // dereference the result directly.
    template <class T> T *Ctl(const char *name) const
    {
        return m_frame->findChild<T *>(QString::fromLatin1(name));
    }
    QTreeWidget *List() const { return Ctl<QTreeWidget>("Lvw_Available"); }
    QString Label(const char *name) const { return Ctl<QLabel>(name)->text(); }

    // Language ids of the listed items, in list order.
    std::vector<std::uint32_t> ListedLanguages() const
    {
        // Reads the entry behind each item through EntryOfItem rather than the item's text, so the
        // results do not depend on displayed language names.
        std::vector<std::uint32_t> v;
        for (int i = 0; i < List()->topLevelItemCount(); ++i)
            v.push_back(m_frame->EntryOfItem(List()->topLevelItem(i))->v_languageID);
        return v;
    }
    std::vector<QString> ListedPaths() const
    {
        std::vector<QString> v;
        for (int i = 0; i < List()->topLevelItemCount(); ++i)
            v.push_back(m_frame->EntryOfItem(List()->topLevelItem(i))->v_fileName);
        return v;
    }
    // Index of the marked item, -1 when none.
    int BestIndex() const
    {
        // Maps the frame's marked item to its list row; a null item gives -1.
        QTreeWidgetItem *best = m_frame->BestMatchItem();
        return best ? List()->indexOfTopLevelItem(best) : -1;
    }
    // Selects a value in a combo and then calls the frame's click handler directly, so the list is
    // refiltered at once. The ASSERT returns only from this helper, not from the calling test.
    void Choose(const char *combo, std::uint32_t nObject)
    {
        auto *cmb = Ctl<QComboBox>(combo);
        CTLangSupport::SelectInComboBox(cmb, nObject);
        ASSERT_GE(cmb->currentIndex(), 0) << combo << " lacks " << nObject;
        // The QByteArray wrapper compares the text rather than the pointers.
        if (QByteArray(combo) == "Cmb_Country")
            m_frame->Cmb_CountryClick();
        else
            m_frame->Cmb_LanguageClick();
    }

    // Members are destroyed in reverse order, so the frame goes before the registry directory and
    // the server goes last.
    FakeService m_svc;
    QTemporaryDir m_regDir;
    std::unique_ptr<TFrmAutoUpgrade> m_frame;
    // Filled in SetUp from CTLangSupport; zero until then.
    std::uint32_t Germany = 0, France = 0, Usa = 0;

private:
    QString m_savedKey;
    QString m_savedAppName;
    std::uint32_t m_savedLang = 1033;
};

} // namespace

// ---- the entry record -------------------------------------------------------

TEST(VersionEntryTest, DecodesLineBreaksOnlyAndCutsTheShortDescription)
{
    // Only &#10; and upper-case &#xA; become CRLF. &amp; and lower-case &#xa; stay as written, and
    // the short description is the text before the first break.
    const LTVersionEntry e(240, QStringLiteral("First&#10;Second&#xA;Third &amp; &#xa;"), 10,
                           QStringLiteral("p"), 0, 0, QString(), 1033, false, QStringLiteral("Cfg"));
    EXPECT_EQ(e.v_description, QStringLiteral("First\r\nSecond\r\nThird &amp; &#xa;"));
    EXPECT_EQ(e.v_shortDescription, QStringLiteral("First"));
    EXPECT_EQ(e.v_config, QStringLiteral("Cfg"));

    // When the default flag is set, the given configuration name is dropped, as the next checks
    // show.
    const LTVersionEntry one(240, QStringLiteral("Single line"), 10, QStringLiteral("p"), 0, 0,
                             QString(), 1033, true, QStringLiteral("Ignored"));
    EXPECT_EQ(one.v_shortDescription, one.v_description);
    EXPECT_TRUE(one.v_config.isEmpty()); // a default build keeps no configuration
    EXPECT_TRUE(one.v_dftConfig);
}

TEST(VersionEntryTest, CountryTokensMatchWhole)
{
    // "420 20" matches 20 and 420 but not 42 or 2: tokens are compared whole, never as substrings.
    const LTVersionEntry e(240, QString(), 10, QString(), 0, 0, QStringLiteral("420 20"), 1033, true,
                           QString());
    EXPECT_TRUE(e.HasCountries());
    EXPECT_TRUE(e.HasCountry(20));
    EXPECT_TRUE(e.HasCountry(420));
    EXPECT_FALSE(e.HasCountry(42));
    EXPECT_FALSE(e.HasCountry(2));

    // An empty country list matches no code at the entry level; the frame's own filter decides how
    // such unrestricted builds are shown.
    const LTVersionEntry all(240, QString(), 10, QString(), 0, 0, QString(), 1033, true, QString());
    EXPECT_FALSE(all.HasCountries());
    EXPECT_FALSE(all.HasCountry(20));
}

TEST(VersionEntryTest, CountryTokensMatchOnlyTheExactDecimalTextOfTheCode)
{
    struct Case
    {
        const char16_t *countries;
        std::uint32_t code;
        bool listed;
    };
    // Only single spaces separate tokens, so tabs, no-break spaces and commas do not. Signs,
    // leading zeros, exponents and non-ASCII digits never match. Values past 32 bits neither wrap
    // nor stop the scan: "4294967296" does not match 0, while "99999999999999999999 7" still
    // matches 7.
    const Case cases[] = {
        {u"", 0, false},
        {u" ", 0, false},
        {u"   ", 20, false},
        {u"  20   420  ", 20, true},
        {u"  20   420  ", 420, true},
        {u"  20   420  ", 42, false},
        {u"20 20 20", 20, true},
        {u"0", 0, true},
        {u"00", 0, false},
        {u"020", 20, false},
        {u"0 020", 20, false},
        {u"+20", 20, false},
        {u"-0", 0, false},
        {u"-20", 20, false},
        {u"4294967295", 4294967295u, true},
        {u"4294967296", 0, false},
        {u"4294967296", 4294967295u, false},
        {u"04294967295", 4294967295u, false},
        {u"42949672950", 4294967295u, false},
        {u"18446744073709551636", 20, false}, // 2^64 + 20
        {u"99999999999999999999 7", 7, true},
        {u"20x 2a0 x20", 20, false},
        {u"1e3", 1000, false},
        {u"20,21", 21, false},
        {u"20\t420", 20, false},
        {u"20\t420", 420, false},
        {u"20\u00A0", 20, false},
        {u"\u0662\u0660", 20, false}, // Arabic-Indic digits
        {u"\uFF12\uFF10", 20, false}, // full-width digits
        {u"31 33 34 39 44 49", 49, true},
        {u"49 31 33 34 39 44", 49, true},
        {u"49 31 33 34 39 44", 41, false},
    };
    for (const Case &c : cases) {
        const QString countries = QString::fromUtf16(c.countries);
        SCOPED_TRACE(countries.toStdString() + " / " + std::to_string(c.code));
        const LTVersionEntry e(240, QString(), 10, QString(), 0, 0, countries, 1033, true, QString());
        EXPECT_EQ(e.HasCountry(c.code), c.listed);
        // HasCountries tests only for non-empty text, so a list of blanks still counts as having
        // countries.
        EXPECT_EQ(e.HasCountries(), !countries.isEmpty());
        // The straightforward reading: the code's text is one of the tokens.
        EXPECT_EQ(c.listed, countries.split(QLatin1Char(' '), Qt::SkipEmptyParts).contains(QString::number(c.code)));
        // A copy, as the entries of one element are, answers alike.
        const LTVersionEntry copy(e);
        EXPECT_EQ(copy.HasCountry(c.code), c.listed);
    }
}

TEST(VersionEntryTest, ReplaceFirstParamReplacesOnlyTheFirst)
{
    // Only the first "$1" is replaced; a text without the placeholder comes back unchanged.
    EXPECT_EQ(TFrmAutoUpgrade::ReplaceFirstParam(QStringLiteral("a $1 b $1"), QStringLiteral("X")),
              QStringLiteral("a X b $1"));
    EXPECT_EQ(TFrmAutoUpgrade::ReplaceFirstParam(QStringLiteral("none"), QStringLiteral("X")),
              QStringLiteral("none"));
}

// ---- request and parsing ----------------------------------------------------

TEST_F(AutoUpgradeTest, AsksForThisProgramAndParsesAGoodReply)
{
    // Versions turn into numbers by joining their parts: "2.4.1" gives 241, "1.2.3" gives 123 and
    // "3.0.1" gives 301, as the checks below show.
    El cfg;
    cfg.nr = "2.4.1";
    cfg.languages = "1031 1036";
    cfg.countries = "420 20";
    cfg.config = "Lab";
    cfg.isdft = "0";
    cfg.centraldb = "1.2.3";
    cfg.companydb = "3.0.1";
    cfg.path = "progs\\lab\\nimbrel241.bin";
    cfg.size = "123456";
    cfg.descr = "Lab build&#10;With details";
    El same;
    same.nr = "2.3.0";
    El older;
    older.nr = "2.2.9";
    // Traced: the updater becomes v_updateHelper; cfg gives entries for 1033, 1031 and 1036; older
    // (2.2.9 is below the running 2.3.0) gives none; same gives one 1033 entry. That makes four
    // entries.
    const auto shown = Open(Reply({Updater(), cfg, older, same}));

    EXPECT_TRUE(shown.empty());
    // The name sent to the service must be the running executable's file name in lower case, and
    // the frame keeps it as v_appKey.
    const std::string key = QFileInfo(QCoreApplication::applicationFilePath()).fileName().toLower().toStdString();
    ASSERT_EQ(m_svc.Names().size(), 1u);
    EXPECT_EQ(m_svc.Names()[0], key);
    EXPECT_EQ(m_frame->v_appKey.toStdString(), key);

    ASSERT_NE(m_frame->v_updateHelper, nullptr);
    EXPECT_EQ(m_frame->v_updateHelper->v_version, 0);
    EXPECT_EQ(m_frame->v_updateHelper->v_fileName, QStringLiteral("tools/upd.bin"));
    EXPECT_EQ(m_frame->v_updateHelper->v_fileSize, 500);
    EXPECT_EQ(m_frame->v_updateHelper->v_languageID, 1033u);

    // 1033 first, then one entry per listed language; the older build is
    // skipped, the running version is taken.
    ASSERT_EQ(m_frame->v_versions->Count(), 4);
    const std::uint32_t langs[] = {1033, 1031, 1036, 1033};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(EntryAt(*m_frame, i)->v_languageID, langs[i]) << i;
    const LTVersionEntry *e = EntryAt(*m_frame, 1);
    EXPECT_EQ(e->v_version, 241);
    EXPECT_EQ(e->v_config, QStringLiteral("Lab"));
    EXPECT_FALSE(e->v_dftConfig);
    EXPECT_EQ(e->v_countries, QStringLiteral("420 20"));
    EXPECT_EQ(e->v_centralDbVer, 123);
    EXPECT_EQ(e->v_companyDbVer, 301);
    // Backslashes in the path are kept as sent.
    EXPECT_EQ(e->v_fileName, QStringLiteral("progs\\lab\\nimbrel241.bin"));
    EXPECT_EQ(e->v_fileSize, 123456);
    EXPECT_EQ(e->v_shortDescription, QStringLiteral("Lab build"));
    EXPECT_EQ(EntryAt(*m_frame, 3)->v_version, 230);
    EXPECT_TRUE(EntryAt(*m_frame, 3)->v_dftConfig);
}

// Each reply holds a good element, the bad one and a valid one. Parsing stops at the bad element:
// the good entry stays, the trailing element is never taken, and a single error box is shown.
TEST_F(AutoUpgradeTest, MalformedElementsFailTheList)
{
    struct Case
    {
        const char *what;
        El bad;
    };
    std::vector<Case> cases;
    {
        El e;
        e.size = "0";
        cases.push_back({"size 0", e});
    }
    {
        El e;
        e.size = "-5";
        cases.push_back({"negative size", e});
    }
    {
        El e;
        e.size = "12kB";
        cases.push_back({"size no integer", e});
    }
    {
        El e;
        e.nr = "";
        cases.push_back({"empty nr", e});
    }
    {
        El e;
        e.nr = "two";
        cases.push_back({"nr no version", e});
    }
    {
        El e;
        // Two blanks between languages fail the element, although country lists tolerate repeated
        // blanks.
        e.languages = "1031  1036";
        cases.push_back({"two blanks between languages", e});
    }
    {
        El e;
        e.languages = "1031 x";
        cases.push_back({"language no integer", e});
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        El good;
        good.path = "good.bin";
        const auto shown = Open(Reply({good, c.bad, El()}));
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].type, mtError);
        // Compared with the frame's own label text, so the check does not depend on the wording or
        // its translation.
        EXPECT_EQ(shown[0].text, Label("Lbl_ErrCommunicate"));
        // What came before the bad element stays and is listed; nothing of
        // the bad element or after it.
        ASSERT_EQ(m_frame->v_versions->Count(), 1);
        EXPECT_EQ(EntryAt(*m_frame, 0)->v_fileName, QStringLiteral("good.bin"));
        EXPECT_EQ(List()->topLevelItemCount(), 1);
    }
}

TEST_F(AutoUpgradeTest, MissingAttributeFailsTheList)
{
    // Cuts out exactly the companydb attribute. The resulting reply, without an XML declaration,
    // yields no entries and a communication error.
    std::string el = Element(El());
    const std::string attr = "companydb=\"\" ";
    el.erase(el.find(attr), attr.size());
    const auto shown = Open("<versions>" + el + "</versions>");
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, Label("Lbl_ErrCommunicate"));
    EXPECT_EQ(m_frame->v_versions->Count(), 0);
}

TEST_F(AutoUpgradeTest, EmptyRepliesWarnThatNothingIsNew)
{
    // An empty body, a root with no elements and an unclosed first element are all treated as
    // "nothing new": a warning, not an error.
    for (const std::string &reply : {std::string(), std::string("<?xml version=\"1.0\"?><versions></versions>"),
                                    std::string("<versions><version key=\"x\" nr=\"2.4.0\"")}) {
        SCOPED_TRACE(reply);
        const auto shown = Open(reply);
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].type, mtWarning);
        EXPECT_EQ(shown[0].text, Label("Lbl_WarNoNewVer"));
        EXPECT_EQ(List()->topLevelItemCount(), 0);
        EXPECT_FALSE(Ctl<QPushButton>("Btn_Download")->isEnabled());
    }
}

TEST_F(AutoUpgradeTest, UnclosedElementEndsTheScanSilently)
{
    // A complete element followed by an unclosed one keeps the first entry and shows nothing,
    // because that entry is newer than the running build.
    const std::string reply = Element(El()) + "<version key=\"nimbrel\" nr=\"9.9.9\"";
    const auto shown = Open(reply);
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(m_frame->v_versions->Count(), 1);
}

TEST_F(AutoUpgradeTest, FailedRequestShowsTheCommunicationError)
{
    // A 404 with an empty body has to produce the communication error rather than the "nothing
    // new" warning.
    m_svc.SetReply("", 404);
    m_frame = std::make_unique<TFrmAutoUpgrade>();
    MessageCatcher msgs;
    m_frame->InitializeFrame(true, false);
    ASSERT_EQ(msgs.Shown().size(), 1u);
    EXPECT_EQ(msgs.Shown()[0].type, mtError);
    EXPECT_EQ(msgs.Shown()[0].text, Label("Lbl_ErrCommunicate"));
    EXPECT_EQ(List()->topLevelItemCount(), 0);
}

TEST_F(AutoUpgradeTest, HttpsServerListsOnlyWithATrustedCertificate)
{
    QTemporaryDir certDir;
    ASSERT_TRUE(certDir.isValid());
    const testcert::Files certs = testcert::MakeFiles(certDir.path().toStdString());
    ASSERT_TRUE(certs.ok);
    // The test CA is made the trusted authority; the scope guard clears it again even when an
    // ASSERT leaves the test early.
    platform::setHttpTrustedCaFile(QString::fromStdString(certs.ca));
    const auto trustSystemAgain = qScopeGuard([] { platform::setHttpTrustedCaFile(QString()); });
    struct Case {
        const char *what;
        std::string cert, key;
        bool trusted;
    };
    const Case cases[] = {
        {"trusted certificate", certs.goodCert, certs.goodKey, true},
        {"certificate of an unknown CA", certs.untrustedCert, certs.untrustedKey, false},
    };
    const std::string reply = Reply({El()});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A TLS server with the case's certificate is created per iteration and stopped at the end
        // of it; the handler records each target it serves.
        LoopbackHttpServer s(c.cert, c.key);
        s.server.Get("/scripts/tesselo_get_versions_new.asp", [&](const httplib::Request &req, httplib::Response &res) {
            s.Record(req);
            res.set_content(reply, "text/xml");
        });
        ASSERT_TRUE(s.Start());
        qputenv("NIMBREL_TESSELO_SERVER_0", "https://127.0.0.1:" + QByteArray::number(s.port));

        m_frame = std::make_unique<TFrmAutoUpgrade>();
        MessageCatcher msgs;
        m_frame->InitializeFrame(true, false);
        if (c.trusted) {
            EXPECT_TRUE(msgs.Shown().empty());
            EXPECT_EQ(List()->topLevelItemCount(), 1);
            EXPECT_EQ(s.Targets().size(), 1u);
        } else {
            ASSERT_EQ(msgs.Shown().size(), 1u);
            EXPECT_EQ(msgs.Shown()[0].type, mtError);
            EXPECT_EQ(msgs.Shown()[0].text, Label("Lbl_ErrCommunicate"));
            EXPECT_EQ(List()->topLevelItemCount(), 0);
            EXPECT_TRUE(s.Targets().empty());
        }
    }
    // The plain loopback service is still configured, yet it must not be tried after the TLS
    // failure.
    EXPECT_TRUE(m_svc.Names().empty()) << "no fall-back to the plain server";
}

TEST_F(AutoUpgradeTest, OnlyTheRunningBuildOfferedWarnsButListsIt)
{
    El same;
    same.nr = "2.3.0";
    // The only offer equals the running build: it is listed and marked, but the user is warned
    // that nothing is new.
    auto shown = Open(Reply({same}));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, Label("Lbl_WarNoNewVer"));
    EXPECT_EQ(List()->topLevelItemCount(), 1);
    EXPECT_EQ(BestIndex(), 0);

    // The initial configuration may reinstall the same build without a word.
    shown = Open(Reply({same}), true);
    EXPECT_TRUE(shown.empty());
}

TEST_F(AutoUpgradeTest, ListShowsVersionLanguageAndShortDescription)
{
    El e;
    e.descr = "Line one&#10;Line two";
    El plain;
    plain.nr = "2.5.0";
    plain.descr = "Only line";
    // A first line longer than a list shows: its start, and the details.
    El longLine;
    longLine.nr = "2.6.0";
    // The first line is a hundred times the list limit, so the list cell must cut it.
    longLine.descr = std::string(std::size_t(TFrmAutoUpgrade::MaxListedDescription) * 100, 'w');
    Open(Reply({e, plain, longLine}));
    ASSERT_EQ(List()->topLevelItemCount(), 3);
    // An over-long first line is cut to MaxListedDescription characters plus an ellipsis.
    EXPECT_EQ(List()->topLevelItem(2)->text(4),
              QString(TFrmAutoUpgrade::MaxListedDescription, QLatin1Char('w')) + QChar(0x2026));
    QTreeWidgetItem *it = List()->topLevelItem(0);
    // Columns, traced for the first item: program name with version, language name, Lbl_NA for the
    // empty configuration and database columns, then the short description.
    EXPECT_EQ(it->text(0), QStringLiteral("Nimbrel Program 2.4.0"));
    EXPECT_EQ(it->text(1), CTLangSupport::ID2String(1033, true));
    EXPECT_EQ(it->text(2), Label("Lbl_NA"));
    EXPECT_EQ(it->text(3), Label("Lbl_NA"));
    // A description with more lines than it shows ends in an ellipsis; a single line, as in the
    // next check, is shown as is.
    EXPECT_EQ(it->text(4), QStringLiteral("Line one") + QChar(0x2026));
    EXPECT_EQ(List()->topLevelItem(1)->text(4), QStringLiteral("Only line"));

    // The details box shows the whole description.
    List()->setCurrentItem(it);
    auto *details = Ctl<QPushButton>("Btn_ConfigDetails");
    ASSERT_TRUE(details->isEnabled());
    MessageCatcher msgs;
    details->click();
    ASSERT_EQ(msgs.Shown().size(), 1u);
    EXPECT_EQ(msgs.Shown()[0].type, mtInformation);
    EXPECT_TRUE(msgs.Shown()[0].text.contains(QStringLiteral("Line one")));
    EXPECT_TRUE(msgs.Shown()[0].text.contains(QStringLiteral("Line two")));
}

// ---- filtering and best match ------------------------------------------------

TEST_F(AutoUpgradeTest, CountryFilter)
{
    // Codes 420 and 20 stand beside the real codes to show whole-token
    // matching.
    El all;
    // all lists no country, de lists Germany and 20, fr lists 420 and France.
    all.path = "all";
    El de;
    de.path = "de";
    de.countries = std::to_string(Germany) + " 20";
    El fr;
    fr.path = "fr";
    fr.countries = "420 " + std::to_string(France);
    Open(Reply({all, de, fr}));

    struct Case
    {
        std::uint32_t country;
        std::vector<QString> listed;
    };
    const Case cases[] = {
        {Usa, {QStringLiteral("all")}},    // nobody lists it: the unrestricted builds
        {Germany, {QStringLiteral("de")}}, // listed: only the builds that list it
        {France, {QStringLiteral("fr")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.country);
        Choose("Cmb_Country", c.country);
        EXPECT_EQ(ListedPaths(), c.listed);
        EXPECT_EQ(BestIndex(), 0);
    }
}

TEST_F(AutoUpgradeTest, LanguageFilterAndMissingLanguage)
{
    // Languages "1031" give two entries, 1033 and 1031; with 1033 selected only the 1033 entry is
    // listed.
    El e;
    e.languages = "1031";
    Open(Reply({e}));
    EXPECT_EQ(ListedLanguages(), (std::vector<std::uint32_t>{1033}));
    // isVisibleTo is checked against the frame because the frame itself is never shown on screen.
    EXPECT_FALSE(Ctl<QLabel>("Lbl_LangNotAvail")->isVisibleTo(m_frame.get()));

    Choose("Cmb_Language", 1031);
    EXPECT_EQ(ListedLanguages(), (std::vector<std::uint32_t>{1031}));
    EXPECT_EQ(BestIndex(), 0);

    // Not offered in French: every language is listed, the note shows and
    // the best match is the 1033 entry.
    Choose("Cmb_Language", 1036);
    EXPECT_EQ(ListedLanguages(), (std::vector<std::uint32_t>{1033, 1031}));
    EXPECT_TRUE(Ctl<QLabel>("Lbl_LangNotAvail")->isVisibleTo(m_frame.get()));
    EXPECT_EQ(BestIndex(), 0);
    ASSERT_NE(m_frame->BestMatchItem(), nullptr);
    EXPECT_FALSE(m_frame->BestMatchItem()->icon(0).isNull());
    EXPECT_TRUE(m_frame->BestMatchItem()->isSelected());
    EXPECT_TRUE(List()->topLevelItem(1)->icon(0).isNull());
}

TEST_F(AutoUpgradeTest, BestMatchPrefersTheDefaultConfiguration)
{
    // A default build runs here: no entry has its configuration unless it is
    // a default one, so the rule looks for an empty or "default" name.
    El lab;
    lab.path = "lab";
    lab.config = "Lab";
    lab.isdft = "0";
    El named;
    named.path = "named";
    // Matches though "DEFAULT" is upper case and stands inside other words.
    named.config = "Standard DEFAULT set";
    named.isdft = "0";
    El dft;
    dft.path = "dft";
    Open(Reply({lab, named, dft}));
    EXPECT_EQ(ListedPaths(),
              (std::vector<QString>{QStringLiteral("lab"), QStringLiteral("named"), QStringLiteral("dft")}));
    // The default build itself is found: its configuration matches.
    EXPECT_EQ(BestIndex(), 2);

    // Without the default build, the configuration whose name says default.
    Open(Reply({lab, named}));
    EXPECT_EQ(BestIndex(), 1);

    // Nothing fits: no mark, nothing selected, download disabled.
    Open(Reply({lab, lab}));
    EXPECT_EQ(BestIndex(), -1);
    EXPECT_FALSE(Ctl<QPushButton>("Btn_Download")->isEnabled());

    // A single item is the best match whatever it is.
    Open(Reply({lab}));
    EXPECT_EQ(BestIndex(), 0);
    EXPECT_TRUE(Ctl<QPushButton>("Btn_Download")->isEnabled());
}

TEST_F(AutoUpgradeTest, BestMatchSkipsBuildsForOtherCountriesAndLanguages)
{
    El de;
    de.path = "de";
    de.countries = std::to_string(Germany);
    de.languages = "1031";
    El any;
    any.path = "any";
    any.languages = "1031";
    // The stored locale is set before Open, so the frame opens with Germany and 1031 selected.
    SetLocale(Germany, 1031);
    Open(Reply({any, de}));
    // Germany is listed by one build: only that build (in German) remains.
    EXPECT_EQ(ListedPaths(), (std::vector<QString>{QStringLiteral("de")}));
    EXPECT_EQ(ListedLanguages(), (std::vector<std::uint32_t>{1031}));
    EXPECT_EQ(BestIndex(), 0);
}

// ---- stored defaults and buttons ------------------------------------------------

TEST_F(AutoUpgradeTest, SetAsDefaultStoresCountryAndLanguage)
{
    Open(Reply({El()}));
    auto *btnCountry = Ctl<QPushButton>("Btn_SetDftCountry");
    auto *btnLanguage = Ctl<QPushButton>("Btn_SetDftLanguage");
    // Each button is enabled only while its combo differs from the stored value.
    EXPECT_FALSE(btnCountry->isEnabled()); // the stored ones are selected
    EXPECT_FALSE(btnLanguage->isEnabled());

    Choose("Cmb_Country", France);
    Choose("Cmb_Language", 1036);
    EXPECT_TRUE(btnCountry->isEnabled());
    EXPECT_TRUE(btnLanguage->isEnabled());

    // Storing the country keeps the stored language at 1033; the language is stored only by its
    // own button.
    btnCountry->click();
    int country = 0, lang = 0;
    ASSERT_TRUE(TFrmAutoUpgradeHint::GetLocaleData(country, lang));
    EXPECT_EQ(std::uint32_t(country), France);
    EXPECT_EQ(lang, 1033);
    EXPECT_FALSE(btnCountry->isEnabled());

    btnLanguage->click();
    ASSERT_TRUE(TFrmAutoUpgradeHint::GetLocaleData(country, lang));
    EXPECT_EQ(lang, 1036);
    EXPECT_FALSE(btnLanguage->isEnabled());
}

TEST_F(AutoUpgradeTest, StoredRegionalLanguageIsOfferedWithoutSublanguages)
{
    // Swiss German (2055) is a regional variant: with sub-languages hidden it
    // is added to the list and selected.
    SetLocale(Germany, 2055);
    El e;
    e.languages = "2055";
    Open(Reply({e}));
    auto *cmb = Ctl<QComboBox>("Cmb_Language");
    EXPECT_EQ(CTLangSupport::SelectedInComboBox(cmb, 0), 2055u);
    EXPECT_EQ(ListedLanguages(), (std::vector<std::uint32_t>{2055}));
}

TEST_F(AutoUpgradeTest, ServerLabelAndCurrentVersion)
{
    Open(Reply({El()}));
    // Server slot 0 is shown under the name the frame keeps in Lbl_SrvrQELT.
    EXPECT_EQ(Label("Lbl_Server"), Label("Lbl_SrvrQELT"));
    // The running build is 2.3.0 in language 1033; its configuration and database version show
    // Lbl_NA.
    EXPECT_EQ(Label("Lbl_Program"), QStringLiteral("Nimbrel Program 2.3.0 - ") + CTLangSupport::ID2String(1033, true));
    EXPECT_EQ(Label("Lbl_Config"), Label("Lbl_NA"));
    EXPECT_EQ(Label("Lbl_DbVersion"), Label("Lbl_NA"));
    EXPECT_FALSE(Ctl<QWidget>("Pnl_Progress")->isVisibleTo(m_frame.get()));
}

TEST_F(AutoUpgradeTest, EnteredControlsReportThroughTheFrameHandler)
{
    Open(Reply({El()}));
    std::vector<QObject *> entered;
    // The handler is set after Open; each focus-in is sent straight to the control, and the final
    // count shows that each is reported exactly once.
    m_frame->SetOnEnter([&](QObject *s) { entered.push_back(s); });
    for (const char *name : {"Cmb_Country", "Lvw_Available", "Btn_Download"}) {
        QWidget *ctl = Ctl<QWidget>(name);
        QFocusEvent in(QEvent::FocusIn, Qt::TabFocusReason);
        QApplication::sendEvent(ctl, &in);
        ASSERT_FALSE(entered.empty()) << name;
        EXPECT_EQ(entered.back(), ctl) << name;
    }
    EXPECT_EQ(entered.size(), 3u);
}

TEST_F(AutoUpgradeTest, ApproveTranslationButtonOpensTheApprovalDialog)
{
    Open(Reply({El()}));
    // This build is no approval build: the panel stays hidden.
    EXPECT_FALSE(Ctl<QWidget>("Pnl_ApproveTranslation")->isVisibleTo(m_frame.get()));
    QString seen;
    // When the approval dialog opens modally, its class name is recorded and it is closed with
    // mrCancel.
    dlgtest::WhenModal([&seen](QWidget *w) {
        seen = QString::fromLatin1(w->metaObject()->className());
        static_cast<TBasicDialog *>(w)->DoCloseWindow(TBasicDialog::mrCancel);
    });
    Ctl<QPushButton>("Btn_ApproveTranslation")->click();
    // Processes deferred deletions so the closed dialog is gone before the check.
    dlgtest::FlushDeferredDeletes();
    EXPECT_EQ(seen, QStringLiteral("TFrmApproveTranslation"));
}

namespace {

// Runs the fetch with a running build the build identity cannot give.
class ProbeFrame : public TFrmAutoUpgrade
{
public:
    using TFrmAutoUpgrade::FetchVersionList;
    using TFrmAutoUpgrade::FillVersionList;
    using TFrmAutoUpgrade::ParseVersionReply;
};

} // namespace

TEST_F(AutoUpgradeTest, DiscontinuedConfigurationWarns)
{
    El lab;
    lab.config = "LAB";
    lab.isdft = "0";
    m_svc.SetReply(Reply({El()}));
    // The running build is set by hand: version 230 with the non-default configuration Lab.
    ProbeFrame f;
    f.v_appKey = QStringLiteral("nimbrel");
    f.v_appVersion = 230;
    f.v_appConfig = QStringLiteral("Lab");
    f.v_appDftConfig = false;
    {
        MessageCatcher msgs;
        // The reply offers only a default build, so a warning names the missing configuration
        // while the list still takes the offered entry.
        f.FetchVersionList();
        ASSERT_EQ(msgs.Shown().size(), 1u);
        EXPECT_EQ(msgs.Shown()[0].type, mtWarning);
        EXPECT_EQ(msgs.Shown()[0].text,
                  QStringLiteral("Configuration 'Lab' has been discontinued. You will need to download another "
                                 "configuration or a default program version"));
        EXPECT_EQ(f.v_versions->Count(), 1);
    }
    // Offered (names compared without regard to case): no word.
    m_svc.SetReply(Reply({El(), lab}));
    MessageCatcher msgs;
    f.FetchVersionList();
    EXPECT_TRUE(msgs.Shown().empty());
    EXPECT_EQ(f.v_versions->Count(), 2);
}

TEST_F(AutoUpgradeTest, LongLanguageListGivesOneEntryPerTokenInOrder)
{
    // As many tokens as an element may have, each its own entry with the
    // element's decoded texts; a bad token at the very end still fails the
    // element and adds nothing.
    QStringList tokens;
    std::vector<std::uint32_t> ids;
    // Token values start at 1024, one per allowed language.
    for (int i = 0; i < TFrmAutoUpgrade::MaxLanguagesPerVersion; ++i) {
        ids.push_back(std::uint32_t(1024 + i));
        tokens << QString::number(1024 + i);
    }
    const QString languages = tokens.join(QLatin1Char(' '));
    const auto element = [](const QString &langs) {
        return QStringLiteral("<version key=\"n.exe\" nr=\"2.3.0\" languages=\"%1\" countries=\"420 20\" "
                              "config=\"\" isdft=\"1\" centraldb=\"\" companydb=\"\" path=\"p\" size=\"9\" "
                              "descr=\"one&#10;two\" />")
            .arg(langs);
    };
    ProbeFrame f;
    // ParseVersionReply takes a bare element without a root or declaration.
    ASSERT_TRUE(f.ParseVersionReply(element(languages)));
    // One entry more than there are tokens, because each element also yields a 1033 entry first.
    ASSERT_EQ(f.v_versions->Count(), TFrmAutoUpgrade::MaxLanguagesPerVersion + 1);
    for (int i = 0; i < f.v_versions->Count(); ++i) {
        const auto *e = static_cast<const LTVersionEntry *>(f.v_versions->Get(i));
        ASSERT_EQ(e->v_languageID, i == 0 ? 1033u : ids[std::size_t(i - 1)]) << i;
        EXPECT_EQ(e->v_description, QStringLiteral("one\r\ntwo"));
        EXPECT_EQ(e->v_shortDescription, QStringLiteral("one"));
        EXPECT_TRUE(e->HasCountry(20));
        EXPECT_FALSE(e->HasCountry(42));
    }
    ProbeFrame bad;
    // The last token is replaced rather than added, so each tail leaves the count at the maximum
    // and only its content can fail it: a non-number, a double blank, or a number too large.
    const QString allButLast = tokens.mid(0, tokens.size() - 1).join(QLatin1Char(' '));
    for (const QString &tail : {QStringLiteral(" x"), QStringLiteral("  1031"), QStringLiteral(" 99999999999")})
        EXPECT_FALSE(bad.ParseVersionReply(element(allButLast + tail))) << tail.toStdString();
    // The same frame parses all three failing tails and still holds no entries.
    EXPECT_EQ(bad.v_versions->Count(), 0);
}

TEST_F(AutoUpgradeTest, ReplyBeyondWhatARealListHoldsIsRefused)
{
    const auto numbers = [](int nCount, int nFirst) {
        std::string s;
        for (int i = 0; i < nCount; ++i)
            s += (i ? " " : "") + std::to_string(nFirst + i);
        return s;
    };
    const int maxLangs = TFrmAutoUpgrade::MaxLanguagesPerVersion;
    const int maxCountries = TFrmAutoUpgrade::MaxCountriesPerVersion;
    El manyLanguages, tooManyLanguages, manyCountries, tooManyCountries, issueSized;
    manyLanguages.languages = numbers(maxLangs, 1024);
    tooManyLanguages.languages = numbers(maxLangs + 1, 1024);
    // Trailing blanks do not count as countries, so this list is still at the limit.
    manyCountries.countries = numbers(maxCountries, 1) + "  ";
    tooManyCountries.countries = numbers(maxCountries + 1, 1);
    // The reply of the report: three million languages in one element.
    issueSized.languages.reserve(3000000 * 5);
    for (int i = 0; i < 3000000; ++i)
        issueSized.languages += i ? " 1031" : "1031";
    // No file may be announced larger than a download without a size may grow.
    const std::int64_t ceiling = CTTesseloIntegration::Limits().UnannouncedDownloadBytes;
    El largestFile, tooLargeFile, tooLargeUpdater = Updater();
    largestFile.size = std::to_string(ceiling);
    tooLargeFile.size = std::to_string(ceiling + 1);
    tooLargeUpdater.size = tooLargeFile.size;
    // This many elements of maxLangs + 1 entries each stay within MaxVersionEntries; one element
    // more must be refused.
    const int fullElements = TFrmAutoUpgrade::MaxVersionEntries / (maxLangs + 1);
    struct Case
    {
        const char *what;
        std::vector<El> elements;
        bool refused;
        int entries; // taken before the refusal, or in all
    };
    // A refused element adds nothing, so the count is what came before it: the single El() entry
    // in the "one ... more" cases, and the full elements in the last case.
    const Case cases[] = {
        {"as many languages as allowed", {manyLanguages}, false, maxLangs + 1},
        {"one language more", {El(), tooManyLanguages}, true, 1},
        {"as many countries as allowed", {manyCountries}, false, 1},
        {"one country more", {tooManyCountries}, true, 0},
        {"three million languages", {issueSized}, true, 0},
        {"a file as large as allowed", {largestFile}, false, 1},
        {"a file one byte larger", {El(), tooLargeFile}, true, 1},
        {"an updater one byte larger", {El(), tooLargeUpdater}, true, 1},
        {"elements up to the entries allowed", std::vector<El>(std::size_t(fullElements), manyLanguages), false,
         fullElements * (maxLangs + 1)},
        {"one element more", std::vector<El>(std::size_t(fullElements + 1), manyLanguages), true,
         fullElements * (maxLangs + 1)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const auto shown = Open(Reply(c.elements));
        if (c.refused) {
            ASSERT_EQ(shown.size(), 1u);
            EXPECT_EQ(shown[0].type, mtError);
            EXPECT_EQ(shown[0].text, Label("Lbl_ErrCommunicate"));
        } else {
            EXPECT_TRUE(shown.empty());
        }
        EXPECT_EQ(m_frame->v_versions->Count(), c.entries);
    }
}

TEST_F(AutoUpgradeTest, ServerOutsideTheTableMakesNoRequest)
{
    El e;
    m_svc.SetReply(Reply({e}));
    // -1 and 11 both lie outside the server table; each gives a connection error and no request.
    for (int server : {-1, 11}) {
        ProbeFrame f;
        f.v_tesseloServer = server;
        f.v_appKey = QStringLiteral("nimbrel");
        MessageCatcher msgs;
        f.FetchVersionList();
        ASSERT_EQ(msgs.Shown().size(), 1u) << server;
        EXPECT_EQ(msgs.Shown()[0].type, mtError);
        EXPECT_EQ(msgs.Shown()[0].text,
                  QStringLiteral("Unable to connect to the download site. Please try again later"));
        EXPECT_EQ(f.v_versions->Count(), 0);
    }
    // Confirms that no request reached the service for either index.
    EXPECT_TRUE(m_svc.Names().empty());
}
