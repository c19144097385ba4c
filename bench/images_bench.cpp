// Loading 1920 x 1080 pictures into a layer record from the file cache,
// against the bare library call that decodes the same bytes in this process.
// The picture is photo-like (smooth gradients with noise) with an alpha
// channel that fades to fully transparent corners, so that every codec and
// the loader's own passes do realistic work.
#include "core/engine.h"
#include "image/kcgformat.h"
#include "image/loader.h"
#include "images.h"
#include "kcgwriter.h"
#include "picture.h"
#include "plugins/register.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cmath>
#include <cstring>
#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <random>
#include <snappy-c.h>
#include <stdexcept>
#include <webp/decode.h>
#include <zlib.h>

namespace {

using Bytes = std::vector<uint8_t>;
using kv::tools::Picture;

// Times loading one 1920 x 1080 picture, encoded in each format and held in the engine's file
// cache, into a layer record, against decoding the same bytes with the bare library into one
// shared pixel buffer. The Fixture, built on first use, makes the picture, encodes it every way,
// loads the plug-ins and caches each file. registerAll pairs each format's reference with an
// engine run under one row name. Every run reports 4 output bytes per pixel as bytes processed,
// 8,294,400 per picture.
constexpr int32_t width = 1920, height = 1080;
constexpr size_t pixelCount = size_t{width} * height;

Picture photo()
{
    Picture p{width, height, std::vector<uint32_t>(pixelCount)};
    // A fixed seed makes the picture, and so every encoded file, the same on each run.
    std::mt19937 rng(7);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            auto channel = [&](double v) {
                // rng() % 13 - 6 adds noise of -6 to +6 before the result is clamped to 0..255.
                return static_cast<uint32_t>(std::clamp(v + static_cast<double>(rng() % 13) - 6.0, 0.0, 255.0));
            };
            uint32_t r = channel(40 + 180.0 * x / width);
            uint32_t g = channel(30 + 200.0 * y / height);
            uint32_t b = channel(128 + 90 * std::sin(x / 170.0) * std::cos(y / 130.0));
            // Opaque in the middle, fading to transparent towards the corners.
            double dx = (x - width / 2.0) / (width / 2.0), dy = (y - height / 2.0) / (height / 2.0);
            double edge = std::sqrt(dx * dx + dy * dy);
            // The picture is fully opaque out to a normalised distance of 0.9 from the centre and
            // clear beyond 1.15. At 1.0, alpha is 0.15 × 1020 = 153, and the corners (about 1.41)
            // are 0.
            auto a = static_cast<uint32_t>(std::clamp((1.15 - edge) * 4 * 255, 0.0, 255.0));
            // Pixels are packed as alpha, red, green, blue from the high byte down. On a
            // little-endian machine that lays out B, G, R, A in memory, the order the JPEG writer
            // is told (Bgrx) and the references decode to.
            p.pixels[static_cast<size_t>(y) * width + x] = a << 24 | r << 16 | g << 8 | b;
        }
    }
    return p;
}

Bytes encodeJpeg(const Picture& p, int sampling)
{
    kv::tools::JpegOptions options;
    options.samples = kv::tools::JpegOptions::Samples::Bgrx;
    options.quality = 90;
    // Sampling 1 keeps full-resolution chroma and 2 halves it both ways, matching the 444 and 420
    // cache names.
    options.hSample = options.vSample = sampling;
    auto bytes = std::as_bytes(std::span(p.pixels));
    return kv::tools::writeJpeg(width, height, {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}, options);
}

// A 256-colour version of the picture (3 bits red and green, 2 blue) as a
// GIF that covers the screen.
Bytes encodeGif(const Picture& p)
{
    kv::tools::GifSpec spec;
    spec.screenWidth = width;
    spec.screenHeight = height;
    for (uint32_t i = 0; i < 256; ++i)
        spec.globalPalette.push_back((i >> 5) * 255 / 7 << 16 | (i >> 2 & 7) * 255 / 7 << 8 | (i & 3) * 255 / 3);
    kv::tools::GifFrame frame;
    frame.width = width;
    frame.height = height;
    for (uint32_t c : p.pixels)
        frame.indices.push_back(static_cast<uint8_t>((c >> 21 & 7) << 5 | (c >> 13 & 7) << 2 | (c >> 6 & 3)));
    spec.frames.push_back(std::move(frame));
    return kv::tools::writeGif(spec);
}

Bytes encodeBmp(const Picture& p)
{
    kv::tools::BmpSpec spec;
    spec.width = width;
    spec.height = height;
    spec.depth = 32;
    spec.pixels = p.pixels;
    return kv::tools::writeBmp(spec);
}

