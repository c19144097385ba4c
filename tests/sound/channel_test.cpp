// Channels played through the sound thread and heard in the headless
// device's capture: levels, pan, frequency, groups, fades, loops, pauses,
// the queue and the device's failures.
#include "soundfixture.h"

#include <cmath>

namespace kv::test {
namespace {

using Channels = SoundFixture;

// The frames between two rising zero crossings, averaged over [fromMs, toMs).
double period(const std::vector<int16_t>& a, uint32_t fromMs, uint32_t toMs)
{
    std::vector<size_t> rising;
    // Frames are interleaved stereo, so 2 * f is frame f's left sample. A rising crossing goes
    // from below zero to zero or above.
    for (size_t f = SoundRig::frameAt(fromMs) + 1; f < SoundRig::frameAt(toMs); ++f)
        if (a[2 * (f - 1)] < 0 && a[2 * f] >= 0) rising.push_back(f);
    // Fewer than two crossings give no interval and return 0.
    if (rising.size() < 2) return 0;
    // Averages the spacing. Crossings at frames 100, 200 and 300 give (300 - 100) / 2 = 100.
    return static_cast<double>(rising.back() - rising.front()) / static_cast<double>(rising.size() - 1);
}

TEST_F(Channels, NewRecordDefaults)
{
    const SoundChannel& c = *soundChannelOf(channel("bgm"));
    EXPECT_EQ(c.volume, 256);
    EXPECT_EQ(c.fadeFrom, 0);
    EXPECT_EQ(c.fadeTo, 256);
    EXPECT_EQ(c.setVolume, 256);
    EXPECT_EQ(c.pan, 256);
    EXPECT_EQ(c.frequency, 256);
    EXPECT_EQ(c.enabled, 1);
    EXPECT_EQ(c.state, StateEmpty);
}

// Volume v gives an amplitude of (v / 256)^2: the attenuation is
// 4000 log10(v / 256) hundredths of a decibel. Pan quietens one side the
// same way; frequency 0 and 512 play at half and one and a half the rate.
TEST_F(Channels, CapturedTones)
{
    struct Case {
        const char* name;
        int32_t volume, pan, frequency;
        double left, right, periodFactor;  // levels as fractions of full; period against 256
    };
    // At volume 128 the amplitude is (128 / 256)^2 = 0.25. Frequency 0 doubles the period, and 512
    // shortens it to two thirds.
    const Case cases[] = {
        {"full", 256, 256, 256, 1.0, 1.0, 1.0},       {"half volume", 128, 256, 256, 0.25, 0.25, 1.0},
        {"silent", 0, 256, 256, 0.0, 0.0, 1.0},       {"pan left", 256, 0, 256, 1.0, 0.0, 1.0},
        {"pan right", 256, 512, 256, 0.0, 1.0, 1.0},  {"half speed", 256, 256, 0, 1.0, 1.0, 2.0},
        {"fast", 256, 256, 512, 1.0, 1.0, 2.0 / 3.0},
    };
    // A square wave of 100 frames at 44.1 kHz, at 16000 on both sides.
    writeFile("tone.wav", encodeWav(2, 44100, 16, pcm16(44100, 2, [](size_t i, int) {
                                        // The wave alternates every 50 frames, so one period is
                                        // 100 frames.
                                        return static_cast<int16_t>(i % 100 < 50 ? 16000 : -16000);
                                    })));
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Each case gets its own channel, named after the case.
        TreeNode* node = channel(k.name);
        op(node, OpLoad, 0, "tone.wav");
        op(node, OpSetVolume, k.volume);
        op(node, OpSetPan, k.pan);
        op(node, OpSetFrequency, k.frequency);
        const uint32_t start = now();
        op(node, OpPlay, 0);
        advance(300);
        // Levels are measured from 100 ms to 300 ms after play, leaving out the start.
        EXPECT_NEAR(level(0, start + 100, start + 300) / 16000, k.left, 0.01);
        EXPECT_NEAR(level(1, start + 100, start + 300) / 16000, k.right, 0.01);
        // period() reads only the left side, so it is measured only when that side sounds at its
        // normal level.
        if (k.volume > 0 && k.pan == 256) {
            EXPECT_NEAR(period(audio(), start + 100, start + 300), 100 * k.periodFactor, 1);
        }
        // Unloading keeps the earlier cases out of the later captures.
        op(node, OpUnload);
    }
}

TEST_F(Channels, GroupsMultiplyIntoTheirMembers)
{
    // SetNode makes a group, and "voices/a" is its member.
    TreeNode* group = channel("voices", SetNode);
    TreeNode* member = channel("voices/a");
    load(member, "level.wav", levelWav(16384, 16384, 3000));
    op(group, OpSetVolume, 128);
    op(member, OpSetVolume, 128);
    const uint32_t start = now();
    op(member, OpPlay, 0);
    advance(200);
    // 128 over 128 is an effective 64: (64 / 256)^2 of full.
    EXPECT_NEAR(level(0, start + 50, start + 200), 16384.0 / 16, 16);
    // A disabled group silences its members without stopping them.
    with(group, [](SoundChannel& c) { c.enabled = 0; });
    const uint32_t off = now();
    advance(200);
    EXPECT_EQ(level(0, off + 50, off + 200), 0);
    EXPECT_EQ(state(member), StatePlaying);
    with(group, [](SoundChannel& c) { c.enabled = 1; });
    const uint32_t on = now();
    advance(200);
    EXPECT_NEAR(level(0, on + 50, on + 200), 16384.0 / 16, 16);
}

TEST_F(Channels, SoundIsHeardFromTheMomentItStarts)
{
    TreeNode* node = channel("se");
    load(node, "level.wav", levelWav(8000, 8000, 500));
    // Advancing 37 ms first moves the play command away from a tick boundary.
    advance(37);
    const uint32_t start = now();
    op(node, OpPlay, 0);
    advance(100);
    const auto a = audio();
    size_t first = frameAt(start);
    while (first < a.size() / 2 && a[2 * first] == 0) ++first;
    // The first sound must come within 1024 frames after the play, and never before it.
    EXPECT_LE(first - frameAt(start), 1024u);
    EXPECT_GE(first, frameAt(start));
}

TEST_F(Channels, FadeInEndsOnTimeAndReplayGoesOnFromTheReachedVolume)
{
    TreeNode* node = channel("bgm");
    load(node, "level.wav", levelWav(16000, 16000, 5000));
    const uint32_t start = now();
    // OpPlay with 1000 fades in over 1000 ms. The state becomes Playing when the fade is done.
    op(node, OpPlay, 1000);
    ASSERT_TRUE(advanceUntil([&] { return soundChannelOf(node)->state == StatePlaying; }, 2000));
    EXPECT_GE(now() - start, 1000u);
    // Timing is checked to within one tick of about 21 ms.
    EXPECT_LE(now() - start, 1000u + 21);
    EXPECT_EQ(with(node, [](SoundChannel& c) { return c.volume; }), 256);

    // Played again mid-fade: the fade goes on from where it was.
    op(node, OpUnload);
    op(node, OpLoad, 0, "level.wav");
    op(node, OpPlay, 1000);
    advance(500);
    // Halfway through a fade that starts at 0, the volume should be near 128.
    const int32_t reached = with(node, [](SoundChannel& c) { return c.volume; });
    EXPECT_GT(reached, 100);
    EXPECT_LT(reached, 156);
    const uint32_t again = now();
    // Playing again must neither restart the fade from 0 nor jump to full volume.
    op(node, OpPlay, 1000);
    advance(20);
    const int32_t after = with(node, [](SoundChannel& c) { return c.volume; });
    EXPECT_GE(after, reached);
    EXPECT_LE(after, reached + 10);
    ASSERT_TRUE(advanceUntil([&] { return soundChannelOf(node)->state == StatePlaying; }, 1100));
    // The new fade still takes the full 1000 ms, counted from the second play.
    EXPECT_NEAR(static_cast<double>(now() - again), 1000, 21);
}

TEST_F(Channels, StopFadesOutAndEmptiesTheChannel)
{
    TreeNode* node = channel("se");
    load(node, "level.wav", levelWav(16000, 16000, 5000));
    op(node, OpPlay, 0);
    advance(50);
    const uint32_t stop = now();
    op(node, OpStop, 0);
    // OpStop with 0 empties the channel within one tick.
    ASSERT_TRUE(advanceUntil([&] { return soundChannelOf(node)->state == StateEmpty; }, 40));
    EXPECT_LE(now() - stop, 21u);
    with(node, [](SoundChannel& c) {
        // Emptying resets the volume to 256 and releases the file image and the buffer.
        EXPECT_EQ(c.volume, 256);
        EXPECT_TRUE(c.fileImage.empty());
        EXPECT_EQ(c.buffer, nullptr);
    });
}

struct Loop {
    const char* name;
    // Positions are in milliseconds of the ramp file.
    int32_t start, loopStart, loopEnd, passes;  // passes 0: endless
};

struct Loops : SoundFixture {
    TreeNode* node = nullptr;
    uint32_t begin = 0;

