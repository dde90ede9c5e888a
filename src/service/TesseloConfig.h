#pragma once

#include <QString>

// The servers of the distribution service and the URLs built on them.
// Class operations only.
//
// Server ids 0, 1, 2 and 10 have a host each, all on port 80; any other id
// has none (empty host name). The environment variable
// NIMBREL_TESSELO_SERVER_<id> ("host" or "host:port") replaces the host and
// port of one of those four servers, so that an installation or a test can
// point the program at another server.
class CTTesseloConfig
{
public:
    CTTesseloConfig() = delete;

    static void GetHTTPServerNameAndPort(int nServerID, QString &szServerName, int &nPort);

    // "http://" + host + (":" + port, only when the port is not 80) + "/" + path.
    static QString BuildURL(const QString &szHost, int nPort, const QString &szRelativePath);
};