// These are the cache names per kcg method. kcg and kcgFile below are indexed the same way, so
// each method value must be below 4.
constexpr const char* kcgName[4] = {"", "zlib.png", "snappy.png", "webp.png"};

// The engine, its plug-ins from this build, and every file in the cache.
struct Fixture {
    kv::Engine engine;
    kv::EngineScope scope{engine};
    kv::LayerRecord record;
    Bytes jpeg444, jpeg420, png, webpLossy, webpLossless, bmp, gif;
    kv::tools::KcgFile kcg[4];
    Bytes kcgFile[4];

    Fixture()
    {
        // The heap as kvengine sets it up at start (both sides run with it).
        kv::platform::tuneAllocator();
        engine.platform = kv::platform::createHeadlessPlatform();
        // Program paths point at the build's bin folder, where the plug-ins are looked for.
        kv::computeProgramPaths(KV_BIN_DIR "/kvengine", KV_BIN_DIR);
        kv::loadCodecPlugins();
        kv::loadWebpPlugin();
        const kv::PluginState& plugins = engine.plugins;
        // Any missing plug-in throws from the first fixture() call.
        if (!plugins.zlibUncompress || !plugins.blockUncompress || !plugins.pngPreload || !plugins.webpAvailable)
            throw std::runtime_error("plug-ins not built in " KV_BIN_DIR);

        const Picture picture = photo();
        jpeg444 = encodeJpeg(picture, 1);
        jpeg420 = encodeJpeg(picture, 2);
        png = kv::tools::writePng(picture);
        webpLossy = kv::tools::writeWebp(picture, 85);
        webpLossless = kv::tools::writeWebp(picture);
        bmp = encodeBmp(picture);
        gif = encodeGif(picture);
        for (uint32_t method : {kv::kcg::Zlib, kv::kcg::Snappy, kv::kcg::Webp}) {
            // Each method keeps its packed KcgFile, used for its part layout, alongside the
            // written bytes that are cached.
            kcg[method] = kv::tools::packKcg(picture, method);
            kcgFile[method] = kv::tools::writeKcg(kcg[method]);
        }
        cache("p444.jpg", jpeg444);
        cache("p420.jpg", jpeg420);
        cache("p.png", png);
        cache("lossy.webp", webpLossy);
        cache("lossless.webp", webpLossless);
        cache("p.bmp", bmp);
        cache("p.gif", gif);
        // A .kcg picture goes by a .png name with its own kind, as a pack
        // built with .kcg entries stores it.
        for (uint32_t method : {kv::kcg::Zlib, kv::kcg::Snappy, kv::kcg::Webp}) {
            cache(kcgName[method], kcgFile[method]);
            // Relies on addCachedFile appending the new entry to the end of cache 0, so back() is
            // the file just added.
            engine.resources.cache[0].back().kind = kv::KindKcg;
        }
    }
    // Runs at static destruction, after every benchmark.
    ~Fixture() { kv::releasePlugins(); }

    static void cache(const char* name, const Bytes& bytes)
    {
        // Any failure to add a file stops the fixture with an exception.
        if (!kv::addCachedFile(0, name, bytes)) throw std::runtime_error("cache full");
    }
};

Fixture& fixture()
{
    // Construction happens once, on the first call, and destruction happens at exit.
    static Fixture f;
    return f;
}

// The destination of every reference: one picture's pixels.
std::vector<uint32_t>& destination()
{
    // The buffer is 8,294,400 bytes and is reused across iterations, so no reference allocates its
    // output.
    static std::vector<uint32_t> pixels(pixelCount);
    return pixels;
}

uint8_t* destinationBytes() { return reinterpret_cast<uint8_t*>(destination().data()); }

void engineLoad(benchmark::State& state, const char* name)
{
    kv::LayerRecord& record = fixture().record;
    for (auto _ : state) {
        // A non-zero result or a size other than 1920 × 1080 stops the run, so a failed load is
        // never timed as a fast one.
        if (kv::loadImageIntoLayer(record, name) != 0 || record.width != width || record.height != height) {
            state.SkipWithError("the picture did not load");
            break;
        }
        benchmark::DoNotOptimize(record.image.pixels());
    }
    // Counts decoded output, 8,294,400 bytes per load, the same measure every reference uses.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * pixelCount * 4));
}

