#include "service/TesseloIntegration.h"
#include "common/ClosedPort.h"
#include "common/LoopbackHttpServer.h"
#include "dialogs/AbandonOnClose.h"
#include "platform/Http.h"
#include "service/TesseloConfig.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

namespace {

// Takes whole requests on 127.0.0.1 and hangs up without a word on the first
// nDrop connections, then answers 200.
class DroppingServer
{
public:
    // nDrop counts whole connections, not requests: with 1, the first connection is closed
    // unanswered and every later one gets 200.
    explicit DroppingServer(int nDrop) : m_drop(nDrop) {}
    ~DroppingServer()
    {
        // The flag is set first so Run leaves its loop within one 50 ms poll. The join must come
        // before the close so the thread never polls a descriptor that has already been closed.
        m_stopping = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_fd >= 0)
            ::close(m_fd);
    }

    // Binds to a kernel-chosen loopback port and starts the accept thread. Returns false if any
    // socket call fails, leaving port at 0.
    bool Start()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Value-initialised, so sin_port is 0 and the kernel picks a free port, which getsockname
        // then reads back into addr.
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0
            || ::listen(m_fd, 8) != 0 || ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
            return false;
        // Set before the thread starts, so the test can read it as soon as Start returns.
        port = ntohs(addr.sin_port);
        m_thread = std::thread([this] { Run(); });
        return true;
    }

    int port = 0;
    // Written by the server thread and read by the test after the upload call returns, hence
    // atomic.
    std::atomic<int> connections{0};

private:
    // Serves connections one at a time until stopped, or for at most 20 seconds, so a server that
    // is never stopped cannot hang the run.
    void Run()
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!m_stopping && std::chrono::steady_clock::now() < until) {
            // Polling with a 50 ms timeout, rather than blocking in accept, lets the loop notice
            // m_stopping.
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            const int c = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0)
                continue;
            // The whole request is read before any reply or hang-up, so the client has finished
            // sending and sees the connection end while it waits for its answer.
            ReadRequest(c);
            // Counted before the reply is chosen. With m_drop 1, the first connection makes the
            // count 1, which is not above 1, so it is dropped; the second makes it 2 and is
            // answered.
            if (++connections > m_drop) {
                // HTTP/1.0 with an empty body, so closing the socket right afterwards completes
                // the reply. sizeof minus 1 leaves out the string's terminating zero.
                static const char reply[] = "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n";
                [[maybe_unused]] const auto n = ::write(c, reply, sizeof reply - 1);
            }
            ::close(c);
        }
    }

    // Reads until the headers and the body they announce have arrived, or until the peer closes,
    // an error occurs or the peer stays silent for 2 seconds.
    static void ReadRequest(int c)
    {
        // The 2-second receive timeout makes read return an error instead of blocking the server
        // thread on a client that stops sending.
        timeval tv{2, 0};
        ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        std::string data;
        char buf[65536];
        for (;;) {
            // The header block is searched again after each read because the blank line can arrive
            // split across reads.
            const auto headerEnd = data.find("\r\n\r\n");
            if (headerEnd != std::string::npos) {
                const auto at = data.find("Content-Length: ");
                // 16 is the length of the searched name with its colon and space. A Content-Length
                // found only after the headers, or not at all, counts as no body. Example: headers
                // ending at offset 200 with Content-Length: 5000 need 5204 bytes in total.
                const size_t body = at < headerEnd ? std::stoul(data.substr(at + 16)) : 0;
                if (data.size() >= headerEnd + 4 + body)
                    return;
            }
            // Zero means the client closed, and a negative value means an error or the receive
            // timeout; either way the request is taken as read.
            const ssize_t n = ::read(c, buf, sizeof buf);
            if (n <= 0)
                return;
            data.append(buf, static_cast<size_t>(n));
        }
    }

    int m_drop;
    // -1 until Start opens the socket, so the destructor closes only a socket that exists.
    int m_fd = -1;
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
};

// Fills size bytes with (i*131+7) mod 251, so byte 0 is 7, byte 1 is 138 and byte 2 is 18. The
// cycle is 251 bytes, not a power of two, so a piece at the wrong offset differs: 16384 mod 251 is
// 69, so even a shift by one whole 16 KiB piece shows.
QByteArray Pattern(int size)
{
    QByteArray data(size, '\0');
    for (int i = 0; i < size; ++i)
        data[i] = static_cast<char>((i * 131 + 7) % 251);
    return data;
}

// Returns a marker instead of empty data when the file cannot be opened, so a missing file never
// compares equal to an expected empty file.
QByteArray ReadAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Creates or truncates the file, and returns true only if every byte was written.
bool WriteFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

// The table id that the fixture redirects to the loopback server through
// NIMBREL_TESSELO_SERVER_10.
constexpr int kServer = 10;

// A server that sends a few bytes and then nothing is given up after about a
// second. (The library averages the speed over a few seconds, so the floor is
// set well above the few bytes sent before the stall.)
platform::HttpLimits StallLimits()
{
    // Fields not set here keep the defaults of platform::HttpLimits.
    platform::HttpLimits limits;
    limits.lowSpeedBytesPerSecond = 1000;
    limits.lowSpeedSeconds = 1;
    limits.connectTimeoutSeconds = 5;
    return limits;
}

// Gives each test a temporary folder and afterwards restores the HTTP and service limits and the
// server-10 override, so tightened limits do not leak into other tests.
class TesseloIntegrationTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Loopback only, never through a proxy.
        qputenv("no_proxy", "*");
        qputenv("NO_PROXY", "*");
        // Saved before any test changes them; TearDown puts both back even when an assertion ends
        // the test early.
        savedLimits = platform::httpLimits();
        savedTesseloLimits = CTTesseloIntegration::Limits();
        ASSERT_TRUE(dir.isValid());
    }
    void TearDown() override
    {
        platform::setHttpLimits(savedLimits);
        CTTesseloIntegration::SetLimits(savedTesseloLimits);
        qunsetenv("NIMBREL_TESSELO_SERVER_10");
    }

    // The override is set only after the server has started, since its port is known only then.
    void Serve(LoopbackHttpServer &s)
    {
        ASSERT_TRUE(s.Start());
        qputenv("NIMBREL_TESSELO_SERVER_10", "127.0.0.1:" + QByteArray::number(s.port));
    }

    QString Path(const char *name) const { return dir.filePath(QString::fromLatin1(name)); }
    // Lists hidden files as well, so a partial or temporary file left beside the target would show
    // up in the comparisons.
    QStringList DirEntries() const { return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden); }

    // Removed with its contents when the test object is destroyed.
    QTemporaryDir dir;
    platform::HttpLimits savedLimits;
    CTTesseloLimits savedTesseloLimits;
};

// A body that does not end by itself: pieces of 64 KiB until the client
// hangs up or nCap bytes have gone out. With nAnnounced, the reply says it
// is that long; without, it comes in chunks of unknown total.
class EndlessBody
{
public:
    // Each call of the provider writes one whole piece, whatever length the library asks for.
    static constexpr std::size_t kPiece = 64 * 1024;

