/*
 * Checks that a ScopeExit guard runs its callable exactly once when its scope ends, also when an
 * exception leaves the scope, and that guards in one scope run in reverse order of construction,
 * as destructors of locals do.
 */
#include "platform/ScopeExit.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

using platform::ScopeExit;

TEST(ScopeExit, RunsOnceWhenTheScopeEnds)
{
    int runs = 0;
    {
        const ScopeExit guard([&] { ++runs; });
        EXPECT_EQ(runs, 0);
    }
    EXPECT_EQ(runs, 1);
}

TEST(ScopeExit, RunsWhenTheScopeIsLeftByAnException)
{
    std::string state = "saved";
    try {
        const std::string old = state;
        const ScopeExit restore([&] { state = old; });
        state = "changed";
        throw std::runtime_error("inside");
    } catch (const std::runtime_error &) {
        // Unwinding has already destroyed the guard before the handler runs, so the restore is
        // seen here.
        EXPECT_EQ(state, "saved");
    }
    EXPECT_EQ(state, "saved");
}

TEST(ScopeExit, GuardsEndInReverseOrder)
{
    std::string order;
    {
        const ScopeExit first([&] { order += '1'; });
        const ScopeExit second([&] { order += '2'; });
    }
    EXPECT_EQ(order, "21");
}
