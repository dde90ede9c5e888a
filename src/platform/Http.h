#pragma once

// Blocking HTTP transfers over libcurl: one easy handle per request, the
// response body written to memory or to a device, an optional body for POST
// pulled in chunks, a progress callback, and a status code.
//
// Every transfer ends, whatever the server sends:
// - a stall: below lowSpeedBytesPerSecond for lowSpeedSeconds in a row, the
//   transfer fails with a time-out (the library measures the speed over the
//   last few seconds, so a burst just before a stall delays the end by that
//   long);
// - a trickle: once averageGraceSeconds have passed, the bytes moved so far
//   (sent and received) must average minAverageBytesPerSecond since the start,
//   else the transfer fails with a time-out. A transfer of n bytes thus ends
//   within averageGraceSeconds + n / minAverageBytesPerSecond, and one whose
//   size is capped (setResponseBuffer, setResponseDevice) ends within that
//   bound for the cap;
// - a request may add an overall time limit of its own (setTimeLimit).
// Connecting has its own limit.
// Redirects are followed (at most 10, only to http and https) unless a
// request turns them off. A request to an https URL speaks only https: no
// redirect leads it to plain http. Certificates are always verified, peer
// and host name, against the system's trust store. The proxy comes from the
// usual environment variables (http_proxy, no_proxy, ...).

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>

class QIODevice;
struct curl_slist;

namespace platform {

struct HttpLimits
{
    long lowSpeedBytesPerSecond = 1;
    long lowSpeedSeconds = 60;
    long connectTimeoutSeconds = 30;
    // 1 KiB/s is a fifth of the slowest links still in use (a mobile data
    // link without coverage for more carries about 5 KiB/s), yet ends a reply
    // of a few bytes a second within a minute or so. The grace leaves room
    // for name look-up, connecting and a server that thinks before it
    // answers.
    long minAverageBytesPerSecond = 1024;
    long averageGraceSeconds = 60;
};

// Process-wide limits taken by every request when it is created.
HttpLimits httpLimits();
void setHttpLimits(const HttpLimits &limits);

// Trust anchors for certificate checks: a PEM file that takes the place of
// the system's trust store, or empty (the default) for the system's store.
// Only code reaches this, and only tests call it, to trust a CA of their
// own; no setting or environment variable leads here, and nothing turns
// verification off.
QString httpTrustedCaFile();
void setHttpTrustedCaFile(const QString &pemFile);

// Initialises the HTTP library once per process; false when it cannot be.
bool httpLibraryReady();

// The URL with every byte that may not stand in a URL (controls, blank,
// bytes above 126 of the UTF-8 form, and " < > \ ^ ` { | }) percent-encoded.
// Everything else, "%", "&", "=", "?" and "/" included, stays as it is.
QByteArray httpSafeUrl(const QString &url);

class HttpRequest
{
public:
    // Reads up to max bytes of the POST body into buf: the number read, 0 at
    // the end of the body, -1 on a read error (the transfer is aborted).
    using BodyReader = std::function<std::int64_t(char *buf, std::int64_t max)>;
    // Bytes received so far and the expected total (0 while unknown), bytes
    // sent and their total. Return false to abort the transfer.
    using ProgressHandler =
        std::function<bool(std::int64_t dlNow, std::int64_t dlTotal, std::int64_t ulNow, std::int64_t ulTotal)>;

    HttpRequest();
    ~HttpRequest();
    HttpRequest(const HttpRequest &) = delete;
    HttpRequest &operator=(const HttpRequest &) = delete;

    // False when no handle could be created; perform() then fails.
    bool isValid() const;