    // nCap bounds the server so the test ends even if the client keeps reading; 0 for nAnnounced
    // selects chunked transfer.
    void Serve(httplib::Response &res, std::size_t nCap, std::size_t nAnnounced = 0)
    {
        auto provide = [this, nCap](std::size_t offset, httplib::DataSink &sink) {
            // reachedCap is set only once the client has taken nCap bytes. The tests use it to
            // show that the client stopped reading first.
            if (offset >= nCap) {
                reachedCap = true;
                return false;
            }
            // A failed write means the client has gone; returning false ends this reply.
            if (!sink.write(m_piece.data(), kPiece))
                return false;
            // sent holds the offset just past the last piece written, e.g. 131072 after the second
            // piece.
            sent = offset + kPiece;
            return true;
        };
        // With an announced length, the library passes its own offsets; the requested length is
        // ignored and a full piece is written.
        if (nAnnounced)
            res.set_content_provider(
                nAnnounced, "application/octet-stream",
                [provide](std::size_t offset, std::size_t, httplib::DataSink &sink) { return provide(offset, sink); });
        else
            res.set_chunked_content_provider("application/octet-stream", provide);
    }

    // Written from the server thread while the test reads them, hence atomic.
    std::atomic<std::size_t> sent{0};
    std::atomic<bool> reachedCap{false};

private:
    // A single piece of filler bytes, written again and again, so no allocation is needed per
    // piece.
    std::string m_piece = std::string(kPiece, 'z');
};

// A reply that says it is 100000 bytes long and then sends two bytes every
// half second, for at most ten seconds; finished tells whether it got there.
class TrickleBody
{
public:
    // Holds the server by reference to pause on it and to see when it is stopping; the server must
    // outlive this object.
    explicit TrickleBody(LoopbackHttpServer &s) : m_server(s) {}

    void Serve(httplib::Response &res)
    {
        // Announces 100000 bytes, so the client cannot finish before the server stops. At 2 bytes
        // per call, offset 40 is reached after 20 calls of 500 ms, about ten seconds.
        res.set_content_provider(100000, "text/plain",
                                 [this](std::size_t offset, std::size_t, httplib::DataSink &sink) {
                                     if (offset >= 40) {
                                         finished = true;
                                         return false;
                                     }
                                     m_server.Idle(500);
                                     // The server's stopping flag is checked after the pause, so a
                                     // stopped server writes nothing more.
                                     return !m_server.stopping && sink.write("<v", 2);
                                 });
    }

    // True only if the whole 40-byte trickle went out, meaning the client waited it out.
    std::atomic<bool> finished{false};

private:
    LoopbackHttpServer &m_server;
};

// Trickles are given up after a second: far below the floor, past the grace.
platform::HttpLimits TrickleLimits()
{
    // Two bytes every half second average 4 bytes per second, far under the floor of 1000, so the
    // request is given up once the one-second grace has passed.
    platform::HttpLimits limits;
    limits.minAverageBytesPerSecond = 1000;
    limits.averageGraceSeconds = 1;
    return limits;
}

} // namespace

// ---- Server table and URLs ------------------------------------------------------

TEST(TesseloConfigTest, ServerTable)
{
    // Clears any override so ids 0 to 2 come from the built-in table.
    qunsetenv("NIMBREL_TESSELO_SERVER_0");
    QStringList hosts;
    // Table ids must each have their own non-empty host on port 80.
    for (int id : {0, 1, 2, 10}) {
        QString host;
        int port = 0;
        CTTesseloConfig::GetHTTPServerNameAndPort(id, host, port);
        EXPECT_FALSE(host.isEmpty()) << id;
        EXPECT_EQ(port, 80) << id;
        // A repeated host would mean two ids share a server; the list collected so far catches
        // that.
        EXPECT_FALSE(hosts.contains(host)) << id;
        hosts << host;
    }
    // Ids outside the table, including neighbours of table ids and negatives, give no host. host
    // starts as x to show that it is cleared, and port still comes back as 80.
    for (int id : {-1, 3, 9, 11, 1000}) {
        QString host = QStringLiteral("x");
        int port = 0;
        CTTesseloConfig::GetHTTPServerNameAndPort(id, host, port);
        EXPECT_TRUE(host.isEmpty()) << id;
        EXPECT_EQ(port, 80) << id;
    }
}

TEST(TesseloConfigTest, ServerOverrideFromEnvironment)
{
    struct Case {
        const char *value;
        const char *host;
        int port;
    };
    // Accepted: a host with a port, a bare host with port 80, and bracketed IPv6 with or without a
    // port. Rejected: port 0, a port above 65535, a non-numeric port, a URL with scheme and path,
    // and blanks. Each rejection gives no host and port 80.
    const Case cases[] = {
        {"127.0.0.1:8080", "127.0.0.1", 8080}, {"example.test", "example.test", 80},
        {"[::1]:81", "[::1]", 81},             {"[::1]", "[::1]", 80},
        {"host:0", "", 80},                    {"host:70000", "", 80},
        {"host:x", "", 80},                    {"http://host/", "", 80},
        {"  ", "", 80},
    };
    for (const Case &c : cases) {
        qputenv("NIMBREL_TESSELO_SERVER_2", c.value);
        QString host;
        int port = 0;
        CTTesseloConfig::GetHTTPServerNameAndPort(2, host, port);
        EXPECT_EQ(host, QString::fromLatin1(c.host)) << c.value;
        EXPECT_EQ(port, c.port) << c.value;
    }
    // Only the servers of the table can be redirected.
    qputenv("NIMBREL_TESSELO_SERVER_5", "127.0.0.1:8080");
    QString host;
    int port = 0;
    CTTesseloConfig::GetHTTPServerNameAndPort(5, host, port);
    // Id 5 is not in the table, so its variable is ignored.
    EXPECT_TRUE(host.isEmpty());
    // Unset by hand, since TearDown clears only server 10.
    qunsetenv("NIMBREL_TESSELO_SERVER_2");
    qunsetenv("NIMBREL_TESSELO_SERVER_5");
}

// Port 80 is left out of the URL. Any other port, including 443, is written, since the scheme is
// http.
TEST(TesseloConfigTest, BuildURLWritesOnlyPortsOtherThan80)
{
    EXPECT_EQ(CTTesseloConfig::BuildURL("h.test", 80, "scripts/a.asp?x=1"), "http://h.test/scripts/a.asp?x=1");
    EXPECT_EQ(CTTesseloConfig::BuildURL("h.test", 8080, "scripts/a.asp"), "http://h.test:8080/scripts/a.asp");
    EXPECT_EQ(CTTesseloConfig::BuildURL("h.test", 443, ""), "http://h.test:443/");
}

