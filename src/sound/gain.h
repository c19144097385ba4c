// Attenuation and gain as whole numbers, computed when the engine is built:
// the mix comes out as the same bytes on every machine.
#pragma once

#include <array>
#include <cstdint>

namespace kv {

namespace gaindetail {

constexpr double ln2 = 0.69314718055994530942;
constexpr double ln10 = 2.30258509299404568402;

// e^x for x <= 0: a short series on x / 1024, squared ten times.
constexpr double expNegative(double x)
{
    double r = x / 1024, term = 1, sum = 1;
    for (int n = 1; n < 12; ++n) {
        term *= r / n;
        sum += term;
    }
    for (int i = 0; i < 10; ++i) sum *= sum;
    return sum;
}

// ln v for v >= 1: v = m * 2^e with m in [1, 2), ln m = 2 atanh((m-1)/(m+1)).
constexpr double logOf(double v)
{
    int e = 0;
    while (v >= 2) v /= 2, ++e;
    double z = (v - 1) / (v + 1), z2 = z * z, power = z, sum = 0;
    for (int k = 0; k < 40; ++k, power *= z2) sum += power / (2 * k + 1);
    return 2 * sum + e * ln2;
}

}  // namespace gaindetail

// Attenuation in hundredths of a decibel: 0 (full) down to -10000 (silent).
constexpr int32_t silentAttenuation = -10000;

// 4000 x log10(v / 256) for a level v of 0..256 (256 = full), truncated
// toward zero, within -10000..0; -10000 for 0. The buffer's attenuation of
// a volume and of a pan's quieter side.
constexpr std::array<int16_t, 257> levelAttenuation = [] {
    std::array<int16_t, 257> table{};
    table[0] = silentAttenuation;
    for (int v = 1; v <= 256; ++v) {
        double a = 4000 * (gaindetail::logOf(v) - 8 * gaindetail::ln2) / gaindetail::ln10;
        auto whole = static_cast<int32_t>(a);
        table[v] = static_cast<int16_t>(whole < silentAttenuation ? silentAttenuation : whole);
    }
    return table;
}();

// 65536 x 10^(-k / 2000) for an attenuation of k hundredths of a decibel,
// rounded; 0 at 10000.
constexpr std::array<uint32_t, 10001> attenuationGain = [] {
    std::array<uint32_t, 10001> table{};
    for (int k = 0; k < 10000; ++k)
        table[k] = static_cast<uint32_t>(65536 * gaindetail::expNegative(-k * gaindetail::ln10 / 2000) + 0.5);
    table[10000] = 0;
    return table;
}();

}  // namespace kv
