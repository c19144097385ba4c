/*
 * Hashes a canvas's pixels and compares the result with a golden value. On a mismatch,
 * `expectCanvasHash` saves the canvas as a PNG and reports the failure.
 */
#include "compose/canvascheck.h"

#include "picture.h"
#include "settingswriter.h"

#include <gtest/gtest.h>

namespace kv::test {

uint64_t canvasHash(const Image& canvas)
{
    uint64_t hash = 14695981039346656037u;
    // Each pixel is fed as four bytes, lowest first, so the hash does not depend on the host's
    // byte order.
    for (size_t i = 0; i < canvas.pixelCount(); ++i)
        for (int b = 0; b < 4; ++b) hash = (hash ^ ((canvas.pixels()[i] >> (8 * b)) & 255)) * 1099511628211u;
    return hash;
}

void expectCanvasHash(const Image& canvas, uint64_t expected, const std::string& name)
{
    uint64_t hash = canvasHash(canvas);
    // A matching hash writes no file.
    if (hash == expected) return;
    tools::Picture picture{canvas.width(), canvas.height(), {canvas.pixels(), canvas.pixels() + canvas.pixelCount()}};
    std::string path = std::string(KV_BIN_DIR) + "/" + name + ".png";
    bool written = tools::writeBinaryFile(path, tools::writePng(picture));
    // This is a non-fatal failure, so the test goes on after it.
    ADD_FAILURE() << name << ": hash 0x" << std::hex << hash << ", expected 0x" << expected << "; "
                  << (written ? "written to " + path : "could not write " + path);
}

}  // namespace kv::test