TEST(TesseloConfigTest, ServerSettingChoosesHttpOrHttps)
{
    struct Case {
        const char *value;
        const char *host;
        int port;
        bool secure;
        const char *url; // of "scripts/a.asp?x=1"; empty when there is no server
    };
    // With https, the default port becomes 443 and is then not written; https on port 80 keeps the
    // port. The scheme is case-insensitive and surrounding blanks are trimmed. Every unusable
    // value gives no server rather than plain http: a path, a query, user info, port 0, an empty
    // host, another scheme, or no slashes.
    const Case cases[] = {
        {"h.test", "h.test", 80, false, "http://h.test/scripts/a.asp?x=1"},
        {"http://h.test", "h.test", 80, false, "http://h.test/scripts/a.asp?x=1"},
        {"http://h.test:8080", "h.test", 8080, false, "http://h.test:8080/scripts/a.asp?x=1"},
        {"https://h.test", "h.test", 443, true, "https://h.test/scripts/a.asp?x=1"},
        {"HTTPS://h.test:443", "h.test", 443, true, "https://h.test/scripts/a.asp?x=1"},
        {"https://h.test:80", "h.test", 80, true, "https://h.test:80/scripts/a.asp?x=1"},
        {"https://127.0.0.1:8443", "127.0.0.1", 8443, true, "https://127.0.0.1:8443/scripts/a.asp?x=1"},
        {" https://[::1]:9443 ", "[::1]", 9443, true, "https://[::1]:9443/scripts/a.asp?x=1"},
        // Unusable: no server at all, never a fall-back to plain http.
        {"https://", "", 80, false, ""},
        {"https://h.test/", "", 80, false, ""},
        {"https://h.test:0", "", 80, false, ""},
        {"https://:443", "", 80, false, ""},
        {"https://user@h.test", "", 80, false, ""},
        {"https://h.test?x", "", 80, false, ""},
        {"ftp://h.test", "", 80, false, ""},
        {"https:h.test", "", 80, false, ""},
    };
    for (const Case &c : cases) {
        qputenv("NIMBREL_TESSELO_SERVER_1", c.value);
        // The same setting feeds both GetServer and ServerURL, so both are checked for each case.
        const CTTesseloServer server = CTTesseloConfig::GetServer(1);
        EXPECT_EQ(server.szHost, QString::fromLatin1(c.host)) << c.value;
        EXPECT_EQ(server.nPort, c.port) << c.value;
        EXPECT_EQ(server.bSecure, c.secure) << c.value;
        EXPECT_EQ(CTTesseloConfig::ServerURL(1, "scripts/a.asp?x=1"), QString::fromLatin1(c.url)) << c.value;
    }
    qunsetenv("NIMBREL_TESSELO_SERVER_1");
    // Without the override, server 1 is the built-in host on plain http.
    EXPECT_FALSE(CTTesseloConfig::GetServer(1).bSecure) << "the service itself answers plain http";
    EXPECT_EQ(CTTesseloConfig::ServerURL(1, "x"), QStringLiteral("http://ozt.tesselo.corvane.example/x"));
    // Id 4 has no server, so no URL is built.
    EXPECT_TRUE(CTTesseloConfig::ServerURL(4, "x").isEmpty());
}

// ---- Text by GET ----------------------------------------------------------------

TEST_F(TesseloIntegrationTest, GetStringReadsReplyAsCodePage1252)
{
    // The reply carries bytes above 127; the expected text is those bytes read through code page
    // 1252 rather than UTF-8.
    LoopbackHttpServer s;
    s.server.Get("/scripts/list.asp", [&](const httplib::Request &req, httplib::Response &res) {
        s.Record(req);
        res.set_content(std::string("<v key=\"a\" descr=\"caf\xE9 \x80 \x81\"/>"), "text/plain");
    });
    Serve(s);

    QString text;
    // The query string reaches the server unchanged, and exactly one request is made.
    ASSERT_TRUE(CTTesseloIntegration::GetStringFromInternet(kServer, "scripts/list.asp?name=Nim&lang=1033", text));
    EXPECT_EQ(text, QString::fromUtf8("<v key=\"a\" descr=\"caf\xC3\xA9 \xE2\x82\xAC \xC2\x81\"/>"));
    ASSERT_EQ(s.Targets().size(), 1u);
    EXPECT_EQ(s.Targets()[0], "/scripts/list.asp?name=Nim&lang=1033");
}

TEST_F(TesseloIntegrationTest, GetStringFailures)
{
    LoopbackHttpServer s;
    // One byte more than MaxTextReply, to hit the size ceiling right at its edge.
    s.server.Get("/big", [](const httplib::Request &, httplib::Response &res) {
        res.set_content(std::string(CTTesseloIntegration::MaxTextReply + 1, 'a'), "text/plain");
    });
    s.server.Get("/error", [](const httplib::Request &, httplib::Response &res) {
        res.status = 500;
        res.set_content("oops", "text/plain");
    });
    Serve(s);

    // missing.asp has no handler, so the server answers 404. With big and error, this covers not
    // found, too long and server error; each must clear text as well as fail.
    for (const char *path : {"missing.asp", "big", "error"}) {
        QString text = QStringLiteral("stale");
        EXPECT_FALSE(CTTesseloIntegration::GetStringFromInternet(kServer, path, text)) << path;
        EXPECT_TRUE(text.isEmpty()) << path;
    }

    QString text = QStringLiteral("stale");
    // Server 7 has no host, so nothing is sent.
    EXPECT_FALSE(CTTesseloIntegration::GetStringFromInternet(7, "missing.asp", text)) << "server without host";
    EXPECT_TRUE(text.isEmpty());

    // A loopback port with nothing listening, so the connection is refused.
    const TClosedPort closed;
    ASSERT_TRUE(closed.IsValid());
    qputenv("NIMBREL_TESSELO_SERVER_10", "127.0.0.1:" + QByteArray::number(closed.Port()));
    EXPECT_FALSE(CTTesseloIntegration::GetStringFromInternet(kServer, "scripts/list.asp", text)) << "refused";
}

TEST_F(TesseloIntegrationTest, GetStringEndsWhenServerStopsSending)
{
    // Gives up a stalled reply after about one second instead of waiting for the server.
    platform::setHttpLimits(StallLimits());
    LoopbackHttpServer s;
    s.server.Get("/stall", [&](const httplib::Request &, httplib::Response &res) {
        // Announces 1000 bytes, sends 7, then holds the connection open for up to ten seconds.
        res.set_content_provider(1000, "text/plain", [&](size_t offset, size_t, httplib::DataSink &sink) {
            if (offset == 0)
                return sink.write("partial", 7);
            s.Idle(10000);
            return false;
        });
    });
    Serve(s);

    QElapsedTimer clock;
    clock.start();
    QString text;
    EXPECT_FALSE(CTTesseloIntegration::GetStringFromInternet(kServer, "stall", text));
    EXPECT_TRUE(text.isEmpty());
    // Well under the ten-second stall, so the speed floor, not the server, ended the request.
    EXPECT_LT(clock.elapsed(), 4000);
}

// ---- File download --------------------------------------------------------------

TEST_F(TesseloIntegrationTest, DownloadWritesFileAndReportsProgress)
{
    // 200000 bytes in pieces of at most 16384 take 13 writes, enough for the three progress calls
    // checked below.
    const QByteArray data = Pattern(200000);
    LoopbackHttpServer s;
    s.server.Get("/scripts/tesselo_download_file.asp", [&](const httplib::Request &req, httplib::Response &res) {
        s.Record(req);
        res.set_content_provider(data.size(), "application/octet-stream",
                                 [&](size_t offset, size_t length, httplib::DataSink &sink) {
                                     // Small pieces so that progress arrives several times.
                                     const size_t n = std::min<size_t>(length, 16384);
                                     // The short pause lets the client see separate pieces instead
                                     // of one burst.
                                     std::this_thread::sleep_for(std::chrono::milliseconds(2));
                                     return sink.write(data.constData() + offset, n);
                                 });
    });
    Serve(s);

    const QString target = Path("Upd1.tmp");
    // An empty file is already at the target, to show that the download replaces it.
    ASSERT_TRUE(WriteFile(target, QByteArray()));
    std::vector<std::int32_t> progress;
    // Preset to a value no outcome gives, to show that the call writes found.
    std::uint32_t found = 123;
    // The file name uses backslashes; the request checked below shows them sent as slashes, with
    // the server id added.
    const int r = CTTesseloIntegration::GetFileFromInternet(
        kServer, "Nimbrel\\230\\nimbrel.bin", target, static_cast<std::uint32_t>(data.size()), found,
        [&](std::int32_t n) { progress.push_back(n); });

    EXPECT_EQ(r, CTTesseloIntegration::DownloadOK);
    EXPECT_EQ(found, static_cast<std::uint32_t>(data.size()));
    EXPECT_EQ(ReadAll(target), data);
    // Only the target is left, with no temporary file beside it.
    EXPECT_EQ(DirEntries(), QStringList{"Upd1.tmp"});
    ASSERT_EQ(s.Targets().size(), 1u);
    EXPECT_EQ(s.Targets()[0], "/scripts/tesselo_download_file.asp?file=Nimbrel/230/nimbrel.bin&server=10");

    // Progress is positive, never falls, never passes the size and ends at the full size.
    ASSERT_GE(progress.size(), 3u);
    for (size_t i = 0; i < progress.size(); ++i) {
        EXPECT_GT(progress[i], 0);
        EXPECT_LE(progress[i], data.size());
        if (i > 0) {
            EXPECT_GE(progress[i], progress[i - 1]);
        }
    }
    EXPECT_EQ(progress.back(), data.size());
}

