#include "image/image.h"

#include "core/engine.h"

#include <algorithm>
#include <atomic>
#include <new>

namespace kv {

void Image::touch()
{
    version_ = engine().images.versions.fetch_add(1, std::memory_order_relaxed) + 1;
}

void Image::clear()
{
    if (block_) std::fill_n(pixels(), pixelCount(), 0u);
}

bool allocImage(Image& image, int64_t width, int64_t height, bool quiet, std::string_view name)
{
    Engine& e = engine();
    if (width > maxImageWidth) {
        messageBox("", formatText(sjis("ＣＧサイズが大きすぎます。X=%d, Y=%d"), formatArgs(width, height)));
        reportError(100010, 0);
        return false;
    }
    // Both sizes are at least 1 here and the block within 1 GiB, so every
    // product below fits.
    uint64_t words = width >= 1 && height >= 1 ? static_cast<uint64_t>(width) * static_cast<uint64_t>(height + 1) + 1 : 0;
    if (words == 0 || words * 4 > maxImageBytes) {
        reportError(100010, 0);
        return false;
    }
    std::unique_ptr<uint32_t[]> block;
    if (!e.images.failNextAllocation) block.reset(new (std::nothrow) uint32_t[words]);
    e.images.failNextAllocation = false;
    if (!block) {
        if (quiet)
            reportError(100010, 0);
        else
            reportError(104030, 0, name, width, height);
        return false;
    }
    // The spare row and word are read by row kernels and must hold zeros.
    std::fill(block.get() + static_cast<size_t>(width) * static_cast<size_t>(height), block.get() + words, 0u);
    image.block_ = std::move(block);
    image.width_ = static_cast<int32_t>(width);
    image.height_ = static_cast<int32_t>(height);
    image.touch();
    return true;
}

void normaliseTransparent(std::span<uint32_t> pixels)
{
    // Most pixels are not transparent: each block is first only read, in a
    // loop the compiler makes vector code of, and written only when it holds
    // a transparent pixel.
    constexpr size_t block = 64;
    auto replace = [](std::span<uint32_t> run) {
        for (uint32_t& p : run) p = (p >> 24) == 0 ? transparentPixel : p;
    };
    size_t i = 0;
    for (; i + block <= pixels.size(); i += block) {
        const uint32_t* b = pixels.data() + i;
        uint32_t transparent = 0;
        for (size_t j = 0; j < block; ++j) transparent |= b[j] <= 0x00FFFFFFu;
        if (transparent) replace(pixels.subspan(i, block));
    }
    replace(pixels.subspan(i));
}

}  // namespace kv
