// The upgrade download against a fake distribution service on the loopback
// interface, the hand-over to a fake updater, and the upgrade dialog.

#include "service/AutoUpgrade.h"
#include "service/AutoUpgradeForm.h"
#include "service/AutoUpgradeHint.h"
#include "service/FrmAbout.h"
#include "service/FrmLicense.h"
#include "service/TesseloIntegration.h"

#include "dialogs/BaseMsgMan.h"
#include "dialogs/BasicDlg.h"
#include "dialogs/DialogTestUtil.h"
#include "dialogs/FrameBottomPanelExt.h"
#include "dialogs/MsgMan.h"
#include "platform/Registry.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpontaneKeyEvent>
#include <QStatusBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>

#include "common/LoopbackHttpServer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

namespace {

// ---- a fake distribution service ------------------------------------------------

struct FakeFile
{
    // The bytes handed out for this file. The download handler copies the whole entry per request,
    // so a later SetFile does not change a response already under way.
    std::string content;
    bool dropHalfway = false; // announce the whole size, send half, hang up
    bool trickle = false;     // a third at once, then 100 bytes every 100 ms
};

// Serves four script paths on a loopback port so the frame under test talks to it instead of a
// real distribution service. Every handler first records the request, then answers from the reply
// text, files and size replies that the test set through the setters. Those are guarded by m_mutex
// because the handlers run on the server's threads. The delays and the trickle flag are atomics
// read without the lock.
class FakeService
{
public:
    // The handlers are registered before Start, so no request can arrive at a path that is not yet
    // served. Each handler captures this, which is why the destructor stops the server before the
    // members go away.
    FakeService()
    {
        // Waits in 10 ms steps and takes the lock only after waiting, so the setters and Requests
        // are never blocked by a held reply. For example, a delay of 15000 allows up to 1500
        // steps.
        m_srv.server.Get("/scripts/tesselo_get_versions_new.asp",
                         [this](const httplib::Request &req, httplib::Response &res) {
                             Record(req);
                             // Both the atomic delay and the stopping flag are read again at every
                             // step. SetVersionsDelay(0) from the test thread therefore releases a
                             // held request within about 10 ms, and so does stopping the server.
                             for (int waited = 0; waited < m_versionsDelayMs && !m_srv.stopping; waited += 10)
                                 std::this_thread::sleep_for(std::chrono::milliseconds(10));
                             std::lock_guard lock(m_mutex);
                             res.set_content(m_versions, "text/xml");
                         });
        // Replies are looked up by "name/lang". For example, name=central.mdb with lang=1031 gives
        // the key "central.mdb/1031", the same form SetSizeReply builds. A pair with no reply gets
        // a 404, which is how a size query is made to fail.
        m_srv.server.Get(
            "/scripts/tesselo_get_glos_size.asp", [this](const httplib::Request &req, httplib::Response &res) {
                Record(req);
                std::lock_guard lock(m_mutex);
                const auto it = m_sizeReplies.find(req.get_param_value("name") + "/" + req.get_param_value("lang"));
                if (it == m_sizeReplies.end())
                    res.status = 404;
                else
                    res.set_content(it->second, "text/xml");
            });
        // The file parameter must match a SetFile key exactly. The requests the tests expect name
        // files with forward slashes, even where the version list gives a backslash. A name that
        // is not registered gets a 404.
        m_srv.server.Get("/scripts/tesselo_download_file.asp",
                         [this](const httplib::Request &req, httplib::Response &res) {
                             Record(req);
                             std::lock_guard lock(m_mutex);
                             const auto it = m_files.find(req.get_param_value("file"));
                             if (it == m_files.end()) {
                                 res.status = 404;
                                 return;
                             }
                             // The entry is copied under the lock because the content providers
                             // below run after the handler has returned and the lock is released.
                             // Each provider therefore holds its own copy.
                             const FakeFile f = it->second;
                             // The provider is called again with the offset reached so far. For
                             // the 3000-byte program, the first call sends 1000 bytes and every
                             // later call pauses and sends 100 more, so about twenty more calls
                             // finish it. A failed write means the client has gone; the provider
                             // then stops and leaves m_trickledWhole false.
                             if (f.trickle) {
                                 res.set_content_provider(
                                     f.content.size(), "application/octet-stream",
                                     [this, f](std::size_t offset, std::size_t, httplib::DataSink &sink) {
                                         // Only the calls after the first one pause, so the first
                                         // third arrives at once and the client can show progress
                                         // before the slow part starts.
                                         if (offset > 0)
                                             m_srv.Idle(100);
                                         const std::size_t n =
                                             offset == 0 ? f.content.size() / 3
                                                         : std::min<std::size_t>(100, f.content.size() - offset);
                                         if (!sink.write(f.content.data() + offset, n))
                                             return false;
                                         // The flag is overwritten on every chunk and becomes true
                                         // only on the chunk that reaches the announced size.
                                         m_trickledWhole = offset + n == f.content.size();
                                         return true;
                                     });
                                 return;
                             }
                             // A plain file is sent whole in one response.
                             if (!f.dropHalfway) {
                                 res.set_content(f.content, "application/octet-stream");
                                 return;
                             }
                             // The full length is announced, but only half is sent. For 3000
                             // bytes, the header says 3000, the first call writes 1500, and the
                             // second call (offset above 0) returns false, which ends the response
                             // short.
                             res.set_content_provider(f.content.size(), "application/octet-stream",
                                                      [f](std::size_t offset, std::size_t, httplib::DataSink &sink) {
                                                          if (offset > 0)
                                                              return false; // hang up after the first half
                                                          sink.write(f.content.data(), f.content.size() / 2);
                                                          return true;
                                                      });
                         });
        // The download report lives under a different script folder from the other three paths.
        // Its answer is held for m_reportDelayMs, which lets a test make the report slow while
        // everything else answers at once.
        m_srv.server.Get("/scripts32/upgrade_downloaded.asp",
                         [this](const httplib::Request &req, httplib::Response &res) {
                             Record(req);
                             m_srv.Idle(m_reportDelayMs);
                             res.set_content("OK", "text/plain");
                         });
        // The result is kept rather than asserted here, because a constructor cannot fail a test;
        // SetUp checks it through Started.
        m_started = m_srv.Start();
    }

    // The handlers use the members below the server: stop it first.
    ~FakeService() { m_srv.Stop(); }
    bool Started() const { return m_started; }
    int Port() const { return m_srv.port; }

    // Replaces the whole reply body. The next version request gets it, and a request already held
    // gets it too, because the handler reads m_versions only after its wait.
    void SetVersions(std::string reply)
    {
        std::lock_guard lock(m_mutex);
        m_versions = std::move(reply);
    }
    // Replaces any earlier entry under the same path. It also clears the trickle flag, so each
    // case that sets a trickling file starts from false.
    void SetFile(const std::string &path, FakeFile file)
    {
        std::lock_guard lock(m_mutex);
        m_files[path] = std::move(file);
        m_trickledWhole = false;
    }
    // The last file of those that trickle went out to its end.
    bool TrickledWhole() const { return m_trickledWhole; }
    // Later downloads of this path get a 404.
    void RemoveFile(const std::string &path)
    {
        std::lock_guard lock(m_mutex);
        m_files.erase(path);
    }
    // The download report is answered only after this long.
    void SetReportDelay(int ms) { m_reportDelayMs = ms; }
    // The version list is answered only after this long; 0 also answers the
    // requests held now.
    void SetVersionsDelay(int ms) { m_versionsDelayMs = ms; }
    // After this call every size query gets a 404 until a new reply is set.
    void ClearSizeReplies()
    {
        std::lock_guard lock(m_mutex);
        m_sizeReplies.clear();
    }
    // The language is turned into text to build the same "name/lang" key that the size handler
    // looks up.
    void SetSizeReply(const std::string &name, int lang, std::string reply)
    {
        std::lock_guard lock(m_mutex);
        m_sizeReplies[name + "/" + std::to_string(lang)] = std::move(reply);
    }

    // Path and query of every request, in arrival order.
    std::vector<std::string> Requests() const
    {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }
    // Matches on the prefix only, using rfind with position 0. For example,
    // "/scripts/tesselo_download_file.asp" matches every download request whatever its query.
    std::vector<std::string> RequestsTo(const std::string &path) const
    {
        std::vector<std::string> out;
        for (const std::string &r : Requests())
            if (r.rfind(path, 0) == 0)
                out.push_back(r);
        return out;
    }

private:
    // The line is built outside the lock and only the append is locked. Because the parameters
    // come out in key order, a size query is recorded as "?lang=1031&name=test_service", and the
    // expected strings in the tests are written in that order.
    void Record(const httplib::Request &req)
    {
        std::string line = req.path;
        // Parameters in their sent order are not kept by the library; the
        // scripts here take few enough to list them sorted.
        char sep = '?';
        for (const auto &[k, v] : req.params) {
            line += sep + k + "=" + v;
            sep = '&';
        }
        std::lock_guard lock(m_mutex);
        m_requests.push_back(line);
    }

    // Declared first, so it is destroyed after the members below it. The handlers use those
    // members, which is why the destructor stops the server explicitly first.
    LoopbackHttpServer m_srv;
    bool m_started = false;
    // Set from the test thread and read by the report handler without the lock.
    std::atomic<int> m_reportDelayMs{0};
    // Read anew at each 10 ms step of the version handler.
    std::atomic<int> m_versionsDelayMs{0};
    // Written by the trickle provider on the server thread and read by TrickledWhole on the test
    // thread.
    std::atomic<bool> m_trickledWhole{false};
    // Mutable so that the const accessors Requests and RequestsTo can lock it.
    mutable std::mutex m_mutex;
    std::string m_versions;
    std::map<std::string, FakeFile> m_files;
    std::map<std::string, std::string> m_sizeReplies;
    // Appended to and never cleared. Cases that loop inside one test therefore compare counts
    // against the count taken before the case.
    std::vector<std::string> m_requests;
};

// ---- modal windows --------------------------------------------------------------

// Answers the modal windows that come up, one action per window in order, and
// remembers what each showed.
class ModalScript
{
public:
    // What one modal window showed. message stays empty when the window has no Txt_Message box.
    struct Seen
    {
        QString className;
        std::string message; // text of a message box
    };
    using Action = std::function<void(QWidget *)>;