TEST_F(TesseloIntegrationTest, DownloadNeverWritesThroughAPlantedLink)
{
    LoopbackHttpServer s;
    s.server.Get("/scripts/tesselo_download_file.asp", [&](const httplib::Request &req, httplib::Response &res) {
        s.Record(req);
        res.set_content("downloaded", "application/octet-stream");
    });
    Serve(s);

    // The victim lives outside the test folder and is reached only through links.
    QTemporaryDir outside;
    ASSERT_TRUE(outside.isValid());
    const QString victim = outside.filePath(QStringLiteral("victim"));
    ASSERT_TRUE(WriteFile(victim, "keep me"));
    // A link at the download's name is replaced by the download; a folder
    // that is a link is not written into at all.
    ASSERT_TRUE(QFile::link(victim, Path("Upd1.tmp")));
    ASSERT_TRUE(QFile::link(outside.path(), Path("linked")));
    // A link at the file name is replaced by a new file, so that download succeeds. A path through
    // a linked folder fails. In both cases the victim keeps its text.
    const struct
    {
        QString target;
        int result;
    } cases[] = {{Path("Upd1.tmp"), CTTesseloIntegration::DownloadOK},
                 {Path("linked") + QStringLiteral("/victim"), CTTesseloIntegration::DownloadFailed}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.target.toStdString());
        std::uint32_t found = 0;
        // 10 is the length of the word "downloaded", so the size check passes in the first case.
        EXPECT_EQ(CTTesseloIntegration::GetFileFromInternet(kServer, "f.bin", c.target, 10, found, {}), c.result);
        EXPECT_EQ(ReadAll(victim), QByteArray("keep me"));
    }
    // The link was replaced by a real file, not written through.
    EXPECT_FALSE(QFileInfo(Path("Upd1.tmp")).isSymLink());
    EXPECT_EQ(ReadAll(Path("Upd1.tmp")), QByteArray("downloaded"));
    // Nothing was created in the outside folder through the linked path.
    EXPECT_EQ(QDir(outside.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"victim"});
}

// Ten bytes are served where eleven are expected: the size is checked again after a wait, and the
// call then returns DownloadSizeDiffers.
TEST_F(TesseloIntegrationTest, DownloadOfWrongSizeChecksTwiceThenGives3)
{
    LoopbackHttpServer s;
    s.server.Get("/scripts/tesselo_download_file.asp", [&](const httplib::Request &req, httplib::Response &res) {
        s.Record(req);
        res.set_content("0123456789", "application/octet-stream");
    });
    Serve(s);

    const QString target = Path("f.bin");
    std::uint32_t found = 0;
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(CTTesseloIntegration::GetFileFromInternet(kServer, "f.bin", target, 11, found, {}),
              CTTesseloIntegration::DownloadSizeDiffers);
    // Two waits of SizeCheckWaitMs must have passed, less 50 ms of slack for timer rounding.
    EXPECT_GE(clock.elapsed(), 2 * CTTesseloIntegration::SizeCheckWaitMs - 50);
    // found reports the size that arrived, here 10.
    EXPECT_EQ(found, 10u);
    // The file of the wrong size stays at the target.
    EXPECT_EQ(ReadAll(target), QByteArray("0123456789"));
    // Only one request: the checks look at the file again but do not fetch it again.
    EXPECT_EQ(s.Targets().size(), 1u);
}

TEST_F(TesseloIntegrationTest, DownloadStopsOnceMoreThanAnnouncedHasArrived)
{
    // A small limit for downloads with no announced size, so the third case ends after about 300
    // KB.
    CTTesseloLimits limits = CTTesseloIntegration::Limits();
    limits.UnannouncedDownloadBytes = 300000;
    CTTesseloIntegration::SetLimits(limits);
    // What the server sends if nobody stops it: far more than any limit here.
    constexpr std::size_t kCap = 64u << 20;
    struct Case
    {
        const char *what;
        std::uint32_t expected;    // the size the version list announced
        std::size_t contentLength; // what the reply itself says (0: nothing)
        std::int64_t limit;        // what may arrive before the cut
    };
    // When a size was announced, getting more than that ends the download; when none was,
    // UnannouncedDownloadBytes does. The second case shows that a reply header claiming 1 GiB does
    // not raise the limit.
    const Case cases[] = {
        {"10 announced, endless chunks", 10, 0, 10},
        {"10 announced, the reply says 1 GiB", 10, std::size_t(1) << 30, 10},
        {"nothing announced, endless chunks", 0, 0, limits.UnannouncedDownloadBytes},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EndlessBody body;
        LoopbackHttpServer s;
        s.server.Get("/scripts/tesselo_download_file.asp",
                     [&](const httplib::Request &, httplib::Response &res) { body.Serve(res, kCap, c.contentLength); });
        Serve(s);
        const QString target = Path("Upd1.tmp");
        ASSERT_TRUE(WriteFile(target, QByteArray()));
        std::uint32_t found = 0;
        // Too much data is reported as a wrong size, not as a failure.
        EXPECT_EQ(CTTesseloIntegration::GetFileFromInternet(kServer, "f.bin", target, c.expected, found, {}),
                  CTTesseloIntegration::DownloadSizeDiffers);
        // Cut off within a piece of the limit, told as what had arrived.
        EXPECT_GT(found, c.limit);
        // E.g. a limit of 300000 and pieces of 65536 put found between 300001 and 365536.
        EXPECT_LE(found, c.limit + std::int64_t(EndlessBody::kPiece));
        // The server was stopped long before its cap; what it sent beyond
        // the limit stood in the sockets' buffers.
        s.Stop();
        // Stop has ended the server thread, so the flags are final.
        EXPECT_FALSE(body.reachedCap);
        // A quarter of the 64 MiB cap is 16 MiB, far more than the client read, so the server was
        // not kept sending.
        EXPECT_LT(body.sent, kCap / 4);
        // The target is as it was; no partial file is left beside it.
        EXPECT_EQ(ReadAll(target), QByteArray());
        EXPECT_EQ(DirEntries(), QStringList{"Upd1.tmp"});
    }
}

