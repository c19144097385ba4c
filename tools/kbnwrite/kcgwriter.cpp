/*
 * Packs a picture into the two separately compressed halves of a .kcg file and serialises them.
 * packKcg checks the picture, splits the pixel rows, records each half's unpacked byte count and
 * compresses each half with the chosen method. writeKcg then fills the zeroed header from the
 * KcgFile fields, using each part's actual length as its packed size, and appends both parts.
 * Because the KcgFile sits between the two steps, a caller can change fields before writing.
 */
#include "kcgwriter.h"

#include "core/bytes.h"

#include <cstring>
#include <snappy-c.h>
#include <stdexcept>
#include <zlib.h>

namespace kv::tools {

namespace {

std::vector<uint8_t> zlibPack(std::span<const uint8_t> raw)
{
    // compressBound gives the worst-case size, and compress2 replaces length with the bytes
    // actually used.
    uLongf length = compressBound(raw.size());
    std::vector<uint8_t> out(length);
    if (compress2(out.data(), &length, raw.data(), raw.size(), Z_BEST_COMPRESSION) != Z_OK)
        throw std::runtime_error("zlib could not compress a .kcg part");
    out.resize(length);
    return out;
}

std::vector<uint8_t> snappyPack(std::span<const uint8_t> raw)
{
    // The buffer has Snappy's worst-case size, and length becomes the real size.
    size_t length = snappy_max_compressed_length(raw.size());
    std::vector<uint8_t> out(length);
    if (snappy_compress(reinterpret_cast<const char*>(raw.data()), raw.size(), reinterpret_cast<char*>(out.data()),
                        &length) != SNAPPY_OK)
        throw std::runtime_error("Snappy could not compress a .kcg part");
    out.resize(length);
    return out;
}

}  // namespace

KcgFile packKcg(const Picture& picture, uint32_t method)
{
    if (method > kcg::Webp) throw std::runtime_error("a .kcg method is 0 to 3, not " + std::to_string(method));
    if (picture.width < 1 || picture.height < 1 ||
        picture.pixels.size() != static_cast<size_t>(picture.width) * static_cast<size_t>(picture.height))
        throw std::runtime_error("a .kcg picture needs a width, a height and their pixels");
    if (picture.width > 8192 || picture.height > 8192)
        throw std::runtime_error("a .kcg picture is at most 8192 x 8192 pixels, not " + std::to_string(picture.width) +
                                 " x " + std::to_string(picture.height));
    KcgFile file;
    file.width = picture.width;
    file.height = picture.height;
    file.method = method;
    // The first half takes the middle row: height 5 gives 3 rows and then 2, and height 1 gives 1
    // row and then none.
    const int32_t firstRows = (picture.height + 1) / 2;
    for (int n = 0; n < 2; ++n) {
        const size_t width = static_cast<size_t>(picture.width);
        const auto from = static_cast<ptrdiff_t>(n == 0 ? 0 : firstRows * width);
        const auto to = static_cast<ptrdiff_t>(n == 0 ? firstRows * width : picture.pixels.size());
        Picture half{picture.width, static_cast<int32_t>((to - from) / static_cast<ptrdiff_t>(width)),
                     {picture.pixels.begin() + from, picture.pixels.begin() + to}};
        // The 32-bit pixels are viewed as bytes in memory order, 4 per pixel.
        std::span<const uint8_t> raw(reinterpret_cast<const uint8_t*>(half.pixels.data()), half.pixels.size() * 4);
        file.unpackedSize[n] = static_cast<uint32_t>(raw.size());
        // An empty second half keeps an unpacked size of 0 and an empty part.
        if (raw.empty()) continue;
        switch (method) {
        case kcg::Stored: file.part[n].assign(raw.begin(), raw.end()); break;
        case kcg::Zlib: file.part[n] = zlibPack(raw); break;
        case kcg::Snappy: file.part[n] = snappyPack(raw); break;
        case kcg::Webp: file.part[n] = writeWebp(half); break;
        }
    }
    return file;
}

std::vector<uint8_t> writeKcg(const KcgFile& file)
{
    // Zeroed, so header bytes not written below stay 0.
    std::vector<uint8_t> out(kcg::headerSize, 0);
    std::memcpy(out.data(), file.magic.data(), 4);
    writeLE32(&out[kcg::widthAt], static_cast<uint32_t>(file.width));
    writeLE32(&out[kcg::heightAt], static_cast<uint32_t>(file.height));
    writeLE32(&out[kcg::methodAt], file.method);
    for (size_t n = 0; n < 2; ++n) {
        writeLE32(&out[kcg::unpackedAt[n]], file.unpackedSize[n]);
        writeLE32(&out[kcg::packedAt[n]], static_cast<uint32_t>(file.part[n].size()));
    }
    for (const auto& part : file.part) out.insert(out.end(), part.begin(), part.end());
    return out;
}

}  // namespace kv::tools
