/*
 * Compares a picture's hash with a golden value and, only on a mismatch, saves the picture as a
 * PNG under KV_BIN_DIR and adds a non-fatal gtest failure naming that file.
 */
#include "harness/picturecheck.h"

#include "picture.h"
#include "settingswriter.h"

#include <gtest/gtest.h>

namespace kv::test {

void expectPictureHash(std::span<const uint32_t> pixels, int width, int height, uint64_t expected,
                       const std::string& name)
{
    uint64_t hash = pictureHash(pixels);
    if (hash == expected) return;
    tools::Picture picture{width, height, {pixels.begin(), pixels.end()}};
    std::string path = std::string(KV_BIN_DIR) + "/" + name + ".png";
    // A failed write still reports the mismatch, only with a different note.
    bool written = tools::writeBinaryFile(path, tools::writePng(picture));
    ADD_FAILURE() << name << ": hash 0x" << std::hex << hash << ", expected 0x" << expected << "; "
                  << (written ? "written to " + path : "could not write " + path);
}

}  // namespace kv::test
