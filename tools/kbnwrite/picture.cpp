/*
 * Moves pictures between the tools' 32-bit BGRA words and PNG, WebP and JPEG files in memory.
 * readPng uses libpng's simplified reader and reports failure by its return value and a message;
 * each writer returns the whole file as bytes and throws std::runtime_error on failure. PNGs of
 * raw samples go through libpng's full write API, whose errors come back by longjmp into
 * writePngInto, and JPEGs may carry a progressive scan script built from a per-coefficient chain.
 */
#include "picture.h"

#include "platform/platform.h"

#include <cstdio>
#include <cstdlib>
#include <jpeglib.h>
#include <png.h>
#include <stdexcept>
#include <webp/encode.h>

namespace kv::tools {

bool readPng(std::span<const uint8_t> file, Picture& picture, bool& hasAlpha, std::string& error)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory(&image, file.data(), file.size())) {
        // Taken from the file's own format before the next line replaces it with the format asked
        // for.
        hasAlpha = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
        // The simplified reader converts any PNG, palette, grey or 16-bit, to four bytes B, G, R,
        // A a pixel, the layout of Picture's words.
        image.format = PNG_FORMAT_BGRA;
        Picture read;
        read.width = static_cast<int32_t>(image.width);
        read.height = static_cast<int32_t>(image.height);
        read.pixels.resize(static_cast<size_t>(image.width) * image.height);
        // A row stride of 0 lets libpng use tightly packed rows of width words each.
        if (png_image_finish_read(&image, nullptr, read.pixels.data(), 0, nullptr)) {
            // The caller's picture changes only on success.
            picture = std::move(read);
            return true;
        }
    }
    // Reached when either step fails; png_image_free releases what begin_read set up.
    error = image.message;
    png_image_free(&image);
    return false;
}

std::vector<uint8_t> writePng(const Picture& picture, bool alpha)
{
    std::vector<uint8_t> out = platform::encodePng(picture.pixels, picture.width, picture.height, alpha);
    // The platform encoder signals failure with an empty result.
    if (out.empty()) throw std::runtime_error("libpng could not write a picture");
    return out;
}

