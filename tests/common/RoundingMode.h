#pragma once
// The floating-point rounding modes, for tests of code whose results must
// not depend on them.

#include <cfenv>

// Sets a rounding mode for one scope and restores round-to-nearest when the
// scope ends, even by a failed assertion.
struct RoundingMode
{
    explicit RoundingMode(int mode) { std::fesetround(mode); }
    ~RoundingMode() { std::fesetround(FE_TONEAREST); }
    RoundingMode(const RoundingMode &) = delete;
    RoundingMode &operator=(const RoundingMode &) = delete;
};

inline constexpr int kRoundingModes[] = {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO};

inline const char *RoundingModeName(int mode)
{
    switch (mode) {
    case FE_TONEAREST: return "to nearest";
    case FE_UPWARD: return "upward";
    case FE_DOWNWARD: return "downward";
    default: return "toward zero";
    }
}