TEST_F(TesseloIntegrationTest, FailedDownloadsLeaveTargetUntouched)
{
    // A stall must end in about a second to meet the 4-second bound below.
    platform::setHttpLimits(StallLimits());
    LoopbackHttpServer s;
    s.server.Get("/scripts/tesselo_download_file.asp", [&](const httplib::Request &req, httplib::Response &res) {
        const std::string file = req.get_param_value("file");
        if (file == "short") {
            // Promises 1000 bytes, sends 500 and hangs up.
            res.set_content_provider(1000, "application/octet-stream",
                                     [](size_t offset, size_t, httplib::DataSink &sink) {
                                         // Writes 500 of the announced 1000 bytes, then returns
                                         // false whatever happened, which ends the reply short.
                                         return offset == 0 && sink.write(std::string(500, 'x').data(), 500) && false;
                                     });
        } else if (file == "stall") {
            res.set_content_provider(1000, "application/octet-stream",
                                     [&](size_t offset, size_t, httplib::DataSink &sink) {
                                         if (offset == 0)
                                             return sink.write(std::string(100, 'y').data(), 100);
                                         // After 100 bytes, the server waits up to ten seconds
                                         // without sending.
                                         s.Idle(10000);
                                         return false;
                                     });
        } else {
            // Any other name, here missing, gets a 404 with a short text body.
            res.status = 404;
            res.set_content("not here", "text/plain");
        }
    });
    Serve(s);

    const QString target = Path("keep.bin");
    ASSERT_TRUE(WriteFile(target, "previous"));
    for (const char *file : {"missing", "short", "stall"}) {
        // Preset to 77 to show that a failure resets found to 0.
        std::uint32_t found = 77;
        std::vector<std::int32_t> progress;
        QElapsedTimer clock;
        clock.start();
        EXPECT_EQ(CTTesseloIntegration::GetFileFromInternet(kServer, file, target, 1000, found,
                                                            [&](std::int32_t n) { progress.push_back(n); }),
                  CTTesseloIntegration::DownloadFailed)
            << file;
        // All three end within 4 seconds, well before the ten-second stall would.
        EXPECT_LT(clock.elapsed(), 4000) << file;
        EXPECT_EQ(found, 0u) << file;
        EXPECT_EQ(ReadAll(target), QByteArray("previous")) << file;
        EXPECT_EQ(DirEntries(), QStringList{"keep.bin"}) << file;
        // Progress may be reported for partial data, but never for the full 1000 bytes.
        for (std::int32_t n : progress)
            EXPECT_LT(n, 1000) << file;
    }

    // An error page longer than the file announced is still an error, not
    // a file of another size.
    std::uint32_t found = 77;
    // The 404 body of 8 bytes is longer than the 4 announced, yet the status makes it a failure,
    // not DownloadSizeDiffers.
    EXPECT_EQ(CTTesseloIntegration::GetFileFromInternet(kServer, "missing", target, 4, found, {}),
              CTTesseloIntegration::DownloadFailed);
    EXPECT_EQ(found, 0u);
    EXPECT_EQ(ReadAll(target), QByteArray("previous"));

    // Server 4 has no host, so nothing is sent and the target stays.
    EXPECT_EQ(CTTesseloIntegration::GetFileFromInternet(4, "missing", target, 1, found, {}),
              CTTesseloIntegration::DownloadFailed)
        << "server without host";
    const TClosedPort closed;
    ASSERT_TRUE(closed.IsValid());
    qputenv("NIMBREL_TESSELO_SERVER_10", "127.0.0.1:" + QByteArray::number(closed.Port()));
    // A refused connection also fails and leaves the target as it was.
    EXPECT_EQ(CTTesseloIntegration::GetFileFromInternet(kServer, "missing", target, 1, found, {}),
              CTTesseloIntegration::DownloadFailed)
        << "refused";
    EXPECT_EQ(ReadAll(target), QByteArray("previous"));
}

TEST_F(TesseloIntegrationTest, DownloadLetsWindowsRepaint)
{
    // 20000 bytes in pieces of 2000 with 30 ms pauses take about 300 ms, about 30 ticks of the 10
    // ms timer.
    const QByteArray data = Pattern(20000);
    LoopbackHttpServer s;
    s.server.Get("/scripts/tesselo_download_file.asp", [&](const httplib::Request &, httplib::Response &res) {
        res.set_content_provider(data.size(), "application/octet-stream",
                                 [&](size_t offset, size_t length, httplib::DataSink &sink) {
                                     std::this_thread::sleep_for(std::chrono::milliseconds(30));
                                     return sink.write(data.constData() + offset, std::min<size_t>(length, 2000));
                                 });
    });
    Serve(s);

    bool downloading = false;
    int ticksDuringDownload = 0;
    QTimer timer;
    // The timer runs on this thread, so it fires only if the download turns the event loop while
    // it waits.
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (downloading)
            ++ticksDuringDownload;
    });
    timer.start(10);
    std::uint32_t found = 0;
    // The flag brackets the call, so only ticks during the download count.
    downloading = true;
    const int r = CTTesseloIntegration::GetFileFromInternet(kServer, "f", Path("f.bin"),
                                                            static_cast<std::uint32_t>(data.size()), found, {});
    downloading = false;
    EXPECT_EQ(r, CTTesseloIntegration::DownloadOK);
    EXPECT_GT(ticksDuringDownload, 0);
}

// ---- Upload ---------------------------------------------------------------------

TEST_F(TesseloIntegrationTest, UploadPostsWholeFile)
{
    // Two full upload chunks plus a part, so the body goes out in three pieces and the pattern
    // exposes any misplaced one.
    const QByteArray data = Pattern(2 * int(CTTesseloIntegration::UploadChunkSize) + 123);
    std::atomic<bool> bodyMatches{false};
    std::string version, contentType = "<none>";
    LoopbackHttpServer s;
    s.server.Post("/scripts/tesselo_receive_file_new.asp", [&](const httplib::Request &req, httplib::Response &res) {
        s.Record(req);
        version = req.version;
        if (req.has_header("Content-Type"))
            contentType = req.get_header_value("Content-Type");
        // The server answers 400 when the body differs, which would also make the call fail.
        bodyMatches = req.body == data.toStdString();
        res.status = bodyMatches ? 200 : 400;
        res.set_content("ok", "text/plain");
    });
    Serve(s);

    const QString file = Path("approval.xml");
    ASSERT_TRUE(WriteFile(file, data));
    // Uploads take a session, and the same one is passed to each call.
    auto session = CTTesseloIntegration::StartInternetSession();
    ASSERT_TRUE(session);
    EXPECT_TRUE(CTTesseloIntegration::SaveFileToInternet(session.get(), kServer, "approvals/nl_1043.xml", file, {}));
    EXPECT_TRUE(bodyMatches);
    // The upload goes out as HTTP/1.0 with no Content-Type header.
    EXPECT_EQ(version, "HTTP/1.0");
    EXPECT_EQ(contentType, "<none>");
    ASSERT_EQ(s.Targets().size(), 1u);
    // The target path goes into the query unchanged.
    EXPECT_EQ(s.Targets()[0], "/scripts/tesselo_receive_file_new.asp?target=approvals/nl_1043.xml");
    EXPECT_EQ(ReadAll(file), data) << "the local file stays";
}

TEST_F(TesseloIntegrationTest, UploadFailures)
{
    LoopbackHttpServer s;
    s.server.Post("/scripts/tesselo_receive_file_new.asp", [&](const httplib::Request &req, httplib::Response &res) {
        s.Record(req);
        // Only the target named refuse is answered with 500.
        res.status = req.get_param_value("target") == "refuse" ? 500 : 200;
    });
    Serve(s);
    auto session = CTTesseloIntegration::StartInternetSession();
    ASSERT_TRUE(session);

    const QString file = Path("data.bin");
    ASSERT_TRUE(WriteFile(file, "payload"));
    // A 500 fails after a single request, without a retry.
    EXPECT_FALSE(CTTesseloIntegration::SaveFileToInternet(session.get(), kServer, "refuse", file, {}));
    EXPECT_EQ(s.Targets().size(), 1u);

    // Nothing to send: no request at all.
    const QString empty = Path("empty.bin");
    ASSERT_TRUE(WriteFile(empty, QByteArray()));
    // An empty file, an absent file, no session and server 3 without a host all fail before any
    // request, as the unchanged count shows.
    EXPECT_FALSE(CTTesseloIntegration::SaveFileToInternet(session.get(), kServer, "t", empty, {}));
    EXPECT_FALSE(CTTesseloIntegration::SaveFileToInternet(session.get(), kServer, "t", Path("absent.bin"), {}));
    EXPECT_FALSE(CTTesseloIntegration::SaveFileToInternet(nullptr, kServer, "t", file, {}));
    EXPECT_FALSE(CTTesseloIntegration::SaveFileToInternet(session.get(), 3, "t", file, {}));
    EXPECT_EQ(s.Targets().size(), 1u);

    const TClosedPort closed;
    ASSERT_TRUE(closed.IsValid());
    qputenv("NIMBREL_TESSELO_SERVER_10", "127.0.0.1:" + QByteArray::number(closed.Port()));
    // A refused connection fails too.
    EXPECT_FALSE(CTTesseloIntegration::SaveFileToInternet(session.get(), kServer, "t", file, {}));
}

