/*
 * Escapes text to printable ASCII, decodes character references back, writes lines one byte per
 * UTF-16 unit, and carries glossaries between files or memory and the subclass's SaveGlossary and
 * LoadGlossary. A save first holds the existing file through an exclusive CTMyFileStream open. It
 * then writes into a platform::TSafeSaveFile that replaces the name only on Commit. A load reads
 * the whole file, bounded by MaxGlossaryFileSize, and passes the bytes to LoadGlossaryFromBytes,
 * which wraps them in a QBuffer and turns any exception into false.
 */
#include "dialogs/XMLGlossaryIO.h"

#include "dialogs/Log.h"
#include "dialogs/MyFileStream.h"
#include "dialogs/UnicodeGlossary.h"
#include "platform/SafeFile.h"

#include <QBuffer>
#include <QIODevice>

#include <cerrno>
#include <cstdint>
#include <exception>
#include <memory>

#include <sys/stat.h>

QString CTXMLGlossaryIO::XMLSafeString(const QString &szStr)
{
    QString out;
    out.reserve(szStr.size());
    for (QChar ch : szStr) {
        const char16_t u = ch.unicode();
        // For example, a tab becomes "&#9;" and "é" becomes "&#233;", while '>' and '\'' are
        // copied as they are.
        if (u < 32 || u > 126 || u == u'<' || u == u'"' || u == u'&') {
            out += QLatin1String("&#");
            // Each UTF-16 unit is escaped on its own, so U+1F600 gives "&#55357;&#56832;";
            // ReplaceCharacterRefs turns each back into one unit, which restores the pair.
            out += QString::number(unsigned(u));
            out += QLatin1Char(';');
        } else {
            out += ch;
        }
    }
    return out;
}

namespace {

// Value of the text between "&#" and ";": decimal digits, or x and hex
// digits. -1 when it is not such a number or exceeds the code space.
std::int64_t ParseReferenceNumber(QStringView s)
{
    int base = 10;
    if (!s.isEmpty() && (s.front() == QLatin1Char('x') || s.front() == QLatin1Char('X'))) {
        base = 16;
        s = s.mid(1);
    }
    if (s.isEmpty())
        return -1;
    std::int64_t v = 0;
    for (QChar ch : s) {
        int d;
        const char16_t u = ch.unicode();
        if (u >= u'0' && u <= u'9')
            d = u - u'0';
        else if (base == 16 && u >= u'a' && u <= u'f')
            d = u - u'a' + 10;
        else if (base == 16 && u >= u'A' && u <= u'F')
            d = u - u'A' + 10;
        else
            return -1;
        v = v * base + d;
        // Checking after every digit keeps v small, so a long run of digits cannot overflow;
        // "1114112" (one past 0x10FFFF) returns -1.
        if (v > 0x10FFFF)
            return -1;
    }
    return v;
}

struct TNamedRef
{
    const char *name; // without the "&"
    char ch;
};
// Each name includes its ";", so a prefix match consumes the whole reference and "&ampx" is not
// taken as one.
constexpr TNamedRef NamedRefs[] = {{"amp;", '&'}, {"lt;", '<'}, {"gt;", '>'}, {"quot;", '"'}, {"apos;", '\''}};

} // namespace

QString CTXMLGlossaryIO::ReplaceCharacterRefs(const QString &szStr) const
{
    // Text without any '&' has nothing to decode and is returned as given.
    if (!szStr.contains(QLatin1Char('&')))
        return szStr;
    QString out;
    out.reserve(szStr.size());
    const qsizetype n = szStr.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar ch = szStr.at(i);
        if (ch != QLatin1Char('&')) {
            out += ch;
            ++i;
            continue;
        }
        if (i + 1 < n && szStr.at(i + 1) == QLatin1Char('#')) {
            const qsizetype semi = szStr.indexOf(QLatin1Char(';'), i + 2);
            if (semi < 0) {
                // With no ';' left, the scan stops, so any '&' later in the text stays undecoded:
                // "a&#12" gives "a", U+0000, "12".
                out += QChar(u'\0');
                out += QStringView(szStr).mid(i + 2);
                break;
            }
            const std::int64_t v = ParseReferenceNumber(QStringView(szStr).mid(i + 2, semi - i - 2));
            if (v < 0) {
                out += QChar(u'\0');
            } else if (v > 0xFFFF) {
                const char32_t cp = char32_t(v);
                out += QChar(QChar::highSurrogate(cp));
                out += QChar(QChar::lowSurrogate(cp));
            } else {
                out += QChar(char16_t(v));
            }
            // Scanning resumes after the ';', so decoded text is never rescanned: "&#38;lt;" gives
            // "&lt;", not "<".
            i = semi + 1;
            continue;
        }
        bool named = false;
        const QStringView rest = QStringView(szStr).mid(i + 1);
        for (const TNamedRef &r : NamedRefs) {
            if (rest.startsWith(QLatin1String(r.name))) {
                out += QLatin1Char(r.ch);
                // Skips the '&' and the name with its ';', for example 5 units for "&amp;".
                i += 1 + qsizetype(qstrlen(r.name));
                named = true;
                break;
            }
        }
        // A lone '&' that starts no known reference is kept.
        if (!named) {
            out += ch;
            ++i;
        }
    }
    return out;
}

