// Tests run at once, in processes of their own: a display number that one
// of them holds is handed to no other while it is held.

#include "common/FakeXServer.h"
#include "common/FreeXDisplay.h"

#include <gtest/gtest.h>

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

} // namespace
