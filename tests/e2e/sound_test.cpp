// The sound commands in whole headless runs: kvasm games load, play, fade,
// pause, query and delete channels; the run's captured sound and the
// variables it left tell what happened.
#include "assembler.h"
#include "sound/soundfixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <fstream>

namespace kv {
namespace {

// The run's mix: 44.1 kHz stereo from the clock's start.
struct Heard {
    // Interleaved left and right samples, so frame f's left sample sits at index 2f; level and
    // firstSounding index with 2 * f and stop once 2 * f reaches the size.
    std::vector<int16_t> samples;
    // Milliseconds to a frame index at 44100 frames a second, truncated after multiplying so no
    // precision is lost first; 250 ms gives 250 * 44100 / 1000 = 11025.
    static size_t frameAt(int64_t ms) { return static_cast<size_t>(ms * 44100 / 1000); }
    // The mean magnitude of the left side over [fromMs, toMs).
    double level(int64_t fromMs, int64_t toMs) const
    {
        // Only frames that exist are read, so a window running past the captured mix averages
        // fewer frames, and n counts exactly those.
        double sum = 0;
        size_t n = 0;
        for (size_t f = frameAt(fromMs); f < frameAt(toMs) && 2 * f < samples.size(); ++f, ++n)
            sum += std::abs(static_cast<int>(samples[2 * f]));
        // A window with no captured frame gives -1 rather than 0, so a check that expects silence
        // (exactly 0) fails when the window misses the capture.
        return n ? sum / static_cast<double>(n) : -1;
    }
    // Returns the first frame at or after `from` whose left sample is not zero; if every later
    // frame is silent it returns the first frame past the data.
    size_t firstSounding(size_t from) const
    {
        while (2 * from < samples.size() && samples[2 * from] == 0) ++from;
        return from;
    }
};

// One headless run: `source` follows a "settings sound=1" line, `expected` is compared with the
// variable dump, and `check` gets the mix and the variables only when the run should end normally;
// a nonzero `error` or a set `box` marks a run expected to exit with 1.
struct SoundGame {
    const char* name;
    std::string source;
    // Globals take numbers from 1000 in the order the source declares them: in the first case
    // playing is 1000, at 1001, device 1002 and path 1003.
    std::map<int, std::string> expected;  // dumped values by variable number
    std::function<void(const Heard&, std::map<int, std::string>&)> check;
    int error = 0;            // the numbered error that ends the run
    const char* box = nullptr;  // the sound thread's message that ends it
};

// Drops the dump's first and last characters and parses the rest, so it reads one-element integer
// dumps: "[1234]" gives 1234.
int64_t number(const std::string& dumped) { return std::stoll(dumped.substr(1, dumped.size() - 2)); }

TEST(SoundRun, GamesPlayFadePauseQueryAndDelete)
{
    const SoundGame games[] = {
        {"file and play in one command",
         "global int playing\nglobal int at\nglobal int device\nglobal text path\nwait 2\n"
         "sound path=\"bgm\" file='level.wav' play=1\nat = $clock[0]\n"
         "soundget path=\"bgm\" playing result=playing\ndevice = $4\npath = $129\nwait 20\n",
         {{1000, "[1]"}, {1002, "[1]"}, {1003, "[\"S0\"]"}},
         [](const Heard& h, std::map<int, std::string>& v) {
             // `at` was read from $clock[0] just after the play command, so sound must begin no
             // earlier than that frame and within 1024 frames after it, about 23 ms at 44.1 kHz.
             const size_t start = Heard::frameAt(number(v[1001]));
             // Scanning from frame 0 makes everything before the play, the 2-frame wait included,
             // count as silence.
             const size_t first = h.firstSounding(Heard::frameAt(0));
             EXPECT_GE(first, start);
             EXPECT_LE(first, start + 1024);
         }},
        {"volume with play fades a playing channel",
         "global int at\nglobal int volume\nsound path=\"bgm\" file='level.wav' play=1\nwait 30\n"
         "at = $clock[0]\nsound path=\"bgm\" volume=64 play=1 fade=500\nwait 45\n"
         "soundget path=\"bgm\" volume result=volume\n",
         {{1001, "[64]"}},
         [](const Heard& h, std::map<int, std::string>& v) {
             // The channel played level.wav for 30 frames before `at`; the window [at - 200, at)
             // ends before the fade command, so it holds that file's full level of 16000.
             const int64_t at = number(v[1000]);
             EXPECT_NEAR(h.level(at - 200, at), 16000, 50);
             // 64 of 256 is (1/4)^2 of full, reached over the fade.
             EXPECT_NEAR(h.level(at + 550, at + 700), 1000, 20);
             // The fade's middle, 250 ms after it starts, must lie well between the end level of
             // 1000 and the start of 16000, so a jump at either end of the fade fails.
             const double middle = h.level(at + 240, at + 260);
             EXPECT_GT(middle, 1500);
             EXPECT_LT(middle, 12000);
         }},
        {"pausing a group pauses its members",
         "global int at\nglobal int paused\nsound path=\"fx/\" enabled=1\n"
         "sound path=\"fx/a\" file='level.wav' play=1\nsound path=\"fx/b\" file='level.wav' play=1\nwait 20\n"
         "sound path=\"fx/\" pause=1\nat = $clock[0]\nsoundget path=\"fx/\" paused result=paused\nwait 20\n",
         {{1001, "[1]"}},
         [](const Heard& h, std::map<int, std::string>& v) {
             // Both fx/a and fx/b play level.wav before the pause, and their left sides add up to
             // about 16000 + 16000 = 32000, hence more than 30000.
             const int64_t at = number(v[1000]);
             EXPECT_GT(h.level(at - 200, at - 50), 30000);
             EXPECT_EQ(h.level(at + 50, at + 300), 0);
         }},
        {"a new file stops the old",
         "global int at\nsound path=\"bgm\" file='level.wav' play=1\nwait 20\n"
         "sound path=\"bgm\" file='quiet.wav' play=1\nat = $clock[0]\nwait 20\n",
         {},
         [](const Heard& h, std::map<int, std::string>& v) {
             // quiet.wav was written at level 3000; had level.wav kept playing the mix would be
             // near 19000, so a level within 5 of 3000 shows the old file stopped.
             const int64_t at = number(v[1000]);
             EXPECT_NEAR(h.level(at + 50, at + 300), 3000, 5);
         }},
        {"every selector on a known file",
         "global int q[23]\nglobal text file\n"
         "sound path=\"se\" file=\"tone\" start=100 loopStart=500 loopEnd=1500 passes=3 pan=300 play=1\n"
         "soundget path=\"se\" loaded result=q[1]\nsoundget path=\"se\" enabled result=q[2]\n"
         "soundget path=\"se\" playing result=q[3]\nsoundget path=\"se\" paused result=q[4]\n"
         "soundget path=\"se\" volume result=q[5]\nsoundget path=\"se\" pan result=q[6]\n"
         "soundget path=\"se\" frequency result=q[7]\nsoundget path=\"se\" file result=file\n"
         "soundget path=\"se\" format result=q[9]\nsoundget path=\"se\" start result=q[10]\n"
         "soundget path=\"se\" loopStart result=q[11]\nsoundget path=\"se\" loopEnd result=q[12]\n"
         "soundget path=\"se\" passes result=q[13]\nsoundget path=\"se\" passesDone result=q[14]\n"
         "soundget path=\"se\" position result=q[15]\nsoundget path=\"se\" length result=q[16]\n"
         "soundget path=\"se\" channels result=q[17]\nsoundget path=\"se\" bits result=q[18]\n"
         "soundget path=\"se\" rate result=q[19]\nsoundget path=\"se\" level1 result=q[20]\n"
         "soundget path=\"se\" level2 result=q[21]\nsoundget path=\"se\" decoder result=q[22]\n"
         "soundget path=\"se\" format file length result=q[0]\n"
         "q[20] = q[20] == q[21]\nq[21] = q[21] > 0\n",  // a mono buffer's one sample, at the start position
         {{1000, "[2000,1,1,1,0,256,300,256,0,1,100,500,1500,3,0,100,2000,1,16,22050,1,1,1]"},
          {1001, "[\"tone.ogg\"]"}}, nullptr},
        {"a missing channel's query clears",
         "global int q = 7\nglobal text t = \"x\"\nsoundget path=\"nothing\" volume result=q\n"
         "soundget path=\"nothing\" file result=t\nsound path=\"nothing\" volume=5\n"
         "soundget path=\"nothing\" loaded result=q\n",
         {{1000, "[0]"}, {1001, "[\"\"]"}}, nullptr},
        {"deleting a playing channel",
         "global int loaded = 5\nsound path=\"g/\" enabled=1\nsound path=\"g/bgm\" file='level.wav' play=1\nwait 5\n"
         "sounddel path=\"g/\"\nsoundget path=\"g/bgm\" loaded result=loaded\nwait 5\n",
         {{1000, "[0]"}}, nullptr},
        {"a set with a file", "sound path=\"grp/\" file='level.wav'\n", {}, nullptr, 101292},
        {"neither WAV nor Ogg", "sound path=\"x\" file='notes.txt'\n", {}, nullptr, 100030},
        {"a missing file", "sound path=\"x\" file='missing.wav'\nwait 5\n", {}, nullptr, 0,
         "ファイルが開けませんでした。"},
    };
    // Each case gets fresh folders and the same data files, so a case's files cannot reach the
    // next one.
    for (const SoundGame& g : games) {
        SCOPED_TRACE(g.name);
        test::TempDir game, runtime, out;
        std::ofstream(game.path() / "notes.txt") << "not a sound";
        tools::writeBinaryFile((game.path() / "level.wav").string(), test::levelWav(16000, 16000, 5000));
        tools::writeBinaryFile((game.path() / "quiet.wav").string(), test::levelWav(3000, 3000, 5000));
        tools::writeBinaryFile((game.path() / "tone.ogg").string(),
                               test::oggOf(22050, 1, tools::playNotes(22050, 1, {"441:2000:60"})));
        // Assembly errors are reported as failures, but the case still runs with whatever files
        // were produced.
        kvasm::Result r = kvasm::assemble({{"main.kva", "settings sound=1\n" + g.source}});
        for (const auto& e : r.errors) ADD_FAILURE() << e.format();
        for (const auto& [name, bytes] : r.files) tools::writeBinaryFile(game.str() + "/kvbin/" + name, bytes);
        const std::string wav = out.str() + "/sound.wav";
        test::RunResult run =
            test::runGame(game.str(), runtime.str(), 120, out.str() + "/vars.json", {"--capture-audio", wav});
        // A numbered error or a message box ends the run with exit code 1; such cases stop after
        // those checks and read neither the dump nor the mix.
        const bool fails = g.error || g.box;
        EXPECT_EQ(run.exitCode, fails ? 1 : 0) << run.errorOutput;
        // Sanitizer output on standard error fails every case, the failing ones included.
        EXPECT_EQ(run.errorOutput.find("Sanitizer"), std::string::npos) << run.errorOutput;
        if (g.error) {
            EXPECT_EQ(run.find({"\"event\":\"error\",\"number\":" + std::to_string(g.error)}).size(), 1u);
        }
        if (g.box) {
            // The message box must be logged exactly once, carrying "DEBUG Message", 1020 and the
            // sound thread's text.
            EXPECT_EQ(run.find({"\"event\":\"messagebox\"", "DEBUG Message", "1020", g.box}).size(), 1u)
                << run.errorOutput;
        }
        if (fails) continue;
        auto vars = test::readVariableDump(out.str() + "/vars.json");
        for (const auto& [variable, value] : g.expected) EXPECT_EQ(vars[variable], value) << variable;
        // Cases with no check end after the variable comparison, so their capture is never parsed.
        if (!g.check) continue;
        std::ifstream in(wav, std::ios::binary);
        const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
        WavInfo info;
        // parseWav gives 0 when it succeeds; ASSERT here leaves the whole test, so the cases after
        // a bad capture are not run.
        ASSERT_EQ(parseWav(bytes, info), 0);
        Heard h;
        // Each 16-bit sample is rebuilt little-endian, low byte first; i + 1 < dataSize leaves out
        // a trailing odd byte.
        for (size_t i = 0; i + 1 < info.dataSize; i += 2)
            h.samples.push_back(static_cast<int16_t>(bytes[info.dataOffset + i] | bytes[info.dataOffset + i + 1] << 8));
        g.check(h, vars);
    }
}

}  // namespace
}  // namespace kv
