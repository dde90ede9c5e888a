#pragma once

// Transport to the distribution service: text by GET, file download with
// progress, upload by POST, and two small XML text helpers. Class operations
// only; every transfer blocks the calling (user-interface) thread. No
// operation throws: failures come back as results.

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

// Called during a download with the number of bytes received so far.
using CTTesseloDownloadProgressIndicator = std::function<void(std::int32_t nTotalBytesRead)>;

// An open Internet session for uploads. Closing it is destroying it.
class CTInternetSession
{
public:
    explicit CTInternetSession(QByteArray agent) : v_agent(std::move(agent)) {}
    const QByteArray &Agent() const { return v_agent; }

private:
    QByteArray v_agent;
};

// What a transfer is given to learn whether to go on: called again and again
// while it runs (several times a second also while a server is silent), it
// keeps the windows alive and answers false to give the transfer up (see
// CTAbandonOnClose). Without one, the windows repaint and user input waits
// for the transfer's end, so that nothing can start a second transfer or
// close a window under this one.
using CTTesseloKeepGoing = std::function<bool()>;

// Download status callback: receives the progress and status reports of a
// download and forwards the byte count to v_progIndic. Every operation
// returns Success.
class CTMyBSClass : public QObject
{
    Q_OBJECT
public:
    static constexpr long Success = 0;

    // Status codes of a download that are expected and pass silently.
    enum BindStatus : std::uint32_t {
        Connecting = 2,
        BeginDownloadData = 4,
        DownloadingData = 5,
        EndDownloadData = 6,
        SendingRequest = 11,
        MimeTypeAvailable = 13,
        CacheFileNameAvailable = 14,
        ContentDispositionAttach = 26,
        ProxyDetecting = 32,
        CookieSent = 34,
        CookieStateAccept = 38
    };

    explicit CTMyBSClass(CTTesseloDownloadProgressIndicator pProgIndic);

    long OnStartBinding(std::uint32_t dwReserved, const void *pBinding);
    long GetPriority(std::int32_t &nPriority);
    long OnLowResource(std::uint32_t dwReserved);
    // Forwards ulProgress to v_progIndic when both figures are non-zero and
    // the progress is not above the maximum; an unexpected status code shows
    // a plain message and the download goes on.
    long OnProgress(std::uint32_t ulProgress, std::uint32_t ulProgressMax, std::uint32_t ulStatusCode,
                    const QString &szStatusText);
    long OnStopBinding(long nResult, const QString &szError);
    long GetBindInfo(std::uint32_t &grfBINDF, void *pBindInfo);
    long OnDataAvailable(std::uint32_t grfBSCF, std::uint32_t dwSize, const void *pFormat, const void *pMedium);
    long OnObjectAvailable(const QString &szIID, const void *pObject);

    CTTesseloDownloadProgressIndicator v_progIndic;
};

// Bounds of the service's requests beyond those of every HTTP transfer
// (platform::HttpLimits: stalls and the average-rate floor).
struct CTTesseloLimits
{
    // Largest download when no size was announced (expected size 0), and
    // the largest size the version list or a size query may announce (a
    // larger one is refused as malformed). The service's files (program,
    // glossary, databases) are a few MB to tens of MB; this is several times
    // that and still keeps a server that never stops from filling the disk.
    std::int64_t UnannouncedDownloadBytes = 256 * 1024 * 1024;
    // Overall time of a text request. Replies are a few KB: five minutes carry
    // 300 KB even at the rate floor, and a window that waits longer helps
    // nobody.
    int TextReplyMs = 300 * 1000;
    // Overall time of the download report: it is sent while the updater
    // already waits for this program to end, and its reply is ignored.
    int ReportMs = 5 * 1000;
};

class CTTesseloIntegration
{
public:
    CTTesseloIntegration() = delete;

    // Process-wide; tests shorten them.
    static CTTesseloLimits Limits();
    static void SetLimits(const CTTesseloLimits &limits);

    // Result codes of GetFileFromInternet.
    enum : int {
        DownloadOK = 0,
        DownloadFailed = 1,
        DownloadMissing = 2,
        DownloadSizeDiffers = 3,
        DownloadAbandoned = 4 // given up by the caller's CTTesseloKeepGoing
    };

