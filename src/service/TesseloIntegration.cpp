#include "service/TesseloIntegration.h"

#include "dialogs/BasicDlg.h"
#include "platform/Http.h"
#include "platform/SafeFile.h"
#include "service/TesseloConfig.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QThread>

#include <algorithm>
#include <limits>
#include <mutex>

#include <fcntl.h>
#include <unistd.h>

namespace {

const QByteArray kAgent = QByteArrayLiteral("Mozilla/5.0 (compatible; MSIE 8.0;)");

std::mutex g_limitsMutex;
CTTesseloLimits g_limits;

// Code page 1252 at 0x80..0x9F; the five unassigned bytes keep their value.
const char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

QString FromCp1252(const QByteArray &bytes)
{
    QString s;
    s.reserve(bytes.size());
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        s += (b >= 0x80 && b < 0xA0) ? QChar(kCp1252High[b - 0x80]) : QChar(char16_t(b));
    }
    return s;
}

std::uint32_t Clamp32(std::int64_t n)
{
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(n, 0, std::numeric_limits<std::uint32_t>::max()));
}

bool IsSuccessStatus(long status)
{
    return status >= 200 && status < 300;
}

// Asks the caller whether to go on. Without its say the windows repaint and
// user input waits, so nothing can start a second transfer or close the
// window under this one.
bool KeepGoing(const CTTesseloKeepGoing &pKeepGoing)
{
    if (pKeepGoing)
        return pKeepGoing();
    if (QCoreApplication::instance())
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    return true;
}

// False when the caller gave the wait up.
bool WaitKeepingGoing(int ms, const CTTesseloKeepGoing &pKeepGoing)
{
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        if (!KeepGoing(pKeepGoing))
            return false;
        QThread::msleep(static_cast<unsigned long>(std::clamp<qint64>(deadline.remainingTime(), 0, 20)));
    }
    return true;
}

// Asks the caller during a request that has no progress of its own to show.
void KeepGoingDuring(platform::HttpRequest &request, const CTTesseloKeepGoing &pKeepGoing)
{
    request.setProgressHandler(
        [pKeepGoing](std::int64_t, std::int64_t, std::int64_t, std::int64_t) { return KeepGoing(pKeepGoing); });
}

enum class TDownload { Done, Failed, TooLarge };

// Downloads url into szLocalFileName through a temporary file beside it, which
// replaces the target only once the whole reply has arrived. Downloads may be
// run later, so the folder must be private, and a link at the name is
// replaced, never written through. More than nMaxBytes is refused at once;
// nReceived tells how much had come.
TDownload DownloadToFile(const QString &url, const QString &szLocalFileName, std::int64_t nMaxBytes,
                         std::int64_t &nReceived, CTMyBSClass &status, const CTTesseloKeepGoing &pKeepGoing)
{
    nReceived = 0;
    platform::TSafeSaveFile file(szLocalFileName, 0600, platform::TFolderCheck::Private);
    if (!file.Open())
        return TDownload::Failed;

    platform::HttpRequest request;
    if (!request.isValid())
        return TDownload::Failed;
    request.setUrl(url);
    request.setUserAgent(kAgent);
    request.setResponseDevice(file.Device(), nMaxBytes);

    status.OnStartBinding(0, nullptr);
    status.OnProgress(0, 0, CTMyBSClass::Connecting, url);
    std::int64_t lastReported = 0;
    request.setProgressHandler([&](std::int64_t dlNow, std::int64_t dlTotal, std::int64_t, std::int64_t) {
        if (dlNow != lastReported) {
            const std::uint32_t code =
                lastReported == 0 ? CTMyBSClass::BeginDownloadData : CTMyBSClass::DownloadingData;
            lastReported = dlNow;
            status.OnProgress(Clamp32(dlNow), Clamp32(dlTotal), code, url);
        }
        return KeepGoing(pKeepGoing);
    });

    const bool ok = request.perform() && IsSuccessStatus(request.statusCode());
    nReceived = request.bytesReceived();
    if (ok) {
        const std::uint32_t total = Clamp32(nReceived);
        status.OnProgress(total, total, CTMyBSClass::EndDownloadData, url);
    }
    status.OnStopBinding(ok ? CTMyBSClass::Success : -1, request.errorText());
    if (!ok) {
        file.Cancel();
        // An error page that runs past the size is still an error.
        return request.tooLarge() && IsSuccessStatus(request.statusCode()) ? TDownload::TooLarge : TDownload::Failed;
    }
    return file.Commit() ? TDownload::Done : TDownload::Failed;
}

} // namespace

