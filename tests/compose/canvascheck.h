// Golden hashes of canvases: a canvas whose hash differs is written as a PNG
// file into the build folder, to be looked at.
#pragma once

#include "image/image.h"

#include <cstdint>
#include <string>

namespace kv::test {

// FNV-1a over the canvas's pixels, each as a little-endian word.
uint64_t canvasHash(const Image& canvas);
// Checks the hash; on a mismatch writes `name`.png beside the test binaries
// and names the file in the failure.
void expectCanvasHash(const Image& canvas, uint64_t expected, const std::string& name);

}  // namespace kv::test