    // The 10 ms timer fires only while an event loop runs, which in these tests happens inside the
    // modal loops that the frame and dialogs open. A script must therefore exist before the call
    // that opens its first window. It stops polling once it is destroyed.
    ModalScript()
    {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { Poll(); });
        m_timer.start();
    }

    // Actions are used in the order they are added, one for each new modal window.
    void Then(Action a) { m_actions.push_back(std::move(a)); }
    const std::vector<Seen> &SeenWindows() const { return m_seen; }
    // True once every queued action has been given a window. Tests use it to prove that no
    // scripted answer was left over.
    bool AllDone() const { return m_actions.empty(); }

    // Does nothing when the named button is missing, so the window then stays open.
    static void Click(QWidget *w, const char *name)
    {
        if (QPushButton *b = dlgtest::Button(w, name))
            b->click();
    }
    // The name is captured as a pointer; the string literals passed here live for the whole
    // program.
    static Action ClickButton(const char *name)
    {
        return [name](QWidget *w) { Click(w, name); };
    }
    // The privacy notice: pick a radio button, then its single button.
    static Action AnswerPrivacy(bool bAccept)
    {
        return [bAccept](QWidget *w) {
            auto *rb = w->findChild<QRadioButton *>(bAccept ? QStringLiteral("Rbn_Accept")
                                                            : QStringLiteral("Rbn_NotAccept"));
            if (rb)
                rb->click();
            auto *bottom = w->findChild<TFraBottomPanelExt *>(QStringLiteral("Frm_Bottom"));
            if (bottom && bottom->Btn_OK())
                bottom->Btn_OK()->click();
        };
    }

private:
    // Called by the timer. It looks only at the topmost visible modal window, records it, and
    // gives it the next action. An unexpected window is closed instead.
    void Poll()
    {
        QWidget *w = QApplication::activeModalWidget();
        // A window that is being shown or has just been hidden is left for a later tick.
        if (!w || !w->isVisible())
            return;
        // A window shows up again when the one above it closes: answer each once.
        for (const QPointer<QWidget> &h : m_handled)
            if (h == w)
                return;
        // QPointer becomes null when its window is deleted. A new window created at a freed
        // address therefore never matches an old entry and is answered as new.
        m_handled.emplace_back(w);
        Seen s;
        s.className = QString::fromLatin1(w->metaObject()->className());
        if (auto *txt = w->findChild<QPlainTextEdit *>(QStringLiteral("Txt_Message")))
            s.message = txt->toPlainText().toStdString();
        // The window is recorded before its action runs, so it is counted even if the action does
        // nothing.
        m_seen.push_back(s);
        // Setting UPGRADE_TEST_TRACE prints each window as it is answered, which helps to see
        // where a run stopped.
        if (qEnvironmentVariableIsSet("UPGRADE_TEST_TRACE"))
            fprintf(stderr, "modal %s: %s\n", qPrintable(s.className), s.message.c_str());
        if (m_actions.empty()) {
            // Unexpected: close it so that the test fails instead of hanging.
            w->close();
            return;
        }
        // The action is taken off the queue before it runs. If it opens a nested modal loop, a
        // Poll call made inside that loop gets the following action instead of this one again.
        Action a = std::move(m_actions.front());
        m_actions.pop_front();
        a(w);
    }

    // Parented to nothing and owned by value, so it stops when the script goes out of scope.
    QTimer m_timer;
    std::vector<QPointer<QWidget>> m_handled;
    std::deque<Action> m_actions;
    std::vector<Seen> m_seen;
};

// ---- fixture --------------------------------------------------------------------

std::string VersionElement(const std::string &key, const std::string &nr, const std::string &languages,
                           const std::string &path, std::size_t size, const std::string &companydb = "")
{
    // Builds one version element with fixed attributes (isdft 1, empty countries, config and
    // centraldb). For example, ("nimbrel", "2.4.0", "1031", "prog/nimbrel-240", 3000) gives
    // nr="2.4.0" languages="1031" size="3000". A non-empty companydb is what leads the frame to
    // fetch company.tdb in the database test.
    return "<version key=\"" + key + "\" nr=\"" + nr + "\" languages=\"" + languages
           + "\" countries=\"\" config=\"\" isdft=\"1\" centraldb=\"\" companydb=\"" + companydb + "\" path=\""
           + path + "\" size=\"" + std::to_string(size) + "\" descr=\"build\"/>";
}

