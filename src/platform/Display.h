#pragma once
// Whether a display server answers, asked before the application object
// exists: Qt aborts with a plugin message when the display it tries cannot
// be reached, so the program probes first and says so itself.

#include <QByteArray>

#include <chrono>

struct xcb_connection_t;

namespace platform {

// How long a display may take to answer a new client before it counts as
// not answering. An X server or compositor on this machine answers within
// milliseconds; X forwarded over ssh answers after one round trip over the
// link and a setup reply of a few kilobytes, a few seconds even over a slow
// or distant link. A display that has not answered after this long is taken
// to be hung rather than slow: waiting on would leave the program hanging
// at start with nothing said.
inline constexpr std::chrono::milliseconds kDisplayAnswerDeadline{20000};

// A connection to the X server at szDisplay (a DISPLAY value such as ":0"
// or "host:10.0"), made with the authorisation a client would use and
// closed with the object. An empty name is no display. Whoever probes
// before Qt connects keeps it open until Qt has: an X server that resets
// when its last client leaves (Xvfb, a bare Xorg) would otherwise reset
// between the two and refuse Qt's connection.
// A server that has not completed the connection setup within nDeadline
// leaves no connection (TimedOut() tells); its setup is abandoned, and
// closed should it ever complete.
class TXConnection
{
public:
    explicit TXConnection(const QByteArray &szDisplay, std::chrono::milliseconds nDeadline = kDisplayAnswerDeadline);
    ~TXConnection();
    TXConnection(const TXConnection &) = delete;
    TXConnection &operator=(const TXConnection &) = delete;
    bool IsOpen() const { return m_connection != nullptr; }
    bool TimedOut() const { return m_timedOut; }

private:
    ::xcb_connection_t *m_connection = nullptr;
    bool m_timedOut = false;
};

// True when an X server accepts a connection at szDisplay and completes its
// setup within nDeadline; the connection is closed at once.
bool CanReachXDisplay(const QByteArray &szDisplay, std::chrono::milliseconds nDeadline = kDisplayAnswerDeadline);

// The socket a Wayland client uses for szName (a WAYLAND_DISPLAY value;
// empty means "wayland-0"): the name itself when it is an absolute path,
// else the name in $XDG_RUNTIME_DIR; empty without a runtime folder.
QByteArray WaylandSocketPath(const QByteArray &szName);

// True when a Wayland compositor accepts a connection at the socket of
// szName and answers a first request (a round trip) within nDeadline. The
// connection is closed at once.
bool CanReachWaylandDisplay(const QByteArray &szName, std::chrono::milliseconds nDeadline = kDisplayAnswerDeadline);

} // namespace platform
