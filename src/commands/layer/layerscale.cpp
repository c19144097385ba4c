// The five scaling methods of the layer operation command. Nearest and the
// sharpened bilinear are the window scalers; the fixed-point bilinear runs
// the window bilinear's rows at places of its own; bicubic and the
// weighted window share one separable resampler over precomputed taps.
#include "commands/layer/layerscale.h"

#include "blend/blend.h"
#include "commands/layer/layerscalekernels.h"
#include "compose/workers.h"
#include "core/intsine.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace kv {

namespace {

// a / b rounded toward minus infinity, for b > 0.
constexpr int64_t floorDiv(int64_t a, int64_t b) { return a / b - (a % b < 0 ? 1 : 0); }

// Source index x reflected back into 0..n - 1 about the picture's edges:
// -1 reads 0, -2 reads 1, n reads n - 1.
int32_t mirrored(int64_t x, int32_t n)
{
    const int64_t m = x - floorDiv(x, 2 * int64_t{n}) * 2 * n;
    return static_cast<int32_t>(m < n ? m : 2 * n - 1 - m);
}

int32_t clamped(int64_t x, int32_t n) { return static_cast<int32_t>(std::clamp<int64_t>(x, 0, n - 1)); }

// One axis of a scale: the source from `start` hundredths over `span`
// hundredths is laid over `out` hundredths of output, of which `count`
// whole pixels are made; the source picture has `size` pixels this way.
struct AxisMap {
    int64_t start, span, out;
    int32_t size, count;

    // The source place under the centre of output pixel i, in 1/256
    // pixels, rounded down: 256 (start / 100 + (i + 1/2) span / out).
    int64_t centre(int32_t i) const
    {
        return floorDiv((start * 2 * out + (2 * int64_t{i} + 1) * 100 * span) * 32, 25 * out);
    }
    bool inside(int64_t c) const { return c >= 0 && c < int64_t{size} * 256; }
};

// ---- Method 41: bilinear at pixel centres.

// Output i blends the two pixels around its centre's place less half a
// pixel, by the place's 1/256 fraction; beside an edge both are the edge
// pixel.
BilinearAxis centreAxis(const AxisMap& m)
{
    BilinearAxis axis;
    axis.index.resize(static_cast<size_t>(m.count), -1);
    axis.weight.resize(static_cast<size_t>(m.count), 0);
    for (int32_t i = 0; i < m.count; ++i) {
        const int64_t c = m.centre(i);
        if (!m.inside(c)) continue;
        const int64_t p = c - 128, x = p >> 8;
        const auto k = static_cast<size_t>(i);
        if (x < 0)
            axis.index[k] = 0;
        else if (x >= m.size - 1)
            axis.index[k] = m.size - 1;
        else {
            axis.index[k] = static_cast<int32_t>(x);
            axis.weight[k] = static_cast<uint32_t>(p & 255);
        }
    }
    return axis;
}

// ---- Methods 31 and 51: separable resampling over taps.

constexpr int weightBits = 14;
constexpr int32_t weightOne = 1 << weightBits;

// For each output along an axis the source pixels it sums and their
// weights, which add up to weightOne; an output without taps lies outside
// the source and becomes 0.
struct Taps {
    std::vector<uint32_t> begin{0};  // output i's taps are [begin[i], begin[i + 1])
    std::vector<int32_t> index;
    std::vector<int32_t> weight;

    bool inside(int32_t i) const { return begin[static_cast<size_t>(i)] < begin[static_cast<size_t>(i) + 1]; }
    void close() { begin.push_back(static_cast<uint32_t>(index.size())); }