namespace {

void appendPngBytes(png_structp png, png_bytep data, png_size_t length)
{
    // The I/O pointer is the output vector handed to png_set_write_fn.
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// Everything with a destructor lives in the caller, outside the jump.
bool writePngInto(const PngSamples& s, std::vector<uint8_t>& out, std::vector<png_color>& palette,
                  std::vector<png_bytep>& rows)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // setjmp returns nonzero when a libpng error longjmps back here; that path and a failed
    // allocation both destroy what was created and return false.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    // No flush function is needed when writing into a vector.
    png_set_write_fn(png, &out, appendPngBytes, nullptr);
    // libpng checks width, depth and colour type here, and a bad combination takes the longjmp
    // path.
    png_set_IHDR(png, info, s.width, s.height, s.bitDepth, s.colourType,
                 s.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!palette.empty()) png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
    if (!s.paletteAlpha.empty())
        png_set_tRNS(png, info, s.paletteAlpha.data(), static_cast<int>(s.paletteAlpha.size()), nullptr);
    png_write_info(png, info);
    // Writes every row from the pointers, making each Adam7 pass itself when interlaced.
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

std::vector<uint8_t> writePng(const PngSamples& samples)
{
    // One row of samples per image line is required before anything is written.
    if (samples.rows.size() != samples.height) throw std::runtime_error("a PNG needs one row of samples per line");
    std::vector<png_color> palette;
    for (uint32_t c : samples.palette)
        palette.push_back({static_cast<png_byte>(c >> 16), static_cast<png_byte>(c >> 8), static_cast<png_byte>(c)});
    std::vector<png_bytep> rows;
    // libpng's row pointer type is not const.
    for (const auto& r : samples.rows) rows.push_back(const_cast<png_bytep>(r.data()));
    std::vector<uint8_t> out;
    if (!writePngInto(samples, out, palette, rows)) throw std::runtime_error("libpng could not write a picture");
    return out;
}

std::vector<uint8_t> writeWebp(const Picture& picture, int quality)
{
    WebPConfig config;
    WebPPicture input;
    if (!WebPConfigInit(&config) || !WebPPictureInit(&input)) throw std::runtime_error("libwebp version mismatch");
    // A negative quality picks lossless coding with exact set, which keeps the colour bytes of
    // fully transparent pixels.
    config.lossless = quality < 0;
    config.exact = quality < 0;
    if (quality >= 0) config.quality = static_cast<float>(quality);
    input.use_argb = 1;
    input.width = picture.width;
    input.height = picture.height;
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    input.writer = WebPMemoryWrite;
    input.custom_ptr = &writer;
    // The stride is width times 4 bytes; encoding runs only if the import succeeded.
    bool ok = WebPPictureImportBGRA(&input, reinterpret_cast<const uint8_t*>(picture.pixels.data()),
                                    picture.width * 4) &&
              WebPEncode(&config, &input);
    std::vector<uint8_t> out;
    if (ok) out.assign(writer.mem, writer.mem + writer.size);
    // Both the picture and the writer's memory are freed whether or not encoding worked, before
    // any throw.
    WebPPictureFree(&input);
    WebPMemoryWriterClear(&writer);
    if (!ok) throw std::runtime_error("libwebp could not encode a picture");
    return out;
}

namespace {

// The scans of a progressive file in which coefficient k is sent in
// chain[k] steps of successive approximation.
std::vector<jpeg_scan_info> scanScript(const std::vector<int>& chain)
{
    // For each of at most 64 coefficients, steps scans of that coefficient alone: the first sends
    // its top bits with Ah 0 and Al steps-1, and each later one refines by one bit, taking the
    // previous Al as its Ah. An entry of 3 gives (Ah, Al) = (0, 2), (2, 1), (1, 0); an entry of 0
    // gives no scan. component_index stays 0 from the zero initialisation.
    std::vector<jpeg_scan_info> scans;
    for (int k = 0; k < 64 && k < static_cast<int>(chain.size()); ++k) {
        int steps = chain[static_cast<size_t>(k)];
        for (int step = 0; step < steps; ++step) {
            jpeg_scan_info scan{};
            scan.comps_in_scan = 1;
            scan.Ss = scan.Se = k;
            scan.Ah = step == 0 ? 0 : steps - step;
            scan.Al = steps - 1 - step;
            scans.push_back(scan);
        }
    }
    return scans;
}

}  // namespace

std::vector<uint8_t> writeJpeg(int width, int height, std::span<const uint8_t> samples, const JpegOptions& options)
{
    using S = JpegOptions::Samples;
    // Grey takes 1 byte a pixel, Rgb 3, Cmyk and Bgrx 4.
    const int components = options.samples == S::Grey ? 1 : options.samples == S::Rgb ? 3 : 4;
    // Bytes past width x height pixels are ignored.
    if (samples.size() < static_cast<size_t>(width) * height * components)
        throw std::runtime_error("too few JPEG samples");
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // libjpeg allocates the buffer and fills in buffer and size; the buffer is released with
    // std::free after copying.
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = components;
    info.in_color_space = options.samples == S::Grey  ? JCS_GRAYSCALE
                          : options.samples == S::Rgb ? JCS_RGB
                          : options.samples == S::Cmyk ? JCS_CMYK
                                                       : JCS_EXT_BGRX;
    // Must follow in_color_space, since the defaults, the JPEG colour space among them, are chosen
    // from it.
    jpeg_set_defaults(&info);
    // TRUE limits the quantisation tables to baseline 8-bit values.
    jpeg_set_quality(&info, options.quality, TRUE);
    // Set after the defaults, which would reset them: 2, 2 here with the other components left at
    // 1 halves their resolution both ways.
    info.comp_info[0].h_samp_factor = options.hSample;
    info.comp_info[0].v_samp_factor = options.vSample;
    std::vector<jpeg_scan_info> scans;
    // A scan chain overrides progressive; scans must outlive compression because info keeps only a
    // pointer into it.
    if (!options.scanChain.empty()) {
        scans = scanScript(options.scanChain);
        info.scan_info = scans.data();
        info.num_scans = static_cast<int>(scans.size());
    } else if (options.progressive) {
        jpeg_simple_progression(&info);
    }
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        // A row starts at scanline times width times components bytes; JSAMPROW is not const.
        auto row = const_cast<JSAMPROW>(samples.data() + static_cast<size_t>(info.next_scanline) * width * components);
        jpeg_write_scanlines(&info, &row, 1);
    }
    // Writes the end of the file and fills in buffer and size.
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::vector<uint8_t> out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

}  // namespace kv::tools
