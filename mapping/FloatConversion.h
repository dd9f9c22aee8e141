// Conversion of floats that come from outside the process (nanoapp thresholds, platform goals)
// into integers. A float that is NaN, infinite or out of the integer's range has no integer
// value; converting it directly would be undefined behaviour.
#pragma once

#include <cmath>
#include <limits>
#include <optional>
#include <type_traits>

namespace vendor::tolvar_vesperine::healthservices::implementation {

// The value with its fraction dropped (towards zero), or nothing when that is not a value of T.
template <typename T>
std::optional<T> FloatToInteger(float value) {
    static_assert(std::is_integral_v<T>);
    if (!std::isfinite(value)) return std::nullopt;
    const double truncated = std::trunc(static_cast<double>(value));
    // Both bounds are powers of two, so they are exact as doubles.
    const double upper = std::ldexp(1.0, std::numeric_limits<T>::digits);  // exclusive
    const double lower = std::is_signed_v<T> ? -upper : 0.0;               // inclusive
    if (truncated < lower || truncated >= upper) return std::nullopt;
    return static_cast<T>(truncated);
}

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