    // Appends taps at `indices` weighing raw[k] / total each, rounded
    // cumulatively so that they add up to weightOne exactly; taps left
    // weighing nothing are dropped.
    void add(const std::vector<int32_t>& indices, const std::vector<int64_t>& raw, int64_t total)
    {
        int64_t sum = 0, before = 0;
        for (size_t k = 0; k < indices.size(); ++k) {
            sum += raw[k];
            const int64_t upTo = floorDiv(2 * sum * weightOne + total, 2 * total);
            if (upTo != before) {
                index.push_back(indices[k]);
                weight.push_back(static_cast<int32_t>(upTo - before));
            }
            before = upTo;
        }
        close();
    }
};

// Kernel values are held in 1/2^30 units.
constexpr int64_t one30 = int64_t{1} << 30;
constexpr int64_t piOne30 = piQ60 >> 30;

// sin(pi n / d) in 1/2^30 units, rounded.
constexpr int64_t sinPi(int64_t n, int64_t d) { return (sinPiFraction(n, d) + (int64_t{1} << 29)) >> 30; }

// Lanczos-3, sinc(x) sinc(x / 3), at x = d / 256 for d = 0..768, in 1/2^30
// units.
constexpr std::array<int64_t, 769> lanczosTable = [] {
    std::array<int64_t, 769> t{};
    t[0] = one30;
    for (int64_t d = 1; d < 768; ++d) {
        const int64_t x = piOne30 * d / 256, x3 = piOne30 * d / 768;
        t[static_cast<size_t>(d)] = (sinPi(d, 256) * one30 / x) * (sinPi(d, 768) * one30 / x3) / one30;
    }
    return t;
}();

// 256 w(k / 256) times 65536: for h = k / 256, 256 w(h) 65536 is
// 2^24 - 512 k^2 + k^3 up to k = 256 and 2^26 - 2^19 k + 1280 k^2 - k^3
// beyond, exact integers.
constexpr std::array<int32_t, 513> cubic = [] {
    std::array<int32_t, 513> t{};
    for (int64_t k = 0; k <= 512; ++k)
        t[static_cast<size_t>(k)] = static_cast<int32_t>(
            k <= 256 ? (int64_t{1} << 24) - 512 * k * k + k * k * k
                     : (int64_t{1} << 26) - (int64_t{1} << 19) * k + 1280 * k * k - k * k * k);
    return t;
}();

// The kernel taps of every output: `reach` taps either side of the place
// half a pixel before the centre (taps x - reach + 1 .. x + reach around
// its pixel x), weighing kernel(distance in 1/256 pixels), read at
// where(index).
template <typename Kernel, typename Where>
Taps kernelTaps(const AxisMap& m, int32_t reach, Kernel kernel, Where where)
{
    Taps taps;
    std::vector<int32_t> indices;
    std::vector<int64_t> raw;
    for (int32_t i = 0; i < m.count; ++i) {
        const int64_t c = m.centre(i);
        if (!m.inside(c)) {
            taps.close();
            continue;
        }
        const int64_t p = c - 128, x = p >> 8, f = p & 255;
        indices.clear();
        raw.clear();
        int64_t total = 0;
        for (int64_t k = 1 - reach; k <= reach; ++k) {
            indices.push_back(where(x + k));
            raw.push_back(kernel(k * 256 > f ? k * 256 - f : f - k * 256));
            total += raw.back();
        }
        taps.add(indices, raw, total);
    }
    return taps;
}

Taps bicubicTaps(const AxisMap& m)
{
    return kernelTaps(m, 2, [](int64_t d) { return int64_t{cubic[static_cast<size_t>(d)]}; },
                      [&](int64_t x) { return clamped(x, m.size); });
}

Taps lanczosTaps(const AxisMap& m)
{
    return kernelTaps(m, 3, [](int64_t d) { return lanczosTable[static_cast<size_t>(d)]; },
                      [&](int64_t x) { return mirrored(x, m.size); });
}

// Shrinking: output i averages the source under it,
// [start / 100 + i span / out, start / 100 + (i + 1) span / out), each
// pixel by how much of it lies there; parts past an edge are mirrored back.
// Everything is counted in 1/(100 out) pixels, where it is exact.
Taps areaTaps(const AxisMap& m)
{
    Taps taps;
    const int64_t unit = 100 * m.out;
    std::vector<int64_t> under(static_cast<size_t>(m.size), 0);
    std::vector<int32_t> indices;
    std::vector<int64_t> raw;
    for (int32_t i = 0; i < m.count; ++i) {
        if (!m.inside(m.centre(i))) {
            taps.close();
            continue;
        }
        const int64_t a = m.start * m.out + i * 100 * m.span, b = a + 100 * m.span;
        int32_t lo = m.size, hi = -1;
        const int64_t first = floorDiv(a, unit), last = floorDiv(b - 1, unit);
        // Any 2 size whole pixels between the first and the last mirror onto
        // every pixel twice: a window far wider than the picture is summed
        // in rounds of them.
        const int64_t period = 2 * int64_t{m.size}, rounds = std::max<int64_t>(last - first - 1, 0) / period;
        if (rounds) {
            for (int64_t& u : under) u += 2 * rounds * unit;
            lo = 0;
            hi = m.size - 1;
        }
        for (int64_t x = first; x <= last; x += x == first ? 1 + rounds * period : 1) {
            const int32_t at = mirrored(x, m.size);
            under[static_cast<size_t>(at)] += std::min(b, (x + 1) * unit) - std::max(a, x * unit);
            lo = std::min(lo, at);
            hi = std::max(hi, at);
        }
        indices.clear();
        raw.clear();
        for (int32_t x = lo; x <= hi; ++x) {
            int64_t& u = under[static_cast<size_t>(x)];
            if (!u) continue;
            indices.push_back(x);
            raw.push_back(u);
            u = 0;
        }
        taps.add(indices, raw, b - a);
    }
    return taps;
}

uint8_t toByte(int32_t sum) { return static_cast<uint8_t>(std::clamp((sum + weightOne / 2) >> weightBits, 0, 255)); }

// The column taps laid out for the pass along an output row: `stride` taps
// for every output (an even number), padded with weightless ones, each
// tap's place in bytes from the line's first pixel. An output without taps
// (outside the source) sums to 0.
struct RowTaps {
    int32_t stride = 0;
    std::vector<int32_t> offset, weight;
};

RowTaps rowTaps(const Taps& t, int32_t firstColumn)
{
    RowTaps r;
    const size_t count = t.begin.size() - 1;
    for (size_t i = 0; i < count; ++i)
        r.stride = std::max<int32_t>(r.stride, static_cast<int32_t>(t.begin[i + 1] - t.begin[i]));
    r.stride += r.stride & 1;
    const auto stride = static_cast<size_t>(r.stride);
    r.offset.resize(count * stride, 0);
    r.weight.resize(count * stride, 0);
    for (size_t i = 0; i < count; ++i) {
        for (uint32_t k = t.begin[i]; k < t.begin[i + 1]; ++k) {
            r.offset[i * stride + (k - t.begin[i])] = (t.index[k] - firstColumn) * 4;
            r.weight[i * stride + (k - t.begin[i])] = t.weight[k];
        }
    }
    return r;
}

// N taps a pixel, or the stride when N is 0.
template <size_t N>
void acrossTaps(uint32_t* out, const uint8_t* line, const int32_t* offset, const int32_t* weight, size_t runtimeStride,
                size_t count)
{
    const size_t stride = N ? N : runtimeStride;
    for (size_t i = 0; i < count; ++i, offset += stride, weight += stride) {
        int32_t s0 = 0, s1 = 0, s2 = 0, s3 = 0;
        for (size_t k = 0; k < stride; ++k) {
            const uint8_t* px = line + offset[k];
            const int32_t w = weight[k];
            s0 += w * px[0];
            s1 += w * px[1];
            s2 += w * px[2];
            s3 += w * px[3];
        }
        const uint8_t pixel[4] = {toByte(s0), toByte(s1), toByte(s2), toByte(s3)};
        std::memcpy(out + i, pixel, 4);
    }
}

// The build of the pass along a row for `variant`: the vector one where
// there is one and this processor runs it.
AcrossKernel acrossFor(PixelVariant variant)
{
    const bool vector = variant == PixelVariant::Sse2 || variant == PixelVariant::Avx2;
#if defined(__x86_64__) || defined(__i386__)
    if (vector && variantAvailable(PixelVariant::Sse2, probeCpu())) return &acrossSse2;
#endif
    (void)vector;
    return &acrossReference;
}

struct ResamplePlan {
    TargetPicture target;
    SourcePicture source;
    Taps rows;
    RowTaps columns;
    AcrossKernel across;
    int32_t firstColumn = 0, columnCount = 0;  // the source columns the columns' taps read
    std::vector<std::pair<int32_t, int32_t>> used;  // [begin, end) of those read, from firstColumn
};

// Output rows [first, end): each one's source rows summed into a line of
// bytes (every channel alike), rounded and held in 0..255, then the line's
// pixels summed along the row likewise.
void resampleRows(const ResamplePlan& p, int32_t first, int32_t end)
{
    std::vector<int32_t> sums(static_cast<size_t>(p.columnCount) * 4);
    std::vector<uint8_t> line(sums.size());
    for (int32_t j = first; j < end; ++j) {
        uint32_t* out = p.target.pixels + static_cast<size_t>(j) * static_cast<size_t>(p.target.pitch);
        if (!p.rows.inside(j) || p.columnCount == 0) {
            std::fill_n(out, p.target.width, 0u);
            continue;
        }
        const uint32_t tapsFrom = p.rows.begin[static_cast<size_t>(j)];
        const uint32_t tapsTo = p.rows.begin[static_cast<size_t>(j) + 1];
        // The bytes of source row y from the first column read.
        const auto sourceBytes = [&p](int32_t y) {
            return reinterpret_cast<const uint8_t*>(p.source.pixels + static_cast<size_t>(y) *
                                                                          static_cast<size_t>(p.source.pitch) +
                                                    p.firstColumn);
        };
        for (const auto& [from, to] : p.used) {
            const size_t at = static_cast<size_t>(from) * 4, n = static_cast<size_t>(to - from) * 4;
            int32_t* sum = sums.data() + at;
            uint8_t* bytes = line.data() + at;
            std::fill_n(sum, n, 0);
            for (uint32_t t = tapsFrom; t < tapsTo; ++t) {
                // Weights and bytes both fit 16 bits, which lets the sums
                // run on 16-bit multiplies; the last tap ends in the bytes.
                const auto w = static_cast<int16_t>(p.rows.weight[t]);
                const uint8_t* src = sourceBytes(p.rows.index[t]) + at;
                if (t + 1 < tapsTo)
                    for (size_t b = 0; b < n; ++b) sum[b] += int32_t{w} * static_cast<int16_t>(src[b]);
                else
                    for (size_t b = 0; b < n; ++b)
                        bytes[b] = toByte(sum[b] + int32_t{w} * static_cast<int16_t>(src[b]));
            }
        }
        p.across(out, line.data(), p.columns.offset.data(), p.columns.weight.data(),
                 static_cast<size_t>(p.columns.stride), static_cast<size_t>(p.target.width));
    }
}

void resample(const TargetPicture& target, const SourcePicture& source, const Taps& columns, Taps rows,
              const BilinearOptions& options)
{
    ResamplePlan p{target, source, std::move(rows), {}, acrossFor(options.variant), 0, 0, {}};
    if (!columns.index.empty()) {
        const auto [lo, hi] = std::minmax_element(columns.index.begin(), columns.index.end());
        p.firstColumn = *lo;
        p.columnCount = *hi - *lo + 1;
    }
    p.columns = rowTaps(columns, p.firstColumn);
    // Shrinking across, the columns between the taps are not read: the
    // sums down skip them.
    std::vector<uint8_t> read(static_cast<size_t>(p.columnCount), 0);
    for (int32_t x : columns.index) read[static_cast<size_t>(x - p.firstColumn)] = 1;
    for (int32_t x = 0; x < p.columnCount; ++x) {
        if (!read[static_cast<size_t>(x)]) continue;
        if (p.used.empty() || p.used.back().second != x)
            p.used.push_back({x, x + 1});
        else
            ++p.used.back().second;
    }
    auto band = [&p](int32_t first, int32_t end) { resampleRows(p, first, end); };
    // The job's size: the pixels written and the source pixels read.
    const uint64_t work = static_cast<uint64_t>(target.width) * static_cast<uint64_t>(target.height) +
                          static_cast<uint64_t>(std::count(read.begin(), read.end(), 1)) * p.rows.index.size();
    if (options.pooled)
        runRowBands(target.height, work, band);
    else
        band(0, target.height);
}

}  // namespace