TEST_F(TesseloIntegrationTest, UploadDoesNotFollowALinkAtTheFileName)
{
    std::atomic<int> received{0};
    LoopbackHttpServer s;
    s.server.Post("/scripts/tesselo_receive_file_new.asp", [&](const httplib::Request &req, httplib::Response &res) {
        s.Record(req);
        ++received;
        res.status = 200;
    });
    Serve(s);
    auto session = CTTesseloIntegration::StartInternetSession();
    ASSERT_TRUE(session);

    const QString secret = Path("secret.bin");
    ASSERT_TRUE(WriteFile(secret, "not for the server"));
    const QString planted = Path("approval.xml");
    // approval.xml is a link to a file the upload must not send.
    ASSERT_TRUE(QFile::link(secret, planted));
    ASSERT_TRUE(QFileInfo(planted).isSymLink());

    // Fails as a missing file does: no request at all.
    EXPECT_FALSE(CTTesseloIntegration::SaveFileToInternet(session.get(), kServer, "t", planted, {}));
    EXPECT_EQ(received, 0);
    EXPECT_TRUE(s.Targets().empty());
    // The file itself, under its own name, is sent.
    EXPECT_TRUE(CTTesseloIntegration::SaveFileToInternet(session.get(), kServer, "t", secret, {}));
    EXPECT_EQ(received, 1);
}

TEST_F(TesseloIntegrationTest, RedirectAnswerToUploadIsAFailure)
{
    std::atomic<int> elsewhere{0};
    LoopbackHttpServer s;
    s.server.Post("/scripts/tesselo_receive_file_new.asp", [&](const httplib::Request &req, httplib::Response &res) {
        s.Record(req);
        // The target query names the status to answer with, so one handler serves every redirect
        // code.
        res.status = std::stoi(req.get_param_value("target"));
        // Every answer points at /elsewhere, which counts any request that follows it.
        res.set_header("Location", "/elsewhere");
    });
    const auto answerOk = [&](const httplib::Request &, httplib::Response &res) {
        ++elsewhere;
        res.set_content("ok", "text/plain");
    };
    // Both GET and POST are counted, since a client following a 303 switches to GET.
    s.server.Get("/elsewhere", answerOk);
    s.server.Post("/elsewhere", answerOk);
    Serve(s);
    auto session = CTTesseloIntegration::StartInternetSession();
    ASSERT_TRUE(session);
    const QString file = Path("data.bin");
    ASSERT_TRUE(WriteFile(file, "payload"));

    for (const char *status : {"301", "302", "303", "307", "308"})
        EXPECT_FALSE(CTTesseloIntegration::SaveFileToInternet(session.get(), kServer, status, file, {})) << status;
    // One request per status: no redirect is followed or retried.
    EXPECT_EQ(s.Targets().size(), 5u) << "each sent once, not again";
    EXPECT_EQ(elsewhere, 0) << "nothing follows the redirect";
}

TEST_F(TesseloIntegrationTest, UploadIsSentAgainAfterDroppedConnection)
{
    const QString file = Path("data.bin");
    ASSERT_TRUE(WriteFile(file, Pattern(5000)));
    auto session = CTTesseloIntegration::StartInternetSession();
    ASSERT_TRUE(session);

    struct Case {
        int drop;
        bool sent;
        int connections;
    };
    // Dropped once, the upload succeeds on its second connection. Dropped every time, it fails
    // after exactly UploadAttempts connections.
    for (const Case &c : {Case{1, true, 2}, Case{1000, false, CTTesseloIntegration::UploadAttempts}}) {
        // A fresh server per case, so connections counts only this case.
        DroppingServer s(c.drop);
        ASSERT_TRUE(s.Start());
        qputenv("NIMBREL_TESSELO_SERVER_10", "127.0.0.1:" + QByteArray::number(s.port));
        EXPECT_EQ(CTTesseloIntegration::SaveFileToInternet(session.get(), kServer, "t", file, {}), c.sent) << c.drop;
        // The count is read after the call returns; the server thread is joined only when s goes
        // out of scope.
        EXPECT_EQ(s.connections, c.connections) << c.drop;
    }
}

// ---- Every request ends ------------------------------------------------------------