    // An https URL restricts the request, redirects included, to https.
    void setUrl(const QString &url);
    void setUserAgent(const QByteArray &agent);
    // Speak HTTP/1.0 instead of HTTP/1.1.
    void setHttp10(bool on);
    // A raw header line "Name: value"; "Name:" removes a header the library
    // would add on its own.
    void addHeader(const QByteArray &line);
    void setLowSpeedLimit(long bytesPerSecond, long seconds);
    // The average-rate floor of the whole transfer (see above); 0 turns it off.
    void setMinimumAverageRate(long bytesPerSecond, long graceSeconds);
    // The whole transfer, connecting included, ends as timed out after this
    // long; 0 (the default) sets no such limit.
    void setTimeLimit(long milliseconds);
    void setConnectTimeout(long seconds);
    // Off: a redirect answer ends the transfer as it is, with its 3xx status.
    void setFollowRedirects(bool on);

    // Where the response body goes (the last call wins; by default it is
    // dropped). A body that would grow above maxBytes aborts the transfer
    // (see tooLarge()); a negative maxBytes sets no limit.
    void setResponseBuffer(QByteArray *buffer, std::int64_t maxBytes);
    void setResponseDevice(QIODevice *device, std::int64_t maxBytes = -1);

    // Makes the request a POST of exactly size bytes read through reader in
    // chunks of at most chunkSize bytes.
    void setPostBody(std::int64_t size, BodyReader reader, std::int64_t chunkSize);

    // Called as the transfer moves and, while nothing moves (a server that
    // holds its reply, a connection under way), at least every
    // kIdleProgressMs, where the library alone would wait a second: a handler
    // that ends the transfer for the user takes effect at once.
    void setProgressHandler(ProgressHandler handler);
    static constexpr int kIdleProgressMs = 100;

    // Runs the transfer. True when it completed at the transport level,
    // whatever the HTTP status; see statusCode().
    bool perform();

    // HTTP status of the last response, 0 when none arrived.
    long statusCode() const { return m_status; }
    // The library's result code of perform() (0 success).
    int resultCode() const { return m_result; }
    // True when perform() failed because the server sent too slowly or the
    // time limit ran out.
    bool timedOut() const;
    // True when perform() failed because the body was larger than allowed.
    bool tooLarge() const { return m_tooLarge; }
    // True when perform() failed because the connection broke before or
    // while the reply came (nothing or only part of it arrived).
    bool connectionDropped() const;
    QString errorText() const { return m_error; }
    // Bytes of response body received by the last perform(), the piece that
    // made it too large included.
    std::int64_t bytesReceived() const { return m_received; }

private:
    static std::size_t onWrite(char *ptr, std::size_t size, std::size_t nmemb, void *self);
    static std::size_t onRead(char *ptr, std::size_t size, std::size_t nmemb, void *self);
    static int onProgress(void *self, std::int64_t dlTotal, std::int64_t dlNow, std::int64_t ulTotal,
                          std::int64_t ulNow);
    // The floor and the handler; false ends the transfer.
    bool progress(std::int64_t dlTotal, std::int64_t dlNow, std::int64_t ulTotal, std::int64_t ulNow);
    // Runs the transfer, calling progress() while the library does not.
    int transfer();

    void *m_curl = nullptr;
    void *m_multi = nullptr;
    curl_slist *m_headers = nullptr;
    QByteArray *m_buffer = nullptr;
    QIODevice *m_device = nullptr;
    std::int64_t m_bodyMax = -1;
    bool m_tooLarge = false;
    long m_floorRate = 0;
    std::int64_t m_floorGraceMs = 0;
    std::int64_t m_startMs = 0;
    bool m_tooSlow = false;
    BodyReader m_reader;
    std::int64_t m_chunkSize = 0;
    ProgressHandler m_progress;
    std::int64_t m_progressMs = 0; // when progress() last ran
    std::int64_t m_dlTotal = 0, m_dlNow = 0, m_ulTotal = 0, m_ulNow = 0;
    long m_status = 0;
    int m_result = 0;
    std::int64_t m_received = 0;
    QString m_error;
    char m_errorBuffer[256] = {};
};

} // namespace platform
