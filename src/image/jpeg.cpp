// JPEG pictures through libjpeg, from the file's bytes in memory, decoded
// straight into BGRA rows.
//
// libjpeg reports a fatal error by calling error_exit, which must not
// return; ours jumps back to the step that called the library. The jump
// only ever crosses libjpeg's own C frames: the two steps that set the jump
// point hold nothing that needs destroying, and everything with a
// destructor lives in decodeJpeg, which the jump never leaves.
#include "core/engine.h"
#include "image/decoders.h"

#include <csetjmp>
#include <cstdio>
#include <jpeglib.h>

namespace kv {

namespace {

// More scans than any encoder writes; a file with more is refused rather
// than decoded for minutes.
constexpr int maxProgressiveScans = 500;
// libjpeg's own working memory (a progressive picture keeps every
// coefficient) is held to the size of the largest picture block.
constexpr long maxLibraryMemory = static_cast<long>(maxImageBytes);

struct JpegSession {
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    jpeg_progress_mgr progress{};
    std::jmp_buf failed;

    JpegSession()
    {
        info.err = jpeg_std_error(&errors);
        errors.error_exit = [](j_common_ptr common) { std::longjmp(sessionOf(common).failed, 1); };
        // Warnings (a file cut short, stray bytes between markers) do not
        // fail the picture, and nothing is printed.
        errors.output_message = [](j_common_ptr) {};
        progress.progress_monitor = [](j_common_ptr common) {
            auto* d = reinterpret_cast<j_decompress_ptr>(common);
            if (d->input_scan_number > maxProgressiveScans) std::longjmp(sessionOf(common).failed, 1);
        };
    }
    JpegSession(const JpegSession&) = delete;
    JpegSession& operator=(const JpegSession&) = delete;
    ~JpegSession() { jpeg_destroy_decompress(&info); }

    static JpegSession& sessionOf(j_common_ptr common)
    {
        return *reinterpret_cast<JpegSession*>(reinterpret_cast<char*>(common) - offsetof(JpegSession, info));
    }
};

// Reads the header and starts the decompression into BGRA. False after a
// library error.
bool startDecoding(JpegSession& s, ImageBytes file)
{
    if (setjmp(s.failed)) return false;
    jpeg_create_decompress(&s.info);
    s.info.mem->max_memory_to_use = maxLibraryMemory;
    s.info.progress = &s.progress;
    jpeg_mem_src(&s.info, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&s.info, TRUE);
    return true;
}

bool readRows(JpegSession& s, uint8_t* pixels, size_t pitch)
{
    if (setjmp(s.failed)) return false;
    s.info.out_color_space = JCS_EXT_BGRA;  // grey comes out as v, v, v, 255
    jpeg_start_decompress(&s.info);
    while (s.info.output_scanline < s.info.output_height) {
        JSAMPROW rows[8];
        JDIMENSION count = std::min<JDIMENSION>(8, s.info.output_height - s.info.output_scanline);
        for (JDIMENSION i = 0; i < count; ++i) rows[i] = pixels + (s.info.output_scanline + i) * pitch;
        jpeg_read_scanlines(&s.info, rows, count);
    }
    jpeg_finish_decompress(&s.info);
    return true;
}

}  // namespace

int decodeJpeg(ImageBytes file, std::string_view name, DecodedImage& out)
{
    JpegSession session;
    if (!startDecoding(session, file)) {
        reportError(100210, 0, name);
        return -1;
    }
    const jpeg_decompress_struct& info = session.info;
    // Four-channel pictures hold printing inks, which have no faithful
    // screen colour here.
    if (info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK || info.image_width == 0 ||
        info.image_height == 0) {
        reportError(100210, 0, name);
        return -1;
    }
    if (info.image_width > static_cast<JDIMENSION>(maxImageWidth) ||
        info.image_height > static_cast<JDIMENSION>(maxImageWidth)) {
        reportError(100091, 0, name);
        return -1;
    }
    DecodedImage decoded;
    if (!allocImage(decoded.image, info.image_width, info.image_height, false, name)) return -1;
    if (!readRows(session, reinterpret_cast<uint8_t*>(decoded.image.pixels()), size_t{info.image_width} * 4)) {
        reportError(100210, 0, name);
        return -1;
    }
    decoded.opaque = true;  // the library writes alpha 255 to every pixel
    out = std::move(decoded);
    return 0;
}

}  // namespace kv