// Each test gets a new fixture, so it has its own temp folder, fake service and request log.
// Environment variables, the registry key, the end-program hook and the limits are changed in
// SetUp and put back in TearDown.
class UpgradeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(m_service.Started());
        m_tempDir = m_dir.filePath(QStringLiteral("tmp"));
        m_argsFile = m_dir.filePath(QStringLiteral("updater-args.txt"));
        // The folder is created with owner-only permissions (0700). The private-folder test opens
        // it to 0777 to make the downloads refuse it.
        ASSERT_TRUE(QDir().mkdir(m_tempDir, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                | QFileDevice::ExeOwner));
        // Every setting is changed through SaveAndSet, so TearDown can put it back.
        SaveAndSet("NIMBREL_TEMP_DIR", QFile::encodeName(m_tempDir));
        SaveAndSet("NIMBREL_CONFIG_HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("config"))));
        SaveAndSet("NIMBREL_SYSTEM_CONFIG_DIR", QFile::encodeName(m_dir.filePath(QStringLiteral("sysconfig"))));
        const QByteArray host = "127.0.0.1:" + QByteArray::number(m_service.Port());
        // All four server slots point at the fake service, so whichever server the frame picks, or
        // a test sets, reaches the loopback port.
        for (const char *name : {"NIMBREL_TESSELO_SERVER_0", "NIMBREL_TESSELO_SERVER_1", "NIMBREL_TESSELO_SERVER_2",
                                 "NIMBREL_TESSELO_SERVER_10"})
            SaveAndSet(name, host);
        m_savedCommonKey = CommonRegistryKey;
        CommonRegistryKey = QStringLiteral("Software\\Corvane");

        // The fake updater writes $0 and then each argument, one per line, to a .part file and
        // renames it at the end. The arguments file therefore appears only when complete, and
        // WaitForUpdaterArgs never reads half of it.
        m_updater = "#!/bin/sh\nfor a in \"$0\" \"$@\"; do printf '%s\\n' \"$a\"; done > '"
                    + m_argsFile.toStdString() + ".part'\nmv '" + m_argsFile.toStdString() + ".part' '"
                    + m_argsFile.toStdString() + "'\n";
        // The sizes differ (3000 and 1200) and so do the filler letters, so a file passed under
        // the wrong option shows up as a content mismatch.
        m_program = std::string(3000, 'P');
        m_glossary = std::string(1200, 'G');
        // Brace initialisation sets content and dropHalfway; trickle stays false.
        m_service.SetFile("upd/Updater2.exe", {m_updater, false});
        m_service.SetFile("prog/nimbrel-240", {m_program, false});
        m_service.SetFile("glos/nimbrel-1031.xml", {m_glossary, false});
        // The default reply offers one build, 2.4.0 in language 1031, followed by the updater
        // entry that SetVersions always appends.
        SetVersions(VersionElement("nimbrel", "2.4.0", "1031", "prog/nimbrel-240", m_program.size()));

        // The program is not ended; each request to end it appends its exit code. An expectation
        // of {0} therefore means exactly one end, with code 0.
        TFrmAutoUpgrade::SetEndProgramProc([this](int nExitCode) { m_exitCodes.push_back(nExitCode); });
        // Saved so that tests changing the limits through SetLimits are undone in TearDown.
        m_savedLimits = CTTesseloIntegration::Limits();
    }

    void TearDown() override
    {
        CTTesseloIntegration::SetLimits(m_savedLimits);
        TFrmAutoUpgrade::SetEndProgramProc({});
        CommonRegistryKey = m_savedCommonKey;
        // Restored in reverse order, so a variable set twice ends at the value saved before the
        // first change.
        for (auto it = m_savedEnv.rbegin(); it != m_savedEnv.rend(); ++it) {
            if (it->second)
                qputenv(it->first.c_str(), *it->second);
            else
                qunsetenv(it->first.c_str());
        }
        dlgtest::FlushDeferredDeletes();
    }

    // The optional tells an unset variable from an empty one, so TearDown unsets what was not set
    // before instead of leaving it empty.
    void SaveAndSet(const char *name, const QByteArray &value)
    {
        std::optional<QByteArray> old;
        if (qEnvironmentVariableIsSet(name))
            old = qgetenv(name);
        m_savedEnv.emplace_back(name, old);
        qputenv(name, value);
    }

    // The reply always carries the updater (path with a backslash, as the
    // service writes Windows-style paths) after the given elements.
    void SetVersions(const std::string &elements)
    {
        // The updater entry has empty nr and languages, and its size always follows the current
        // m_updater, so a test that changes m_updater must call this again.
        m_service.SetVersions("<?xml version=\"1.0\"?><versions>" + elements
                              + VersionElement("Updater2.exe", "", "", "upd\\Updater2.exe", m_updater.size())
                              + "</versions>");
    }

    // The second argument to InitializeFrame is the initial-configuration flag, which the dialog
    // test reads back as v_isInitialConfig. The updater check is non-fatal, so the frame is still
    // returned and the test goes on.
    std::unique_ptr<TFrmAutoUpgrade> MakeFrame(bool bWarnUnsaved = false)
    {
        auto frame = std::make_unique<TFrmAutoUpgrade>();
        frame->InitializeFrame(bWarnUnsaved, false);
        EXPECT_NE(frame->v_updateHelper, nullptr);
        return frame;
    }

    struct DownloadChoice
    {
        // When set, it overrides the server the frame chose after loading, before the language is
        // selected.
        std::optional<int> server = std::nullopt; // none: the one the frame picked itself
        std::uint32_t language = 1033;
        // Sets v_hasDb, which adds the database size queries and files.
        bool hasDb = false;
    };
    // What one click on "Download" led to.
    struct DownloadRun
    {
        std::unique_ptr<TFrmAutoUpgrade> frame;
        // When false, Btn_DownloadClick was never called and the other fields show only what
        // loading did.
        bool selected = false;               // the entry was there to select; only then was it clicked
        // Copied out of the script before it is destroyed at the end of Download.
        std::vector<ModalScript::Seen> seen; // the modal windows, in order
    };

    // Makes the frame, selects the entry in the chosen language and clicks
    // "Download". The modal windows that come up from the frame's making on
    // get the answers in turn.
    DownloadRun Download(const DownloadChoice &choice,
                         std::vector<ModalScript::Action> answers = {ModalScript::ClickButton("Btn_OK")})
    {
        // The script is created before the frame, so windows that appear while the frame loads its
        // list also get answers. That is why the first answer may be for a loading warning rather
        // than for the click.
        ModalScript script;
        for (ModalScript::Action &a : answers)
            script.Then(std::move(a));
        DownloadRun run;
        run.frame = MakeFrame();
        if (choice.server)
            run.frame->v_tesseloServer = *choice.server;
        if (choice.hasDb)
            run.frame->v_hasDb = true;
        run.selected = SelectLanguage(run.frame.get(), choice.language);
        // Btn_DownloadClick runs the whole sequence, including its modal windows, before it
        // returns, so the windows seen are complete when they are copied.
        if (run.selected)
            run.frame->Btn_DownloadClick();
        run.seen = script.SeenWindows();
        return run;
    }

    static QTreeWidget *List(QWidget *frame)
    {
        return frame->findChild<QTreeWidget *>(QStringLiteral("Lvw_Available"));
    }

    // Picks a country and nLang as the preferred language (the list shows
    // entries only for a chosen pair), then selects the entry in nLang.
    static bool SelectLanguage(TFrmAutoUpgrade *frame, std::uint32_t nLang)
    {
        auto *country = frame->findChild<QComboBox *>(QStringLiteral("Cmb_Country"));
        auto *language = frame->findChild<QComboBox *>(QStringLiteral("Cmb_Language"));
        if (!country || !language || country->count() == 0)
            return false;
        // The first country is always used; only the language varies between tests.
        country->setCurrentIndex(0);
        // findData compares the stored variant with a uint32, for example 1031.
        const int ix = language->findData(QVariant::fromValue(nLang));
        if (ix < 0)
            return false;
        language->setCurrentIndex(ix);
        // Called directly so that the list is refilled for the pair just chosen before it is
        // searched.
        frame->Cmb_LanguageClick();
        QTreeWidget *lvw = List(frame);
        for (int i = 0; i < lvw->topLevelItemCount(); ++i) {
            QTreeWidgetItem *item = lvw->topLevelItem(i);
            // Items for which EntryOfItem returns null are skipped.
            const LTVersionEntry *e = frame->EntryOfItem(item);
            if (e && e->v_languageID == nLang) {
                // The selection is cleared first so that exactly one entry is selected when
                // Download is clicked.
                lvw->clearSelection();
                item->setSelected(true);
                lvw->setCurrentItem(item);
                return true;
            }
        }
        return false;
    }

    // Hidden files are included so that a leftover partial copy, whose name starts with a dot,
    // counts. Folders are not listed.
    QStringList TempFiles() const
    {
        return QDir(m_tempDir).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    static QByteArray ReadAll(const QString &path)
    {
        QFile f(path);
        // An unreadable or missing file gives an empty array, which never equals the non-empty
        // expected content.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // The fake updater runs detached; wait for what it wrote.
    QStringList WaitForUpdaterArgs() const
    {
        // Polls every 20 ms for up to 10 s. Because the script creates the file by renaming it,
        // its existence means it is complete.
        QElapsedTimer t;
        t.start();
        while (!QFileInfo::exists(m_argsFile) && t.elapsed() < 10000)
            QThread::msleep(20);
        QString text = QString::fromUtf8(ReadAll(m_argsFile));
        // The last newline is dropped so the split gives no empty last element. A timeout gives an
        // empty list, which fails the size checks that follow.
        if (text.endsWith(QLatin1Char('\n')))
            text.chop(1);
        return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
    }

    static std::string ErrDownloadText(TFrmAutoUpgrade *frame)
    {
        auto *l = frame->findChild<QLabel *>(QStringLiteral("Lbl_ErrDownload"));
        return l ? l->text().toStdString() : std::string();
    }

    // Declared before m_service, so the server is destroyed and stopped before the folder it may
    // still be writing to is removed.
    QTemporaryDir m_dir;
    QString m_tempDir;
    QString m_argsFile;
    FakeService m_service;
    std::string m_updater, m_program, m_glossary;
    std::vector<int> m_exitCodes;
    // Kept in the order the variables were set, for the reverse restore in TearDown.
    std::vector<std::pair<std::string, std::optional<QByteArray>>> m_savedEnv;
    QString m_savedCommonKey;
    CTTesseloLimits m_savedLimits;
};

// ---- the whole sequence ---------------------------------------------------------

TEST_F(UpgradeTest, GermanBuildFromServerZeroDownloadsAllAndHandsOverToTheUpdater)
{
    // The service answers with a backslash path, while the recorded download of the glossary uses
    // a forward slash.
    m_service.SetSizeReply("test_service", 1031,
                           "<glos path=\"glos\\nimbrel-1031.xml\" size=\"" + std::to_string(m_glossary.size())
                               + "\"/>");
    // The privacy notice, then "Download complete ...".
    const auto [frame, selected, seen] =
        Download({.language = 1031}, {ModalScript::AnswerPrivacy(true), ModalScript::ClickButton("Btn_OK")});
    // No server was forced here. Only the runs that stay on server 0 script an answer to the
    // privacy notice; the runs on servers 1 and 2 expect none.
    ASSERT_EQ(frame->v_tesseloServer, 0);
    ASSERT_EQ(frame->v_appKey, QStringLiteral("test_service"));
    ASSERT_TRUE(selected);

    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].className, QStringLiteral("TFrm_Privacy"));
    EXPECT_EQ(seen[1].message, "Download complete. The program will now restart");
    EXPECT_EQ(m_exitCodes, std::vector<int>{0});

    // The size query uses the frame's app key as the name, and its parameters come out key-sorted.
    EXPECT_EQ(m_service.RequestsTo("/scripts/tesselo_get_glos_size.asp"),
              std::vector<std::string>{"/scripts/tesselo_get_glos_size.asp?lang=1031&name=test_service"});
    // The order is updater, then program, then glossary, and each request carries the server
    // number.
    EXPECT_EQ(m_service.RequestsTo("/scripts/tesselo_download_file.asp"),
              (std::vector<std::string>{"/scripts/tesselo_download_file.asp?file=upd/Updater2.exe&server=0",
                                        "/scripts/tesselo_download_file.asp?file=prog/nimbrel-240&server=0",
                                        "/scripts/tesselo_download_file.asp?file=glos/nimbrel-1031.xml&server=0"}));
    const auto reports = m_service.RequestsTo("/scripts32/upgrade_downloaded.asp");
    ASSERT_EQ(reports.size(), 1u);
    // The report names the app key, the running build 2.3.0 and the chosen 2.4.0 without their
    // dots, and the language.
    EXPECT_EQ(reports[0], "/scripts32/upgrade_downloaded.asp?req=test_service_230_240_1031");

    const QStringList args = WaitForUpdaterArgs();
    // The layout is: $0 (the updater copy in the temp folder), -a application name, -p process id,
    // -t target, -s program, -g glossary.
    ASSERT_EQ(args.size(), 6) << args.join(QLatin1Char('|')).toStdString();
    const QString tmp = QDir(m_tempDir).canonicalPath();
    EXPECT_EQ(QFileInfo(args[0]).canonicalPath(), tmp);
    EXPECT_TRUE(QFileInfo(args[0]).fileName().startsWith(QStringLiteral("Upd")));
    EXPECT_EQ(args[1], QStringLiteral("-a") + QCoreApplication::applicationName());
    EXPECT_EQ(args[2], QStringLiteral("-p") + QString::number(QCoreApplication::applicationPid()));
    EXPECT_EQ(args[3], QStringLiteral("-t") + QCoreApplication::applicationDirPath() + QStringLiteral("/test_service"));
    ASSERT_TRUE(args[4].startsWith(QStringLiteral("-s")));
    ASSERT_TRUE(args[5].startsWith(QStringLiteral("-g")));
    // mid(2) drops the two-character option, such as "-s", to leave the path.
    const QString program = args[4].mid(2), glossary = args[5].mid(2);
    EXPECT_EQ(QFileInfo(program).canonicalPath(), tmp);
    EXPECT_EQ(QFileInfo(glossary).canonicalPath(), tmp);
    EXPECT_EQ(ReadAll(program).toStdString(), m_program);
    EXPECT_EQ(ReadAll(glossary).toStdString(), m_glossary);
    // The updater that ran is the downloaded copy, byte for byte.
    EXPECT_EQ(ReadAll(args[0]).toStdString(), m_updater);

    // The glossary came last; the bar stands at its end.
    EXPECT_EQ(frame->findChild<QLabel *>(QStringLiteral("Lbl_Progress"))->text(),
              QStringLiteral("Downloading Glossary"));
    EXPECT_EQ(frame->findChild<QProgressBar *>(QStringLiteral("Ctl_Progress"))->value(), 100);
}

