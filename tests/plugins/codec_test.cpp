// The compression plug-ins, loaded as the engine loads them: round trips,
// result codes, and corrupt input or short room refused without overrun.
#include "harness/harness.h"
#include "vezuz.h"
#include "zeduz.h"

#include <gtest/gtest.h>
#include <random>

namespace kv {
namespace {

std::vector<std::vector<uint8_t>> samples()
{
    std::mt19937 rng(7);
    std::vector<uint8_t> noise(100000), text, zeros(65536, 0), one{42};
    for (auto& b : noise) b = static_cast<uint8_t>(rng());
    for (int i = 0; i < 5000; ++i) {
        std::string line = "line " + std::to_string(i % 97) + " of the demo script\n";
        text.insert(text.end(), line.begin(), line.end());
    }
    // Incompressible noise, repetitive text, all zeros, a single byte and an empty input cover the
    // codecs' edge sizes.
    return {noise, text, zeros, one, {}};
}

// Loads one plug-in from the test binaries' folder and hands out its exported functions cast to
// the matching pointer types.
struct Plugin {
    explicit Plugin(const char* file)
    {
        // A load failure is recorded with the loader's message rather than stopping the test here.
        EXPECT_TRUE(library.open(test::binFolder() + "/" + file)) << library.errorText();
    }
    template <typename Fn>
    Fn get(const char* name)
    {
        // The symbol's address is reinterpreted as the function pointer type the header declares;
        // a null result is reported with the missing name.
        auto fn = reinterpret_cast<Fn>(library.symbol(name));
        EXPECT_NE(fn, nullptr) << name;
        return fn;
    }
    platform::Library library;
};

// Fill byte for the spare room after each output, so any write beyond the length given to a
// decoder changes it.
constexpr uint8_t canary = 0xA5;

// True when every byte from from to the end still holds the canary; an empty range counts as
// intact.
bool canaryIntact(const std::vector<uint8_t>& buffer, size_t from)
{
    for (size_t i = from; i < buffer.size(); ++i)
        if (buffer[i] != canary) return false;
    return true;
}

TEST(Zeduz, RoundTripsAndZlibResultCodes)
{
    Plugin p("libzeduz.so");
    auto compress = p.get<ZEDUZ_Compress2Fn>(ZEDUZ_COMPRESS_SYMBOL);
    auto uncompress = p.get<ZEDUZ_UncompressFn>(ZEDUZ_UNCOMPRESS_SYMBOL);
    ASSERT_TRUE(compress && uncompress);
    for (const auto& data : samples()) {
        // Levels 0, 1 and 9 are zlib's stored, fastest and best settings.
        for (int level : {0, 1, 9}) {
            // The engine gives compression n x 12 / 10 bytes, plus zlib's own framing for tiny inputs.
            std::vector<uint8_t> packed(data.size() * 12 / 10 + 64);
            uint32_t packedLength = static_cast<uint32_t>(packed.size());
            ASSERT_EQ(compress(packed.data(), &packedLength, data.data(), static_cast<uint32_t>(data.size()), level), 0);
            // Sixteen spare canary bytes follow the room the decoder is told about.
            std::vector<uint8_t> out(data.size() + 16, canary);
            uint32_t outLength = static_cast<uint32_t>(data.size());
            // Arguments follow zlib's order, destination and its length first; the length comes
            // back as the number of bytes written.
            ASSERT_EQ(uncompress(out.data(), &outLength, packed.data(), packedLength), 0);
            ASSERT_EQ(outLength, data.size());
            EXPECT_TRUE(std::equal(data.begin(), data.end(), out.begin()));
            EXPECT_TRUE(canaryIntact(out, data.size()));

            if (data.size() > 1) {
                // One byte short: -5, nothing written past the room given.
                uint32_t shortLength = static_cast<uint32_t>(data.size() - 1);
                std::fill(out.begin(), out.end(), canary);
                EXPECT_EQ(uncompress(out.data(), &shortLength, packed.data(), packedLength), -5);
                EXPECT_TRUE(canaryIntact(out, data.size() - 1));
            }
        }
    }
    // A compressor given too little room says so.
    auto text = samples()[1];
    std::vector<uint8_t> tiny(8);
    uint32_t tinyLength = 8;
    EXPECT_EQ(compress(tiny.data(), &tinyLength, text.data(), static_cast<uint32_t>(text.size()), 9), -5);
    // A broken header is a data error.
    std::vector<uint8_t> packed(text.size() * 2);
    uint32_t packedLength = static_cast<uint32_t>(packed.size());
    ASSERT_EQ(compress(packed.data(), &packedLength, text.data(), static_cast<uint32_t>(text.size()), 6), 0);
    // Flipping every bit of the first byte breaks the zlib header, so decoding must fail with -3,
    // zlib's data error.
    packed[0] ^= 0xFF;
    std::vector<uint8_t> out(text.size());
    uint32_t outLength = static_cast<uint32_t>(out.size());
    EXPECT_EQ(uncompress(out.data(), &outLength, packed.data(), packedLength), -3);
}

TEST(Vezuz, RoundTripsWithinTheWorstCase)
{
    Plugin p("libvezuz.so");
    auto compress = p.get<VEZuz_CompressFn>(VEZUZ_COMPRESS_SYMBOL);
    auto uncompress = p.get<VEZuz_UncompressFn>(VEZUZ_UNCOMPRESS_SYMBOL);
    auto worst = p.get<VEZuz_CompressedLengthFn>(VEZUZ_COMPRESSED_LENGTH_SYMBOL);
    auto length = p.get<VEZuz_UncompressedLengthFn>(VEZUZ_UNCOMPRESSED_LENGTH_SYMBOL);
    ASSERT_TRUE(compress && uncompress && worst && length);
    for (const auto& data : samples()) {
        auto n = static_cast<uint32_t>(data.size());
        // The buffer is exactly the worst-case size the plug-in reports for n bytes, which
        // compression must accept and never exceed.
        std::vector<uint8_t> packed(worst(n));
        uint32_t packedLength = static_cast<uint32_t>(packed.size());
        // Unlike Zeduz, this API takes the source first and the destination with its in-out length
        // second.
        ASSERT_EQ(compress(data.data(), n, packed.data(), &packedLength), 0);
        EXPECT_LE(packedLength, worst(n));
        uint32_t told = 0;
        // The stored uncompressed size is read back from the packed data alone and must equal n.
        ASSERT_EQ(length(packed.data(), packedLength, &told), 0);
        EXPECT_EQ(told, n);

        std::vector<uint8_t> out(data.size() + 16, canary);
        uint32_t outLength = n;
        ASSERT_EQ(uncompress(packed.data(), packedLength, out.data(), &outLength), 0);
        EXPECT_EQ(outLength, n);
        EXPECT_TRUE(std::equal(data.begin(), data.end(), out.begin()));
        EXPECT_TRUE(canaryIntact(out, data.size()));

        if (n > 0) {
            std::fill(out.begin(), out.end(), canary);
            uint32_t shortLength = n - 1;
            EXPECT_NE(uncompress(packed.data(), packedLength, out.data(), &shortLength), 0);
            // Starting the check at 0 covers the whole buffer, so the decoder must refuse a
            // too-short room before writing a single byte.
            EXPECT_TRUE(canaryIntact(out, 0));  // refused before writing
        }
        // Room below the worst case is refused for compression.
        if (worst(n) > 0) {
            uint32_t small = worst(n) - 1;
            EXPECT_NE(compress(data.data(), n, packed.data(), &small), 0);
        }
    }
}

TEST(Vezuz, CorruptInputIsRefusedWithoutOverrun)
{
    Plugin p("libvezuz.so");
    auto compress = p.get<VEZuz_CompressFn>(VEZUZ_COMPRESS_SYMBOL);
    auto uncompress = p.get<VEZuz_UncompressFn>(VEZUZ_UNCOMPRESS_SYMBOL);
    auto worst = p.get<VEZuz_CompressedLengthFn>(VEZUZ_COMPRESSED_LENGTH_SYMBOL);
    ASSERT_TRUE(compress && uncompress && worst);
    auto text = samples()[1];
    std::vector<uint8_t> packed(worst(static_cast<uint32_t>(text.size())));
    uint32_t packedLength = static_cast<uint32_t>(packed.size());
    ASSERT_EQ(compress(text.data(), static_cast<uint32_t>(text.size()), packed.data(), &packedLength), 0);

    std::mt19937 rng(3);
    int refused = 0;
    for (int trial = 0; trial < 300; ++trial) {
        // Each trial starts from a fresh copy of just the packedLength bytes compression produced.
        auto bad = std::vector<uint8_t>(packed.begin(), packed.begin() + packedLength);
        if (trial % 3 == 0) {
            // Every third trial, 100 in all, cuts the data to a random shorter length, possibly
            // zero.
            bad.resize(rng() % bad.size());  // truncated
        } else {
            // Otherwise four random positions are XORed with a nonzero value; hits on the same
            // byte can still cancel out.
            for (int k = 0; k < 4; ++k) bad[rng() % bad.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
        }
        std::vector<uint8_t> out(text.size() + 64, canary);
        uint32_t outLength = static_cast<uint32_t>(text.size());
        // Damaged data can still decode; then the reported length must stay within the room given.
        if (uncompress(bad.data(), static_cast<uint32_t>(bad.size()), out.data(), &outLength) != 0) ++refused;
        else EXPECT_LE(outLength, text.size());
        // Whether refused or not, nothing may be written past text.size() bytes.
        EXPECT_TRUE(canaryIntact(out, text.size()));
    }
    // More than a third of the 300 damaged inputs must be detected as corrupt.
    EXPECT_GT(refused, 100);
}

}  // namespace
}  // namespace kv
