/*
 * Tests the display probes: how a Wayland socket name resolves against XDG_RUNTIME_DIR, whether a
 * Wayland compositor or an X server answers within a deadline, and how a TXConnection holds its
 * connection. Fake compositors and X servers are created in inner blocks. Checks after each block
 * closes show that the probe follows whether the server still listens, not whether its socket file
 * exists.
 */
#include "platform/Display.h"

#include "common/EnvGuard.h"
#include "common/FakeWayland.h"
#include "common/FakeXServer.h"
#include "common/FreeXDisplay.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

TEST(DisplayProbe, WaylandSocketIsTheNameInTheRuntimeFolderUnlessAbsolute)
{
    {
        // Inside this block a relative name is joined to the runtime folder, and an empty name
        // resolves to wayland-0 there.
        EnvGuard runtime("XDG_RUNTIME_DIR", QByteArray("/run/user/1000"));
        EXPECT_EQ(platform::WaylandSocketPath("wayland-1"), QByteArray("/run/user/1000/wayland-1"));
        EXPECT_EQ(platform::WaylandSocketPath(QByteArray()), QByteArray("/run/user/1000/wayland-0"));
        EXPECT_EQ(platform::WaylandSocketPath("/tmp/w/compositor"), QByteArray("/tmp/w/compositor"));
    }
    // With the variable removed, a relative name has no folder to resolve in and yields an empty
    // path, so it cannot be reached. An absolute name still passes through unchanged.
    EnvGuard noRuntime("XDG_RUNTIME_DIR", std::nullopt);
    EXPECT_EQ(platform::WaylandSocketPath("wayland-1"), QByteArray());
    EXPECT_EQ(platform::WaylandSocketPath("/tmp/w/compositor"), QByteArray("/tmp/w/compositor"));
    EXPECT_FALSE(platform::CanReachWaylandDisplay("wayland-1"));
}

TEST(DisplayProbe, WaylandDisplayAnswersOnlyWhileItsCompositorListens)
{
    // A fresh temporary folder serves as runtime folder, so names like wayland-5 cannot collide
    // with a real session's sockets.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    EnvGuard runtime("XDG_RUNTIME_DIR", QFile::encodeName(dir.path()));
    // A path outside the runtime folder checks that an absolute name is connected to directly.
    const QByteArray absolute = QFile::encodeName(dir.filePath(QStringLiteral("elsewhere")));
    EXPECT_FALSE(platform::CanReachWaylandDisplay("wayland-5"));
    EXPECT_FALSE(platform::CanReachWaylandDisplay(absolute));
    {
        // Both compositors listen only within this block; their socket files outlive them, which
        // the checks after the block rely on.
        TFakeCompositor compositor(QFile::encodeName(dir.filePath(QStringLiteral("wayland-5"))),
                                   TFakeCompositor::Requests::Answered);
        TFakeCompositor other(absolute, TFakeCompositor::Requests::Answered);
        ASSERT_TRUE(compositor.IsValid());
        ASSERT_TRUE(other.IsValid());
        EXPECT_TRUE(platform::CanReachWaylandDisplay("wayland-5"));
        EXPECT_TRUE(platform::CanReachWaylandDisplay(absolute));
        // wayland-6 has no listener while the others run, so the answer depends on the socket
        // named, not on the folder.
        EXPECT_FALSE(platform::CanReachWaylandDisplay("wayland-6"));
    }
    // The socket files of a compositor that went away stay behind.
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("wayland-5"))));
    EXPECT_FALSE(platform::CanReachWaylandDisplay("wayland-5"));
    EXPECT_FALSE(platform::CanReachWaylandDisplay(absolute));
    // A plain file of that name is no compositor either.
    QFile plain(dir.filePath(QStringLiteral("wayland-7")));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    EXPECT_FALSE(platform::CanReachWaylandDisplay("wayland-7"));
}

// A compositor that accepts the connection but never answers is no display
// to start on: the probe gives up after its deadline instead of waiting for
// ever; so for an X server that never completes the connection setup.
TEST(DisplayProbe, DisplayThatAcceptsButNeverAnswersCountsAsNotAnswering)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    EnvGuard runtime("XDG_RUNTIME_DIR", QFile::encodeName(dir.path()));
    // The probe must return false within this deadline rather than block on a peer that never
    // replies.
    const std::chrono::milliseconds deadline(300);
    {
        TFakeCompositor hung(QFile::encodeName(dir.filePath(QStringLiteral("wayland-4"))),
                             TFakeCompositor::Requests::Unanswered);
        ASSERT_TRUE(hung.IsValid());
        EXPECT_FALSE(platform::CanReachWaylandDisplay("wayland-4", deadline));
    }

    // This fake accepts the connection but never completes the setup. The connection must end up
    // both not open and timed out, which tells a hang apart from a refusal.
    TFakeXServer hung(TFakeXServer::Setup::Unanswered);
    ASSERT_TRUE(hung.IsValid());
    platform::TXConnection connection(hung.Display(), deadline);
    EXPECT_FALSE(connection.IsOpen());
    EXPECT_TRUE(connection.TimedOut());
}

TEST(DisplayProbe, XDisplayWithoutServerOrNameDoesNotAnswer)
{
    // TFreeXDisplay yields a display name no server holds; both the bare name and the
    // screen-qualified ".0" form must be unreachable.
    const TFreeXDisplay free;
    ASSERT_TRUE(free.IsValid());
    EXPECT_FALSE(platform::CanReachXDisplay(free.Name()));
    EXPECT_FALSE(platform::CanReachXDisplay(free.Name() + ".0"));
    EXPECT_FALSE(platform::CanReachXDisplay(QByteArray()));
    // Not a display name at all.
    EXPECT_FALSE(platform::CanReachXDisplay("no display"));
}

TEST(DisplayProbe, XDisplayThatAnswersIsReachedAndLeftAtOnceUnlessHeld)
{
    TFakeXServer server;
    ASSERT_TRUE(server.IsValid());
    const QByteArray display = server.Display();

    // The probe opens one client and closes it before returning: the server saw one client, and
    // client 0 is no longer connected.
    EXPECT_TRUE(platform::CanReachXDisplay(display));
    ASSERT_EQ(server.Clients(), 1);
    EXPECT_FALSE(server.StillConnected(0));
    {
        // A held TXConnection becomes client 1 and stays connected until it goes out of scope, as
        // checked right after the block.
        platform::TXConnection held(display + ".0");
        EXPECT_TRUE(held.IsOpen());
        ASSERT_EQ(server.Clients(), 2);
        EXPECT_TRUE(server.StillConnected(1));
    }
    EXPECT_FALSE(server.StillConnected(1));
}

} // namespace
