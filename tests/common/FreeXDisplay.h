#pragma once
// A display name (":<n>") at which no X server of this machine listens,
// held for the life of the object. Tests run at once, so a number is taken
// by binding its abstract socket, the first place a client on Linux looks:
// only one socket can hold that name, and it is let go when the socket
// closes, even when the process dies. Until a server listens on the socket
// a client is refused there, as where no server runs. Invalid when none of
// the numbers tried is free.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstddef>
#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

class TFreeXDisplay
{
public:
    TFreeXDisplay()
    {
        for (int n = 7301; n < 7400 && m_socket < 0; ++n) {
            const QByteArray number = QByteArray::number(n);
            const QByteArray name = '\0' + QByteArray("/tmp/.X11-unix/X") + number;
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::memcpy(address.sun_path, name.constData(), std::size_t(name.size()));
            const socklen_t length = socklen_t(offsetof(sockaddr_un, sun_path) + std::size_t(name.size()));
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0)
                return;
            // A server may listen on its socket file alone; checked once the
            // number is ours, so that no test's server can come in between.
            if (::bind(fd, reinterpret_cast<const sockaddr *>(&address), length) == 0
                && !QFile::exists(QString::fromLatin1(name.mid(1)))) {
                m_socket = fd;
                m_name = ':' + number;
            } else {
                ::close(fd);
            }
        }
    }
    ~TFreeXDisplay()
    {
        if (m_socket >= 0)
            ::close(m_socket);
    }
    TFreeXDisplay(const TFreeXDisplay &) = delete;
    TFreeXDisplay &operator=(const TFreeXDisplay &) = delete;

    bool IsValid() const { return m_socket >= 0; }
    const QByteArray &Name() const { return m_name; }
    // The bound socket, for a server to listen on.
    int Socket() const { return m_socket; }

private:
    int m_socket = -1;
    QByteArray m_name;
};
