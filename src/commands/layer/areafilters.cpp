#include "commands/layer/areafilters.h"

#include "compose/workers.h"
#include "core/intsine.h"
#include "present/scale.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cstring>

namespace kv {

namespace {

constexpr uint32_t alphaMask = 0xFF000000u;

uint32_t settled(uint32_t p) { return (p & alphaMask) ? p : transparentPixel; }

// The pixels of a rectangle, copied row by row: what every filter here
// reads while it writes the rectangle.
struct Area {
    std::vector<uint32_t> pixels;
    int32_t width = 0, height = 0;

    Area(const Image& image, const PixelRect& rect) : width(rect.width()), height(rect.height())
    {
        pixels.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
        const size_t stride = static_cast<size_t>(image.width());
        for (int32_t y = 0; y < height; ++y)
            std::copy_n(image.pixels() + static_cast<size_t>(rect.top + y) * stride + rect.left, width, row(y));
    }
    uint32_t* row(int32_t y) { return pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(width); }
    const uint32_t* row(int32_t y) const { return pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(width); }
    uint32_t at(int32_t x, int32_t y) const { return row(y)[x]; }
};

// Where a filter writes: row y of the rectangle, counted from its top.
struct Target {
    uint32_t* first;  // the rectangle's top left pixel
    size_t stride;
    Target(Image& image, const PixelRect& rect)
        : first(image.pixels() + static_cast<size_t>(rect.top) * static_cast<size_t>(image.width()) + rect.left),
          stride(static_cast<size_t>(image.width()))
    {
    }
    uint32_t* row(int32_t y) const { return first + static_cast<size_t>(y) * stride; }
};

// ---- Sine ----------------------------------------------------------------

// sin(t / 10 degrees) for t = 0..900 in 60 fractional bits.
constexpr std::array<uint64_t, 901> quarterSine = [] {
    std::array<uint64_t, 901> table{};
    for (int64_t t = 0; t <= 900; ++t) table[static_cast<size_t>(t)] = static_cast<uint64_t>(sinPiFraction(t, 1800));
    return table;
}();

template <int Bits>
constexpr std::array<int32_t, 901> roundedQuarter = [] {
    std::array<int32_t, 901> table{};
    for (size_t t = 0; t <= 900; ++t)
        table[t] = static_cast<int32_t>((quarterSine[t] + (uint64_t{1} << (59 - Bits))) >> (60 - Bits));
    return table;
}();
static_assert(roundedQuarter<16>[300] == 32768 && roundedQuarter<16>[900] == 65536 && roundedQuarter<8>[900] == 256);

template <int Bits>
int32_t sineOf(int64_t t)
{
    const auto m = static_cast<int32_t>(((t % 3600) + 3600) % 3600);
    const auto& q = roundedQuarter<Bits>;
    if (m <= 900) return q[static_cast<size_t>(m)];
    if (m <= 1800) return q[static_cast<size_t>(1800 - m)];
    if (m <= 2700) return -q[static_cast<size_t>(m - 1800)];
    return -q[static_cast<size_t>(3600 - m)];
}

// ---- Blur ----------------------------------------------------------------

// n / d rounded down for n < 2^25, by one multiplication: with
// 2^(l - 1) < d <= 2^l and m = floor(2^(25 + l) / d) + 1, m d exceeds
// 2^(25 + l) by at most 2^l, so n m / 2^(25 + l) stays below the next whole
// number above n / d.
struct Divider {
    uint32_t multiplier = 1;  // below 2^26 + 2
    int shift = 0;
    explicit Divider(uint32_t d)
    {
        shift = 25 + std::bit_width(d - 1);
        multiplier = static_cast<uint32_t>((uint64_t{1} << shift) / d + 1);
    }
    uint32_t operator()(uint32_t n) const { return static_cast<uint32_t>((uint64_t{n} * multiplier) >> shift); }
};
constexpr uint32_t largestNumerator = uint32_t{1} << 25;

// The kernel as boxes: a box of half width h adds its weight to the taps
// -h..h, and the kernel is the boxes' sum. Boxes are narrowest first.
struct Box {
    int32_t half;
    uint32_t weight;
};

struct BlurPlan {
    const std::vector<uint32_t>& weights;
    int32_t radius;
    std::vector<Box> boxes;
    uint32_t total = 0;
    Divider divide;

