// The WebP plug-in, loaded as the engine loads it: sizes from the header,
// decoding only into a destination of exactly the picture's size, and
// several threads decoding at once.
#include "harness/harness.h"
#include "kvwbp.h"
#include "picture.h"

#include <gtest/gtest.h>
#include <random>
#include <thread>

namespace kv {
namespace {

// Fills a width x height picture with pixels from a Mersenne Twister seeded with `seed`, so the
// same seed always gives the same pixels, with all four bytes of each pixel random.
tools::Picture noise(int32_t width, int32_t height, unsigned seed)
{
    std::mt19937 rng(seed);
    // The count is multiplied in size_t, so width * height is not formed in int32_t.
    tools::Picture p{width, height, std::vector<uint32_t>(static_cast<size_t>(width) * height)};
    for (auto& px : p.pixels) px = rng();
    return p;
}

// Opens the built library for each test. SetUp uses ASSERT, so a missing library or symbol ends
// the test before a null function pointer could be called.
struct WebpPlugin : ::testing::Test {
    void SetUp() override
    {
        ASSERT_TRUE(library.open(test::binFolder() + "/libkvwbp.so")) << library.errorText();
        info = reinterpret_cast<KVWBP_InfoFn>(library.symbol(KVWBP_INFO_SYMBOL));
        decode = reinterpret_cast<KVWBP_DecodeFn>(library.symbol(KVWBP_DECODE_SYMBOL));
        // The version entry is only required to exist; its pointer is not kept.
        ASSERT_TRUE(info && decode && library.symbol(KVWBP_VERSION_SYMBOL));
    }
    platform::Library library;
    KVWBP_InfoFn info = nullptr;
    KVWBP_DecodeFn decode = nullptr;
};

TEST_F(WebpPlugin, DecodesOnlyIntoItsOwnSize)
{
    auto picture = noise(21, 13, 3);
    auto file = tools::writeWebp(picture);
    const auto size = static_cast<uint32_t>(file.size());
    int32_t width = 0, height = 0;
    ASSERT_EQ(info(file.data(), size, &width, &height), 0);
    EXPECT_EQ(width, 21);
    EXPECT_EQ(height, 13);
    // One pixel more than the picture, prefilled with 0xA5A5A5A5: a decode writing past 21 x 13 =
    // 273 pixels would change out.back().
    std::vector<uint32_t> out(picture.pixels.size() + 1, 0xA5A5A5A5u);
    // Decode is given exactly the sizes info reported from the header.
    ASSERT_EQ(decode(file.data(), reinterpret_cast<uint8_t*>(out.data()), size, 21, 13), 0);
    EXPECT_TRUE(std::equal(picture.pixels.begin(), picture.pixels.end(), out.begin()));
    EXPECT_EQ(out.back(), 0xA5A5A5A5u);

    // Another size than the stream's is refused before anything is written.
    std::vector<uint32_t> untouched(picture.pixels.size() * 2, 0xA5A5A5A5u);
    // Each pair is one dimension off, the sizes swapped, a zero width or a negative height. The
    // buffer is twice the picture, so even a write of a wrong size stays inside it and shows in
    // the count below.
    for (auto [w, h] : {std::pair{21, 12}, std::pair{20, 13}, std::pair{13, 21}, std::pair{0, 13}, std::pair{21, -1}}) {
        EXPECT_NE(decode(file.data(), reinterpret_cast<uint8_t*>(untouched.data()), size, w, h), 0) << w << " x " << h;
        // Every element must still hold the fill value after each refused call.
        EXPECT_EQ(std::count(untouched.begin(), untouched.end(), 0xA5A5A5A5u), static_cast<ptrdiff_t>(untouched.size()));
    }
    // A stream cut to its first 11 bytes must not yield sizes.
    EXPECT_NE(info(file.data(), 11, &width, &height), 0);
    // A null stream of size 0 must fail with an error code.
    EXPECT_NE(info(nullptr, 0, &width, &height), 0);
}

TEST_F(WebpPlugin, ThreadsDecodeAtTheSameTime)
{
    // Two different sizes, so each thread's result can match only its own picture.
    auto a = noise(64, 48, 1), b = noise(33, 70, 2);
    auto fileA = tools::writeWebp(a), fileB = tools::writeWebp(b);
    // Each worker decodes its file 100 times into its own buffer. Once ok is false, && skips the
    // remaining decode calls, and ok ends true only if every call returned 0 with the expected
    // pixels.
    auto worker = [&](const std::vector<uint8_t>& file, const tools::Picture& expected, bool& ok) {
        ok = true;
        std::vector<uint32_t> out(expected.pixels.size());
        for (int i = 0; i < 100; ++i)
            ok = ok &&
                 decode(file.data(), reinterpret_cast<uint8_t*>(out.data()), static_cast<uint32_t>(file.size()),
                        expected.width, expected.height) == 0 &&
                 out == expected.pixels;
    };
    bool okA = false, okB = false;
    // std::cref and std::ref make the thread use references; std::thread would otherwise copy its
    // arguments, and ok must reach the caller's flag.
    std::thread ta(worker, std::cref(fileA), std::cref(a), std::ref(okA));
    std::thread tb(worker, std::cref(fileB), std::cref(b), std::ref(okB));
    // Both threads are joined before their flags are read.
    ta.join();
    tb.join();
    EXPECT_TRUE(okA);
    EXPECT_TRUE(okB);
}

}  // namespace
}  // namespace kv
