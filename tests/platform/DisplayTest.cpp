#include "platform/Display.h"

#include "common/EnvGuard.h"
#include "common/FakeXServer.h"
#include "common/FreeXDisplay.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// A socket that accepts connections (into its backlog) while it lives, as a
// compositor's does.
class TListeningSocket
{
public:
    explicit TListeningSocket(const QByteArray &path)
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (std::size_t(path.size()) >= sizeof address.sun_path)
            return;
        std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_fd >= 0 && (::bind(m_fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 ||
                          ::listen(m_fd, 4) != 0)) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~TListeningSocket()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    TListeningSocket(const TListeningSocket &) = delete;
    TListeningSocket &operator=(const TListeningSocket &) = delete;
    bool IsValid() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

TEST(DisplayProbe, WaylandSocketIsTheNameInTheRuntimeFolderUnlessAbsolute)
{
    {
        EnvGuard runtime("XDG_RUNTIME_DIR", QByteArray("/run/user/1000"));
        EXPECT_EQ(platform::WaylandSocketPath("wayland-1"), QByteArray("/run/user/1000/wayland-1"));
        EXPECT_EQ(platform::WaylandSocketPath(QByteArray()), QByteArray("/run/user/1000/wayland-0"));
        EXPECT_EQ(platform::WaylandSocketPath("/tmp/w/compositor"), QByteArray("/tmp/w/compositor"));
    }
    EnvGuard noRuntime("XDG_RUNTIME_DIR", std::nullopt);
    EXPECT_EQ(platform::WaylandSocketPath("wayland-1"), QByteArray());
    EXPECT_EQ(platform::WaylandSocketPath("/tmp/w/compositor"), QByteArray("/tmp/w/compositor"));
    EXPECT_FALSE(platform::CanReachWaylandDisplay("wayland-1"));
}

TEST(DisplayProbe, WaylandDisplayAnswersOnlyWhileItsCompositorListens)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    EnvGuard runtime("XDG_RUNTIME_DIR", QFile::encodeName(dir.path()));
    const QByteArray absolute = QFile::encodeName(dir.filePath(QStringLiteral("elsewhere")));
    EXPECT_FALSE(platform::CanReachWaylandDisplay("wayland-5"));
    EXPECT_FALSE(platform::CanReachWaylandDisplay(absolute));
    {
        TListeningSocket compositor(QFile::encodeName(dir.filePath(QStringLiteral("wayland-5"))));
        TListeningSocket other(absolute);
        ASSERT_TRUE(compositor.IsValid());
        ASSERT_TRUE(other.IsValid());
        EXPECT_TRUE(platform::CanReachWaylandDisplay("wayland-5"));
        EXPECT_TRUE(platform::CanReachWaylandDisplay(absolute));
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

TEST(DisplayProbe, XDisplayWithoutServerOrNameDoesNotAnswer)
{
    const QByteArray free = FreeXDisplay();
    ASSERT_FALSE(free.isEmpty());
    EXPECT_FALSE(platform::CanReachXDisplay(free));
    EXPECT_FALSE(platform::CanReachXDisplay(free + ".0"));
    EXPECT_FALSE(platform::CanReachXDisplay(QByteArray()));
    // Not a display name at all.
    EXPECT_FALSE(platform::CanReachXDisplay("no display"));
}

TEST(DisplayProbe, XDisplayThatAnswersIsReachedAndLeftAtOnceUnlessHeld)
{
    const QByteArray display = FreeXDisplay();
    ASSERT_FALSE(display.isEmpty());
    TFakeXServer server(display);
    ASSERT_TRUE(server.IsValid());

    EXPECT_TRUE(platform::CanReachXDisplay(display));
    ASSERT_EQ(server.Clients(), 1);
    EXPECT_FALSE(server.StillConnected(0));
    {
        platform::TXConnection held(display + ".0");
        EXPECT_TRUE(held.IsOpen());
        ASSERT_EQ(server.Clients(), 2);
        EXPECT_TRUE(server.StillConnected(1));
    }
    EXPECT_FALSE(server.StillConnected(1));
}

} // namespace