    // A session for SaveFileToInternet; null when the HTTP library cannot be
    // started. Linux has no offline switch to ask.
    static std::unique_ptr<CTInternetSession> StartInternetSession();

    // GETs the path (with its query) from the server into szReadStr, each
    // byte of the reply one character of code page 1252. True when the reply
    // arrived whole with a success status. Replies above 16 MiB are refused;
    // the request gives up after nTimeLimitMs (Limits().TextReplyMs when 0).
    // pKeepGoing is asked before the request and while it runs; false when it
    // gave the request up.
    static bool GetStringFromInternet(int nTesseloServerID, const QString &szScriptRelativeURL, QString &szReadStr,
                                      int nTimeLimitMs = 0, const CTTesseloKeepGoing &pKeepGoing = {});

    // Downloads the file through the service's download script into
    // szLocalFileName. The data goes to a temporary file beside it that
    // replaces szLocalFileName only once complete; a failed download leaves
    // szLocalFileName as it was. Returns DownloadOK when the file has
    // nExpectedSize bytes, DownloadFailed, DownloadMissing or
    // DownloadSizeDiffers (after two checks, each followed by a wait of
    // 1000 ms). A server that sends more than nExpectedSize (or, with 0, more
    // than Limits().UnannouncedDownloadBytes) is cut off at once: the result
    // is DownloadSizeDiffers and szLocalFileName stays as it was. nFoundSize
    // is the size found, or received when cut off (0 when none). pProgIndic
    // may be empty. pKeepGoing is asked before the request, while it runs and
    // during the waits after a wrong size; once it gives the download up, the
    // result is DownloadAbandoned at once, and a file not yet whole leaves
    // szLocalFileName as it was.
    static int GetFileFromInternet(int nTesseloServerID, const QString &szFileRelativeURL,
                                   const QString &szLocalFileName, std::uint32_t nExpectedSize,
                                   std::uint32_t &nFoundSize, const CTTesseloDownloadProgressIndicator &pProgIndic,
                                   const CTTesseloKeepGoing &pKeepGoing = {});

    // POSTs the whole file to the service's receiving script under the name
    // szFileRelativeURL. True when all of it was sent and the server answered
    // status 200. An empty or unreadable file sends nothing and gives false.
    // The request gives up after Limits().TextReplyMs plus the time the file
    // takes at the rate floor. pProgIndic is not called; the windows repaint
    // meanwhile, user input waits.
    static bool SaveFileToInternet(CTInternetSession *hSession, int nTesseloServerID,
                                   const QString &szFileRelativeURL, const QString &szLocalFileName,
                                   const CTTesseloDownloadProgressIndicator &pProgIndic);

    // Every UTF-16 unit below 32 or above 126, and < " &, becomes "&#<code>;".
    static QString XMLSafeString(const QString &szStr);

    // The text between szKey="  and the next double quote, at the first
    // place szKey=" occurs (also inside a longer name). No references are
    // decoded. False and an empty value when not found or not closed.
    static bool GetXMLAttributeValue(const QString &szString, const QString &szKey, QString &szValue);

    // Structure version of a device or company database carried as a program
    // resource. This program carries neither, so both give the empty text.
    static QString GetCentralDbStructureVersionFromResource();
    static QString GetCompanyDbStructureVersionFromResource();

    // The structure version in the text of such a resource: at most 200
    // bytes, else empty; what follows the last blank, cut at a carriage
    // return that is not the first character.
    static QString StructureVersionFromData(const QByteArray &data);

    // Wait after a size check that failed.
    static constexpr int SizeCheckWaitMs = 1000;
    // Upload chunk size.
    static constexpr std::int64_t UploadChunkSize = 0x50000;
    // Attempts of an upload whose request must be sent again.
    static constexpr int UploadAttempts = 20;
    // Largest text reply accepted.
    static constexpr std::int64_t MaxTextReply = 16 * 1024 * 1024;

private:
    static QString StructureVersionFromResource(const char *szName, const char *szFallback);
};
