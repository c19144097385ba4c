// WAV files: the chunk walk and its refusals, PCM played in place, other
// formats converted through libsndfile, and every broken file ending the
// run through the sound thread's message.
#include "core/bytes.h"
#include "soundfixture.h"

#include <sndfile.h>

#include <cstring>

namespace kv::test {
namespace {

using Chunk = std::pair<std::string, std::vector<uint8_t>>;

// A RIFF file of the chunks given, each padded to an even size.
std::vector<uint8_t> riff(const std::vector<Chunk>& chunks, const char* form = "WAVE", const char* tag = "RIFF")
{
    // The 12-byte header has the tag at 0, the size at 4 (filled in last) and the form at 8.
    std::vector<uint8_t> out(12);
    std::memcpy(out.data(), tag, 4);
    std::memcpy(out.data() + 8, form, 4);
    // Each chunk is a 4-byte id, a little-endian body size and the body; an odd body gets a pad
    // byte that its size does not count, e.g. the 7-byte LIST takes 16 bytes in all.
    for (const auto& [id, body] : chunks) {
        const size_t at = out.size();
        out.resize(at + 8);
        std::memcpy(out.data() + at, id.data(), 4);
        writeLE32(out.data() + at + 4, static_cast<uint32_t>(body.size()));
        out.insert(out.end(), body.begin(), body.end());
        if (body.size() & 1) out.push_back(0);
    }
    // The RIFF size counts everything after its first 8 bytes, so it can only be written once all
    // chunks are appended.
    writeLE32(out.data() + 4, static_cast<uint32_t>(out.size() - 8));
    return out;
}

// Builds a format body: tag, channels, rate, byte rate as rate × align, align, bits. A size of 12
// cuts off align and bits; 18 leaves two zero extension bytes.
std::vector<uint8_t> fmt(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t align, uint16_t bits, size_t size = 16)
{
    // Allocates at least 16 bytes so every write stays in bounds before the resize trims the body
    // to `size`.
    std::vector<uint8_t> f(std::max<size_t>(size, 16));
    writeLE16(f.data(), tag);
    writeLE16(f.data() + 2, channels);
    writeLE32(f.data() + 4, rate);
    writeLE32(f.data() + 8, rate * align);
    writeLE16(f.data() + 12, align);
    writeLE16(f.data() + 14, bits);
    f.resize(size);
    return f;
}

const std::vector<uint8_t> someSamples(400, 0x40);

TEST(WavParse, ChunksAreWalkedWithinTheFile)
{
    // A list chunk of odd size first, an extended format, data cut short by the file's end.
    auto file = riff({{"LIST", std::vector<uint8_t>(7, 1)}, {"fmt ", fmt(1, 2, 22050, 4, 16, 18)}, {"data", someSamples}});
    // The 400-byte data chunk is last and unpadded, so its size field sits 404 bytes from the end;
    // claiming 100000 bytes must still give a dataSize clamped to the 400 present.
    writeLE32(file.data() + file.size() - 404, 100000);  // the data chunk claims more than there is
    WavInfo info;
    ASSERT_EQ(parseWav(file, info), 0);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.sampleRate, 22050u);
    EXPECT_EQ(info.dataSize, 400u);
    // dataOffset is the first sample byte, just after the data chunk's header.
    EXPECT_EQ(info.dataOffset, file.size() - 400);
}

struct Broken {
    const char* name;
    std::vector<uint8_t> file;
    int error;
};

std::vector<Broken> brokenFiles()
{
    // Offset 16 is the junk chunk's size field (12-byte header plus its id); with 0xFFFFFFF0
    // there, the walk is expected to stop with -10060, as for a file with no format chunk.
    auto huge = riff({{"junk", {1, 2, 3, 4}}, {"fmt ", fmt(1, 1, 8000, 2, 16)}, {"data", someSamples}});
    writeLE32(huge.data() + 16, 0xFFFFFFF0u);  // the first chunk swallows the rest
    return {
        {"not RIFF", riff({{"fmt ", fmt(1, 1, 8000, 2, 16)}}, "WAVE", "RIFX"), -10040},
        {"not WAVE", riff({{"fmt ", fmt(1, 1, 8000, 2, 16)}}, "AVI "), -10050},
        {"too short for RIFF", {'R', 'I', 'F', 'F', 0}, -10040},
        {"no format", riff({{"data", someSamples}}), -10060},
        {"no data", riff({{"fmt ", fmt(1, 1, 8000, 2, 16)}}), -10080},
        {"chunk past the end", huge, -10060},
        {"format under 14 bytes", riff({{"fmt ", fmt(1, 1, 8000, 2, 16, 12)}, {"data", someSamples}}), -10090},
        {"12 bits", riff({{"fmt ", fmt(1, 1, 8000, 2, 12)}, {"data", someSamples}}), -10090},
        {"rate 0", riff({{"fmt ", fmt(1, 1, 0, 2, 16)}, {"data", someSamples}}), -10090},
        {"rate too high", riff({{"fmt ", fmt(1, 1, 384001, 2, 16)}, {"data", someSamples}}), -10090},
        {"block align", riff({{"fmt ", fmt(1, 2, 8000, 2, 16)}, {"data", someSamples}}), -10090},
        {"three channels", riff({{"fmt ", fmt(1, 3, 8000, 6, 16)}, {"data", someSamples}}), -1120},
        {"undecodable ADPCM", riff({{"fmt ", fmt(2, 1, 8000, 256, 4, 20)}, {"data", someSamples}}), -10200},
        {"Ogg", {'O', 'g', 'g', 'S', 0, 2, 0, 0}, -1030},
    };
}

TEST(WavParse, BrokenFilesAreRefused)
{
    for (const Broken& k : brokenFiles()) {
        // parseWav only gives the errors from -10000 down, except -10200; three channels (-1120),
        // Ogg (-1030) and undecodable ADPCM (-10200) are refused only at load.
        if (k.error > -10000 || k.error == -10200) continue;  // refused later than the walk
        WavInfo info;
        EXPECT_EQ(parseWav(k.file, info), k.error) << k.name;
    }
}

// Each broken file ends the sound thread; the run shows its message and ends.
TEST(WavLoad, BrokenFilesEndTheRunWithTheirMessage)
{
    std::vector<Broken> files = brokenFiles();
    // The missing file has no bytes, so nothing is written for it and loading gets -1020.
    files.push_back({"missing file", {}, -1020});
    for (const Broken& k : files) {
        SCOPED_TRACE(k.name);
        SoundRig rig;
        ASSERT_TRUE(rig.start());
        TreeNode* node = rig.channel("se");
        if (!k.file.empty()) rig.writeFile("bad.wav", k.file);
        // The quit request must already be set when the load op returns.
        rig.op(node, OpLoad, 0, "bad.wav");
        EXPECT_TRUE(rig.e().core.quitRequested);
        // The messages are read only after the sound thread has been stopped.
        stopSound();
        ASSERT_EQ(rig.e().diagnostics.messages.size(), 1u);
        EXPECT_EQ(rig.e().diagnostics.messages[0].caption, "DEBUG Message");
        // The text is looked up by the positive number, e.g. -10090 gives the text for 10090.
        EXPECT_EQ(rig.e().diagnostics.messages[0].text, soundErrorText(-k.error));
        EXPECT_TRUE(rig.e().core.failed);
    }
}

TEST(SoundErrors, MessageTexts)
{
    EXPECT_EQ(utf8(soundErrorText(1020)), "エラー番号：1020\n\nファイルが開けませんでした。");
    EXPECT_EQ(utf8(soundErrorText(310)), "エラー番号：310\n\nサウンドバッファがありませんでした。");
    EXPECT_EQ(utf8(soundErrorText(1045)), "複数曲連結OGGには対応していません。");
    EXPECT_EQ(utf8(soundErrorText(10090)),
              "エラー番号：10090\n\nサウンド関係で内部エラーが発生しました。処理を停止します。\n\n"
              "このエラーが発生した場合、宜しければエラー番号と一緒に\nシステム制作者までご報告いただけますと非常に助かります。");
}

using WavPlay = SoundFixture;

TEST_F(WavPlay, PcmPlaysInPlace)
{
    struct Case {
        const char* name;
        uint16_t channels, bits;
        std::vector<uint8_t> frame;
        double left, right;
    };
    // 8-bit samples are unsigned: 192 gives (192-128)·256 = 16384, 64 gives -16384, 160 gives
    // 8192. 16-bit samples are little-endian: 0x2710 is 10000, 0xF830 is -2000. Mono plays the
    // same value on both sides.
    const Case cases[] = {
        {"8-bit mono", 1, 8, {192}, 16384, 16384},
        {"8-bit stereo", 2, 8, {64, 160}, -16384, 8192},
        {"16-bit mono", 1, 16, {0x10, 0x27}, 10000, 10000},
        {"16-bit stereo", 2, 16, {0xE8, 0x03, 0x30, 0xF8}, 1000, -2000},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::vector<uint8_t> pcm;
        // 11025 frames at 11025 a second is one second, hence the length and loop end of 1000.
        for (int i = 0; i < 11025; ++i) pcm.insert(pcm.end(), k.frame.begin(), k.frame.end());
        TreeNode* node = channel(k.name);
        load(node, "pcm.wav", encodeWav(k.channels, 11025, k.bits, pcm));
        with(node, [&](SoundChannel& c) {
            EXPECT_EQ(c.decoderKind, DecoderWavInPlace);
            EXPECT_EQ(c.length, 1000);
            EXPECT_EQ(c.loopEnd, 1000);
            // One second, in halves of whole frames.
            const auto second = static_cast<int32_t>(11025 * k.frame.size());
            // For 16-bit stereo a second is 44100 bytes, and 44100 - 44100 % 8 = 44096; for 8-bit
            // mono, 11025 - 1 = 11024.
            EXPECT_EQ(c.bufferBytes, second - second % static_cast<int32_t>(2 * k.frame.size()));
        });
        const uint32_t start = now();
        op(node, OpPlay, 0);
        advance(200);
        const auto a = audio();
        // The output is interleaved stereo; the sample 100 after start falls well inside the 200
        // advanced.
        EXPECT_EQ(a[2 * frameAt(start + 100)], k.left);
        EXPECT_EQ(a[2 * frameAt(start + 100) + 1], k.right);
        op(node, OpUnload);
    }
}

// 8-bit silence is the middle value, and the rate the buffer plays at is the
// format's own, whatever the file says its bytes a second are.
TEST_F(WavPlay, EightBitSilenceAndALyingByteRate)
{
    // One second of 8-bit mono at 8000 a second, every byte 200.
    std::vector<uint8_t> file = encodeWav(1, 8000, 8, std::vector<uint8_t>(8000, 200));
    // Offset 28 is the byte-rate field when the format chunk comes first; the loaded channel must
    // ignore it.
    writeLE32(file.data() + 28, 0xFFFFFFF0u);
    TreeNode* node = channel("se");
    load(node, "quiet.wav", file);
    // 8000 comes from the rate times the 1-byte align, not from the field overwritten above.
    EXPECT_EQ(with(node, [](SoundChannel& c) { return c.bytesPerSecond; }), 8000);
    // A start of -200 puts 200 of silence before the data: that span must read level 0, and the
    // data must then read (200-128)·256 = 18432.
    op(node, OpSetStartPosition, -200);
    const uint32_t start = now();
    op(node, OpPlay, 0);
    advance(400);
    EXPECT_EQ(level(0, start, start + 190), 0);
    EXPECT_EQ(level(0, start + 210, start + 400), (200 - 128) * 256);
}

// A file written by libsndfile, and what libsndfile itself decodes it to.
std::vector<uint8_t> writeWithLibsndfile(int format, int channels, const std::vector<float>& samples)
{
    std::vector<uint8_t> bytes;
    struct Sink {
        std::vector<uint8_t>* bytes;
        sf_count_t at = 0;
    } sink{&bytes};
    SF_VIRTUAL_IO io{
        [](void* u) { return static_cast<sf_count_t>(static_cast<Sink*>(u)->bytes->size()); },
        [](sf_count_t offset, int whence, void* u) {
            auto* s = static_cast<Sink*>(u);
            // The base is 0, the current position or the end, and the offset is then added to it.
            s->at = (whence == SEEK_SET ? 0 : whence == SEEK_CUR ? s->at : static_cast<sf_count_t>(s->bytes->size())) + offset;
            return s->at;
        },
        [](void* out, sf_count_t n, void* u) {
            auto* s = static_cast<Sink*>(u);
            // Reads no more than the bytes left after the position, and never a negative count.
            n = std::max<sf_count_t>(std::min<sf_count_t>(n, static_cast<sf_count_t>(s->bytes->size()) - s->at), 0);
            std::memcpy(out, s->bytes->data() + s->at, static_cast<size_t>(n));
            s->at += n;
            return n;
        },
        [](const void* in, sf_count_t n, void* u) {
            auto* s = static_cast<Sink*>(u);
            // Writing past the end grows the buffer, which lets libsndfile seek back and rewrite
            // the header in place.
            if (static_cast<size_t>(s->at + n) > s->bytes->size()) s->bytes->resize(static_cast<size_t>(s->at + n));
            std::memcpy(s->bytes->data() + s->at, in, static_cast<size_t>(n));
            s->at += n;
            return n;
        },
        [](void* u) { return static_cast<Sink*>(u)->at; },
    };
    SF_INFO info{};
    info.samplerate = 22050;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | format;
    SNDFILE* f = sf_open_virtual(&io, SFM_WRITE, &info, &sink);
    EXPECT_NE(f, nullptr) << sf_strerror(nullptr);
    // The count is in frames, so the interleaved samples are divided by the channel count.
    sf_writef_float(f, samples.data(), static_cast<sf_count_t>(samples.size() / static_cast<size_t>(channels)));
    // Closing finishes the header before the bytes are returned.
    sf_close(f);
    return bytes;
}

// Floating-point files are decoded as floats and taken at their own level.
std::vector<int16_t> decodeWithLibsndfile(const std::string& path)
{
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    std::vector<int16_t> out(static_cast<size_t>(info.frames * info.channels));
    // Float files go through floatSample, the same scaling the engine's conversion is expected to
    // apply; other subtypes are read as shorts by libsndfile.
    if ((info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_FLOAT) {
        std::vector<float> floats(out.size());
        sf_readf_float(f, floats.data(), info.frames);
        std::transform(floats.begin(), floats.end(), out.begin(), floatSample);
    } else {
        sf_readf_short(f, out.data(), info.frames);
    }
    sf_close(f);
    return out;
}

TEST_F(WavPlay, OtherFormatsAreConvertedAsLibsndfileDecodesThem)
{
    struct Case {
        const char* name;
        int format, channels;
    };
    const Case cases[] = {
        {"MS ADPCM mono", SF_FORMAT_MS_ADPCM, 1},
        {"IMA ADPCM stereo", SF_FORMAT_IMA_ADPCM, 2},
        {"float stereo", SF_FORMAT_FLOAT, 2},
        {"mu-law", SF_FORMAT_ULAW, 1},
        {"GSM 6.10", SF_FORMAT_GSM610, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::vector<float> samples;
        // (i·37) % 200 - 100 spans -100..99, giving samples from -0.5 to 0.495; e.g. i = 3 gives
        // 11, or 0.055. This makes one second at 22050 a second.
        for (int i = 0; i < 22050 * k.channels; ++i) samples.push_back(0.5f * static_cast<float>((i * 37) % 200 - 100) / 100);
        const std::vector<uint8_t> file = writeWithLibsndfile(k.format, k.channels, samples);
        writeFile("packed.wav", file);
        const std::vector<int16_t> expected = decodeWithLibsndfile((t.folder.path() / "packed.wav").string());
        TreeNode* node = channel(k.name);
        op(node, OpLoad, 0, "packed.wav");
        with(node, [&](SoundChannel& c) {
            EXPECT_EQ(c.state, StateLoaded);
            EXPECT_EQ(c.decoderKind, DecoderWavConverted);
            EXPECT_EQ(c.waveFormat.bitsPerSample, 16);
            EXPECT_EQ(c.waveFormat.channels, k.channels);
            // Converted data is 16-bit, so the image holds two bytes for each expected sample.
            ASSERT_EQ(c.fileImage.size(), expected.size() * 2);
            EXPECT_EQ(std::memcmp(c.fileImage.data(), expected.data(), c.fileImage.size()), 0);
        });
    }
    // A float keeps its level: 0.5 is half of full scale, not the peak.
    const std::vector<uint8_t> half = writeWithLibsndfile(SF_FORMAT_FLOAT, 1, {0.5f, -0.25f, 1.0f, -1.0f, 2.0f});
    std::vector<uint8_t> pcm;
    uint16_t channels = 0;
    uint32_t rate = 0;
    ASSERT_EQ(convertWav(half, pcm, channels, rate), 0);
    // Five mono 16-bit samples make 10 bytes.
    ASSERT_EQ(pcm.size(), 10u);
    const int16_t expected[] = {16384, -8192, 32767, -32768, 32767};
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(static_cast<int16_t>(readLE16(pcm.data() + 2 * i)), expected[i]) << i;
    EXPECT_EQ(rate, 22050u);
}

}  // namespace
}  // namespace kv::test
