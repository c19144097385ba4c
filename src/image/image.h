// Pictures: 32-bit BGRA pixels with straight alpha (a pixel read as a
// little-endian word is 0xAARRGGBB), rows top first with no padding. One
// block holds width x (height + 1) pixels and one spare word, so that row
// kernels may read a pixel and a row past the end; the spare row and word
// are always zero.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace kv {

constexpr int32_t maxImageWidth = 8192;
// The largest block, like a width above 8192, is refused: 1 GiB.
constexpr uint64_t maxImageBytes = uint64_t{1} << 30;
// What a fully transparent pixel becomes after every load.
constexpr uint32_t transparentPixel = 0x00808080u;

class Image {
public:
    Image() = default;
    int32_t width() const { return width_; }
    int32_t height() const { return height_; }
    bool empty() const { return !block_; }
    // Non-const access counts as a write: it gives the image a new version,
    // so that copies made from it (the tone cache) know they are stale. Used
    // on the main thread only; workers are handed row pointers.
    uint32_t* pixels()
    {
        touch();
        return block_.get();
    }
    const uint32_t* pixels() const { return block_.get(); }
    // A number no other state of any image has had.
    uint64_t version() const { return version_; }
    void touch();
    size_t pixelCount() const { return static_cast<size_t>(width_) * static_cast<size_t>(height_); }
    std::span<uint32_t> row(int32_t y) { return {pixels() + static_cast<size_t>(y) * width_, static_cast<size_t>(width_)}; }
    // Every pixel, cleared to 0 (transparent black).
    void clear();

private:
    friend bool allocImage(Image& image, int64_t width, int64_t height, bool quiet, std::string_view name);
    std::unique_ptr<uint32_t[]> block_;
    int32_t width_ = 0, height_ = 0;
    uint64_t version_ = 0;
};

// Gives `image` a new block for width x height pixels whose contents are
// left to the caller (a decoder writes every pixel), the spare row and word
// zero. Refused: a width above 8192 (a message box with the sizes, then
// 100010), a width or height below 1 or a block above 1 GiB (100010), no
// memory (104030 with `name`, or 100010 when quiet). On failure `image` is
// unchanged and false comes back.
bool allocImage(Image& image, int64_t width, int64_t height, bool quiet, std::string_view name);

// Replaces every pixel whose alpha is 0 by 0x00808080.
void normaliseTransparent(std::span<uint32_t> pixels);

struct ImageState {
    // Test hook: the next allocation fails as if memory were short.
    bool failNextAllocation = false;
    // The versions images take, one counter for all of them, so that a
    // replaced image never repeats one its record's cache has seen.
    std::atomic<uint64_t> versions{0};
};

}  // namespace kv
