/*
 * Provides the fixture the decoder tests share. The constructor points the engine at this build's
 * binaries and the test folder, writes an empty game there and loads its error texts; the
 * destructor releases the plug-ins. put and load write bytes into the game folder and load them
 * into `record`. pixels, errorNumbers and messages read back the record and the engine's
 * diagnostics. expectRefused first installs a known 2 x 1 picture, so that after a refused load it
 * can compare size, alpha flag and pixels against that picture.
 */
#include "image/imagetest.h"


namespace kv::test {

ImageTest::ImageTest()
{
    computeProgramPaths(binFolder() + "/kvengine", t.folder.str());
    t.engine.settings.imageExtensionOrder = {1, 2, 3, 4, 5, 6, 0, 0};
    writeGame(t.folder.path(), {});
    // Error texts must load here, or refusals would carry no text naming the file for the checks
    // below.
    EXPECT_EQ(loadErrorTexts(), LoadStatus::Ok);
}

ImageTest::~ImageTest() { releasePlugins(); }

void ImageTest::loadPlugins(bool webp)
{
    loadCodecPlugins();
    if (webp) loadWebpPlugin();
}

void ImageTest::put(const std::string& name, const std::vector<uint8_t>& bytes) const
{
    EXPECT_TRUE(tools::writeBinaryFile((t.folder.path() / name).string(), bytes));
}

int ImageTest::load(const std::string& name, const std::vector<uint8_t>& bytes)
{
    put(name, bytes);
    return loadImageIntoLayer(record, name);
}

std::vector<uint32_t> ImageTest::pixels() const
{
    const uint32_t* p = record.image.pixels();
    // A record without a picture gives an empty list rather than dereferencing a null pointer.
    return p ? std::vector<uint32_t>(p, p + record.image.pixelCount()) : std::vector<uint32_t>{};
}

std::vector<int> ImageTest::errorNumbers() const
{
    std::vector<int> numbers;
    for (const ReportedError& e : t.engine.diagnostics.errors) numbers.push_back(e.number);
    return numbers;
}

std::vector<std::string> ImageTest::messages() const
{
    std::vector<std::string> out;
    // A box with an empty caption reads "|text", the form the tests' expected strings use.
    for (const auto& m : t.engine.diagnostics.messages) out.push_back(utf8(m.caption) + "|" + utf8(m.text));
    return out;
}

void ImageTest::clearReports()
{
    t.engine.diagnostics.errors.clear();
    t.engine.diagnostics.messages.clear();
}

void ImageTest::expectRefused(const std::string& name, const std::vector<uint8_t>& bytes, int number,
                              bool failAllocation)
{
    // A 2 x 1 picture that the refused load must not touch.
    Image before;
    ASSERT_TRUE(allocImage(before, 2, 1, false, "before"));
    before.pixels()[0] = 0xFF102030u;
    // The second pixel's alpha is below 0xFF, so the record is expected to keep hasAlpha 1.
    before.pixels()[1] = 0x80405060u;
    replaceImage(record, std::move(before), true);
    const std::vector<uint32_t> kept = pixels();
    // Errors from the set-up are dropped so that errorNumbers holds only the refusal's.
    t.engine.diagnostics.errors.clear();
    // Set just before the load so that the failing allocation is the load's own.
    t.engine.images.failNextAllocation = failAllocation;

    EXPECT_EQ(load(name, bytes), -1);
    // ASSERT rather than EXPECT, so errors[0] is known to exist in the lines that follow.
    ASSERT_EQ(errorNumbers(), std::vector<int>{number});
    EXPECT_EQ(t.engine.diagnostics.errors[0].severity, 0);
    EXPECT_NE(t.engine.diagnostics.errors[0].text.find(name), std::string::npos) << t.engine.diagnostics.errors[0].text;
    EXPECT_EQ(record.width, 2);
    EXPECT_EQ(record.height, 1);
    EXPECT_EQ(record.sourceWidth, 2);
    EXPECT_EQ(record.hasAlpha, 1);
    EXPECT_EQ(pixels(), kept);
    // Cleared so that later checks in the same test start without this refusal.
    t.engine.diagnostics.errors.clear();
}

}  // namespace kv::test