// ---- CTMyBSClass ----------------------------------------------------------------

CTMyBSClass::CTMyBSClass(CTTesseloDownloadProgressIndicator pProgIndic)
    : v_progIndic(std::move(pProgIndic))
{
}

long CTMyBSClass::OnStartBinding(std::uint32_t, const void *)
{
    return Success;
}

long CTMyBSClass::GetPriority(std::int32_t &)
{
    return Success;
}

long CTMyBSClass::OnLowResource(std::uint32_t)
{
    return Success;
}

long CTMyBSClass::OnProgress(std::uint32_t ulProgress, std::uint32_t ulProgressMax, std::uint32_t ulStatusCode,
                             const QString &szStatusText)
{
    if (v_progIndic && ulProgress != 0 && ulProgressMax != 0 && ulProgress <= ulProgressMax)
        v_progIndic(static_cast<std::int32_t>(std::min<std::uint32_t>(ulProgress, INT32_MAX)));

    switch (ulStatusCode) {
    case Connecting:
    case BeginDownloadData:
    case DownloadingData:
    case EndDownloadData:
    case SendingRequest:
    case MimeTypeAvailable:
    case CacheFileNameAvailable:
    case ContentDispositionAttach:
    case ProxyDetecting:
    case CookieSent:
    case CookieStateAccept:
        break;
    default:
        if (qobject_cast<QApplication *>(QCoreApplication::instance())) {
            QMessageBox box(QMessageBox::NoIcon, QApplication::applicationDisplayName(),
                            QStringLiteral("Unexpected progress status ") + QString::number(ulStatusCode)
                                + QLatin1Char(' ') + szStatusText,
                            QMessageBox::Ok);
            const CTModalFocusKeeper focusKeeper(nullptr);
            box.exec();
        }
        break;
    }
    return Success;
}

long CTMyBSClass::OnStopBinding(long, const QString &)
{
    return Success;
}

long CTMyBSClass::GetBindInfo(std::uint32_t &, void *)
{
    return Success;
}

long CTMyBSClass::OnDataAvailable(std::uint32_t, std::uint32_t, const void *, const void *)
{
    return Success;
}

long CTMyBSClass::OnObjectAvailable(const QString &, const void *)
{
    return Success;
}

// ---- CTTesseloIntegration ---------------------------------------------------------

CTTesseloLimits CTTesseloIntegration::Limits()
{
    std::lock_guard<std::mutex> lock(g_limitsMutex);
    return g_limits;
}

void CTTesseloIntegration::SetLimits(const CTTesseloLimits &limits)
{
    std::lock_guard<std::mutex> lock(g_limitsMutex);
    g_limits = limits;
}

std::unique_ptr<CTInternetSession> CTTesseloIntegration::StartInternetSession()
{
    if (!platform::httpLibraryReady())
        return nullptr;
    return std::make_unique<CTInternetSession>(kAgent);
}

bool CTTesseloIntegration::GetStringFromInternet(int nTesseloServerID, const QString &szScriptRelativeURL,
                                                 QString &szReadStr, int nTimeLimitMs,
                                                 const CTTesseloKeepGoing &pKeepGoing)
{
    szReadStr.clear();
    const QString url = CTTesseloConfig::ServerURL(nTesseloServerID, szScriptRelativeURL);
    if (url.isEmpty() || !KeepGoing(pKeepGoing))
        return false;

    // The reply is small: it is kept in memory, so no temporary file is left
    // behind whatever happens.
    platform::HttpRequest request;
    if (!request.isValid())
        return false;
    QByteArray reply;
    request.setUrl(url);
    request.setUserAgent(kAgent);
    request.setResponseBuffer(&reply, MaxTextReply);
    request.setTimeLimit(nTimeLimitMs > 0 ? nTimeLimitMs : Limits().TextReplyMs);
    KeepGoingDuring(request, pKeepGoing);
    if (!request.perform() || !IsSuccessStatus(request.statusCode()))
        return false;
    szReadStr = FromCp1252(reply);
    return true;
}

