/*
 * Tests HttpRequest against a loopback server started anew for each test. The cases are GET into a
 * bounded buffer, redirects limited to http and https, reply size limits, header injection, the
 * low-speed timeout, progress calls while the server stalls, chunked POST bodies and https
 * certificate checks. The plain fixture saves the global HTTP limits in SetUp and puts them back
 * in TearDown, because setHttpLimits changes state every request shares. The https fixture writes
 * test certificates to a temporary folder and trusts their CA only for the test. It also runs a
 * plain http server that records requests, which proves nothing went out in the clear.
 */
#include "platform/Http.h"
#include "common/ClosedPort.h"
#include "common/LoopbackHttpServer.h"
#include "platform/TestCertificates.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>

#include <gtest/gtest.h>

namespace {

class HttpRequestTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Loopback only, never through a proxy.
        qputenv("no_proxy", "*");
        qputenv("NO_PROXY", "*");
        // Saved so that TearDown can restore the limits after tests such as the low-speed one
        // change them.
        saved = platform::httpLimits();
        s.server.Get("/hello", [](const httplib::Request &req, httplib::Response &res) {
            // The reply echoes X-Name: with "nim" the body is "hello nim" (9 bytes); without the
            // header it is "hello " (6 bytes), which the size-limit case relies on.
            res.set_content("hello " + req.get_header_value("X-Name"), "text/plain");
        });
        s.server.Get("/old", [](const httplib::Request &, httplib::Response &res) { res.set_redirect("/hello"); });
        s.server.Get("/to-file", [](const httplib::Request &, httplib::Response &res) {
            // A redirect to a file URL, which the client must refuse rather than read a local
            // file.
            res.set_redirect("file:///etc/hostname");
        });
        s.server.Get("/headers", [](const httplib::Request &req, httplib::Response &res) {
            // Reports whether an X-Injected header arrived, to show that CR LF inside a header
            // value does not start a second header.
            res.set_content(req.has_header("X-Injected") ? "injected" : "clean", "text/plain");
        });
        s.server.Get("/stall", [this](const httplib::Request &, httplib::Response &res) {
            // Announces 1000 bytes but sends only "abc", then idles 10 seconds and aborts, so the
            // client sees a transfer that stalls after 3 bytes.
            res.set_content_provider(1000, "text/plain", [this](size_t offset, size_t, httplib::DataSink &sink) {
                if (offset == 0)
                    return sink.write("abc", 3);
                s.Idle(10000);
                return false;
            });
        });
        s.server.Post("/echo", [](const httplib::Request &req, httplib::Response &res) {
            res.set_content(req.body, "application/octet-stream");
        });
        ASSERT_TRUE(s.Start());
    }
    void TearDown() override { platform::setHttpLimits(saved); }

    QString Url(const char *path) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(s.port).arg(QLatin1String(path));
    }

    LoopbackHttpServer s;
    platform::HttpLimits saved;
};

} // namespace

TEST(HttpSafeUrlTest, EncodesOnlyWhatCannotStandInAUrl)
{
    // Only the space becomes %20; slashes, ?, & and the existing %41 escape stay, so input that is
    // already encoded is not encoded twice.
    EXPECT_EQ(platform::httpSafeUrl("http://h/s.asp?file=a/b c.txt&n=%41"), "http://h/s.asp?file=a/b%20c.txt&n=%41");
    // The é is encoded as its UTF-8 bytes C3 A9, and quote, angle brackets, bar and newline as
    // %22, %3C, %3E, %7C and %0A.
    EXPECT_EQ(platform::httpSafeUrl(QString::fromUtf8("x=\xC3\xA9\"<>|\n")), "x=%C3%A9%22%3C%3E%7C%0A");
}

TEST_F(HttpRequestTest, GetIntoBufferFollowingRedirects)
{
    // "/old" redirects to "/hello", so after following, both paths must give status 200 and the
    // same body.
    for (const char *path : {"/hello", "/old"}) {
        platform::HttpRequest r;
        ASSERT_TRUE(r.isValid());
        QByteArray body;
        r.setUrl(Url(path));
        r.addHeader("X-Name: nim");
        r.setResponseBuffer(&body, 1000);
        EXPECT_TRUE(r.perform()) << path << r.errorText().toStdString();
        EXPECT_EQ(r.statusCode(), 200) << path;
        EXPECT_EQ(body, "hello nim") << path;
        EXPECT_EQ(r.bytesReceived(), 9) << path;
    }
}