// Server 1 shows no privacy notice, makes no size query and sends no report. Only the updater and
// the program are downloaded.
TEST_F(UpgradeTest, EnglishBuildFromServerOneAsksNothingAndReportsNothing)
{
    const auto [frame, selected, seen] = Download({.server = 1, .language = 1033});
    ASSERT_TRUE(selected);

    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].className, QStringLiteral("TBaseMsg"));
    EXPECT_EQ(m_exitCodes, std::vector<int>{0});
    EXPECT_TRUE(m_service.RequestsTo("/scripts/tesselo_get_glos_size.asp").empty());
    EXPECT_TRUE(m_service.RequestsTo("/scripts32/upgrade_downloaded.asp").empty());
    EXPECT_EQ(m_service.RequestsTo("/scripts/tesselo_download_file.asp").size(), 2u);

    // Updater, title, process, target and program: five parts, nothing more.
    const QStringList args = WaitForUpdaterArgs();
    // With no glossary the updater receives only -s and no -g.
    ASSERT_EQ(args.size(), 5) << args.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(args[4].startsWith(QStringLiteral("-s")));
    EXPECT_EQ(ReadAll(args[4].mid(2)).toStdString(), m_program);
    EXPECT_EQ(frame->findChild<QLabel *>(QStringLiteral("Lbl_Progress"))->text(),
              QStringLiteral("Downloading test_service"));
}

TEST_F(UpgradeTest, BuildWithDeviceDatabaseAlsoFetchesDatabaseFiles)
{
    struct Case
    {
        const char *companyDb;
        std::vector<std::string> sizeQueries;
        // Options expected after the fixed five arguments, in the order given.
        QStringList options; // after -a -p -t -s
    };
    const Case cases[] = {
        {"",
         {"/scripts/tesselo_get_glos_size.asp?lang=1031&name=test_service",
          "/scripts/tesselo_get_glos_size.asp?lang=1031&name=central.mdb"},
         {QStringLiteral("-g"), QStringLiteral("-c")}},
        {"1.0.0",
         {"/scripts/tesselo_get_glos_size.asp?lang=1031&name=test_service",
          "/scripts/tesselo_get_glos_size.asp?lang=1031&name=central.mdb",
          "/scripts/tesselo_get_glos_size.asp?lang=1031&name=company.tdb"},
         {QStringLiteral("-g"), QStringLiteral("-c"), QStringLiteral("-o")}},
    };
    // Distinct sizes (700 and 500) and filler letters, so each file can be checked against its own
    // option.
    const std::string central(700, 'C'), company(500, 'O');
    m_service.SetFile("db/central.mdb", {central, false});
    m_service.SetFile("db/company.tdb", {company, false});
    // The size replies are shared by both cases. Which of them gets asked is decided by the
    // companydb attribute alone.
    m_service.SetSizeReply("test_service", 1031, "<g path=\"glos/nimbrel-1031.xml\" size=\"1200\"/>");
    m_service.SetSizeReply("central.mdb", 1031, "<g path=\"db/central.mdb\" size=\"700\"/>");
    m_service.SetSizeReply("company.tdb", 1031, "<g path=\"db/company.tdb\" size=\"500\"/>");
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("company database '") + c.companyDb + "'");
        SetVersions(VersionElement("nimbrel", "2.4.0", "1031", "prog/nimbrel-240", m_program.size(), c.companyDb));
        // Removed so that WaitForUpdaterArgs waits for this case's updater instead of reading the
        // previous case's file.
        QFile::remove(m_argsFile);
        // Queries accumulate across the cases of this test, so only the ones made after this point
        // are compared.
        const std::size_t nBefore = m_service.RequestsTo("/scripts/tesselo_get_glos_size.asp").size();
        const auto [frame, selected, seen] = Download({.server = 2, .language = 1031, .hasDb = true});
        ASSERT_TRUE(selected);

        const auto queries = m_service.RequestsTo("/scripts/tesselo_get_glos_size.asp");
        EXPECT_EQ(std::vector<std::string>(queries.begin() + std::ptrdiff_t(nBefore), queries.end()),
                  c.sizeQueries);
        const QStringList args = WaitForUpdaterArgs();
        // For example, with companydb "1.0.0" the expected list is -g at index 5, -c at 6 and -o
        // at 7, so eight arguments in all.
        ASSERT_EQ(args.size(), 5 + c.options.size()) << args.join(QLatin1Char('|')).toStdString();
        for (int i = 0; i < c.options.size(); ++i)
            EXPECT_TRUE(args[5 + i].startsWith(c.options[i])) << args[5 + i].toStdString();
        // Index 6 is always -c, the central database, in both cases.
        EXPECT_EQ(ReadAll(args[6].mid(2)).toStdString(), central);
        if (c.options.size() == 3) {
            EXPECT_EQ(ReadAll(args[7].mid(2)).toStdString(), company);
        }
        // Database files are announced under the glossary's caption.
        EXPECT_EQ(frame->findChild<QLabel *>(QStringLiteral("Lbl_Progress"))->text(),
                  QStringLiteral("Downloading Glossary"));
    }
}

// Reaches the progress handler the downloads call.
class ProgressProbe : public TFrmAutoUpgrade
{
public:
    using TFrmAutoUpgrade::ShowDownloadProgress;
    // Reads the bar that ShowDownloadProgress moves.
    int Position() const { return findChild<QProgressBar *>(QStringLiteral("Ctl_Progress"))->value(); }
    // Lets each case start from a known position, because the handler with an unknown size moves
    // on from wherever the bar is.
    void SetPosition(int n) { findChild<QProgressBar *>(QStringLiteral("Ctl_Progress"))->setValue(n); }
};

TEST(UpgradeProgress, BarFollowsBytesOrCyclesWithoutSize)
{
    struct Case
    {
        std::int32_t size, start, bytes;
        int expected;
    };
    // With a size above 0 the expected value is bytes*100/size rounded half to even and capped at
    // 100; for example 7*100/200 is 3.5, which gives 4. With a size of 0 or below, the bytes are
    // ignored and the bar moves from its start to start+1, wrapping from 100 to 0.
    const Case cases[] = {
        {200, 0, 1, 0},     // 0.5 rounds to the even 0
        {200, 0, 3, 2},     // 1.5 rounds to 2
        {200, 0, 5, 2},     // 2.5 rounds to 2
        {200, 0, 7, 4},     // 3.5 rounds to 4
        {200, 0, 200, 100}, // complete
        {200, 0, 450, 100}, // more than announced stays at the end
        {0, 41, 12345, 42}, // unknown size: one step on
        {0, 100, 12345, 0}, // ... and round again
        {-5, 7, 1, 8},
    };
    // One probe serves every case; each case sets both the size and the start first, so nothing
    // carries over from the case before.
    ProgressProbe probe;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "size " << c.size << ", bytes " << c.bytes);
        probe.v_fileSizeForAnimation = c.size;
        probe.SetPosition(c.start);
        probe.ShowDownloadProgress(c.bytes);
        EXPECT_EQ(probe.Position(), c.expected);
    }
}

