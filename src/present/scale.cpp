// Nearest-neighbour and bilinear scaling, the reference row kernels and the
// choice of build.
#include "present/scale.h"

#include "compose/workers.h"
#include "present/scalekernels.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <utility>
#include <vector>

namespace kv {

namespace {

bool usable(int32_t width, int32_t height, int32_t pitch, const void* pixels)
{
    return pixels && width > 0 && height > 0 && pitch >= width;
}

bool usable(const SourcePicture& p) { return usable(p.width, p.height, p.pitch, p.pixels); }
bool usable(const TargetPicture& p) { return usable(p.width, p.height, p.pitch, p.pixels); }

uint32_t* targetRow(const TargetPicture& t, int32_t y)
{
    return t.pixels + static_cast<size_t>(y) * static_cast<size_t>(t.pitch);
}
const uint32_t* sourceRow(const SourcePicture& s, int64_t y)
{
    return s.pixels + static_cast<size_t>(y) * static_cast<size_t>(s.pitch);
}

void clearRow(uint32_t* row, int32_t width) { std::fill_n(row, width, 0u); }

// (f - 128) * 1.25 + 128 is (5f - 128) / 4 exactly, and the integer division
// truncates toward zero as a cast does (127 gives 126.75, so 126).
constexpr std::array<uint8_t, 256> sharpenTable = [] {
    std::array<uint8_t, 256> t{};
    for (int f = 0; f < 256; ++f) t[static_cast<size_t>(f)] = static_cast<uint8_t>(std::clamp((5 * f - 128) / 4, 0, 255));
    return t;
}();

void referenceHorizontal(uint32_t* out, const uint32_t* row, const int32_t* x, const uint32_t* weight, size_t count)
{
    for (size_t k = 0; k < count; ++k) out[k] = blendPixel(row[x[k]], row[x[k] + 1], weight[k]);
}

void referenceVertical(uint32_t* out, const uint32_t* top, const uint32_t* bottom, uint32_t weight, size_t count)
{
    for (size_t k = 0; k < count; ++k) out[k] = blendPixel(top[k], bottom[k], weight);
}

constexpr BilinearKernels referenceKernels{&referenceHorizontal, &referenceVertical};

const BilinearKernels* kernelsFor(PixelVariant v)
{
    switch (v) {
    case PixelVariant::Reference: return &referenceKernels;
#if defined(__x86_64__) || defined(__i386__)
    case PixelVariant::Sse2: return &sse2BilinearKernels;
#endif
#if defined(__x86_64__)
    case PixelVariant::Avx2: return &avx2BilinearKernels;
#endif
    default: return nullptr;
    }
}

bool runnable(PixelVariant v, const CpuFeatures& cpu) { return kernelsFor(v) && variantAvailable(v, cpu); }

// Output i samples at pos(i) = i * 256 * srcSpan / divisor, 8 fractional
// bits, truncated as a 64-bit division truncates. With a = 256 srcSpan =
// q divisor + r, i a = i q divisor + i r and both parts share a's sign, so
// pos(i) = i q + i r / divisor. Neither product overflows: |i r| < 2^31 *
// 2^31, and i <= (dstSpan - 100) / 100 keeps |i q| within |a| / 100.
BilinearAxis makeAxis(int32_t outCount, int32_t srcSpan, int32_t dstSpan, int32_t origin, int32_t srcSize)
{
    const int64_t divisor = dstSpan == 100 ? 100 : int64_t{dstSpan} - 100;
    const int64_t a = int64_t{srcSpan} * 256, q = a / divisor, r = a % divisor;
    const int64_t shift = origin / 100;
    BilinearAxis axis;
    axis.index.resize(static_cast<size_t>(outCount));
    axis.weight.resize(static_cast<size_t>(outCount));
    for (int32_t i = 0; i < outCount; ++i) {
        const int64_t pos = i * q + i * r / divisor;
        const int64_t whole = (pos >> 8) + shift;
        const bool inside = whole >= 0 && whole < srcSize;
        axis.index[static_cast<size_t>(i)] = inside ? static_cast<int32_t>(whole) : -1;
        axis.weight[static_cast<size_t>(i)] = inside ? sharpenTable[static_cast<size_t>(pos & 255)] : 0;
    }
    return axis;
}

// Columns in runs of one kind: outside the source, on the last column (whose
// right neighbour is itself), or with both neighbours inside.
enum class ColumnKind { Outside, Last, Pair };

struct ColumnRun {
    ColumnKind kind;
    int32_t begin, end;
};

std::vector<ColumnRun> columnRuns(const BilinearAxis& columns, int32_t srcWidth)
{
    std::vector<ColumnRun> runs;
    for (size_t i = 0; i < columns.index.size(); ++i) {
        const int32_t x = columns.index[i];
        const ColumnKind kind = x < 0 ? ColumnKind::Outside : x == srcWidth - 1 ? ColumnKind::Last : ColumnKind::Pair;
        if (runs.empty() || runs.back().kind != kind)
            runs.push_back({kind, static_cast<int32_t>(i), static_cast<int32_t>(i) + 1});
        else
            ++runs.back().end;
    }
    return runs;
}

struct BilinearPlan {
    TargetPicture target;  // cut to the output size
    SourcePicture source;
    BilinearAxis columns, rows;
    std::vector<ColumnRun> runs;
    const BilinearKernels* kernels;
    bool rowReuse;
};

// The horizontal pass of one source row into a row of the output's width.
void horizontalPass(const BilinearPlan& p, const uint32_t* src, uint32_t* out)
{
    const int32_t* x = p.columns.index.data();
    const uint32_t* w = p.columns.weight.data();
    for (const ColumnRun& run : p.runs) {
        switch (run.kind) {
        case ColumnKind::Outside: std::fill(out + run.begin, out + run.end, 0u); break;
        case ColumnKind::Last:
            for (int32_t i = run.begin; i < run.end; ++i) out[i] = blendPixel(src[x[i]], src[x[i]], w[i]);
            break;
        case ColumnKind::Pair:
            p.kernels->horizontal(out + run.begin, src, x + run.begin, w + run.begin,
                                  static_cast<size_t>(run.end - run.begin));
            break;
        }
    }
}

// The horizontal passes of the two source rows last used, so that each
// source row is passed once for all the output rows that blend it.
class RowCache {
public:
    explicit RowCache(const BilinearPlan& plan) : plan_(plan)
    {
        for (Slot& s : slots_) s.pixels.resize(static_cast<size_t>(plan.target.width));
    }

