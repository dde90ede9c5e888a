/*
 * Wraps one libcurl easy handle per HttpRequest and drives it through a private multi handle, so
 * progress() runs at least every kIdleProgressMs even while nothing moves. The process-wide limits
 * and CA file sit behind one mutex and are copied into a request when it is constructed, so later
 * changes reach only later requests. perform() resets the per-run state and runs transfer(). It
 * then turns the flags that the callbacks set into a result code and message. onWrite routes the
 * body and enforces its cap, onRead pulls the POST body, and onProgress forwards to progress(),
 * which checks the average-rate floor before calling the user's handler.
 */
#include "platform/Http.h"

#include <QFile>
#include <QIODevice>

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <type_traits>

namespace platform {

// The progress callback is declared with std::int64_t in the header.
static_assert(sizeof(curl_off_t) == sizeof(std::int64_t) && std::is_signed_v<curl_off_t>);

namespace {

// Guards both settings below; they are read when a request is constructed, not when it performs.
std::mutex g_settingsMutex;
HttpLimits g_limits;
QString g_caFile;

CURL *Handle(void *p)
{
    return static_cast<CURL *>(p);
}

// Steady clock, so wall-clock changes do not disturb the rate floor; only differences are used.
std::int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

HttpLimits httpLimits()
{
    std::lock_guard<std::mutex> lock(g_settingsMutex);
    return g_limits;
}

void setHttpLimits(const HttpLimits &limits)
{
    std::lock_guard<std::mutex> lock(g_settingsMutex);
    g_limits = limits;
}

QString httpTrustedCaFile()
{
    std::lock_guard<std::mutex> lock(g_settingsMutex);
    return g_caFile;
}

void setHttpTrustedCaFile(const QString &pemFile)
{
    std::lock_guard<std::mutex> lock(g_settingsMutex);
    g_caFile = pemFile;
}

// A function-local static runs the init once, thread-safely, and keeps its result; a failed init
// is never retried.
bool httpLibraryReady()
{
    // Never cleaned up: other libraries of the process may share the state.
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ready;
}

QByteArray httpSafeUrl(const QString &url)
{
    static const QByteArray unsafe("\"<>\\^`{|}");
    const QByteArray utf8 = url.toUtf8();
    QByteArray out;
    out.reserve(utf8.size());
    for (const char c : utf8) {
        const auto b = static_cast<unsigned char>(c);
        // Example: "a b" becomes "a%20b" since a blank is 0x20; "é" is the UTF-8 bytes C3 A9 and
        // becomes "%C3%A9".
        if (b <= 0x20 || b >= 0x7F || unsafe.contains(c)) {
            static const char hex[] = "0123456789ABCDEF";
            out += '%';
            out += hex[b >> 4];
            out += hex[b & 0x0F];
        } else {
            out += c;
        }
    }
    return out;
}

HttpRequest::HttpRequest()
{
    // Without the library or a handle the object stays invalid, every setter returns early and
    // perform() reports CURLE_FAILED_INIT.
    if (!httpLibraryReady())
        return;
    m_curl = curl_easy_init();
    if (!m_curl)
        return;
    CURL *c = Handle(m_curl);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // The buffer is a member, so it lives as long as the handle; perform() clears it before each
    // run.
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, m_errorBuffer);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &HttpRequest::onWrite);
    // this goes to the static callbacks as their user data, so the object must stay where it is
    // while a transfer runs.
    curl_easy_setopt(c, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &HttpRequest::onProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, this);
    // Progress calls are off unless this is 0; the rate floor and the handler depend on them.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    // The library's defaults already, stated so that no build can differ.
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    const QString caFile = httpTrustedCaFile();
    if (!caFile.isEmpty()) {
        curl_easy_setopt(c, CURLOPT_CAINFO, QFile::encodeName(caFile).constData()); // curl copies it
        // With a CA file given, the default directory is cleared so only that file's anchors are
        // used.
        curl_easy_setopt(c, CURLOPT_CAPATH, static_cast<char *>(nullptr));
    }
    const HttpLimits limits = httpLimits();
    // The limits go through the setters so that the same clamping applies as for later calls.
    setLowSpeedLimit(limits.lowSpeedBytesPerSecond, limits.lowSpeedSeconds);
    setMinimumAverageRate(limits.minAverageBytesPerSecond, limits.averageGraceSeconds);
    setConnectTimeout(limits.connectTimeoutSeconds);
}