int CTTesseloIntegration::GetFileFromInternet(int nTesseloServerID, const QString &szFileRelativeURL,
                                              const QString &szLocalFileName, std::uint32_t nExpectedSize,
                                              std::uint32_t &nFoundSize,
                                              const CTTesseloDownloadProgressIndicator &pProgIndic,
                                              const CTTesseloKeepGoing &pKeepGoing)
{
    nFoundSize = 0;
    // Once given up, the download stays given up.
    bool givenUp = false;
    const CTTesseloKeepGoing keepGoing = [&givenUp, &pKeepGoing] {
        givenUp = givenUp || !KeepGoing(pKeepGoing);
        return !givenUp;
    };
    if (!keepGoing())
        return DownloadAbandoned;
    QString file = szFileRelativeURL;
    file.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const QString url = CTTesseloConfig::ServerURL(
        nTesseloServerID, QStringLiteral("scripts/tesselo_download_file.asp") + QLatin1Char('?') +
                              QStringLiteral("file") + QLatin1Char('=') + file + QLatin1Char('&') +
                              QStringLiteral("server") + QLatin1Char('=') + QString::number(nTesseloServerID));
    if (url.isEmpty() || szLocalFileName.isEmpty())
        return DownloadFailed;

    // libcurl keeps no cache of its own, so there is no cache entry to remove:
    // every download comes from the server.
    {
        CTMyBSClass status(pProgIndic);
        const std::int64_t maxBytes =
            nExpectedSize > 0 ? std::int64_t(nExpectedSize) : Limits().UnannouncedDownloadBytes;
        std::int64_t received = 0;
        switch (DownloadToFile(url, szLocalFileName, maxBytes, received, status, keepGoing)) {
        case TDownload::Done: break;
        case TDownload::TooLarge:
            // Nothing to check again: it is not the announced file.
            nFoundSize = Clamp32(received);
            return DownloadSizeDiffers;
        case TDownload::Failed: return givenUp ? DownloadAbandoned : DownloadFailed;
        }
    }

    int result = DownloadMissing;
    for (int check = 0; check < 2; ++check) {
        const QFileInfo info(szLocalFileName);
        if (info.exists()) {
            nFoundSize = Clamp32(info.size());
            if (info.size() == static_cast<qint64>(nExpectedSize))
                return DownloadOK;
            result = DownloadSizeDiffers;
        } else {
            result = DownloadMissing;
        }
        if (!WaitKeepingGoing(SizeCheckWaitMs, keepGoing))
            return DownloadAbandoned;
    }
    return result;
}