    void forget()
    {
        for (Slot& s : slots_) s.row = -1;
    }

    // Source row y passed; the slot holding row `keep` is not reused.
    const uint32_t* row(int32_t y, int32_t keep)
    {
        for (Slot& s : slots_)
            if (s.row == y) return s.pixels.data();
        Slot& s = slots_[0].row == keep ? slots_[1] : slots_[0];
        horizontalPass(plan_, sourceRow(plan_.source, y), s.pixels.data());
        s.row = y;
        return s.pixels.data();
    }

private:
    struct Slot {
        int32_t row = -1;
        std::vector<uint32_t> pixels;
    };
    const BilinearPlan& plan_;
    std::array<Slot, 2> slots_;
};

void bilinearRows(const BilinearPlan& p, int32_t first, int32_t end)
{
    const int32_t width = p.target.width, lastRow = p.source.height - 1;
    RowCache cache(p);
    for (int32_t j = first; j < end; ++j) {
        uint32_t* out = targetRow(p.target, j);
        const int32_t y = p.rows.index[static_cast<size_t>(j)];
        const uint32_t fy = p.rows.weight[static_cast<size_t>(j)];
        if (y < 0) {
            clearRow(out, width);
            continue;
        }
        if (!p.rowReuse) cache.forget();
        // The row below weighs nothing at fy = 0; below the last row is that row.
        const int32_t below = y == lastRow ? y : y + 1;
        const uint32_t* top = cache.row(y, fy ? below : -1);
        if (fy == 0) {
            std::memcpy(out, top, static_cast<size_t>(width) * sizeof(uint32_t));
            continue;
        }
        p.kernels->vertical(out, top, cache.row(below, y), fy, static_cast<size_t>(width));
    }
}

}  // namespace

const BilinearKernels& referenceBilinearKernels() { return referenceKernels; }

uint8_t sharpenFraction(uint8_t f) { return sharpenTable[f]; }

void scaleNearest(const TargetPicture& target, const SourcePicture& source, int32_t left, int32_t top, int32_t right,
                  int32_t bottom)
{
    if (!usable(target)) return;
    const bool hasSource = usable(source);
    // |i stepX| < |right - left + 1| << 16 <= 2^48 for i below the width.
    const int64_t stepX = (int64_t{right} - left + 1) * 65536 / target.width;
    const int64_t stepY = (int64_t{bottom} - top + 1) * 65536 / target.height;
    // Columns map in order, so those inside the source are one run,
    // [insideBegin, insideEnd).
    std::vector<int32_t> columns(static_cast<size_t>(target.width));
    int32_t insideBegin = target.width, insideEnd = target.width;
    for (int32_t i = 0; i < target.width; ++i) {
        const int64_t x = left + ((i * stepX) >> 16);
        const bool inside = hasSource && x >= 0 && x < source.width;
        if (inside && insideBegin == target.width) insideBegin = i;
        if (inside) insideEnd = i + 1;
        columns[static_cast<size_t>(i)] = inside ? static_cast<int32_t>(x) : -1;
    }
    const uint64_t pixels = static_cast<uint64_t>(target.width) * static_cast<uint64_t>(target.height);
    runRowBands(target.height, pixels, [&](int32_t first, int32_t end) {
        int64_t previous = -1;  // the source row of output row j - 1 of this band
        for (int32_t j = first; j < end; ++j) {
            uint32_t* out = targetRow(target, j);
            const int64_t y = top + ((j * stepY) >> 16);
            if (!hasSource || y < 0 || y >= source.height) {
                clearRow(out, target.width);
                previous = -1;
                continue;
            }
            // An enlarged row repeats the one above it.
            if (std::exchange(previous, y) == y) {
                std::memcpy(out, targetRow(target, j - 1), static_cast<size_t>(target.width) * sizeof(uint32_t));
                continue;
            }
            const uint32_t* src = sourceRow(source, y);
            std::fill(out, out + insideBegin, 0u);
            for (int32_t i = insideBegin; i < insideEnd; ++i) out[i] = src[columns[static_cast<size_t>(i)]];
            std::fill(out + insideEnd, out + target.width, 0u);
        }
    });
}

BilinearSpans wholePictureSpans(int32_t width, int32_t height, int32_t outWidth, int32_t outHeight)
{
    // Sizes beyond 21 million pixels saturate rather than wrap.
    const auto hundredths = [](int64_t pixels) {
        return static_cast<int32_t>(std::clamp<int64_t>(pixels * 100, INT32_MIN, INT32_MAX));
    };
    BilinearSpans s;
    s.srcSpanX = hundredths(int64_t{width} - 1);
    s.srcSpanY = hundredths(int64_t{height} - 1);
    s.dstSpanX = hundredths(outWidth);
    s.dstSpanY = hundredths(outHeight);
    return s;
}

BilinearOptions bilinearOptions(const CpuFeatures& cpu, bool simdAllowed)
{
    BilinearOptions o;
    if (!simdAllowed) return o;
    for (PixelVariant v : {PixelVariant::Avx2, PixelVariant::Sse2}) {
        if (runnable(v, cpu)) {
            o.variant = v;
            o.pooled = true;
            break;
        }
    }
    return o;
}

bool bilinearVariantAvailable(PixelVariant variant) { return runnable(variant, probeCpu()); }

void scaleBilinear(const TargetPicture& target, const SourcePicture& source, const BilinearSpans& spans,
                   const BilinearOptions& options)
{
    if (!usable(target)) return;
    const int32_t width = std::min(target.width, spans.dstSpanX / 100);
    const int32_t height = std::min(target.height, spans.dstSpanY / 100);
    if (width < 1 || height < 1) return;
    // Without a source every place is outside it.
    const bool hasSource = usable(source);
    const int32_t srcWidth = hasSource ? source.width : 0, srcHeight = hasSource ? source.height : 0;
    scaleBilinearAxes(target, source, makeAxis(width, spans.srcSpanX, spans.dstSpanX, spans.originX, srcWidth),
                      makeAxis(height, spans.srcSpanY, spans.dstSpanY, spans.originY, srcHeight), options);
}

void scaleBilinearAxes(const TargetPicture& target, const SourcePicture& source, BilinearAxis columns,
                       BilinearAxis rows, const BilinearOptions& options)
{
    if (!usable(target)) return;
    BilinearPlan p{target, source, std::move(columns), std::move(rows), {}, &referenceKernels, options.rowReuse};
    // A place outside the source (all of them without one) is -1, and a
    // weight is a byte.
    const bool hasSource = usable(source);
    const auto within = [](BilinearAxis& axis, int32_t size) {
        axis.weight.resize(axis.index.size());
        for (size_t i = 0; i < axis.index.size(); ++i) {
            if (axis.index[i] < 0 || axis.index[i] >= size) axis.index[i] = -1;
            axis.weight[i] &= 255;
        }
    };
    within(p.columns, hasSource ? source.width : 0);
    within(p.rows, hasSource ? source.height : 0);
    const auto cut = [](int32_t size, const BilinearAxis& axis) {
        return static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(size), axis.index.size()));
    };
    p.target.width = cut(target.width, p.columns);
    p.target.height = cut(target.height, p.rows);
    if (p.target.width < 1 || p.target.height < 1) return;
    if (runnable(options.variant, probeCpu())) p.kernels = kernelsFor(options.variant);
    p.runs = columnRuns(p.columns, hasSource ? source.width : 0);
    auto band = [&p](int32_t first, int32_t end) { bilinearRows(p, first, end); };
    if (options.pooled)
        runRowBands(p.target.height,
                    static_cast<uint64_t>(p.target.width) * static_cast<uint64_t>(p.target.height), band);
    else
        band(0, p.target.height);
}

}  // namespace kv
