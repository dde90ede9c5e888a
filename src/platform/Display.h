#pragma once
// Whether a display server answers, asked before the application object
// exists: Qt aborts with a plugin message when the display it tries cannot
// be reached, so the program probes first and says so itself.

#include <QByteArray>

namespace platform {

// True when an X server accepts a connection at szDisplay (a DISPLAY value
// such as ":0" or "host:10.0"), with the authorisation a client would use.
// The connection is closed at once. An empty name is no display.
bool CanReachXDisplay(const QByteArray &szDisplay);

// The socket a Wayland client uses for szName (a WAYLAND_DISPLAY value;
// empty means "wayland-0"): the name itself when it is an absolute path,
// else the name in $XDG_RUNTIME_DIR; empty without a runtime folder.
QByteArray WaylandSocketPath(const QByteArray &szName);

// True when a Wayland compositor accepts a connection at the socket of
// szName. The connection is closed at once.
bool CanReachWaylandDisplay(const QByteArray &szName);

} // namespace platform