TEST_F(UpgradeTest, GlossaryOfSizeZeroOrUnanswerableQueryIsNotDownloaded)
{
    struct Case
    {
        const char *what;
        std::optional<std::string> reply; // none: the query gets a 404
    };
    // Beyond the ceiling of a download: refused, though the file is there.
    const std::string tooLarge = std::to_string(CTTesseloIntegration::Limits().UnannouncedDownloadBytes + 1);
    // The last case has no reply at all, so the query gets a 404.
    const Case cases[] = {
        {"size 0", "<glos path=\"glos/x.xml\" size=\"0\"/>"},
        {"size not a number", "<glos path=\"glos/x.xml\" size=\"many\"/>"},
        {"size above the ceiling", "<glos path=\"glos/nimbrel-1031.xml\" size=\"" + tooLarge + "\"/>"},
        {"no path", "<glos size=\"1200\"/>"},
        {"query fails", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared each time so that the failing-query case really finds no reply left from the
        // case before.
        m_service.ClearSizeReplies();
        if (c.reply)
            m_service.SetSizeReply("test_service", 1031, *c.reply);
        QFile::remove(m_argsFile);
        m_exitCodes.clear();
        const auto [frame, selected, seen] = Download({.server = 2, .language = 1031});
        ASSERT_TRUE(selected);
        // The program is still installed and the run ends normally; only the glossary is left out.
        EXPECT_EQ(m_exitCodes, std::vector<int>{0});
        const QStringList args = WaitForUpdaterArgs();
        ASSERT_EQ(args.size(), 5) << args.join(QLatin1Char('|')).toStdString();
        for (const QString &a : args)
            EXPECT_FALSE(a.startsWith(QStringLiteral("-g")));
    }
}

// ---- failures -------------------------------------------------------------------

TEST_F(UpgradeTest, FailedDownloadLeavesNoFilesAndStartsNothing)
{
    struct Case
    {
        const char *what;
        std::function<void(FakeService &)> breakIt;
    };
    // Copied so that the case lambdas can capture it by value.
    const std::string program = m_program;
    const Case cases[] = {
        {"program missing (404)", [](FakeService &s) { s.RemoveFile("prog/nimbrel-240"); }},
        {"connection dropped", [program](FakeService &s) { s.SetFile("prog/nimbrel-240", {program, true}); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.breakIt(m_service);
        // "OK" on the error box.
        const auto [frame, selected, seen] = Download({.server = 1, .language = 1033});
        ASSERT_TRUE(selected);

        ASSERT_EQ(seen.size(), 1u);
        // The error box must contain the frame's download error text.
        EXPECT_NE(seen[0].message.find(ErrDownloadText(frame.get())), std::string::npos) << seen[0].message;
        EXPECT_TRUE(m_exitCodes.empty());
        EXPECT_EQ(TempFiles(), QStringList());
        EXPECT_FALSE(QFileInfo::exists(m_argsFile));
        // Back in the list view.
        EXPECT_FALSE(List(frame.get())->isHidden());
        EXPECT_TRUE(frame->findChild<QWidget *>(QStringLiteral("Pnl_Progress"))->isHidden());
        // Restores the program so that the next case starts with only its own breakage; this also
        // undoes the removal made by the first case.
        m_service.SetFile("prog/nimbrel-240", {m_program, false});
    }
}

// No private folder for the downloads: the box says so and why, not that
// the server could not be reached.
TEST_F(UpgradeTest, NoPrivateFolderIsNamedNotTakenForANetworkError)
{
    // Created only when no DlgForm exists, and then owned here and destroyed at the end of the
    // test.
    std::unique_ptr<TDlgForm> messages;
    if (!DlgForm)
        messages = std::make_unique<TDlgForm>();
    // Makes the temp folder writable by everyone, so it is no longer private. It is set back to
    // 0700 right after the run, before any assertion can stop the test.
    ASSERT_EQ(::chmod(QFile::encodeName(m_tempDir).constData(), 0777), 0);
    const auto [frame, selected, seen] = Download({.server = 1, .language = 1033});
    ::chmod(QFile::encodeName(m_tempDir).constData(), 0700);
    ASSERT_TRUE(selected);

    ASSERT_EQ(seen.size(), 1u);
    const QString text = QString::fromStdString(seen[0].message);
    // The message text up to its "$1" placeholder. The box must show that text followed by a quote
    // and the folder path.
    const QString says = TBaseMsg::GetUnicodeString(MsgNoPrivateFolder, nullptr).section(QStringLiteral("$1"), 0, 0);
    ASSERT_FALSE(says.isEmpty());
    EXPECT_TRUE(text.contains(says + QLatin1Char('"') + m_tempDir)) << seen[0].message;
    // The text must not include the communication error that a network failure would show.
    EXPECT_FALSE(text.contains(frame->findChild<QLabel *>(QStringLiteral("Lbl_ErrCommunicate"))->text()))
        << seen[0].message;
    EXPECT_TRUE(m_exitCodes.empty());
    // No download is attempted before the folder is refused.
    EXPECT_TRUE(m_service.RequestsTo("/scripts/tesselo_download_file.asp").empty());
}

TEST_F(UpgradeTest, ProgramOfWrongSizeNamesBothSizes)
{
    // The list announces 1200 bytes, but the server sends 1000, so the size check after the
    // download fails.
    SetVersions(VersionElement("nimbrel", "2.4.0", "", "prog/short", 1200));
    m_service.SetFile("prog/short", {std::string(1000, 'S'), false});
    const auto [frame, selected, seen] = Download({.server = 1, .language = 1033});
    ASSERT_TRUE(selected);

    ASSERT_EQ(seen.size(), 1u);
    // The exact text gives the received size first, then the expected size, then the general
    // download error.
    EXPECT_EQ(seen[0].message, "Size of downloaded file 1000, expected size 1200. " + ErrDownloadText(frame.get()));
    EXPECT_TRUE(m_exitCodes.empty());
    EXPECT_EQ(TempFiles(), QStringList());
}

TEST_F(UpgradeTest, SlowReportServerDoesNotHoldUpTheHandOver)
{
    CTTesseloLimits limits = CTTesseloIntegration::Limits();
    // The report wait is capped at 300 ms while the server holds its answer for 30 s. Finishing
    // well under 15 s shows the cap ended the wait.
    limits.ReportMs = 300;
    CTTesseloIntegration::SetLimits(limits);
    m_service.SetReportDelay(30000);
    QElapsedTimer clock;
    clock.start();
    const auto [frame, selected, seen] =
        Download({.language = 1033}, {ModalScript::AnswerPrivacy(true), ModalScript::ClickButton("Btn_OK")});
    ASSERT_EQ(frame->v_tesseloServer, 0);
    ASSERT_TRUE(selected);
    EXPECT_EQ(m_exitCodes, std::vector<int>{0});
    EXPECT_EQ(m_service.RequestsTo("/scripts32/upgrade_downloaded.asp").size(), 1u);
    // The program ended long before the report was answered.
    EXPECT_LT(clock.elapsed(), 15000);
    // No size reply is set here, so no glossary goes along and five arguments are expected.
    EXPECT_EQ(WaitForUpdaterArgs().size(), 5);
}

TEST_F(UpgradeTest, StaleDownloadsOfThisUserAreRemovedAtStart)
{
    // Creates a one-byte file and sets both its access and modification times to now minus the
    // age. It returns an empty string on any failure, so the ASSERT below stops the test.
    const auto make = [this](const QString &name, qint64 ageSeconds) {
        const QString path = QDir(m_tempDir).filePath(name);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write("x") != 1)
            return QString();
        f.close();
        const std::time_t when = std::time(nullptr) - std::time_t(ageSeconds);
        const struct timespec times[2] = {{when, 0}, {when, 0}};
        return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW) == 0 ? path
                                                                                                           : QString();
    };
    // One hour past the threshold, so these files are clearly stale.
    const qint64 old = TFrmAutoUpgrade::StaleDownloadSeconds + 3600;
    // Left by a killed run: a download's file and the partial copy of one.
    for (const char *name : {"Upd1A2B.tmp", "UpdFFFFFFFF.tmp", ".Upd3C.tmp.k2x9"})
        ASSERT_FALSE(make(QString::fromLatin1(name), old).isEmpty()) << name;
    // Kept: a download of now (a running upgrade's), files of other names.
    const QStringList kept{QStringLiteral("Upd4D.tmp"),      QStringLiteral("Del5E.tmp"),
                           QStringLiteral("6F.tmp"),         QStringLiteral("Upd7G.tmp"),
                           QStringLiteral("Upd8.txt"),       QStringLiteral("notes"),
                           QStringLiteral(".Upd9.tmp.K2X9"), QStringLiteral("Upd123456789.tmp")};
    // Only the first name, Upd4D.tmp, is fresh. The others are old but are kept for their names:
    // Upd7G has a non-hex G, Upd123456789 has nine digits where UpdFFFFFFFF has eight, and
    // .Upd9.tmp.K2X9 differs from the removed partial only in the case of its suffix.
    for (const QString &name : kept)
        ASSERT_FALSE(make(name, name == kept[0] ? 0 : old).isEmpty()) << name.toStdString();
    // Kept, though old and so named: a link (and what it points at), a
    // folder, another user's file, a file with a second name elsewhere.
    QTemporaryDir outside;
    ASSERT_TRUE(outside.isValid());
    const QString victim = outside.filePath(QStringLiteral("victim"));
    ASSERT_TRUE(QFile(victim).open(QIODevice::WriteOnly));
    const QString link = QDir(m_tempDir).filePath(QStringLiteral("UpdAA.tmp"));
    // A symbolic link named like a stale download; it must be neither removed nor followed.
    ASSERT_TRUE(QFile::link(victim, link));
    // AT_SYMLINK_NOFOLLOW ages the link itself, and the next call ages its target, so only the
    // kind of entry can explain why it is kept.
    const struct timespec oldTimes[2] = {{std::time(nullptr) - old, 0}, {std::time(nullptr) - old, 0}};
    ::utimensat(AT_FDCWD, QFile::encodeName(link).constData(), oldTimes, AT_SYMLINK_NOFOLLOW);
    ::utimensat(AT_FDCWD, QFile::encodeName(victim).constData(), oldTimes, 0);
    // A folder with a matching name and an old time, which must be kept.
    ASSERT_TRUE(QDir(m_tempDir).mkdir(QStringLiteral("UpdBB.tmp")));
    ::utimensat(AT_FDCWD, QFile::encodeName(QDir(m_tempDir).filePath(QStringLiteral("UpdBB.tmp"))).constData(),
                oldTimes, 0);
    const QString linked = make(QStringLiteral("UpdCC.tmp"), old);
    // The second name raises the link count of UpdCC.tmp to 2, which must keep it.
    ASSERT_EQ(::link(QFile::encodeName(linked).constData(),
                     QFile::encodeName(outside.filePath(QStringLiteral("hard"))).constData()),
              0);
    QStringList expected = kept;
    expected << QStringLiteral("UpdAA.tmp") << QStringLiteral("UpdBB.tmp") << QStringLiteral("UpdCC.tmp");
    const QString foreign = make(QStringLiteral("UpdDD.tmp"), old);
    // Giving the file to another user works only as root. Otherwise the file is removed so that
    // the expected list still holds.
    if (::geteuid() == 0 && ::lchown(QFile::encodeName(foreign).constData(), 65534, 65534) == 0)
        expected << QStringLiteral("UpdDD.tmp");
    else
        QFile::remove(foreign); // only root can give a file away

    TFrmAutoUpgrade::RemoveStaleDownloads();

    // Folders, hidden and system entries are listed so that the kept link and folder show up in
    // the comparison.
    QStringList left = QDir(m_tempDir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    left.sort();
    expected.sort();
    EXPECT_EQ(left, expected);
    // The link was left alone and its target was not touched.
    EXPECT_TRUE(QFileInfo::exists(victim));
}

TEST_F(UpgradeTest, DeclinedPrivacyNoticeDownloadsNothing)
{
    // The only answer is the refusal, so any later window would be closed as unexpected and would
    // show up in seen.
    const auto [frame, selected, seen] = Download({.language = 1033}, {ModalScript::AnswerPrivacy(false)});
    ASSERT_EQ(frame->v_tesseloServer, 0);
    ASSERT_TRUE(selected);

    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].className, QStringLiteral("TFrm_Privacy"));
    EXPECT_TRUE(m_service.RequestsTo("/scripts/tesselo_download_file.asp").empty());
    EXPECT_TRUE(m_exitCodes.empty());
    EXPECT_EQ(TempFiles(), QStringList());
    // The list is visible again after the refusal.
    EXPECT_FALSE(List(frame.get())->isHidden());
}

