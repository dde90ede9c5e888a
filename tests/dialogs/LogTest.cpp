/*
 * Checks that CurrentExceptionText gives the message of the exception being handled, a fixed text
 * for a thrown value that is no exception, and "no exception" outside any catch.
 */
#include "dialogs/Log.h"

#include <stdexcept>

#include <gtest/gtest.h>

TEST(CurrentExceptionText, NamesWhatFailed)
{
    try {
        throw std::out_of_range("List index out of bounds (3)");
    } catch (...) {
        EXPECT_EQ(CurrentExceptionText(), QStringLiteral("List index out of bounds (3)"));
    }
    try {
        throw 42;
    } catch (...) {
        EXPECT_EQ(CurrentExceptionText(), QStringLiteral("an exception of unknown type"));
    }
}

TEST(CurrentExceptionText, OutsideACatchThereIsNone)
{
    EXPECT_EQ(CurrentExceptionText(), QStringLiteral("no exception"));
}