    static uint32_t sum(const std::vector<uint32_t>& w)
    {
        uint32_t s = 0;
        for (uint32_t x : w) s += x;
        return s;
    }
    explicit BlurPlan(const BlurKernel& k)
        : weights(k.weights), radius(k.radius()), total(sum(k.weights)), divide(total)
    {
        assert(total > 0 && total * 255u < largestNumerator);
        for (int32_t h = 0; h <= radius; ++h) {
            const uint32_t here = weights[static_cast<size_t>(radius + h)];
            const uint32_t beyond = h < radius ? weights[static_cast<size_t>(radius + h + 1)] : 0;
            assert(here >= beyond);
            if (here != beyond) boxes.push_back({h, here - beyond});
        }
    }
};

// One pass of the blur over positions [first, end) of a line whose element
// q is `count` bytes at element(q), for q from first - radius to
// end + radius (the caller repeats the edge elements past the line's
// ends); position p's bytes go to output(p). `sums` holds (boxes + 1) x
// count numbers.
template <class Element, class Output>
void blurLine(const BlurPlan& plan, bool running, Element element, Output output, size_t count, int32_t first,
              int32_t end, uint32_t* sums)
{
    if (!running) {
        for (int32_t p = first; p < end; ++p) {
            uint8_t* out = output(p);
            for (size_t k = 0; k < count; ++k) {
                uint32_t acc = 0;
                for (int32_t d = -plan.radius; d <= plan.radius; ++d)
                    acc += plan.weights[static_cast<size_t>(plan.radius + d)] * element(p + d)[k];
                out[k] = static_cast<uint8_t>(acc / plan.total);
            }
        }
        return;
    }
    const size_t boxCount = plan.boxes.size();
    // Each box's sum at `first`, widened from the box inside it.
    for (size_t j = 0; j < boxCount; ++j) {
        uint32_t* s = sums + j * count;
        const int32_t from = j == 0 ? 0 : plan.boxes[j - 1].half + 1;
        if (j == 0)
            std::fill_n(s, count, 0u);
        else
            std::copy_n(sums + (j - 1) * count, count, s);
        for (int32_t h = from; h <= plan.boxes[j].half; ++h) {
            const uint8_t* left = element(first - h);
            const uint8_t* right = element(first + h);
            for (size_t k = 0; k < count; ++k) s[k] += h == 0 ? left[k] : left[k] + right[k];
        }
    }
    uint32_t* acc = sums + boxCount * count;
    const Divider divide = plan.divide;  // a local, which the byte stores cannot change
    for (int32_t p = first; p < end; ++p) {
        for (size_t k = 0; k < count; ++k) acc[k] = plan.boxes[0].weight * sums[k];
        for (size_t j = 1; j < boxCount; ++j) {
            const uint32_t weight = plan.boxes[j].weight;
            const uint32_t* s = sums + j * count;
            for (size_t k = 0; k < count; ++k) acc[k] += weight * s[k];
        }
        uint8_t* out = output(p);
        for (size_t k = 0; k < count; ++k) out[k] = static_cast<uint8_t>(divide(acc[k]));
        for (size_t j = 0; j < boxCount; ++j) {
            uint32_t* s = sums + j * count;
            const uint8_t* entering = element(p + plan.boxes[j].half + 1);
            const uint8_t* leaving = element(p - plan.boxes[j].half);
            for (size_t k = 0; k < count; ++k) s[k] += entering[k] - leaving[k];
        }
    }
}

const uint8_t* bytes(const uint32_t* p) { return reinterpret_cast<const uint8_t*>(p); }
uint8_t* bytes(uint32_t* p) { return reinterpret_cast<uint8_t*>(p); }

// Rows the pass along the rows takes at once, laid column by column so that
// one step along the line moves all of them (as the pass along the columns
// moves whole rows).
constexpr int32_t stripRows = 16;

// The pass along the rows, from `from` into the rows `to` gives.
template <class To>
void blurRows(const BlurPlan& plan, bool running, const uint32_t* from, int32_t width, int32_t height, To to,
              const std::function<void(int32_t, int32_t)>& finish)
{
    const int32_t pad = plan.radius + 1;
    const auto strips = (height + stripRows - 1) / stripRows;
    runRowBands(strips, static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * plan.boxes.size(),
                [&](int32_t firstStrip, int32_t endStrip) {
                    // Column x of the strip's rows at across[(x + pad) * stripRows], the
                    // edge columns repeated into the pads.
                    std::vector<uint32_t> across(static_cast<size_t>(width + 2 * pad) * stripRows);
                    std::vector<uint32_t> out(static_cast<size_t>(width) * stripRows);
                    std::vector<uint32_t> sums((plan.boxes.size() + 1) * 4 * stripRows);
                    for (int32_t strip = firstStrip; strip < endStrip; ++strip) {
                        const int32_t top = strip * stripRows, rows = std::min(stripRows, height - top);
                        for (int32_t i = 0; i < rows; ++i) {
                            const uint32_t* in = from + static_cast<size_t>(top + i) * static_cast<size_t>(width);
                            for (int32_t q = -pad; q < width + pad; ++q)
                                across[static_cast<size_t>(q + pad) * stripRows + static_cast<size_t>(i)] =
                                    in[std::clamp(q, 0, width - 1)];
                        }
                        blurLine(
                            plan, running,
                            [&](int32_t q) { return bytes(across.data() + static_cast<size_t>(q + pad) * stripRows); },
                            [&](int32_t p) { return bytes(out.data() + static_cast<size_t>(p) * stripRows); },
                            4 * static_cast<size_t>(rows), 0, width, sums.data());
                        for (int32_t i = 0; i < rows; ++i) {
                            uint32_t* row = to(top + i);
                            for (int32_t x = 0; x < width; ++x)
                                row[x] = out[static_cast<size_t>(x) * stripRows + static_cast<size_t>(i)];
                        }
                    }
                    if (finish) finish(firstStrip * stripRows, std::min(height, endStrip * stripRows));
                });
}

// The pass along the columns, from `from` into the rows `to` gives.
template <class To>
void blurColumns(const BlurPlan& plan, bool running, const uint32_t* from, int32_t width, int32_t height, To to,
                 const std::function<void(int32_t, int32_t)>& finish)
{
    const int32_t pad = plan.radius + 1;
    std::vector<const uint8_t*> rows(static_cast<size_t>(height + 2 * pad));
    for (int32_t q = -pad; q < height + pad; ++q)
        rows[static_cast<size_t>(q + pad)] =
            bytes(from + static_cast<size_t>(std::clamp(q, 0, height - 1)) * static_cast<size_t>(width));
    const size_t count = 4 * static_cast<size_t>(width);
    runRowBands(height, static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * plan.boxes.size(),
                [&](int32_t firstRow, int32_t endRow) {
                    std::vector<uint32_t> sums((plan.boxes.size() + 1) * count);
                    blurLine(
                        plan, running, [&](int32_t q) { return rows[static_cast<size_t>(q + pad)]; },
                        [&](int32_t p) { return bytes(to(p)); }, count, firstRow, endRow, sums.data());
                    if (finish) finish(firstRow, endRow);
                });
}

}  // namespace

int32_t sineTenths(int64_t t) { return sineOf<16>(t); }
int32_t sine256(int64_t t) { return sineOf<8>(t); }

BlurKernel blurKernel(BlurKind kind, int64_t v)
{
    const auto r = static_cast<int32_t>(std::clamp<int64_t>(v, 1, 256));
    BlurKernel k;
    k.weights.resize(static_cast<size_t>(2 * r + 1));
    // How many times the weight at distance d has been halved.
    auto halvings = [&](int32_t d) {
        switch (kind) {
        case BlurKind::Soft:
        case BlurKind::SoftRows:
        case BlurKind::SoftColumns: return d / std::max(1, r / 8);
        case BlurKind::Halving: return d;
        default: return std::max(0, d - 2 * r / 8);
        }
    };
    for (int32_t i = 0; i <= 2 * r; ++i) {
        const int32_t h = halvings(std::abs(i - r));
        k.weights[static_cast<size_t>(i)] = h >= 10 ? 0 : 512u >> h;
    }
    k.rows = kind != BlurKind::Columns && kind != BlurKind::SoftColumns;
    k.columns = kind != BlurKind::Rows && kind != BlurKind::SoftRows;
    return k;
}

void blur(Image& image, const PixelRect& rect, const BlurKernel& kernel, bool averageAlpha, BlurOptions options)
{
    if (rect.empty() || (!kernel.rows && !kernel.columns)) return;
    const Area source(image, rect);
    const Target target(image, rect);
    const BlurPlan plan(kernel);
    const int32_t w = source.width, h = source.height;
    // The alpha kept when it is not averaged, and a pixel left without
    // alpha settled.
    const std::function<void(int32_t, int32_t)> finish = [&](int32_t first, int32_t end) {
        for (int32_t y = first; y < end; ++y) {
            uint32_t* out = target.row(y);
            const uint32_t* in = source.row(y);
            for (int32_t x = 0; x < w; ++x)
                out[x] = settled(averageAlpha ? out[x] : (out[x] & ~alphaMask) | (in[x] & alphaMask));
        }
    };
    auto intoTarget = [&](int32_t y) { return target.row(y); };
    if (!kernel.columns) return blurRows(plan, options.runningSums, source.pixels.data(), w, h, intoTarget, finish);
    if (!kernel.rows) return blurColumns(plan, options.runningSums, source.pixels.data(), w, h, intoTarget, finish);
    std::vector<uint32_t> across(source.pixels.size());
    blurRows(
        plan, options.runningSums, source.pixels.data(), w, h,
        [&](int32_t y) { return across.data() + static_cast<size_t>(y) * static_cast<size_t>(w); }, nullptr);
    blurColumns(plan, options.runningSums, across.data(), w, h, intoTarget, finish);
}

void mosaic(Image& image, const PixelRect& rect, int64_t v)
{
    if (rect.empty() || v <= 1) return;
    const auto size = static_cast<int32_t>(std::min<int64_t>(v, 8192));
    const Target target(image, rect);
    const int32_t w = rect.width(), h = rect.height();
    // The grid of whole blocks overhangs the rectangle by the same amount
    // each side, the odd pixel to the right or below.
    const int32_t across = (w + size - 1) / size, down = (h + size - 1) / size;
    const int32_t x0 = -((across * size - w) / 2), y0 = -((down * size - h) / 2);
    // Each block reads only its own pixels, all of them before it writes.
    runRowBands(down, static_cast<uint64_t>(w) * static_cast<uint64_t>(h), [&](int32_t first, int32_t end) {
        for (int32_t by = first; by < end; ++by) {
            const int32_t top = std::max(0, y0 + by * size), bottom = std::min(h, y0 + (by + 1) * size);
            for (int32_t bx = 0; bx < across; ++bx) {
                const int32_t left = std::max(0, x0 + bx * size), right = std::min(w, x0 + (bx + 1) * size);
                std::array<uint64_t, 4> sum{};
                for (int32_t y = top; y < bottom; ++y) {
                    const uint32_t* row = target.row(y);
                    // Two bytes to a word: 256 pixels fill a 16-bit half to at most 65280.
                    for (int32_t from = left; from < right; from += 256) {
                        uint32_t even = 0, odd = 0;
                        for (int32_t x = from; x < std::min(right, from + 256); ++x) {
                            even += row[x] & 0x00FF00FFu;
                            odd += row[x] >> 8 & 0x00FF00FFu;
                        }
                        sum[0] += even & 0xFFFF;
                        sum[1] += odd & 0xFFFF;
                        sum[2] += even >> 16;
                        sum[3] += odd >> 16;
                    }
                }
                const auto n = static_cast<uint64_t>(bottom - top) * static_cast<uint64_t>(right - left);
                uint32_t mean = 0;
                for (int k = 0; k < 4; ++k)
                    mean |= static_cast<uint32_t>((sum[static_cast<size_t>(k)] + n / 2) / n) << (8 * k);
                mean = settled(mean);
                for (int32_t y = top; y < bottom; ++y) std::fill(target.row(y) + left, target.row(y) + right, mean);
            }
        }
    });
}

void wave(Image& image, const PixelRect& rect, WaveKind kind, int64_t v, int64_t u)
{
    if (rect.empty()) return;
    const Area source(image, rect);
    const Target target(image, rect);
    const int32_t w = source.width, h = source.height;
    // round(v sin(angle)), halves upward; beyond 2^31 every displacement
    // that is not 0 leaves any rectangle, so v is limited there first.
    const int64_t amplitude = std::clamp<int64_t>(v, -(int64_t{1} << 31), int64_t{1} << 31);
    const int64_t start = u % 360;
    auto shifts = [&](bool used, int32_t n, int32_t limit) {
        std::vector<int32_t> out(static_cast<size_t>(n));
        if (!used) return out;
        for (int32_t i = 0; i < n; ++i) {
            const int64_t d = (amplitude * sineTenths(10 * (start + i % 360)) + 32768) >> 16;
            out[static_cast<size_t>(i)] = static_cast<int32_t>(std::clamp<int64_t>(d, -limit, limit));
        }
        return out;
    };
    const std::vector<int32_t> dx = shifts(kind != WaveKind::Columns, h, w);
    const std::vector<int32_t> dy = shifts(kind != WaveKind::Rows, w, h);
    runRowBands(h, static_cast<uint64_t>(w) * static_cast<uint64_t>(h), [&](int32_t first, int32_t end) {
        for (int32_t y = first; y < end; ++y) {
            uint32_t* out = target.row(y);
            const int32_t shift = dx[static_cast<size_t>(y)];
            // Columns lo .. hi - 1 read column x + shift; those before
            // them read the first column, those after them the last.
            const int32_t lo = std::clamp(-shift, 0, w), hi = std::clamp(w - shift, lo, w);
            if (kind == WaveKind::Rows) {
                const uint32_t* in = source.row(y);
                std::fill(out, out + lo, in[0]);
                if (hi > lo) std::copy(in + lo + shift, in + hi + shift, out + lo);
                std::fill(out + hi, out + w, in[w - 1]);
                continue;
            }
            auto read = [&](int32_t x, int32_t column) {
                return source.at(column, std::clamp(y + dy[static_cast<size_t>(x)], 0, h - 1));
            };
            for (int32_t x = 0; x < lo; ++x) out[x] = read(x, 0);
            for (int32_t x = lo; x < hi; ++x) out[x] = read(x, x + shift);
            for (int32_t x = hi; x < w; ++x) out[x] = read(x, w - 1);
        }
    });
}

namespace {
// The angle in tenths of a degree, 0..3599.
int64_t rotationTenths(int64_t v) { return (v % 3600 + 3600) % 3600; }
}  // namespace

bool rotationLeavesGaps(int64_t v) { return rotationTenths(v) % 1800 != 0; }

void rotate(Image& image, const PixelRect& rect, int64_t v)
{
    const int64_t t = rotationTenths(v);
    if (rect.empty() || t == 0) return;
    const Area source(image, rect);
    const Target target(image, rect);
    const int32_t w = source.width, h = source.height;
    const int64_t c = sine256(t + 900), s = sine256(t);
    // The place output pixel (x, y) reads, in 1/256 pixel: its offset from
    // the centre in half pixels turned, the centre's (w - 1) / 2 added back.
    // One step right adds exactly c to sx and takes s from sy.
    auto sample = [&](int64_t sx, int64_t sy) {
        const int64_t ix = sx >> 8, iy = sy >> 8;
        if (ix < 0 || iy < 0 || ix >= w || iy >= h) return transparentPixel;
        const auto x1 = static_cast<int32_t>(ix), y1 = static_cast<int32_t>(iy);
        const int32_t x2 = std::min(x1 + 1, w - 1), y2 = std::min(y1 + 1, h - 1);
        const auto fx = static_cast<uint32_t>(sx & 255), fy = static_cast<uint32_t>(sy & 255);
        return settled(blendPixel(blendPixel(source.at(x1, y1), source.at(x2, y1), fx),
                            blendPixel(source.at(x1, y2), source.at(x2, y2), fx), fy));
    };
    // Tiles of the output keep the turned rows they read in the cache.
    constexpr int32_t tileWidth = 64, tileHeight = 32;
    runRowBands(h, static_cast<uint64_t>(w) * static_cast<uint64_t>(h), [&](int32_t first, int32_t end) {
        for (int32_t top = first; top < end; top += tileHeight)
            for (int32_t left = 0; left < w; left += tileWidth)
                for (int32_t y = top; y < std::min(end, top + tileHeight); ++y) {
                    const int64_t dx = 2 * int64_t{left} - (w - 1), dy = 2 * int64_t{y} - (h - 1);
                    int64_t sx = (c * dx + s * dy + int64_t{w - 1} * 256) >> 1;
                    int64_t sy = (c * dy - s * dx + int64_t{h - 1} * 256) >> 1;
                    uint32_t* out = target.row(y);
                    for (int32_t x = left; x < std::min(w, left + tileWidth); ++x, sx += c, sy -= s)
                        out[x] = sample(sx, sy);
                }
    });
}

}  // namespace kv
