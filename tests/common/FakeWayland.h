#pragma once
// A socket where a Wayland compositor would listen: it accepts connections
// and either answers each client's first request (a round trip) as a
// compositor does, or never answers, as a hung one. Nothing else of the
// protocol.

#include <QByteArray>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

class TFakeCompositor
{
public:
    enum class Requests { Answered, Unanswered };

    TFakeCompositor(const QByteArray &path, Requests requests) : m_answer(requests == Requests::Answered)
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (std::size_t(path.size()) >= sizeof address.sun_path)
            return;
        std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
        m_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_listener >= 0
            && (::bind(m_listener, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0
                || ::listen(m_listener, 8) != 0)) {
            ::close(m_listener);
            m_listener = -1;
        }
        // Unanswered: connections wait in the backlog, their requests unread.
        if (m_listener >= 0 && m_answer)
            m_thread = std::thread([this] { Serve(); });
    }
    ~TFakeCompositor()
    {
        if (m_listener >= 0)
            ::shutdown(m_listener, SHUT_RDWR); // ends the accept
        if (m_thread.joinable())
            m_thread.join();
        if (m_listener >= 0)
            ::close(m_listener);
        for (int fd : m_clients)
            ::close(fd);
    }
    TFakeCompositor(const TFakeCompositor &) = delete;
    TFakeCompositor &operator=(const TFakeCompositor &) = delete;

    bool IsValid() const { return m_listener >= 0; }

private:
    void Serve()
    {
        for (;;) {
            const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            m_clients.push_back(client);
            // A request's header: object id, then size (high half) and opcode.
            std::uint32_t request[3];
            if (::recv(client, request, sizeof request, MSG_WAITALL) != ssize_t(sizeof request))
                continue;
            // The done event of the callback object the request made.
            const std::uint32_t done[3] = {request[2], 12u << 16, 1};
            (void)!::send(client, done, sizeof done, MSG_NOSIGNAL);
        }
    }

    bool m_answer;
    int m_listener = -1;
    std::thread m_thread;
    std::vector<int> m_clients;
};