HttpRequest::~HttpRequest()
{
    if (m_multi)
        curl_multi_cleanup(static_cast<CURLM *>(m_multi));
    if (m_curl)
        curl_easy_cleanup(Handle(m_curl));
    curl_slist_free_all(m_headers);
}

bool HttpRequest::isValid() const
{
    return m_curl != nullptr;
}

void HttpRequest::setUrl(const QString &url)
{
    if (!m_curl)
        return;
    CURL *c = Handle(m_curl);
    const QByteArray safe = httpSafeUrl(url);
    // What was asked for over TLS never continues in the clear.
    const char *protocols = safe.left(8).toLower() == "https://" ? "https" : "http,https";
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols);
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    curl_easy_setopt(c, CURLOPT_URL, safe.constData()); // curl copies it
}

void HttpRequest::setUserAgent(const QByteArray &agent)
{
    if (m_curl)
        curl_easy_setopt(Handle(m_curl), CURLOPT_USERAGENT, agent.constData());
}

void HttpRequest::setHttp10(bool on)
{
    if (m_curl)
        curl_easy_setopt(Handle(m_curl), CURLOPT_HTTP_VERSION,
                         static_cast<long>(on ? CURL_HTTP_VERSION_1_0 : CURL_HTTP_VERSION_NONE));
}

void HttpRequest::addHeader(const QByteArray &line)
{
    if (!m_curl)
        return;
    // Line breaks would smuggle extra header lines into the request.
    if (line.contains('\r') || line.contains('\n'))
        return;
    // When append fails, the old list is kept and this header is dropped.
    if (curl_slist *next = curl_slist_append(m_headers, line.constData()))
        m_headers = next;
    // The list is set again each time because append may return a new head; the list stays owned
    // here and is freed in the destructor.
    curl_easy_setopt(Handle(m_curl), CURLOPT_HTTPHEADER, m_headers);
}

void HttpRequest::setLowSpeedLimit(long bytesPerSecond, long seconds)
{
    if (!m_curl)
        return;
    // Each value is raised to at least 1, so the stall check cannot be switched off through this
    // call.
    curl_easy_setopt(Handle(m_curl), CURLOPT_LOW_SPEED_LIMIT, std::max(bytesPerSecond, 1L));
    curl_easy_setopt(Handle(m_curl), CURLOPT_LOW_SPEED_TIME, std::max(seconds, 1L));
}

void HttpRequest::setMinimumAverageRate(long bytesPerSecond, long graceSeconds)
{
    // Negative rates become 0, which turns the floor off; the grace is held in milliseconds, e.g.
    // 60 s gives 60000.
    m_floorRate = std::max(bytesPerSecond, 0L);
    m_floorGraceMs = std::max<std::int64_t>(graceSeconds, 0) * 1000;
}

void HttpRequest::setTimeLimit(long milliseconds)
{
    if (m_curl)
        curl_easy_setopt(Handle(m_curl), CURLOPT_TIMEOUT_MS, std::max(milliseconds, 0L));
}

void HttpRequest::setConnectTimeout(long seconds)
{
    if (m_curl)
        curl_easy_setopt(Handle(m_curl), CURLOPT_CONNECTTIMEOUT, std::max(seconds, 1L));
}

void HttpRequest::setFollowRedirects(bool on)
{
    if (m_curl)
        curl_easy_setopt(Handle(m_curl), CURLOPT_FOLLOWLOCATION, on ? 1L : 0L);
}

void HttpRequest::setResponseBuffer(QByteArray *buffer, std::int64_t maxBytes)
{
    // Setting one target clears the other, so the last call wins; the target is not owned and must
    // outlive perform().
    m_buffer = buffer;
    m_bodyMax = maxBytes;
    m_device = nullptr;
}

void HttpRequest::setResponseDevice(QIODevice *device, std::int64_t maxBytes)
{
    m_device = device;
    m_bodyMax = maxBytes;
    m_buffer = nullptr;
}

