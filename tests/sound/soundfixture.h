// An engine on the headless backend with its sound device, queue and thread
// running, channels made directly in the sound tree, and WAV fixtures
// written at test time.
#pragma once

#include "harness/harness.h"
#include "oggwriter.h"
#include "sound/sound.h"
#include "sound/wav.h"

#include <gtest/gtest.h>
#include <vorbis/vorbisfile.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numbers>

namespace kv::test {

// 16-bit PCM of a function of the sample index, `channels` interleaved.
inline std::vector<uint8_t> pcm16(size_t frames, int channels, const std::function<int16_t(size_t, int)>& sample)
{
    std::vector<uint8_t> bytes(frames * channels * 2);
    for (size_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c) {
            const auto v = static_cast<uint16_t>(sample(i, c));
            bytes[(i * channels + c) * 2] = static_cast<uint8_t>(v);
            bytes[(i * channels + c) * 2 + 1] = static_cast<uint8_t>(v >> 8);
        }
    return bytes;
}

// Mono 16-bit at 8000 Hz whose samples tell where they are: 1000 + 3 x the
// millisecond, so a heard value / 3 - 333 is the position in the file.
inline std::vector<uint8_t> rampWav(int seconds)
{
    return encodeWav(1, 8000, 16, pcm16(static_cast<size_t>(seconds) * 8000, 1, [](size_t i, int) {
                         return static_cast<int16_t>(1000 + i * 3 / 8);
                     }));
}

// The millisecond of the ramp a heard sample came from; -1 for silence.
inline int rampPosition(int16_t sample) { return sample < 900 ? -1 : (sample - 1000) / 3; }

// A constant level on each side for `ms` at 8000 Hz.
inline std::vector<uint8_t> levelWav(int16_t left, int16_t right, int ms)
{
    return encodeWav(2, 8000, 16, pcm16(static_cast<size_t>(ms) * 8, 2, [&](size_t, int c) { return c ? right : left; }));
}

// A rising tone with a steady one over it, each channel its own: no
// stretch of it repeats, so a stretch heard tells where in the file it lies.
inline std::vector<int16_t> chirp(uint32_t rate, uint16_t channels, int ms)
{
    const size_t frames = uint64_t{rate} * static_cast<uint32_t>(ms) / 1000;
    std::vector<int16_t> samples;
    for (size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        for (uint16_t c = 0; c < channels; ++c)
            samples.push_back(static_cast<int16_t>(9000 * std::sin(2 * std::numbers::pi * (220 + 40 * t) * t) +
                                                   5000 * std::sin(2 * std::numbers::pi * 1234 * t + c)));
    }
    return samples;
}

inline std::vector<uint8_t> oggOf(uint32_t rate, uint16_t channels, std::vector<int16_t> samples, int serial = 1)
{
    tools::OggContent ogg;
    ogg.rate = rate;
    ogg.channels = channels;
    ogg.samples = std::move(samples);
    ogg.serial = serial;
    return tools::writeOgg(ogg);
}

// Two logical streams one after the other.
inline std::vector<uint8_t> chainedOgg()
{
    std::vector<uint8_t> file = oggOf(22050, 1, chirp(22050, 1, 300), 1);
    const std::vector<uint8_t> second = oggOf(22050, 1, chirp(22050, 1, 300), 2);
    file.insert(file.end(), second.begin(), second.end());
    return file;
}

// An Ogg file decoded whole by the library alone, read from the disk.
inline std::vector<int16_t> bareDecode(const std::filesystem::path& path)
{
    OggVorbis_File f;
    std::vector<int16_t> samples;
    if (ov_fopen(path.c_str(), &f) != 0) {
        ADD_FAILURE() << "the library cannot open " << path;
        return samples;
    }
    std::vector<char> piece(4096);
    int link = 0;
    for (long n; (n = ov_read(&f, piece.data(), static_cast<int>(piece.size()), 0, 2, 1, &link)) != 0;) {
        if (n < 0) {
            ADD_FAILURE() << "decode error " << n;
            break;
        }
        for (long i = 0; i + 1 < n; i += 2)
            samples.push_back(static_cast<int16_t>(static_cast<uint8_t>(piece[i]) | piece[i + 1] << 8));
    }
    ov_clear(&f);
    return samples;
}

struct SoundRig {
    static platform::HeadlessOptions headless(platform::AudioOpen open = platform::AudioOpen::Ok)
    {
        platform::HeadlessOptions o;
        o.keepAudio = true;
        o.audioOpen = open;
        return o;
    }