const std::array<int32_t, 513>& cubicTable() { return cubic; }

void acrossReference(uint32_t* out, const uint8_t* line, const int32_t* offset, const int32_t* weight, size_t stride,
                     size_t count)
{
    withStride(stride, [&](auto n) { acrossTaps<decltype(n)::value>(out, line, offset, weight, stride, count); });
}

void scaleRectangle(const TargetPicture& target, const SourcePicture& source, FineRect rect, int64_t widthFine,
                    int64_t heightFine, ScaleMethod method, const BilinearOptions& options)
{
    if (rect.empty() || !target.pixels) return;
    for (int64_t* v : {&rect.left, &rect.top, &rect.right, &rect.bottom}) *v = std::clamp(*v, -fineLimit, fineLimit);
    constexpr int64_t mostFine = 8192 * 100 + 99;
    widthFine = std::clamp<int64_t>(widthFine, 100, mostFine);
    heightFine = std::clamp<int64_t>(heightFine, 100, mostFine);
    const TargetPicture out{target.pixels, std::min(target.width, static_cast<int32_t>(widthFine / 100)),
                            std::min(target.height, static_cast<int32_t>(heightFine / 100)), target.pitch};
    if (out.width < 1 || out.height < 1) return;
    const bool hasSource = source.pixels && source.width > 0 && source.height > 0 && source.pitch >= source.width;
    const AxisMap columns{rect.left, rect.right - rect.left + 100, widthFine, hasSource ? source.width : 0, out.width};
    const AxisMap rows{rect.top, rect.bottom - rect.top + 100, heightFine, hasSource ? source.height : 0, out.height};
    const auto narrow = [](int64_t v) { return static_cast<int32_t>(v); };  // within +-2 fineLimit
    switch (method) {
    case ScaleMethod::Nearest:
        scaleNearest(out, source, narrow(floorDiv(rect.left, 100)), narrow(floorDiv(rect.top, 100)),
                     narrow(floorDiv(rect.right, 100)), narrow(floorDiv(rect.bottom, 100)));
        break;
    case ScaleMethod::Bilinear:
        scaleBilinear(out, source,
                      {narrow(rect.left), narrow(rect.top), narrow(rect.right - rect.left),
                       narrow(rect.bottom - rect.top), narrow(widthFine), narrow(heightFine)},
                      options);
        break;
    case ScaleMethod::FastBilinear:
        scaleBilinearAxes(out, source, centreAxis(columns), centreAxis(rows), options);
        break;
    case ScaleMethod::Bicubic: resample(out, source, bicubicTaps(columns), bicubicTaps(rows), options); break;
    case ScaleMethod::Window: {
        const auto taps = [](const AxisMap& m) { return m.span > m.out ? areaTaps(m) : lanczosTaps(m); };
        resample(out, source, taps(columns), taps(rows), options);
        break;
    }
    }
}

}  // namespace kv
