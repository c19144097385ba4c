// Loading pictures into a layer record the way the engine does: the file is
// written into the game folder and loaded by name, with the plug-ins of this
// build.
#pragma once

#include "harness/harness.h"
#include "image/loader.h"

#include <gtest/gtest.h>

namespace kv::test {

struct ImageTest : ::testing::Test {
    TestEngine t;
    LayerRecord record;

    ImageTest()
    {
        // The plug-ins are found beside the engine of this build.
        computeProgramPaths(binFolder() + "/kvengine", t.folder.str());
        t.engine.settings.imageExtensionOrder = {1, 2, 3, 4, 5, 6, 0, 0};
        // The error texts, so that reported errors carry the file's name.
        t.writeSettings({});
        EXPECT_EQ(loadErrorTexts(), LoadStatus::Ok);
    }
    ~ImageTest() override { releasePlugins(); }

    static void loadPlugins(bool webp = true)
    {
        loadCodecPlugins();
        if (webp) loadWebpPlugin();
    }

    // Writes `file` as `name` below the game folder and loads it.
    int load(const std::string& name, const std::vector<uint8_t>& file)
    {
        std::string path = (t.folder.path() / name).string();
        EXPECT_TRUE(tools::writeBinaryFile(path, file));
        return loadImageIntoLayer(record, name);
    }

    std::vector<uint32_t> pixels() const
    {
        const Image& image = record.image;
        return image.empty() ? std::vector<uint32_t>{}
                             : std::vector<uint32_t>(image.pixels(), image.pixels() + image.pixelCount());
    }

    std::vector<int> errorNumbers() const
    {
        std::vector<int> out;
        for (const auto& e : t.engine.diagnostics.errors) out.push_back(e.number);
        return out;
    }

    // "caption|text" of every message box, in UTF-8.
    std::vector<std::string> messages() const
    {
        std::vector<std::string> out;
        for (const auto& m : t.engine.diagnostics.messages) out.push_back(utf8(m.caption) + "|" + utf8(m.text));
        return out;
    }

    void clearReports()
    {
        t.engine.diagnostics.errors.clear();
        t.engine.diagnostics.messages.clear();
    }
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
