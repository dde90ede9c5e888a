#pragma once
// The program's one rounding of a real value to an integer: to the nearest,
// halves to the even neighbour (2.5 gives 2, 3.5 gives 4, -2.5 gives -2).
//
// Values that are not ordinary numbers of the target type:
// - beyond the type's range, the infinities included: its nearest limit;
// - NaN: the type's lowest value, as for -infinity, so that a coordinate
//   that is not a number lands far off a canvas, never at its origin;
// - -0.0: 0.
//
// The result does not depend on the floating-point rounding mode. It is
// inline because the charts round every coordinate they draw with it.

#include <cmath>
#include <concepts>
#include <limits>

namespace platform {

template <std::signed_integral T = int> inline T RoundHalfEven(long double v)
{
    static_assert(std::numeric_limits<T>::digits <= std::numeric_limits<long long>::digits);
    constexpr T lowest = std::numeric_limits<T>::min();
    constexpr T highest = std::numeric_limits<T>::max();
    if (std::isnan(v))
        return lowest;
    if (v >= static_cast<long double>(highest))
        return highest;
    if (v <= static_cast<long double>(lowest))
        return lowest;
    // Truncation, the subtraction (both parts lie within a factor of two of
    // v, or the whole part is 0) and the comparisons are all exact, hence
    // the independence of the rounding mode. No library floor or fmod: this
    // is on the drawing's hot path.
    const T whole = static_cast<T>(v);
    const long double frac = v - static_cast<long double>(whole);
    const bool odd = (whole & 1) != 0;
    T r = whole;
    if (frac > 0.5L || (frac == 0.5L && odd))
        ++r;
    else if (frac < -0.5L || (frac == -0.5L && odd))
        --r;
    return r;
}

} // namespace platform
