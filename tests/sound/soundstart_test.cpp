// Sound at start-up and shutdown: the device by the settings' sound mode,
// the channel "ROOT", and a whole headless run's --capture-audio file.
#include "harness/harness.h"
#include "sound/sound.h"
#include "sound/wav.h"

#include <fstream>
#include <gtest/gtest.h>
#include <iterator>

namespace kv::test {
namespace {

// Builds a test engine whose headless platform answers the audio open with `open`, then writes
// settings carrying `soundMode` and computes the program paths; the test calls initEngine only
// after this, so start-up reads these settings.
struct StartedEngine : TestEngine {
    StartedEngine(uint32_t soundMode, platform::AudioOpen open) : TestEngine(options(open))
    {
        tools::SettingsSpec spec;
        spec.soundMode = soundMode;
        writeSettings(spec);
        computeProgramPaths(binFolder() + "/kvengine", folder.str());
    }
    // Static because it runs in the member initializer list, before the TestEngine base exists, to
    // hand the base its options.
    static platform::HeadlessOptions options(platform::AudioOpen open)
    {
        platform::HeadlessOptions o;
        o.audioOpen = open;
        return o;
    }
};

TEST(SoundStart, SoundModeDecidesWhatAFailedDeviceDoes)
{
    struct Case {
        uint32_t soundMode;
        platform::AudioOpen open;
        bool starts, deviceOpen, root;
        size_t messages;
    };
    // Mode 0 with a busy device starts with no device, no ROOT and no message; mode 1 with a
    // working device opens it and has ROOT; mode 1 with a busy device still starts, keeps ROOT and
    // leaves one message; mode 2 with no device fails start-up with one message.
    const Case cases[] = {
        {0, platform::AudioOpen::Busy, true, false, false, 0},
        {1, platform::AudioOpen::Ok, true, true, true, 0},
        {1, platform::AudioOpen::Busy, true, false, true, 1},  // runs silent
        {2, platform::AudioOpen::NoDevice, false, false, false, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.soundMode);
        StartedEngine t(k.soundMode, k.open);
        EXPECT_EQ(initEngine() == 0, k.starts);
        Engine& e = t.engine;
        EXPECT_EQ(e.sound.deviceOpen, k.deviceOpen);
        EXPECT_EQ(e.diagnostics.messages.size(), k.messages);
        // The sound tree and the thread are only checked after a successful start; the tree is
        // read under the engine lock because the sound thread is already running.
        if (k.starts) {
            std::lock_guard lock(e.lock);
            TreeNode* root = findNode(e.trees.sounds.root.get(), "S0/ROOT", FindMode::Leaf);
            EXPECT_EQ(root != nullptr, k.root);
            if (root) {
                EXPECT_EQ(root->order, silentChannelOrder);
            }
            EXPECT_TRUE(e.sound.threadStarted);
        }
        // Shutdown is expected to join the thread and close the device in every case, a failed
        // start included.
        shutdownEngine();
        EXPECT_FALSE(e.sound.thread.joinable());
        EXPECT_FALSE(e.sound.deviceOpen);
    }
}

std::vector<uint8_t> readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // The default-constructed iterator is end-of-stream, so a file that cannot be opened yields an
    // empty vector.
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(SoundStart, HeadlessRunWritesItsSoundAsWav)
{
    TempDir game, runtime, out;
    writeGame(game.path(), tools::SettingsSpec{});
    // Runs the whole game headless for 30 frames, capturing its sound to `name` in the output
    // folder, and returns the file's bytes; a nonzero exit prints the run's error output.
    auto capture = [&](const std::string& name) {
        const std::string path = out.str() + "/" + name;
        RunResult r = runGame(game.str(), runtime.str(), 30, out.str() + "/vars.json", {"--capture-audio", path});
        EXPECT_EQ(r.exitCode, 0) << r.errorOutput;
        return readAll(path);
    };
    const std::vector<uint8_t> first = capture("first.wav");
    WavInfo info;
    ASSERT_EQ(parseWav(first, info), 0);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.sampleRate, 44100u);
    EXPECT_EQ(info.bitsPerSample, 16);
    // The bound is 44100 bytes, a quarter second of 4-byte stereo frames; the half second of 30
    // frames would fill 88200.
    EXPECT_GT(info.dataSize, 44100u * 4 / 4);  // 30 frames at 60 a second
    // A second run must produce byte-identical output, so the capture does not vary between runs.
    EXPECT_EQ(capture("second.wav"), first);
}

}  // namespace
}  // namespace kv::test
