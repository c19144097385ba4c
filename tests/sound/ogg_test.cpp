// Ogg Vorbis channels heard in the headless device's capture, compared with
// the library's own decode of the same file (float decoding may differ
// between library versions, so nothing here is a stored hash): plain play,
// loops, passes, silence before the start, pauses, and the files refused.
#include "soundfixture.h"

namespace kv::test {
namespace {

constexpr uint32_t cdRate = 44100;

size_t framesOf(int ms) { return static_cast<size_t>(int64_t{ms} * cdRate / 1000); }

// A stretch of what is heard: the file from fromMs to toMs, or silence for
// toMs when fromMs is -1.
struct Stretch {
    int fromMs, toMs;
};

// A 44.1 kHz stereo capture against the stretches of `bare` (the same rate
// and channels, so frame for frame) that should follow one another from
// about `begin` on. A pass may end up to 7 frames early (the decoder is not
// asked for less than 32 bytes), so each next stretch is looked for there.
// The frame after the last stretch, or 0 after a reported mismatch.
size_t expectStretches(const std::vector<int16_t>& heard, size_t begin, const std::vector<int16_t>& bare,
                       const std::vector<Stretch>& stretches)
{
    auto matches = [&](size_t at, size_t from, size_t count) {
        if (2 * (at + count) > heard.size() || 2 * (from + count) > bare.size()) return false;
        return std::equal(heard.begin() + 2 * at, heard.begin() + 2 * (at + count), bare.begin() + 2 * from);
    };
    auto silent = [&](size_t at, size_t count) {
        return 2 * (at + count) <= heard.size() &&
               std::all_of(heard.begin() + 2 * at, heard.begin() + 2 * (at + count), [](int16_t s) { return s == 0; });
    };
    // The first sound is heard within one device period of its start.
    size_t lead = 0, first = 0;
    while (first < stretches.size() && stretches[first].fromMs < 0) lead += framesOf(stretches[first++].toMs);
    if (first == stretches.size()) return 0;
    size_t at = begin + lead;
    while (!matches(at, framesOf(stretches[first].fromMs), 64) && at < begin + lead + 2048) ++at;
    if (!matches(at, framesOf(stretches[first].fromMs), 64)) {
        ADD_FAILURE() << "the start of the sound is not heard";
        return 0;
    }
    at -= lead;
    for (size_t i = 0; i < stretches.size(); ++i) {
        const Stretch& s = stretches[i];
        const bool gap = s.fromMs < 0;
        const size_t from = gap ? 0 : framesOf(s.fromMs), length = gap ? framesOf(s.toMs) : framesOf(s.toMs) - from;
        if (gap ? !silent(at, length) : !matches(at, from, length - 7)) {
            ADD_FAILURE() << "stretch " << i << " (" << s.fromMs << ".." << s.toMs << " ms) differs";
            return 0;
        }
        if (i + 1 == stretches.size()) return at + length;
        const Stretch& next = stretches[i + 1];
        size_t end = at + length - (gap ? 0 : 7);
        while (end <= at + length && !(next.fromMs < 0 ? silent(end, 64) : matches(end, framesOf(next.fromMs), 64)))
            ++end;
        if (end > at + length) {
            ADD_FAILURE() << "stretch " << i + 1 << " does not follow stretch " << i;
            return 0;
        }
        at = end;
    }
    return at;
}

using OggPlay = SoundFixture;

TEST_F(OggPlay, StereoAtTheDeviceRateIsTheLibrarysDecodeSampleForSample)
{
    TreeNode* node = channel("bgm");
    load(node, "chirp.ogg", oggOf(cdRate, 2, chirp(cdRate, 2, 3000)));
    with(node, [](SoundChannel& c) {
        EXPECT_EQ(c.format, FormatOgg);
        EXPECT_EQ(c.decoderKind, DecoderOgg);
        EXPECT_EQ(c.length, 3000);
        EXPECT_EQ(c.loopEnd, 3000);
        EXPECT_EQ(c.waveFormat.bitsPerSample, 16);
        EXPECT_EQ(c.waveFormat.channels, 2);
        EXPECT_EQ(c.bytesPerSecond, 176400);
    });
    const uint32_t begin = now();
    playOnce(node);
    ASSERT_TRUE(advanceUntil([&] { return soundChannelOf(node)->state == StateEmpty; }, 3100));
    EXPECT_NEAR(static_cast<double>(now() - begin), 3000, 21);
    advance(50);
    const size_t end = expectStretches(audio(), frameAt(begin), bareDecode(file("chirp.ogg")), {{0, 3000}, {-1, 20}});
    EXPECT_NE(end, 0u);
}

TEST_F(OggPlay, MonoAtHalfTheRatePlaysAtItsLengthAndPitch)
{
    TreeNode* node = channel("se");
    // 441 Hz: 100 frames a period at the device's 44.1 kHz.
    load(node, "tone.ogg", oggOf(22050, 1, tools::playNotes(22050, 1, {"441:2000:60"})));
    EXPECT_EQ(with(node, [](SoundChannel& c) { return c.bytesPerSecond; }), 44100);
    const uint32_t begin = now();
    playOnce(node);
    ASSERT_TRUE(advanceUntil([&] { return soundChannelOf(node)->state == StateEmpty; }, 2100));
    EXPECT_NEAR(static_cast<double>(now() - begin), 2000, 21);
    const auto a = audio();
    std::vector<size_t> rising;
    for (size_t f = frameAt(begin + 200); f < frameAt(begin + 1800); ++f)
        if (a[2 * (f - 1)] < 0 && a[2 * f] >= 0) rising.push_back(f);
    ASSERT_GT(rising.size(), 100u);
    EXPECT_NEAR(static_cast<double>(rising.back() - rising.front()) / static_cast<double>(rising.size() - 1), 100, 0.1);
    EXPECT_NEAR(level(0, begin + 200, begin + 1800), level(1, begin + 200, begin + 1800), 1);
    EXPECT_GT(level(0, begin + 200, begin + 1800), 10000);
}

struct OggLoop {
    const char* name;
    int32_t start, loopStart, loopEnd, passes;  // passes 0: endless
    uint32_t runMs;
    std::vector<Stretch> heard;
};

// Each case is played twice, with the decoder kept open and with the
// stream opened afresh at every refill: both are heard the same.
TEST(OggLoops, PassesLoopPointsAndSilenceFirst)
{
    const std::vector<int16_t> samples = chirp(cdRate, 2, 6000);
    const std::vector<uint8_t> ogg = oggOf(cdRate, 2, samples);
    const OggLoop cases[] = {
        {"endless 1000..4000", 0, 1000, 4000, 0, 11000, {{0, 4000}, {1000, 4000}, {1000, 4000}, {1000, 1800}}},
        {"two passes", 0, 1000, 3000, 2, 5500, {{0, 3000}, {1000, 3000}, {-1, 400}}},
        {"500 ms of silence first", -500, 0, 6000, 1, 6800, {{-1, 500}, {0, 6000}, {-1, 200}}},
    };
    for (const OggLoop& k : cases) {
        SCOPED_TRACE(k.name);
        std::vector<int16_t> captures[2];
        for (bool reopen : {false, true}) {
            SoundRig rig;
            ASSERT_TRUE(rig.start());
            rig.e().sound.reopenOggEachRefill = reopen;
            TreeNode* node = rig.channel("bgm");
            rig.load(node, "loop.ogg", ogg);
            rig.op(node, OpSetStartPosition, k.start);
            rig.op(node, OpSetLoopStart, k.loopStart);
            rig.op(node, OpSetLoopEnd, k.loopEnd);
            rig.op(node, OpSetLoopCount, k.passes);
            rig.with(node, [&](SoundChannel& c) { c.loopCountLimit = k.passes; });
            const uint32_t begin = rig.now();
            rig.op(node, OpPlay, 0);
            if (k.passes == 0) {
                // Tracking learns of each wrap and starts the pass's bytes at the loop start.
                for (int pass = 1; pass <= 3; ++pass) {
                    const uint32_t wrap = begin + 4000 + 3000 * static_cast<uint32_t>(pass - 1);
                    rig.advance(wrap + 100 - rig.now());
                    rig.with(node, [&](SoundChannel& c) {
                        EXPECT_EQ(c.passesDone, pass);
                        EXPECT_NEAR(static_cast<double>(c.playedBytes) * 1000 / c.bytesPerSecond, 1100, 25);
                    });
                }
            }
            rig.advance(begin + k.runMs - rig.now());
            EXPECT_EQ(rig.state(node), k.passes ? StateEmpty : StatePlaying);
            captures[reopen] = rig.audio();
            const std::vector<int16_t> bare = bareDecode(rig.file("loop.ogg"));
            EXPECT_NE(expectStretches(captures[reopen], SoundRig::frameAt(begin), bare, k.heard), 0u);
        }
        EXPECT_TRUE(captures[0] == captures[1]);
    }
}

// A pause lets go of the buffer; the resumed stream goes on at the sample
// after the last one heard, with the decoder open or opened again.
TEST(OggPause, ResumesAtTheSampleAfterTheLastHeard)
{
    const std::vector<uint8_t> ogg = oggOf(cdRate, 2, chirp(cdRate, 2, 3000));
    std::vector<int16_t> captures[2];
    for (bool reopen : {false, true}) {
        SoundRig rig;
        ASSERT_TRUE(rig.start());
        rig.e().sound.reopenOggEachRefill = reopen;
        TreeNode* node = rig.channel("bgm");
        rig.load(node, "pause.ogg", ogg);
        const uint32_t begin = rig.now();
        rig.playOnce(node);
        rig.advance(1203);
        rig.op(node, OpPause, 1);
        rig.advance(300);
        rig.op(node, OpPause, 0);
        ASSERT_TRUE(rig.advanceUntil([&] { return soundChannelOf(node)->state == StateEmpty; }, 3000));
        const auto a = rig.audio();
        const std::vector<int16_t> bare = bareDecode(rig.file("pause.ogg"));
        // Heard: the file up to the pause, silence, then the rest of it.
        size_t at = SoundRig::frameAt(begin);
        while (2 * at < a.size() && a[2 * at] == 0 && a[2 * at + 1] == 0) ++at;
        size_t stop = at;
        while (2 * stop + 1 < a.size() && (a[2 * stop] != 0 || a[2 * stop + 1] != 0)) ++stop;
        size_t resumed = stop;
        while (2 * resumed + 1 < a.size() && a[2 * resumed] == 0 && a[2 * resumed + 1] == 0) ++resumed;
        ASSERT_LT(2 * resumed, a.size());
        const size_t heard = stop - at;
        EXPECT_NEAR(static_cast<double>(resumed - stop), framesOf(300), 1100);
        std::vector<int16_t> joined(a.begin() + 2 * at, a.begin() + 2 * stop);
        joined.insert(joined.end(), a.begin() + 2 * resumed, a.begin() + 2 * (resumed + framesOf(3000) - heard - 8));
        EXPECT_TRUE(std::equal(joined.begin(), joined.end(), bare.begin()));
        captures[reopen] = a;
    }
    EXPECT_TRUE(captures[0] == captures[1]);
}

TEST_F(OggPlay, SeekingAtOrPastTheEndStopsTenMillisecondsShort)
{
    TreeNode* node = channel("bgm");
    load(node, "chirp.ogg", oggOf(22050, 1, chirp(22050, 1, 1500)));
    for (int64_t ms : {1500, 99999}) {
        with(node, [&](SoundChannel& c) {
            ASSERT_EQ(seekStream(c, ms), 0);
            EXPECT_EQ(c.decoderPosition, 1490 * 22050 / 1000);
            EXPECT_EQ(c.decodedBytes, 1490 * 22050 / 1000 * 2);
        });
    }
}

TEST_F(OggPlay, TheSilentChannelReadsNoFileWhateverItsFormat)
{
    TreeNode* root = nullptr;
    {
        std::lock_guard lock(e().lock);
        root = findNode(e().trees.sounds.root.get(), "S0/ROOT", FindMode::Leaf);
        soundChannelOf(root)->format = FormatOgg;
    }
    op(root, OpLoad, 0, "nothing.ogg");
    with(root, [](SoundChannel& c) {
        EXPECT_EQ(c.state, StateLoaded);
        EXPECT_EQ(c.decoderKind, DecoderWavInPlace);
        EXPECT_EQ(c.length, 500);
    });
    EXPECT_FALSE(e().core.quitRequested);
}

// Each refused file ends the sound thread, and the run with its message.
TEST(OggLoad, RefusedFilesEndTheRunWithTheirMessage)
{
    std::vector<uint8_t> cut = oggOf(cdRate, 2, chirp(cdRate, 2, 1000));
    cut.resize(200);
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        int error;
    };
    const Case cases[] = {
        {"empty", {}, -1030},
        {"cut in its headers", cut, -1030},
        {"chained", chainedOgg(), -1045},
        {"six channels", oggOf(22050, 6, std::vector<int16_t>(6 * 22050)), -1120},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        SoundRig rig;
        ASSERT_TRUE(rig.start());
        TreeNode* node = rig.channel("se");
        // As the sound command sets it for a name ending in ".ogg".
        rig.with(node, [](SoundChannel& c) { c.format = FormatOgg; });
        rig.load(node, "bad.ogg", k.file);
        EXPECT_TRUE(rig.e().core.quitRequested);
        stopSound();
        ASSERT_EQ(rig.e().diagnostics.messages.size(), 1u);
        EXPECT_EQ(rig.e().diagnostics.messages[0].caption, "DEBUG Message");
        EXPECT_EQ(rig.e().diagnostics.messages[0].text, soundErrorText(-k.error));
    }
}

}  // namespace
}  // namespace kv::test
