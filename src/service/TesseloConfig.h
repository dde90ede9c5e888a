#pragma once

#include <QString>

// One server of the distribution service: where it is and whether it is
// reached over TLS. An empty host means no server.
struct CTTesseloServer
{
    QString szHost;
    int nPort = 80;
    bool bSecure = false; // https, certificates checked against the system's trust store
};

// The servers of the distribution service and the URLs built on them.
// Class operations only.
//
// Server ids 0, 1, 2 and 10 have a host each, all plain http on port 80; any
// other id has none (empty host name). The environment variable
// NIMBREL_TESSELO_SERVER_<id> replaces one of those four servers, so that an
// installation or a test can point the program at another server:
// "host[:port]" or "http://host[:port]" for plain http (port 80 unless
// given), "https://host[:port]" for https (port 443 unless given). A value
// that is none of these leaves that id without a server.
class CTTesseloConfig
{
public:
    CTTesseloConfig() = delete;

    static CTTesseloServer GetServer(int nServerID);

    // Host and port of GetServer only. Requests build their URLs from the
    // whole server, so that an https server is never spoken to in the clear.
    static void GetHTTPServerNameAndPort(int nServerID, QString &szServerName, int &nPort);

    // "http://" + host + (":" + port, only when the port is not 80) + "/" + path.
    static QString BuildURL(const QString &szHost, int nPort, const QString &szRelativePath);
    // The same for the server: an https one gives "https://" + host +
    // (":" + port, only when the port is not 443) + "/" + path.
    static QString BuildURL(const CTTesseloServer &server, const QString &szRelativePath);

    // BuildURL on the server of nServerID; empty when that id has no server.
    static QString ServerURL(int nServerID, const QString &szRelativePath);
};