TEST_F(TesseloIntegrationTest, TrickledRepliesAreGivenUp)
{
    // Every request meets the same slow trickle and must be cut off after about a second.
    platform::setHttpLimits(TrickleLimits());
    const QString upload = Path("approval.txt");
    ASSERT_TRUE(WriteFile(upload, "<approval />"));
    auto session = CTTesseloIntegration::StartInternetSession();
    ASSERT_TRUE(session);
    struct Case
    {
        const char *what;
        // Returns true if the request succeeded, which a given-up trickle must not allow.
        std::function<bool()> request; // true when it succeeded
    };
    const Case cases[] = {
        {"text",
         [] {
             QString text;
             return CTTesseloIntegration::GetStringFromInternet(kServer, "scripts/list.asp", text);
         }},
        {"download",
         [this] {
             std::uint32_t found = 0;
             return CTTesseloIntegration::GetFileFromInternet(kServer, "f.bin", Path("f.bin"), 100000, found, {})
                    == CTTesseloIntegration::DownloadOK;
         }},
        {"reply to an upload",
         [&] { return CTTesseloIntegration::SaveFileToInternet(session.get(), kServer, "t", upload, {}); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        LoopbackHttpServer s;
        TrickleBody trickle(s);
        // One handler serves all three paths, so each kind of request meets the same trickle.
        const auto serve = [&](const httplib::Request &, httplib::Response &res) { trickle.Serve(res); };
        s.server.Get("/scripts/list.asp", serve);
        s.server.Get("/scripts/tesselo_download_file.asp", serve);
        s.server.Post("/scripts/tesselo_receive_file_new.asp", serve);
        Serve(s);
        // The request fails and the trickle never finished, so the client ended it, not the
        // server.
        EXPECT_FALSE(c.request());
        EXPECT_FALSE(trickle.finished) << "the request lasted as long as the server wanted";
        s.Stop(); // before the trickle its handler uses goes
    }
}

// ---- Abandoned by closing a window --------------------------------------------------

// Given a CTAbandonOnClose's KeepGoing, a transfer ends at once when its
// window closes, the wait after a wrong size is cut short and no new one
// starts.
TEST_F(TesseloIntegrationTest, ClosingTheWindowAbandonsTransfers)
{
    // Written as old, three bytes, before each case, so the size shows whether the target was
    // replaced.
    const QString target = Path("f.bin");
    // Before: the window is closed before the call. During: it is closed once the server has the
    // request. InTheChecks: it is closed once the ten-byte file is in place and the size checks
    // are waiting.
    enum TClose { Before, During, InTheChecks };
    // Runs the request: true when it ended as abandoned.
    using TRequest = std::function<bool(const CTTesseloKeepGoing &)>;
    struct Case
    {
        const char *what;
        TClose close;
        TRequest abandoned;
    };
    // Builds a download request expecting nExpected bytes; only DownloadAbandoned counts as
    // abandoned.
    const auto download = [&target](std::uint32_t nExpected) -> TRequest {
        return [&target, nExpected](const CTTesseloKeepGoing &keepGoing) {
            std::uint32_t found = 0;
            return CTTesseloIntegration::GetFileFromInternet(kServer, "f.bin", target, nExpected, found, {}, keepGoing)
                   == CTTesseloIntegration::DownloadAbandoned;
        };
    };
    // For text, failure is all the call reports, so a failed reply counts as abandoned here.
    const TRequest text = [](const CTTesseloKeepGoing &keepGoing) {
        QString reply;
        return !CTTesseloIntegration::GetStringFromInternet(kServer, "scripts/list.asp", reply, 0, keepGoing);
    };
    const Case cases[] = {
        {"download that trickles", During, download(100000)},
        {"text that trickles", During, text},
        {"download of ten bytes where eleven were announced", InTheChecks, download(11)},
        {"download after the close", Before, download(100000)},
        {"text after the close", Before, text},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(WriteFile(target, "old"));
        LoopbackHttpServer s;
        TrickleBody trickle(s);
        std::atomic<bool> asked{false};
        const auto serve = [&](const httplib::Request &, httplib::Response &res) {
            asked = true;
            // InTheChecks gets all ten bytes at once; the other cases get the trickle.
            if (c.close == InTheChecks)
                res.set_content("0123456789", "application/octet-stream");
            else
                trickle.Serve(res);
        };
        s.server.Get("/scripts/list.asp", serve);
        s.server.Get("/scripts/tesselo_download_file.asp", serve);
        Serve(s);

        QWidget window;
        window.show();
        CTAbandonOnClose abandon(&window, {});
        // Closed before the call, so the request must end without reaching the server.
        if (c.close == Before)
            window.close();
        QTimer closer;
        // The check runs every 5 ms on this thread, so it too relies on the request turning the
        // event loop.
        QObject::connect(&closer, &QTimer::timeout, [&] {
            if (c.close == During ? asked.load() : QFileInfo(target).size() == 10)
                window.close();
        });
        closer.start(5);
        EXPECT_TRUE(c.abandoned(abandon.KeepGoingProc()));
        // The server is asked unless the window was already closed.
        EXPECT_EQ(asked, c.close != Before);
        EXPECT_FALSE(trickle.finished);
        s.Stop(); // before the trickle its handler uses goes
        // The target as it was unless it came whole; no partial file beside it.
        EXPECT_EQ(QFileInfo(target).size(), c.close == InTheChecks ? 10 : 3);
        EXPECT_EQ(DirEntries(), QStringList{QStringLiteral("f.bin")});
    }
}

// Meanwhile only what closes the window gets through: a click or a key for
// another control, or that control's mnemonic, is held back; the mnemonic of
// the close control closes.
TEST_F(TesseloIntegrationTest, DuringSuchATransferOnlyWhatClosesTheWindowGetsThrough)
{
    LoopbackHttpServer s;
    TrickleBody trickle(s);
    std::atomic<bool> asked{false};
    s.server.Get("/scripts/list.asp", [&](const httplib::Request &, httplib::Response &res) {
        asked = true;
        trickle.Serve(res);
    });
    Serve(s);

    QWidget window;
    window.resize(300, 60);
    // Go and Close carry the mnemonics Alt+G and Alt+C; clicking Close closes the window.
    QPushButton other(QStringLiteral("&Go"), &window), closer(QStringLiteral("&Close"), &window);
    QCheckBox box(QStringLiteral("Box"), &window);
    other.setGeometry(10, 10, 80, 30);
    box.setGeometry(100, 10, 80, 30);
    closer.setGeometry(190, 10, 80, 30);
    int clicks = 0;
    QObject::connect(&other, &QPushButton::clicked, [&clicks] { ++clicks; });
    QObject::connect(&closer, &QPushButton::clicked, &window, &QWidget::close);
    window.show();
    // The window must be active for the key events below to reach it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // Close is passed as the control whose input gets through.
    CTAbandonOnClose abandon(&window, {&closer});

    bool sent = false, stillOpen = false;
    QTimer input;
    QObject::connect(&input, &QTimer::timeout, [&] {
        // Input is sent once, and only after the server holds the request, so it arrives while the
        // transfer runs.
        if (!asked || sent)
            return;
        sent = true;
        QWindow *w = window.windowHandle();
        QTest::mouseClick(w, Qt::LeftButton, {}, other.geometry().center());
        // Space on the focused check box would toggle it if let through.
        box.setFocus();
        QTest::keyClick(w, Qt::Key_Space);
        QTest::keyClick(w, Qt::Key_G, Qt::AltModifier);
        // Recorded before Alt+C, to show that the held-back input did not close the window.
        stillOpen = window.isVisible();
        QTest::keyClick(w, Qt::Key_C, Qt::AltModifier);
    });
    input.start(5);
    QString reply;
    EXPECT_FALSE(
        CTTesseloIntegration::GetStringFromInternet(kServer, "scripts/list.asp", reply, 0, abandon.KeepGoingProc()));
    EXPECT_TRUE(sent);
    EXPECT_TRUE(stillOpen);
    // No click, toggle or mnemonic reached the other controls, and the Close mnemonic closed the
    // window.
    EXPECT_EQ(clicks, 0);
    EXPECT_FALSE(box.isChecked());
    EXPECT_FALSE(window.isVisible());
    EXPECT_FALSE(trickle.finished);
    s.Stop(); // before the trickle its handler uses goes
}

TEST_F(TesseloIntegrationTest, TextRequestEndsAtItsTimeLimit)
{
    // Fast enough for the rate floor, but without end: only the time limit
    // of the request ends it, before the 16 MiB ceiling would.
    platform::HttpLimits rate;
    // A floor of 1 byte per second, which the 2000 bytes per second sent here easily meet.
    rate.minAverageBytesPerSecond = 1;
    platform::setHttpLimits(rate);
    CTTesseloLimits limits = CTTesseloIntegration::Limits();
    // The text request's own time limit, one second.
    limits.TextReplyMs = 1000;
    CTTesseloIntegration::SetLimits(limits);
    LoopbackHttpServer s;
    std::atomic<bool> finished{false};
    s.server.Get("/scripts/list.asp", [&](const httplib::Request &, httplib::Response &res) {
        res.set_chunked_content_provider("text/plain", [&](std::size_t offset, httplib::DataSink &sink) {
            // 100 bytes every 50 ms reach 8000 bytes after 80 pieces, about four seconds, so the
            // one-second limit ends the request first.
            if (offset >= 8000) {
                finished = true;
                return false;
            }
            s.Idle(50);
            return !s.stopping && sink.write(std::string(100, 'v').data(), 100);
        });
    });
    Serve(s);
    QString text;
    // Fails and leaves text empty rather than returning what had arrived.
    EXPECT_FALSE(CTTesseloIntegration::GetStringFromInternet(kServer, "scripts/list.asp", text));
    EXPECT_TRUE(text.isEmpty());
    EXPECT_FALSE(finished);
    s.Stop(); // before the flag its handler sets goes
}

TEST_F(TesseloIntegrationTest, TextRequestAndUploadLetWindowsRepaint)
{
    LoopbackHttpServer s;
    // Each reply waits 300 ms, about 30 ticks of the 10 ms timer.
    const auto slow = [&](const httplib::Request &, httplib::Response &res) {
        s.Idle(300);
        res.set_content("<v/>", "text/plain");
    };
    s.server.Get("/scripts/list.asp", slow);
    s.server.Post("/scripts/tesselo_receive_file_new.asp", slow);
    Serve(s);
    const QString upload = Path("approval.txt");
    ASSERT_TRUE(WriteFile(upload, "<approval />"));
    auto session = CTTesseloIntegration::StartInternetSession();
    ASSERT_TRUE(session);
    const std::function<bool()> requests[] = {
        [] {
            QString text;
            return CTTesseloIntegration::GetStringFromInternet(kServer, "scripts/list.asp", text);
        },
        [&] { return CTTesseloIntegration::SaveFileToInternet(session.get(), kServer, "t", upload, {}); },
    };
    for (const auto &request : requests) {
        int ticks = 0;
        QTimer timer;
        // The timer fires on this thread only if the request turns the event loop while it waits.
        QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
        timer.start(10);
        EXPECT_TRUE(request());
        EXPECT_GT(ticks, 0);
    }
}

// ---- Progress callback object -----------------------------------------------------

TEST(CTMyBSClassTest, ForwardsOnlyProgressWithinItsMaximum)
{
    struct Case {
        std::uint32_t progress, max;
        bool forwarded;
    };
    // Progress is forwarded when it is above zero and not above the maximum; a zero maximum
    // forwards nothing. The last case puts both at the unsigned maximum, where the forwarded value
    // must still be positive as a signed 32-bit number.
    const Case cases[] = {{5, 10, true}, {10, 10, true}, {0, 10, false}, {5, 0, false}, {11, 10, false},
                          {0xFFFFFFFF, 0xFFFFFFFF, true}};
    for (const Case &c : cases) {
        std::vector<std::int32_t> got;
        CTMyBSClass bs([&](std::int32_t n) { got.push_back(n); });
        EXPECT_EQ(bs.OnProgress(c.progress, c.max, CTMyBSClass::DownloadingData, QString()), CTMyBSClass::Success);
        ASSERT_EQ(got.size(), c.forwarded ? 1u : 0u) << c.progress << "/" << c.max;
        if (c.forwarded) {
            // A plain cast of 0xFFFFFFFF to a signed 32-bit value would be negative, so this
            // checks that the callback gets no negative number.
            EXPECT_GT(got[0], 0);
        }
    }
    // An empty callback is allowed, and progress still returns Success.
    CTMyBSClass unset({});
    EXPECT_EQ(unset.OnProgress(1, 2, CTMyBSClass::DownloadingData, QString()), CTMyBSClass::Success);
}

TEST(CTMyBSClassTest, UnexpectedStatusShowsPlainMessage)
{
    // Schedules a check 50 ms later that reads and accepts the modal message box, if one is open,
    // so OnProgress does not block the test.
    auto closeBox = [](QString *seen) {
        QTimer::singleShot(50, [seen] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                *seen = box->text();
                box->accept();
            }
        });
    };
    std::vector<std::int32_t> got;
    CTMyBSClass bs([&](std::int32_t n) { got.push_back(n); });

    QString seen;
    closeBox(&seen);
    // Status 99 is unknown, so a box shows its number and text; progress is still forwarded.
    EXPECT_EQ(bs.OnProgress(3, 4, 99, "odd"), CTMyBSClass::Success);
    EXPECT_EQ(seen, "Unexpected progress status 99 odd");
    EXPECT_EQ(got, std::vector<std::int32_t>{3}) << "the download goes on";

    // These status codes are expected to show no box.
    for (std::uint32_t code : {2u, 4u, 5u, 6u, 11u, 13u, 14u, 26u, 32u, 34u, 38u}) {
        QString none;
        closeBox(&none);
        bs.OnProgress(1, 1, code, "fine");
        QElapsedTimer t;
        t.start();
        // Turns the event loop for 80 ms so the 50 ms check has run, and finished, before none
        // goes out of scope.
        while (t.elapsed() < 80)
            QApplication::processEvents();
        EXPECT_TRUE(none.isEmpty()) << code;
    }
}