bool CTTesseloIntegration::SaveFileToInternet(CTInternetSession *hSession, int nTesseloServerID,
                                              const QString &szFileRelativeURL, const QString &szLocalFileName,
                                              const CTTesseloDownloadProgressIndicator &)
{
    if (!hSession)
        return false;
    const QString url = CTTesseloConfig::ServerURL(
        nTesseloServerID,
        QStringLiteral("scripts") + QLatin1Char('/') + QStringLiteral("tesselo_receive_file_new.asp") + QLatin1Char('?')
            + QStringLiteral("target") + QLatin1Char('=') + szFileRelativeURL);
    if (url.isEmpty())
        return false;

    bool result = false;
    for (int attempt = 1; attempt <= UploadAttempts; ++attempt) {
        // A link planted at the name is not followed: what it points to is
        // not the file the caller meant to send. It fails like a missing file.
        QFile file;
        const int fd = ::open(QFile::encodeName(szLocalFileName).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0 && !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
            ::close(fd);
        const qint64 size = file.isOpen() ? file.size() : 0;
        if (size <= 0)
            return false; // nothing to send: no request at all

        platform::HttpRequest request;
        if (!request.isValid())
            return false;
        request.setUrl(url);
        request.setUserAgent(hSession->Agent());
        request.setHttp10(true);
        // The file goes only to the script it was sent to: a redirect answer
        // is a failed upload, never a GET elsewhere that happens to answer 200.
        request.setFollowRedirects(false);
        // The body is the file's bytes as they are, with no form encoding.
        request.addHeader("Content-Type:");
        request.addHeader("Expect:");
        // The reply is a status; its body is dropped, but it may not keep
        // the request alive for ever.
        const long floor = std::max(platform::httpLimits().minAverageBytesPerSecond, 1L);
        request.setTimeLimit(static_cast<long>(
            std::min<qint64>(Limits().TextReplyMs + size * 1000 / floor, std::numeric_limits<long>::max())));
        KeepGoingDuring(request, {});
        qint64 sent = 0;
        request.setPostBody(
            size,
            [&](char *buf, std::int64_t max) -> std::int64_t {
                const qint64 n = file.read(buf, std::min<qint64>(max, size - sent));
                if (n < 0 || (n == 0 && sent < size))
                    return -1; // unreadable or shrunk: the server must not get a cut file
                sent += n;
                return n;
            },
            UploadChunkSize);

        if (request.perform()) {
            result = sent == size && (request.statusCode() == 0 || request.statusCode() == 200);
            break;
        }
        result = false;
        // A connection that broke before the reply is the one case worth
        // sending again; a slow, refused or aborted upload is not.
        if (!request.connectionDropped())
            break;
    }
    return result;
}

QString CTTesseloIntegration::XMLSafeString(const QString &szStr)
{
    QString out;
    out.reserve(szStr.size());
    for (const QChar ch : szStr) {
        const char16_t u = ch.unicode();
        if (u < 32 || u > 126 || u == u'<' || u == u'"' || u == u'&')
            out += QStringLiteral("&#") + QString::number(u) + QLatin1Char(';');
        else
            out += ch;
    }
    return out;
}

bool CTTesseloIntegration::GetXMLAttributeValue(const QString &szString, const QString &szKey, QString &szValue)
{
    szValue.clear();
    const QString needle = szKey + QLatin1Char('=') + QLatin1Char('"');
    const qsizetype at = szString.indexOf(needle, 0, Qt::CaseSensitive);
    if (at < 0)
        return false;
    const qsizetype start = at + needle.size();
    const qsizetype end = szString.indexOf(QLatin1Char('"'), start);
    if (end < 0)
        return false;
    szValue = szString.mid(start, end - start);
    return true;
}

QString CTTesseloIntegration::StructureVersionFromData(const QByteArray &data)
{
    if (data.size() > 200)
        return QString();
    QString text = QString::fromLatin1(data); // byte value = character code
    text = text.mid(text.lastIndexOf(QLatin1Char(' ')) + 1);
    const qsizetype cr = text.indexOf(QLatin1Char('\r'));
    if (cr > 0)
        text.truncate(cr);
    return text;
}

QString CTTesseloIntegration::StructureVersionFromResource(const char *szName, const char *szFallback)
{
    for (const char *name : {szName, szFallback}) {
        QFile resource(QStringLiteral(":/") + QLatin1String(name));
        if (!resource.open(QIODevice::ReadOnly))
            continue;
        // One byte more than allowed tells a resource that is too long.
        return StructureVersionFromData(resource.read(201));
    }
    return QString();
}

QString CTTesseloIntegration::GetCentralDbStructureVersionFromResource()
{
    return StructureVersionFromResource("Device_Database_Ref", "Device_Database");
}

QString CTTesseloIntegration::GetCompanyDbStructureVersionFromResource()
{
    return StructureVersionFromResource("Company_Database_Ref", "Company_Database_RO");
}