// libjpeg-turbo straight into BGRA rows, as the engine's decoder asks for them.
void jpegReference(benchmark::State& state, const Bytes* file)
{
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    // The decompressor is created once and is only re-pointed at the file on each iteration.
    jpeg_create_decompress(&info);
    for (auto _ : state) {
        jpeg_mem_src(&info, file->data(), static_cast<unsigned long>(file->size()));
        jpeg_read_header(&info, TRUE);
        // Set after the header is read, because jpeg_read_header resets the output colour space
        // from the file.
        info.out_color_space = JCS_EXT_BGRA;
        jpeg_start_decompress(&info);
        while (info.output_scanline < info.output_height) {
            JSAMPROW rows[8];
            // Reads up to 8 rows per call, and each row pointer lands on its own scanline, 7,680
            // bytes (1920 × 4) apart.
            JDIMENSION count = std::min<JDIMENSION>(8, info.output_height - info.output_scanline);
            for (JDIMENSION i = 0; i < count; ++i)
                rows[i] = destinationBytes() + size_t{info.output_scanline + i} * width * 4;
            jpeg_read_scanlines(&info, rows, count);
        }
        jpeg_finish_decompress(&info);
        benchmark::DoNotOptimize(destination().data());
    }
    jpeg_destroy_decompress(&info);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * pixelCount * 4));
    state.SetLabel("libjpeg-turbo jpeg_read_scanlines() to BGRA");
}

void pngReference(benchmark::State& state)
{
    const Bytes& file = fixture().png;
    for (auto _ : state) {
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        png_image_begin_read_from_memory(&image, file.data(), file.size());
        // Set after the header is read, because reading the header fills format with the file's
        // own.
        image.format = PNG_FORMAT_BGRA;
        // A row stride of 0 makes libpng use the packed width of 1920 × 4 bytes.
        if (!png_image_finish_read(&image, nullptr, destinationBytes(), 0, nullptr)) state.SkipWithError("libpng");
        benchmark::DoNotOptimize(destination().data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * pixelCount * 4));
    state.SetLabel("libpng png_image_finish_read() to BGRA");
}

bool webpInto(const uint8_t* data, size_t size, uint8_t* out, size_t rows)
{
    // The buffer size is rows × 7,680 bytes at that same stride, so a shorter image decodes into
    // the top rows.
    return WebPDecodeBGRAInto(data, size, out, rows * width * 4, width * 4) != nullptr;
}

void webpReference(benchmark::State& state, const Bytes* file)
{
    for (auto _ : state) {
        if (!webpInto(file->data(), file->size(), destinationBytes(), height)) state.SkipWithError("libwebp");
        benchmark::DoNotOptimize(destination().data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * pixelCount * 4));
    state.SetLabel("libwebp WebPDecodeBGRAInto()");
}

// Both parts of a .kcg file unpacked by the bare codec, from the file's bytes.
void kcgReference(benchmark::State& state, uint32_t method)
{
    const kv::tools::KcgFile& layout = fixture().kcg[method];
    const Bytes& file = fixture().kcgFile[method];
    // A .kcg file is the header, then part 0, then part 1; the offsets come from the packed
    // layout.
    const uint8_t* packed[2] = {file.data() + kv::kcg::headerSize,
                                file.data() + kv::kcg::headerSize + layout.part[0].size()};
    // Part 1 is unpacked directly after part 0's output.
    uint8_t* out[2] = {destinationBytes(), destinationBytes() + layout.unpackedSize[0]};
    for (auto _ : state) {
        for (int part = 0; part < 2; ++part) {
            const size_t in = layout.part[part].size(), unpacked = layout.unpackedSize[part];
            bool ok = false;
            if (method == kv::kcg::Zlib) {
                uLongf n = unpacked;
                // Success needs both Z_OK and exactly the expected size, so a short output counts
                // as failure.
                ok = uncompress(out[part], &n, packed[part], in) == Z_OK && n == unpacked;
            } else if (method == kv::kcg::Snappy) {
                size_t n = unpacked;
                ok = snappy_uncompress(reinterpret_cast<const char*>(packed[part]), in, reinterpret_cast<char*>(out[part]),
                                       &n) == SNAPPY_OK &&
                     n == unpacked;
            } else {
                // The row count for a webp part is its unpacked size at 7,680 bytes per row.
                ok = webpInto(packed[part], in, out[part], unpacked / (size_t{width} * 4));
            }
            if (!ok) state.SkipWithError("codec");
        }
        benchmark::DoNotOptimize(destination().data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * pixelCount * 4));
    state.SetLabel(method == kv::kcg::Zlib     ? "zlib uncompress() of both parts"
                   : method == kv::kcg::Snappy ? "snappy_uncompress() of both parts"
                                               : "libwebp WebPDecodeBGRAInto() of both parts");
}

