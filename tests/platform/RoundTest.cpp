#include "platform/Round.h"

#include "common/RoundingMode.h"

#include <cfenv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <type_traits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

using platform::RoundHalfEven;

namespace {

constexpr long long kLLMax = LLONG_MAX;
constexpr long long kLLMin = LLONG_MIN;
const long double kInf = std::numeric_limits<long double>::infinity();
const long double kNaN = std::numeric_limits<long double>::quiet_NaN();
const long double k2p53 = std::ldexp(1.0L, 53);
const long double k2p63 = std::ldexp(1.0L, 63);

struct Case
{
    const char *what;
    long double value;
    int asInt;
    long long asLongLong;
};

// One table for both widths: where they differ, the int column saturates
// while the long long one still rounds.
const Case kCases[] = {
    // Ties go to the even neighbour.
    {"0.5", 0.5L, 0, 0},
    {"1.5", 1.5L, 2, 2},
    {"2.5", 2.5L, 2, 2},
    {"-0.5", -0.5L, 0, 0},
    {"-1.5", -1.5L, -2, -2},
    {"-2.5", -2.5L, -2, -2},
    {"1023.5", 1023.5L, 1024, 1024},
    {"1024.5", 1024.5L, 1024, 1024},
    {"-1e9-0.5", -1e9L - 0.5L, -1000000000, -1000000000},
    // One unit in the last place beside a tie, in long double and in double.
    {"below 0.5", std::nextafter(0.5L, 0.0L), 0, 0},
    {"above 0.5", std::nextafter(0.5L, 1.0L), 1, 1},
    {"above -0.5", std::nextafter(-0.5L, 0.0L), 0, 0},
    {"below -0.5", std::nextafter(-0.5L, -1.0L), -1, -1},
    {"below 2.5", std::nextafter(2.5L, 0.0L), 2, 2},
    {"above 2.5", std::nextafter(2.5L, 3.0L), 3, 3},
    {"double below 1.5", std::nextafter(1.5, 0.0), 1, 1},
    {"double above 2.5", std::nextafter(2.5, 3.0), 3, 3},
    {"double above -2.5", std::nextafter(-2.5, 0.0), -2, -2},
    // Whole numbers and zero of either sign.
    {"7", 7.0L, 7, 7},
    {"-7", -7.0L, -7, -7},
    {"0", 0.0L, 0, 0},
    {"-0", -0.0L, 0, 0},
    {"smallest subnormal", std::numeric_limits<long double>::denorm_min(), 0, 0},
    {"-smallest subnormal", -std::numeric_limits<long double>::denorm_min(), 0, 0},
    {"1e-300", 1e-300L, 0, 0},
    // The int limits.
    {"INT_MAX", 2147483647.0L, INT_MAX, 2147483647LL},
    {"INT_MAX - 0.5", 2147483646.5L, 2147483646, 2147483646LL},
    {"INT_MAX - 0.25", 2147483646.75L, INT_MAX, 2147483647LL},
    {"INT_MAX + 0.5", 2147483647.5L, INT_MAX, 2147483648LL},
    {"below INT_MAX + 0.5", std::nextafter(2147483647.5L, 0.0L), INT_MAX, 2147483647LL},
    {"INT_MAX + 1", 2147483648.0L, INT_MAX, 2147483648LL},
    {"INT_MIN", -2147483648.0L, INT_MIN, -2147483648LL},
    {"INT_MIN + 0.5", -2147483647.5L, INT_MIN, -2147483648LL},
    {"INT_MIN + 1.5", -2147483646.5L, -2147483646, -2147483646LL},
    {"INT_MIN - 0.5", -2147483648.5L, INT_MIN, -2147483648LL},
    {"INT_MIN - 1.5", -2147483649.5L, INT_MIN, -2147483650LL},
    // Past 2^53, where double has no fractions left but long double has.
    {"2^53", k2p53, INT_MAX, 9007199254740992LL},
    {"2^53 + 0.5", k2p53 + 0.5L, INT_MAX, 9007199254740992LL},
    {"2^53 + 1", k2p53 + 1.0L, INT_MAX, 9007199254740993LL},
    {"2^53 + 1.5", k2p53 + 1.5L, INT_MAX, 9007199254740994LL},
    {"-2^53 - 1.5", -k2p53 - 1.5L, INT_MIN, -9007199254740994LL},
    {"double 1e17", 1e17, INT_MAX, 100000000000000000LL},
    // The long long limits.
    {"LLONG_MAX", static_cast<long double>(kLLMax), INT_MAX, kLLMax},
    {"2^63 - 1.5", k2p63 - 1.5L, INT_MAX, kLLMax - 1},
    {"2^63 - 0.5", k2p63 - 0.5L, INT_MAX, kLLMax},
    {"2^63", k2p63, INT_MAX, kLLMax},
    {"LLONG_MIN", -k2p63, INT_MIN, kLLMin},
    {"LLONG_MIN + 0.5", -k2p63 + 0.5L, INT_MIN, kLLMin},
    {"LLONG_MIN + 1.5", -k2p63 + 1.5L, INT_MIN, kLLMin + 2},
    {"LLONG_MIN - 1", -k2p63 - 1.0L, INT_MIN, kLLMin},
    {"2^70", std::ldexp(1.0L, 70), INT_MAX, kLLMax},
    {"-2^70", -std::ldexp(1.0L, 70), INT_MIN, kLLMin},
    {"largest long double", std::numeric_limits<long double>::max(), INT_MAX, kLLMax},
    {"lowest long double", std::numeric_limits<long double>::lowest(), INT_MIN, kLLMin},
    {"largest double", std::numeric_limits<double>::max(), INT_MAX, kLLMax},
    // Not numbers: infinities saturate, NaN of either sign is the lowest.
    {"+inf", kInf, INT_MAX, kLLMax},
    {"-inf", -kInf, INT_MIN, kLLMin},
    {"NaN", kNaN, INT_MIN, kLLMin},
    {"-NaN", -kNaN, INT_MIN, kLLMin},
    {"double NaN", std::numeric_limits<double>::quiet_NaN(), INT_MIN, kLLMin},
};

} // namespace