TEST_F(HttpRequestTest, StatusAndTransportFailures)
{
    {
        platform::HttpRequest r;
        r.setUrl(Url("/nothing"));
        EXPECT_TRUE(r.perform()) << "an error status is still a completed transfer";
        EXPECT_EQ(r.statusCode(), 404);
    }
    {
        // Redirects lead only to http and https.
        platform::HttpRequest r;
        QByteArray body;
        r.setUrl(Url("/to-file"));
        r.setResponseBuffer(&body, 100000);
        EXPECT_FALSE(r.perform());
        // The body stays empty because the file redirect is refused before any content is written.
        EXPECT_TRUE(body.isEmpty());
    }
    {
        // A reply above the buffer's limit is refused, one at the limit taken.
        QByteArray body;
        platform::HttpRequest small;
        small.setUrl(Url("/hello"));
        // The reply "hello " is 6 bytes: a limit of 5 fails, and a limit of exactly 6 succeeds.
        small.setResponseBuffer(&body, 5);
        EXPECT_FALSE(small.perform());
        body.clear();
        platform::HttpRequest exact;
        exact.setUrl(Url("/hello"));
        exact.setResponseBuffer(&body, 6);
        EXPECT_TRUE(exact.perform());
        EXPECT_EQ(body, "hello ");
    }
    {
        // A device that refuses the data ends the transfer.
        QByteArray store;
        QBuffer readOnly(&store);
        // Opened read-only, the buffer rejects every write, so the transfer must stop.
        ASSERT_TRUE(readOnly.open(QIODevice::ReadOnly));
        platform::HttpRequest r;
        r.setUrl(Url("/hello"));
        r.setResponseDevice(&readOnly);
        EXPECT_FALSE(r.perform());
    }
    {
        platform::HttpRequest r;
        r.setUrl(Url("/hello"));
        r.setProgressHandler([](std::int64_t, std::int64_t, std::int64_t, std::int64_t) { return false; });
        EXPECT_FALSE(r.perform()) << "the progress handler may abort";
    }
    // Nothing listens: the connection is refused.
    const TClosedPort closed;
    ASSERT_TRUE(closed.IsValid());
    platform::HttpRequest r;
    r.setUrl(QStringLiteral("http://127.0.0.1:%1/hello").arg(closed.Port()));
    EXPECT_FALSE(r.perform());
    // Status 0 means no HTTP reply was had, and timedOut stays false, which separates a refused
    // connection from a timeout.
    EXPECT_EQ(r.statusCode(), 0);
    EXPECT_FALSE(r.errorText().isEmpty());
    EXPECT_FALSE(r.timedOut());
}

TEST_F(HttpRequestTest, HeaderLinesCannotCarryMoreHeaders)
{
    platform::HttpRequest r;
    QByteArray body;
    r.setUrl(Url("/headers"));
    r.addHeader("X-Name: a\r\nX-Injected: 1");
    r.setResponseBuffer(&body, 100);
    ASSERT_TRUE(r.perform());
    EXPECT_EQ(body, "clean");
}

TEST_F(HttpRequestTest, LowSpeedLimitEndsStalledTransfer)
{
    // The library averages the speed over a few seconds: the floor must lie
    // well above the few bytes sent before the stall.
    platform::HttpLimits limits;
    // After "abc" the average speed falls far below 1000 bytes a second, so the transfer ends as
    // timed out long before the server's 10-second idle. The 4000 ms bound leaves room for the
    // averaging window.
    limits.lowSpeedBytesPerSecond = 1000;
    limits.lowSpeedSeconds = 1;
    platform::setHttpLimits(limits);
    platform::HttpRequest r;
    QByteArray body;
    r.setUrl(Url("/stall"));
    r.setResponseBuffer(&body, 10000);
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(r.perform());
    EXPECT_TRUE(r.timedOut());
    EXPECT_LT(clock.elapsed(), 4000);
}