void HttpRequest::setPostBody(std::int64_t size, BodyReader reader, std::int64_t chunkSize)
{
    if (!m_curl)
        return;
    m_reader = std::move(reader);
    // A chunk size below 1 becomes 1, so onRead always asks for at least one byte.
    m_chunkSize = std::max<std::int64_t>(chunkSize, 1);
    CURL *c = Handle(m_curl);
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(size));
    curl_easy_setopt(c, CURLOPT_READFUNCTION, &HttpRequest::onRead);
    curl_easy_setopt(c, CURLOPT_READDATA, this);
    // Let the library ask for whole chunks where it can (it caps the size).
    const long bufferSize = static_cast<long>(std::clamp<std::int64_t>(m_chunkSize, 16 * 1024, 2 * 1024 * 1024));
    curl_easy_setopt(c, CURLOPT_UPLOAD_BUFFERSIZE, bufferSize);
}

void HttpRequest::setProgressHandler(ProgressHandler handler)
{
    m_progress = std::move(handler);
}

bool HttpRequest::perform()
{
    // Every per-run result is reset first, so a request can run again and its getters describe
    // only the last run.
    m_status = 0;
    m_received = 0;
    m_tooLarge = false;
    m_tooSlow = false;
    m_errorBuffer[0] = '\0';
    if (!m_curl) {
        m_result = CURLE_FAILED_INIT;
        m_error = QStringLiteral("The HTTP library could not be started.");
        return false;
    }
    CURL *c = Handle(m_curl);
    m_startMs = NowMs();
    // Starting m_progressMs at the start means the first idle progress call comes after
    // kIdleProgressMs.
    m_progressMs = m_startMs;
    m_dlTotal = m_dlNow = m_ulTotal = m_ulNow = 0;
    auto rc = static_cast<CURLcode>(transfer());
    // Our own limits abort through the callbacks; tell them apart.
    if (m_tooSlow) {
        rc = CURLE_OPERATION_TIMEDOUT;
        std::snprintf(m_errorBuffer, sizeof m_errorBuffer, "Transfer below %ld bytes per second on average",
                      m_floorRate);
    } else if (m_tooLarge) {
        std::snprintf(m_errorBuffer, sizeof m_errorBuffer, "Response body above %lld bytes",
                      static_cast<long long>(m_bodyMax));
    }
    m_result = rc;
    long status = 0;
    // The status is read even on failure, so one that arrived before an abort is still reported.
    if (curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK)
        m_status = status;
    if (rc == CURLE_OK) {
        m_error.clear();
        return true;
    }
    // The buffer's text is preferred because it is more specific than the generic message for the
    // code.
    m_error = QString::fromUtf8(m_errorBuffer[0] ? m_errorBuffer : curl_easy_strerror(rc));
    return false;
}

bool HttpRequest::timedOut() const
{
    return m_result == CURLE_OPERATION_TIMEDOUT;
}

bool HttpRequest::connectionDropped() const
{
    return m_result == CURLE_GOT_NOTHING || m_result == CURLE_SEND_ERROR || m_result == CURLE_RECV_ERROR
           || m_result == CURLE_PARTIAL_FILE;
}

std::size_t HttpRequest::onWrite(char *ptr, std::size_t size, std::size_t nmemb, void *self)
{
    auto *r = static_cast<HttpRequest *>(self);
    const std::size_t n = size * nmemb;
    // Too big: abort rather than grow without bound.
    if (r->m_bodyMax >= 0 && (r->m_buffer || r->m_device)
        && r->m_received + static_cast<std::int64_t>(n) > r->m_bodyMax) {
        r->m_tooLarge = true;
        r->m_received += static_cast<std::int64_t>(n);
        // Returning fewer bytes than were given makes the library stop with a write error.
        return 0;
    }
    if (r->m_buffer) {
        r->m_buffer->append(ptr, static_cast<qsizetype>(n));
    } else if (r->m_device) {
        // A short device write aborts the same way but leaves m_tooLarge false.
        if (r->m_device->write(ptr, static_cast<qint64>(n)) != static_cast<qint64>(n))
            return 0;
    }
    r->m_received += static_cast<std::int64_t>(n);
    return n;
}