TEST_F(UpgradeTest, UpdaterThatCannotStartIsReportedAsFailure)
{
    // Its interpreter does not exist, so it cannot be started.
    const std::string junk = "#!/nonexistent/interpreter\n";
    // The download itself succeeds, so the failure can only come from starting the updater.
    m_service.SetFile("upd/Updater2.exe", {junk, false});
    // Kept in step because SetVersions sizes the updater entry from m_updater; the old length
    // would fail the size check before the start was ever tried.
    m_updater = junk;
    SetVersions(VersionElement("nimbrel", "2.4.0", "", "prog/nimbrel-240", m_program.size()));
    const auto [frame, selected, seen] = Download({.server = 1, .language = 1033});
    ASSERT_TRUE(selected);

    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].message, "Upgrade failed. Please try again later");
    EXPECT_TRUE(m_exitCodes.empty());
    EXPECT_EQ(TempFiles(), QStringList());
}

// A hand-over interrupted by an error, in place of the real one.
class THandOverThatThrows : public TFrmAutoUpgrade
{
public:
    int v_launches = 0;

protected:
    bool LaunchUpdater() override
    {
        ++v_launches;
        throw std::runtime_error("hand-over interrupted");
    }
};

TEST_F(UpgradeTest, ErrorAfterTheDownloadsIsToldAndLeavesNoDownloadedFile)
{
    m_service.SetSizeReply("test_service", 1031,
                           "<glos path=\"glos\\nimbrel-1031.xml\" size=\"" + std::to_string(m_glossary.size()) +
                               "\"/>");
    // Built on the stack and initialised directly, because Download would create a plain
    // TFrmAutoUpgrade.
    THandOverThatThrows frame;
    frame.InitializeFrame(false, false);
    ASSERT_NE(frame.v_updateHelper, nullptr);
    frame.v_tesseloServer = 1;
    ASSERT_TRUE(SelectLanguage(&frame, 1031));

    // The script exists only from here on; it answers only the error box, since the load on server
    // 1 raises no window here.
    ModalScript script;
    script.Then(ModalScript::ClickButton("Btn_OK")); // the error box
    frame.Btn_DownloadClick();

    // Updater, program and glossary had arrived.
    EXPECT_EQ(m_service.RequestsTo("/scripts/tesselo_download_file.asp").size(), 3u);
    // The hand-over was tried exactly once before the error.
    EXPECT_EQ(frame.v_launches, 1);
    ASSERT_EQ(script.SeenWindows().size(), 1u);
    // The box shows exactly the frame's download error text and not the text of the thrown
    // exception.
    EXPECT_EQ(script.SeenWindows()[0].message, ErrDownloadText(&frame));
    EXPECT_EQ(TempFiles(), QStringList());
    EXPECT_TRUE(m_exitCodes.empty());
    EXPECT_FALSE(QFileInfo::exists(m_argsFile));
    EXPECT_FALSE(List(&frame)->isHidden());
    EXPECT_TRUE(frame.findChild<QWidget *>(QStringLiteral("Pnl_Progress"))->isHidden());
}

TEST_F(UpgradeTest, SameVersionQuestionDeclinedChangesNothing)
{
    // The only build offered is 2.3.0, the running one.
    SetVersions(VersionElement("nimbrel", "2.3.0", "", "prog/nimbrel-240", m_program.size()));
    // A reply holding only the running build warns once while loading; the
    // question comes on the click.
    const auto [frame, selected, seen] = Download(
        {.server = 1, .language = 1033}, {ModalScript::ClickButton("Btn_OK"), ModalScript::ClickButton("Btn_No")});
    ASSERT_TRUE(selected);

    // One warning while loading, then the question on the click. Answering No ends the run with
    // nothing downloaded.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].message, "No new versions available for download");
    EXPECT_EQ(seen[1].message,
              "The version you selected is identical to the one that you are using now. Continue anyway?");
    EXPECT_TRUE(m_service.RequestsTo("/scripts/tesselo_download_file.asp").empty());
    EXPECT_EQ(TempFiles(), QStringList());
}

TEST_F(UpgradeTest, InitialConfigurationAsksNoQuestions)
{
    // Only the running build is offered, and there is unsaved work to warn of.
    SetVersions(VersionElement("nimbrel", "2.3.0", "", "prog/nimbrel-240", m_program.size()));
    ModalScript script;
    script.Then(ModalScript::ClickButton("Btn_OK")); // download complete
    auto frame = std::make_unique<TFrmAutoUpgrade>();
    // Both warnUnsaved and the initial-configuration flag are set. Only the completion box is
    // expected: neither the same-version warning, nor the question, nor an unsaved-work warning
    // appears.
    frame->InitializeFrame(true, true);
    frame->v_tesseloServer = 1;
    ASSERT_TRUE(SelectLanguage(frame.get(), 1033));
    frame->Btn_DownloadClick();

    ASSERT_EQ(script.SeenWindows().size(), 1u);
    EXPECT_EQ(script.SeenWindows()[0].message, "Download complete. The program will now restart");
    EXPECT_EQ(m_exitCodes, std::vector<int>{0});
    EXPECT_EQ(WaitForUpdaterArgs().size(), 5);
}

TEST_F(UpgradeTest, ReplyWithoutUpdaterIsReportedAndDownloadsNothing)
{
    // The service is set directly, bypassing the fixture's SetVersions, so the reply has no
    // updater entry.
    m_service.SetVersions(VersionElement("nimbrel", "2.4.0", "", "prog/nimbrel-240", m_program.size()));
    auto frame = std::make_unique<TFrmAutoUpgrade>();
    frame->InitializeFrame(false, false);
    // Without the updater entry the frame has no update helper.
    ASSERT_EQ(frame->v_updateHelper, nullptr);
    frame->v_tesseloServer = 1;
    ASSERT_TRUE(SelectLanguage(frame.get(), 1033));

    ModalScript script;
    script.Then(ModalScript::ClickButton("Btn_OK"));
    frame->Btn_DownloadClick();

    ASSERT_EQ(script.SeenWindows().size(), 1u);
    // rfind at 0 tests that the message starts with the download error text.
    EXPECT_EQ(script.SeenWindows()[0].message.rfind(ErrDownloadText(frame.get()), 0), 0u)
        << script.SeenWindows()[0].message;
    EXPECT_TRUE(m_service.RequestsTo("/scripts/tesselo_download_file.asp").empty());
    EXPECT_TRUE(m_exitCodes.empty());
    EXPECT_EQ(TempFiles(), QStringList());
    EXPECT_FALSE(List(frame.get())->isHidden());
    // The frame remains usable after the refusal.
    EXPECT_TRUE(frame->findChild<QPushButton *>(QStringLiteral("Btn_Download"))->isEnabled());
}

// ---- the dialog -----------------------------------------------------------------

TEST_F(UpgradeTest, DialogModesSetCaptionsAndReminderBox)
{
    struct Case
    {
        bool atStartup, initialConfig;
        const char *window, *page;
        bool reminderShown, warnUnsaved;
    };
    // Warning of unsaved work applies only when the dialog is not opened at start-up. The reminder
    // box and the "Upgrade" captions are replaced in the initial configuration.
    const Case cases[] = {
        {false, false, "Software Upgrade", "Upgrade", true, true},
        {true, false, "Software Upgrade", "Upgrade", true, false},
        {true, true, "Software Setup", "Configure", false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.window + std::string(c.atStartup ? " at start-up" : ""));
        // The two flags are passed to the dialog as at start-up and initial configuration, in that
        // order.
        auto dlg = TBasicDialog::Create<TFrmUpgrade>(nullptr, c.atStartup, c.initialConfig);
        EXPECT_EQ(dlg->windowTitle(), QString::fromLatin1(c.window));
        auto *pages = dlg->findChild<QTabWidget *>(QStringLiteral("Ctl_Pages"));
        ASSERT_NE(pages, nullptr);
        EXPECT_EQ(pages->tabText(0), QString::fromLatin1(c.page));
        EXPECT_EQ(!dlg->findChild<QWidget *>(QStringLiteral("Pnl_Bottom"))->isHidden(), c.reminderShown);
        EXPECT_EQ(dlg->UpgradeFrame()->v_warnUnsaved, c.warnUnsaved);
        EXPECT_EQ(dlg->UpgradeFrame()->v_isInitialConfig, c.initialConfig);
        EXPECT_TRUE(dlg->v_initialized);
    }
}

