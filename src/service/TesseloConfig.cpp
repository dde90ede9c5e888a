#include "service/TesseloConfig.h"

#include <QByteArray>

namespace {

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

// "host" or "host:port"; false when the text is unusable.
bool ParseOverride(const QString &text, QString &host, int &port)
{
    const QString t = text.trimmed();
    if (t.isEmpty() || t.contains(QLatin1Char('/')) || t.contains(QLatin1Char('@')))
        return false;
    const qsizetype colon = t.lastIndexOf(QLatin1Char(':'));
    // A colon inside "[...]" belongs to an IPv6 address, not to the port.
    if (colon > 0 && colon > t.lastIndexOf(QLatin1Char(']'))) {
        bool ok = false;
        const int p = t.mid(colon + 1).toInt(&ok);
        if (!ok || p < 1 || p > 65535)
            return false;
        host = t.left(colon);
        port = p;
        return true;
    }
    host = t;
    port = 80;
    return true;
}

} // namespace

void CTTesseloConfig::GetHTTPServerNameAndPort(int nServerID, QString &szServerName, int &nPort)
{
    szServerName = DefaultHost(nServerID);
    nPort = 80;
    if (szServerName.isEmpty())
        return;
    const QByteArray name = "NIMBREL_TESSELO_SERVER_" + QByteArray::number(nServerID);
    if (!qEnvironmentVariableIsSet(name.constData()))
        return;
    // An unusable setting leaves no server rather than falling back to the
    // default one behind the configurer's back.
    QString host;
    int port = 80;
    if (ParseOverride(qEnvironmentVariable(name.constData()), host, port)) {
        szServerName = host;
        nPort = port;
    } else {
        szServerName.clear();
    }
}

QString CTTesseloConfig::BuildURL(const QString &szHost, int nPort, const QString &szRelativePath)
{
    QString url = QStringLiteral("http://") + szHost;
    if (nPort != 80)
        url += QLatin1Char(':') + QString::number(nPort);
    return url + QLatin1Char('/') + szRelativePath;
}
