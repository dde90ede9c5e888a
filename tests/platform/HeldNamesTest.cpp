// Tests run at once, in processes of their own: a display number or a port
// that one of them holds is handed to no other while it is held.

#include "common/ClosedPort.h"
#include "common/FakeXServer.h"
#include "common/FreeXDisplay.h"
#include "platform/UniqueFd.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>

#include <netinet/in.h>
#include <sys/socket.h>

namespace {

TEST(HeldNames, AHeldXDisplayIsHandedToNoOther)
{
    const TFreeXDisplay first;
    const TFreeXDisplay second;
    ASSERT_TRUE(first.IsValid());
    ASSERT_TRUE(second.IsValid());
    EXPECT_NE(first.Name(), second.Name());
    const TFakeXServer server;
    ASSERT_TRUE(server.IsValid());
    EXPECT_NE(server.Display(), first.Name());
    EXPECT_NE(server.Display(), second.Name());
}

TEST(HeldNames, AClosedPortRefusesConnectionsAndIsTakenByNoOtherSocket)
{
    const TClosedPort closed;
    ASSERT_TRUE(closed.IsValid());
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(std::uint16_t(closed.Port()));
    const auto *named = reinterpret_cast<const sockaddr *>(&address);

    const platform::UniqueFd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_TRUE(client.valid());
    EXPECT_NE(::connect(client.get(), named, sizeof address), 0);
    EXPECT_EQ(errno, ECONNREFUSED);

    // Not even by one that asks to share it, as servers do.
    const platform::UniqueFd other(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_TRUE(other.valid());
    const int yes = 1;
    ASSERT_EQ(::setsockopt(other.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes), 0);
    EXPECT_NE(::bind(other.get(), named, sizeof address), 0);
    EXPECT_EQ(errno, EADDRINUSE);
}

} // namespace
