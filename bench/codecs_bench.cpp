// The codec plug-ins against the bare library calls they wrap.
#include "platform/platform.h"
#include "vezuz.h"
#include "zeduz.h"
#include "zudad.h"

#include <benchmark/benchmark.h>
#include <png.h>
#include <random>
#include <snappy-c.h>
#include <stdexcept>
#include <zlib.h>

namespace {

// A picture-like sample: smooth gradients with some noise, 1 MiB.
std::vector<uint8_t> sample()
{
    // 1 << 20 bytes is exactly 512 × 512 × 4, so the same buffer also serves as pngFile's RGBA
    // pixels.
    std::vector<uint8_t> data(1 << 20);
    std::mt19937 rng(1);
    // Each group of four bytes shares the ramp value i / 4 plus noise of 0 to 7, and the sum wraps
    // in the cast. At i = 1020, ramp 255 plus noise 3 stores 2.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>((i / 4 % 256) + (rng() % 8));
    return data;
}

struct Plugins {
    Plugins()
    {
        // If any library fails to open, construction throws runtime_error. samplesReady builds
        // Plugins during static initialisation, so that exception ends the program through
        // std::terminate before any benchmark runs.
        if (!zeduz.open(KV_BIN_DIR "/libzeduz.so") || !vezuz.open(KV_BIN_DIR "/libvezuz.so") ||
            !zudad.open(KV_BIN_DIR "/libzudad.so"))
            throw std::runtime_error("plug-ins not built");
        // Entry points are looked up by the symbol names the plug-in headers define and cast to
        // their function-pointer types.
        zUncompress = reinterpret_cast<ZEDUZ_UncompressFn>(zeduz.symbol(ZEDUZ_UNCOMPRESS_SYMBOL));
        vUncompress = reinterpret_cast<VEZuz_UncompressFn>(vezuz.symbol(VEZUZ_UNCOMPRESS_SYMBOL));
        preload = reinterpret_cast<ZUDAD_PreloadFn>(zudad.symbol(ZUDAD_PRELOAD_SYMBOL));
        load = reinterpret_cast<ZUDAD_LoadFn>(zudad.symbol(ZUDAD_LOAD_SYMBOL));
        end = reinterpret_cast<ZUDAD_EndFn>(zudad.symbol(ZUDAD_END_SYMBOL));
    }
    kv::platform::Library zeduz, vezuz, zudad;
    ZEDUZ_UncompressFn zUncompress;
    VEZuz_UncompressFn vUncompress;
    ZUDAD_PreloadFn preload;
    ZUDAD_LoadFn load;
    ZUDAD_EndFn end;
};

Plugins& plugins()
{
    // A single Plugins, built on first call, is shared by every benchmark.
    static Plugins p;
    return p;
}

const std::vector<uint8_t>& raw()
{
    static const std::vector<uint8_t> data = sample();
    return data;
}

const std::vector<uint8_t>& zlibPacked()
{
    static const std::vector<uint8_t> packed = [] {
        // compressBound gives the worst-case size. compress2 at level 9 overwrites n with the
        // length it produced, and the resize trims the buffer to that length.
        std::vector<uint8_t> out(compressBound(raw().size()));
        uLongf n = out.size();
        compress2(out.data(), &n, raw().data(), raw().size(), 9);
        out.resize(n);
        return out;
    }();
    return packed;
}

const std::vector<uint8_t>& snappyPacked()
{
    static const std::vector<uint8_t> packed = [] {
        std::vector<uint8_t> out(snappy_max_compressed_length(raw().size()));
        // n starts as the buffer's capacity, and snappy_compress replaces it with the compressed
        // length.
        size_t n = out.size();
        snappy_compress(reinterpret_cast<const char*>(raw().data()), raw().size(), reinterpret_cast<char*>(out.data()), &n);
        out.resize(n);
        return out;
    }();
    return packed;
}

const std::vector<uint8_t>& pngFile()
{
    static const std::vector<uint8_t> file = [] {
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        image.width = 512;
        image.height = 512;
        image.format = PNG_FORMAT_RGBA;
        png_alloc_size_t size = 0;
        // With a null buffer, libpng only reports the needed size; the second call writes into a
        // buffer of that size. Row stride 0 means tightly packed rows of 512 × 4 bytes.
        png_image_write_to_memory(&image, nullptr, &size, 0, raw().data(), 0, nullptr);
        std::vector<uint8_t> out(size);
        png_image_write_to_memory(&image, out.data(), &size, 0, raw().data(), 0, nullptr);
        out.resize(size);
        return out;
    }();
    return file;
}

void zlibReference(benchmark::State& state)
{
    std::vector<uint8_t> out(raw().size());
    for (auto _ : state) {
        // n is reset every iteration because uncompress overwrites it with the length it wrote.
        uLongf n = out.size();
        uncompress(out.data(), &n, zlibPacked().data(), zlibPacked().size());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * raw().size()));
    state.SetLabel("zlib uncompress()");
}