void bmpReference(benchmark::State& state)
{
    const Bytes& file = fixture().bmp;
    // The pixel rows are taken as the last 8,294,400 bytes of the file and copied as they lie.
    const uint8_t* rows = file.data() + file.size() - pixelCount * 4;
    for (auto _ : state) {
        std::memcpy(destinationBytes(), rows, pixelCount * 4);
        benchmark::DoNotOptimize(destination().data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * pixelCount * 4));
    state.SetLabel("memcpy of the pixel bytes");
}

struct MemoryReader {
    const Bytes* file;
    size_t at = 0;
};

// giflib read callback: copies at most what is left of the file and returns the count, which is 0
// at the end.
int readGif(GifFileType* gif, GifByteType* buffer, int length)
{
    auto* in = static_cast<MemoryReader*>(gif->UserData);
    size_t n = std::min(static_cast<size_t>(length), in->file->size() - in->at);
    std::memcpy(buffer, in->file->data() + in->at, n);
    in->at += n;
    return static_cast<int>(n);
}

void gifReference(benchmark::State& state)
{
    for (auto _ : state) {
        // A fresh reader on each iteration starts again at offset 0.
        MemoryReader in{&fixture().gif};
        int error = 0;
        GifFileType* gif = DGifOpen(&in, readGif, &error);
        if (!gif || DGifSlurp(gif) != GIF_OK || gif->ImageCount < 1) {
            state.SkipWithError("giflib");
            break;
        }
        const SavedImage& frame = gif->SavedImages[0];
        // Uses the frame's own colour map if it has one, otherwise the file's global one.
        const ColorMapObject* colours = frame.ImageDesc.ColorMap ? frame.ImageDesc.ColorMap : gif->SColorMap;
        uint32_t palette[256] = {};
        for (int i = 0; i < colours->ColorCount && i < 256; ++i) {
            const GifColorType& c = colours->Colors[i];
            // Every palette entry is made opaque.
            palette[i] = 0xFF000000u | uint32_t{c.Red} << 16 | uint32_t{c.Green} << 8 | c.Blue;
        }
        uint32_t* out = destination().data();
        // Each byte of RasterBits is one pixel's palette index.
        for (size_t i = 0; i < pixelCount; ++i) out[i] = palette[frame.RasterBits[i]];
        // Closing inside the loop frees what DGifSlurp allocated on each iteration.
        DGifCloseFile(gif, &error);
        benchmark::DoNotOptimize(destination().data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * pixelCount * 4));
    state.SetLabel("giflib DGifSlurp() + palette");
}

// The files are made, and the plug-ins loaded, when the first benchmark
// starts, before its timing.
void registerAll()
{
    // Registers the reference and then the engine run under one row name; the engine run loads the
    // given cached name.
    auto pair = [](const char* row, const char* file, auto reference) {
        benchmark::RegisterBenchmark((std::string(row) + "/reference").c_str(), reference)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string(row) + "/engine").c_str(),
                                     [file](benchmark::State& s) { engineLoad(s, file); })
            ->Unit(benchmark::kMillisecond);
    };
    // A pointer to a member defers the fixture() call until the benchmark runs, so registration
    // builds no files.
    auto jpeg = [](Bytes Fixture::*file) {
        return [file](benchmark::State& s) { jpegReference(s, &(fixture().*file)); };
    };
    auto webp = [](Bytes Fixture::*file) {
        return [file](benchmark::State& s) { webpReference(s, &(fixture().*file)); };
    };
    auto kcg = [](uint32_t method) { return [method](benchmark::State& s) { kcgReference(s, method); }; };
    pair("image_jpeg_444_1080p", "p444.jpg", jpeg(&Fixture::jpeg444));
    pair("image_jpeg_420_1080p", "p420.jpg", jpeg(&Fixture::jpeg420));
    pair("image_png_rgba_1080p", "p.png", pngReference);
    pair("image_webp_lossy_1080p", "lossy.webp", webp(&Fixture::webpLossy));
    pair("image_webp_lossless_1080p", "lossless.webp", webp(&Fixture::webpLossless));
    pair("image_kcg_zlib_1080p", kcgName[kv::kcg::Zlib], kcg(kv::kcg::Zlib));
    pair("image_kcg_snappy_1080p", kcgName[kv::kcg::Snappy], kcg(kv::kcg::Snappy));
    pair("image_kcg_webp_1080p", kcgName[kv::kcg::Webp], kcg(kv::kcg::Webp));
    pair("image_bmp32_1080p", "p.bmp", bmpReference);
    pair("image_gif_1080p", "p.gif", gifReference);
}

// Registration happens during static initialisation, before any benchmark is run.
[[maybe_unused]] const bool registered = (registerAll(), true);

}  // namespace
