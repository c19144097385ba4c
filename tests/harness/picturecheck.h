// Golden hashes of pictures: a picture whose hash differs is written as a
// PNG file into the build folder, to be looked at.
#pragma once

#include "image/image.h"
#include "window/capture.h"

#include <cstdint>
#include <span>
#include <string>

namespace kv::test {

// The event log's picture hash (FNV-1a over the bytes B, G, R, A).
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
