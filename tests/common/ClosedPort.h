#pragma once
// A port on 127.0.0.1 at which nothing listens, held for the life of the
// object: its socket is bound but never listens, so a connection there is
// refused, and no other socket, of this process or of a test running at the
// same time, can take the port meanwhile (as it could the port of a server
// just stopped). Without SO_REUSEADDR, so that not even a socket asking for
// it may share the port.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

class TClosedPort
{
public:
    TClosedPort()
    {
        m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_socket >= 0 && ::bind(m_socket, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0
            && ::getsockname(m_socket, reinterpret_cast<sockaddr *>(&address), &length) == 0)
            m_port = ntohs(address.sin_port);
    }
    ~TClosedPort()
    {
        if (m_socket >= 0)
            ::close(m_socket);
    }
    TClosedPort(const TClosedPort &) = delete;
    TClosedPort &operator=(const TClosedPort &) = delete;

    bool IsValid() const { return m_port != 0; }
    int Port() const { return m_port; }

private:
    int m_socket = -1;
    int m_port = 0;
};
