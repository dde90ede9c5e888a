#include "service/TesseloConfig.h"

#include <QByteArray>

namespace {

constexpr int kHttpPort = 80;
constexpr int kHttpsPort = 443;

// The service's hosts. They lie in the reserved ".example" domain until the
// service has public names, so an unconfigured program never talks to a
// stranger's machine; installations set NIMBREL_TESSELO_SERVER_<id>.
QString DefaultHost(int nServerID)
{
    switch (nServerID) {
    case 0:
        return QStringLiteral("qelt.tesselo.corvane.example");
    case 1:
        return QStringLiteral("ozt.tesselo.corvane.example");
    case 2:
        return QStringLiteral("murp.tesselo.corvane.example");
    case 10:
        return QStringLiteral("dev.tesselo.corvane.example");
    default:
        return QString();
    }
}

// "[http://|https://]host[:port]"; false when the text is unusable.
bool ParseOverride(const QString &text, CTTesseloServer &server)
{
    QString t = text.trimmed();
    server.bSecure = false;
    if (t.startsWith(QLatin1String("https://"), Qt::CaseInsensitive)) {
        server.bSecure = true;
        t.remove(0, 8);
    } else if (t.startsWith(QLatin1String("http://"), Qt::CaseInsensitive)) {
        t.remove(0, 7);
    }
    // Nothing but the authority: no path, query, fragment or user name.
    if (t.isEmpty() || t.contains(QLatin1Char('/')) || t.contains(QLatin1Char('@')) || t.contains(QLatin1Char('?'))
        || t.contains(QLatin1Char('#')))
        return false;
    const int defaultPort = server.bSecure ? kHttpsPort : kHttpPort;
    const qsizetype colon = t.lastIndexOf(QLatin1Char(':'));
    // A colon inside "[...]" belongs to an IPv6 address, not to the port.
    if (colon >= 0 && colon > t.lastIndexOf(QLatin1Char(']'))) {
        bool ok = false;
        const int p = t.mid(colon + 1).toInt(&ok);
        if (colon == 0 || !ok || p < 1 || p > 65535)
            return false;
        server.szHost = t.left(colon);
        server.nPort = p;
        return true;
    }
    server.szHost = t;
    server.nPort = defaultPort;
    return true;
}

} // namespace

CTTesseloServer CTTesseloConfig::GetServer(int nServerID)
{
    CTTesseloServer server;
    server.szHost = DefaultHost(nServerID);
    if (server.szHost.isEmpty())
        return server;
    const QByteArray name = "NIMBREL_TESSELO_SERVER_" + QByteArray::number(nServerID);
    if (!qEnvironmentVariableIsSet(name.constData()))
        return server;
    // An unusable setting leaves no server rather than falling back to the
    // default one (or to plain http) behind the configurer's back.
    CTTesseloServer configured;
    if (ParseOverride(qEnvironmentVariable(name.constData()), configured))
        return configured;
    return CTTesseloServer();
}

void CTTesseloConfig::GetHTTPServerNameAndPort(int nServerID, QString &szServerName, int &nPort)
{
    const CTTesseloServer server = GetServer(nServerID);
    szServerName = server.szHost;
    nPort = server.nPort;
}

QString CTTesseloConfig::BuildURL(const QString &szHost, int nPort, const QString &szRelativePath)
{
    CTTesseloServer server;
    server.szHost = szHost;
    server.nPort = nPort;
    return BuildURL(server, szRelativePath);
}

QString CTTesseloConfig::BuildURL(const CTTesseloServer &server, const QString &szRelativePath)
{
    QString url = (server.bSecure ? QStringLiteral("https://") : QStringLiteral("http://")) + server.szHost;
    if (server.nPort != (server.bSecure ? kHttpsPort : kHttpPort))
        url += QLatin1Char(':') + QString::number(server.nPort);
    return url + QLatin1Char('/') + szRelativePath;
}

QString CTTesseloConfig::ServerURL(int nServerID, const QString &szRelativePath)
{
    const CTTesseloServer server = GetServer(nServerID);
    return server.szHost.isEmpty() ? QString() : BuildURL(server, szRelativePath);
}