    explicit SoundRig(platform::AudioOpen open = platform::AudioOpen::Ok) : t(headless(open)) {}

    // The sound side of start-up: the trees, the device, the queue, the thread.
    bool start()
    {
        if (createDefaultTrees() != 0) return false;
        e().sound.soundEnabled = true;
        initSound();
        return startSound() == 0;
    }

    Engine& e() { return t.engine; }
    uint32_t now() { return e().platform->timeMs(); }

    // A channel (a leaf) or a group (a set) below S0, with a fresh record.
    TreeNode* channel(const std::string& name, NodeKind kind = LeafNode)
    {
        std::lock_guard lock(e().lock);
        TreeNode* node = createNode(e().trees.sounds.root.get(), "S0/" + name, kind, 1);
        newChannelRecord(node);
        return node;
    }

    std::filesystem::path file(const std::string& name) { return t.folder.path() / name; }

    void writeFile(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        std::ofstream out(t.folder.path() / name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    // Queues an operation and waits until the sound thread has run it.
    void op(TreeNode* node, uint8_t code, int32_t parameter = 0, std::string_view file = {})
    {
        waitSoundOp(queueSoundOp(node, code, parameter, file));
    }

    // Loads a file into a channel and plays it at once.
    void load(TreeNode* node, const std::string& name, const std::vector<uint8_t>& bytes)
    {
        writeFile(name, bytes);
        op(node, OpLoad, 0, name);
    }

    // Runs f on the channel record under the engine lock.
    template <typename F>
    auto with(TreeNode* node, F f)
    {
        std::lock_guard lock(e().lock);
        return f(*soundChannelOf(node));
    }

    // One pass, then the channel empties (the sound commands set both counts).
    void playOnce(TreeNode* node, int32_t fadeIn = 0)
    {
        op(node, OpSetLoopCount, 1);
        with(node, [](SoundChannel& c) { c.loopCountLimit = 1; });
        op(node, OpPlay, fadeIn);
    }

    // Lets virtual time pass the way frames would.
    void advance(uint32_t ms)
    {
        for (uint32_t left = ms; left > 0;) {
            const uint32_t step = std::min(left, 16u);
            e().platform->sleepMs(step);
            left -= step;
        }
    }

    // Advances until `done` holds (read under the engine lock) or `limit` ms passed.
    bool advanceUntil(const std::function<bool()>& done, uint32_t limit)
    {
        for (uint32_t passed = 0; passed <= limit; ++passed) {
            {
                std::lock_guard lock(e().lock);
                if (done()) return true;
            }
            e().platform->sleepMs(1);
        }
        return false;
    }

    uint8_t state(TreeNode* node)
    {
        return with(node, [](SoundChannel& c) { return c.state; });
    }

    std::vector<int16_t> audio() { return platform::headlessAudio(*e().platform); }

    // The frame the device played at virtual time `ms` (the clock starts at 0).
    static size_t frameAt(uint32_t ms) { return static_cast<size_t>(uint64_t{ms} * 44100 / 1000); }

    // The mean magnitude of one side (0 left, 1 right) over [fromMs, toMs).
    double level(int side, uint32_t fromMs, uint32_t toMs)
    {
        const auto a = audio();
        double sum = 0;
        size_t n = 0;
        for (size_t f = frameAt(fromMs); f < frameAt(toMs) && 2 * f + 1 < a.size(); ++f, ++n)
            sum += std::abs(static_cast<int>(a[2 * f + static_cast<size_t>(side)]));
        return n ? sum / static_cast<double>(n) : 0;
    }

    // Frames in [fromMs, toMs) where the left side jumps by more than `step`
    // from the frame before, both sounding: where a stream skipped or repeated.
    std::vector<size_t> jumps(uint32_t fromMs, uint32_t toMs, int step = 1)
    {
        const auto a = audio();
        std::vector<size_t> list;
        for (size_t f = frameAt(fromMs) + 1; f < frameAt(toMs) && 2 * f < a.size(); ++f) {
            const int before = a[2 * (f - 1)], now = a[2 * f];
            if (before != 0 && now != 0 && std::abs(now - before) > step) list.push_back(f);
        }
        return list;
    }

    TestEngine t;
};

struct SoundFixture : ::testing::Test, SoundRig {
    explicit SoundFixture(platform::AudioOpen open = platform::AudioOpen::Ok) : SoundRig(open) {}
    void SetUp() override { ASSERT_TRUE(start()); }
};

}  // namespace kv::test