std::size_t HttpRequest::onRead(char *ptr, std::size_t size, std::size_t nmemb, void *self)
{
    auto *r = static_cast<HttpRequest *>(self);
    if (!r->m_reader)
        return 0;
    // Example: the library offers 64 KiB with a 16 KiB chunk, so the reader is asked for at most
    // 16 KiB.
    const std::int64_t max = std::min<std::int64_t>(static_cast<std::int64_t>(size * nmemb), r->m_chunkSize);
    const std::int64_t got = r->m_reader(ptr, max);
    // A count above max, or any negative one, aborts the upload.
    if (got < 0 || got > max)
        return CURL_READFUNC_ABORT;
    return static_cast<std::size_t>(got);
}

int HttpRequest::transfer()
{
    CURL *c = Handle(m_curl);
    // The multi handle is made once and kept for later runs; the easy handle is added per run and
    // removed at the end.
    if (!m_multi)
        m_multi = curl_multi_init();
    auto *multi = static_cast<CURLM *>(m_multi);
    // Without a multi handle the library's own loop still runs the transfer,
    // with its progress calls a second apart while nothing moves.
    if (!multi || curl_multi_add_handle(multi, c) != CURLM_OK)
        return curl_easy_perform(c);
    CURLcode rc = CURLE_OK;
    // Each round runs what is ready, collects finished transfers, makes an idle progress call when
    // none came for kIdleProgressMs, then waits at most that long for activity.
    for (bool done = false; !done;) {
        int running = 0;
        // The multi calls fail only when memory or the poll gives out.
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            rc = CURLE_OUT_OF_MEMORY;
            break;
        }
        int left = 0;
        while (CURLMsg *msg = curl_multi_info_read(multi, &left)) {
            if (msg->msg == CURLMSG_DONE && msg->easy_handle == c) {
                rc = msg->data.result;
                done = true;
            }
        }
        if (done)
            break;
        // The totals stored by the last progress call are reused, so while no bytes arrive the
        // floor still sees time pass and can end a stalled transfer.
        if (NowMs() - m_progressMs >= kIdleProgressMs && !progress(m_dlTotal, m_dlNow, m_ulTotal, m_ulNow)) {
            rc = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        if (curl_multi_poll(multi, nullptr, 0, kIdleProgressMs, nullptr) != CURLM_OK) {
            rc = CURLE_OUT_OF_MEMORY;
            break;
        }
    }
    // Removed on every way out of the loop, so the next perform() can add the handle again.
    curl_multi_remove_handle(multi, c);
    return rc;
}

bool HttpRequest::progress(std::int64_t dlTotal, std::int64_t dlNow, std::int64_t ulTotal, std::int64_t ulNow)
{
    m_progressMs = NowMs();
    m_dlTotal = dlTotal;
    m_dlNow = dlNow;
    m_ulTotal = ulTotal;
    m_ulNow = ulNow;
    // Called while nothing arrives too, so a trickle is seen in time.
    if (m_floorRate > 0) {
        // Example: floor 1024 B/s, 60000 ms grace, 70000 ms since the start gives late 10000;
        // fewer than 10240 bytes moved fails. Multiplying by 1000 keeps the comparison in
        // integers.
        const std::int64_t late = m_progressMs - m_startMs - m_floorGraceMs;
        if (late > 0 && (dlNow + ulNow) * 1000 < static_cast<std::int64_t>(m_floorRate) * late) {
            m_tooSlow = true;
            return false;
        }
    }
    // The arguments are reordered to the now-then-total order that ProgressHandler declares.
    return !m_progress || m_progress(dlNow, dlTotal, ulNow, ulTotal);
}

int HttpRequest::onProgress(void *self, std::int64_t dlTotal, std::int64_t dlNow, std::int64_t ulTotal,
                            std::int64_t ulNow)
{
    return static_cast<HttpRequest *>(self)->progress(dlTotal, dlNow, ulTotal, ulNow) ? 0 : 1; // 1 aborts
}

} // namespace platform
