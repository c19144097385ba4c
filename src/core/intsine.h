// The sine by integer arithmetic alone, so that the tables built from it
// (the layer operations' waves, rotation and resampling kernels) hold the
// same numbers on every machine and with every maths library.
#pragma once

#include <cstdint>

namespace kv {

// pi in units of 2^-60, rounded down.
constexpr int64_t piQ60 = 3622009729038561421;

// sin(pi n / d) in units of 2^-60, for d > 0 and any n: the angle is
// brought into 0 .. pi / 2, then the Taylor series is summed until its
// terms vanish.
constexpr int64_t sinPiFraction(int64_t n, int64_t d)
{
    using Wide = unsigned __int128;
    n %= 2 * d;
    if (n < 0) n += 2 * d;
    int64_t sign = 1;
    if (n >= d) {
        n -= d;
        sign = -1;
    }
    if (2 * n > d) n = d - n;
    const auto x = static_cast<uint64_t>(Wide{static_cast<uint64_t>(piQ60)} * static_cast<uint64_t>(n) /
                                         static_cast<uint64_t>(d));
    const auto x2 = static_cast<uint64_t>((Wide{x} * x) >> 60);
    __int128 sum = 0;
    uint64_t term = x;
    for (uint64_t k = 1; term != 0; k += 2) {
        sum += (k / 2) % 2 ? -static_cast<__int128>(term) : static_cast<__int128>(term);
        term = static_cast<uint64_t>((Wide{term} * x2 >> 60) / ((k + 1) * (k + 2)));
    }
    return sign * static_cast<int64_t>(sum);
}

}  // namespace kv