// ---- XML text helpers -------------------------------------------------------------

TEST(TesseloXmlTest, XMLSafeString)
{
    struct Case {
        QString in;
        QString out;
    };
    // Non-ASCII characters, control characters, DEL and < " & become decimal references, while > '
    // ~ and letters stay. A character outside the basic plane becomes two references, one per
    // UTF-16 unit.
    const Case cases[] = {
        {QString::fromUtf8("caf\xC3\xA9"), "caf&#233;"},
        {"a\nb", "a&#10;b"},
        {"<\"&", "&#60;&#34;&#38;"},
        {"> ' ~ A z", "> ' ~ A z"},
        {QString(QChar(127)) + QChar(31), "&#127;&#31;"},
        {QString::fromUtf8("\xF0\x9F\x98\x80"), "&#55357;&#56832;"},
        {"", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(CTTesseloIntegration::XMLSafeString(c.in), c.out) << c.in.toStdString();
}

TEST(TesseloXmlTest, GetXMLAttributeValue)
{
    struct Case {
        const char *text;
        const char *key;
        bool found;
        const char *value;
    };
    // The first occurrence of the key followed by =" wins, even inside a longer name such as xnr.
    // Matching is case-sensitive and needs double quotes with no blanks around =; an unclosed
    // value is not found. Entities are not decoded, and value is cleared when nothing is found.
    const Case cases[] = {
        {"<v xnr=\"5\" nr=\"7\"/>", "nr", true, "5"},
        {"<v nr=\"7\" nr=\"8\"/>", "nr", true, "7"},
        {"<v nr=\"\"/>", "nr", true, ""},
        {"<v nr=\"a&#38;b\"/>", "nr", true, "a&#38;b"},
        {"<v NR=\"7\"/>", "nr", false, ""},
        {"<v nr='7'/>", "nr", false, ""},
        {"<v nr = \"7\"/>", "nr", false, ""},
        {"<v nr=\"7/>", "nr", false, ""},
        {"", "nr", false, ""},
    };
    for (const Case &c : cases) {
        QString value = QStringLiteral("stale");
        EXPECT_EQ(CTTesseloIntegration::GetXMLAttributeValue(c.text, c.key, value), c.found) << c.text;
        EXPECT_EQ(value, QString::fromLatin1(c.value)) << c.text;
    }
}

// ---- Structure versions -------------------------------------------------------------

TEST(TesseloStructureVersionTest, ReadsVersionAfterLastBlank)
{
    struct Case {
        QByteArray data;
        const char *version;
    };
    // The version is the text after the last blank, ending at a following CR or LF; with no blank,
    // a leading CR stays in. Only the first 200 bytes count: 199 letters and a blank put the 7 at
    // byte 200, so nothing is found, while 197 letters leave it at byte 198. A byte above 127 is
    // read as a single-byte code page, not UTF-8.
    const Case cases[] = {
        {"Device database 4.12", "4.12"},
        {"Device database 4.12\r\nmore", "4.12"},
        {"4.12", "4.12"},
        {"\r4.12", "\r4.12"},
        {"trailing ", ""},
        {"", ""},
        {QByteArray(199, 'a') + " 7", ""},
        {QByteArray(197, 'a') + " 7\r", "7"},
        {"db \xE9", "\xC3\xA9"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(CTTesseloIntegration::StructureVersionFromData(c.data), QString::fromUtf8(c.version))
            << c.data.size();
    // The tests expect no version from either resource lookup.
    EXPECT_EQ(CTTesseloIntegration::GetCentralDbStructureVersionFromResource(), QString());
    EXPECT_EQ(CTTesseloIntegration::GetCompanyDbStructureVersionFromResource(), QString());
}