// The frame's groups span the dialog, so the red note on a missing language
// shows its whole text instead of ending in "...languag".
TEST_F(UpgradeTest, FrameGroupsFollowTheDialogsWidthAndTheLanguageNoteFits)
{
    auto dlg = TBasicDialog::Create<TFrmUpgrade>(nullptr, false, false);
    dlg->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg.get()));
    // First the dialog's own width, then a wider 900, so the layout is checked both as shown and
    // after a resize.
    for (int dialogWidth : {dlg->width(), 900}) {
        SCOPED_TRACE(dialogWidth);
        dlg->resize(dialogWidth, dlg->height());
        // Lets the resize reach the frame's layout before the geometry is read.
        QApplication::processEvents();
        TFrmAutoUpgrade *frame = dlg->UpgradeFrame();
        ASSERT_GT(frame->width(), 500); // wider than its design
        for (const char *name : {"Grb_Current", "Grb_Download"}) {
            auto *grb = frame->findChild<QWidget *>(QString::fromLatin1(name));
            ASSERT_NE(grb, nullptr);
            // Both groups end 8 pixels short of the frame's right edge at either width.
            EXPECT_EQ(grb->geometry().right() + 1, frame->width() - 8) << name;
        }
        auto *list = frame->findChild<QWidget *>(QStringLiteral("Lvw_Available"));
        auto *approve = frame->findChild<QWidget *>(QStringLiteral("Pnl_ApproveTranslation"));
        EXPECT_EQ(list->geometry().right() + 1, list->parentWidget()->width() - 8);
        // The approval panel keeps a 10-pixel margin inside its parent's contents area.
        EXPECT_EQ(approve->geometry().right() + 1, approve->parentWidget()->contentsRect().width() - 10);

        auto *note = frame->findChild<QLabel *>(QStringLiteral("Lbl_LangNotAvail"));
        ASSERT_NE(note, nullptr);
        EXPECT_EQ(note->text(), QStringLiteral("This program is not available in your preferred language"));
        // The label must be at least as wide as its text, so the text is not cut short.
        EXPECT_GE(note->width(), note->fontMetrics().horizontalAdvance(note->text()));
        EXPECT_LE(note->geometry().right() + 1, note->parentWidget()->width());
    }
}

TEST_F(UpgradeTest, ReminderBoxWritesOnlyWhenToggled)
{
    // True only when the UpdateHint value exists under the key set in SetUp.
    const auto stored = [] {
        platform::Registry reg(platform::RegRoot::CurrentUser, platform::RegAccess::QueryValue);
        return reg.openKeyReadOnly(CommonRegistryKey) && reg.valueExists(QStringLiteral("UpdateHint"));
    };
    // The test needs a key with nothing stored yet, which the fixture's key is expected to be.
    ASSERT_FALSE(stored());
    auto dlg = TBasicDialog::Create<TFrmUpgrade>(nullptr, false, false);
    auto *chb = dlg->findChild<QCheckBox *>(QStringLiteral("Chb_ShowAtStartup"));
    ASSERT_NE(chb, nullptr);
    EXPECT_TRUE(chb->isChecked()); // nothing stored: the reminder is on
    EXPECT_EQ(chb->statusTip(), chb->text());
    // Opening the dialog alone writes nothing.
    EXPECT_FALSE(stored());

    // The first click unchecks the box, writing the value, and it reads back false.
    chb->click();
    EXPECT_TRUE(stored());
    EXPECT_FALSE(TFrmAutoUpgradeHint::GetUpdateHint());
    // The second click checks it again and it reads back true.
    chb->click();
    EXPECT_TRUE(TFrmAutoUpgradeHint::GetUpdateHint());
    dlg.reset();

    // A stored false must show as an unchecked box at start-up.
    TFrmAutoUpgradeHint::SetUpdateHint(false);
    dlg = TBasicDialog::Create<TFrmUpgrade>(nullptr, true, false);
    EXPECT_FALSE(dlg->findChild<QCheckBox *>(QStringLiteral("Chb_ShowAtStartup"))->isChecked());
}

TEST_F(UpgradeTest, FrameControlsReportTheirHintsToTheBottomPanel)
{
    auto dlg = TBasicDialog::Create<TFrmUpgrade>(nullptr, false, false);
    auto *bottom = dlg->findChild<TFraBottomPanelExt *>(QStringLiteral("Frm_Bottom"));
    ASSERT_NE(bottom, nullptr);
    auto *btn = dlg->UpgradeFrame()->findChild<QPushButton *>(QStringLiteral("Btn_Download"));
    ASSERT_NE(btn, nullptr);
    // Called directly, as when the control gets the focus, to send its hint to the bottom panel.
    dlg->UpgradeFrame()->GlobalOnEnter(btn);
    const QList<QLabel *> panels = StatusBarPanels(bottom->Ctl_StatusBar());
    ASSERT_FALSE(panels.isEmpty());
    // The hint appears in the first status bar panel.
    EXPECT_EQ(panels[0]->text(), QStringLiteral("Download the selected version from the Internet"));
}

TEST_F(UpgradeTest, DecliningUnsavedWorkQuestionClosesDialogWithCancel)
{
    bool clicked = false;
    ModalScript script;
    // The first window is the dialog itself. The click is deferred with singleShot so that it runs
    // inside the dialog's own loop, where the unsaved-work question gets the second action.
    script.Then([&clicked](QWidget *w) {
        auto *dlg = qobject_cast<TFrmUpgrade *>(w);
        if (!dlg)
            return;
        TFrmAutoUpgrade *frame = dlg->UpgradeFrame();
        frame->v_tesseloServer = 1;
        if (!SelectLanguage(frame, 1033))
            return;
        clicked = true;
        // Runs the question inside the dialog's loop.
        QTimer::singleShot(0, frame, [frame] { frame->Btn_DownloadClick(); });
    });
    script.Then(ModalScript::ClickButton("Btn_No"));
    // Not at start-up, so the unsaved-work question is asked. Answering No ends the dialog with
    // Cancel.
    const int rc = TFrmUpgrade::Upgrade(nullptr, false, false);

    EXPECT_TRUE(clicked);
    EXPECT_EQ(rc, TBasicDialog::mrCancel);
    ASSERT_EQ(script.SeenWindows().size(), 2u);
    // The question starts with the restart notice.
    EXPECT_EQ(script.SeenWindows()[1].message.rfind("The program will automatically restart after the upgrade.", 0),
              0u);
    EXPECT_TRUE(m_service.RequestsTo("/scripts/tesselo_download_file.asp").empty());
}

TEST_F(UpgradeTest, CompletedHandOverThatReturnsClosesDialogWithOK)
{
    for (const bool atStartup : {false, true}) {
        SCOPED_TRACE(atStartup ? "at start-up" : "from the About box");
        // Cleared per case so that each case's arguments and exit codes are its own.
        QFile::remove(m_argsFile);
        m_exitCodes.clear();
        ModalScript script;
        script.Then([](QWidget *w) {
            auto *dlg = qobject_cast<TFrmUpgrade *>(w);
            if (!dlg)
                return;
            TFrmAutoUpgrade *frame = dlg->UpgradeFrame();
            frame->v_tesseloServer = 1;
            if (SelectLanguage(frame, 1033))
                QTimer::singleShot(0, frame, [frame] { frame->Btn_DownloadClick(); });
        });
        // Only outside start-up is the unsaved-work question asked, so the start-up case sees one
        // window fewer.
        if (!atStartup)
            script.Then(ModalScript::ClickButton("Btn_Yes")); // unsaved work
        script.Then(ModalScript::ClickButton("Btn_OK"));      // download complete
        // The dialog closes with OK once the hand-over returns to it through the end-program hook.
        const int rc = TFrmUpgrade::Upgrade(nullptr, atStartup, false);

        EXPECT_EQ(rc, TBasicDialog::mrOK);
        EXPECT_EQ(m_exitCodes, std::vector<int>{0});
        EXPECT_EQ(WaitForUpdaterArgs().size(), 5);
        ASSERT_EQ(script.SeenWindows().size(), atStartup ? 2u : 3u);
        EXPECT_EQ(script.SeenWindows().back().message, "Download complete. The program will now restart");
        EXPECT_TRUE(script.AllDone());
    }
}

