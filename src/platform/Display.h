#pragma once
// Whether a display server answers, asked before the application object
// exists: Qt aborts with a plugin message when the display it tries cannot
// be reached, so the program probes first and says so itself.

#include <QByteArray>

struct xcb_connection_t;

namespace platform {

// A connection to the X server at szDisplay (a DISPLAY value such as ":0"
// or "host:10.0"), made with the authorisation a client would use and
// closed with the object. An empty name is no display. Whoever probes
// before Qt connects keeps it open until Qt has: an X server that resets
// when its last client leaves (Xvfb, a bare Xorg) would otherwise reset
// between the two and refuse Qt's connection.
class TXConnection
{
public:
    explicit TXConnection(const QByteArray &szDisplay);
    ~TXConnection();
    TXConnection(const TXConnection &) = delete;
    TXConnection &operator=(const TXConnection &) = delete;
    bool IsOpen() const { return m_connection != nullptr; }

private:
    ::xcb_connection_t *m_connection = nullptr;
};

// True when an X server accepts a connection at szDisplay; the connection
// is closed at once.
bool CanReachXDisplay(const QByteArray &szDisplay);

// The socket a Wayland client uses for szName (a WAYLAND_DISPLAY value;
// empty means "wayland-0"): the name itself when it is an absolute path,
// else the name in $XDG_RUNTIME_DIR; empty without a runtime folder.
QByteArray WaylandSocketPath(const QByteArray &szName);

// True when a Wayland compositor accepts a connection at the socket of
// szName. The connection is closed at once.
bool CanReachWaylandDisplay(const QByteArray &szName);

} // namespace platform