void CTXMLGlossaryIO::WriteString(QIODevice *pStream, const QString &szStr)
{
    if (!pStream)
        throw EGlossaryIOError("no stream to write the glossary to");
    // Only the low 8 bits of each unit are written, so the text must already be ASCII, as
    // XMLSafeString output is.
    QByteArray bytes(szStr.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < szStr.size(); ++i)
        bytes[i] = char(szStr.at(i).unicode() & 0xFF);
    // A short write throws, carrying the device's own error text.
    if (pStream->write(bytes) != bytes.size())
        throw EGlossaryIOError("the glossary could not be written: " + pStream->errorString().toStdString());
}

void CTXMLGlossaryIO::WriteStringAndNewLine(QIODevice *pStream, const QString &szStr)
{
    WriteString(pStream, szStr + QLatin1String("\r\n"));
}

bool CTXMLGlossaryIO::SaveGlossaryToFile(const QString &szFileName, CTUnicodeGlossary *pGlossary)
{
    if (!pGlossary)
        return false;
    // The glossary now at the name, when it is a regular file (never a link
    // or a folder), keeps its permissions and is waited for while another
    // program holds it, retrying as every open does. The new one replaces
    // it only once written whole.
    struct stat st = {};
    // lstat does not follow a link, so only a regular file counts as existing; a link or folder
    // gets mode 0644 and is replaced, not written through.
    const bool existing = ::lstat(QFile::encodeName(szFileName).constData(), &st) == 0 && S_ISREG(st.st_mode);
    std::unique_ptr<CTMyFileStream> held;
    if (existing) {
        try {
            // held lives until the function returns, so the old file stays opened exclusively
            // through the write and the Commit.
            held = std::make_unique<CTMyFileStream>(
                szFileName, std::uint16_t(CTMyFileStream::OpenRead | CTMyFileStream::ShareExclusive));
        } catch (const EFileStreamError &e) {
            // EWOULDBLOCK means another program still holds the file after CTMyFileStream's
            // waiting, so the save gives up instead of replacing it.
            if (e.ErrorCode() == EWOULDBLOCK) {
                qCDebug(lcDialogs).noquote() << "Glossary not saved:" << e.what();
                return false;
            }
            // Gone or unreadable since: nothing to wait for, the save goes on.
            qCDebug(lcDialogs).noquote() << "Glossary saved without waiting:" << e.what();
        }
    }
    // Only the permission bits 0777 are kept from the old mode.
    platform::TSafeSaveFile file(szFileName, existing ? (st.st_mode & 0777) : 0644);
    if (!file.Open()) {
        qCDebug(lcDialogs).noquote() << "Glossary not saved: creating" << szFileName << "failed:" << file.ErrorString();
        return false;
    }
    try {
        SaveGlossary(file.Device(), pGlossary);
    } catch (...) {
        // The file's destructor removes what was written; the old one stays.
        qCDebug(lcDialogs).noquote() << "Glossary not saved: writing" << szFileName
                                     << "failed:" << CurrentExceptionText();
        return false;
    }
    // Commit renames the finished file over the name; on failure the old file stays as it was.
    if (!file.Commit()) {
        qCDebug(lcDialogs).noquote() << "Glossary not saved: writing" << szFileName << "failed:" << file.ErrorString();
        return false;
    }
    // The file name changes only after a successful Commit.
    pGlossary->SetFileName(szFileName);
    return true;
}

bool CTXMLGlossaryIO::LoadGlossaryFromFile(const QString &szFileName, CTUnicodeGlossary *pGlossary)
{
    if (!pGlossary)
        return false;
    QByteArray bytes;
    try {
        CTMyFileStream file(szFileName, std::uint16_t(CTMyFileStream::OpenRead | CTMyFileStream::ShareDenyWrite));
        // The size is checked before reading, so an oversized file returns false unread and the
        // glossary's FileName is left unchanged.
        if (file.size() > MaxGlossaryFileSize)
            return false;
        bytes = file.readAll();
        // A read error partway through also returns false before SetFileName.
        if (file.error() != QFileDevice::NoError)
            return false;
        file.close();
    } catch (...) {
        qCDebug(lcDialogs).noquote() << "Glossary not loaded: reading" << szFileName
                                     << "failed:" << CurrentExceptionText();
        return false;
    }
    // LoadGlossaryFromBytes turns every failure into false itself.
    const bool ok = LoadGlossaryFromBytes(bytes, pGlossary);
    // Set whether or not the content loaded, as long as the file was read.
    pGlossary->SetFileName(szFileName);
    return ok;
}

bool CTXMLGlossaryIO::LoadGlossaryFromBytes(const QByteArray &Bytes, CTUnicodeGlossary *pGlossary)
{
    if (!pGlossary)
        return false;
    try {
        QBuffer buf;
        buf.setData(Bytes);
        if (!buf.open(QIODevice::ReadOnly))
            return false;
        // Exceptions from LoadGlossary are caught below and become false.
        return LoadGlossary(&buf, pGlossary);
    } catch (...) {
        qCDebug(lcDialogs).noquote() << "Glossary not loaded: reading" << Bytes.size()
                                     << "bytes failed:" << CurrentExceptionText();
        return false;
    }
}