// While a server holds its reply, the progress handler is still called
// several times a second (the library alone calls it once a second), so that
// a handler that gives the transfer up takes effect at once.
TEST_F(HttpRequestTest, ProgressHandlerRunsWhileTheServerIsSilent)
{
    std::atomic<bool> holding{false};
    // The route is added after Start. While it idles for 2 seconds, holding is true.
    s.server.Get("/hold", [&](const httplib::Request &, httplib::Response &res) {
        holding = true;
        s.Idle(2000);
        holding = false;
        res.set_content("late", "text/plain");
    });
    platform::HttpRequest r;
    QByteArray body;
    r.setUrl(Url("/hold"));
    r.setResponseBuffer(&body, 100);
    QElapsedTimer clock;
    clock.start();
    qint64 last = -1, longestGap = 0;
    r.setProgressHandler([&](std::int64_t, std::int64_t, std::int64_t, std::int64_t) {
        const qint64 now = clock.elapsed();
        // Only gaps between two calls that both fall inside the hold count; last goes back to -1
        // outside it, so time before the hold is ignored.
        if (holding && last >= 0)
            longestGap = std::max(longestGap, now - last);
        last = holding ? now : -1;
        return true;
    });
    ASSERT_TRUE(r.perform()) << r.errorText().toStdString();
    EXPECT_EQ(body, "late");
    // A gap above 0 shows that at least two calls fell inside the hold; below 500 ms means several
    // calls a second.
    EXPECT_GT(longestGap, 0);
    EXPECT_LT(longestGap, 500);
}

TEST_F(HttpRequestTest, PostBodyInChunks)
{
    // A repeating byte pattern whose period, 253, does not divide the chunk size, so a repeated or
    // skipped chunk changes the echoed bytes.
    QByteArray source(100000, '\0');
    for (int i = 0; i < source.size(); ++i)
        source[i] = static_cast<char>(i % 253);
    std::int64_t offset = 0;
    std::int64_t largestChunk = 0;
    platform::HttpRequest r;
    QByteArray echoed;
    r.setUrl(Url("/echo"));
    r.addHeader("Content-Type:");
    r.setPostBody(
        source.size(),
        [&](char *buf, std::int64_t max) -> std::int64_t {
            // Each call copies at most max bytes from offset onward; 100000 bytes in chunks of at
            // most 30000 take at least four calls.
            const std::int64_t n = std::min<std::int64_t>(max, source.size() - offset);
            std::memcpy(buf, source.constData() + offset, static_cast<size_t>(n));
            offset += n;
            largestChunk = std::max(largestChunk, n);
            return n;
        },
        30000);
    r.setResponseBuffer(&echoed, 1 << 20);
    ASSERT_TRUE(r.perform()) << r.errorText().toStdString();
    EXPECT_EQ(r.statusCode(), 200);
    EXPECT_EQ(echoed, source);
    EXPECT_LE(largestChunk, 30000);

    platform::HttpRequest failing;
    failing.setUrl(Url("/echo"));
    // The reader returns -1 on its first call, which marks the body as unreadable.
    failing.setPostBody(10, [](char *, std::int64_t) -> std::int64_t { return -1; }, 10);
    EXPECT_FALSE(failing.perform()) << "a body that cannot be read is not sent";
}

// ---- https ------------------------------------------------------------------------

namespace {

class HttpsRequestTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        qputenv("no_proxy", "*");
        qputenv("NO_PROXY", "*");
        ASSERT_TRUE(dir.isValid());
        // MakeFiles writes the CA and the good, other-name and untrusted certificate and key
        // pairs; ok must hold before any server uses them.
        certs = testcert::MakeFiles(dir.path().toStdString());
        ASSERT_TRUE(certs.ok);
        platform::setHttpTrustedCaFile(QString::fromStdString(certs.ca));
        plain.server.Get("/hello", [this](const httplib::Request &req, httplib::Response &res) {
            plain.Record(req);
            res.set_content("plain", "text/plain");
        });
        ASSERT_TRUE(plain.Start());
    }
    // Clearing the CA file here keeps later tests from trusting the test CA.
    void TearDown() override { platform::setHttpTrustedCaFile(QString()); }

    // An https server with the certificate and key given, answering /hello,
    // redirecting /to-https to its own /hello and /to-http to the plain
    // server's.
    std::unique_ptr<LoopbackHttpServer> Serve(const std::string &cert, const std::string &key)
    {
        auto s = std::make_unique<LoopbackHttpServer>(cert, key);
        // The server lives on the heap, so this pointer stays valid after the unique_ptr is
        // returned, for as long as the caller keeps it.
        LoopbackHttpServer *raw = s.get();
        s->server.Get("/hello", [raw](const httplib::Request &req, httplib::Response &res) {
            raw->Record(req);
            res.set_content("secret", "text/plain");
        });
        s->server.Get("/to-https",
                      [](const httplib::Request &, httplib::Response &res) { res.set_redirect("/hello"); });
        // The port is copied so the redirect handler does not reach back into the fixture.
        const int plainPort = plain.port;
        s->server.Get("/to-http", [plainPort](const httplib::Request &, httplib::Response &res) {
            res.set_redirect("http://127.0.0.1:" + std::to_string(plainPort) + "/hello");
        });
        // A null result lets the test's ASSERT_TRUE stop it when the server could not start.
        if (!s->Start())
            return nullptr;
        return s;
    }

    static QString Url(const LoopbackHttpServer &s, const char *path)
    {
        return QStringLiteral("https://127.0.0.1:%1%2").arg(s.port).arg(QLatin1String(path));
    }

    QTemporaryDir dir;
    testcert::Files certs;
    LoopbackHttpServer plain;
};

} // namespace

