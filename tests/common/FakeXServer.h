#pragma once
// Just enough of an X server for a client to connect: it listens on the
// abstract socket of a display number of its own (TFreeXDisplay), answers
// each client's connection setup with success (or, made silent, never
// answers it), and keeps the connections so that a test can see whether a
// client is still connected. Nothing else of the protocol.

#include "common/FreeXDisplay.h"

#include <QByteArray>

#include <cerrno>
#include <mutex>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

class TFakeXServer
{
public:
    enum class Setup { Answered, Unanswered };
    explicit TFakeXServer(Setup setup = Setup::Answered) : m_answer(setup == Setup::Answered)
    {
        if (m_display.IsValid() && ::listen(m_display.Socket(), 8) == 0) {
            m_listener = m_display.Socket();
            m_thread = std::thread([this] { Serve(); });
        }
    }
    ~TFakeXServer()
    {
        if (m_listener >= 0)
            ::shutdown(m_listener, SHUT_RDWR); // ends the accept
        if (m_thread.joinable())
            m_thread.join();
        for (int &fd : m_clients)
            Close(fd);
    }
    TFakeXServer(const TFakeXServer &) = delete;
    TFakeXServer &operator=(const TFakeXServer &) = delete;

    bool IsValid() const { return m_listener >= 0; }
    // The display name (":<n>") clients reach it at.
    const QByteArray &Display() const { return m_display.Name(); }

    // Clients whose setup was answered so far.
    int Clients() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return int(m_clients.size());
    }

    // Whether client i still holds its connection: it has not hung up.
    bool StillConnected(int i) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (i < 0 || i >= int(m_clients.size()))
            return false;
        char byte;
        const ssize_t n = ::recv(m_clients[std::size_t(i)], &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        return n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
    }

private:
    static void Close(int &fd)
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }

    static bool ReadAll(int fd, char *buf, std::size_t n)
    {
        while (n > 0) {
            const ssize_t r = ::recv(fd, buf, n, 0);
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
                return false;
            buf += r;
            n -= std::size_t(r);
        }
        return true;
    }

    void Serve()
    {
        for (;;) {
            int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            // The setup request: byte order, protocol version, then the
            // lengths of the authorisation name and data, each padded to 4.
            char request[12];
            if (!ReadAll(client, request, sizeof request)) {
                Close(client);
                continue;
            }
            const bool little = request[0] == 'l';
            const auto card16 = [little](const char *p) {
                const unsigned a = static_cast<unsigned char>(p[0]), b = static_cast<unsigned char>(p[1]);
                return little ? a | b << 8 : a << 8 | b;
            };
            const std::size_t padded = ((card16(request + 6) + 3u) & ~3u) + ((card16(request + 8) + 3u) & ~3u);
            std::vector<char> auth(padded);
            if (padded && !ReadAll(client, auth.data(), padded)) {
                Close(client);
                continue;
            }
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_clients.push_back(client);
            }
            if (!m_answer)
                continue;
            // Success, protocol 11.0, and ten words of (empty) setup data.
            char reply[8 + 40] = {1, 0};
            const auto put16 = [little](char *p, unsigned v) {
                p[little ? 0 : 1] = char(v & 0xff);
                p[little ? 1 : 0] = char(v >> 8);
            };
            put16(reply + 2, 11);
            put16(reply + 4, 0);
            put16(reply + 6, 10);
            (void)!::send(client, reply, sizeof reply, MSG_NOSIGNAL);
        }
    }

    bool m_answer;
    TFreeXDisplay m_display;
    int m_listener = -1; // the display's socket, once it listens
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::vector<int> m_clients;
};
