#include "harness/picturecheck.h"

#include "picture.h"
#include "settingswriter.h"

#include <gtest/gtest.h>

namespace kv::test {

uint64_t pictureHash(std::span<const uint32_t> pixels)
{
    uint64_t hash = 14695981039346656037u;
    for (uint32_t p : pixels)
        for (int b = 0; b < 4; ++b) hash = (hash ^ ((p >> (8 * b)) & 255)) * 1099511628211u;
    return hash;
}

void expectPictureHash(std::span<const uint32_t> pixels, int width, int height, uint64_t expected,
                       const std::string& name)
{
    uint64_t hash = pictureHash(pixels);
    if (hash == expected) return;
    tools::Picture picture{width, height, {pixels.begin(), pixels.end()}};
    std::string path = std::string(KV_BIN_DIR) + "/" + name + ".png";
    bool written = tools::writeBinaryFile(path, tools::writePng(picture));
    ADD_FAILURE() << name << ": hash 0x" << std::hex << hash << ", expected 0x" << expected << "; "
                  << (written ? "written to " + path : "could not write " + path);
}

}  // namespace kv::test
