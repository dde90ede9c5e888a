/*
 * Probes whether an X server or a Wayland compositor answers a new client within a deadline. For
 * X, the TXConnection constructor runs the blocking libxcb connect on a detached thread and gets
 * the result back through a shared XSetup under its mutex. The caller waits on the condition
 * variable until the deadline; a result that comes later is closed by the thread itself. For
 * Wayland, a UNIX socket at the path from WaylandSocketPath is connected, one sync request is
 * sent, and poll waits for any reply until the deadline.
 */
#include "platform/Display.h"

#include "platform/UniqueFd.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform {

namespace {

// A connection setup run on a thread of its own, so that the caller can stop
// waiting for it: libxcb offers no time limit.
struct XSetup
{
    std::mutex m_mutex;
    std::condition_variable m_done;
    // The thread writes m_finished and m_connection, and the waiting caller writes m_abandoned,
    // each only under m_mutex, so whichever side locks second sees the other's choice and the
    // connection has exactly one owner.
    bool m_finished = false;
    bool m_abandoned = false;
    xcb_connection_t *m_connection = nullptr;
};

} // namespace

TXConnection::TXConnection(const QByteArray &szDisplay, std::chrono::milliseconds nDeadline)
{
    if (szDisplay.isEmpty())
        return;
    // Shared ownership keeps the state alive for the thread after the constructor returns on a
    // time-out.
    auto setup = std::make_shared<XSetup>();
    // The name is copied into the lambda, so a slow connect never reads szDisplay after the caller
    // has gone.
    std::thread([setup, name = QByteArray(szDisplay.constData(), szDisplay.size())] {
        xcb_connection_t *connection = xcb_connect(name.constData(), nullptr);
        // A failure is a connection in error, which must be freed all the same.
        if (connection && xcb_connection_has_error(connection) != 0) {
            xcb_disconnect(connection);
            connection = nullptr;
        }
        const std::lock_guard<std::mutex> lock(setup->m_mutex);
        if (setup->m_abandoned) {
            if (connection)
                xcb_disconnect(connection);
            return;
        }
        setup->m_connection = connection;
        setup->m_finished = true;
        setup->m_done.notify_all();
    }).detach();
    std::unique_lock<std::mutex> lock(setup->m_mutex);
    // The predicate covers spurious wake-ups and a thread that finished before the wait began; on
    // a time-out the lock is still held, so setting m_abandoned cannot race with the thread
    // storing its result.
    if (setup->m_done.wait_for(lock, nDeadline, [&] { return setup->m_finished; })) {
        m_connection = setup->m_connection;
    } else {
        setup->m_abandoned = true;
        m_timedOut = true;
    }
}

TXConnection::~TXConnection()
{
    if (m_connection)
        xcb_disconnect(m_connection);
}

bool CanReachXDisplay(const QByteArray &szDisplay, std::chrono::milliseconds nDeadline)
{
    // The temporary closes its connection at the end of the expression, so only the answer of
    // IsOpen survives.
    return TXConnection(szDisplay, nDeadline).IsOpen();
}

QByteArray WaylandSocketPath(const QByteArray &szName)
{
    // Example: an empty name with XDG_RUNTIME_DIR=/run/user/1000 gives /run/user/1000/wayland-0;
    // "/tmp/w" is returned as it is.
    const QByteArray name = szName.isEmpty() ? QByteArrayLiteral("wayland-0") : szName;
    if (name.startsWith('/'))
        return name;
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (runtime.isEmpty())
        return QByteArray();
    return runtime + '/' + name;
}

bool CanReachWaylandDisplay(const QByteArray &szName, std::chrono::milliseconds nDeadline)
{
    const QByteArray path = WaylandSocketPath(szName);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must leave room for the terminating NUL, which the zeroed address supplies.
    if (path.isEmpty() || std::size_t(path.size()) >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
    const UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid())
        return false;
    int rc;
    while ((rc = ::connect(fd.get(), reinterpret_cast<const sockaddr *>(&address), sizeof address)) != 0
           && errno == EINTR) {
    }
    if (rc != 0)
        return false;
    // wl_display.sync (object 1, request 0, 12 bytes) with the new callback
    // object 2: a compositor that serves its clients answers with the
    // callback's done event.
    const std::uint32_t sync[3] = {1, 12u << 16, 2};
    if (::send(fd.get(), sync, sizeof sync, MSG_NOSIGNAL) != ssize_t(sizeof sync))
        return false;
    // Each poll waits only for what remains of the deadline, and a negative remainder is clamped
    // to 0 so poll returns at once.
    const auto end = std::chrono::steady_clock::now() + nDeadline;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        pollfd p{fd.get(), POLLIN, 0};
        const int n = ::poll(&p, 1, int(std::max<std::chrono::milliseconds::rep>(0, left.count())));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || !(p.revents & POLLIN))
            return false;
        char answer[12];
        // Any byte read counts as an answer and the reply is not parsed; a peer that closed reads
        // 0 and counts as none.
        return ::recv(fd.get(), answer, sizeof answer, MSG_DONTWAIT) > 0;
    }
}

} // namespace platform
