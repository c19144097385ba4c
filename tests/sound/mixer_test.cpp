// The mixer: sample formats, gains, pan, rate stepping with interpolation,
// clamping, looping, the two-region lock and the cursors.
#include "sound/gain.h"
#include "sound/mixer.h"

#include <gtest/gtest.h>

#include <cstring>

namespace kv {
namespace {

// Block align is the number of bytes in one frame, and the fourth field is bytes per second. For
// example, stereo 16-bit at 44100 Hz gives an align of 4 and 176400 bytes per second.
BufferFormat formatOf(uint16_t channels, uint16_t bits, uint32_t rate)
{
    const auto align = static_cast<uint16_t>(channels * bits / 8);
    return {channels, bits, rate, rate * align, align};
}

// A playing buffer holding `bytes` (repeated to fill it).
std::unique_ptr<VirtualSoundBuffer> playing(Mixer& mixer, const BufferFormat& f, const std::vector<uint8_t>& bytes,
                                            uint32_t size)
{
    auto b = mixer.createBuffer(f, size);
    auto locked = b->lock(0, size);
    // Indexing modulo the pattern length repeats the pattern, so a 3-byte 24-bit frame fills a
    // 300-byte buffer as 100 copies.
    for (uint32_t i = 0; i < size; ++i) locked.first[i] = bytes[i % bytes.size()];
    locked = {};
    b->play();
    return b;
}

std::vector<int16_t> render(Mixer& mixer, size_t frames)
{
    // The output is interleaved stereo with two samples per frame: left at even indices, right at
    // odd ones.
    std::vector<int16_t> out(frames * 2);
    mixer.render(out);
    return out;
}

// levelAttenuation holds 4000 log10(level/256) for levels 0..256. attenuationGain turns an
// attenuation k back into a factor, where 65536 is unity: 65536 × 10^(-k/2000).
TEST(Gain, TablesFollowTheDecibelRules)
{
    EXPECT_EQ(levelAttenuation[256], 0);
    EXPECT_EQ(levelAttenuation[128], -1204);  // 4000 log10(0.5), truncated
    EXPECT_EQ(levelAttenuation[64], -2408);
    EXPECT_EQ(levelAttenuation[1], -9632);
    EXPECT_EQ(levelAttenuation[0], -10000);
    EXPECT_EQ(attenuationGain[0], 65536u);
    EXPECT_EQ(attenuationGain[2000], 6554u);  // -20 dB: a tenth
    EXPECT_EQ(attenuationGain[10000], 0u);
    // The gain must never rise as the attenuation grows.
    for (size_t k = 1; k <= 10000; ++k) ASSERT_LE(attenuationGain[k], attenuationGain[k - 1]);
}

TEST(Mixer, SampleFormatsAndGains)
{
    struct Case {
        const char* name;
        uint16_t channels, bits;
        std::vector<uint8_t> frame;  // one frame, repeated
        int32_t volume, pan;
        int16_t left, right;
    };
    // 8-bit samples are unsigned around 128, so 192 is +64, scaled by 256 to 16384. 24-bit and
    // 32-bit samples keep their top 16 bits, so 0x4000FF gives 0x4000. Mono feeds both sides. A
    // volume of -1204 gives the factor 10^(-0.602), a quarter, so 16384 becomes 4096. A pan lowers
    // only the far side.
    const Case cases[] = {
        {"16-bit stereo", 2, 16, {0x00, 0x40, 0x00, 0xC0}, 0, 0, 16384, -16384},
        {"8-bit mono", 1, 8, {192}, 0, 0, 16384, 16384},
        {"8-bit silence", 1, 8, {128}, 0, 0, 0, 0},
        {"24-bit mono", 1, 24, {0xFF, 0x00, 0x40}, 0, 0, 16384, 16384},
        {"32-bit stereo", 2, 32, {0, 0, 0x00, 0x20, 0, 0, 0x00, 0xE0}, 0, 0, 8192, -8192},
        {"half volume", 1, 16, {0x00, 0x40}, -1204, 0, 4096, 4096},
        {"silent", 1, 16, {0x00, 0x40}, -10000, 0, 0, 0},
        {"pan right", 1, 16, {0x00, 0x40}, 0, 10000, 0, 16384},
        {"pan half left", 1, 16, {0x00, 0x40}, 0, -1204, 16384, 4096},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Mixer mixer;
        auto b = playing(mixer, formatOf(k.channels, k.bits, 44100), k.frame,
                         static_cast<uint32_t>(k.frame.size() * 100));
        b->setVolume(k.volume);
        b->setPan(k.pan);
        const auto out = render(mixer, 50);
        // Frame 40 lies well inside the buffer, and the tolerance of 1 allows for rounding in the
        // gain multiply.
        EXPECT_NEAR(out[80], k.left, 1);
        EXPECT_NEAR(out[81], k.right, 1);
    }
}

TEST(Mixer, RateStepsWithLinearInterpolationAndLoops)
{
    // The second argument is the device period in frames, as the cursor test below relies on.
    Mixer mixer(44100, 1024);
    // 4 frames of mono 16-bit: 0, 1000, 2000, 3000, played at half the device rate.
    std::vector<uint8_t> ramp;
    for (int16_t v : {0, 1000, 2000, 3000}) ramp.insert(ramp.end(), {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)});
    auto b = playing(mixer, formatOf(1, 16, 22050), ramp, 8);
    const auto out = render(mixer, 10);
    // Each device frame steps half a source frame, so odd outputs are the mean of two neighbours.
    // After 3000 the next neighbour is the loop's frame 0, which gives 1500.
    const int16_t expected[] = {0, 500, 1000, 1500, 2000, 2500, 3000, 1500, 0, 500};  // wraps to the start
    for (size_t i = 0; i < 10; ++i) EXPECT_EQ(out[2 * i], expected[i]) << i;
    uint32_t play = 0, write = 0;
    b->cursors(play, write);
    // Cursors count bytes, so frame 1 of 2-byte frames is 2.
    EXPECT_EQ(play, 2u);  // 10 frames at half speed is 5, after the wrap frame 1
}

TEST(Mixer, SumsAreClampedAndStoppedBuffersAreSilent)
{
    Mixer mixer;
    const std::vector<uint8_t> loud{0x30, 0x75};  // 30000
    auto a = playing(mixer, formatOf(1, 16, 44100), loud, 200);
    auto b = playing(mixer, formatOf(1, 16, 44100), loud, 200);
    // 30000 + 30000 = 60000 saturates at 32767; the sum of the two -30000 buffers below saturates
    // at -32768.
    EXPECT_EQ(render(mixer, 4)[0], 32767);
    b->stop();
    EXPECT_EQ(render(mixer, 4)[0], 30000);
    a->stop();
    EXPECT_EQ(render(mixer, 4)[0], 0);
    const std::vector<uint8_t> low{0xD0, 0x8A};  // -30000
    auto c = playing(mixer, formatOf(1, 16, 44100), low, 200);
    auto d = playing(mixer, formatOf(1, 16, 44100), low, 200);
    EXPECT_EQ(render(mixer, 4)[0], -32768);
}

TEST(Mixer, LockGivesTwoRegionsAcrossTheEndAndCursorsLeadByAPeriod)
{
    Mixer mixer(48000, 512);
    auto b = mixer.createBuffer(formatOf(2, 16, 24000), 96000);
    {
        // 95000 + 2000 runs past the 96000-byte end, so 1000 bytes come from the tail and 1000
        // wrap to the start.
        auto l = b->lock(95000, 2000);
        ASSERT_TRUE(l);
        EXPECT_EQ(l.first.size(), 1000u);
        EXPECT_EQ(l.second.size(), 1000u);
        EXPECT_EQ(l.second.data() + 95000, l.first.data());
    }
    // Both an offset at the end and a length above the buffer size give an empty lock.
    EXPECT_FALSE(b->lock(96000, 4));
    EXPECT_FALSE(b->lock(0, 96001));
    // play starts at 1 so the check shows that cursors() overwrites it.
    uint32_t play = 1, write = 0;
    b->cursors(play, write);
    EXPECT_EQ(play, 0u);
    EXPECT_EQ(write, 256u * 4);  // 512 device frames are 256 of this buffer's
    // At the device rate the lead is the full 512 frames, each of 4 bytes.
    b->setFrequency(48000);
    b->cursors(play, write);
    EXPECT_EQ(write, 512u * 4);
}

}  // namespace
}  // namespace kv
