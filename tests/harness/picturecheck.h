// Golden hashes of pictures: a picture whose hash differs is written as a
// PNG file into the build folder, to be looked at.
#pragma once

#include "image/image.h"

#include <cstdint>
#include <span>
#include <string>

namespace kv::test {

// FNV-1a over the pixels' bytes, each pixel as a little-endian word (B, G,
// R, A).
uint64_t pictureHash(std::span<const uint32_t> pixels);
inline uint64_t canvasHash(const Image& canvas) { return pictureHash({canvas.pixels(), canvas.pixelCount()}); }

// Checks the hash of a width x height picture; on a mismatch writes
// `name`.png beside the test binaries and names the file in the failure.
void expectPictureHash(std::span<const uint32_t> pixels, int width, int height, uint64_t expected,
                       const std::string& name);
inline void expectCanvasHash(const Image& canvas, uint64_t expected, const std::string& name)
{
    expectPictureHash({canvas.pixels(), canvas.pixelCount()}, canvas.width(), canvas.height(), expected, name);
}

}  // namespace kv::test