void zlibEngine(benchmark::State& state)
{
    std::vector<uint8_t> out(raw().size());
    for (auto _ : state) {
        uint32_t n = static_cast<uint32_t>(out.size());
        // The plug-in takes 32-bit lengths and writes the output length back through n.
        plugins().zUncompress(out.data(), &n, zlibPacked().data(), static_cast<uint32_t>(zlibPacked().size()));
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * raw().size()));
}

void snappyReference(benchmark::State& state)
{
    std::vector<uint8_t> out(raw().size());
    for (auto _ : state) {
        size_t n = out.size();
        snappy_uncompress(reinterpret_cast<const char*>(snappyPacked().data()), snappyPacked().size(),
                          reinterpret_cast<char*>(out.data()), &n);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * raw().size()));
    state.SetLabel("snappy_uncompress()");
}

void snappyEngine(benchmark::State& state)
{
    std::vector<uint8_t> out(raw().size());
    for (auto _ : state) {
        uint32_t n = static_cast<uint32_t>(out.size());
        // This plug-in takes the compressed input first and the output second, the reverse of the
        // zlib one.
        plugins().vUncompress(snappyPacked().data(), static_cast<uint32_t>(snappyPacked().size()), out.data(), &n);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * raw().size()));
}

void pngReference(benchmark::State& state)
{
    std::vector<uint8_t> out(512 * 512 * 4);
    for (auto _ : state) {
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        // The header is parsed anew in each iteration, so the timing covers a whole decode.
        png_image_begin_read_from_memory(&image, pngFile().data(), pngFile().size());
        // The format is set after the header is read, so libpng converts the RGBA file to BGRA on
        // output.
        image.format = PNG_FORMAT_BGRA;
        png_image_finish_read(&image, nullptr, out.data(), 0, nullptr);
        benchmark::DoNotOptimize(out.data());
    }
    // No byte count is set here, so the PNG rows report time per decode only.
    state.SetLabel("libpng png_image_finish_read()");
}

void pngEngine(benchmark::State& state)
{
    std::vector<uint8_t> out(512 * 512 * 4);
    for (auto _ : state) {
        int32_t w, h, noAlpha;
        // preload reports width, height and an alpha flag, then load writes h rows of w × 4 bytes
        // into out. end follows every load, all within each iteration.
        plugins().preload("bench.png", pngFile().data(), static_cast<uint32_t>(pngFile().size()), &w, &h, &noAlpha);
        plugins().load(out.data(), h, w * 4);
        plugins().end();
        benchmark::DoNotOptimize(out.data());
    }
}

// The samples are made before any timing starts.
[[maybe_unused]] const bool samplesReady = (zlibPacked(), snappyPacked(), pngFile(), plugins(), true);

}  // namespace

// Each pair shares the name before the slash, so reference and engine sit side by side in the
// report.
BENCHMARK(zlibReference)->Name("zlib_uncompress_1MiB/reference");
BENCHMARK(zlibEngine)->Name("zlib_uncompress_1MiB/engine");
BENCHMARK(snappyReference)->Name("block_uncompress_1MiB/reference");
BENCHMARK(snappyEngine)->Name("block_uncompress_1MiB/engine");
BENCHMARK(pngReference)->Name("png_decode_512x512/reference");
BENCHMARK(pngEngine)->Name("png_decode_512x512/engine");
