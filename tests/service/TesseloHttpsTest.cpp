// The online-service client against loopback https servers: every kind of
// request goes over TLS to a server the installation names with https, and
// an untrusted certificate, a wrong host name or a redirect to plain http
// fails like a lost connection, with nothing written.

#include "common/LoopbackHttpServer.h"
#include "platform/Http.h"
#include "platform/TestCertificates.h"
#include "service/TesseloIntegration.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Server number passed to every call. UseServer sets the environment variable whose name ends in
// the same 10, and that variable decides where requests for this number go.
constexpr int kServer = 10;
// Body served by the download script; its length of 16 is the size passed as expected to
// GetFileFromInternet.
const std::string kFile = "0123456789abcdef";

class TesseloHttpsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Loopback only, never through a proxy.
        qputenv("no_proxy", "*");
        qputenv("NO_PROXY", "*");
        // Fresh certificate files are made for each test and their CA is trusted for HTTP calls.
        // Then the plain http server starts with the same four scripts; it is the redirect target
        // and must never receive anything.
        ASSERT_TRUE(certDir.isValid());
        ASSERT_TRUE(downloadDir.isValid());
        certs = testcert::MakeFiles(certDir.path().toStdString());
        ASSERT_TRUE(certs.ok);
        platform::setHttpTrustedCaFile(QString::fromStdString(certs.ca));
        AddService(plain, nullptr);
        ASSERT_TRUE(plain.Start());
    }
    void TearDown() override
    {
        // The trusted CA file and the environment variable both persist beyond the test, so both
        // are cleared here.
        platform::setHttpTrustedCaFile(QString());
        qunsetenv("NIMBREL_TESSELO_SERVER_10");
    }

    // The four scripts the program uses. With redirectTo set, each answers
    // with a redirect to the same path and query on that server instead.
    static void AddService(LoopbackHttpServer &s, const LoopbackHttpServer *redirectTo)
    {
        // Each request is recorded before it is answered, so Targets lists every request that
        // reached a server, redirected or not. The redirect keeps req.target, path and query, but
        // switches to plain http on the other server's port.
        LoopbackHttpServer *self = &s;
        const auto handler = [self, redirectTo](const char *reply) {
            return [self, redirectTo, reply](const httplib::Request &req, httplib::Response &res) {
                self->Record(req);
                if (redirectTo)
                    res.set_redirect("http://127.0.0.1:" + std::to_string(redirectTo->port) + req.target);
                else
                    res.set_content(reply, "application/octet-stream");
            };
        };
        s.server.Get("/scripts/tesselo_get_versions_new.asp", handler("<versions/>"));
        s.server.Get("/scripts/tesselo_download_file.asp", handler(kFile.c_str()));
        s.server.Post("/scripts/tesselo_receive_file_new.asp", handler("ok"));
        s.server.Get("/scripts32/upgrade_downloaded.asp", handler("OK"));
    }

    std::unique_ptr<LoopbackHttpServer> ServeHttps(const std::string &cert, const std::string &key,
                                                   bool redirectToPlain = false)
    {
        // Returns null when the server fails to start, which the tests check before use.
        auto s = std::make_unique<LoopbackHttpServer>(cert, key);
        AddService(*s, redirectToPlain ? &plain : nullptr);
        return s->Start() ? std::move(s) : nullptr;
    }

    static void UseServer(const std::string &setting)
    {
        qputenv("NIMBREL_TESSELO_SERVER_10", QByteArray::fromStdString(setting));
    }

    QString Download(const char *name) const { return downloadDir.filePath(QString::fromLatin1(name)); }
    QStringList DownloadDirEntries() const
    {
        // Hidden entries are listed too, so a temporary file left by a failed download would show.
        return QDir(downloadDir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    // Certificates and the upload source live here, so downloadDir holds only what downloads
    // leave.
    QTemporaryDir certDir;
    QTemporaryDir downloadDir;
    testcert::Files certs;
    LoopbackHttpServer plain;
};

} // namespace

