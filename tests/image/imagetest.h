// What the decoder tests share: an engine whose folder holds the files, the
// plug-ins of this build, a layer record to load into, and the checks that a
// refused file leaves the record as it was.
#pragma once

#include "harness/harness.h"
#include "image/decoders.h"
#include "image/loader.h"

#include <gtest/gtest.h>
#include <vector>

namespace kv::test {

struct ImageTest : ::testing::Test {
    TestEngine t;
    LayerRecord record;

    // The game's default error texts, so that refusals show their texts, and
    // the plug-ins looked up beside the engine of this build.
    ImageTest();
    ~ImageTest() override;

    static void loadPlugins(bool webp = true);

    void put(const std::string& name, const std::vector<uint8_t>& bytes) const;
    // Writes `bytes` as `name` below the game folder and loads it.
    int load(const std::string& name, const std::vector<uint8_t>& bytes);
    // The record's pixels.
    std::vector<uint32_t> pixels() const;
    // The numbers of the errors reported so far.
    std::vector<int> errorNumbers() const;
    // "caption|text" of every message box, in UTF-8.
    std::vector<std::string> messages() const;
    void clearReports();
    // Loading `bytes` as `name` fails with the one error `number`, of
    // severity 0, whose text names the file; the record keeps its picture.
    // `failAllocation` makes the load's first allocation fail.
    void expectRefused(const std::string& name, const std::vector<uint8_t>& bytes, int number,
                       bool failAllocation = false);
};

// The pixels a load must give for a reference decoding: alpha-0 pixels
// become the transparent grey.
inline std::vector<uint32_t> normalised(std::vector<uint32_t> pixels)
{
    normaliseTransparent(pixels);
    return pixels;
}

// A failed load leaves the record as it was: its size, alpha flag and
// pixels.
struct RecordSnapshot {
    explicit RecordSnapshot(const ImageTest& test)
        : width(test.record.width), height(test.record.height), hasAlpha(test.record.hasAlpha), pixels(test.pixels())
    {
    }
    bool operator==(const RecordSnapshot&) const = default;
    int32_t width, height;
    uint8_t hasAlpha;
    std::vector<uint32_t> pixels;
};

}  // namespace kv::test