// Closed in any of its ways while the program trickles in, the dialog closes
// at once and the upgrade is abandoned as if it had never been chosen;
// meanwhile other input is held back as during every transfer. The input
// goes to the dialog's window, where the window system delivers it.
TEST_F(UpgradeTest, ClosingTheDialogDuringADownloadAbandonsIt)
{
    // Maps a widget's centre into its window's coordinates, because the input is sent to the
    // QWindow rather than to the widget.
    const auto inWindow = [](QWidget *w) { return w->mapTo(w->window(), w->rect().center()); };
    struct Case
    {
        const char *what;
        std::function<void(TFrmUpgrade *)> close;
        int result;
    };
    const Case cases[] = {
        {"close box",
         [](TFrmUpgrade *dlg) {
             // Marked spontaneous so that it is handled like a close coming from the window
             // system.
             QCloseEvent close;
             QSpontaneKeyEvent::setSpontaneous(&close);
             QCoreApplication::sendEvent(dlg->windowHandle(), &close);
         },
         TBasicDialog::mrCancel},
        {"Escape", [](TFrmUpgrade *dlg) { QTest::keyClick(dlg->windowHandle(), Qt::Key_Escape); },
         TBasicDialog::mrCancel},
        {"Close button",
         [inWindow](TFrmUpgrade *dlg) {
             auto *bottom = dlg->findChild<TFraBottomPanelExt *>(QStringLiteral("Frm_Bottom"));
             // The bottom panel's OK button serves as the Close button here, and closing by it
             // gives mrOK, unlike the other two ways.
             QTest::mouseClick(dlg->windowHandle(), Qt::LeftButton, {}, inWindow(bottom->Btn_OK()));
         },
         TBasicDialog::mrOK},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The program trickles, so the download is still running when the poll below acts; SetFile
        // also clears TrickledWhole.
        m_service.SetFile("prog/nimbrel-240", {m_program, false, true});
        const std::size_t downloadsBefore = m_service.RequestsTo("/scripts/tesselo_download_file.asp").size();
        // Remembered so that the check below can show that the click and the key changed neither
        // the box nor the stored value.
        const bool reminder = TFrmAutoUpgradeHint::GetUpdateHint();
        QPointer<TFrmUpgrade> dlg;
        bool closed = false, reminderHeld = false;
        ModalScript script;
        script.Then([&dlg](QWidget *w) {
            dlg = qobject_cast<TFrmUpgrade *>(w);
            if (dlg && SelectLanguage(dlg->UpgradeFrame(), 1033))
                QTimer::singleShot(0, dlg, [&dlg] { dlg->UpgradeFrame()->Btn_DownloadClick(); });
        });
        script.Then(ModalScript::AnswerPrivacy(true));
        // Once the program is coming in: a click on the reminder box and a
        // key for it, then the close.
        QTimer poll;
        poll.setInterval(5);
        // Every 5 ms it waits until the program's first third is in, meaning the caption names it
        // and the bar is above 0. It then acts once, guarded by closed.
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (closed || !dlg)
                return;
            TFrmAutoUpgrade *frame = dlg->UpgradeFrame();
            if (frame->findChild<QLabel *>(QStringLiteral("Lbl_Progress"))->text()
                    != QStringLiteral("Downloading test_service")
                || frame->findChild<QProgressBar *>(QStringLiteral("Ctl_Progress"))->value() == 0)
                return;
            closed = true;
            auto *chb = dlg->findChild<QCheckBox *>(QStringLiteral("Chb_ShowAtStartup"));
            QTest::mouseClick(dlg->windowHandle(), Qt::LeftButton, {}, inWindow(chb));
            chb->setFocus();
            QTest::keyClick(dlg->windowHandle(), Qt::Key_Space);
            // Both the box and the stored value must still hold their earlier state, showing that
            // the input was held back during the transfer.
            reminderHeld = chb->isChecked() == reminder && TFrmAutoUpgradeHint::GetUpdateHint() == reminder;
            c.close(dlg);
        });
        poll.start();
        // Started as at start-up, so there is no unsaved-work question. The server is left to the
        // frame, which brings the privacy notice.
        const int rc = TFrmUpgrade::Upgrade(nullptr, true, false);

        EXPECT_TRUE(closed);
        EXPECT_TRUE(reminderHeld);
        EXPECT_EQ(rc, c.result);
        // The dialog and the privacy notice; nothing after.
        EXPECT_TRUE(script.AllDone());
        EXPECT_EQ(script.SeenWindows().size(), 2u);
        // The client left before the last chunk of the program.
        EXPECT_FALSE(m_service.TrickledWhole());
        // The updater and the program, nothing after.
        EXPECT_EQ(m_service.RequestsTo("/scripts/tesselo_download_file.asp").size() - downloadsBefore, 2u);
        EXPECT_TRUE(m_service.RequestsTo("/scripts32/upgrade_downloaded.asp").empty());
        EXPECT_TRUE(m_exitCodes.empty());
        EXPECT_FALSE(QFileInfo::exists(m_argsFile));
        // Neither the updater nor the partial program is left.
        EXPECT_EQ(TempFiles(), QStringList());
        // Runs before the next case builds its dialog.
        dlgtest::FlushDeferredDeletes();
    }
}

// Until the upgrade dialog shows, the version list is waited for in the
// window the upgrade was started from. A wait of more than a moment shows
// (a busy cursor, and a line in the status bar where that window has one).
// Escape there gives the list up and leaves the window open, taking keys as
// before; closing it gives the list up and closes it. Either way it ends long
// before the server would answer, nothing more is said and the upgrade dialog
// never shows.
TEST_F(UpgradeTest, TheWaitForTheVersionListIsGivenUpInTheWindowItWasStartedFrom)
{
    // The version reply is held this long; every way out must end well inside it.
    constexpr int kServerHoldsMs = 15000;
    const QString waitingText = QStringLiteral("Waiting for the distribution service. Press Esc to cancel.");
    // The line in the window's status bar, if it has one.
    const auto statusText = [](QWidget *w) -> std::optional<QString> {
        // Windows without a bottom panel have no status bar; they give nullopt.
        const TFraBottomPanelExt *bottom = TFraBottomPanelExt::FrameOfForm(w);
        if (!bottom)
            return std::nullopt;
        return StatusBarPanels(bottom->Ctl_StatusBar()).value(bottom->HintPanelIndex())->text();
    };
    const auto clickUpgrade = [](TBasicDialog *w) { dlgtest::Button(w, "Btn_Update")->click(); };
    struct Case
    {
        const char *what;
        std::function<TOwnedDialog<TBasicDialog>()> make;
        // Called inside the starting window's own loop; it returns only when the upgrade attempt
        // is over.
        std::function<void(TBasicDialog *)> startUpgrade; // returns once it is over
        bool escape;                                      // else the close box
    };
    const auto about = [] {
        return TOwnedDialog<TBasicDialog>(TBasicDialog::Create<TFrm_AboutBox>(nullptr, 8, " ", nullptr));
    };
    const auto reminder = [] {
        return TOwnedDialog<TBasicDialog>(
            TBasicDialog::Create<TFrmAutoUpgradeHint>(nullptr, QStringLiteral("Nimbrel")));
    };
    // A window with a status bar, as no starting window of the program has.
    const auto withStatusBar = [] {
        return TOwnedDialog<TBasicDialog>(TBasicDialog::Create<TFrm_License>(nullptr, true));
    };
    // Starts the upgrade with the window as parent, since this window has no upgrade button.
    const auto upgradeFrom = [](TBasicDialog *w) { TFrmUpgrade::Upgrade(w, false, false); };
    const Case cases[] = {
        {"About box, Escape", about, clickUpgrade, true},
        {"About box, close box", about, clickUpgrade, false},
        {"reminder, Escape", reminder, clickUpgrade, true},
        {"reminder, close box", reminder, clickUpgrade, false},
        {"window with a status bar, Escape", withStatusBar, upgradeFrom, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Set before the window is made, so that the version request it sends is held.
        m_service.SetVersionsDelay(kServerHoldsMs);
        // Requests accumulate across cases, so the count taken here tells when this case's request
        // has arrived.
        const std::size_t asked = m_service.RequestsTo("/scripts/tesselo_get_versions_new.asp").size();
        TOwnedDialog<TBasicDialog> starter = c.make();
        TBasicDialog *window = starter.get();
        const std::optional<QString> statusBefore = statusText(window);

        // Once the server has the request and the wait shows (or, should it
        // never show, a while later), the way out.
        QElapsedTimer sinceAsked, sinceWayOut;
        bool busyShown = false;
        std::optional<QString> statusWhileWaiting;
        QTimer poll;
        // Runs every 10 ms. It waits for the new request, then for the busy cursor or 3 s,
        // whichever comes first. It then records the status line and sends the way out once,
        // guarded by sinceWayOut being valid.
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (sinceWayOut.isValid() || m_service.RequestsTo("/scripts/tesselo_get_versions_new.asp").size() == asked)
                return;
            if (!sinceAsked.isValid())
                sinceAsked.start();
            const QCursor *cursor = QGuiApplication::overrideCursor();
            busyShown = cursor && cursor->shape() == Qt::BusyCursor;
            if (!busyShown && sinceAsked.elapsed() < 3000)
                return;
            statusWhileWaiting = statusText(window);
            sinceWayOut.start();
            if (c.escape) {
                QTest::keyClick(window->windowHandle(), Qt::Key_Escape);
            } else {
                QCloseEvent close;
                QSpontaneKeyEvent::setSpontaneous(&close);
                QCoreApplication::sendEvent(window->windowHandle(), &close);
            }
        });
        poll.start(10);

        qint64 waitedAfterWayOut = -1;
        bool openAfter = false, closedByEscapeAfter = false;
        ModalScript script;
        // The first modal window is the starting window itself. The upgrade is deferred into its
        // loop, and the timing and visibility are read as soon as it returns.
        script.Then([&](QWidget *) {
            QTimer::singleShot(0, window, [&] {
                c.startUpgrade(window);
                // The time from the way out to the return, or -1 if the way out was never sent.
                waitedAfterWayOut = sinceWayOut.isValid() ? sinceWayOut.elapsed() : -1;
                openAfter = window->isVisible();
                // Keys reach the window again: Escape now closes it as usual.
                if (openAfter) {
                    QTest::keyClick(window->windowHandle(), Qt::Key_Escape);
                    closedByEscapeAfter = !window->isVisible();
                }
            });
        });
        // Every way out ends the starting window with Cancel: the close box closes it at once, and
        // in the Escape cases the Escape sent afterwards does.
        EXPECT_EQ(window->Execute(), TBasicDialog::mrCancel);
        // Releases the held request so that the server does not sit out the rest of its 15 s for
        // later cases or when it stops.
        m_service.SetVersionsDelay(0);

        EXPECT_EQ(m_service.RequestsTo("/scripts/tesselo_get_versions_new.asp").size(), asked + 1);
        EXPECT_TRUE(busyShown);
        // Only a window with a status bar shows the waiting line; the others have none to compare.
        EXPECT_EQ(statusWhileWaiting, statusBefore ? std::optional(waitingText) : std::nullopt);
        ASSERT_GE(waitedAfterWayOut, 0);
        // The return must come within a third of the hold, 5000 ms.
        EXPECT_LT(waitedAfterWayOut, kServerHoldsMs / 3);
        EXPECT_EQ(openAfter, c.escape);
        EXPECT_EQ(closedByEscapeAfter, c.escape);
        // The starting window alone: no message, no upgrade dialog.
        ASSERT_EQ(script.SeenWindows().size(), 1u);
        EXPECT_EQ(script.SeenWindows()[0].className, QString::fromLatin1(window->metaObject()->className()));
        // The busy cursor is gone once the wait has been given up.
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
        // The status bar's line is put back as it was before the wait.
        EXPECT_EQ(statusText(window), statusBefore);
        dlgtest::FlushDeferredDeletes();
    }
}

} // namespace