TEST_F(TesseloHttpsTest, EveryKindOfRequestGoesToTheHttpsServer)
{
    const auto s = ServeHttps(certs.goodCert, certs.goodKey);
    ASSERT_TRUE(s);
    UseServer("https://127.0.0.1:" + std::to_string(s->port));

    // Each of the four scripts is called once. The recorded targets then show how requests are
    // built: the backslash in the download name becomes a slash, and the server number is
    // appended.
    QString text;
    EXPECT_TRUE(CTTesseloIntegration::GetStringFromInternet(kServer, "scripts/tesselo_get_versions_new.asp?name=nim",
                                                            text));
    EXPECT_EQ(text, QStringLiteral("<versions/>"));

    const QString target = Download("Upd1.tmp");
    std::uint32_t found = 0;
    EXPECT_EQ(CTTesseloIntegration::GetFileFromInternet(kServer, "upd\\Updater2.exe", target,
                                                        static_cast<std::uint32_t>(kFile.size()), found, {}),
              CTTesseloIntegration::DownloadOK);
    QFile downloaded(target);
    ASSERT_TRUE(downloaded.open(QIODevice::ReadOnly));
    EXPECT_EQ(downloaded.readAll().toStdString(), kFile);

    auto session = CTTesseloIntegration::StartInternetSession();
    ASSERT_TRUE(session);
    EXPECT_TRUE(CTTesseloIntegration::SaveFileToInternet(session.get(), kServer, "{A}.txt", target, {}));

    EXPECT_TRUE(CTTesseloIntegration::GetStringFromInternet(kServer, "scripts32/upgrade_downloaded.asp?req=n_1_2_3",
                                                            text));

    EXPECT_EQ(s->Targets(),
              (std::vector<std::string>{
                  "/scripts/tesselo_get_versions_new.asp?name=nim",
                  "/scripts/tesselo_download_file.asp?file=upd/Updater2.exe&server=10",
                  "/scripts/tesselo_receive_file_new.asp?target=%7BA%7D.txt", // braces do not stand in a URL
                  "/scripts32/upgrade_downloaded.asp?req=n_1_2_3",
              }));
    // Nothing reached the plain server, so no request fell back to http.
    EXPECT_TRUE(plain.Targets().empty());
}

TEST_F(TesseloHttpsTest, UnverifiedServerOrRedirectToHttpFailsWritingNothing)
{
    const auto untrusted = ServeHttps(certs.untrustedCert, certs.untrustedKey);
    const auto otherName = ServeHttps(certs.otherNameCert, certs.otherKey);
    const auto redirecting = ServeHttps(certs.goodCert, certs.goodKey, true);
    ASSERT_TRUE(untrusted && otherName && redirecting);
    struct Case {
        const char *what;
        std::string setting;
        LoopbackHttpServer *server;
        bool reachesServer; // the TLS handshake succeeds, so requests arrive
    };
    const Case cases[] = {
        {"certificate of an unknown CA", "https://127.0.0.1:" + std::to_string(untrusted->port), untrusted.get(),
         false},
        {"certificate for another host name", "https://127.0.0.1:" + std::to_string(otherName->port),
         otherName.get(), false},
        {"redirect from https to http", "https://127.0.0.1:" + std::to_string(redirecting->port), redirecting.get(),
         true},
        {"plain-http server named with https", "https://127.0.0.1:" + std::to_string(plain.port), &plain, false},
    };
    auto session = CTTesseloIntegration::StartInternetSession();
    ASSERT_TRUE(session);
    // The upload file lives outside downloadDir, so the emptiness check below sees only what
    // downloads leave.
    const QString upload = certDir.filePath(QStringLiteral("approval.txt"));
    {
        QFile f(upload);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write("record") == 6);
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        UseServer(c.setting);

        // The outputs are preset to "stale" and 99 to show that a failed call clears them.
        QString text = QStringLiteral("stale");
        EXPECT_FALSE(CTTesseloIntegration::GetStringFromInternet(kServer, "scripts/tesselo_get_versions_new.asp?name=n",
                                                                 text));
        EXPECT_TRUE(text.isEmpty());

        std::uint32_t found = 99;
        const QString target = Download("Upd1.tmp");
        EXPECT_EQ(CTTesseloIntegration::GetFileFromInternet(kServer, "upd/Updater2.exe", target,
                                                            static_cast<std::uint32_t>(kFile.size()), found, {}),
                  CTTesseloIntegration::DownloadFailed);
        EXPECT_EQ(found, 0u);
        EXPECT_FALSE(QFileInfo::exists(target));
        EXPECT_TRUE(DownloadDirEntries().isEmpty()) << DownloadDirEntries().join(QLatin1Char(' ')).toStdString();

        EXPECT_FALSE(CTTesseloIntegration::SaveFileToInternet(session.get(), kServer, "{A}.txt", upload, {}));

        // When the handshake succeeds, each of the three calls arrives once at the server and the
        // redirect is not followed, as the final check on the plain server confirms; a failed
        // handshake records none.
        EXPECT_EQ(c.server->Targets().size(), c.reachesServer ? 3u : 0u);
    }
    EXPECT_TRUE(plain.Targets().empty()) << "nothing went out in the clear";
}