TEST_F(HttpsRequestTest, TrustedCertificateWorksAndHttpsRedirectsAreFollowed)
{
    const auto s = Serve(certs.goodCert, certs.goodKey);
    ASSERT_TRUE(s);
    for (const char *path : {"/hello", "/to-https"}) {
        platform::HttpRequest r;
        QByteArray body;
        r.setUrl(Url(*s, path));
        r.setResponseBuffer(&body, 1000);
        EXPECT_TRUE(r.perform()) << path << ": " << r.errorText().toStdString();
        EXPECT_EQ(r.statusCode(), 200) << path;
        EXPECT_EQ(body, "secret") << path;
    }
    // Only /hello records requests: once directly and once after the /to-https redirect.
    EXPECT_EQ(s->Targets().size(), 2u);
}

TEST_F(HttpsRequestTest, UntrustedWrongNameAndRedirectToHttpFail)
{
    const auto good = Serve(certs.goodCert, certs.goodKey);
    const auto otherName = Serve(certs.otherNameCert, certs.otherKey);
    const auto untrusted = Serve(certs.untrustedCert, certs.untrustedKey);
    ASSERT_TRUE(good && otherName && untrusted);
    struct Case {
        const char *what;
        LoopbackHttpServer *server;
        const char *path;
    };
    const Case cases[] = {
        {"certificate of an unknown CA", untrusted.get(), "/hello"},
        {"certificate for another host name", otherName.get(), "/hello"},
        {"redirect from https to http", good.get(), "/to-http"},
    };
    for (const Case &c : cases) {
        platform::HttpRequest r;
        QByteArray body;
        r.setUrl(Url(*c.server, c.path));
        r.setResponseBuffer(&body, 1000);
        EXPECT_FALSE(r.perform()) << c.what;
        EXPECT_FALSE(r.errorText().isEmpty()) << c.what;
        EXPECT_NE(r.statusCode(), 200) << c.what;
        EXPECT_TRUE(body.isEmpty()) << c.what;
        // An empty Targets list shows the handshake failed before the request line was sent.
        EXPECT_TRUE(c.server->Targets().empty()) << c.what << ": no request may reach an unverified server";
    }
    EXPECT_TRUE(plain.Targets().empty()) << "nothing went out in the clear";

    // Without the test's CA the good server is a stranger too: the CA file
    // names whom to trust, it never switches checking off.
    platform::setHttpTrustedCaFile(QString());
    platform::HttpRequest r;
    r.setUrl(Url(*good, "/hello"));
    EXPECT_FALSE(r.perform());
    EXPECT_TRUE(good->Targets().empty());
}

TEST_F(HttpRequestTest, RedirectsCanBeRefused)
{
    platform::HttpRequest r;
    QByteArray body;
    r.setUrl(Url("/old"));
    // Without following, the 302 itself is the result, and the body must not be that of the
    // redirect target.
    r.setFollowRedirects(false);
    r.setResponseBuffer(&body, 1000);
    EXPECT_TRUE(r.perform()) << r.errorText().toStdString();
    EXPECT_EQ(r.statusCode(), 302);
    EXPECT_NE(body, "hello ");
}
