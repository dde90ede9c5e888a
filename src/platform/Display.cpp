#include "platform/Display.h"

#include <xcb/xcb.h>

#include <cerrno>
#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform {

TXConnection::TXConnection(const QByteArray &szDisplay)
{
    if (szDisplay.isEmpty())
        return;
    xcb_connection_t *connection = xcb_connect(szDisplay.constData(), nullptr);
    // A failure is a connection in error, which must be freed all the same.
    if (connection && xcb_connection_has_error(connection) == 0)
        m_connection = connection;
    else
        xcb_disconnect(connection);
}

TXConnection::~TXConnection()
{
    if (m_connection)
        xcb_disconnect(m_connection);
}

bool CanReachXDisplay(const QByteArray &szDisplay)
{
    return TXConnection(szDisplay).IsOpen();
}

QByteArray WaylandSocketPath(const QByteArray &szName)
{
    const QByteArray name = szName.isEmpty() ? QByteArrayLiteral("wayland-0") : szName;
    if (name.startsWith('/'))
        return name;
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (runtime.isEmpty())
        return QByteArray();
    return runtime + '/' + name;
}

bool CanReachWaylandDisplay(const QByteArray &szName)
{
    const QByteArray path = WaylandSocketPath(szName);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.isEmpty() || std::size_t(path.size()) >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    int rc;
    while ((rc = ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address)) != 0 && errno == EINTR) {
    }
    ::close(fd);
    return rc == 0;
}

} // namespace platform
