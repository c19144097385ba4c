// Script arithmetic: 64-bit integers that wrap around, and the one rule by
// which a double becomes an integer.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace kv {

inline int64_t wrapAdd(int64_t a, int64_t b) { return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b)); }
inline int64_t wrapSub(int64_t a, int64_t b) { return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b)); }
inline int64_t wrapMul(int64_t a, int64_t b) { return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b)); }
// Truncating division; the one quotient that does not fit, INT64_MIN / -1,
// wraps to INT64_MIN. The divisor must not be 0.
inline int64_t wrapDiv(int64_t a, int64_t b) { return b == -1 ? wrapSub(0, a) : a / b; }
// The remainder has the dividend's sign; x % -1 is 0. The divisor must not be 0.
inline int64_t wrapRem(int64_t a, int64_t b) { return b == -1 ? 0 : a % b; }

// Toward zero; NaN gives 0 and values beyond the 64-bit range the nearest end.
inline int64_t truncateToInteger(double v)
{
    if (std::isnan(v)) return 0;
    if (v >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
    if (v <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(v);
}

}  // namespace kv