TEST(RoundHalfEvenRule, OneTableForEveryWidthAndRoundingMode)
{
    static_assert(std::is_same_v<decltype(RoundHalfEven(0.0L)), int>);
    static_assert(std::is_same_v<decltype(RoundHalfEven<long long>(0.0L)), long long>);
    static_assert(std::is_same_v<decltype(RoundHalfEven<std::int32_t>(0.0L)), std::int32_t>);
    for (const int mode : kRoundingModes) {
        RoundingMode m(mode);
        for (const Case &c : kCases) {
            SCOPED_TRACE(testing::Message() << c.what << ", rounding " << RoundingModeName(mode));
            EXPECT_EQ(RoundHalfEven(c.value), c.asInt);
            EXPECT_EQ(RoundHalfEven<std::int32_t>(c.value), c.asInt);
            EXPECT_EQ(RoundHalfEven<long long>(c.value), c.asLongLong);
        }
    }
}

// Narrow types follow the same rule at their own limits.
TEST(RoundHalfEvenRule, SixteenBitLimits)
{
    const std::pair<long double, std::int16_t> cases[] = {
        {32766.5L, 32766},   {32767.4L, 32767},   {32767.5L, 32767},   {1e9L, 32767},   {kInf, 32767},
        {-32767.5L, -32768}, {-32768.5L, -32768}, {-32766.5L, -32766}, {-kInf, -32768}, {kNaN, -32768},
    };
    for (const int mode : kRoundingModes) {
        RoundingMode m(mode);
        for (const auto &[v, expected] : cases)
            EXPECT_EQ(RoundHalfEven<std::int16_t>(v), expected)
                << static_cast<double>(v) << " " << RoundingModeName(mode);
    }
}

// Against the library's nearest-even rounding over random magnitudes, for
// the long long width (the int width has its own such test with the chart).
TEST(RoundHalfEvenRule, LongLongAgreesWithNearestEvenOverAllMagnitudes)
{
    auto reference = [](long double v) -> long long {
        const long double r = std::nearbyint(v); // in round-to-nearest mode
        if (r >= static_cast<long double>(kLLMax))
            return kLLMax;
        if (r <= static_cast<long double>(kLLMin))
            return kLLMin;
        return static_cast<long long>(r);
    };
    std::mt19937_64 next(20240611); // a fixed seed: the same values every run
    std::vector<std::pair<long double, long long>> values;
    for (int e = -10; e <= 70; ++e)
        for (int i = 0; i < 200; ++i) {
            const long double mantissa = static_cast<long double>(next() | (1ull << 63)) * std::ldexp(1.0L, -64);
            long double v = std::ldexp(mantissa, e);
            if (next() & 1)
                v = -v;
            // A tie now and then: halves survive up to 2^63.
            if (e < 62 && (i % 10) == 0)
                v = std::trunc(v) + (v < 0 ? -0.5L : 0.5L);
            values.emplace_back(v, reference(v));
        }
    for (const int mode : kRoundingModes) {
        RoundingMode m(mode);
        for (const auto &[v, expected] : values)
            ASSERT_EQ(RoundHalfEven<long long>(v), expected) << static_cast<double>(v) << " " << RoundingModeName(mode);
    }
}