    void play(const Loop& k)
    {
        node = channel("bgm");
        load(node, "ramp.wav", rampWav(10));
        op(node, OpSetStartPosition, k.start);
        op(node, OpSetLoopStart, k.loopStart);
        op(node, OpSetLoopEnd, k.loopEnd);
        op(node, OpSetLoopCount, k.passes);
        // loopCountLimit is set directly on the record as well as through the operation.
        with(node, [&](SoundChannel& c) { c.loopCountLimit = k.passes; });
        begin = now();
        op(node, OpPlay, 0);
    }
    // The position heard `ms` after the start.
    int at(uint32_t ms)
    {
        const auto a = audio();
        const size_t i = 2 * frameAt(begin + ms);
        // Returns -2 past the end of the capture. In silence rampPosition gives -1, as the
        // negative-start test shows.
        return i < a.size() ? rampPosition(a[i]) : -2;
    }
};

TEST_F(Loops, EndlessLoopBetweenTwoPoints)
{
    // The first pass runs 0 to 8000 ms, and each later pass 6000 ms from 2000. The wraps therefore
    // fall at 8000, 14000 and 20000 ms.
    play({"endless", 0, 2000, 8000, 0});
    advance(21000);
    // The stream runs on without a skip but at the three loop wraps (which
    // the interpolation spreads over a few frames).
    const std::vector<size_t> wraps{frameAt(begin + 8000), frameAt(begin + 14000), frameAt(begin + 20000)};
    std::vector<size_t> near;
    for (size_t f : jumps(begin, begin + 21000)) {
        // Every skip must lie within 8 frames of a wrap.
        auto wrap = std::find_if(wraps.begin(), wraps.end(), [&](size_t w) { return f + 8 >= w && f <= w + 8; });
        ASSERT_NE(wrap, wraps.end()) << "a skip at frame " << f;
        // Several skips near one wrap count once.
        if (near.empty() || near.back() != *wrap) near.push_back(*wrap);
    }
    // Each wrap must produce a skip, in order.
    EXPECT_EQ(near, wraps);
    EXPECT_NEAR(at(4000), 4000, 2);
    EXPECT_NEAR(at(7990), 7990, 2);
    EXPECT_NEAR(at(8010), 2010, 2);  // the second pass starts at the loop start
    EXPECT_NEAR(at(14010), 2010, 2);
    EXPECT_NEAR(at(20500), 2500, 2);
    with(node, [](SoundChannel& c) {
        EXPECT_EQ(c.state, StatePlaying);
        EXPECT_EQ(c.passesDone, 3);
        // What has been heard of the fourth pass, as a position in the file.
        EXPECT_NEAR(static_cast<double>(c.playedBytes) * 1000 / c.bytesPerSecond, 3000, 25);
    });
}

// Tracking learns of a pass's end a little after it was heard; what was
// heard beyond it counts in the next pass, so many short passes do not
// drift.
TEST_F(Loops, ShortPassesKeepTheirPosition)
{
    // The first pass is 2497 ms and each later pass 497 ms. That gives about 15 passes in 9993 ms.
    play({"short passes", 0, 2000, 2497, 0});
    advance(9993);
    // The channel record is read under the engine lock.
    std::lock_guard lock(e().lock);
    const SoundChannel& c = *soundChannelOf(node);
    EXPECT_GT(c.passesDone, 10);
    const double tracked = static_cast<double>(c.playedBytes) * 1000 / static_cast<double>(c.bytesPerSecond);
    // The tracked position must match the ramp position heard at the last tick.
    EXPECT_NEAR(tracked, at(e().sound.lastTick - begin), 2);
}

TEST_F(Loops, CountedPassesThenTheChannelEmpties)
{
    play({"two passes", 0, 1000, 3000, 2});
    ASSERT_TRUE(advanceUntil([&] { return soundChannelOf(node)->state == StateEmpty; }, 6000));
    // 3 s, then 2 s from the loop start.
    EXPECT_NEAR(static_cast<double>(now() - begin), 5000, 21);
    EXPECT_NEAR(at(2500), 2500, 2);
    // 3000 ms in, the second pass restarts at 1000, so 3500 ms plays position 1500.
    EXPECT_NEAR(at(3500), 1500, 2);
    EXPECT_NEAR(at(4990), 2990, 2);
}

TEST_F(Loops, NegativeStartPlaysSilenceFirstAndTheWholeSound)
{
    // A start of -500 plays 500 ms of silence, then the whole 10 s sound once.
    play({"-500", -500, 0, 10000, 1});
    ASSERT_TRUE(advanceUntil([&] { return soundChannelOf(node)->state == StateEmpty; }, 12000));
    EXPECT_NEAR(static_cast<double>(now() - begin), 10500, 21);
    const auto a = audio();
    EXPECT_EQ(at(250), -1);
    EXPECT_NEAR(at(510), 10, 2);
    EXPECT_NEAR(at(10490), 9990, 2);
}

TEST_F(Loops, StartPastTheEndStartsAtTheBeginning)
{
    // A start of 20000 is past the 10 s file.
    play({"past the end", 20000, 0, 10000, 1});
    advance(100);
    EXPECT_NEAR(at(50), 50, 2);
}

TEST_F(Loops, LoopEndZeroEndsInsteadOfSpinning)
{
    // An endless loop over an empty span must still end. The channel must empty within 100 ms.
    play({"loop end 0", 0, 0, 0, 0});
    ASSERT_TRUE(advanceUntil([&] { return soundChannelOf(node)->state == StateEmpty; }, 100));
}

TEST_F(Loops, PauseAfterTheDecoderWrappedKeepsBothPasses)
{
    play({"paused near the end", 0, 0, 3000, 2});
    // The decoder works up to a second ahead: by 2.9 s it has wrapped.
    advance(2900);
    // endOverride must already be non-zero at 2.9 s, so the pause comes after the decoder's wrap.
    ASSERT_NE(with(node, [](SoundChannel& c) { return c.endOverride; }), 0);
    op(node, OpPause, 1);
    advance(1000);
    op(node, OpPause, 0);
    ASSERT_TRUE(advanceUntil([&] { return soundChannelOf(node)->state == StateEmpty; }, 8000));
    // 6000 ms of sound plus the 1000 ms pause.
    EXPECT_NEAR(static_cast<double>(now() - begin), 7000, 30);
    EXPECT_EQ(at(3500), -1);  // paused
    // The pause runs from 2900 to 3900. At 3950, 50 ms after resuming, the position is 2950.
    EXPECT_NEAR(at(3950), 2950, 3);
    // 3000 is reached at 4000 ms, then the second pass starts from 0.
    EXPECT_NEAR(at(4150), 150, 3);  // the second pass
    EXPECT_NEAR(at(6950), 2950, 3);
}

TEST_F(Channels, LosingTheFocusPausesEveryChannelAndResumesWhereItStopped)
{
    TreeNode* a = channel("a");
    TreeNode* b = channel("b");
    // load() writes ramp.wav, and b loads the same file.
    load(a, "ramp.wav", rampWav(4));
    op(b, OpLoad, 0, "ramp.wav");
    // b is heard only on the right, so the left side carries only a.
    op(b, OpSetPan, 512);  // b on the right only, a in the middle
    op(a, OpPlay, 0);
    op(b, OpPlay, 0);
    advance(1003);
    {
        std::lock_guard lock(e().lock);
        // With background running off, an inactive main window pauses every channel.
        e().windows.screen.runInBackground = false;
        e().windows.mainWindowActive = false;
    }
    advance(30);  // the next tick pauses both
    const uint32_t lost = now();
    // pauseTime is set on each paused channel.
    EXPECT_NE(with(a, [](SoundChannel& c) { return c.pauseTime; }), 0u);
    EXPECT_NE(with(b, [](SoundChannel& c) { return c.pauseTime; }), 0u);
    advance(500);
    EXPECT_EQ(level(0, lost + 30, lost + 480), 0);
    {
        std::lock_guard lock(e().lock);
        e().windows.mainWindowActive = true;
    }
    advance(500);
    // The sample heard next is the one after the last heard: not a
    // millisecond (3 steps of the ramp) is lost.
    const auto pcm = audio();
    std::vector<int16_t> sounding;
    for (size_t f = frameAt(lost - 40); f < frameAt(lost + 600); ++f)
        if (pcm[2 * f] != 0) sounding.push_back(pcm[2 * f]);
    ASSERT_GT(sounding.size(), 100u);
    // Each left sample may differ from the one before by at most one ramp step. A larger step
    // would mean audio lost or repeated across the pause.
    for (size_t i = 1; i < sounding.size(); ++i) ASSERT_LE(std::abs(sounding[i] - sounding[i - 1]), 1) << i;
    EXPECT_EQ(state(a), StatePlaying);
    // Resuming clears pauseTime.
    EXPECT_EQ(with(b, [](SoundChannel& c) { return c.pauseTime; }), 0u);
}

TEST_F(Channels, FullQueueRefusesAndTheRestRun)
{
    TreeNode* node = channel("se");
    std::vector<int> entries;
    {
        // Queued faster than any tick: the thread waits for the lock.
        std::lock_guard lock(e().lock);
        // The lock is held, so the sound thread cannot drain the queue while all 1100 are queued.
        for (int i = 0; i < 1100; ++i) entries.push_back(queueSoundOp(node, OpCheck, 0));
    }
    // The queue holds 1023 entries. The other 77 get -1, each with its own error.
    EXPECT_EQ(std::count(entries.begin(), entries.end(), -1), 1100 - 1023);
    EXPECT_EQ(e().diagnostics.errors.size(), 1100u - 1023);
    EXPECT_EQ(e().diagnostics.errors.front().number, 110200);
    // Severity 0, and the quit check below shows no quit follows.
    EXPECT_EQ(e().diagnostics.errors.front().severity, 0);
    // Waiting on the last accepted entry lets the thread work through everything before it.
    waitSoundOp(entries[1022]);
    std::lock_guard lock(e().lock);
    for (int i = 0; i < 1023; ++i) EXPECT_TRUE(e().sound.queue.entries[static_cast<size_t>(entries[i])].done);
    EXPECT_FALSE(e().core.quitRequested);
}

TEST_F(Channels, FreedNodeEntriesAreSkipped)
{
    TreeNode* node = channel("se");
    int entry = -1;
    {
        std::lock_guard lock(e().lock);
        entry = queueSoundOp(node, OpLoad, 0, "missing.wav");
        // The node is freed while its load is still queued.
        freeNode(node);
    }
    // The thread skips an entry whose node is gone, without requesting quit.
    waitSoundOp(entry);
    EXPECT_FALSE(e().core.quitRequested);
}

TEST(SoundCapture, TwoRunsCaptureTheSameBytes)
{
    auto capture = [] {
        SoundRig f;
        EXPECT_TRUE(f.start());
        TreeNode* a = f.channel("a");
        TreeNode* b = f.channel("b");
        f.load(a, "ramp.wav", rampWav(2));
        f.load(b, "level.wav", levelWav(3000, -3000, 700));
        f.op(a, OpSetFrequency, 300);
        f.op(a, OpPlay, 250);
        f.advance(333);
        f.op(b, OpSetPan, 100);
        f.op(b, OpPlay, 0);
        f.advance(900);
        f.op(a, OpStop, 300);
        f.advance(500);
        return f.audio();
    };
    const auto first = capture();
    // The capture covers 333 + 900 + 500 = 1733 ms of frames.
    EXPECT_EQ(first.size(), SoundRig::frameAt(1733) * 2);
    // A second rig with the same steps must capture identical samples.
    EXPECT_EQ(capture(), first);
}

TEST_F(Channels, ChannelWithTheSilentOrderNeedsNoFile)
{
    TreeNode* root = nullptr;
    {
        std::lock_guard lock(e().lock);
        root = findNode(e().trees.sounds.root.get(), "S0/ROOT", FindMode::Leaf);
    }
    ASSERT_NE(root, nullptr);
    // This node loads without a file: 500 long, at 8000 Hz.
    op(root, OpLoad, 0, "nothing.wav");
    with(root, [](SoundChannel& c) {
        EXPECT_EQ(c.state, StateLoaded);
        EXPECT_EQ(c.length, 500);
        EXPECT_EQ(c.waveFormat.sampleRate, 8000u);
    });
    playOnce(root);
    ASSERT_TRUE(advanceUntil([&] { return soundChannelOf(root)->state == StateEmpty; }, 600));
}

struct WithoutDevice : SoundFixture {
    // The headless device reports Busy when opened.
    WithoutDevice() : SoundFixture(platform::AudioOpen::Busy) {}
};

TEST_F(WithoutDevice, SoundsStillEndOnTime)
{
    // Exactly one message box is shown, with a caption and a text.
    ASSERT_EQ(e().diagnostics.messages.size(), 1u);
    EXPECT_EQ(utf8(e().diagnostics.messages[0].caption), "サウンド初期化エラー");
    EXPECT_EQ(utf8(e().diagnostics.messages[0].text),
              "サウンドリソースが使用中でした。他の音楽プレーヤー等、起動、常駐しているソフトがあれば終了させてください。");
    TreeNode* node = channel("se");
    load(node, "level.wav", levelWav(100, 100, 1500));
    const uint32_t start = now();
    playOnce(node);
    ASSERT_TRUE(advanceUntil([&] { return soundChannelOf(node)->state == StateEmpty; }, 2000));
    // Channel timing continues without a device, so the sound still empties after about 1500 ms,
    // and nothing is captured.
    EXPECT_NEAR(static_cast<double>(now() - start), 1500, 21);
    EXPECT_TRUE(audio().empty());
}

TEST(SoundDevice, MessagesOfEveryFailure)
{
    struct Case {
        platform::AudioOpen open;
        const char* text;
    };
    const Case cases[] = {
        {platform::AudioOpen::NoDevice,
         "利用可能なサウンドドライバが存在しませんでした。起動にはサウンド機能が正常に動作している必要があります。"},
        {platform::AudioOpen::NoMemory, "メモリ不足です。"},
    };
    for (const Case& k : cases) {
        TestEngine t(SoundFixture::headless(k.open));
        // initSound returns 0 for each of these failures too.
        EXPECT_EQ(initSound(), 0);
        ASSERT_EQ(t.engine.diagnostics.messages.size(), 1u);
        EXPECT_EQ(utf8(t.engine.diagnostics.messages[0].text), k.text);
        EXPECT_TRUE(t.engine.diagnostics.errors.empty());  // nothing numbered
    }
}

}  // namespace
}  // namespace kv::test
